/*
 * Compares rendered tables with expected text, character by character, using a provider that
 * serves its answers from vectors. A test fills a `TextTable` and passes it to `print`, which also
 * checks the return code, or to `printCsv` directly. The provider does no bounds checks, so a test
 * must give the vectors matching shapes before rendering. Because whole strings are compared, a
 * stray separator or space fails a test as surely as a wrong cell.
 */
#include <moxu_tableutil.h>

#include <moxu_tableinfoprovider.h>

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A table of fixed texts: headers per level, parents per level below the
// top, cells per row; every text is written in one output operation.
struct TextTable : moxu::TableInfoProvider {
    // Empty means the table has no title, see `hasTitle`.
    std::string                           title;
    std::vector<std::vector<std::string>> headers;  // [level][column]
    // One entry shorter than `headers`, as the top level has no parents; for a one-level table it
    // stays empty and must not be indexed.
    std::vector<std::vector<int>>         parents;  // [level][column]
    std::vector<std::vector<std::string>> cells;    // [row][column]
    // The marker lies far from the values under test, because 0 and -3 must be passed on as real
    // level counts.
    int                                   levelsOverride = -1000;  // none

    int rowCount() const override { return int(cells.size()); }
    int columnCount(int level) const override { return int(headers[level].size()); }
    bool hasTitle() const override { return !title.empty(); }
    int headerLevelCount() const override
    {
        return levelsOverride != -1000 ? levelsOverride : int(headers.size());
    }
    int cellWidth(int row, int column) const override
    {
        return int(cells[row][column].size());
    }
    // The unnamed last argument is ignored and the text goes out unpadded. A field width set on
    // the stream beforehand applies to the whole text, since it is a single insertion.
    void printCell(std::ostream &stream, int row, int column, int) const override
    {
        stream << cells[row][column];
    }
    int headerWidth(int level, int column) const override
    {
        return int(headers[level][column].size());
    }
    int parentHeaderIndex(int level, int column) const override
    {
        return parents[level][column];
    }
    void printTitle(std::ostream &stream) const override { stream << title; }
    void printHeader(std::ostream &stream, int level, int column, int) const override
    {
        stream << headers[level][column];
    }
};

// `count` must not be negative: the cast would turn it into a huge length.
std::string repeat(int count, char c) { return std::string(std::size_t(count), c); }

// A wrong result code is recorded without stopping, so the caller still gets the text to compare.
std::string print(const TextTable &table, int expectedResult = 0)
{
    std::ostringstream out;
    EXPECT_EQ(expectedResult, moxu::TableUtil::printTable(out, table));
    return out.str();
}

// Widths are 3, 2 and 3: the cell "444" widens the first column, and the blanks in " x " count as
// part of the cell. After the first column each rule segment has one more dash, for the space
// behind the separator.
TEST(MoxuTableUtil, OneLevelWithoutTitle)
{
    TextTable table;
    table.headers = {{"a", "bb", "ccc"}};
    table.cells   = {{"1", "22", "3"}, {"444", "5", " x "}};
    EXPECT_EQ("\n"
              "  a| bb| ccc\n"
              "---+---+----\n"
              "  1| 22|   3\n"
              "444|  5|  x \n",
              print(table));

}

// Without cells the headers alone set the widths, here 1, 2 and 3.
TEST(MoxuTableUtil, NoRowsPrintsTheHeadersAndTheRule)
{
    TextTable table;
    table.headers = {{"a", "bb", "ccc"}};
    EXPECT_EQ("\n"
              "a| bb| ccc\n"
              "-+---+----\n",
              print(table));
}

// The widened columns are 4, 5 and 7, then 12 and 13. With 2 per separator the groups take 20 and
// 27, and the whole table 20 + 2 + 27 = 49, the length of the rule under the title.
TEST(MoxuTableUtil, TwoLevelsWithTitleAndWideGroupHeaders)
{
    TextTable table;
    table.title   = "T";
    table.headers = {{"one", "two", "three", "four", "five"},
                     {"Group A is wide now!", "A much longer group header!"}};
    table.parents = {{0, 0, 0, 1, 1}};
    table.cells   = {{"1", "2", "3", "4", "5"}};

    // Group A (20) over 3+3+5 and two separators (15): 5 more, 1 each and
    // the last two one more.  The last group (27) over 4+4+2: 17 more, 8
    // each and the last one more.
    const std::string expected =
        "\n" + repeat(48, ' ') + "T" + "\n" + repeat(49, '-') +
        "\n" "Group A is wide now!| A much longer group header!" +
        "\n" " one|   two|   three| " + repeat(8, ' ') + "four| " + repeat(9, ' ') + "five" +
        "\n" "----+------+--------+-" + repeat(12, '-') + "+-" + repeat(13, '-') + "\n" +
        "   1|     2|       3| " + repeat(11, ' ') + "4| " + repeat(12, ' ') + "5\n";
    EXPECT_EQ(expected, print(table));
}

TEST(MoxuTableUtil, GroupSumsWithoutWidening)
{
    TextTable table;
    table.headers = {{"a", "b", "c", "d", "e"}, {"G", "H"}};
    table.parents = {{0, 0, 0, 1, 1}};
    table.cells   = {{"10", "20", "30", "40", "50"}};
    // Level 1: 2+2+2 + 2*2 = 10 and 2+2 + 2 = 6.
    EXPECT_EQ("\n"
              "         G|      H\n"
              " a|  b|  c|  d|  e\n"
              "--+---+---+---+---\n"
              "10| 20| 30| 40| 50\n",
              print(table));
}

// The exact comparison shows that the message is the entire output, with no part of a table before
// it.
TEST(MoxuTableUtil, BadShapesAreRefusedBeforeAnythingIsPrinted)
{
    TextTable table;
    table.headers        = {{"a"}};
    table.cells          = {{"1"}};
    table.levelsOverride = 0;
    EXPECT_EQ("Bad numHeaderLevels: 0\n", print(table, -1));
    table.levelsOverride = -3;
    EXPECT_EQ("Bad numHeaderLevels: -3\n", print(table, -1));

    // With two group headers the valid parents are 0 and 1, so 2 is the first index too high and
    // -1 the first too low. A null `expected` marks a valid shape, for which only the result 0 is
    // checked.
    const struct {
        std::vector<int> parents;
        const char      *expected;
    } rows[] = {
        {{0, 2}, "Bad parentHeaderIndex: 2\n"},
        {{-1, 0}, "Bad parentHeaderIndex: -1\n"},
        {{0, 0, 1}, nullptr},
    };
    for (const auto &row : rows) {
        TextTable grouped;
        grouped.headers = {{"a", "b", "c"}, {"G", "H"}};
        grouped.parents = {row.parents};
        // Fills the shorter lists up to the three columns with parent 0, so the bad index is the
        // sole defect in the shape.
        grouped.parents[0].resize(3, 0);
        grouped.cells = {{"1", "2", "3"}};
        const std::string out = print(grouped, row.expected ? -1 : 0);
        if (row.expected) {
            EXPECT_EQ(row.expected, out);
        }
    }
}

// Neither the title nor the "group" level appears in the output. Trimming takes tabs, line ends,
// vertical tabs and form feeds as well as spaces but keeps the blank inside "a b", and "x,y" keeps
// its comma unquoted.
TEST(MoxuTableUtil, CsvTrimsCellsButNotHeaders)
{
    TextTable table;
    table.title   = "ignored";
    table.headers = {{" name ", "count", "note"}, {"group"}};
    table.parents = {{0, 0, 0}};
    table.cells   = {{"  alpha", "12 ", "\t a b \r\n"}, {"", " \v\f ", "x,y"}};
    std::ostringstream out;
    moxu::TableUtil::printCsv(out, table);
    EXPECT_EQ(" name ,count,note\n"
              "alpha,12,a b\n"
              ",,x,y\n",
              out.str());

    // A header level without columns still ends its line.
    TextTable empty;
    empty.headers = {{}};
    std::ostringstream none;
    moxu::TableUtil::printCsv(none, empty);
    EXPECT_EQ("\n", none.str());
}

}  // namespace
