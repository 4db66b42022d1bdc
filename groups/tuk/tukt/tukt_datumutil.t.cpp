/*
 * Checks each reading of a datum against tables of input, expected result and, for the most part,
 * a label that names the row when it fails. The rows sit mainly at the edges: texts with only a
 * number prefix, values around the int range, NaN and infinity, and kinds that have no reading.
 * Separate tests cover a text too long for the parser's stack buffer and a process locale with a
 * decimal comma.
 */
#include <tukt_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tukt_datumutil_t {
namespace {

using kemd::Datum;
using tukt::DatumUtil;

Datum text(const char *value)
{
    // String literals live as long as the program, so a datum that refers to the characters stays
    // valid wherever a table keeps it.
    return Datum::createStringRef(std::string_view(value), nullptr);
}

const double k_NAN = std::numeric_limits<double>::quiet_NaN();
const double k_INF = std::numeric_limits<double>::infinity();

TEST(DatumUtilTest, AsDoubleReadsNumbersAndParsesStrings)
{
    // `expected` is optional so that "no reading" differs from a reading of 0; a plain double
    // could not tell the two apart.
    const struct {
        Datum                 value;
        std::optional<double> expected;
        const char           *what;
    } cases[] = {
        {Datum::createDouble(2.5), 2.5, "double"},
        {Datum::createDouble(k_INF), k_INF, "infinity"},
        {Datum::createInteger(-7), -7.0, "integer"},
        {Datum::createInteger64(int64_t(1) << 40, nullptr),
         double(int64_t(1) << 40), "64-bit integer"},
        {text("  3.5e2xyz"), 350.0, "blanks, then a number prefix"},
        {text("12abc"), 12.0, "number prefix"},
        {text("-0x10"), -16.0, "hexadecimal text"},
        {text("abc"), std::nullopt, "no number"},
        {text(""), std::nullopt, "empty text"},
        {Datum::createBoolean(true), std::nullopt, "boolean"},
        {Datum::createNull(), std::nullopt, "nil"},
        {Datum::createDate(kemt::Date(2020, 1, 2)), std::nullopt, "date"},
        {Datum::createError(3, std::string_view(), nullptr), std::nullopt, "error"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, DatumUtil::asDouble(c.value)) << c.what;
    }
    // NaN stands outside the table because it compares unequal to itself, so an equality check
    // would fail even on the right result.
    const std::optional<double> nan = DatumUtil::asDouble(Datum::createDouble(k_NAN));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(DatumUtilTest, AsDoubleParsesLongTextsToo)
{
    // 300 blanks and 5 characters make 305, past the 127 that fit the stack buffer, so the heap
    // copy is what gets parsed. The number stands at the very end, so a copy cut short would lose
    // it. The string is a named local that outlives the datum made from it.
    const std::string longText = std::string(300, ' ') + "42.25";
    EXPECT_EQ(42.25, DatumUtil::asDouble(Datum::createStringRef(longText,
                                                                nullptr)));
}

TEST(DatumUtilTest, AsIntTruncatesAndGuardsTheRange)
{
    // Out-of-range input ends differently by kind: texts saturate towards their own side, doubles
    // give INT_MIN on either side, and 64-bit integers wrap to their low 32 bits. The rows around
    // 2147483648 pin the exact double bounds.
    const struct {
        Datum              value;
        std::optional<int> expected;
        const char        *what;
    } cases[] = {
        {text("0x10"), 16, "hexadecimal"},
        {text("010"), 8, "octal"},
        {text(" 42 apples"), 42, "decimal prefix"},
        {text("99999999999"), INT_MAX, "saturated"},
        {text("-99999999999"), INT_MIN, "saturated below"},
        {text("x"), std::nullopt, "no number"},
        {Datum::createDouble(2.9), 2, "toward zero"},
        {Datum::createDouble(-2.9), -2, "toward zero below"},
        {Datum::createDouble(2147483647.5), INT_MAX, "just inside"},
        {Datum::createDouble(2147483648.0), INT_MIN, "just outside"},
        {Datum::createDouble(-2147483648.9), INT_MIN, "lowest"},
        {Datum::createDouble(-3e10), INT_MIN, "far below"},
        {Datum::createDouble(k_INF), INT_MIN, "infinity"},
        {Datum::createDouble(k_NAN), INT_MIN, "NaN"},
        {Datum::createInteger64((int64_t(1) << 32) + 5, nullptr), 5,
         "low 32 bits"},
        {Datum::createInteger(-3), -3, "integer"},
        {Datum::createBoolean(true), std::nullopt, "boolean"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, DatumUtil::asInt(c.value)) << c.what;
    }
}

TEST(DatumUtilTest, TruthValueDecidesNumbersBooleansAndNumberTexts)
{
    // Undetermined rows also expect `truth` to be false, which fixes the default a caller sees
    // when it reads `value` without checking the flag.
    const struct {
        Datum       value;
        bool        truth;
        bool        undetermined;
        const char *what;
    } cases[] = {
        {text("0"), false, false, "text 0"},
        {text("2"), true, false, "text 2"},
        {text("yes"), false, true, "text yes"},
        {text(""), false, true, "empty text"},
        {Datum::createDouble(k_NAN), true, false, "NaN"},
        {Datum::createDouble(0.0), false, false, "zero"},
        {Datum::createDouble(k_INF), true, false, "infinity"},
        {Datum::createInteger(0), false, false, "integer 0"},
        {Datum::createInteger64(int64_t(1) << 33, nullptr), true, false,
         "64-bit"},
        {Datum::createBoolean(true), true, false, "true"},
        {Datum::createBoolean(false), false, false, "false"},
        {Datum::createDate(kemt::Date(2020, 1, 2)), false, true, "date"},
        {Datum::createNull(), false, true, "nil"},
    };
    for (const auto &c : cases) {
        const DatumUtil::TruthValue truth = DatumUtil::truthValue(c.value);
        EXPECT_EQ(c.truth, truth.value) << c.what;
        EXPECT_EQ(c.undetermined, truth.undetermined) << c.what;
    }
}

TEST(DatumUtilTest, ToStringWritesEachKind)
{
    // The same string is reused by every row and starts out filled, so a `toString` that appended
    // would fail at the first row with "old contents1".
    std::string result = "old contents";
    const struct {
        Datum       value;
        const char *expected;
    } cases[] = {
        {Datum::createBoolean(true), "1"},
        {Datum::createBoolean(false), "0"},
        {Datum::createInteger(-12), "-12"},
        {Datum::createInteger64(int64_t(1) << 46, nullptr), "70368744177664"},
        {Datum::createDouble(3.14159265), "3.14159"},
        {Datum::createDouble(1e20), "1e+20"},
        {Datum::createDouble(k_INF), "inf"},
        {text("plain text"), "plain text"},
        {Datum::createNull(), ""},
        {Datum::createError(7, std::string_view(), nullptr), "error(7)"},
    };
    for (const auto &c : cases) {
        DatumUtil::toString(c.value, &result);
        EXPECT_EQ(c.expected, result);
    }
    // Both overloads share one template, so a single text is enough to exercise this one.
    std::pmr::string pmrResult;
    DatumUtil::toString(text("x"), &pmrResult);
    EXPECT_EQ("x", pmrResult);
}

TEST(DatumUtilTest, ReadingsIgnoreTheProcessLocale)
{
    // A locale with a decimal comma, when the machine has one.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, since a later `setlocale` call may overwrite the string that `previous`
    // points to.
    const std::string saved(previous ? previous : "C");
    // On failure `setlocale` returns null and leaves the locale as it was, so skipping here needs
    // no restoring.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma here";
    }
    // A parser that followed the process locale would stop at the point and read 1. EXPECT rather
    // than ASSERT lets the test go on after a mismatch and reach the restoring line.
    EXPECT_EQ(1.5, DatumUtil::asDouble(text("1.5")));
    // The locale belongs to the whole process, so tests run after this one would otherwise inherit
    // the decimal comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace tukt_datumutil_t
