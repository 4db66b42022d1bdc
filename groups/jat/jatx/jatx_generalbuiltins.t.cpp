#include <jatx_generalbuiltins.h>

#include <jatx_evaluation.t.h>

#include <jatx_arena.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <string>

namespace jatx_generalbuiltins_test {
namespace {

using jatx_evaluation::DumpCase;
using jatx_evaluation::dump;
using jatx_evaluation::expectDumps;
using jatx_evaluation::Evaluation;

TEST(GeneralBuiltins, computeWhatTheTableSays)
{
    static const DumpCase k_CASES[] = {
        // version and constants
        {__LINE__, "VERSION()", "\"JAT5.6.2\""},
        {__LINE__, "version()", "\"JAT5.6.2\""},
        {__LINE__, "LIBVERSION()", "\"KVO_LIB_JAT_JAT_1.0.40\""},
        {__LINE__, "TYPENAME(VERSION())", "\"Text\""},
        {__LINE__, "FALSE()", "false"},
        {__LINE__, "TRUE()", "true"},
        {__LINE__, "NULL()", "nil"},
        {__LINE__, "NAN()", "nan."},
        {__LINE__, "DECIMALNAN()", "nan.d"},
        // the sequence literal, subscripts and properties
        {__LINE__, "[]", "[]"},
        {__LINE__, "[1i, 5]", "[1i, 5.]"},
        {__LINE__, "[1, 2, 3][0]", "1."},
        {__LINE__, "[1, 2, 3][3]", "#N/A!"},
        {__LINE__, "[1, 2, 3][-1]", "#N/A!"},
        {__LINE__, "[1, 2][1.9]", "2."},
        {__LINE__, "[1, 2][-0.5]", "1."},
        {__LINE__, "[1, 2][1i]", "2."},
        {__LINE__, "[1, 2][1d]", "2."},
        {__LINE__, "[1, 2][NAN()]", "#N/A!"},
        {__LINE__, "[1, 2][1e300]", "#N/A!"},
        {__LINE__, "[1, 2, 3]['a']", "#VALUE!"},
        {__LINE__, "tarray(7, 8)[1]", "8."},
        {__LINE__, "tmap('a', 1, 'b', 2)['b']", "2."},
        {__LINE__, "tmap('b', 1, 'a', 2)['a']", "2."},
        {__LINE__, "tmap('a', 1)['c']", "#N/A!"},
        {__LINE__, "tmap('a', 1)[0]", "#VALUE!"},
        {__LINE__, "(2.5)[0]", "#VALUE!"},
        {__LINE__, "MAKEERROR(3)[MAKEERROR(2)]", "#NUM!"},
        {__LINE__, "[1][MAKEERROR(2)]", "#DIV/0!"},
        {__LINE__, "tmap('price', 4).price", "4."},
        {__LINE__, "tmap('price', 4).cost", "#N/A!"},
        {__LINE__, "tarray(1).price", "#VALUE!"},
        // errors
        {__LINE__, "MAKEERROR(2)", "#DIV/0!"},
        {__LINE__, "MAKEERROR(2.0)", "#DIV/0!"},
        {__LINE__, "MAKEERROR(2d)", "#DIV/0!"},
        {__LINE__, "MAKEERROR(tint64(6))", "#NAME!"},
        {__LINE__, "MAKEERROR(2.5)", "#VALUE!"},
        {__LINE__, "MAKEERROR(42)", "#Error(42)"},
        {__LINE__, "MAKEERROR(0)", "#Error(0)"},
        {__LINE__, "MAKEERROR(-3)", "#Error(-3)"},
        {__LINE__, "MAKEERROR('#NAME!')", "#NAME!"},
        {__LINE__, "MAKEERROR('#BADNUM!')", "#BADNUM!"},
        {__LINE__, "MAKEERROR('#name!')", "#VALUE!"},
        {__LINE__, "MAKEERROR('#NAME! ')", "#VALUE!"},
        {__LINE__, "MAKEERROR('no error')", "#VALUE!"},
        {__LINE__, "MAKEERROR(nil)", "#VALUE!"},
        {__LINE__, "MAKEERROR(MAKEERROR(4))", "#N/A!"},
        {__LINE__, "IFERROR(1/0, 7)", "7."},
        {__LINE__, "IFERROR(1, 7)", "1."},
        {__LINE__, "IVL(MAKEERROR(3), 7)", "7."},
        {__LINE__, "NVL(NULL(), 3)", "3."},
        {__LINE__, "NVL(MAKEERROR(1), 3)", "#VALUE!"},
        {__LINE__, "INVL(MAKEERROR(1), 3)", "3."},
        {__LINE__, "INVL(nil, 3)", "3."},
        {__LINE__, "INVL(0, 3)", "0."},
        // conversion and printing
        {__LINE__, "VALUE('12')", "12."},
        {__LINE__, "VALUE('12abc')", "\"12abc\""},
        {__LINE__, "VALUE('')", "0."},
        {__LINE__, "VALUE(TRUE())", "1."},
        {__LINE__, "VALUE(tdate(1970, 1, 2))", "86400."},
        {__LINE__, "VALUE(nil)", "nil"},
        {__LINE__, "VALUE(MAKEERROR(3))", "#NUM!"},
        {__LINE__, "DUMP(5)", "\"5.\""},
        {__LINE__, "DUMP('a\"b')", "\"\\\"a\\\\\\\"b\\\"\""},
        {__LINE__, "REPR(ttime(13, 5, 9, 250))", "\"TIME(13, 5, 9, 250, 0)\""},
        {__LINE__, "REPR(NULL())", "\"nil\""},
        {__LINE__, "REPR([1i, 5])", "\"[1i, 5.]\""},
        {__LINE__, "REPR(MAKEERROR(42))", "\"MAKEERROR(42)\""},
        {__LINE__, "REPR(MAKEERROR(3))", "\"MAKEERROR(\\\"#NUM!\\\")\""},
        // type tests
        {__LINE__, "ISNULL(nil) & ISBLANK(0)", "\"truefalse\""},
        {__LINE__, "ISBOOL(true) & ISLOGICAL(1)", "\"truefalse\""},
        {__LINE__, "ISERR(1/0) & ISERROR(1) & ISINVALID(MAKEERROR(9))", "\"truefalsetrue\""},
        {__LINE__, "ISNUMBER(1i) & ISREAL(2d) & ISINT(2.5) & ISNUMBER('1')", "\"truetruetruefalse\""},
        {__LINE__, "ISNUMBER(DECIMALNAN())", "true"},
        {__LINE__, "ISDECIMAL(2d) & ISDECIMAL(2)", "\"truefalse\""},
        {__LINE__, "ISINTERVAL(tinterval(1)) & ISINTERVAL(1)", "\"truefalse\""},
        {__LINE__, "ISNAN(NAN())", "true"},
        {__LINE__, "ISNAN(DECIMALNAN())", "false"},
        {__LINE__, "ISNAN(MAKEERROR(3))", "#NUM!"},
        {__LINE__, "ISNAN('x')", "false"},
        {__LINE__, "ISSTRING('') & ISTEXT(VERSION()) & ISTEXT('a' & 'b') & ISTEXT(1)", "\"truetruetruefalse\""},
        {__LINE__, "ISNONTEXT(1) & ISNONTEXT('x')", "\"truefalse\""},
        {__LINE__, "ISDATE(tdate(2020, 1, 1)) & ISDATE(tdatetime(2020, 1, 1))", "\"truefalse\""},
        {__LINE__, "ISDATETIME(tdatetime(2020, 1, 1)) & ISTIME(ttime(1))", "\"truetrue\""},
        {__LINE__, "TYPE(1)", "1."},
        {__LINE__, "TYPE(1i)", "8192."},
        {__LINE__, "TYPE('')", "2."},
        {__LINE__, "TYPE(tmap())", "32768."},
        {__LINE__, "TYPE(tbinary())", "-1."},
        {__LINE__, "TYPENAME(2d)", "\"Decimal\""},
        {__LINE__, "TYPENAME([1])", "\"Sequence\""},
        {__LINE__, "TYPENAME(nil)", "\"Nil\""},
        {__LINE__, "TYPEOFNIL()", "0i"},
        {__LINE__, "TYPEOFINTEGER()", "8192i"},
        {__LINE__, "TYPEOFDECIMAL() = TYPEOFDFP()", "true"},
        {__LINE__, "TYPEOFMAP() = TYPE(tmap('a', 1))", "true"},
    };
    expectDumps(k_CASES);
}

// The seventeen constants equal the masks of the kinds they name.
TEST(GeneralBuiltins, typeConstantsAreTheTypeMasks)
{
    static const DumpCase k_CASES[] = {
        {__LINE__, "TYPEOFNIL() = TYPE(nil)", "true"},
        {__LINE__, "TYPEOFDOUBLE() = TYPE(1)", "true"},
        {__LINE__, "TYPEOFTEXT() = TYPE('')", "true"},
        {__LINE__, "TYPEOFLOGICAL() = TYPE(true)", "true"},
        {__LINE__, "TYPEOFERROR() = TYPE(1 / 0)", "true"},
        {__LINE__, "TYPEOFARRAY() = TYPE(tarray())", "true"},
        {__LINE__, "TYPEOFSEQUENCE() = TYPE([])", "true"},
        {__LINE__, "TYPEOFTIME() = TYPE(ttime(1))", "true"},
        {__LINE__, "TYPEOFDATE() = TYPE(tdate(2020, 1, 1))", "true"},
        {__LINE__, "TYPEOFDATETIME() = TYPE(tdatetime(2020, 1, 1))", "true"},
        {__LINE__, "TYPEOFINTERVAL() = TYPE(tinterval(1))", "true"},
        {__LINE__, "TYPEOFINTEGER() = TYPE(1i)", "true"},
        {__LINE__, "TYPEOFINTEGER64() = TYPE(1L)", "true"},
        {__LINE__, "TYPEOFMAP() = TYPE(tmap())", "true"},
        {__LINE__, "TYPEOFAGGREGATE() = 32768", "true"},
        {__LINE__, "TYPEOFDFP() = TYPE(1d)", "true"},
        {__LINE__, "TYPEOFDECIMAL() = 65536", "true"},
    };
    expectDumps(k_CASES);
    const jatx::FunctionRecord *records = jatx::GeneralBuiltins::part1();
    EXPECT_STREQ("VERSION", records[0].name);
    EXPECT_STREQ("[", records[2].name);
    EXPECT_EQ(-1, records[2].arity);
    EXPECT_STREQ("TYPEOFNIL", records[39].name);
    EXPECT_STREQ("TYPEOFDECIMAL", records[jatx::GeneralBuiltins::k_PART1_SIZE - 1].name);
}

// Concatenation makes a string object in the evaluation allocator.
TEST(GeneralBuiltins, concatenateMakesAStringObject)
{
    jatx::Arena arena;
    kemd::Datum args[] = {kemd::Datum::copyString("a", nullptr),
                          kemd::Datum::createInteger(1),
                          kemd::Datum::createBoolean(true), kemd::Datum::createNull(),
                          kemd::Datum::createDouble(0.30000000000000004)};
    jatx::GeneralBuiltins::concatenate(args, 5, &arena);
    EXPECT_EQ(jatx::Value::e_STRING_OBJECT, jatx::ValueUtil::effectiveType(args[0]));
    EXPECT_EQ("a1true0.3", jatx::ValueUtil::stringValue(args[0]));
    kemd::Datum none[1];
    jatx::GeneralBuiltins::concatenate(none, 0, &arena);
    EXPECT_EQ("", jatx::ValueUtil::stringValue(none[0]));
    kemd::Datum bad[] = {kemd::Datum::copyString("a", nullptr),
                         kemd::Datum::createDate(kemt::Date(2020, 1, 1))};
    jatx::GeneralBuiltins::concatenate(bad, 2, &arena);
    EXPECT_EQ(kemd::Datum::e_ERROR, bad[0].type());
    EXPECT_EQ(jatx::Value::e_VALUE, bad[0].theError().code());
}

}  // close unnamed namespace
}  // namespace jatx_generalbuiltins_test
