/*
 * Checks the three printed forms of jatx::ValuePrint against exact expected texts. One test runs a
 * table of values through the literal, display and constructor printers; the other prints an
 * aggregate nested in a tuple, to show that inner values keep the form of the outer call. The
 * values are built in an Arena local to each test, or point at locals of the test, so these must
 * stay alive until the last value is printed.
 */
#include <jatx_valueprint.h>

#include <jatx_arena.h>
#include <jatx_tuple.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory_resource>
#include <sstream>
#include <string>

namespace jatx_valueprint_test {
namespace {

using jatx::ValuePrint;
using kemd::Datum;

// One row of the table: a value and the text expected from each printer. The Datum may refer to
// memory in the test's arena, so a row must not be used after that arena is gone.
struct Case {
    // Filled from __LINE__ in the row itself, so a failure leads to the row and not to the shared
    // loop.
    int         line;
    Datum       value;
    const char *literal;      // print
    const char *display;      // format
    const char *constructor;  // printConstructor
};

// Taking the printer as a function pointer lets one helper serve the three forms. Each call has a
// fresh stream, so no stream state passes from one value to the next.
std::string printed(std::ostream &(*print)(std::ostream &, const Datum &),
                    const Datum &value)
{
    std::ostringstream out;
    print(out, value);
    return out.str();
}

TEST(ValuePrint, theThreeFormsOfEveryKind)
{
    jatx::Arena      arena;
    // The lambda below captures this by reference and hands it to each parse; the test does not
    // look at it, the printed text is the check.
    unsigned         flags = 0;
    const auto decimal = [&](const char *text) {
        return Datum::createDecimal64(kemdfp::DecimalCore::parse(text, &flags), &arena);
    };
    kemd::DatumArrayBuilder array(2, &arena);
    // The same two elements go into the array and the tuple, so both storage forms must give the
    // same texts.
    const Datum elements[] = {Datum::createInteger(1), Datum::createDouble(5)};
    array.append(elements, 2);
    // Room for two entries and 8 bytes of keys; the two keys need 2 + 1 = 3.
    kemd::DatumMapOwningKeysBuilder map(2, 8, &arena);
    // The quote inside the key tells the forms apart: the literal and constructor forms escape it,
    // the display form writes it as it is.
    map.pushBack("k\"", Datum::createBoolean(true));
    map.pushBack("n", Datum::createNull());
    // The elements are written through the pointer after make, so both must be set before the
    // tuple is printed.
    jatx::Tuple *tuple = jatx::Tuple::make(2, &arena);
    tuple->elements()[0] = Datum::createInteger(1);
    tuple->elements()[1] = Datum::createDouble(5);
    // The Datum made from this string holds its address, so it must outlive the loop over the
    // cases.
    std::pmr::string object("it's", &arena);
    static char      s_static[] = "static";
    // 1 day, 2 hours, 0 minutes, 3 seconds and 500 milliseconds: the literal form drops the zero
    // minutes and joins the rest into 3.500000s.
    const Datum      interval   = Datum::createDatetimeInterval(
        kemt::DatetimeInterval(1, 2, 0, 3, 500), &arena);
    // Expected texts stand in the order literal, display, constructor. For 1.0 / 3 the literal
    // form has 15 digits and the display form 6.
    const Case cases[] = {
        {__LINE__, Datum::createNull(), "nil", "nil", "nil"},
        {__LINE__, Datum::createBoolean(true), "true", "true", "true"},
        {__LINE__, Datum::createInteger(5), "5i", "5i", "5i"},
        {__LINE__, Datum::createInteger64(-5, &arena), "-5L", "-5l", "-5L"},
        {__LINE__, Datum::createDouble(5), "5.", "5", "5."},
        {__LINE__, Datum::createDouble(1e20), "1e+20.", "1e+20", "1e+20."},
        {__LINE__, Datum::createDouble(0.1), "0.1", "0.1", "0.1"},
        {__LINE__, Datum::createDouble(1.0 / 3), "0.333333333333333", "0.333333", "0.333333333333333"},
        {__LINE__, Datum::createDouble(-INFINITY), "-inf.", "-inf", "-inf."},
        {__LINE__, decimal("2.35"), "2.35d", "2.35d", "2.35d"},
        {__LINE__, decimal("7"), "7.d", "7d", "7.d"},
        {__LINE__, jatx::ValueUtil::makeError(6), "#NAME!", "#NAME!", "MAKEERROR(\"#NAME!\")"},
        {__LINE__, jatx::ValueUtil::makeError(42), "#Error(42)", "Error: 42", "MAKEERROR(42)"},
        {__LINE__, Datum::createDate(kemt::Date(2020, 1, 31)), "2020-01-31", "31JAN2020", "DATE(2020, 1, 31)"},
        {__LINE__, Datum::createTime(kemt::Time(13, 5, 9, 250)), "13:05:09.250000", "13:05:09.250000", "TIME(13, 5, 9, 250, 0)"},
        {__LINE__, Datum::createDatetime(kemt::Datetime(2020, 2, 1, 0, 0, 0, 0, 7), &arena), "2020-02-01 00:00:00.000007", "01FEB2020_00:00:00.000007", "DATETIME(2020, 2, 1, 0, 0, 0, 0, 7)"},
        {__LINE__, interval, "1d 2h 3.500000s", "+1_02:00:03.500000", "INTERVAL(1, 2, 0, 3, 500, 0)"},
        {__LINE__, Datum::createDatetimeInterval(kemt::DatetimeInterval(0), &arena), "0s", "+0_00:00:00.000000", "INTERVAL(0, 0, 0, 0, 0, 0)"},
        {__LINE__, Datum::createDatetimeInterval(kemt::DatetimeInterval(0, 0, 5, 0, 0, 1), &arena), "5m 0.000001s", "+0_00:05:00.000001", "INTERVAL(0, 0, 5, 0, 0, 1)"},
        {__LINE__, Datum::createDatetimeInterval(kemt::DatetimeInterval(-1, -2), &arena), "-1d 2h", "-1_02:00:00.000000", "INTERVAL(-1, -2, 0, 0, 0, 0)"},
        {__LINE__, array.commit(), "[1i, 5.]", "[1i,5]", "[1i, 5.]"},
        {__LINE__, jatx::Tuple::value(tuple), "[1i, 5.]", "[1i,5]", "[1i, 5.]"},
        {__LINE__, jatx::Tuple::value(jatx::Tuple::make(0, &arena)), "[]", "[]", "[]"},
        {__LINE__, map.commit(), "{\"k\\\"\": true, \"n\": nil}", "{\"k\"\": true, \"n\": nil}", "{\"k\\\"\": true, \"n\": nil}"},
        {__LINE__, Datum::copyString("a\"b\\c\n\x01\x7f\xe9", &arena), "\"a\\\"b\\\\c\\n\\001\\177\\351\"", "'a\"b\\c\n\x01\x7f\xe9'", "\"a\\\"b\\\\c\\n\\001\\177\\351\""},
        {__LINE__, Datum::copyString("\a\b\t\v\f\r", &arena), "\"\\a\\b\\t\\v\\f\\r\"", "'\a\b\t\v\f\r'", "\"\\a\\b\\t\\v\\f\\r\""},
        {__LINE__, Datum::createUdt(&object, jatx::Value::e_STRING_OBJECT), "\"it's\"", "'it's'", "\"it's\""},
        {__LINE__, Datum::createUdt(s_static, jatx::Value::e_STATIC_TEXT), "\"static\"", "'static'", "\"static\""},
        {__LINE__, Datum::copyBinary("ab", 2, &arena), "UDT(14)", "Type: 14", "UDT(14)"},
        {__LINE__, Datum::createUdt(s_static, jatx::Value::e_VARIABLE_REFERENCE), "UDT(11)", "Type: 11", "UDT(11)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.literal, printed(&ValuePrint::print, c.value)) << "line " << c.line;
        EXPECT_EQ(c.display, printed(&ValuePrint::format, c.value)) << "line " << c.line;
        EXPECT_EQ(c.constructor, printed(&ValuePrint::printConstructor, c.value))
            << "line " << c.line;
    }
}

// Aggregates print through their entries, the nested values in the same
// form.
TEST(ValuePrint, aggregatesAndNesting)
{
    jatx::Arena                     arena;
    kemd::DatumMapOwningKeysBuilder builder(1, 1, &arena);
    builder.pushBack("d", Datum::createDate(kemt::Date(2021, 3, 4)));
    Datum aggregate = builder.commit();
    // Turns the map into an aggregate in place. Without the check, a map left unconverted could
    // print the same text and the aggregate path would go untested.
    ASSERT_TRUE(jatx::ValueUtil::convert(&aggregate, jatx::Value::e_AGGREGATE, &arena));
    jatx::Tuple *outer = jatx::Tuple::make(2, &arena);
    outer->elements()[0] = aggregate;
    outer->elements()[1] = Datum::copyString("x", &arena);
    const Datum value = jatx::Tuple::value(outer);
    EXPECT_EQ("[{\"d\": 2021-03-04}, \"x\"]", printed(&ValuePrint::print, value));
    // The display form separates sequence elements with a bare comma, where the literal form has a
    // comma and a space.
    EXPECT_EQ("[{\"d\": 04MAR2021},'x']", printed(&ValuePrint::format, value));
    EXPECT_EQ("[{\"d\": DATE(2021, 3, 4)}, \"x\"]",
              printed(&ValuePrint::printConstructor, value));
}

}  // close unnamed namespace
}  // namespace jatx_valueprint_test
