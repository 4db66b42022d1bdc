/*
 * Checks the operators from two sides. The first two tests evaluate whole expressions, each row
 * pairing a source text with the dump expected of its value, so they also depend on the parser and
 * on the functions that build dates, intervals and errors. The other tests call handlers or read
 * the records directly, passing operands in an array whose first slot receives the result. Two of
 * these reach records by index, which makes the order of the table part of what is tested.
 */
#include <jatx_operatorbuiltins.h>

#include <jatx_evaluation.t.h>

#include <jatx_simpleresolver.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace jatx_operatorbuiltins_test {
namespace {

using jatx_evaluation::DumpCase;
using jatx_evaluation::dump;
using jatx_evaluation::expectDumps;

// Every operator over the kinds it takes and refuses.
TEST(OperatorBuiltins, computeWhatTheTableSays)
{
    // The dump shows the kind as well as the value: "7." is a DOUBLE, "-3i" an INTEGER, "3.75d" a
    // DECIMAL64. So "-(3i)" keeps its kind, while "2147483647i + 0" is a DOUBLE before it is
    // negated. Mixed kinds meet in doubles: "1.5d + 1" gives "2.5". In an interval the leading
    // minus covers all of it, "-1d 2h" being minus 26 hours. "ttime(24) - ttime(23)" is "-23h"
    // because 24:00 counts as hour 0 in the difference.
    static const DumpCase k_CASES[] = {
        // arithmetic on numbers
        {__LINE__, "3 + 4", "7."},
        {__LINE__, "3i + 4i", "7."},
        {__LINE__, "tint64(5) * tint64(3)", "15."},
        {__LINE__, "3i - 4", "-1."},
        {__LINE__, "-(3i)", "-3i"},
        {__LINE__, "-(2147483647i + 0) ", "-2147483647."},
        {__LINE__, "-tint64('-9223372036854775808')", "-9223372036854775808L"},
        {__LINE__, "-(2.5)", "-2.5"},
        {__LINE__, "-(1.5d)", "-1.5d"},
        {__LINE__, "1.5d + 2.25d", "3.75d"},
        {__LINE__, "1.5d - 2.25d", "-0.75d"},
        {__LINE__, "1.5d * 2d", "3.0d"},
        {__LINE__, "3d / 4d", "0.75d"},
        {__LINE__, "1.5d + 1", "2.5"},
        {__LINE__, "1 / 0", "#DIV/0!"},
        {__LINE__, "0 / 0", "#DIV/0!"},
        {__LINE__, "1d / 0d", "#DIV/0!"},
        {__LINE__, "1.0 / 0d", "#DIV/0!"},
        {__LINE__, "1 / 4", "0.25"},
        {__LINE__, "1e308 * 10", "inf."},
        {__LINE__, "'x' + 1", "#VALUE!"},
        {__LINE__, "1 + 'x'", "#VALUE!"},
        {__LINE__, "'x' + 'y'", "#VALUE!"},
        {__LINE__, "nil + 1", "#VALUE!"},
        {__LINE__, "true + 1", "#VALUE!"},
        {__LINE__, "1 + MAKEERROR(3)", "#NUM!"},
        {__LINE__, "MAKEERROR(3) + MAKEERROR(2)", "#NUM!"},
        {__LINE__, "MAKEERROR(2) + 'x'", "#DIV/0!"},
        {__LINE__, "'x' + MAKEERROR(2)", "#VALUE!"},
        {__LINE__, "-'x'", "#VALUE!"},
        {__LINE__, "-MAKEERROR(4)", "#N/A!"},
        {__LINE__, "+'text'", "\"text\""},
        {__LINE__, "+MAKEERROR(4)", "#N/A!"},
        // dates, times and intervals
        {__LINE__, "tdate(2020, 1, 31) + 1", "#VALUE!"},
        {__LINE__, "tdate(2020, 1, 31) + tinterval(1)", "2020-02-01 00:00:00.000000"},
        {__LINE__, "tinterval(0, 36) + tdate(2020, 1, 31)", "2020-02-01 12:00:00.000000"},
        {__LINE__, "tdatetime(2020, 1, 31, 23) + tinterval(0, 2)", "2020-02-01 01:00:00.000000"},
        {__LINE__, "tdatetime(2020, 3, 1) - tinterval(0, 0, 0, 1)", "2020-02-29 23:59:59.000000"},
        {__LINE__, "tdate(2020, 3, 1) - tinterval(1)", "2020-02-29 00:00:00.000000"},
        {__LINE__, "tdate(2020, 3, 1) - tdate(2020, 2, 1)", "29d"},
        {__LINE__, "tdate(2020, 2, 1) - tdate(2020, 3, 1)", "-29d"},
        {__LINE__, "ttime(13) - ttime(12, 30)", "30m"},
        {__LINE__, "ttime(24) - ttime(23)", "-23h"},
        {__LINE__, "tdatetime(2020, 1, 2, 6) - tdatetime(2020, 1, 1)", "1d 6h"},
        {__LINE__, "tinterval(1) + tinterval(0, 1)", "1d 1h"},
        {__LINE__, "tinterval(1) - tinterval(0, 1)", "23h"},
        {__LINE__, "tinterval(1) * 1.5", "1d 12h"},
        {__LINE__, "2 * tinterval(0, 0, 0, 1, 500)", "3s"},
        {__LINE__, "tinterval(1) / 4", "6h"},
        {__LINE__, "tinterval(1) / 0", "#DIV/0!"},
        {__LINE__, "tinterval(1) / tinterval(0, 12)", "2."},
        {__LINE__, "tinterval(1) / tinterval(0)", "#DIV/0!"},
        {__LINE__, "-tinterval(1, 2)", "-1d 2h"},
        {__LINE__, "tinterval(0, 0, 0, 0, 0, 1) * 1e300", "#VALUE!"},
        {__LINE__, "tinterval(1) * NAN()", "#VALUE!"},
        {__LINE__, "tinterval(0) * (1 / 0.0)", "#DIV/0!"},
        {__LINE__, "tinterval(3000000) * 1000", "#VALUE!"},
        {__LINE__, "tdate(9999, 12, 31) + tinterval(1)", "#VALUE!"},
        {__LINE__, "tdate(1, 1, 1) - tinterval(0, 0, 0, 1)", "#VALUE!"},
        {__LINE__, "tdatetime(2020, 1, 1) - tdate(2020, 1, 1)", "#VALUE!"},
        {__LINE__, "1 / tinterval(1)", "#VALUE!"},
        {__LINE__, "ttime(1) + tinterval(1)", "#VALUE!"},
        {__LINE__, "tdate(2020, 1, 1) + tdate(2020, 1, 1)", "#VALUE!"},
        {__LINE__, "'x' - tdate(2020, 1, 1)", "#VALUE!"},
        {__LINE__, "tdate(2020, 1, 1) - MAKEERROR(6)", "#NAME!"},
        {__LINE__, "MAKEERROR(6) - tdate(2020, 1, 1)", "#NAME!"},
        // comparisons
        {__LINE__, "'A' = 'a'", "true"},
        {__LINE__, "'A' == 'b'", "false"},
        {__LINE__, "EQCS('A', 'a')", "false"},
        {__LINE__, "NECS('A', 'a')", "true"},
        {__LINE__, "LTCS('x', 'xy')", "true"},
        {__LINE__, "LECS('B', 'a')", "true"},
        {__LINE__, "GTCS('b', 'B')", "true"},
        {__LINE__, "GECS('a', 'a')", "true"},
        {__LINE__, "'B' < 'a'", "false"},
        {__LINE__, "1 < 2", "true"},
        {__LINE__, "2 <= 2", "true"},
        {__LINE__, "1 > 2", "false"},
        {__LINE__, "1 >= 2", "false"},
        {__LINE__, "1 != 1i", "false"},
        {__LINE__, "1 <> 2", "true"},
        {__LINE__, "NAN() = NAN()", "false"},
        {__LINE__, "NAN() != NAN()", "true"},
        {__LINE__, "nil < 0", "true"},
        {__LINE__, "'x' < 1", "#VALUE!"},
        {__LINE__, "'x' = 1", "false"},
        {__LINE__, "MAKEERROR(3) = MAKEERROR(2)", "#NUM!"},
        {__LINE__, "1 = MAKEERROR(2)", "#DIV/0!"},
        {__LINE__, "[1, 2] < [1, 2, 0]", "true"},
        {__LINE__, "tdate(2020, 1, 1) < tdate(2020, 1, 2)", "true"},
        // logical not and length
        {__LINE__, "NOT(0)", "true"},
        {__LINE__, "!1", "false"},
        {__LINE__, "NOT(true)", "false"},
        {__LINE__, "NOT(NAN())", "false"},
        {__LINE__, "NOT('x')", "#VALUE!"},
        {__LINE__, "NOT(MAKEERROR(7))", "#BADNUM!"},
        {__LINE__, "LEN('h\\xc3\\xa9llo')", "6."},
        {__LINE__, "LENGTH([1, 2, 3])", "3."},
        {__LINE__, "LEN(tarray(1, 2))", "2."},
        {__LINE__, "LEN('')", "0."},
        {__LINE__, "LEN(tmap('a', 1))", "#VALUE!"},
        {__LINE__, "LEN(5)", "#VALUE!"},
        {__LINE__, "LEN(MAKEERROR(1))", "#VALUE!"},
    };
    // The text rows turn on bytes: "LECS('B', 'a')" is true since 66 is below 97, whereas the
    // caseless "'B' < 'a'" compares b with a and is false. LEN gives 6 for a five-letter word
    // because its accented letter takes two bytes.
    expectDumps(k_CASES);
}

// "&" is the bitwise and of integers as long as its operands are (or
// convert to) INTEGERs, and concatenation from the first that is not.
TEST(OperatorBuiltins, ampersandAndsIntegersThenConcatenates)
{
    // Traced: 6 & 3 is 110 and 011 in binary, hence 2. "6 & 3 & 2.5 & 'y' & 4" goes 2, then 2 & 2
    // = 2 (2.5 converts to 2), then the texts "2y" and "2y4". Once the result is text, a later
    // integer is appended and no longer anded. 1e10 does not fit an INTEGER and is taken as text,
    // while the 64-bit 4294967302 is 2^32 + 6 and counts by its low 32 bits, 6.
    static const DumpCase k_CASES[] = {
        {__LINE__, "6 & 3", "2i"},
        {__LINE__, "6i & 3i & 7", "2i"},
        {__LINE__, "6 & 3 & 'x'", "\"2x\""},
        {__LINE__, "2 & 'x'", "\"2x\""},
        {__LINE__, "2.5 & 'x'", "\"2x\""},
        {__LINE__, "'a' & 1", "\"a1\""},
        {__LINE__, "'a' & '1'", "\"a1\""},
        {__LINE__, "'a' & 1.5 & true & nil", "\"a1true\""},
        {__LINE__, "6 & 3 & 2.5 & 'y' & 4", "\"2y4\""},
        {__LINE__, "1e10 & 'x'", "\"1e+10x\""},
        {__LINE__, "tint64('4294967302') & 3", "2i"},
        {__LINE__, "'a' & tdate(2020, 1, 1)", "#VALUE!"},
        {__LINE__, "'a' & MAKEERROR(3) & 'b'", "#NUM!"},
    };
    expectDumps(k_CASES);
}

// The table accepts any number of operands; fewer than two read nothing
// that is not there: none is the empty text, one its own text.
TEST(OperatorBuiltins, ampersandWithFewerThanTwoOperands)
{
    // The handler is called by index here, so the name is asserted first: with another record in
    // slot 0 the checks below would test the wrong operator.
    const jatx::FunctionRecord *records = jatx::OperatorBuiltins::records();
    ASSERT_STREQ("&", records[0].name);
    jatx::Arena arena;
    // One slot is needed even for a call without operands, because the handler writes its result
    // to the first slot whatever the count is.
    kemd::Datum args[1] = {kemd::Datum::createNull()};
    records[0].handler(args, 0, &arena);
    // The type is checked besides the text, since the slot held null before the call and the
    // result has to be a text of length 0, not a null left in place.
    EXPECT_EQ(jatx::Value::e_STRING_OBJECT, jatx::ValueUtil::effectiveType(args[0]));
    EXPECT_EQ("", jatx::ValueUtil::stringValue(args[0]));
    // The slot still holds the result of the previous call and must be set again. A lone integer
    // comes back as the text "6", unlike "6 & 3", which stays an INTEGER.
    args[0] = kemd::Datum::createInteger(6);
    records[0].handler(args, 1, &arena);
    EXPECT_EQ("6", jatx::ValueUtil::stringValue(args[0]));
}

// The temporal addition the date functions call directly.
TEST(OperatorBuiltins, dateAddIntervalIsTheTemporalAddition)
{
    // The interval operand is created on this arena, so the arena has to outlive the operands and
    // the results read from them.
    jatx::Arena arena;
    kemd::Datum args[] = {kemd::Datum::createDate(kemt::Date(2020, 1, 31)),
                          kemd::Datum::createDatetimeInterval(
                              kemt::DatetimeInterval(1, 6), &arena)};
    // 2020-01-31 plus 1 day 6 hours crosses the month end to 2020-02-01 06:00; a DATE operand
    // still yields a DATETIME.
    jatx::OperatorBuiltins::dateAddInterval(args, 2, &arena);
    ASSERT_EQ(kemd::Datum::e_DATETIME, args[0].type());
    EXPECT_EQ(kemt::Datetime(2020, 2, 1, 6), args[0].theDatetime());
    // A fresh array, because the first call has overwritten its date with the sum. A plain number
    // is no interval, so the date plus 1 is an error and not the next day.
    kemd::Datum bad[] = {kemd::Datum::createDate(kemt::Date(2020, 1, 31)),
                         kemd::Datum::createDouble(1)};
    jatx::OperatorBuiltins::dateAddInterval(bad, 2, &arena);
    ASSERT_EQ(kemd::Datum::e_ERROR, bad[0].type());
    EXPECT_EQ(jatx::Value::e_VALUE, bad[0].theError().code());
}

// The 25 records in their order; names of one meaning share a handler.
TEST(OperatorBuiltins, tableHoldsItsRecordsInOrder)
{
    // "+" and "-" each appear twice, told apart by arity: "+" is unary at index 1 and binary at
    // 16, "-" binary at 17 and unary at 20.
    static const char *const k_NAMES[] = {
        "&", "+", "!=", "<>", "<", "<=", "=", "==", ">", ">=", "NECS", "LTCS",
        "LECS", "EQCS", "GTCS", "GECS", "+", "-", "*", "/", "-", "!", "NOT",
        "LEN", "LENGTH"};
    // An arity of -1 stands for any number of operands, which "&" alone has.
    static const int k_ARITIES[] = {-1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                    2,  2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1};
    const jatx::FunctionRecord *records = jatx::OperatorBuiltins::records();
    // The bound is the table's own size while both arrays are sized by their initializers, so a
    // record added to the table needs an entry in each of them.
    for (int i = 0; i < jatx::OperatorBuiltins::k_SIZE; ++i) {
        EXPECT_STREQ(k_NAMES[i], records[i].name) << i;
        EXPECT_EQ(k_ARITIES[i], records[i].arity) << i;
    }
    // The pairs are "!=" with "<>", "=" with "==", "!" with "NOT" and "LEN" with "LENGTH"; their
    // indices move when a record is inserted before them.
    EXPECT_EQ(records[2].handler, records[3].handler);
    EXPECT_EQ(records[6].handler, records[7].handler);
    EXPECT_EQ(records[21].handler, records[22].handler);
    EXPECT_EQ(records[23].handler, records[24].handler);
}

}  // close unnamed namespace
}  // namespace jatx_operatorbuiltins_test
