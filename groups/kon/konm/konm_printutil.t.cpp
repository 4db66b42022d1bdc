/*
 * Checks the exact text, spaces and line ends included, that the printers produce for scalars,
 * arrays, rows, tables, choices and choice arrays. The printers are not called directly: scalars
 * and arrays go through a descriptor's print, containers mainly through their own. Two helpers
 * capture the output of such a call in a new string stream, so stream settings do not carry over
 * from one expectation to the next. Cases that need a prepared stream, such as one with boolalpha
 * or the bad bit set, build it themselves.
 */
#include <konm_printutil.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_descriptor.h>
#include <konm_list.h>
#include <konm_rowdata.h>
#include <konm_table.h>

#include <kemdfp_decimalcore.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_printutil_test {
namespace {

typedef konm_ElemType T;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

// Fits a type that has its own print with stream, level and spacing, such as the containers here.
// Plain values like int need printElement instead.
template <class VALUE>
std::string print(const VALUE &value, int level, int spacesPerLevel)
{
    std::ostringstream out;
    value.print(out, level, spacesPerLevel);
    return out.str();
}

// The value travels as an untyped address, so it must point to the exact type that the descriptor
// stands for, for example vector of unsigned char for BOOL_ARRAY or konm_RowData for ROW. The
// compiler cannot catch a mismatch.
std::string printElement(int type, const void *value, int level, int spl)
{
    std::ostringstream out;
    d(type)->print(value, out, level, spl);
    return out.str();
}

// The list INT 5, STRING x.
konm_List intAndString()
{
    konm_List              list;
    const int              five = 5;
    // A real pmr string object is needed, because appendElement takes its address without a type;
    // a character literal would not match the STRING descriptor.
    const std::pmr::string x("x");
    list.appendElement(&five, d(T::INT));
    list.appendElement(&x, d(T::STRING));
    return list;
}

TEST(PrintUtilTest, ScalarsIndentAndEndTheirLine)
{
    const int five = 5;
    // The size of a negative spacing still counts for the indentation: level 2 times 1 gives two
    // spaces, and no newline follows.
    EXPECT_EQ("  5", printElement(T::INT, &five, 2, -1));
    EXPECT_EQ("        5\n", printElement(T::INT, &five, 2, 4));
    // A negative level drops the indentation only; the line is still ended.
    EXPECT_EQ("5\n", printElement(T::INT, &five, -2, 4));

    const char   c = 'q';
    const short  s = -3;
    const std::int64_t big = 1234567890123LL;
    const float  f = 0.5f;
    const double x = 2.25;
    const bool   b = true;
    EXPECT_EQ("q", printElement(T::CHAR, &c, 0, -1));
    EXPECT_EQ("-3", printElement(T::SHORT, &s, 0, -1));
    EXPECT_EQ("1234567890123", printElement(T::INT64, &big, 0, -1));
    EXPECT_EQ("0.5", printElement(T::FLOAT, &f, 0, -1));
    EXPECT_EQ("2.25", printElement(T::DOUBLE, &x, 0, -1));
    EXPECT_EQ("1", printElement(T::BOOL, &b, 0, -1));

    // The printer leaves formatting to the stream, so the caller's boolalpha, and the precision
    // set below, show in the result.
    std::ostringstream words;
    words << std::boolalpha;
    d(T::BOOL)->print(&b, words, 0, -1);
    EXPECT_EQ("true", words.str());

    std::ostringstream precise;
    precise.precision(3);
    const double third = 1.0 / 3;
    d(T::DOUBLE)->print(&third, precise, 0, -1);
    EXPECT_EQ("0.333", precise.str());
}

TEST(PrintUtilTest, TimeAndDecimalValues)
{
    const kemt::Date       date(2020, 1, 2);
    const kemt::DatetimeTz datetimeTz(kemt::Datetime(2020, 1, 1, 13, 45), 60);
    unsigned               flags = 0;
    const kemdfp::Decimal64 decimal =
                              kemdfp::DecimalCore::parse("1.25", &flags);
    // The expected text comes from the values' own print, so these checks tie the descriptor to
    // that output; the literal further down fixes the format for the zoned value, where an offset
    // of 60 minutes appears as +0100.
    std::ostringstream expectedDate, expectedTz;
    date.print(expectedDate, 0, -1);
    datetimeTz.print(expectedTz, 0, -1);
    EXPECT_EQ(expectedDate.str(), printElement(T::DATE, &date, 0, -1));
    EXPECT_EQ(expectedTz.str(),
              printElement(T::DATETIMETZ, &datetimeTz, 0, -1));
    EXPECT_EQ("01JAN2020_13:45:00.000000+0100", expectedTz.str());
    EXPECT_EQ("1.25", printElement(T::DECIMAL64, &decimal, 0, -1));
}

TEST(PrintUtilTest, StringsBareCharArraysQuoted)
{
    const std::pmr::string       text("ab");
    const std::pmr::vector<char> chars({'a', 'b'});
    EXPECT_EQ("ab", printElement(T::STRING, &text, 0, -1));
    EXPECT_EQ("\"ab\"", printElement(T::CHAR_ARRAY, &chars, 0, -1));
    EXPECT_EQ("    \"ab\"\n", printElement(T::CHAR_ARRAY, &chars, 1, 4));
}

TEST(PrintUtilTest, Arrays)
{
    const std::pmr::vector<int> empty, twoInts({1, 2});
    EXPECT_EQ("[ ]", printElement(T::INT_ARRAY, &empty, 0, -1));
    EXPECT_EQ("[ 1 2 ]", printElement(T::INT_ARRAY, &twoInts, 0, -1));
    // At level 1 with 2 spaces the brackets stand at 2 and the elements, one level deeper, at 4.
    EXPECT_EQ("  [\n    1\n    2\n  ]\n",
              printElement(T::INT_ARRAY, &twoInts, 1, 2));
    // Level -1 leaves the opening bracket on the current line, but elements and closing bracket
    // are placed as for level 1.
    EXPECT_EQ("[\n    1\n    2\n  ]\n",
              printElement(T::INT_ARRAY, &twoInts, -1, 2));
    // The elements are unsigned char, which a stream would write as raw characters, so they have
    // to be converted to bool first.
    const std::pmr::vector<unsigned char> bools({1, 0});
    EXPECT_EQ("[ 1 0 ]", printElement(T::BOOL_ARRAY, &bools, 0, -1));
    const std::pmr::vector<std::pmr::string> strings({"a", "b c"});
    // Strings inside an array are not quoted, so the two elements read like three words.
    EXPECT_EQ("[ a b c ]", printElement(T::STRING_ARRAY, &strings, 0, -1));
}

TEST(PrintUtilTest, BadStreamGetsNothingFromScalarsAndArrays)
{
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    // Spacing 4 asks for a line end, so the empty result also shows that no newline slips through.
    const int five = 5;
    const std::pmr::vector<int> ints({1});
    d(T::INT)->print(&five, out, 0, 4);
    d(T::INT_ARRAY)->print(&ints, out, 0, 4);
    out.clear();
    EXPECT_EQ("", out.str());
}

TEST(PrintUtilTest, ListsWithTypeNames)
{
    const konm_List list = intAndString();
    EXPECT_EQ("{ INT 5 STRING x }", print(list, 0, -1));
    EXPECT_EQ("{\n    INT 5\n    STRING x\n}\n", print(list, 0, 4));

    // A null element keeps its type name and ends its line like a value.
    konm_List withNull = intAndString();
    withNull.appendNullElement(d(T::DOUBLE));
    EXPECT_EQ("{ INT 5 STRING x DOUBLE NULL }", print(withNull, 0, -1));
    EXPECT_EQ("{\n  INT 5\n  STRING x\n  DOUBLE NULL\n}\n",
              print(withNull, 0, 2));

    // The inner list is printed at a negative level, so its brace follows LIST on the same line,
    // while its elements stand two levels deep, at 4 spaces.
    konm_List outer;
    outer.appendElement(&list, d(T::LIST));
    EXPECT_EQ("{ LIST { INT 5 STRING x } }", print(outer, 0, -1));
    EXPECT_EQ("{\n"
              "  LIST {\n"
              "    INT 5\n"
              "    STRING x\n"
              "  }\n"
              "}\n",
              print(outer, 0, 2));
    // The ROW descriptor prints the same way.
    EXPECT_EQ("{ INT 5 STRING x }",
              printElement(T::ROW, &list.row(), 0, -1));
}

TEST(PrintUtilTest, Tables)
{
    const int  types[] = {T::INT, T::STRING};
    konm_Table table(types, 2, konm_Descriptor::descriptorTable(), 0);
    table.insertNullRows(0, 1);
    // Inserted rows start out null. The row has to be made non-null before its elements can be
    // reached, and each element in turn before its storage is written through a cast to the
    // column's type.
    konm_RowData *row = table.makeNonNull(0);
    *static_cast<int *>(row->elemRef(0).makeNonNull()) = 5;
    static_cast<std::pmr::string *>(row->elemRef(1).makeNonNull())
                                                          ->assign(1, 'x');
    // Only the table's own indentation stands before its last brace: 0 times 1 is no space here, 1
    // times 1 is one space at level -1 below.
    EXPECT_EQ("{ Column Types: [ INT STRING ] Row 0: { 5 x }}",
              print(table, 0, -1));

    table.insertNullRows(1, 1);
    EXPECT_EQ("{ Column Types: [ INT STRING ] Row 0: { 5 x } Row 1: NULL}",
              print(table, 0, -1));
    EXPECT_EQ("{\n"
              "    Column Types: [\n"
              "        INT\n"
              "        STRING\n"
              "    ]\n"
              "    Row 0: {\n"
              "        5\n"
              "        x\n"
              "    }\n"
              "    Row 1: NULL\n"
              "}\n",
              print(table, 0, 4));
    // One-line at a nested level: the closing brace is indented.
    EXPECT_EQ("{ Column Types: [ INT STRING ] Row 0: { 5 x } Row 1: NULL }",
              print(table, -1, -1));
}

TEST(PrintUtilTest, Choices)
{
    const int   types[] = {T::INT, T::STRING};
    konm_Choice choice;
    choice.reset(types, 2, konm_Descriptor::descriptorTable());
    const int five = 5;
    // The selection is an index into the types given to reset, so 0 picks INT.
    choice.makeSelection(0, &five);
    EXPECT_EQ("{\n"
              "    Selection Types: [\n"
              "        INT\n"
              "        STRING\n"
              "    ]\n"
              "    {\n"
              "        INT 5\n"
              "    }\n"
              "}\n",
              print(choice, 0, 4));
    EXPECT_EQ("{ Selection Types: [ INT STRING ] { INT 5 } }",
              print(choice, 0, -1));

    choice.makeSelection(1);   // selected, null
    EXPECT_EQ("{ Selection Types: [ INT STRING ] { STRING NULL } }",
              print(choice, 0, -1));
    // Index -1 takes the selection away, so no type is left to name and VOID stands in its place.
    choice.makeSelection(-1);
    EXPECT_EQ("{ VOID NULL }", print(choice.header(), 0, -1));
    EXPECT_EQ("{\n  VOID NULL\n}\n", print(choice.header(), 0, 2));
    choice.header().setFlags(0);   // nothing selected, not null
    EXPECT_EQ("{ VOID <Void> }", print(choice.header(), 0, -1));

    // A choice that was never reset has an empty catalog and still prints both parts.
    konm_Choice empty;
    EXPECT_EQ("{ Selection Types: [ ] { VOID NULL } }", print(empty, 0, -1));
}

TEST(PrintUtilTest, ChoiceArrays)
{
    const int        types[] = {T::INT, T::STRING};
    konm_ChoiceArray array;
    array.reset(types, 2, konm_Descriptor::descriptorTable());
    array.insertNullItems(0, 2);
    const std::pmr::string x("x");
    // Only item 1 gets a selection; item 0 stays null and so has no type to print.
    array.makeNonNull(1)->makeSelection(1, &x);
    EXPECT_EQ("{ Selection Types: [ INT STRING ] Item 0: { NULL }"
              " Item 1: { STRING x } }",
              print(array, 0, -1));
    // A null item keeps its braces and stays on one line even in the multi-line form, unlike a
    // table's null row, which has no braces.
    EXPECT_EQ("{\n"
              "  Selection Types: [\n"
              "    INT\n"
              "    STRING\n"
              "  ]\n"
              "  Item 0: { NULL }\n"
              "  Item 1: {\n"
              "    STRING x\n"
              "  }\n"
              "}\n",
              print(array, 0, 2));
    EXPECT_EQ("{ STRING x }",
              printElement(T::CHOICE_ARRAY_ITEM, &array.item(1), 0, -1));
}

TEST(PrintUtilTest, ElementReferences)
{
    konm_List list = intAndString();
    list.appendNullElement(d(T::INT));
    std::ostringstream out;
    list.elemRef(0).print(out) << '|';
    list.elemRef(2).print(out) << '|';
    // A default-constructed reference refers to no element, which prints differently from a bound
    // element that is null.
    konm_ElemRef().print(out);
    EXPECT_EQ("5|NULL|unbound", out.str());
}

}  // namespace
}  // close namespace konm_printutil_test
