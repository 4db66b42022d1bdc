/*
 * Checks the built-in functions mainly through the expression language: a table row pairs an
 * expression with the text its result must print as, and one helper evaluates the rows and
 * compares. The rest call the C++ entry points directly, for what printed text cannot show: the
 * kind of a result, the position a byte search returns, the order of the records, the base and
 * offset of a window. Rows carry their source line, so that a failure can be traced to its row.
 * The tests stand alone except for the regular-expression match limit, which one of them lowers
 * for the whole process and must put back.
 */
#include <jatx_generalbuiltins.h>

#include <jatx_evaluation.t.h>

#include <jatx_arena.h>
#include <jatx_sequence.h>
#include <jatx_subsequenceref.h>
#include <jatx_tuple.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <konpcre_regex.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace jatx_generalbuiltins_test {
namespace {

using jatx_evaluation::DumpCase;
using jatx_evaluation::dump;
using jatx_evaluation::expectDumps;
using jatx_evaluation::Evaluation;

TEST(GeneralBuiltins, computeWhatTheTableSays)
{
    // Expected texts pass through two layers of quoting in the DUMP and REPR rows, because the
    // function returns a text and the comparison prints that text again. For the value a"b, DUMP
    // returns a quoted text with one backslash, and printing it escapes the quotes and the
    // backslash once more. The date row counts seconds from 1970-01-01, so January 2 gives 24 *
    // 3600 = 86400. NVL replaces nil, IVL replaces errors and INVL replaces both; 0 is neither, so
    // INVL(0, 3) stays 0.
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
// An integer index reads as the same number written as a double does, at
// and around both ends of a sequence and of the int range.
TEST(GeneralBuiltins, integerAndDoubleSubscriptsAgree)
{
    // The sizes 3, 0, 2 and 4 put the end of the container at different places within the small
    // indices below, so the same index is inside one container and outside another. The mixed
    // sequence adds elements of different kinds, and `tarray` adds a container that is not a
    // sequence literal.
    static const char *const k_CONTAINERS[] = {"[10, 20, 30]", "[]", "tarray(7, 8)",
                                               "[1, 'a', nil, 4]"};
    // The values -1 to 5 cross both ends of the containers above. The large values sit at the edge
    // of the 32-bit range, where a conversion from double that tests its range differently from
    // the integer path would show up as a different answer.
    static const long long k_INDICES[] = {-2147483647LL, -3, -1, 0, 1, 2,
                                          3, 4, 5, 2147483646LL, 2147483647LL};
    for (const char *container : k_CONTAINERS) {
        for (const long long index : k_INDICES) {
            const std::string i = std::to_string(index);
            // For index 2 and the first container this builds "[10, 20, 30][2i]", and the next
            // statement builds "[10, 20, 30][2.0]". The suffix i makes the literal an integer;
            // without it the number is a double.
            const std::string asInteger =
                std::string(container) + "[" + i + "i]";
            const std::string asDouble = std::string(container) + "[" + i + ".0]";
            // This proves agreement, not correctness: if both index paths were wrong in the same
            // way, the loop would still pass. The two fixed answers after the loop close that gap,
            // one for an index inside the sequence and one for the first index past its end.
            EXPECT_EQ(dump(asDouble), dump(asInteger)) << asInteger;
        }
    }
    EXPECT_EQ("20.", dump("[10, 20, 30][1i]"));  // the table's own answer
    EXPECT_EQ("#N/A!", dump("[10, 20, 30][3i]"));
}

// Comparing with TYPE of a sample value ties a constant to what a script sees at run time, so a
// renumbered kind breaks the row unless the constant follows it. TYPEOFAGGREGATE and TYPEOFDECIMAL
// are compared with literal numbers instead. They share their values with TYPEOFMAP and TYPEOFDFP,
// as the other table's rows for TYPE(tmap()) and TYPEOFDFP() show.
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
    // The positions are part of what is tested, not just the names. The TYPEOF constants fill the
    // end of the table: 17 of them starting at index 39 give 39 + 17 = 56, which is k_PART1_SIZE.
    // A record inserted before them therefore has to move both the size constant and the index
    // used here.
    const jatx::FunctionRecord *records = jatx::GeneralBuiltins::part1();
    EXPECT_STREQ("VERSION", records[0].name);
    EXPECT_STREQ("[", records[2].name);
    // An arity of -1 marks a function that takes a varying number of arguments; the literal "["
    // needs it, since "[]" passes none and "[1i, 5]" passes two.
    EXPECT_EQ(-1, records[2].arity);
    EXPECT_STREQ("TYPEOFNIL", records[39].name);
    EXPECT_STREQ("TYPEOFDECIMAL", records[jatx::GeneralBuiltins::k_PART1_SIZE - 1].name);
}

// Concatenation makes a string object in the evaluation allocator.
TEST(GeneralBuiltins, concatenateMakesAStringObject)
{
    jatx::Arena arena;
    // The five values cover the conversions that succeed. They contribute "a", "1", "true",
    // nothing for nil, and "0.3", which join to "a1true0.3". The double is chosen because its
    // shortest exact form has 17 digits: the number text is rounded to fewer digits, so the
    // trailing 4 must not appear.
    kemd::Datum args[] = {kemd::Datum::copyString("a", nullptr),
                          kemd::Datum::createInteger(1),
                          kemd::Datum::createBoolean(true), kemd::Datum::createNull(),
                          kemd::Datum::createDouble(0.30000000000000004)};
    jatx::GeneralBuiltins::concatenate(args, 5, &arena);
    EXPECT_EQ(jatx::Value::e_STRING_OBJECT, jatx::ValueUtil::effectiveType(args[0]));
    EXPECT_EQ("a1true0.3", jatx::ValueUtil::stringValue(args[0]));
    // One element is needed even for a call with no arguments, because the handler writes its
    // result to `args[0]` whatever the count is. A caller that passed an empty array would have
    // its result written outside the array.
    kemd::Datum none[1];
    jatx::GeneralBuiltins::concatenate(none, 0, &arena);
    EXPECT_EQ("", jatx::ValueUtil::stringValue(none[0]));
    // The date comes second so that the failure happens after text has already been collected. The
    // partial "a" must not survive: the error takes the place of `args[0]`. As the date is not
    // itself an error, the result is the general value error and not one taken from the argument.
    kemd::Datum bad[] = {kemd::Datum::copyString("a", nullptr),
                         kemd::Datum::createDate(kemt::Date(2020, 1, 1))};
    jatx::GeneralBuiltins::concatenate(bad, 2, &arena);
    EXPECT_EQ(kemd::Datum::e_ERROR, bad[0].type());
    EXPECT_EQ(jatx::Value::e_VALUE, bad[0].theError().code());
}

// ---- part 2: texts and regular expressions

TEST(GeneralBuiltins, characterFunctions)
{
    // `char` cuts its number towards zero and then accepts 1 to 255; 0 is refused although it is a
    // byte value. `code` reads the first byte as unsigned: octal 310 is 3 * 64 + 8 = 200, where a
    // signed char would give -56. `clean` keeps the bytes from space to tilde and drops the rest,
    // so 0x7f and 0xe9 go as well as the control bytes. These functions do not convert their
    // arguments, which is why exact('1', 1) is an error and not a comparison.
    static const DumpCase k_CASES[] = {
        {__LINE__, "char(65)", "\"A\""},
        {__LINE__, "char(65.9)", "\"A\""},
        {__LINE__, "char(255) = '\\xff'", "true"},
        {__LINE__, "char(0)", "#VALUE!"},
        {__LINE__, "char(256)", "#VALUE!"},
        {__LINE__, "char(NAN())", "#VALUE!"},
        {__LINE__, "char('65')", "#VALUE!"},
        {__LINE__, "char(MAKEERROR(3))", "#NUM!"},
        {__LINE__, "code('')", "#VALUE!"},
        {__LINE__, "code(5)", "#VALUE!"},
        {__LINE__, "code('\\310x')", "200."},
        {__LINE__, "code('Ab')", "65."},
        {__LINE__, "code(MAKEERROR(2))", "#DIV/0!"},
        {__LINE__, "clean('abc')", "\"abc\""},
        {__LINE__, "clean('\\ta')", "\"a\""},
        {__LINE__, "clean('a\\x01b\\x7f\\xe9c~ ')", "\"abc~ \""},
        {__LINE__, "clean(1)", "#VALUE!"},
        {__LINE__, "exact('ab', 'ab')", "true"},
        {__LINE__, "exact('ab', 'aB')", "false"},
        {__LINE__, "exact('ab', 'ab ')", "false"},
        {__LINE__, "exact('1', 1)", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

// The start position is cut towards zero and must then name a byte of the text. For "abc" that
// means 1 to 3: position 4 is an error even for an empty needle, which would otherwise be found at
// the end. The answer counts from the beginning of the text and not from the start position, so
// looking for 'a' in 'abca' from 2 gives 4.
TEST(GeneralBuiltins, searchingCountsBytesFromOne)
{
    // The row with '[' and '{' guards the case folding. The two bytes differ by 0x20, exactly as
    // an upper-case and a lower-case letter do, so folding by setting that bit without first
    // testing for a letter would report position 2 instead of 3.
    static const DumpCase k_CASES[] = {
        {__LINE__, "find('b', 'abc')", "2."},
        {__LINE__, "find('B', 'abc')", "#VALUE!"},
        {__LINE__, "search('B', 'abc')", "2."},
        {__LINE__, "SEARCH('BC', 'xabc')", "3."},
        {__LINE__, "searchcs('B', 'abc')", "#VALUE!"},
        {__LINE__, "searchcs('c', 'abc')", "3."},
        {__LINE__, "find('', 'abc', 3)", "3."},
        {__LINE__, "find('', 'abc', 4)", "#VALUE!"},
        {__LINE__, "find('a', 'abc', 4)", "#VALUE!"},
        {__LINE__, "find('a', 'abc', 0)", "#VALUE!"},
        {__LINE__, "find('a', 'abca', 2)", "4."},
        {__LINE__, "find('a', 'abca', 2.9)", "4."},
        {__LINE__, "find('abcd', 'abc')", "#VALUE!"},
        {__LINE__, "search('[', 'a{[')", "3."},
        {__LINE__, "find(1, 'abc')", "#VALUE!"},
        {__LINE__, "find('a', MAKEERROR(3))", "#NUM!"},
        {__LINE__, "find('a', 'abc', 'x')", "#VALUE!"},
        {__LINE__, "find('a', 'abc', 1e300)", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

// Lengths that reach past the end are clamped, while negative ones are errors. A start past the
// end is allowed: `mid` then gives the empty text and `replace` appends, so replacing at position
// 10 of "abc" gives "abcX". Positions below 1 are errors. The 1e300 rows require the number to be
// limited before it becomes an integer, since converting an out-of-range double is undefined in
// C++.
TEST(GeneralBuiltins, cuttingAndReplacing)
{
    // `substitute` and `split` scan from the left and go on after the match, without overlap and
    // without reading inserted text again. With 'aaaa' and 'aa' the matches are at offsets 0 and
    // 2, so replacing the second gives "aax". Replacing 'a' by 'aa' in 'aaa' ends at six bytes. An
    // empty search text leaves the input of `substitute` unchanged but is an error as a separator
    // for `split`. Splitting the empty text gives one empty piece, not an empty sequence.
    static const DumpCase k_CASES[] = {
        {__LINE__, "left('abc', 5)", "\"abc\""},
        {__LINE__, "left('abc', 2)", "\"ab\""},
        {__LINE__, "left('abc', 0)", "\"\""},
        {__LINE__, "left('abc', -1)", "#VALUE!"},
        {__LINE__, "left('abc', 1e300)", "\"abc\""},
        {__LINE__, "right('abc', 2)", "\"bc\""},
        {__LINE__, "right('abc', 3)", "\"abc\""},
        {__LINE__, "right('abc', -1)", "#VALUE!"},
        {__LINE__, "mid('abc', 4, 2)", "\"\""},
        {__LINE__, "mid('abc', 2, 5)", "\"bc\""},
        {__LINE__, "mid('abc', 2, 1)", "\"b\""},
        {__LINE__, "mid('abc', 0, 1)", "#VALUE!"},
        {__LINE__, "mid('abc', 1, -1)", "#VALUE!"},
        {__LINE__, "mid('abc', 1e300, 1)", "\"\""},
        {__LINE__, "rept('ab', 3)", "\"ababab\""},
        {__LINE__, "rept('ab', 0)", "\"\""},
        {__LINE__, "rept('', 1000000)", "\"\""},
        {__LINE__, "rept('', 1e300)", "\"\""},
        {__LINE__, "rept('ab', -1)", "#VALUE!"},
        {__LINE__, "LENGTH(rept('abc', 100000))", "300000."},
        {__LINE__, "replace('abc', 10, 1, 'X')", "\"abcX\""},
        {__LINE__, "replace('abc', 4, 1, 'X')", "\"abcX\""},
        {__LINE__, "replace('abc', 2, 1, 'XY')", "\"aXYc\""},
        {__LINE__, "replace('abc', 2, 9, 'X')", "\"aX\""},
        {__LINE__, "replace('abc', 2, 0, 'X')", "\"aXbc\""},
        {__LINE__, "replace('abc', 0, 1, 'X')", "#VALUE!"},
        {__LINE__, "replace('abc', 1, -1, 'X')", "#VALUE!"},
        {__LINE__, "substitute('a-a-a', 'a', 'b')", "\"b-b-b\""},
        {__LINE__, "substitute('a-a-a', 'a', 'b', 2)", "\"a-b-a\""},
        {__LINE__, "substitute('a-a-a', 'a', 'b', 4)", "\"a-a-a\""},
        {__LINE__, "substitute('a-a-a', 'a', 'b', 0)", "#VALUE!"},
        {__LINE__, "substitute('abc', '', 'x')", "\"abc\""},
        {__LINE__, "substitute('aaa', 'aa', 'b')", "\"ba\""},
        {__LINE__, "substitute('aaa', 'a', 'aa')", "\"aaaaaa\""},
        {__LINE__, "substitute('aaaa', 'aa', 'x', 2)", "\"aax\""},
        {__LINE__, "split('a,b,,c', ',')", "[\"a\", \"b\", \"\", \"c\"]"},
        {__LINE__, "split('abc', '')", "#VALUE!"},
        {__LINE__, "split('', ',')", "[\"\"]"},
        {__LINE__, "split('a::b:', '::')", "[\"a\", \"b:\"]"},
        {__LINE__, "split('a:::b', '::')", "[\"a\", \":b\"]"},
        {__LINE__, "split(1, ',')", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

TEST(GeneralBuiltins, caseAndBlanks)
{
    // Letters outside ASCII keep their byte: 0xc9 comes back from `lower` unchanged and prints as
    // octal 311. The rows with a zero byte show that the results of `lower`, `upper` and `proper`
    // end at the first zero, so 'AB', zero, 'CD' gives "ab". `proper` starts a new word after a
    // byte that is not a letter, digits and apostrophes included. `trim` turns inner runs of
    // blanks, tabs and line ends into one space; `strip` and its one-sided forms leave the inside
    // alone.
    static const DumpCase k_CASES[] = {
        {__LINE__, "lower('AbC1\\xc9')", "\"abc1\\311\""},
        {__LINE__, "upper('aBc-z{')", "\"ABC-Z{\""},
        {__LINE__, "lower('AB\\x00CD')", "\"ab\""},
        {__LINE__, "upper('ab\\x00cd')", "\"AB\""},
        {__LINE__, "proper('hELLO wORLD')", "\"Hello World\""},
        {__LINE__, "proper('x1y o\\'neil')", "\"X1Y O'Neil\""},
        {__LINE__, "proper('ab\\x00cd')", "\"Ab\""},
        {__LINE__, "lower(5)", "#VALUE!"},
        {__LINE__, "trim('  a\\t b ')", "\"a b\""},
        {__LINE__, "trim('a\\tb')", "\"a b\""},
        {__LINE__, "trim(' \\n ')", "\"\""},
        {__LINE__, "trim('a  \\r\\n b   c')", "\"a b c\""},
        {__LINE__, "strip(' \\ta b\\n')", "\"a b\""},
        {__LINE__, "lstrip(' \\ta b\\n')", "\"a b\\n\""},
        {__LINE__, "rstrip(' \\ta b\\n')", "\" \\ta b\""},
        {__LINE__, "strip(MAKEERROR(4))", "#N/A!"},
    };
    expectDumps(k_CASES);
}

// The optional third and fourth arguments bound the part of the text that is tested, from the
// start position up to but not including the end position. For "abc", 2 and 2 select nothing, so
// 'b' is not a prefix there, while 2 and 3 select "b". An end past the text is clamped, and a
// start past the text leaves an empty part, which the empty prefix still matches.
TEST(GeneralBuiltins, prefixAndSuffixTests)
{
    // Positions are not cut to whole numbers here as they are in `find`: 1.5 is an error. The rows
    // for 'abcd' against 'ab' with start 0 pin a difference between the two forms. The caseless
    // one answers false and the exact one gives an error, so giving both one shared body would
    // change a result.
    static const DumpCase k_CASES[] = {
        {__LINE__, "startswith('AB', 'abc')", "true"},
        {__LINE__, "startswithcs('AB', 'abc')", "false"},
        {__LINE__, "startswithcs('ab', 'abc')", "true"},
        {__LINE__, "startswith('b', 'abc', 2)", "true"},
        {__LINE__, "startswith('b', 'abc', 2, 2)", "false"},
        {__LINE__, "startswith('b', 'abc', 2, 3)", "true"},
        {__LINE__, "startswith('abc', 'ab')", "false"},
        {__LINE__, "startswith('a', 'abc', 0)", "#VALUE!"},
        {__LINE__, "startswith('a', 'abc', 1, 0)", "#VALUE!"},
        {__LINE__, "startswith('a', 'abc', 1.5)", "#VALUE!"},
        {__LINE__, "startswith('', 'abc', 9)", "true"},
        {__LINE__, "startswith('c', 'abc', 3, 99)", "true"},
        {__LINE__, "endswith('c', 'abc')", "true"},
        {__LINE__, "endswith('C', 'abc')", "true"},
        {__LINE__, "endswithcs('C', 'abc')", "false"},
        {__LINE__, "endswith('b', 'abc', 1, 3)", "true"},
        {__LINE__, "endswith('b', 'abc', 3, 3)", "false"},
        {__LINE__, "endswith('bc', 'abc', 2, 99)", "true"},
        {__LINE__, "endswith('abcd', 'ab', 0)", "false"},
        {__LINE__, "endswithcs('abcd', 'ab', 0)", "#VALUE!"},
        {__LINE__, "endswith('ab', 'ab', MAKEERROR(3))", "#NUM!"},
        {__LINE__, "endswith('b', 'ab', 1, MAKEERROR(2))", "#DIV/0!"},
        {__LINE__, "startswith(1, 'abc')", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

TEST(GeneralBuiltins, joiningAndConversion)
{
    // `text` and `string` follow the same conversion rules as `concatenate`: nil gives the empty
    // text, and dates and sequences give an error. An argument that is an error comes back
    // unchanged, so concatenate(1, MAKEERROR(3)) keeps #NUM! although the 1 before it was
    // converted.
    static const DumpCase k_CASES[] = {
        {__LINE__, "concatenate('a', 1i, TRUE(), NULL())", "\"a1true\""},
        {__LINE__, "concatenate('a', tdate(2020, 1, 1))", "#VALUE!"},
        {__LINE__, "concatenate()", "\"\""},
        {__LINE__, "concatenate(1, MAKEERROR(3))", "#NUM!"},
        {__LINE__, "text(2.5)", "\"2.5\""},
        {__LINE__, "string(1i)", "\"1\""},
        {__LINE__, "text(nil)", "\"\""},
        {__LINE__, "text(FALSE())", "\"false\""},
        {__LINE__, "text(1.5d)", "\"1.5\""},
        {__LINE__, "text('x')", "\"x\""},
        {__LINE__, "text(tdate(2020, 1, 1))", "#VALUE!"},
        {__LINE__, "text([1])", "#VALUE!"},
        {__LINE__, "text(MAKEERROR(3))", "#NUM!"},
    };
    expectDumps(k_CASES);
}

// Start offsets given to these functions count from 0, but the position that `regexmatchposition`
// returns counts from 1. In 'abcbc' with pattern 'b.' and offset 2, the match begins at offset 3
// and is reported as [4., 2.]. An offset equal to the length is allowed, so '$' matches 'abc' at
// 3. Outside that range `regexmatch` answers false, while `regexmatchreplaceall` gives an error.
TEST(GeneralBuiltins, regularExpressions)
{
    // A subject that is not valid UTF-8, or an offset inside a character, counts as no match; an
    // invalid pattern is an error. After an empty match the replace-all scan has to move on by one
    // character or it would not end: 'x*' on 'abc' matches before a, b and c and at the end,
    // giving "-a-b-c-". In the last two rows \K moves the reported start back to offset 0. From
    // offset 0 both bytes are replaced; from offset 1 the match begins before the offset and the
    // text stays as it was.
    static const DumpCase k_CASES[] = {
        {__LINE__, "regexmatch('abc', 'b')", "true"},
        {__LINE__, "regexmatch('abc', '^b')", "false"},
        {__LINE__, "regexmatch('abc', '(')", "#VALUE!"},
        {__LINE__, "regexmatch('abc', 'a', 1)", "false"},
        {__LINE__, "regexmatch('abc', 'c', 1)", "true"},
        {__LINE__, "regexmatch('abc', 'c', -1)", "false"},
        {__LINE__, "regexmatch('abc', 'c', 4)", "false"},
        {__LINE__, "regexmatch('abc', '$', 3)", "true"},
        {__LINE__, "regexmatch('\\xe9', '.')", "false"},
        {__LINE__, "regexmatch('a\\xc3\\xa9', '^a.$')", "true"},
        {__LINE__, "regexmatch('\\xc3\\xa9', '.', 1)", "false"},
        {__LINE__, "regexmatch('abc', '\\xff')", "#VALUE!"},
        {__LINE__, "regexmatch(1, 'b')", "#VALUE!"},
        {__LINE__, "regexmatch('b', MAKEERROR(3))", "#NUM!"},
        {__LINE__, "regexmatchposition('abc', 'c')", "[3., 1.]"},
        {__LINE__, "regexmatchposition('abcbc', 'b.', 2)", "[4., 2.]"},
        {__LINE__, "regexmatchposition('abc', 'x')", "nil"},
        {__LINE__, "regexmatchposition('abc', 'x*')", "[1., 0.]"},
        {__LINE__, "regexmatchposition('abc', ')')", "#VALUE!"},
        {__LINE__, "regexmatchreplace('abc', 'b', '[$&]')", "\"a[b]c\""},
        {__LINE__, "regexmatchreplace('abc', 'b', '\\\\$&')", "\"a$&c\""},
        {__LINE__, "regexmatchreplace('abc', 'b', '$&$&')", "\"abbc\""},
        {__LINE__, "regexmatchreplace('abc', 'x', '-')", "\"abc\""},
        {__LINE__, "regexmatchreplace('abab', 'b', '-', 2)", "\"aba-\""},
        {__LINE__, "regexmatchreplace('abc', '(b)', '$1')", "\"a$1c\""},
        {__LINE__, "regexmatchreplaceall('aaa', 'a', 'b')", "\"bbb\""},
        {__LINE__, "regexmatchreplaceall('abc', 'x*', '-')", "\"-a-b-c-\""},
        {__LINE__, "regexmatchreplaceall('', 'x*', '-')", "\"-\""},
        {__LINE__, "regexmatchreplaceall('abab', 'b', 'X', 2)", "\"abaX\""},
        {__LINE__, "regexmatchreplaceall('abab', 'b', 'X', 4)", "\"abab\""},
        {__LINE__, "regexmatchreplaceall('abab', 'b', 'X', 5)", "#VALUE!"},
        {__LINE__, "regexmatchreplaceall('abab', 'b', 'X', -1)", "#VALUE!"},
        {__LINE__, "regexmatchreplaceall('a1b22', '[0-9]+', '<$&>')", "\"a<1>b<22>\""},
        {__LINE__, "regexmatchreplaceall('abc', '[', '-')", "#VALUE!"},
        {__LINE__, "regexmatchreplaceall('\\xe9a', 'a', '-')", "\"\\351a\""},
        {__LINE__, "regexmatchreplaceall('xy', '(?<=\\\\Kx)y', '-')", "\"-\""},
        {__LINE__, "regexmatchreplaceall('xy', '(?<=\\\\Kx)y', '-', 1)", "\"xy\""},
    };
    expectDumps(k_CASES);
}

// A pattern whose matching reaches the match limit answers "no match".
TEST(GeneralBuiltins, theMatchLimitMeansNoMatch)
{
    // The limit belongs to the process and not to this test, so the old value is kept for
    // restoring it. Without that, patterns in tests that run later could stop early and look like
    // plain mismatches.
    const int limit = konpcre_RegEx::defaultMatchLimit();
    konpcre_RegEx::setDefaultMatchLimit(10000);
    // Forty letters can be divided among the repetitions of (a+)+ in 2 to the power 39 ways, and
    // the final '!' makes them fail, so backtracking passes 10000 steps long before it is done.
    // The second row drops the '!' and matches at the first attempt, which shows that the low
    // limit does not break ordinary matches. For a replacement, no match means that the text comes
    // back unchanged.
    static const DumpCase k_CASES[] = {
        {__LINE__, "regexmatch(rept('a', 40) & '!', '^(a+)+$')", "false"},
        {__LINE__, "regexmatch(rept('a', 40), '^(a+)+$')", "true"},
        {__LINE__, "regexmatchposition(rept('a', 40) & '!', '(a+)+$')", "nil"},
        {__LINE__, "regexmatchreplaceall('b' & rept('a', 40) & '!', '(a+)+$', '-')",
         "\"baaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\""},
    };
    expectDumps(k_CASES);
    konpcre_RegEx::setDefaultMatchLimit(limit);
}

// The results come in the kinds the table promises: the text itself,
// STRINGs, string objects or NUL-terminated static texts.
TEST(GeneralBuiltins, textResultKinds)
{
    using kemd::Datum;
    // The last two rows show texts passing through: `left` with a length beyond the end and
    // `clean` with nothing to drop hand back the kind they were given, a static text from `lower`
    // and a string object from `rept`. Had they built a new text, the kind would be the one shown
    // in the earlier rows for `left` and `clean`.
    struct Case {
        int         line;
        const char *expression;
        int         kind;
    } k_CASES[] = {
        {__LINE__, "char(65)", Datum::e_STRING},
        {__LINE__, "mid('abcdefghij', 2, 8)", Datum::e_STRING},
        {__LINE__, "left('abcdefghij', 8)", Datum::e_STRING},
        {__LINE__, "lower('ABC')", jatx::Value::e_STATIC_TEXT},
        {__LINE__, "proper('ABC')", jatx::Value::e_STATIC_TEXT},
        {__LINE__, "rept('a', 2)", jatx::Value::e_STRING_OBJECT},
        {__LINE__, "trim(' a')", jatx::Value::e_STRING_OBJECT},
        {__LINE__, "clean('a\\tb')", jatx::Value::e_STRING_OBJECT},
        {__LINE__, "substitute('a', 'a', 'b')", jatx::Value::e_STRING_OBJECT},
        {__LINE__, "regexmatchreplace('abc', 'b', 'x')", Datum::e_STRING},
        {__LINE__, "regexmatchreplaceall('abc', 'b', 'x')", Datum::e_STRING},
        {__LINE__, "split('a', ',')", jatx::Value::e_SEQUENCE},
        {__LINE__, "left(lower('ABC'), 9)", jatx::Value::e_STATIC_TEXT},
        {__LINE__, "clean(rept('a', 2))", jatx::Value::e_STRING_OBJECT},
    };
    for (const Case &c : k_CASES) {
        // The local variable keeps the evaluation alive until its value has been examined. The
        // check below asks for the effective type because sequences and string objects are carried
        // inside a user-defined datum, whose plain type would not tell them apart.
        const Evaluation evaluation(c.expression);
        EXPECT_EQ(c.kind, jatx::ValueUtil::effectiveType(evaluation.value()))
            << "line " << c.line << ": " << c.expression;
    }
}

TEST(GeneralBuiltins, findBytesScansFromTheLeft)
{
    using jatx::GeneralBuiltins;
    // Views carry their own length, so a zero byte can be part of the haystack or the needle;
    // those rows pass the length explicitly because a view made from the bare literal would stop
    // at the zero. The bracket and backquote rows use bytes just outside the ASCII letters that
    // differ by 0x20 from their neighbour in the haystack. They must not be folded together, so
    // the match is at 1 and not at 0.
    struct Case {
        int              line;
        std::string_view haystack;
        std::string_view needle;
        bool             caseless;
        long             expected;  // offset, -1 for the end
    } k_CASES[] = {
        {__LINE__, "abcabc", "bc", false, 1},
        {__LINE__, "abcabc", "BC", false, -1},
        {__LINE__, "abcABC", "BC", true, 1},
        {__LINE__, "abc", "", false, 0},
        {__LINE__, "", "", true, 0},
        {__LINE__, "ab", "abc", false, -1},
        {__LINE__, "ab", "abc", true, -1},
        {__LINE__, "aab", "ab", true, 1},
        {__LINE__, std::string_view("a\0b", 3), std::string_view("\0B", 2), true, 1},
        {__LINE__, "[{", "{", true, 1},
        {__LINE__, "@`", "`", true, 1},
    };
    for (const Case &c : k_CASES) {
        const char *end = c.haystack.data() + c.haystack.size();
        const char *at  = GeneralBuiltins::findBytes(
            c.haystack.data(), end, c.needle.data(), c.needle.data() + c.needle.size(),
            c.caseless ? &GeneralBuiltins::equalBytesCaseless
                       : &GeneralBuiltins::equalBytes);
        // The end pointer means "not found", but for the empty haystack it is also the right place
        // to find an empty needle. The end is therefore turned into -1 unless the row expects an
        // offset equal to the haystack's size. With two empty texts the returned offset 0 is
        // compared as it is; for "BC" in "abcabc" the end, offset 6, becomes -1.
        EXPECT_EQ(c.expected, at == end && c.expected != long(c.haystack.size())
                                  ? -1
                                  : long(at - c.haystack.data()))
            << "line " << c.line;
    }
}

TEST(GeneralBuiltins, expandReplacementOnlyKnowsTheWholeMatch)
{
    // Backslashes do not escape one another: of two before "$&" the second is removed and the
    // first stays. In "$$&&" the first dollar is ordinary, the pair after it is replaced and the
    // last ampersand remains, giving "$xy&". Group references such as $1 and escapes such as \n
    // pass through untouched.
    struct Case {
        int         line;
        const char *replacement;
        const char *expected;
    } k_CASES[] = {
        {__LINE__, "[$&]", "[xy]"},
        {__LINE__, "$&$&", "xyxy"},
        {__LINE__, "\\$&", "$&"},
        {__LINE__, "\\\\$&", "\\$&"},
        {__LINE__, "$$&&", "$xy&"},
        {__LINE__, "$1 $0 \\n $", "$1 $0 \\n $"},
        {__LINE__, "", ""},
    };
    for (const Case &c : k_CASES) {
        // The expansion edits the string in place, so the row's text is copied for the call.
        std::pmr::string text(c.replacement);
        jatx::GeneralBuiltins::expandReplacement(&text, "xy");
        EXPECT_EQ(c.expected, text) << "line " << c.line;
    }
    // The inserted bytes are not scanned again.
    std::pmr::string text("$&");
    // Here the matched text is itself "$&". If the scan went back over what it had just inserted,
    // it would find the same pair again and not come to an end.
    jatx::GeneralBuiltins::expandReplacement(&text, "$&");
    EXPECT_EQ("$&", text);
}

// ---- part 3: sequences

TEST(GeneralBuiltins, aggregations)
{
    // Nested sequences and arrays are walked, and nil is left out of both the total and the count:
    // AVERAGE(1, NULL(), 3) is 4 / 2. With nothing to add, SUM gives 0 and PRODUCT 1, while
    // AVERAGE, MAX and MIN give nil. Arguments are read from the left, so the first bad one
    // decides which error comes back. The caseless MAX ranks 'B' above 'a'; MAXCS compares bytes,
    // 66 against 97, and picks 'a'. On a caseless tie the earlier text is kept.
    static const DumpCase k_CASES[] = {
        {__LINE__, "SUM(1, [2, [3]], NULL())", "6."},
        {__LINE__, "SUM()", "0."},
        {__LINE__, "SUM(1, 'a')", "#VALUE!"},
        {__LINE__, "SUM(1, TRUE())", "#VALUE!"},
        {__LINE__, "SUM(1, [MAKEERROR(3)])", "#NUM!"},
        {__LINE__, "SUM(MAKEERROR(2), 'a')", "#DIV/0!"},
        {__LINE__, "SUM(1i, 2d, tint64(3), tarray(4, tarray(5)))", "15."},
        {__LINE__, "SUM(tdate(2020, 1, 1))", "#VALUE!"},
        {__LINE__, "SUM(NAN(), 1)", "nan."},
        {__LINE__, "PRODUCT()", "1."},
        {__LINE__, "PRODUCT(2, [3, [4]])", "24."},
        {__LINE__, "PRODUCT(2, [])", "2."},
        {__LINE__, "AVERAGE(NULL())", "nil"},
        {__LINE__, "AVERAGE()", "nil"},
        {__LINE__, "AVERAGE(1, [2, 3])", "2."},
        {__LINE__, "AVERAGE(1, NULL(), 3)", "2."},
        {__LINE__, "AVERAGE(1, 'x')", "#VALUE!"},
        {__LINE__, "COUNT(1, 'a', TRUE(), [2, 3])", "3."},
        {__LINE__, "COUNTA(1, 'a', NULL(), [NULL(), 2])", "3."},
        {__LINE__, "COUNT(MAKEERROR(1))", "#VALUE!"},
        {__LINE__, "COUNT(1, [2, MAKEERROR(3)])", "#NUM!"},
        {__LINE__, "COUNTA(tdate(2020, 1, 1), tmap('a', 1), [])", "2."},
        {__LINE__, "COUNT()", "0."},
        {__LINE__, "MAX(3, [7, 1], NULL())", "7."},
        {__LINE__, "MIN(3, [7, 1], NULL())", "1."},
        {__LINE__, "MAX('a', 'B')", "\"B\""},
        {__LINE__, "MAXCS('a', 'B')", "\"a\""},
        {__LINE__, "MIN('a', 'B')", "\"a\""},
        {__LINE__, "MINCS('a', 'B')", "\"B\""},
        {__LINE__, "MAX('a', 'A')", "\"a\""},
        {__LINE__, "MAX()", "nil"},
        {__LINE__, "MAX(NULL())", "nil"},
        {__LINE__, "MAX([], 5)", "5."},
        {__LINE__, "MIN([], 5)", "nil"},
        {__LINE__, "MAX(1, 'a')", "#VALUE!"},
        {__LINE__, "MAX(1, MAKEERROR(3), 'a')", "#NUM!"},
        {__LINE__, "MAX(tdate(2020, 1, 2), tdate(2021, 1, 1))", "2021-01-01"},
        {__LINE__, "MAX(1i, 2.5, 2d)", "2.5"},
    };
    expectDumps(k_CASES);
}

// The last argument of COUNTIF is the criterion and those before it are the data, so a single
// argument leaves no data and is an error. SUMIF takes a sequence, then the criterion, then an
// optional sequence of the same size that supplies the numbers at the matching positions. Without
// it the tested elements themselves are added, which is why SUMIF(['a'], 'a') fails: the match is
// a text.
TEST(GeneralBuiltins, criteria)
{
    // A text criterion may begin with a comparison, with blanks around it, and its operand is read
    // as a number or a boolean where it looks like one: ' >= 5 ' counts 5 and 7, and 'true' counts
    // TRUE(). A plain text operand keeps its blanks, so 'abc ' does not count 'abc'. Data of
    // another kind than the operand is not an error but simply fails to match, whereas an error
    // value among the data ends the count and is returned.
    static const DumpCase k_CASES[] = {
        {__LINE__, "COUNTIF(1, 5, 7, '>4')", "2."},
        {__LINE__, "COUNTIF(1, 5, 7, ' >= 5 ')", "2."},
        {__LINE__, "COUNTIF(1, 5, 7, '<5')", "1."},
        {__LINE__, "COUNTIF(1, 5, 7, '<=5')", "2."},
        {__LINE__, "COUNTIF(1, 5, 7, '==5')", "1."},
        {__LINE__, "COUNTIF(1, 5, 7, '=5')", "1."},
        {__LINE__, "COUNTIF(1, 5, 7, '!=5')", "2."},
        {__LINE__, "COUNTIF(1, 5, 7, '<>5')", "2."},
        {__LINE__, "COUNTIF(1, 5, 7, 5)", "1."},
        {__LINE__, "COUNTIF(1, 5, [7, [5]], 5i)", "2."},
        {__LINE__, "COUNTIF('a', 'A', 'b', 'a')", "2."},
        {__LINE__, "COUNTIFCS('a', 'A', 'b', 'a')", "1."},
        {__LINE__, "COUNTIF('abc ', 'abc', 'abc ')", "1."},
        {__LINE__, "COUNTIF(TRUE(), 1, 'true')", "1."},
        {__LINE__, "COUNTIF(TRUE(), 1, TRUE())", "1."},
        {__LINE__, "COUNTIF(1, 2, 'abc')", "0."},
        {__LINE__, "COUNTIF(NULL(), 1, 'nil')", "1."},
        {__LINE__, "COUNTIF(NULL(), 1, '>nil')", "1."},
        {__LINE__, "COUNTIF(0, 1, '<>')", "1."},
        {__LINE__, "COUNTIF('=', '5', '=')", "1."},
        {__LINE__, "COUNTIF(0, '', '')", "1."},
        {__LINE__, "COUNTIF(5)", "#VALUE!"},
        {__LINE__, "COUNTIF(MAKEERROR(3))", "#NUM!"},
        {__LINE__, "COUNTIF()", "#VALUE!"},
        {__LINE__, "COUNTIF(1, tdate(2020, 1, 1))", "#VALUE!"},
        {__LINE__, "COUNTIF(1, [1])", "#VALUE!"},
        {__LINE__, "COUNTIF(1, 1d)", "#VALUE!"},
        {__LINE__, "COUNTIF(1, MAKEERROR(2))", "#DIV/0!"},
        {__LINE__, "COUNTIF(MAKEERROR(3), 1, '>0')", "#NUM!"},
        {__LINE__, "SUMIF([1, 2, 3], '>1')", "5."},
        {__LINE__, "SUMIF(['a', 'b'], 'a', [10, 20])", "10."},
        {__LINE__, "SUMIF(['a', 'A'], 'a', [10, 20])", "30."},
        {__LINE__, "SUMIFCS(['a', 'A'], 'a', [10, 20])", "10."},
        {__LINE__, "SUMIF(tarray(1, 2), 2, [5, NULL()])", "0."},
        {__LINE__, "SUMIF([1, 2], 1, [1])", "#VALUE!"},
        {__LINE__, "SUMIF(['a'], 'a')", "#VALUE!"},
        {__LINE__, "SUMIF(['a', 'b'], 'a', [10, 'x'])", "#VALUE!"},
        {__LINE__, "SUMIF(['a', MAKEERROR(3)], 'a', [10, 1])", "#NUM!"},
        {__LINE__, "SUMIF([1, 2], '>0', [MAKEERROR(2), 1])", "#DIV/0!"},
        {__LINE__, "SUMIF(1, '>0')", "#VALUE!"},
        {__LINE__, "SUMIF([1], [1])", "#VALUE!"},
    };
    expectDumps(k_CASES);
}

// FINDIN counts from 0 and reports a miss as -1; MATCH counts from 1 and reports a miss as #N/A!.
// Code that moves between the two has to shift the index and change the test for a miss. An error
// value met during the scan is returned in place of an answer.
TEST(GeneralBuiltins, searches)
{
    // Without a type, MATCH looks for the largest element not above the value: 2.5 in [1, 2, 3]
    // gives position 2. The row with [1, 3, 2] requires a scan of the whole sequence. A binary
    // search would try 3 first, turn left and answer 1, where 3 is expected. MATCHCS orders by
    // byte, so 'b' (98) is above both 'A' and 'B' and selects the larger, while 'B' (66) lies
    // below 'a' and 'b' and finds nothing.
    static const DumpCase k_CASES[] = {
        {__LINE__, "FINDIN(2, [1, 2, 2])", "1."},
        {__LINE__, "FINDIN(5, [1])", "-1."},
        {__LINE__, "FINDIN(5, [])", "-1."},
        {__LINE__, "FINDIN('A', ['a'])", "0."},
        {__LINE__, "FINDINCS('A', ['a'])", "-1."},
        {__LINE__, "FINDIN(2, tarray(1, 2))", "1."},
        {__LINE__, "FINDIN(2, [MAKEERROR(3), 2])", "#NUM!"},
        {__LINE__, "FINDIN(MAKEERROR(2), [1])", "#DIV/0!"},
        {__LINE__, "FINDIN(1, 1)", "#VALUE!"},
        {__LINE__, "FINDIN(tbinary(), [tbinary()])", "#VALUE!"},
        {__LINE__, "ISIN(2, [1, 2])", "true"},
        {__LINE__, "ISIN(3, [1, 2])", "false"},
        {__LINE__, "ISINCS('B', ['b'])", "false"},
        {__LINE__, "ISIN(3, [MAKEERROR(4)])", "#N/A!"},
        {__LINE__, "MATCH(2, [1, 2, 3])", "2."},
        {__LINE__, "MATCH(2.5, [1, 2, 3])", "2."},
        {__LINE__, "MATCH(0, [1, 2, 3])", "#N/A!"},
        {__LINE__, "MATCH(2, [1, 2, 3], 0)", "2."},
        {__LINE__, "MATCH(2, [3, 2, 1], -1)", "2."},
        {__LINE__, "MATCH(2, [1, 3, 2])", "3."},
        {__LINE__, "MATCH(2, [1, 2, 2, 3], 0)", "2."},
        {__LINE__, "MATCH(9, [1, 2, 3], 0)", "#N/A!"},
        {__LINE__, "MATCH('b', ['A', 'B'])", "2."},
        {__LINE__, "MATCHCS('b', ['A', 'B'])", "2."},
        {__LINE__, "MATCHCS('B', ['a', 'b'])", "#N/A!"},
        {__LINE__, "MATCH(2, [1, 'a'])", "#VALUE!"},
        {__LINE__, "MATCH(2, [1, MAKEERROR(3)])", "#NUM!"},
        {__LINE__, "MATCH(MAKEERROR(2), [1])", "#DIV/0!"},
        {__LINE__, "MATCH(2, [1], 'x')", "#VALUE!"},
        {__LINE__, "MATCH(2, [1, 2, 3], 1.7)", "2."},
        {__LINE__, "LOOKUP(2.5, [1, 2, 3], ['a', 'b', 'c'])", "\"b\""},
        {__LINE__, "LOOKUP(0, [1, 2, 3], ['a', 'b', 'c'])", "#N/A!"},
        {__LINE__, "LOOKUP(2, [1, 2], ['a'])", "#VALUE!"},
        {__LINE__, "LOOKUP('B', ['a', 'b'], [1, 2])", "2."},
        {__LINE__, "LOOKUPCS('B', ['a', 'b'], [1, 2])", "#N/A!"},
        {__LINE__, "LOOKUP(MAKEERROR(3), [1], [1])", "#NUM!"},
    };
    expectDumps(k_CASES);
}

// MATCH with a type other than -1, 0 and 1 makes no search and answers
// position 1, whatever the value and the sequence: a choice kept on
// purpose, pinned here so that changing it is deliberate.
TEST(GeneralBuiltins, matchOfAnotherTypeAnswersPositionOne)
{
    // The type is examined before the sequence: the empty sequence still answers 1, and the error
    // element in the last row is not returned. NaN equals none of the three types and so belongs
    // here, unlike 1.7, which is cut to 1 and does search.
    static const DumpCase k_CASES[] = {
        {__LINE__, "MATCH(9, [1, 2, 3], 2)", "1."},
        {__LINE__, "MATCH(9, [], 5)", "1."},
        {__LINE__, "MATCHCS('x', ['a'], -2)", "1."},
        {__LINE__, "MATCH(9, [MAKEERROR(3)], NAN())", "1."},
    };
    expectDumps(k_CASES);
}

// SLICE takes an offset counted from 0 and a number of elements, both cut towards zero, so 0.9 and
// 1.9 mean offset 0 and one element. Negative values are #VALUE!; a part that does not fit is
// #N/A!. An empty slice exactly at the end is allowed. HEAD and TAIL answer #N/A! for an empty
// sequence and also for something that is no sequence, where SLICE and FLATTEN answer #VALUE!.
TEST(GeneralBuiltins, reshaping)
{
    // The rows with 2147483647 protect the bounds test. Adding two such values in 32 bits would
    // overflow, typically to -2, and a test of offset plus count against the size would then pass;
    // comparing the count with what remains after the offset avoids the sum. The depth of FLATTEN
    // is the number of levels removed, so 1 leaves [3.] nested, and -1 removes them all. JOIN
    // reports an error element as #VALUE!, unlike `concatenate`, which returns the element's own
    // error.
    static const DumpCase k_CASES[] = {
        {__LINE__, "FLATTEN([1, [2, [3]]])", "[1., 2., 3.]"},
        {__LINE__, "FLATTEN([1, [2, [3]]], 1)", "[1., 2., [3.]]"},
        {__LINE__, "FLATTEN([1, [2]], 0)", "[1., [2.]]"},
        {__LINE__, "FLATTEN([1, [2, [3, [4]]]], -1)", "[1., 2., 3., 4.]"},
        {__LINE__, "FLATTEN(tarray(1, tarray(2, 3)))", "[1., 2., 3.]"},
        {__LINE__, "FLATTEN([])", "[]"},
        {__LINE__, "FLATTEN(1)", "#VALUE!"},
        {__LINE__, "FLATTEN([1], MAKEERROR(3))", "#NUM!"},
        {__LINE__, "HEAD([7, 8])", "7."},
        {__LINE__, "HEAD(tarray(7, 8))", "7."},
        {__LINE__, "HEAD([])", "#N/A!"},
        {__LINE__, "HEAD(5)", "#N/A!"},
        {__LINE__, "HEAD(MAKEERROR(3))", "#NUM!"},
        {__LINE__, "TAIL([1])", "[]"},
        {__LINE__, "TAIL([1, 2, 3])", "[2., 3.]"},
        {__LINE__, "TAIL(TAIL(tarray(1, 2, 3)))", "[3.]"},
        {__LINE__, "TAIL([])", "#N/A!"},
        {__LINE__, "TAIL('abc')", "#N/A!"},
        {__LINE__, "TAIL(MAKEERROR(2))", "#DIV/0!"},
        {__LINE__, "SLICE([1, 2, 3], 1, 2)", "[2., 3.]"},
        {__LINE__, "SLICE([1, 2, 3], 3, 0)", "[]"},
        {__LINE__, "SLICE([1, 2, 3], 0.9, 1.9)", "[1.]"},
        {__LINE__, "SLICE([1, 2, 3], 2, 2)", "#N/A!"},
        {__LINE__, "SLICE([1, 2, 3], -1, 1)", "#VALUE!"},
        {__LINE__, "SLICE([1, 2, 3], 1, -1)", "#VALUE!"},
        {__LINE__, "SLICE([1, 2, 3], 2, 2147483647)", "#N/A!"},
        {__LINE__, "SLICE([1, 2, 3], 2147483647, 2147483647)", "#N/A!"},
        {__LINE__, "SLICE([1, 2, 3], 1e300, 0)", "#N/A!"},
        {__LINE__, "SLICE([1, 2, 3], NAN(), 1)", "#N/A!"},
        {__LINE__, "SLICE([1, 2, 3], 0, NAN())", "#N/A!"},
        {__LINE__, "SLICE(SLICE([1, 2, 3, 4], 1, 3), 1, 1)", "[3.]"},
        {__LINE__, "SLICE(tarray(1, 2, 3), 1, 1)[0]", "2."},
        {__LINE__, "SLICE(5, 0, 0)", "#VALUE!"},
        {__LINE__, "SUM(SLICE([1, 2, 3], 1, 2))", "5."},
        {__LINE__, "JOIN([1i, 'a', TRUE()])", "\"1atrue\""},
        {__LINE__, "JOIN(['a', 'b'], '-')", "\"a-b\""},
        {__LINE__, "JOIN([], '-')", "\"\""},
        {__LINE__, "JOIN([MAKEERROR(3)])", "#VALUE!"},
        {__LINE__, "JOIN([[1]])", "#VALUE!"},
        {__LINE__, "JOIN(['a'], 1)", "#VALUE!"},
        {__LINE__, "JOIN(['a'], MAKEERROR(3))", "#NUM!"},
        {__LINE__, "JOIN(split('a,b,,c', ','), ',')", "\"a,b,,c\""},
    };
    expectDumps(k_CASES);
}

// A window reads its base's elements from its offset, and a window of a
// window reads the innermost base directly.
TEST(GeneralBuiltins, subSequenceWindows)
{
    jatx::Arena  arena;
    jatx::Tuple *base = jatx::Tuple::make(4, &arena);
    // Values and indices differ by 10, so an index returned by mistake in place of an element
    // would be noticed.
    for (int i = 0; i < 4; ++i) {
        base->elements()[i] = kemd::Datum::createInteger(10 + i);
    }
    // The outer window covers 11, 12 and 13. The inner one begins at position 1 of that window and
    // covers 12 and 13, so measured from the tuple its offset is 1 + 1 = 2.
    jatx::SubSequenceRef *outer = jatx::SubSequenceRef::make(base, 1, 3, &arena);
    jatx::SubSequenceRef *inner = jatx::SubSequenceRef::make(outer, 1, 2, &arena);
    EXPECT_EQ(3, outer->size());
    EXPECT_EQ(2, inner->size());
    // The inner window must name the tuple and not the outer window. Repeated TAIL calls then cost
    // one step for a read however many windows were made, instead of a walk through all of them.
    // The tuple has to outlive both windows; here the arena holds the three together.
    EXPECT_EQ(base, inner->base());
    EXPECT_EQ(2, inner->offset());
    kemd::Datum element;
    // The elements are read through the pointer that `at` returns, not from `element`, so the test
    // does not depend on whether the window fills the caller's datum or points into the base.
    EXPECT_EQ(12, inner->at(&element, 0, &arena)->theInteger());
    EXPECT_EQ(13, inner->at(&element, 1, &arena)->theInteger());
    const kemd::Datum value = jatx::SubSequenceRef::value(inner);
    EXPECT_EQ(jatx::Value::e_SEQUENCE, jatx::ValueUtil::effectiveType(value));
    // The datum has to carry the address of the window's `Sequence` part, because that is the type
    // it is read back as. Both sides are cast to it for that reason: in a class with several bases
    // the address of the whole object can differ.
    EXPECT_EQ(static_cast<const jatx::Sequence *>(inner),
              static_cast<const jatx::Sequence *>(value.theUdt().data()));
}

TEST(GeneralBuiltins, partsTwoAndThreeInTableOrder)
{
    using jatx::GeneralBuiltins;
    const jatx::FunctionRecord *part2 = GeneralBuiltins::part2();
    EXPECT_STREQ("char", part2[0].name);
    EXPECT_STREQ("concatenate", part2[3].name);
    EXPECT_EQ(-1, part2[3].arity);
    // The table must hold this very function and not a wrapper around it, so that a direct call
    // and a call by name from an expression run the same code.
    EXPECT_EQ(&GeneralBuiltins::concatenate, part2[3].handler);
    // Checking the first and the last record ties the size constant to the table: a record added
    // at the end without raising the constant is caught when the table's new last name is expected
    // here.
    EXPECT_STREQ("endswithcs", part2[GeneralBuiltins::k_PART2_SIZE - 1].name);
    EXPECT_EQ(4, part2[GeneralBuiltins::k_PART2_SIZE - 1].arity);
    const jatx::FunctionRecord *part3 = GeneralBuiltins::part3();
    EXPECT_STREQ("AVERAGE", part3[0].name);
    // MATCH has two records, one for the call without a type and one with three arguments, with
    // MATCHCS between them. A name alone therefore does not identify a record; the number of
    // arguments has to be considered too.
    EXPECT_STREQ("MATCH", part3[16].name);
    EXPECT_STREQ("MATCHCS", part3[17].name);
    EXPECT_STREQ("MATCH", part3[18].name);
    EXPECT_EQ(3, part3[18].arity);
    EXPECT_STREQ("TAIL", part3[GeneralBuiltins::k_PART3_SIZE - 1].name);
}

}  // close unnamed namespace
}  // namespace jatx_generalbuiltins_test
