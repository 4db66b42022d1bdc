/*
 * Exercises the conversion between JSON text and datums in both directions. Text goes through the
 * `decode` helper or a stream buffer into a `ManagedDatum`, and the tests then look at the datum
 * itself or at the compact text that `json` makes of it. Counting allocators sit under the results
 * and the scratch data, so each memory check compares block counts before and after a read, or
 * after the values have gone out of scope. The later tests start from hand-built datums and
 * compare the written text, including what remains in a stream when an element has no JSON form.
 */
#include <kemd_datumjsonutil.h>

#include <kemsb_tricklestreambuf.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datumjsontokenizer.h>
#include <kemd_datumjsonwriter.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kemdfp_decimal64.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrma_testallocator.h>
#include <kyrmt_threadattributes.h>
#include <kyrmt_threadutil.h>
#include <kyrmt_threadutilimpl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumJsonUtil;
using kemd::ManagedDatum;

// Taking a `std::string` rather than a C string keeps the length, so an input with a zero byte
// inside reaches the reader whole.
int decode(ManagedDatum *result, const std::string &text,
           kyrma::Allocator *scratch = nullptr)
{
    return DatumJsonUtil::decodeFromString(result, text, scratch);
}

// The compact text of a datum, or "(-1)" style codes when it has none.
std::string json(const Datum &datum)
{
    std::string text;
    const int   rc = DatumJsonUtil::encodeToString(&text, datum);
    return rc == 0 ? text : "(" + std::to_string(rc) + ")";
}

TEST(DatumJsonUtilTest, ReadResultCodes)
{
    // The code depends on how far reading got. "1." fails as a first token and gives -1, while
    // "[01]" has already accepted '[' and gives -2. A bare "01" gives -3, because "0" is a
    // complete value and the "1" after it is trailing text. "[1e999]" is refused because the
    // number overflows a double. The last row passes its length, 8, since the literal would
    // otherwise end at the zero byte; the reader stops at that byte and ignores "junk".
    struct Case {
        int         line;
        std::string input;
        int         expected;
    } cases[] = {
        // no first token
        {__LINE__, "", -1},
        {__LINE__, " \n\t\r ", -1},
        {__LINE__, "-", -1},
        {__LINE__, "1.", -1},
        {__LINE__, "+1", -1},
        {__LINE__, ".5", -1},
        {__LINE__, "]", -1},
        {__LINE__, "\"a\tb\"", -1},
        {__LINE__, "\"\\u00e\"", -1},
        // malformed inside
        {__LINE__, "[1,]", -2},
        {__LINE__, "{,}", -2},
        {__LINE__, "[01]", -2},
        {__LINE__, "[\"a\tb\"]", -2},
        {__LINE__, "[\"\\u00e\"]", -2},
        {__LINE__, "{\"a\":1,\"a\":2}", -2},
        {__LINE__, "{\"a\":1", -2},
        {__LINE__, "[1e999]", -2},
        {__LINE__, "{\"a\":[1,{\"b\":}]}", -2},
        // trailing text
        {__LINE__, "1 2", -3},
        {__LINE__, "[1]x", -3},
        {__LINE__, "01", -3},
        {__LINE__, "{} {}", -3},
        // accepted
        {__LINE__, "1", 0},
        {__LINE__, "\"s\"", 0},
        {__LINE__, "true", 0},
        {__LINE__, "null", 0},
        {__LINE__, " [ ] ", 0},
        {__LINE__, "{\"a\":{\"k\":1},\"b\":{\"k\":2}}", 0},
        {__LINE__, std::string("[1]\0junk", 8), 0},
    };
    for (const Case &c : cases) {
        // A new result for each row keeps a value left by one case from influencing the next.
        ManagedDatum result;
        EXPECT_EQ(c.expected, decode(&result, c.input)) << "line " << c.line;
    }
}

TEST(DatumJsonUtilTest, ScalarsBecomeTheirDatums)
{
    // One result serves all the reads below, so each success also shows that the earlier value,
    // whatever its type, is replaced.
    ManagedDatum result;
    ASSERT_EQ(0, decode(&result, "123"));
    EXPECT_EQ(Datum::e_DOUBLE, result.datum().type());
    EXPECT_EQ(123.0, result.datum().theDouble());

    ASSERT_EQ(0, decode(&result, "1E+2"));
    EXPECT_EQ(100.0, result.datum().theDouble());

    ASSERT_EQ(0, decode(&result, "-0"));
    // Zero and negative zero compare equal, so only the sign bit shows that "-0" is read as
    // positive zero.
    EXPECT_FALSE(std::signbit(result.datum().theDouble()));

    // U+00E9 lies above 0x7F and takes two bytes in UTF-8: 0xE9 splits into 00011 and 101001,
    // giving C3 A9.
    ASSERT_EQ(0, decode(&result, "\"\\u00e9\""));
    EXPECT_EQ("\xc3\xa9", result.datum().theString());

    // The two escapes form a surrogate pair, but each is encoded by itself: D83D becomes ED A0 BD
    // and DE00 becomes ED B8 80. The result is six bytes, not the four-byte form of the combined
    // character.
    ASSERT_EQ(0, decode(&result, "\"\\ud83d\\ude00\""));
    EXPECT_EQ("\xed\xa0\xbd\xed\xb8\x80", result.datum().theString());

    ASSERT_EQ(0, decode(&result, "false"));
    EXPECT_EQ(Datum::e_BOOLEAN, result.datum().type());
    EXPECT_FALSE(result.datum().theBoolean());

    ASSERT_EQ(0, decode(&result, "null"));
    EXPECT_EQ(Datum::e_NIL, result.datum().type());

    const std::string longText(300, 'z');
    ASSERT_EQ(0, decode(&result, "\"" + longText + "\""));
    EXPECT_EQ(longText, result.datum().theString());
}

// The names are deliberately out of alphabetical order, so a reader that sorted its entries would
// fail the index checks. The empty name is an ordinary key here.
TEST(DatumJsonUtilTest, StructuresKeepDocumentOrder)
{
    kyrma::TestAllocator ta;
    {
        ManagedDatum result(&ta);
        ASSERT_EQ(0, decode(&result,
                            "{\"zeta\":[1,\"two\",[],{}],\"alpha\":true,"
                            "\"\":null,\"mid\":{\"k\":\"a longer value\"}}"));
        const Datum &root = result.datum();
        ASSERT_EQ(Datum::e_MAP, root.type());
        EXPECT_EQ(Datum::e_EXT_MAP_OWNING_KEYS, root.extendedKind());
        const kemd::DatumMapRef map = root.theMap();
        ASSERT_EQ(4, map.size());
        EXPECT_FALSE(map.isSorted());
        EXPECT_TRUE(map.ownsKeys());
        EXPECT_EQ("zeta", map[0].key());
        EXPECT_EQ("alpha", map[1].key());
        EXPECT_EQ("", map[2].key());
        EXPECT_EQ("mid", map[3].key());

        const kemd::DatumArrayRef array = map[0].value().theArray();
        ASSERT_EQ(4, array.length());
        EXPECT_EQ(1.0, array[0].theDouble());
        EXPECT_EQ("two", array[1].theString());
        EXPECT_EQ(Datum::e_ARRAY, array[2].type());
        EXPECT_EQ(0, array[2].theArray().length());
        EXPECT_EQ(Datum::e_MAP, array[3].type());
        // An empty object has the same kind as a filled one, so code that switches on
        // `extendedKind` needs no special case for "{}".
        EXPECT_EQ(Datum::e_EXT_MAP_OWNING_KEYS, array[3].extendedKind());
        EXPECT_EQ(0, array[3].theMap().size());
        EXPECT_TRUE(map[1].value().theBoolean());
        EXPECT_EQ(Datum::e_NIL, map[2].value().type());
        // Lookup by name has to work although the map is not marked sorted.
        ASSERT_NE(nullptr, map[3].value().theMap().find("k"));
        EXPECT_EQ("a longer value",
                  map[3].value().theMap().find("k")->theString());
        // Proves that the value really took blocks from `ta`; without this, the zero count after
        // the scope could pass for a result that never used the allocator.
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(DatumJsonUtilTest, DuplicateNamesAreRefusedInTheirOwnObjectOnly)
{
    // Small objects are checked pairwise, large ones through a hash set:
    // cover both, with the duplicate first, last and in the middle.
    for (int size : {2, 3, 8, 9, 16, 17, 40, 1000}) {
        std::vector<std::string> names;
        for (int i = 0; i < size; ++i) {
            // 100003 is prime and larger than the index range, so the products give distinct
            // remainders and the names cannot collide by accident. They also come out unordered:
            // index 1 gives 7919 and index 13 gives 102947 - 100003 = 2944.
            names.push_back("name" + std::to_string(i * 7919 % 100003));
        }
        auto object = [&](const std::vector<std::string> &keys) {
            std::string text = "{";
            for (std::size_t i = 0; i < keys.size(); ++i) {
                text += (i ? ",\"" : "\"") + keys[i] + "\":" +
                        std::to_string(i);
            }
            return text + "}";
        };
        // Both accepted reads use this result. The refused ones below use their own, so the size
        // check looks only at a value that was read successfully.
        ManagedDatum result;
        EXPECT_EQ(0, decode(&result, object(names))) << size;
        EXPECT_EQ(size, result.datum().theMap().size());

        // The same names in two sibling objects and in a nested one.
        EXPECT_EQ(0, decode(&result, "[" + object(names) + "," +
                                         object(names) + "]"))
            << size;

        // The repeat is appended at the end, and `at` selects which earlier name it matches. The
        // object then has size + 1 names, so a size of 16 yields 17 names and crosses from the
        // pairwise check to the hash set.
        for (int at : {0, size / 2, size - 1}) {
            std::vector<std::string> withDuplicate = names;
            withDuplicate.push_back(names[at]);
            ManagedDatum failed;
            EXPECT_EQ(-2, decode(&failed, object(withDuplicate)))
                << size << " " << at;
            // The empty object in front shows that the check still works for an object that is not
            // the first one read.
            EXPECT_EQ(-2, decode(&failed, "[{}," + object(withDuplicate)
                                              + "]"))
                << size << " " << at;
        }
    }
    // Names that differ only in length or in a late byte are different.
    ManagedDatum result;
    EXPECT_EQ(0, decode(&result, "{\"ab\":1,\"abc\":2,\"abd\":3,\"a\":4,"
                                 "\"abcdefghij\":5,\"abcdefghik\":6}"));
    EXPECT_EQ(-2, decode(&result, "{\"\":1,\"x\":2,\"\":3}"));
    EXPECT_EQ(-2, decode(&result, "{\"\\u0041\":1,\"A\":2}"));

    // Names of one to seven bytes in objects large enough for the hash
    // set: each keeps its own value, and a repeat of any is refused.
    const std::vector<std::string> shortNames = {
        "a", "b", "ab", "ba", "aa", "aaa", "aba", "abb", "bab", "a b",
        "abcd", "abce", "abcde", "bbcde", "abcdef", "abcdeg", "abcdefg"};
    // The closing brace is left off so that the same prefix can be completed as it stands or
    // extended with a repeated name. The 17 names put it one past the pairwise limit of 16.
    std::string text = "{";
    for (std::size_t i = 0; i < shortNames.size(); ++i) {
        text += (i ? ",\"" : "\"") + shortNames[i] + "\":"
                + std::to_string(i);
    }
    ASSERT_EQ(0, decode(&result, text + "}"));
    ASSERT_EQ(int(shortNames.size()), result.datum().theMap().size());
    for (std::size_t i = 0; i < shortNames.size(); ++i) {
        const kemd::DatumMapRef map = result.datum().theMap();
        EXPECT_EQ(shortNames[i], map[int(i)].key());
        EXPECT_EQ(double(i), map[int(i)].value().theDouble());
    }
    for (const std::string &repeat : shortNames) {
        EXPECT_EQ(-2, decode(&result, text + ",\"" + repeat + "\":0}"))
            << repeat;
    }
}

TEST(DatumJsonUtilTest, StringsOfEveryLengthKeepTheirBytes)
{
    // Inline strings (up to 6 bytes), short blocks copied in fixed pieces
    // (up to 16) and longer ones, each byte distinct, as values and through
    // an escape.
    for (int length = 0; length <= 40; ++length) {
        std::string text;
        for (int i = 0; i < length; ++i) {
            text += char('A' + i % 26 + (i / 26) * 6);
        }
        for (const std::string &json :
             {"[\"" + text + "\"]", "[\"" + text + "\\n\"]"}) {
            // The plain form adds four characters to the text, the two brackets and the two
            // quotes. The second form adds two more for the backslash and the 'n', so a larger
            // size identifies it. For a text of 3 bytes the sizes are 7 and 9.
            const bool   escaped = json.size() > text.size() + 4;
            ManagedDatum result;
            ASSERT_EQ(0, decode(&result, json)) << length;
            ASSERT_EQ(1, result.datum().theArray().length());
            EXPECT_EQ(escaped ? text + "\n" : text,
                      result.datum().theArray()[0].theString())
                << length << " " << escaped;
        }
    }
}

TEST(DatumJsonUtilTest, NamesOfEveryLengthAreKeptAndComparedWhole)
{
    // Names of 0 to 40 bytes (short ones are copied and compared in fixed
    // pieces, long ones whole), some written with escapes, in small objects
    // and in objects past the pairwise limit: a name that differs from
    // another in any one byte is a name of its own, a repeat is refused.
    for (int length = 0; length <= 40; ++length) {
        std::string base;
        for (int i = 0; i < length; ++i) {
            base += char('a' + (i * 7 + length) % 26);
        }
        auto quoted = [](const std::string &name, bool escaped) {
            if (!escaped || name.empty()) {
                return "\"" + name + "\"";
            }
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          unsigned(static_cast<unsigned char>(name[0])));
            return "\"" + std::string(escape) + name.substr(1) + "\"";
        };
        for (int filler : {0, 14, 20}) {
            // `filler` other names first: 14 fills the object to the
            // pairwise limit, 20 takes it past.
            std::string head = "{";
            // These names end in a digit while `base` and `other` consist of letters only, so a
            // filler can never be the duplicate that causes a refusal.
            for (int i = 0; i < filler; ++i) {
                head += "\"filler" + std::to_string(i) + "\":0,";
            }
            // Changes one position at a time. The replacement is 'z', or 'y' where the byte is
            // already 'z', so `other` differs from `base` in exactly that byte. With length 0 the
            // loop does not run and only the repeat check below applies.
            for (int at = 0; at < length; ++at) {
                std::string other = base;
                other[at]         = other[at] == 'z' ? 'y' : 'z';
                ManagedDatum result;
                ASSERT_EQ(0, decode(&result, head + quoted(base, false)
                                                 + ":1," + quoted(other, false)
                                                 + ":2}"))
                    << length << " " << at << " " << filler;
                const kemd::DatumMapRef map = result.datum().theMap();
                ASSERT_EQ(filler + 2, map.size());
                EXPECT_EQ(base, map[filler].key());
                EXPECT_EQ(other, map[filler + 1].key());
                // The second name must keep its own value, 2. Had the names been confused, the
                // read would have been refused or the wrong value found here.
                EXPECT_EQ(2.0, map[filler + 1].value().theDouble());
            }
            for (bool escaped : {false, true}) {
                ManagedDatum failed;
                EXPECT_EQ(-2, decode(&failed, head + quoted(base, false)
                                                  + ":1," + quoted(base, escaped)
                                                  + ":2}"))
                    << length << " " << filler << " " << escaped;
            }
        }
    }
    // Names longer than the room first set aside for them.
    const std::string longName(2000, 'n');
    ManagedDatum      result;
    ASSERT_EQ(0, decode(&result, "{\"" + longName + "\":1,\"" + longName
                                     + "x\":2,\"short\":3}"));
    const kemd::DatumMapRef map = result.datum().theMap();
    ASSERT_EQ(3, map.size());
    EXPECT_EQ(longName, map[0].key());
    EXPECT_EQ(longName + "x", map[1].key());
    EXPECT_EQ("short", map[2].key());
    EXPECT_EQ(-2, decode(&result, "{\"" + longName + "\":1,\"" + longName
                                      + "\":2}"));
}

TEST(DatumJsonUtilTest, NestingIsBoundedAndDeepInputFailsCleanly)
{
    const int max = kemd::DatumJsonTokenizer::k_MAX_DEPTH;
    kyrma::TestAllocator ta;
    {
        ManagedDatum result(&ta);
        // The string at the bottom does not count as a level, so `max` brackets around it are
        // exactly at the bound.
        const std::string deepest =
            std::string(max, '[') + "\"at the bottom\"" + std::string(max, ']');
        ASSERT_EQ(0, decode(&result, deepest));
        const Datum *d = &result.datum();
        for (int i = 0; i < max; ++i) {
            ASSERT_EQ(Datum::e_ARRAY, d->type());
            d = &d->theArray()[0];
        }
        EXPECT_EQ("at the bottom", d->theString());

        std::string objects;
        for (int i = 0; i < max; ++i) {
            objects += "{\"k\":";
        }
        objects += "1" + std::string(max, '}');
        EXPECT_EQ(0, decode(&result, objects));

        // One level more fails, the value read so far is destroyed and the
        // previous result stays.
        const std::uint64_t before = result.datum().word();
        // The outer bracket plus `max` inner ones make one level too many, 513 for a bound of 512.
        // The brackets balance, so depth is the sole reason for the refusal. The 100-byte string
        // is read first, so that there is something to destroy when the read fails.
        const std::string   tooDeep = "[\"" + std::string(100, 'x') + "\","
                                    + std::string(max, '[')
                                    + std::string(max + 1, ']');
        EXPECT_EQ(-2, decode(&result, tooDeep));
        EXPECT_EQ(before, result.datum().word());

        // Far deeper than any stack could recurse.
        for (const char *open : {"[", "{\"a\":"}) {
            std::string hostile;
            for (int i = 0; i < 1000000; ++i) {
                hostile += open;
            }
            // This text is also unterminated, which gives the same code as too much depth. What
            // matters is that the call returns, and that it does so without using stack in
            // proportion to a million levels.
            EXPECT_EQ(-2, decode(&result, hostile)) << open;
            EXPECT_EQ(before, result.datum().word());
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumJsonUtilTest, DeepInputFitsAStackFarSmallerThanAThreads)
{
    // Threads get `kyrmt::ThreadUtilImpl::k_DEFAULT_STACK_SIZE` (8 MiB); a
    // document at the nesting bound is read, refused one level deeper, and
    // destroyed within an eighth of that.
    const int   max  = kemd::DatumJsonTokenizer::k_MAX_DEPTH;
    // Even levels are objects and odd levels are arrays, so both kinds of nesting contribute to
    // the stack use. The closing loop runs backwards, because the innermost level has to be closed
    // first.
    std::string text;
    for (int i = 0; i < max; ++i) {
        text += i % 2 ? "[" : "{\"k\":";
    }
    text += "null";
    for (int i = max - 1; i >= 0; --i) {
        text += i % 2 ? "]" : "}";
    }
    // 99 is not a result code of the reader, so a thread that never stored its results cannot look
    // like a pass.
    struct Results {
        int atBound  = 99;
        int tooDeep  = 99;
    } results;
    kyrmt::ThreadAttributes attributes;
    attributes.setStackSize(kyrmt::ThreadUtilImpl::k_DEFAULT_STACK_SIZE / 8);
    kyrmt::ThreadUtil::Handle handle;
    // Both datums live inside the thread function, so their destruction also runs on the 1 MiB
    // stack. The function holds `text` and `results` by reference; the join below must come before
    // either goes out of scope and before the results are read.
    ASSERT_EQ(0, kyrmt::ThreadUtil::createWithAttributes(
                     &handle, attributes, [&text, &results] {
                         ManagedDatum result;
                         results.atBound = decode(&result, text);
                         ManagedDatum failed;
                         results.tooDeep = decode(&failed, "[" + text + "]");
                     }));
    ASSERT_EQ(0, kyrmt::ThreadUtil::join(&handle));
    EXPECT_EQ(0, results.atBound);
    EXPECT_EQ(-2, results.tooDeep);
}

TEST(DatumJsonUtilTest, FailureKeepsThePreviousValueAndLeaksNothing)
{
    // Each text fails only after long strings have been read, so there are blocks to give back. In
    // order, they end after a comma, repeat a name, carry trailing text, and have one closing
    // brace too many after a complete array.
    const char *bad[] = {
        "[\"a string long enough for a block\",{\"key\":\"another long "
        "value\",\"n\":[1,2,{\"x\":\"yet another long one\"}]},",
        "{\"a\":\"long value number one\",\"b\":[\"long value two\"],"
        "\"a\":0}",
        "[\"long value number one\",[\"long value number two\"]] trailing",
        "[\"long value number one\",{\"k\":\"long value two\"}]}",
    };
    kyrma::TestAllocator ta;
    {
        ManagedDatum result(&ta);
        ASSERT_EQ(0, decode(&result, "{\"kept\":\"the previous value\"}"));
        // Taken after the first read, so the count includes the blocks of the kept value. A failed
        // read must return to this number, not to zero.
        const std::int64_t blocks = ta.numBlocksInUse();
        for (const char *text : bad) {
            EXPECT_NE(0, decode(&result, text)) << text;
            EXPECT_EQ(blocks, ta.numBlocksInUse()) << text;
            EXPECT_EQ("{\"kept\":\"the previous value\"}",
                      json(result.datum()));
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumJsonUtilTest, TemporariesStayInTheArenaForSmallDocuments)
{
    kyrma::TestAllocator scratch;
    kyrma::TestAllocator results;
    {
        ManagedDatum result(&results);
        ASSERT_EQ(0, decode(&result,
                            "{\"name\":\"a configuration\",\"port\":8080,"
                            "\"hosts\":[\"alpha\",\"beta\",\"gamma\"],"
                            "\"nested\":{\"flag\":true,\"ratio\":0.25}}",
                            &scratch));
        // Even a nested document of this size fits in the stack arena, so the scratch allocator is
        // not touched at all. The result's own blocks are counted separately in `results`.
        EXPECT_EQ(0, scratch.numAllocations());

        // A large document spills past the arena; every block goes back.
        std::string big = "[";
        for (int i = 0; i < 2000; ++i) {
            big += (i ? ",{\"key" : "{\"key") + std::to_string(i)
                   + "\":\"value " + std::to_string(i) + "\"}";
        }
        big += "]";
        ASSERT_EQ(0, decode(&result, big, &scratch));
        EXPECT_LT(0, scratch.numAllocations());
        // Checked while the result is still alive: scratch blocks go back before the call returns,
        // and the value keeps no pointer into them.
        EXPECT_EQ(0, scratch.numBlocksInUse());
        EXPECT_EQ(2000, result.datum().theArray().length());
    }
    EXPECT_EQ(0, results.numBlocksInUse());
    EXPECT_EQ(0, results.numMismatches());
    EXPECT_EQ(0, scratch.numMismatches());
}

TEST(DatumJsonUtilTest, AllocationFailureLeavesTheResultAndFreesEverything)
{
    // The document mixes the shapes that need memory in different ways: an array of 300 strings of
    // 20 to 26 bytes, nested objects, a 3000-byte string with an escape, and an object of 400
    // names. A failure can thus fall in the middle of each kind of work.
    std::string text = "{\"list\":[";
    for (int i = 0; i < 300; ++i) {
        text += (i ? ",\"" : "\"") + std::string(20 + i % 7, char('a' + i % 26))
                + "\"";
    }
    text += "],\"obj\":{\"deep\":{\"deeper\":[\"some long text here\"]}},";
    text += "\"long\":\"" + std::string(3000, 'L') + "\\n\",\"keys\":{";
    for (int i = 0; i < 400; ++i) {
        text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" +
                std::to_string(i);
    }
    text += "}}";

    for (bool failScratch : {false, true}) {
        bool succeeded = false;
        int  failures  = 0;
        // Each round uses fresh allocators and raises the limit by one, which moves the failure to
        // a later allocation until a read gets through. The upper bound only keeps the loop from
        // running forever.
        for (int limit = 0; !succeeded && limit < 100000; ++limit) {
            kyrma::TestAllocator results;
            kyrma::TestAllocator scratch;
            {
                ManagedDatum result(&results);
                ASSERT_EQ(0, decode(&result, "\"the previous value\""));
                // The previous value is read before the limit is set; otherwise the setup itself
                // would fail in the early rounds.
                const std::int64_t blocks = results.numBlocksInUse();
                (failScratch ? scratch : results).setAllocationLimit(limit);
                try {
                    const int rc = decode(&result, text, &scratch);
                    ASSERT_EQ(0, rc);
                    succeeded = true;
                }
                catch (const std::bad_alloc &) {
                    ++failures;
                    EXPECT_EQ("the previous value",
                              result.datum().theString());
                    EXPECT_EQ(blocks, results.numBlocksInUse());
                }
                (failScratch ? scratch : results).setAllocationLimit(-1);
                // Holds for the successful round as well as the failing ones, since temporaries
                // must be gone however the call ends.
                EXPECT_EQ(0, scratch.numBlocksInUse());
            }
            ASSERT_EQ(0, results.numBlocksInUse()) << limit;
            ASSERT_EQ(0, results.numMismatches());
        }
        EXPECT_TRUE(succeeded) << failScratch;
        // Requires at least three failing rounds, so the test cannot pass because the document
        // hardly allocated anything.
        EXPECT_LT(2, failures) << failScratch;
    }
}


TEST(DatumJsonUtilTest, StreamsGiveWhatStringsGive)
{
    // The 700-byte string is longer than the 511 bytes taken in one piece, so a token has to be
    // carried across pieces at any step size. The escape right after it must decode as usual.
    std::string text = "{\"a\":[1.5,-2e3,\"x\\ny\",true,null],\"b\":{\"c\":\""
                       + std::string(700, 'q') + "\\u00e9\"},\"d\":12345}";
    ManagedDatum fromString;
    ASSERT_EQ(0, decode(&fromString, text));
    const std::string expected = json(fromString.datum());
    for (std::size_t step : {1, 7, 511, 100000}) {
        kemsb::TrickleStreamBuf buffer(text, step);
        ManagedDatum fromStream;
        ASSERT_EQ(0, DatumJsonUtil::decodeFromStream(&fromStream, &buffer));
        EXPECT_EQ(expected, json(fromStream.datum())) << step;
    }
    kemsb::TrickleStreamBuf trailing("[1] 2", 1);
    ManagedDatum result;
    EXPECT_EQ(-3, DatumJsonUtil::decodeFromStream(&result, &trailing));
}

// The map {"b": INTEGER 1, "a": [true, null, "x"]} on `allocator`.
Datum sampleMap(kyrma::Allocator *allocator)
{
    kemd::DatumArrayBuilder array(0, allocator);
    const Datum elements[] = {Datum::createBoolean(true), Datum::createNull(),
                              Datum::copyString("x", allocator)};
    array.append(elements, 3);
    kemd::DatumMapOwningKeysBuilder map(0, 0, allocator);
    map.pushBack("b", Datum::createInteger(1));
    // Ownership moves step by step: the elements go into the array, `commit` hands the array to
    // the map, and the final `commit` hands the map to the caller, who must destroy it with the
    // same allocator.
    map.pushBack("a", array.commit());
    return map.commit();
}

TEST(DatumJsonUtilTest, EncodeCompactAndPretty)
{
    kyrma::TestAllocator ta;
    ManagedDatum         value(&ta);
    value.adopt(sampleMap(&ta));

    EXPECT_EQ("{\"b\":1,\"a\":[true,null,\"x\"]}", json(value.datum()));

    std::ostringstream     stream;
    // The expected text below fixes the layout: literals in an array share a line, a string starts
    // a new one, and no space follows the colon.
    kemd::DatumJsonWriter writer(stream, 4, kemd::DatumJsonWriter::k_PRETTY);
    EXPECT_EQ(0, DatumJsonUtil::encodeValue(&writer, value.datum()));
    EXPECT_EQ("{\n"
              "    \"b\":1,\n"
              "    \"a\":[\n"
              "        true,null,\n"
              "        \"x\"\n"
              "    ]\n"
              "}",
              stream.str());
}

TEST(DatumJsonUtilTest, EncodeEveryType)
{
    kyrma::TestAllocator ta;
    // This is 2 to the 53rd power. Adding one gives an integer that a double cannot hold, so
    // 9007199254740993 becomes 9007199254740992 and then prints with 15 digits as
    // 9.00719925474099e+15.
    const double two53 = 9007199254740992.0;
    struct Case {
        int         line;
        Datum       datum;
        const char *expected;   // null: no JSON form
    } cases[] = {
        {__LINE__, Datum::createNull(), "null"},
        {__LINE__, Datum::createInteger(-42), "-42"},
        {__LINE__, Datum::createBoolean(true), "true"},
        {__LINE__, Datum::copyString("a/\"b\"\x7f", &ta),
         "\"a/\\\"b\\\"\\u007f\""},
        {__LINE__, Datum::createDouble(0.1), "0.1"},
        {__LINE__, Datum::createDouble(1e21), "1e+21"},
        {__LINE__, Datum::createDouble(100.0), "100"},
        {__LINE__, Datum::createDouble(-0.0), "-0"},
        {__LINE__, Datum::createInteger64(std::int64_t(two53) + 1, &ta),
         "9.00719925474099e+15"},
        {__LINE__, Datum::createInteger64(-5, &ta), "-5"},
        {__LINE__, Datum::createDate(kemt::Date(2024, 2, 29)),
         "\"2024-02-29\""},
        {__LINE__, Datum::createTime(kemt::Time(9, 8, 7, 654, 321)),
         "\"09:08:07.654\""},
        {__LINE__,
         Datum::createDatetime(kemt::Datetime(2001, 2, 3, 4, 5, 6, 7, 8),
                               &ta),
         "\"2001-02-03T04:05:06.007\""},
        {__LINE__,
         Datum::createDatetimeInterval(
             kemt::DatetimeInterval::fromDaysAndMicroseconds(-3, -3600000000LL),
             &ta),
         "\"-3_01:00:00.000000\""},
        {__LINE__, Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
         nullptr},
        {__LINE__, Datum::createDouble(std::numeric_limits<double>::infinity()),
         nullptr},
        {__LINE__,
         Datum::createDouble(-std::numeric_limits<double>::infinity()),
         nullptr},
        {__LINE__, Datum::createError(3, "", &ta), nullptr},
        {__LINE__, Datum::createError(3, "message", &ta), nullptr},
        {__LINE__, Datum::createUdt(nullptr, 1), nullptr},
        {__LINE__, Datum::copyBinary("bin", 3, &ta), nullptr},
        {__LINE__, Datum::createDecimal64(kemdfp::Decimal64(), &ta), nullptr},
    };
    // The table holds plain datums that nothing else frees, so each is destroyed by hand with the
    // allocator that made it. The block count after the loop relies on this.
    for (const Case &c : cases) {
        if (c.expected) {
            EXPECT_EQ(c.expected, json(c.datum)) << "line " << c.line;
        }
        else {
            std::ostringstream stream;
            EXPECT_EQ(-1, DatumJsonUtil::encode(stream, c.datum))
                << "line " << c.line;
            // A scalar without a JSON form is refused before a single character is written, unlike
            // an array or map, which has already opened its bracket.
            EXPECT_EQ("", stream.str()) << "line " << c.line;
            std::string text = "unchanged";
            EXPECT_EQ(-1, DatumJsonUtil::encodeToString(&text, c.datum));
            EXPECT_EQ("unchanged", text) << "line " << c.line;
        }
        Datum::destroy(c.datum, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumJsonUtilTest, AFailingElementStopsButClosesItsStructure)
{
    kyrma::TestAllocator ta;
    ManagedDatum         value(&ta);
    {
        kemd::DatumArrayBuilder inner(0, &ta);
        const Datum elements[] = {Datum::createInteger(1),
                                  Datum::createError(7, "bad", &ta),
                                  Datum::createInteger(2)};
        inner.append(elements, 3);
        kemd::DatumMapOwningKeysBuilder map(0, 0, &ta);
        map.pushBack("ok", Datum::createBoolean(false));
        map.pushBack("list", inner.commit());
        map.pushBack("after", Datum::createInteger(3));
        value.adopt(map.commit());
    }
    std::ostringstream stream;
    EXPECT_EQ(-1, DatumJsonUtil::encode(stream, value.datum()));
    // The array stops at the error, so neither the 2 after it nor the "after" entry appears, while
    // both brackets are closed. There is no comma after the 1, because nothing is written for the
    // failing element.
    EXPECT_EQ("{\"ok\":false,\"list\":[1]}", stream.str());

    std::pmr::string text("unchanged", &ta);
    EXPECT_EQ(-1, DatumJsonUtil::encodeToString(&text, value.datum()));
    EXPECT_EQ("unchanged", text);

    // A map holding an error right away still gets its closing brace.
    ManagedDatum errorMap(&ta);
    {
        kemd::DatumMapOwningKeysBuilder map(0, 0, &ta);
        map.pushBack("e", Datum::createError(1, "", &ta));
        errorMap.adopt(map.commit());
    }
    std::ostringstream second;
    EXPECT_EQ(-1, DatumJsonUtil::encode(second, errorMap.datum()));
    // The name and colon are written before the value is tried, so they stay in the stream when
    // the value fails. Such output is not valid JSON, and a caller has to go by the return code.
    EXPECT_EQ("{\"e\":}", second.str());
}

TEST(DatumJsonUtilTest, ReadThenWrite)
{
    struct Case {
        int         line;
        const char *input;
        const char *expected;
    } cases[] = {
        {__LINE__, " { \"b\" : 1 , \"a\" : [ true , null , \"x\" ] } ",
         "{\"b\":1,\"a\":[true,null,\"x\"]}"},
        {__LINE__, "[0.1,1e21,100.0,-0,1E-7,123456789012345678]",
         "[0.1,1e+21,100,0,1e-07,1.23456789012346e+17]"},
        {__LINE__, "\"\\/\\u007f\\u0001\\t\"", "\"/\\u007f\\u0001\\t\""},
        {__LINE__, "{\"\\n\":{}}", "{\"\\n\":{}}"},
        {__LINE__, "[[],[[]],{}]", "[[],[[]],{}]"},
    };
    for (const Case &c : cases) {
        ManagedDatum value;
        ASSERT_EQ(0, decode(&value, c.input)) << "line " << c.line;
        EXPECT_EQ(c.expected, json(value.datum())) << "line " << c.line;
    }
}

TEST(DatumJsonUtilTest, WriteQuotedStringIsTheDatumEscaper)
{
    std::ostringstream stream;
    DatumJsonUtil::writeQuotedString(stream, "/\x7f\x1f\xc3");
    EXPECT_EQ("\"/\\u007f\\u001f\xc3\"", stream.str());
}

}  // namespace
