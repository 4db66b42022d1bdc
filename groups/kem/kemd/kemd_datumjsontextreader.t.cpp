#include <kemd_datumjsontextreader.h>

#include <kemd_datum.h>
#include <kemd_datumjsontokenizer.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

using kemd::Datum;
using kemd::DatumJsonTextReader;
using kemd::DatumJsonUtil;
using kemd::ManagedDatum;

const int k_DECLINED = DatumJsonTextReader::k_DECLINED;

// Whether `a` and `b` are the same value down to the bits of every double
// (the datum's equality takes -0 and +0 for equal) and the order of every
// map's entries.
bool identical(const Datum &a, const Datum &b)
{
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
      case Datum::e_DOUBLE: {
        const double  x = a.theDouble(), y = b.theDouble();
        std::uint64_t xBits, yBits;
        std::memcpy(&xBits, &x, sizeof x);
        std::memcpy(&yBits, &y, sizeof y);
        return xBits == yBits;
      }
      case Datum::e_STRING:
        return a.theString() == b.theString();
      case Datum::e_ARRAY: {
        const kemd::DatumArrayRef x = a.theArray(), y = b.theArray();
        if (x.length() != y.length()) {
            return false;
        }
        for (int i = 0; i < x.length(); ++i) {
            if (!identical(x[i], y[i])) {
                return false;
            }
        }
        return true;
      }
      case Datum::e_MAP: {
        const kemd::DatumMapRef x = a.theMap(), y = b.theMap();
        if (x.size() != y.size()) {
            return false;
        }
        for (int i = 0; i < x.size(); ++i) {
            if (x[i].key() != y[i].key()
                || !identical(x[i].value(), y[i].value())) {
                return false;
            }
        }
        return true;
      }
      default:
        return a == b;
    }
}

// The result code and value of the streaming reader on `text`.
int readStreaming(ManagedDatum *result, const std::string &text)
{
    kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
    return DatumJsonUtil::decodeFromStream(result, &buffer);
}

// Reads `text` with the text reader alone, into a datum owned by `*result`
// on success; returns its code.
int readText(ManagedDatum *result, const std::string &text)
{
    Datum value = Datum::createInteger(-99);
    const int rc = DatumJsonTextReader::read(
        &value, text, result->allocator(),
        kyrma::DefaultAllocator::orDefault(nullptr));
    if (rc == 0) {
        result->adopt(value);
    }
    else {
        EXPECT_EQ(-99, value.theInteger()) << "changed on decline";
    }
    return rc;
}

std::string repeated(const std::string &piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// Every text either reads to exactly what the streaming reader reads, or is
// declined; the string entry point gives the streaming reader's code and
// value either way.
TEST(DatumJsonTextReaderTest, ReadsWhatTheStreamingReaderReadsOrDeclines)
{
    const std::string deep = repeated("[", 512) + repeated("]", 512);
    const std::string names17 = "{" + [] {
        std::string s;
        for (int i = 0; i < 17; ++i) {
            s += (i ? ",\"n" : "\"n") + std::to_string(i) + "\":" + std::to_string(i);
        }
        return s;
    }();
    struct Case {
        int         line;
        std::string input;
        int         streamingRc;   // the code of the streaming reader
        bool        read;          // read by the text reader
    } cases[] = {
        // structures, white space of every kind around them
        {__LINE__, "{}", 0, true},
        {__LINE__, "[]", 0, true},
        {__LINE__, " \t\n\v\f\r[ \v\f] \r\n\t", 0, true},
        {__LINE__, "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}", 0, true},
        {__LINE__, "{ \"a\" : [ 1 , { } , [ ] ] , \"\" : \"\" }", 0, true},
        {__LINE__, "[{\"\":1},{\"\":[]},{}]", 0, true},
        {__LINE__, deep, 0, true},
        // numbers: the integer shortcut, the converter, signs of zero
        {__LINE__, "[0,-0,-0.0,0e0,-0e-0,1,-1,123456789012345,-999999999999999]", 0, true},
        {__LINE__, "[1234567890123456,12345678901234567890,1e5,1E+5,1e-5]", 0, true},
        {__LINE__, "[0.1,-1.5e-3,1.7976931348623157e308,2.2250738585072014e-308]", 0, true},
        {__LINE__, "[1e-999,4.9e-324,123.450,0.00000000000000000000001]", 0, true},
        {__LINE__, "[0." + std::string(70, '1') + "]", 0, false},  // too long here
        {__LINE__, "[1e999]", -2, false},
        {__LINE__, "[-1e400]", -2, false},
        {__LINE__, "[1e99999999999]", -2, false},
        {__LINE__, "[01]", -2, false},
        {__LINE__, "[-]", -2, false},
        {__LINE__, "[1.]", -2, false},
        {__LINE__, "[.5]", -2, false},
        {__LINE__, "[1e]", -2, false},
        {__LINE__, "[1e+]", -2, false},
        {__LINE__, "[+1]", -2, false},
        {__LINE__, "[1.5.2]", -2, false},
        {__LINE__, "[-a]", -2, false},
        // strings: escapes, raw bytes, bounds
        {__LINE__, "[\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"]", 0, true},
        {__LINE__, "[\"\\u0041\\u00e9\\u20AC\\ud83d\\ude00\\u0000x\"]", 0, true},
        {__LINE__, "[\"caf\xC3\xA9 \xFF\x80\"]", 0, true},
        {__LINE__, "{\"k\\u0065y\":\"v\",\"key\\n\":1}", 0, true},
        {__LINE__, "{\"key\":1,\"k\\u0065y\":2}", -2, false},   // same name
        {__LINE__, "[\"\\u00e\"]", -2, false},
        {__LINE__, "[\"\\u00eg\"]", -2, false},
        {__LINE__, "[\"\\x\"]", -2, false},
        {__LINE__, "[\"a\tb\"]", -2, false},
        {__LINE__, "[\"a\x7F\"]", -2, false},
        {__LINE__, std::string("[\"a\0b\"]", 7), -2, false},
        {__LINE__, "[\"abc]", -2, false},
        {__LINE__, "[\"abc\\\"]", -2, false},
        {__LINE__, "[\"abc\\]", -2, false},
        {__LINE__, "[\"abc\\u12]", -2, false},
        // literals
        {__LINE__, "[true,false,null]", 0, true},
        {__LINE__, "[tru]", -2, false},
        {__LINE__, "[nul]", -2, false},
        {__LINE__, "[falsey]", -2, false},
        {__LINE__, "[truefalse]", -2, false},
        // structure errors
        {__LINE__, "[1,]", -2, false},
        {__LINE__, "{,}", -2, false},
        {__LINE__, "[1 2]", -2, false},
        {__LINE__, "{\"a\" 1}", -2, false},
        {__LINE__, "{\"a\":}", -2, false},
        {__LINE__, "{\"a\":1]", -2, false},
        {__LINE__, "[1}", -2, false},
        {__LINE__, "{1:2}", -2, false},
        {__LINE__, "{\"a\":1,}", -2, false},
        {__LINE__, "[[[]]", -2, false},
        {__LINE__, "{\"a\":{\"b\":1}", -2, false},
        {__LINE__, "{\"a\":1,\"a\":2}", -2, false},
        {__LINE__, names17 + ",\"n3\":0}", -2, false},
        {__LINE__, names17 + "}", 0, true},
        {__LINE__, "[" + deep + "]", -2, false},   // one level too deep
        // what is not a structure alone, or not alone
        {__LINE__, "", -1, false},
        {__LINE__, "  ", -1, false},
        {__LINE__, "1", 0, false},
        {__LINE__, "\"a\"", 0, false},
        {__LINE__, "null", 0, false},
        {__LINE__, "]", -1, false},
        {__LINE__, "}", -1, false},
        {__LINE__, "[1] x", -3, false},
        {__LINE__, "[1]]", -3, false},
        {__LINE__, "[1] [2]", -3, false},
        {__LINE__, "{} {}", -3, false},
        {__LINE__, "1 ]", -3, false},
        {__LINE__, "x]", -1, false},
        // a zero byte where the streaming reader looks for a separator
        {__LINE__, std::string("[1]\0 garbage", 12), 0, false},
        {__LINE__, std::string("[1]\0]", 5), 0, false},
        {__LINE__, std::string("[1\0]", 4), -2, false},
        {__LINE__, std::string("\0[1]", 4), -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ManagedDatum streamed;
        ASSERT_EQ(c.streamingRc, readStreaming(&streamed, c.input));

        ManagedDatum text;
        const int    textRc = readText(&text, c.input);
        EXPECT_EQ(c.read ? 0 : k_DECLINED, textRc);
        if (textRc == 0) {
            EXPECT_TRUE(identical(streamed.datum(), text.datum()));
        }

        ManagedDatum whole;
        EXPECT_EQ(c.streamingRc,
                  DatumJsonUtil::decodeFromString(&whole, c.input));
        EXPECT_TRUE(identical(streamed.datum(), whole.datum()));
    }
}

// Each string ends at every distance from the end of the text, so that the
// sixteen-byte scans and the byte-wise tails both see every ending.
TEST(DatumJsonTextReaderTest, StringsEndingNearTheEndOfTheText)
{
    for (int n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        const std::string run(std::size_t(n), 'x');
        const std::string inputs[] = {
            "[\"" + run + "\"]",
            "{\"" + run + "\":\"" + run + "\\n\"}",
            "[\"" + run + "\\u00e9" + run + "\"" + std::string(std::size_t(n % 17), ' ') + "]",
            "[" + std::string(std::size_t(n), ' ') + "1" + std::string(std::size_t(n), '\n') + "]",
        };
        for (const std::string &input : inputs) {
            ManagedDatum streamed;
            ASSERT_EQ(0, readStreaming(&streamed, input)) << input;
            ManagedDatum text;
            ASSERT_EQ(0, readText(&text, input)) << input;
            EXPECT_TRUE(identical(streamed.datum(), text.datum())) << input;
        }
        // Unterminated at the same places: declined, the code is the
        // streaming reader's.
        const std::string open = "[\"" + run + "]";
        ManagedDatum      result;
        EXPECT_EQ(k_DECLINED, readText(&result, open));
        EXPECT_EQ(-2, DatumJsonUtil::decodeFromString(&result, open));
    }
}

// The text reader's blocks are exactly the streaming reader's: the same
// number and sizes, from the result's allocator; a declined text and an
// allocation failure leave nothing behind.
TEST(DatumJsonTextReaderTest, BlocksAreTheStreamingReadersAndNoneLeak)
{
    std::string text = "{\"list\":[";
    for (int i = 0; i < 50; ++i) {
        text += (i ? ",\"" : "\"") + std::string(std::size_t(3 + i % 9), 'v')
                + "\"";
    }
    text += "],\"nested\":{\"deep\":{\"deeper\":[\"some long text here\",{}]}},"
            "\"escaped\":\"" + std::string(40, 'e') + "\\t\",\"n\":1.25}";

    kyrma::TestAllocator streamedAllocator;
    kyrma::TestAllocator textAllocator;
    {
        ManagedDatum streamed(&streamedAllocator);
        ASSERT_EQ(0, readStreaming(&streamed, text));
        ManagedDatum read(&textAllocator);
        ASSERT_EQ(0, readText(&read, text));
        EXPECT_TRUE(identical(streamed.datum(), read.datum()));
        EXPECT_EQ(streamedAllocator.allocationSizes(),
                  textAllocator.allocationSizes());
    }
    EXPECT_EQ(0, textAllocator.numBlocksInUse());

    // Declined after building most of the value.
    {
        ManagedDatum result(&textAllocator);
        EXPECT_EQ(k_DECLINED, readText(&result, text.substr(0, text.size() - 1) + "]"));
    }
    EXPECT_EQ(0, textAllocator.numBlocksInUse());

    // Every allocation in turn fails.
    bool succeeded = false;
    for (int limit = 0; !succeeded; ++limit) {
        kyrma::TestAllocator results;
        {
            ManagedDatum result(&results);
            results.setAllocationLimit(limit);
            try {
                ASSERT_EQ(0, readText(&result, text));
                succeeded = true;
            }
            catch (const std::bad_alloc &) {
                EXPECT_EQ(Datum::e_NIL, result.datum().type());
            }
            results.setAllocationLimit(-1);
        }
        ASSERT_EQ(0, results.numBlocksInUse()) << limit;
        ASSERT_EQ(0, results.numMismatches()) << limit;
    }
}

}  // namespace
