/*
 * Checks the XML text printers against exact expected strings. Small helpers run a printer on a
 * fresh string stream and return its text, with the fail state where it matters, so that most
 * cases are rows in a table. The locale test is the only one that touches process-wide state, and
 * it puts the old setting back at its end.
 */
#include <kofxml_typesformatutil.h>

#include <kofxml_encoderoptions.h>

#include <kemdfp_decimalutil.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace {

using kofxml::EncoderOptions;
using kofxml::TypesFormatUtil;

// What one call leaves behind: the text written, the stream's state and the position of the
// refused byte. Keeping them together lets a test check that the accepted prefix is still written
// on failure.
struct Escaped {
    std::string text;
    bool        failed;
    long        badOffset;   // -1 when none
};

// Uses the counted overload, so a NUL inside the string reaches the printer as an ordinary control
// character. The returned pointer becomes an offset, which can be compared with a table value.
Escaped escape(const std::string &text, const EncoderOptions *options)
{
    std::ostringstream out;
    const char *bad = TypesFormatUtil::printEscaped(out, text.data(),
                                                    text.size(), options);
    return {out.str(), out.fail(), bad ? long(bad - text.data()) : -1};
}

TEST(TypesFormatUtil, PrintEscaped)
{
    struct {
        std::string in;
        bool        allowControls;
        std::string out;
        long        badOffset;
    } cases[] = {
        {"a<b & \"c\"", false, "a&lt;b &amp; &quot;c&quot;", -1},
        {"'>'", false, "&apos;&gt;&apos;", -1},
        {"t\tl\nr\r", false, "t\tl\nr\r", -1},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", -1},
        {"ab\xC3", false, "ab", 2},               // cut by the end
        {"ab\xC3x", false, "ab", 2},              // bad continuation
        {"a\x80", false, "a", 1},                 // stray continuation
        {"a\xC0\x80", false, "a", 1},             // overlong
        {"a\xED\xA0\x80", false, "a", 1},         // surrogate
        {"a\xF4\x90\x80\x80", false, "a", 1},     // above 10FFFF
        {"a\xF5", false, "a", 1},
        {"x\x01y", false, "x", 1},
        {"x\x01y", true, "x\x01y", -1},
        {"x\x7Fy", false, "x", 1},
        {std::string("x\0y", 3), false, "x", 1},  // NUL inside a counted text
        {std::string("x\0y", 3), true, std::string("x\0y", 3), -1},
    };
    EncoderOptions allow;
    allow.setAllowControlCharacters(true);
    for (const auto &c : cases) {
        // Rows without allowControls pass null rather than an options object, so they also cover
        // the default behaviour.
        Escaped result = escape(c.in, c.allowControls ? &allow : nullptr);
        EXPECT_EQ(c.out, result.text) << c.in;
        EXPECT_EQ(c.badOffset, result.badOffset) << c.in;
        // The fail state and the returned address must agree: a row with an offset expects a
        // failed stream, a row with -1 a good one.
        EXPECT_EQ(c.badOffset >= 0, result.failed) << c.in;
    }
    // Without options control characters are never allowed; the
    // NUL-terminated form stops at the NUL.
    std::ostringstream out;
    EXPECT_EQ(nullptr, TypesFormatUtil::printEscaped(out, "a&b"));
    EXPECT_EQ("a&amp;b", out.str());
}

// Sets both limits, where an empty optional means no limit, and leaves precision at its default of
// 15. With withOptions false the limits are set but not passed on, since the printer gets null.
std::string decimal(double value, std::optional<int> total,
                    std::optional<int> fraction, bool withOptions = true)
{
    EncoderOptions options;
    options.setMaxDecimalTotalDigits(total);
    options.setMaxDecimalFractionDigits(fraction);
    std::ostringstream out;
    TypesFormatUtil::printDecimalDouble(out, value,
                                        withOptions ? &options : nullptr);
    // Text written before a failure stays behind the prefix, so a bare "FAIL:" proves that nothing
    // was written.
    return out.fail() ? "FAIL:" + out.str() : out.str();
}

TEST(TypesFormatUtil, PrintDecimalDouble)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double             value;
        std::optional<int> total;
        std::optional<int> fraction;
        const char        *expected;
    } cases[] = {
        {3.25, {}, {}, "3.250000000000000"},
        {3.25, 4, 2, "3.25"},
        {123.456, 4, 2, "123.4"},      // printed 123.46, then cut
        {123456.0, 4, 2, "123456.0"},  // at least one fraction digit
        {-1.5, 3, {}, "-1.50"},        // F = T - 1; the sign is no digit
        {0.125, {}, 1, "0.1"},         // printed 0.1 (ties to even)
        {2.0, 1, 5, "2.0"},            // T raised to 2, F cut to 1
        {1.0 / 3, 20, {}, "0.333333333333333"},
        {12345678901234.5, {}, {}, "12345678901234.5000"},
        {1e20, {}, {}, "100000000000000000000.0"},
        {-0.0, {}, {}, "-0.000000000000000"},
        {inf, {}, {}, "FAIL:"},
        {-inf, 4, 2, "FAIL:"},
        {std::numeric_limits<double>::quiet_NaN(), {}, {}, "FAIL:"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, decimal(c.value, c.total, c.fraction))
            << c.value;
    }
    // The same limits as in the second row, now without options: all 15 fraction digits stay.
    EXPECT_EQ("3.250000000000000", decimal(3.25, 4, 2, false));
    // The largest double has 309 integer digits: one fraction digit stays.
    std::string largest = decimal(1.7976931348623157e308, {}, {});
    // 309 integer digits, the point and one fraction digit make 311; the point therefore sits at
    // index 309.
    EXPECT_EQ(std::size_t(311), largest.size());
    EXPECT_EQ("17976931348623157", largest.substr(0, 17));
    EXPECT_EQ(".0", largest.substr(309));
    // Limits from scripts may be huge: the digits stop where a double's
    // exact expansion ends (1074 fraction digits at most).
    std::string wide = decimal(1e300, 100000, 99999);
    // 1e300 has 301 integer digits. The fraction limit of 99999 is capped at 1100, and the total
    // of 100000 leaves more than that after the integer digits.
    EXPECT_EQ(std::size_t(301 + 1 + 1100), wide.size());
    std::string tiny = decimal(4.9406564584124654e-324, 2000, 1500);
    EXPECT_EQ(std::size_t(2 + 1100), tiny.size());
    EXPECT_EQ("0.000", tiny.substr(0, 5));
    // The smallest positive double is about 4.94e-324, so 323 zeros follow the point before its
    // first digit. The 2 skips "0.".
    EXPECT_EQ("4940656458412", tiny.substr(2 + 323, 13));
}

TEST(TypesFormatUtil, PrintFloatAndDouble)
{
    auto f = [](float v) {
        std::ostringstream out;
        TypesFormatUtil::printFloat(out, v);
        return out.str();
    };
    auto d = [](double v) {
        std::ostringstream out;
        TypesFormatUtil::printDouble(out, v);
        return out.str();
    };
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ("0.1", f(0.1f));
    EXPECT_EQ("3.141593", f(3.14159265f));
    // Exponent 20 is not below the precision of 7, so general notation switches to the exponent
    // form and drops trailing zeros.
    EXPECT_EQ("1e+20", f(1e20f));
    EXPECT_EQ("+INF", f(float(inf)));
    EXPECT_EQ("-INF", d(-inf));
    EXPECT_EQ("NaN", d(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ("0.1", d(0.1));
    EXPECT_EQ("0.3333333333333333", d(1.0 / 3));
    EXPECT_EQ("1e-300", d(1e-300));
    // Exactly 16 significant digits with exponent 14, which is below the precision, so the value
    // stays in plain notation.
    EXPECT_EQ("123456789012345.6", d(123456789012345.6));
}

TEST(TypesFormatUtil, NumbersIgnoreTheProcessLocale)
{
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite or invalidate the string it returned.
    std::string saved(old ? old : "C");
    // The second locale is tried only when the first is not installed. A failed call changes
    // nothing, so the skip needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") &&
        !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    std::ostringstream out;
    TypesFormatUtil::printDouble(out, 1.5);
    out << ' ';
    TypesFormatUtil::printDecimalDouble(out, 1.5, nullptr);
    // EXPECT rather than ASSERT matters here: a mismatch does not leave the function, so the
    // restore below still runs.
    EXPECT_EQ("1.5 1.500000000000000", out.str());
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TypesFormatUtil, PrintDecimal64)
{
    auto print = [](const char *text) {
        kemdfp::Decimal64 value;
        // The value comes from the library's own parser, so these cases cover reading and printing
        // together.
        EXPECT_EQ(0, kemdfp::DecimalUtil::parseDecimal64(&value, text));
        std::ostringstream out;
        TypesFormatUtil::printDecimal64(out, value);
        return out.str();
    };
    EXPECT_EQ("1.25", print("1.25"));
    EXPECT_EQ("1.23e+20", print("1.23e20"));
    EXPECT_EQ("INF", print("inf"));
    EXPECT_EQ("-INF", print("-inf"));
    EXPECT_EQ("NaN", print("nan"));
    // A signalling NaN prints the same as a quiet one; the difference is lost in the text.
    EXPECT_EQ("NaN", print("snan"));
}

TEST(TypesFormatUtil, PrintBytes)
{
    auto b64 = [](const std::string &bytes) {
        std::ostringstream out;
        TypesFormatUtil::printBase64(out, bytes.data(), bytes.size());
        return out.str();
    };
    EXPECT_EQ("YWJj", b64("abc"));
    EXPECT_EQ("YWI=", b64("ab"));
    EXPECT_EQ("YQ==", b64("a"));
    EXPECT_EQ("", b64(""));
    // Longer than one chunk of 768 bytes, so the encoder runs twice; padding or a gap in the
    // middle would change the length.
    std::string big(1000, '\xff');
    std::string encoded = b64(big);
    // 1000 bytes are 333 whole groups and one byte left over, so 334 groups of 4 characters. The
    // single last byte gives the two padding signs checked below.
    EXPECT_EQ(std::size_t(4 * 334), encoded.size());
    EXPECT_EQ(std::string::npos, encoded.find('\n'));
    EXPECT_EQ("/w==", encoded.substr(encoded.size() - 4));
    std::ostringstream hex;
    // The middle byte has its high bit set, which covers platforms where char is signed.
    TypesFormatUtil::printHex(hex, "\x0a\xff\x10", 3);
    EXPECT_EQ("0AFF10", hex.str());
}

}  // namespace
