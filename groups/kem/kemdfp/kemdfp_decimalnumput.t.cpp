/*
 * Checks decimal output from the stream inserter down to the facet, with googletest. Values are
 * parsed from short texts or built from raw bits, written to a stream prepared for the case, and
 * judged by the characters, the state bits or both. Small stream buffers that refuse or throw act
 * as failing devices, and a derived facet that adds brackets shows which facet the inserter
 * picked.
 */
#include <kemdfp_decimalnumput.h>

#include <kemdfp_decimalcore.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kemdfp::Decimal128;
using kemdfp::Decimal32;
using kemdfp::Decimal64;
using kemdfp::DecimalNumPut;

// The parse flags are dropped, so malformed text is not reported here; the caller's comparison of
// the printed result has to catch it.
Decimal64 dec(const char *text)
{
    unsigned flags = 0;
    return kemdfp::DecimalCore::parse(text, &flags);
}

struct Format {
    std::streamsize         width;
    char                    fill;
    std::ios_base::fmtflags flags;
};

std::string write(Decimal64 value, const Format &f)
{
    std::ostringstream out;
    out.width(f.width);
    out.fill(f.fill);
    // setf adds to the default flags, which hold no adjustment bit, so a case with none takes the
    // default branch of formatText.
    out.setf(f.flags);
    out << value;
    EXPECT_TRUE(out.good());
    return out.str();
}

TEST(DecimalNumPutTest, SignCaseWidthFillAndAdjustment)
{
    const std::ios_base::fmtflags none = std::ios_base::fmtflags();
    const auto left     = std::ios_base::left;
    const auto internal = std::ios_base::internal;
    const auto right    = std::ios_base::right;
    const auto showpos  = std::ios_base::showpos;
    const auto upper    = std::ios_base::uppercase;
    // "-infinity" has nine characters, so width 10 leaves one fill character after the sign. The
    // plus depends only on whether the printed text already has a sign, so "snan" gains one too.
    struct { const char *value; Format format; const char *text; } cases[] = {
        {"1.5", {0, ' ', none}, "1.5"},
        {"1.5", {6, '*', none}, "***1.5"},
        {"1.5", {6, '*', right}, "***1.5"},
        {"1.5", {6, '*', left}, "1.5***"},
        {"1.5", {6, '*', showpos}, "**+1.5"},
        {"1.5", {6, '*', showpos | left}, "+1.5**"},
        {"-1.5", {6, '0', internal}, "-001.5"},
        {"1.5", {6, '0', internal | showpos}, "+001.5"},
        {"1.5", {6, '0', internal}, "0001.5"},
        {"-1.5", {6, '*', left | showpos}, "-1.5**"},
        {"-1.5", {6, '*', showpos}, "**-1.5"},
        {"1E+3", {0, ' ', none}, "1e+3"},
        {"1E+3", {0, ' ', upper}, "1E+3"},
        {"1.23E-7", {0, ' ', none}, "1.23e-7"},
        {"inf", {0, ' ', none}, "infinity"},
        {"inf", {0, ' ', upper}, "INFINITY"},
        {"-inf", {10, '_', internal}, "-_infinity"},
        {"nan", {0, ' ', none}, "nan"},
        {"nan", {0, ' ', upper}, "NAN"},
        {"-snan", {0, ' ', none}, "-snan"},
        {"snan", {0, ' ', upper | showpos}, "+SNAN"},
        {"-0", {0, ' ', none}, "-0"},
        {"0.00", {0, ' ', showpos}, "+0.00"},
        // A narrow width neither pads nor truncates; showpos still adds
        // its plus, one character beyond the width.
        {"123.456", {3, '*', none}, "123.456"},
        {"1.5", {3, '*', showpos}, "+1.5"},
        {"1.5", {3, '*', showpos | internal}, "+1.5"},
        {"1.5", {4, '*', showpos | internal}, "+1.5"},
        // Precision and notation flags never change the digits.
        {"1.234", {0, ' ', std::ios_base::fixed}, "1.234"},
        {"1.234", {0, ' ', std::ios_base::scientific}, "1.234"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, write(dec(c.value), c.format))
            << c.value << " width " << c.format.width << " flags "
            << c.format.flags;
    }

    std::ostringstream out;
    out << std::setprecision(1) << std::fixed << dec("1.234");
    EXPECT_EQ("1.234", out.str());
}

// The standard inserters for numbers reset the width to 0; this one only reads it, so the next
// insertion is padded as well unless the caller clears it.
TEST(DecimalNumPutTest, TheWidthStaysSet)
{
    std::ostringstream out;
    out.width(10);
    out << dec("1.5");
    EXPECT_EQ(10, out.width());
    EXPECT_EQ("       1.5", out.str());
}

// A buffer that refuses the characters at the given positions.
class RefusingBuffer : public std::streambuf {
  public:
    explicit RefusingBuffer(std::vector<int> refuse)
    : d_refuse(std::move(refuse))
    {
    }

    std::string d_written;
    int         d_offered = 0;

  protected:
    // No put area is set, so sputc passes each character here one at a time, and d_offered counts
    // the refused ones too.
    int_type overflow(int_type c) override
    {
        const int position = d_offered++;
        for (int r : d_refuse) {
            if (r == position || r < 0) {
                return traits_type::eof();
            }
        }
        d_written += traits_type::to_char_type(c);
        return c;
    }

  private:
    // Positions count from 0; a negative entry refuses everything.
    std::vector<int> d_refuse;
};

TEST(DecimalNumPutTest, RefusedCharactersFailTheStream)
{
    RefusingBuffer refuseAll({-1});
    std::ostream   out(&refuseAll);
    out << dec("1.5");
    EXPECT_EQ(std::ios_base::badbit | std::ios_base::failbit, out.rdstate());

    // Characters after a refused one are still offered.
    RefusingBuffer refuseFirst({0});
    std::ostream   out2(&refuseFirst);
    out2 << dec("-12.5");
    EXPECT_EQ(std::ios_base::badbit | std::ios_base::failbit, out2.rdstate());
    // Position 0 is the minus sign of "-12.5": five characters are offered and the other four
    // accepted.
    EXPECT_EQ(5, refuseFirst.d_offered);
    EXPECT_EQ("12.5", refuseFirst.d_written);
}

class ThrowingBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type) override
    {
        throw std::runtime_error("device gone");
    }
};

TEST(DecimalNumPutTest, ExceptionsWhileWritingSetBadbit)
{
    ThrowingBuffer buffer;
    std::ostream   out(&buffer);
    EXPECT_NO_THROW(out << dec("1.5"));
    // The handler sets badbit and returns before the refusal check, so failbit is absent, unlike
    // after a refused character.
    EXPECT_EQ(std::ios_base::badbit, out.rdstate());

    std::ostream strict(&buffer);
    strict.exceptions(std::ios_base::badbit);
    // The caller gets the failure thrown by setstate, not the buffer's own exception, which the
    // handler has absorbed.
    EXPECT_THROW(strict << dec("1.5"), std::ios_base::failure);
    EXPECT_TRUE(strict.bad());
}

TEST(DecimalNumPutTest, NothingIsWrittenToAFailedStream)
{
    std::ostringstream out;
    out.setstate(std::ios_base::failbit);
    out << dec("1.5");
    EXPECT_EQ("", out.str());

    // A stream built on a null buffer starts with badbit set, so the sentry is false and the facet
    // is not reached.
    std::ostream noBuffer(nullptr);
    noBuffer << dec("1.5");
    EXPECT_TRUE(noBuffer.bad());
}

TEST(DecimalNumPutTest, TiedStreamsAreFlushedFirst)
{
    std::ostringstream tied;
    std::ostringstream out;
    out.tie(&tied);
    tied << "pending";
    out << dec("2");
    EXPECT_EQ("pending", tied.str());
    EXPECT_EQ("2", out.str());
}

// A facet of the stream's locale takes precedence over the shared one.
class BracketingNumPut : public DecimalNumPut {
  protected:
    iter_type do_put(iter_type out, std::ios_base &format, char_type fill,
                     Decimal64 value) const override
    {
        *out++ = '[';
        // The base call applies the width, so the brackets fall outside any padding. Its result
        // must be assigned back: the iterator is passed by value, and a refusal noted in the base
        // would otherwise be lost.
        out = DecimalNumPut::do_put(out, format, fill, value);
        *out++ = ']';
        return out;
    }
};

TEST(DecimalNumPutTest, TheLocalesFacetIsUsedWhenPresent)
{
    std::ostringstream out;
    // With the default refs of 0 the locale owns the facet and deletes it. The class declares no
    // id, so it is installed under the one the inserter looks up.
    out.imbue(std::locale(out.getloc(), new BracketingNumPut));
    out << dec("1E+3");
    EXPECT_EQ("[1e+3]", out.str());

    // The shared instance can be put into a locale without being owned.
    {
        std::ostringstream other;
        other.imbue(std::locale(other.getloc(), &DecimalNumPut::instance()));
        other << dec("7");
        EXPECT_EQ("7", other.str());
    }
    // The locale that held the shared instance is gone by now; this stream falls back to that
    // instance, which must still be alive.
    std::ostringstream again;
    again << dec("8");
    EXPECT_EQ("8", again.str());
}

// Calling put directly bypasses the sentry and sets no stream state, so failure shows only in the
// returned iterator. Width 8 holds for all three calls: "-15" gets five dots, "infinity" fills it
// exactly and "1.5E+4" gets two blanks.
TEST(DecimalNumPutTest, SiblingFormatsThroughTheFacet)
{
    std::ostringstream out;
    out.width(8);
    out.fill('.');
    const DecimalNumPut &facet = DecimalNumPut::instance();
    DecimalNumPut::iter_type it = facet.put(
        DecimalNumPut::iter_type(out.rdbuf()), out, out.fill(),
        Decimal32::fromRaw(0xB280000FU));   // -15
    EXPECT_FALSE(it.failed());
    facet.put(DecimalNumPut::iter_type(out.rdbuf()), out, '#',
              Decimal128::fromRaw(0x7800000000000000ULL, 0));
    out.setf(std::ios_base::uppercase);
    facet.put(DecimalNumPut::iter_type(out.rdbuf()), out, ' ',
              Decimal128::fromRaw(0x3046000000000000ULL, 15));  // 15E+3
    EXPECT_EQ(".....-15infinity  1.5E+4", out.str());
}

TEST(DecimalNumPutTest, ConcurrentFirstUseAndWriting)
{
    const int              k_THREADS = 8;
    std::latch             start(k_THREADS);
    std::vector<const void *> instances(k_THREADS);
    std::vector<std::string>  texts(k_THREADS);
    std::vector<std::thread>  threads;
    // Each thread writes only its own element of the pre-sized vectors, so no lock is needed; i is
    // captured by value because the loop goes on changing it.
    for (int i = 0; i < k_THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            instances[i] = &DecimalNumPut::instance();
            std::ostringstream out;
            for (int j = 0; j < 100; ++j) {
                // The width survives the decimal: clear it for the blank.
                out << std::setw(5) << dec("-1.5") << std::setw(0) << ' ';
            }
            texts[i] = out.str();
        });
    }
    // Joining first makes the results visible here and keeps the captured locals alive while the
    // threads use them.
    for (std::thread &t : threads) {
        t.join();
    }
    std::string expected;
    for (int j = 0; j < 100; ++j) {
        expected += " -1.5 ";
    }
    for (int i = 0; i < k_THREADS; ++i) {
        EXPECT_EQ(instances[0], instances[i]);
        EXPECT_EQ(expected, texts[i]);
    }
}

}  // close unnamed namespace
