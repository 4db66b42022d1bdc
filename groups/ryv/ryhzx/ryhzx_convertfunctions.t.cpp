/*
 * Calls the conversion handlers by their function table ids through `HandlerTest` and compares
 * each result with a literal. `run` folds a result of differing kinds into one string, so that a
 * table row is just an id, its arguments and one expected text. A leading '!' in that text stands
 * for an error and also sets the status the row expects. `scanNumber` is called directly instead,
 * with stream extraction itself as the reference. The last test runs one handler on two threads,
 * each with its own `HandlerTest`, so that only state kept by the handler could mix their texts.
 */
#include <ryhzx_convertfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>
#include <ryhzx_range.h>

#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ryhzx_convertfunctions_t {

using ryhzx::ConvertFunctions;
using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// A range of the numbers 0 .. n - 1.
struct CountingRange : ryhzx::Range {
    explicit CountingRange(unsigned n) : d_n(n) {}
    unsigned size() const override { return d_n; }
    // The index is the element, so a size of 3 prints as "[0,1,2]". Nothing is allocated, which is
    // why the context word goes unused.
    void element(Value *result, kyrma::Allocator *, unsigned index) override
    {
        result->setNumber(index);
    }
    unsigned d_n;
};

// What a call gave: its status and the text of a text result, the
// number's text of a number result, or the error's message.
struct Outcome {
    int         status;
    std::string text;
};

// Marks the kind in front of the text: a number gets '#', an error '!', and a text stays bare. The
// number 12 thus gives "#12" and the text "12" gives "12", so a handler that returns the right
// digits in the wrong kind still fails its row. What is neither text, number nor nil is taken for
// an error.
Outcome run(HandlerTest &t, unsigned id, const std::vector<Value> &arguments)
{
    Value     result;
    const int status = t.call(&result, id, arguments);
    if (result.kind() == Value::e_TEXT) {
        return {status, std::string(result.textView())};
    }
    if (result.kind() == Value::e_NUMBER) {
        std::ostringstream out;
        // Seventeen significant digits tell any two doubles apart, so a result off by one bit
        // shows up. Short values stay short, since the default notation drops trailing zeros: 12.5
        // prints as "12.5".
        out.precision(17);
        out << result.number();
        return {status, "#" + out.str()};
    }
    if (result.isNil()) {
        return {status, "(nil)"};
    }
    return {status, "!" + HandlerTest::message(result)};
}

TEST(ConvertFunctionsTest, TextForms)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value range;
    range.setRange(std::make_shared<CountingRange>(3));
    Value pointer;
    // The address is small on purpose: its two digits are padded to four with blanks, not zeros,
    // which gives "0x  2a".
    pointer.setUserPointer(reinterpret_cast<void *>(0x2a));
    // Intervals are given as days and microseconds: 7200000000 is 7200 seconds, hence "2 hrs", and
    // 180500000 is 180.5 seconds, hence "3 min 500 ms". The 250 milliseconds of the datetime do
    // not appear in its text. A nil inside a sequence still takes its place between the
    // separators, so the inner sequence ends in "true,]".
    struct Case {
        const char *label;
        Value       argument;
        const char *expected;
    } cases[] = {
        {"nil", Value(), ""},
        {"whole number", m.number(-42), "-42"},
        {"small number", m.number(0.000123456789), "0.000123457"},
        {"large number", m.number(1e11), "1E+11"},
        {"interval of days and hours", m.interval(1, 7200000000LL),
         "1 days 2 hrs"},
        {"interval of minutes and ms", m.interval(0, 180500000LL),
         "3 min 500 ms"},
        {"zero interval", m.interval(0, 0), ""},
        {"datetime", m.datetime(kemt::Datetime(2024, 3, 5, 9, 5, 7, 250)),
         "2024/3/5 9:05:07"},
        {"date", m.date(2024, 3, 5), "2024/3/5"},
        {"text", m.text("abc"), "abc"},
        {"logical", m.logical(false), "false"},
        {"user pointer", pointer, "0x  2a"},
        {"nested sequence",
         m.sequence({m.number(1), m.text("a"),
                     m.sequence({m.logical(true), Value()})}),
         "[1,a,[true,]]"},
        {"range", range, "[0,1,2]"},
        {"error without details", m.error(-1), "Error"},
        {"error with a frame", m.error("f", "broke"), "Error: f: broke\n"},
    };
    for (const Case &c : cases) {
        const Outcome o = run(t, FunctionTable::e_STRING, {c.argument});
        EXPECT_EQ(0, o.status) << c.label;
        EXPECT_EQ(c.expected, o.text) << c.label;
    }
    // A text comes back shared, not copied.
    Value text = m.text("shared");
    Value result;
    ASSERT_EQ(0, t.call(&result, FunctionTable::e_STRING, {text}));
    // Equal bytes would also come from a copy, so the representations are compared instead.
    EXPECT_EQ(text.textRep(), result.textRep());
}

TEST(ConvertFunctionsTest, RealValueTypeAndTypename)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // The rows set "real" against "value": for "abc" the first gives 0 and the second the text
    // itself. In "1,23,456" the second comma ends the number and leaves 123, while "1,234,567" is
    // read whole. Datetimes count seconds from 1970, so one day after gives 86400, and moments
    // before 1970 or past 2^31 seconds give 0. An interval of one day and 1500000 microseconds
    // gives 86400 + 1.5.
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        const char        *expected;
    } cases[] = {
        {"real of a logical", FunctionTable::e_REAL, {m.logical(true)}, "#1"},
        {"real of letters", FunctionTable::e_REAL, {m.text("abc")}, "#0"},
        {"real of a padded prefix", FunctionTable::e_REAL,
         {m.text("  12.5xyz")}, "#12.5"},
        {"real of a date", FunctionTable::e_REAL, {m.date(2020, 1, 1)},
         "!Argument to f is not of the expected type."},
        {"value of letters", FunctionTable::e_VALUE, {m.text("abc")}, "abc"},
        {"value of an amount", FunctionTable::e_VALUE, {m.text("($1,234.50)")},
         "#-1234.5"},
        {"value of grouped digits", FunctionTable::e_VALUE,
         {m.text("1,234,567")}, "#1234567"},
        {"value of one comma", FunctionTable::e_VALUE, {m.text("12,34")},
         "#1234"},
        {"value of a second early comma", FunctionTable::e_VALUE,
         {m.text("1,23,456")}, "#123"},
        {"value of a prefix", FunctionTable::e_VALUE, {m.text("12abc")}, "#12"},
        {"value of blanks inside", FunctionTable::e_VALUE,
         {m.text(" 1 2\t.5 ")}, "#12.5"},
        {"value of empty", FunctionTable::e_VALUE, {m.text("")}, ""},
        {"value of an open exponent", FunctionTable::e_VALUE, {m.text("1e")},
         "1e"},
        {"value of an overflow", FunctionTable::e_VALUE, {m.text("1e400")},
         "1e400"},
        {"value up to a NUL", FunctionTable::e_VALUE,
         {m.text(std::string("7\0" "9", 3))}, "#7"},
        {"value before the epoch", FunctionTable::e_VALUE,
         {m.datetime(kemt::Datetime(1969, 12, 31, 23, 59, 59))}, "#0"},
        {"value of a day after", FunctionTable::e_VALUE,
         {m.date(1970, 1, 2)}, "#86400"},
        {"value past 2^31 seconds", FunctionTable::e_VALUE,
         {m.date(2040, 1, 1)}, "#0"},
        {"value of an interval", FunctionTable::e_VALUE,
         {m.interval(1, 1500000)}, "#86401.5"},
        {"value of a number", FunctionTable::e_VALUE, {m.number(3.25)},
         "#3.25"},
        {"type of a text", FunctionTable::e_TYPE, {m.text("")}, "#2"},
        {"type of an interval", FunctionTable::e_TYPE, {m.interval(1, 0)},
         "#128"},
        {"type of a datetime", FunctionTable::e_TYPE,
         {m.datetime(kemt::Datetime(2000, 1, 1))}, "#2048"},
        {"type of an error", FunctionTable::e_TYPE, {m.error(-1)}, "#16"},
        {"typename of nil", FunctionTable::e_TYPENAME, {Value()}, "Nil"},
        {"typename of an interval", FunctionTable::e_TYPENAME,
         {m.interval(1, 0)}, "Time"},
    };
    for (const Case &c : cases) {
        const Outcome o = run(t, c.id, c.arguments);
        // The status follows from the expected text, so a row that should succeed cannot expect a
        // text starting with '!'.
        EXPECT_EQ(c.expected[0] == '!' ? -1 : 0, o.status) << c.label;
        EXPECT_EQ(c.expected, o.text) << c.label;
    }
    // Two kinds without a type of their own: a range has the type number -1, and a primitive has
    // the name "Unknown". The plus handler serves here only as a primitive value.
    Value range;
    range.setRange(std::make_shared<CountingRange>(1));
    EXPECT_EQ("#-1", run(t, FunctionTable::e_TYPE, {range}).text);
    Value prim;
    prim.setPrimitive(FunctionTable::entry(FunctionTable::e_PLUS).handler);
    EXPECT_EQ("Unknown", run(t, FunctionTable::e_TYPENAME, {prim}).text);

    Value result;
    // Calling "current" as a function fails even without arguments, and its error lists none.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_CURRENT, {}));
    EXPECT_EQ("current - should be handled by the compiler",
              HandlerTest::message(result));
    EXPECT_EQ(0u, HandlerTest::numArguments(result));
}

// The scanner agrees with stream extraction in the classic locale.
TEST(ConvertFunctionsTest, ScannerMatchesStreamExtraction)
{
    // Picked around the places where reading stops or fails. "1.5.3" stops before the second point
    // and reads as 1.5, while "1e+" takes the open exponent along and fails instead of falling
    // back to 1.
    const char *const texts[] = {
        "1", "+.5", "-0", "007", "1.5.3", "1e5e", ".", ".e5", "e5", "1.e5",
        "1e+", "1e-3x", "-", "+", "12abc", "0x10", "inf", "nan", "1e400",
        "1e-400", "00.001", "9999999999999999999999", "-1E+02", "1,2", ""};
    for (const char *text : texts) {
        std::istringstream in(text);
        // A new stream takes the global locale, which may use another decimal point or group
        // digits. The classic locale has to be set before the extraction for the reference to
        // match the grammar tested.
        in.imbue(std::locale::classic());
        double expected = 0;
        const bool streamRead = bool(in >> expected);
        // No text in the table reads as -7, so a scan that returns true without storing its number
        // is caught below.
        double     scanned    = -7;
        const bool scanRead   = ConvertFunctions::scanNumber(&scanned, text);
        EXPECT_EQ(streamRead, scanRead) << text;
        // The numbers are compared only when both reads succeed: a failed extraction still stores
        // something in `expected`, whereas a failed scan leaves `scanned` at -7.
        if (streamRead && scanRead) {
            EXPECT_EQ(expected, scanned) << text;
        }
    }
}

TEST(ConvertFunctionsTest, Format)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // The '!' is the one `run` puts before an error's message, so these rows expect status -1 as
    // well.
    const char *const rejected =
        "!format(): only a single '%' is allowed, only with [cCdiouxXfeE] "
        "type specifiers.";
    // A format may hold no conversion at all, as "abc" and "100%%" show, but not two. The integer
    // conversions cut the fraction, so 3.9 prints as 3, and -1 under "%u" wraps to 2^32 - 1. In
    // "%05d" the sign counts toward the width: -42 becomes "-0042", five characters.
    struct Case {
        const char *format;
        double      x;
        const char *expected;
    } cases[] = {
        {"%.2f", 3.14159, "3.14"},
        {"100%%", 0, "100%"},
        {"%5.1f%%", 12.34, " 12.3%"},
        {"abc", 1, "abc"},
        {"", 1, ""},
        {"%d", 3.9, "3"},
        {"%x", 255, "ff"},
        {"%C", 65, "A"},
        {"%05d", -42, "-0042"},
        {"%e", 1234.5, "1.234500e+03"},
        // A second point ends the C conversion: the rest prints as it is.
        {"%5.15.1%", 1, "%5.15.1%"},
        {"%5.3.2f", 1, "%5.3.2f"},
        {"%5%", 1, "%"},
        // What the check takes for text never reaches the C formatter as a
        // conversion (here a "%5n" behind a second point).
        {"%5.15.1%5n1f", 1, "%5.15.1%5n1f"},
        {"%s", 1, rejected},
        {"%d %d", 1, rejected},
        {"%-5f", 1, rejected},
        {"%ld", 1, rejected},
        {"%5", 1, rejected},
        {"%", 1, rejected},
        // Numbers no integer holds convert defined (the most negative int).
        {"%d", std::numeric_limits<double>::quiet_NaN(), "-2147483648"},
        {"%d", 1e300, "-2147483648"},
        {"%u", -1, "4294967295"},
    };
    for (const Case &c : cases) {
        const Outcome o =
            run(t, FunctionTable::e_FORMAT, {m.text(c.format), m.number(c.x)});
        EXPECT_EQ(c.expected[0] == '!' ? -1 : 0, o.status) << c.format;
        EXPECT_EQ(c.expected, o.text) << c.format;
    }
    // Huge widths and precisions keep their first 127 bytes and stay quick.
    EXPECT_EQ(std::string(127, ' '),
              run(t, FunctionTable::e_FORMAT,
                  {m.text("%999999999d"), m.number(1)})
                  .text);
    // The two bytes "1." and 125 zeros fill the 127 bytes kept. In the blank-padded case above,
    // the digit lies past the cut and is lost.
    EXPECT_EQ("1." + std::string(125, '0'),
              run(t, FunctionTable::e_FORMAT,
                  {m.text("%.2147483647f"), m.number(1)})
                  .text);
    // Zero padding goes between the sign and the digits, so the sign survives the cut and 126
    // zeros follow it.
    EXPECT_EQ("-" + std::string(126, '0'),
              run(t, FunctionTable::e_FORMAT,
                  {m.text("%0999999999d"), m.number(-1)})
                  .text);
    // The format itself must be a text; a number in its place is an error.
    EXPECT_EQ(-1, run(t, FunctionTable::e_FORMAT, {m.number(1), m.number(1)})
                      .status);
}

TEST(ConvertFunctionsTest, FixedAndDollar)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    const double             nan = std::numeric_limits<double>::quiet_NaN();
    const double             inf = std::numeric_limits<double>::infinity();
    // Negative decimals round left of the point: 1234.5 with -2 gives 1200. A negative amount that
    // rounds to zero keeps its sign in "-0.00" and "($0.00)", yet "dollar" of -0.4 with -1 gives a
    // plain "$0". 1e20 is above 2^64, about 1.8e19, and so has no commas. "min" looks into nested
    // sequences and passes over texts. Of a NaN and 1 the first argument stays in both orders, as
    // comparisons with a NaN are false.
    struct Case {
        unsigned           id;
        std::vector<Value> arguments;
        const char        *expected;
    } cases[] = {
        {FunctionTable::e_FIXED, {m.number(1234567.891)}, "1,234,567.89"},
        {FunctionTable::e_FIXED, {m.number(1234567.891), m.number(0)},
         "1,234,568"},
        {FunctionTable::e_FIXED, {m.number(1234.5), m.number(-2)}, "1,200"},
        {FunctionTable::e_FIXED, {m.number(2.5), m.number(0)}, "3"},
        {FunctionTable::e_FIXED, {m.number(-2.5), m.number(0)}, "-3"},
        {FunctionTable::e_FIXED, {m.number(-0.001)}, "-0.00"},
        {FunctionTable::e_FIXED,
         {m.number(1234.5678), m.number(2), m.logical(true)}, "1234.57"},
        {FunctionTable::e_FIXED, {m.number(0)}, "0.00"},
        {FunctionTable::e_FIXED, {m.number(999.999), m.number(2)}, "1,000.00"},
        {FunctionTable::e_FIXED, {m.number(0.5), m.number(12)},
         "0.500000000000"},
        {FunctionTable::e_FIXED, {m.number(nan)}, "nan"},
        {FunctionTable::e_FIXED, {m.number(-inf), m.number(3)}, "-inf"},
        {FunctionTable::e_FIXED, {m.number(-5), m.number(std::nan(""))}, "-0"},
        {FunctionTable::e_FIXED, {m.number(123), m.number(-400)}, "0"},
        {FunctionTable::e_FIXED, {m.number(1e20), m.number(1)},
         "100000000000000000000.0"},
        {FunctionTable::e_FIXED, {m.number(-1e20), m.number(-3)},
         "-100000000000000000000"},
        {FunctionTable::e_FIXED, {m.text("1")},
         "!Argument 0 is not the expected type. Expected double, but got: "
         "ryhzx::string"},
        {FunctionTable::e_DOLLAR, {m.number(1234.567)}, "$1234.57"},
        {FunctionTable::e_DOLLAR, {m.number(-1234.567)}, "($1234.57)"},
        {FunctionTable::e_DOLLAR, {m.number(1234.5), m.number(-2)}, "$1200"},
        {FunctionTable::e_DOLLAR, {m.number(-0.001)}, "($0.00)"},
        {FunctionTable::e_DOLLAR, {m.number(-0.4), m.number(-1)}, "$0"},
        {FunctionTable::e_DOLLAR, {}, "!dollar(): bad number of arguments"},
        {FunctionTable::e_MIN,
         {m.number(3), m.sequence({m.number(1)}),
          m.sequence({m.sequence({m.number(-2)})}), m.text("x")},
         "#-2"},
        {FunctionTable::e_MIN, {m.text("a"), m.text("b")}, "(nil)"},
        {FunctionTable::e_MIN_FOLD, {m.number(nan), m.number(1)}, "#nan"},
        {FunctionTable::e_MIN, {m.number(1), m.number(nan)}, "#1"},
    };
    for (const Case &c : cases) {
        const Outcome o = run(t, c.id, c.arguments);
        // The rows have no labels, so the expected text names the failing one.
        EXPECT_EQ(c.expected[0] == '!' ? -1 : 0, o.status) << c.expected;
        EXPECT_EQ(c.expected, o.text);
    }
    // Dollar's decimals beyond what a double holds cut the same way.
    const Outcome many =
        run(t, FunctionTable::e_DOLLAR, {m.number(0.1), m.number(2147483647)});
    // The 63 bytes are "$0." and 60 decimals: the double nearest 0.1 has 55 of them, and five
    // zeros follow. The next check covers "$0." and the first 34 decimals.
    EXPECT_EQ(63u, many.text.size());
    EXPECT_EQ("$0.1000000000000000055511151231257827", many.text.substr(0, 37));
    // Fixed with a huge count of decimals writes the capped count.
    const Outcome wide =
        run(t, FunctionTable::e_FIXED, {m.number(1e30), m.number(1e9)});
    // 1e30 has 31 digits and is too large for separators. With the point and 1100 decimals the
    // text is 1132 bytes long.
    EXPECT_EQ(std::size_t(31 + 1 + ConvertFunctions::k_MAX_DECIMALS),
              wide.text.size());
}

// "dollar" keeps no buffer between calls: calls on two threads at once
// each get their own text.
TEST(ConvertFunctionsTest, DollarOnTwoThreads)
{
    // The flag starts true and is only ever and-ed, so one wrong round leaves it false for good.
    // The outcome is reported through the flag, and the expectations stay on the main thread.
    const auto work = [](double x, const char *expected, bool *same) {
        HandlerTest t;
        // Many rounds give the two threads a chance to be inside the handler at the same moment.
        for (int i = 0; i < 2000; ++i) {
            Value     result;
            // The status is tested before the text, so a failed call is not read as one.
            const int rc = t.call(&result, FunctionTable::e_DOLLAR,
                                  {t.values().number(x)});
            *same = *same && rc == 0 && result.textView() == expected;
        }
    };
    // One flag for each thread, so that neither writes what the other reads.
    bool        first = true, second = true;
    // The amounts differ in sign, length and digits, so bytes mixed from both calls match neither
    // expected text.
    std::thread a(work, -1234.567, "($1234.57)", &first);
    std::thread b(work, 98.765, "$98.77", &second);
    // Both joins must come before the flags are read: they order the threads' writes before the
    // reads and keep the flags alive while the threads still use them.
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

}  // namespace
