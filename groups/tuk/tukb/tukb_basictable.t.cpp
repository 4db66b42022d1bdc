/*
 * Tests `BasicTable` against expected values, event texts and counters, and against a model or a
 * second table that takes the same edits another way. Most tables are shaped by `fill`, whose row
 * * 10 + column values let `cell` and `column` show where a cell went after an edit. Observers
 * keep the events as text, as rectangles or as a mirrored copy, and join after the set-up so that
 * it isn't in their records. The allocation tests let an ever later request fail until the edit
 * gets through, then check that the allocator has no block in use and no mismatch.
 */
#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_permutationutil.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>
#include <tukp_tablevaluevisitor.h>
#include <tukp_testinstrumentor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory_resource>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tukb_basictable_t {
namespace {

using tukb::BasicTable;
using tukp::ColumnInfo;
using tukp::ColumnType;
using tukpi::TestTableObserver;
using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using Lines  = std::vector<std::string>;
using Writer = kyrma::ManagedPtr<tukp::WindowWriter>;

// Made without an allocator, so the tests pass the result on and never destroy it, unlike a string
// from `copyString`.
kemd::Datum integer(int value)
{
    return kemd::Datum::createInteger(value);
}

// A table of `rows` x `columns` cells holding row * 10 + column.
void fill(BasicTable *table, int rows, int columns)
{
    // The columns come before the rows, so an appended row has its cells at once; row 2, column 1
    // then gets 21. The writes below are counted by the table: a 2 x 3 table starts with a
    // `setValueCount` of 6.
    table->insertCols(IndexRange{0, columns});
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            table->setValue(r, c, integer(r * 10 + c));
        }
    }
}

int cell(const BasicTable &table, int row, int column)
{
    // `valuePtr` may use `buffer`, so it has to live until the value is read. A null gives -1,
    // which no value of `fill` can be mistaken for. The cell must be a null or an integer, as
    // `theInteger` is called on anything that isn't null.
    kemd::ManagedDatum buffer;
    const kemd::Datum *value = table.valuePtr(&buffer, row, column);
    return value->type() == kemd::Datum::e_NIL ? -1 : value->theInteger();
}

std::vector<int> column(const BasicTable &table, int c)
{
    // Reads top to bottom. For two rows from `fill`, column 1 gives {1, 11}: the tens tell the row
    // a value was made in and the units its column, as long as there are at most ten columns.
    std::vector<int> values;
    for (int r = 0; r < table.numRows(); ++r) {
        values.push_back(cell(table, r, c));
    }
    return values;
}

TEST(BasicTableTest, SetValueAnnouncesOneCellOnlyToObservers)
{
    BasicTable             table;
    tukp::TestInstrumentor recorder;
    fill(&table, 2, 2);
    table.setInstrumentor(&recorder);
    table.setValue(1, 0, integer(42));
    EXPECT_EQ(42, cell(table, 1, 0));
    // The instrumentor logs the emission of an event even for a `setValue` (see the last case of
    // `CountersAndScopesOfTheEdits`), so an empty log shows that the write above built none
    // without an observer.
    EXPECT_TRUE(recorder.log().empty());  // nothing was emitted

    TestTableObserver observer;
    table.appendObserver(&observer);
    table.setValue(0, 1, integer(7));
    // A rectangle prints as first row, number of rows, first column, number of columns, so the
    // single cell (0, 1) is (0, 1, 1, 1).
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(0, 1, 1, 1)] }"}),
              observer.log());
    EXPECT_EQ(&table, observer.lastTable());
}

TEST(BasicTableTest, InsertRowsWithAWriterAnnouncesAtRelease)
{
    BasicTable table;
    fill(&table, 5, 4);
    TestTableObserver observer;
    table.appendObserver(&observer);
    Writer writer;
    // The rows are in the table from here on, and the writer writes straight into them; the event
    // waits for the release, so an observer that reads the table at the event finds the values
    // written in between.
    table.insertRows(&writer, IndexRange{2, 3});
    EXPECT_EQ(3, writer->numRows());
    EXPECT_EQ(4, writer->numColumns());
    // Writes one column of the window and leaves the others. Window row 0 is table row 2, so 100
    // goes to cell (2, 3).
    for (int r = 0; r < 3; ++r) {
        writer->setValue(r, 3, integer(100 + r));
    }
    EXPECT_TRUE(observer.log().empty());
    writer.reset();
    EXPECT_EQ(Lines({"{ version 0 rowInserts [(2, 3)] }"}), observer.log());
    // The old rows 2 to 4 went down by three: their 23, 33 and 43 are now at rows 5 to 7.
    EXPECT_EQ(std::vector<int>({3, 13, 100, 101, 102, 23, 33, 43}),
              column(table, 3));
    // A cell of the new rows that the writer didn't write is a null.
    EXPECT_EQ(-1, cell(table, 2, 0));
}

TEST(BasicTableTest, AWindowWriterAnnouncesItsWindow)
{
    BasicTable table;
    fill(&table, 3, 3);
    TestTableObserver observer;
    table.appendObserver(&observer);
    Writer writer;
    table.windowWriter(&writer, CellRange{1, 2, 1, 2});
    // Window cell (1, 1) is table cell (2, 2). It is the one cell written, yet the event below
    // names the whole 2 x 2 window: what is announced is the window handed out, not the writes
    // made through it.
    writer->setValue(1, 1, integer(99));
    writer.reset();
    EXPECT_EQ(99, cell(table, 2, 2));
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(1, 2, 1, 2)] }"}),
              observer.log());
    // An empty window, or an insert of no rows, announces nothing.
    table.windowWriter(&writer, CellRange{1, 0, 1, 2});
    writer.reset();
    table.insertRows(&writer, IndexRange{1, 0});
    // An insert of no rows still hands out a writer, one with no rows, so a caller can ask it for
    // its size and release it like any other.
    EXPECT_EQ(0, writer->numRows());
    writer.reset();
    EXPECT_EQ(1u, observer.log().size());
    EXPECT_EQ(3, table.numRows());
}

// The cells as text, strings quoted.
std::string cellTexts(const BasicTable &table)
{
    // A comma follows a cell and a bar ends a row, a null is `-` and a value of another type `?`:
    // a 2 x 2 table from `fill` gives `0,1|10,11|`.
    std::string out;
    for (int r = 0; r < table.numRows(); ++r) {
        for (int c = 0; c < table.numColumns(); ++c) {
            kemd::ManagedDatum value;
            table.getValue(&value, r, c);
            const kemd::Datum &v = value.datum();
            // The quotes keep a string of digits apart from the number it spells.
            out += v.type() == kemd::Datum::e_STRING ? "'" + std::string(v.theString()) + "'"
                   : v.type() == kemd::Datum::e_INTEGER ? std::to_string(v.theInteger())
                   : v.type() == kemd::Datum::e_NIL     ? std::string("-")
                                                        : std::string("?");
            out += c + 1 < table.numColumns() ? "," : "|";
        }
    }
    return out;
}

// Random runs through a window writer, one call each, leave the cells and
// the counts that the same values written one by one leave (the default
// of the protocol), over numbers, strings and nulls on cells of each.
TEST(BasicTableTest, ARunOfValuesStoresWhatItsValuesOneByOneStore)
{
    // The seed is fixed, so the round number in a failure message is enough to find the same case
    // again.
    std::mt19937 rng(2211);
    for (int round = 0; round < 200; ++round) {
        kyrma::TestAllocator     allocator;
        BasicTable               run(&allocator), single(&allocator);
        std::vector<kemd::ManagedDatum> values;
        const int rows = 1 + int(rng() % 5), columns = 1 + int(rng() % 9);
        fill(&run, rows, columns);
        fill(&single, rows, columns);
        for (int write = 0; write < 6; ++write) {
            const int       top = int(rng() % rows), left = int(rng() % columns);
            // The window reaches from (`top`, `left`) to the table's last row and column. It has
            // at least one row and one column, so the divisions by its counts below are never by
            // zero.
            const CellRange window{top, rows - top, left, columns - left};
            const int       row   = int(rng() % window.rowCount);
            const int       from  = int(rng() % window.columnCount);
            // Can be 0, and never passes the window's right edge: with 4 columns in the window and
            // `from` 1, the run has 0 to 3 values.
            const int       count = int(rng() % (window.columnCount - from + 1));
            values.clear();
            for (int i = 0; i < count; ++i) {
                values.emplace_back(&allocator);
                const int kind = int(rng() % 3);
                values.back().adopt(
                    kind == 0   ? integer(int(rng() % 100))
                    : kind == 1 ? kemd::Datum::copyString(
                                      "s" + std::to_string(rng() % 100), &allocator)
                                : kemd::Datum::createNull());
            }
            // `values` owns the strings and has to outlive the writes; `datums` holds bare `Datum`
            // copies side by side, as `setValues` takes them, and nothing destroys those.
            std::vector<kemd::Datum> datums;
            for (const kemd::ManagedDatum &value : values) {
                datums.push_back(value.datum());
            }
            Writer writer;
            run.windowWriter(&writer, window);
            writer->setValues(row, from, datums.data(), count);
            writer.reset();
            single.windowWriter(&writer, window);
            // The qualified name skips virtual dispatch: it runs the `setValues` of the base class
            // and not the override in `BasicTable_WindowWriter`, which makes this table the
            // reference for the other one.
            writer->tukp::WindowWriter::setValues(row, from, datums.data(), count);
            writer.reset();
            ASSERT_EQ(cellTexts(single), cellTexts(run)) << "round " << round;
            // Both tables start with the same count from `fill`, so equal totals mean that a run
            // counts as much as its values written one by one.
            ASSERT_EQ(single.statistics()->setValueCount,
                      run.statistics()->setValueCount)
                << "round " << round;
        }
    }
}

// Random `setValue` writes of numbers, strings and nulls, and of the
// table's own cells (the cell itself or another), over cells of each kind:
// every cell then holds what a model of the writes holds, each write is
// announced as its one cell, and every block goes back to the allocator.
TEST(BasicTableTest, WritesOfValuesAndOfCellsKeepWhatWasWritten)
{
    std::mt19937 rng(2213);
    for (int round = 0; round < 100; ++round) {
        kyrma::TestAllocator allocator;
        {
            // The table lives in a scope of its own, so that its blocks are back before the count
            // after the scope; a string that some write forgot to free would show there.
            BasicTable table(&allocator);
            const int  rows = 1 + int(rng() % 4), columns = 1 + int(rng() % 4);
            fill(&table, rows, columns);
            // The text each cell should have, row by row and in the form of `cellTexts`: cell (r,
            // c) is at r * `columns` + c.
            std::vector<std::string> model;
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) {
                    model.push_back(std::to_string(r * 10 + c));
                }
            }
            // Joins the model as `cellTexts` joins the cells. With two columns, i = 1 and i = 3
            // end a row, since i + 1 is then a multiple of 2.
            const auto expected = [&] {
                std::string out;
                for (int i = 0; i < rows * columns; ++i) {
                    out += model[std::size_t(i)] + ((i + 1) % columns ? "," : "|");
                }
                return out;
            };
            TestTableObserver observer;
            table.appendObserver(&observer);
            for (int write = 0; write < 12; ++write) {
                const int row = int(rng() % rows), col = int(rng() % columns);
                const int kind = int(rng() % 4);
                // At this length a string cell needs a block from the allocator, which is what
                // makes the block count after the scope tell something.
                const std::string text = "a text too long to be inline " + std::to_string(write);
                kemd::ManagedDatum value(&allocator);
                if (kind == 0) {
                    value.adopt(integer(write));
                    model[std::size_t(row * columns + col)] = std::to_string(write);
                }
                else if (kind == 1) {
                    value.adopt(kemd::Datum::copyString(text, &allocator));
                    model[std::size_t(row * columns + col)] = "'" + text + "'";
                }
                else if (kind == 2) {
                    // Nothing is adopted here, so `value` stays the null it was made as.
                    model[std::size_t(row * columns + col)] = "-";
                }
                if (kind == 3) {
                    // A cell of the table, by address, maybe the one written.
                    const int          fromRow = int(rng() % rows), fromCol = int(rng() % columns);
                    kemd::ManagedDatum buffer;
                    model[std::size_t(row * columns + col)] =
                        model[std::size_t(fromRow * columns + fromCol)];
                    // The argument can be a reference into the very cell being written, so
                    // `setValue` has to clone it before it frees the old value; in the other order
                    // it would clone from a string already freed.
                    table.setValue(row, col, *table.valuePtr(&buffer, fromRow, fromCol));
                }
                else {
                    table.setValue(row, col, value.datum());
                }
                ASSERT_EQ(expected(), cellTexts(table)) << "round " << round << ", write " << write;
                if (kind == 0) {
                    // Both words of the number, as made.
                    const kemd::Datum &stored = table.storedValue(row, col);
                    // The cell may have held a string before. Comparing the raw word and the
                    // pointer finds a leftover of it that reading the number might not show.
                    ASSERT_EQ(integer(write).word(), stored.word());
                    ASSERT_EQ(nullptr, stored.pointer());
                }
                // There is one event for each write so far, also for a write that puts into a cell
                // what it already holds, as copying a cell onto itself does.
                ASSERT_EQ(std::size_t(write + 1), observer.events().size());
                const CellRange cells{row, 1, col, 1};
                tukt::TableEvent one;
                // The expected text comes from printing an event that names this one cell. The
                // span points at `cells`, which therefore has to live until the event is printed.
                one.cellUpdates = tukt::Span<CellRange>(&cells, 1);
                std::ostringstream printed;
                printed << one;
                ASSERT_EQ(printed.str(), observer.events().back()) << "round " << round;
            }
            // The observer was declared after the table and so ends before it; it is taken off
            // while both exist, so the table isn't left with its address.
            table.removeObserver(&observer);
        }
        ASSERT_EQ(0, allocator.numBlocksInUse()) << "round " << round;
    }
}

// How strings come into a table whose cells held only numbers.
enum class StringsBy { e_SET_VALUE, e_SET_VALUE_CHECKED, e_WINDOW, e_WINDOW_RUN, e_INSERT };

// A table that held only numbers takes strings in each way a table takes
// them (a small table and one past a megabyte), then numbers written by
// `setValue` at random over strings and numbers, alone or in a
// transaction: every cell holds what a model holds, each string's block is
// freed by the number written over it (the blocks in use then are the
// table's rows alone, as before any string), and none is freed twice.
TEST(BasicTableTest, NumbersWrittenOverStringsThatCameInAnyWayFreeTheirBlocks)
{
    struct Case {
        // Goes into the failure messages, since the cases have no names.
        int       line;
        int       rows;
        int       columns;
        StringsBy by;
        bool      transaction;
    };
    // Each way of bringing in strings runs on 4 x 3 and on 5000 x 16 cells, once with a
    // transaction and once without. The transaction is around the numbers written later, not
    // around the strings.
    const Case cases[] = {
        {__LINE__, 4, 3, StringsBy::e_SET_VALUE, false},
        {__LINE__, 4, 3, StringsBy::e_SET_VALUE_CHECKED, true},
        {__LINE__, 4, 3, StringsBy::e_WINDOW, false},
        {__LINE__, 4, 3, StringsBy::e_WINDOW_RUN, true},
        {__LINE__, 4, 3, StringsBy::e_INSERT, false},
        {__LINE__, 5000, 16, StringsBy::e_SET_VALUE, true},
        {__LINE__, 5000, 16, StringsBy::e_SET_VALUE_CHECKED, false},
        {__LINE__, 5000, 16, StringsBy::e_WINDOW, true},
        {__LINE__, 5000, 16, StringsBy::e_WINDOW_RUN, false},
        {__LINE__, 5000, 16, StringsBy::e_INSERT, true},
    };
    std::mt19937 rng(2221);
    for (const Case &c : cases) {
        kyrma::TestAllocator allocator;
        {
            BasicTable table(&allocator);
            table.insertCols(IndexRange{0, c.columns});
            table.appendRows(c.rows);
            // -1 a null, k_TEXT and past a string, else the number.
            const int        k_TEXT = 1 << 30;
            // Starts with nulls, as the appended rows do, and -1 is also what `cell` gives for a
            // null, so the two can be compared directly.
            std::vector<int> model(std::size_t(c.rows) * c.columns, -1);
            const auto at = [&](int row, int column) -> int & {
                return model[std::size_t(row) * c.columns + column];
            };
            const auto text = [](int value) {
                return "a text too long to be inline " + std::to_string(value);
            };
            // That is 14 writes on the small table and 40008 on the large one. The numbers written
            // run from 0 to one less, far below `k_TEXT`, so the model never takes a number for a
            // string.
            const int writes = c.rows * c.columns / 2 + 8;
            for (int k = 0; k < writes; ++k) {
                const int row = int(rng() % c.rows), column = int(rng() % c.columns);
                table.setValue(row, column, integer(k));
                at(row, column) = k;
            }
            // Taken while the cells hold only numbers and nulls, so this is what the table itself
            // uses. The count at the end is held against it.
            const std::int64_t rowBlocks = allocator.numBlocksInUse();
            // Strings into a few cells of the first column's rows (the
            // insert puts them into two new rows at the top).
            if (c.by == StringsBy::e_INSERT) {
                // Released at the end of this block, before the table is edited again.
                Writer writer;
                table.insertRows(&writer, IndexRange{0, 2});
                // Two rows of nulls go in front of the model as well, so that `at` finds a cell by
                // its new row.
                model.insert(model.begin(), std::size_t(2) * c.columns, -1);
                for (int r = 0; r < 2; ++r) {
                    const kemd::Datum string = kemd::Datum::copyString(text(r), &allocator);
                    writer->setValue(r, 0, string);
                    // The table stored a clone, so the test's own string can go at once. From then
                    // on, a string block in use is one of the table's.
                    kemd::Datum::destroy(string, &allocator);
                    at(r, 0) = k_TEXT + r;
                }
            }
            // Asked of the table again, as the insert has made it two rows longer than `c.rows`.
            const int rows = table.numRows();
            // The same row can be drawn twice. The later string then replaces the earlier one,
            // whose block has to be freed too.
            for (int k = 0; k < 6 && c.by != StringsBy::e_INSERT; ++k) {
                const int         row    = int(rng() % rows);
                const kemd::Datum string = kemd::Datum::copyString(text(k), &allocator);
                if (c.by == StringsBy::e_SET_VALUE) {
                    table.setValue(row, 0, string);
                }
                else if (c.by == StringsBy::e_SET_VALUE_CHECKED) {
                    tukp::TableError error;
                    ASSERT_EQ(0, table.setValueChecked(&error, row, 0, string));
                }
                else {
                    Writer writer;
                    // The window is row `row` over all columns, so its cell (0, 0) is the table's
                    // cell (`row`, 0).
                    table.windowWriter(&writer, CellRange{row, 1, 0, c.columns});
                    if (c.by == StringsBy::e_WINDOW) {
                        writer->setValue(0, 0, string);
                    }
                    else {
                        const kemd::Datum run[] = {string, integer(k)};
                        // The run carries a string and, where there is a second column, a number
                        // beside it, so one call stores both kinds.
                        writer->setValues(0, 0, run, c.columns > 1 ? 2 : 1);
                        if (c.columns > 1) {
                            at(row, 1) = k;
                        }
                    }
                }
                kemd::Datum::destroy(string, &allocator);
                at(row, 0) = k_TEXT + k;
            }
            if (c.transaction) {
                table.beginTransaction();
            }
            // Numbers at random, and over every string left.
            for (int k = 0; k < writes; ++k) {
                const int row = int(rng() % rows), column = int(rng() % c.columns);
                table.setValue(row, column, integer(k));
                at(row, column) = k;
            }
            // Strings went into column 0 and nowhere else, so looking there finds each one that
            // the random writes missed. After this loop no cell should hold a string.
            for (int r = 0; r < rows; ++r) {
                if (at(r, 0) >= k_TEXT) {
                    table.setValue(r, 0, integer(r));
                    at(r, 0) = r;
                }
            }
            if (c.transaction) {
                table.endTransaction();
            }
            for (int r = 0; r < rows; ++r) {
                for (int col = 0; col < c.columns; ++col) {
                    ASSERT_EQ(at(r, col), cell(table, r, col))
                        << "line " << c.line << " cell " << r << "," << col;
                    kemd::ManagedDatum buffer;
                    // Numbers and nulls have no pointer. A cell that kept the address of a freed
                    // string would fail here even if it reads as the right number.
                    ASSERT_EQ(nullptr, table.valuePtr(&buffer, r, col)->pointer());
                }
            }
            // The inserted rows are an allocation of their own.
            ASSERT_EQ(rowBlocks + (c.by == StringsBy::e_INSERT ? 1 : 0),
                      allocator.numBlocksInUse())
                << "line " << c.line;
        }
        // Taken after the table has ended: a block still in use would be one that was lost, and a
        // mismatch one that was given back wrongly, such as twice.
        EXPECT_EQ(0, allocator.numBlocksInUse()) << "line " << c.line;
        EXPECT_EQ(0, allocator.numMismatches()) << "line " << c.line;
    }
}

// Outside the test because the violation handler is a plain function, which can carry no state of
// its own. The test sets it to 0 before it counts.
int s_violations = 0;
// Returns instead of stopping the program, so the call that broke the contract goes on and the
// test can look at the count.
void countViolation(const char *, const char *, int)
{
    ++s_violations;
}

// The table has a single writer, so it can be handed out again once it is released. Passing the
// same managed pointer releases it on the way; passing another one while the first is still held
// is the violation that is counted.
TEST(BasicTableTest, AWriterHandedOutTwiceBeforeReleaseIsACallersError)
{
    BasicTable table;
    fill(&table, 2, 2);
    // The handler is global, so the earlier one is kept and put back below. With `countViolation`
    // left in place, contract violations in later tests would be counted here and noticed by
    // nobody.
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&countViolation);
    s_violations = 0;
    Writer first, second;
    table.windowWriter(&first, CellRange{0, 1, 0, 1});
    // The same managed pointer again: the first writer goes first.
    table.windowWriter(&first, CellRange{1, 1, 0, 1});
    EXPECT_EQ(0, s_violations);
    table.windowWriter(&second, CellRange{0, 1, 1, 1});
    EXPECT_EQ(1, s_violations);
    kyrs::Assert::setViolationHandler(previous);
    first.reset();
    second.reset();
}

TEST(BasicTableTest, MoveColsThatMoveNothingOpenNoScope)
{
    BasicTable table;
    fill(&table, 2, 4);
    tukp::TestInstrumentor recorder;
    TestTableObserver      observer;
    table.setInstrumentor(&recorder);
    table.appendObserver(&observer);
    // An `IndexMove` reads as destination, first index, count. This one puts columns 1 and 2
    // before column 1, where they start already; the next puts them before column 3, the one right
    // after them, which is the same place again.
    table.moveCols(IndexMove{1, 1, 2});
    table.moveCols(IndexMove{3, 1, 2});
    EXPECT_TRUE(recorder.log().empty());
    EXPECT_TRUE(observer.log().empty());
    // Each of the two calls is counted, though neither changed the table, opened a scope or sent
    // an event.
    EXPECT_EQ(2, table.statistics()->columnMovesCount);
    // Column 2 goes before column 0, so the order 0, 1, 2, 3 becomes 2, 0, 1, 3: column 0 reads
    // {2, 12} and column 1 reads {0, 10}.
    table.moveCols(IndexMove{0, 2, 1});
    EXPECT_EQ(std::vector<int>({2, 12}), column(table, 0));
    EXPECT_EQ(std::vector<int>({0, 10}), column(table, 1));
    EXPECT_EQ(Lines({"begin moveCols", "beginEvent emitProcessEvent", "end",
                     "end"}),
              recorder.log());
    EXPECT_EQ(Lines({"{ version 0 columnMoves [(0, 2, 1)] }"}),
              observer.log());
}

TEST(BasicTableTest, MoveRowsByOrderIsAnnouncedAlsoWithoutColumns)
{
    BasicTable        table;
    TestTableObserver observer;
    table.appendRows(3);
    table.appendObserver(&observer);
    // The new order, as runs of old rows: row 2 first, then rows 0 and 1. An order like this is
    // announced as ranges in an event of version 1, a single move as a move in one of version 0.
    const IndexRange order[] = {{2, 1}, {0, 2}};
    table.moveRows(tukt::Span<IndexRange>(order, 2));
    EXPECT_EQ(Lines({"{ version 1 rowMoveRanges [(2, 1) (0, 2)] }"}),
              observer.log());
    // All three rows change place and 3 is counted; an order that leaves its rows where they are
    // adds nothing (see `CountersAndScopesOfTheEdits`).
    EXPECT_EQ(3, table.statistics()->rowMovesCount);
}

TEST(BasicTableTest, RowAndColumnEditsAreAnnouncedAndApplied)
{
    BasicTable table;
    fill(&table, 4, 3);
    TestTableObserver observer;
    table.appendObserver(&observer);
    // Each step works on what the one before left. Moving rows 2 and 3 to the top gives 20, 30, 0,
    // 10, and removing two rows from row 1 on then leaves 20 and 10.
    table.moveRows(IndexMove{0, 2, 2});
    EXPECT_EQ(std::vector<int>({20, 30, 0, 10}), column(table, 0));
    table.removeRows(IndexRange{1, 2});
    EXPECT_EQ(std::vector<int>({20, 10}), column(table, 0));
    table.removeCols(IndexRange{0, 1});
    EXPECT_EQ(std::vector<int>({21, 11}), column(table, 0));
    const ColumnInfo named[] = {ColumnInfo("x", ColumnType::e_INT),
                                ColumnInfo("y", ColumnType::e_STRING)};
    // Column 0 is gone by now, so the columns become old 1, `x`, `y`, old 2.
    table.insertCols(1, named, 2);
    EXPECT_EQ(1, table.columnIndex("x"));
    EXPECT_EQ(ColumnType::e_STRING, table.columnInfo(2).type);
    // Takes the last column to the front: old 2, old 1, `x`, `y`. So column 0 reads {22, 12} and
    // `x` goes from index 1 to 2.
    const IndexRange order[] = {{3, 1}, {0, 3}};
    table.moveCols(tukt::Span<IndexRange>(order, 2));
    EXPECT_EQ(std::vector<int>({22, 12}), column(table, 0));
    EXPECT_EQ(2, table.columnIndex("x"));
    EXPECT_EQ(Lines({"{ version 0 rowMoves [(0, 2, 2)] }",
                     "{ version 0 rowDeletes [(1, 2)] }",
                     "{ version 0 columnDeletes [(0, 1)] }",
                     "{ version 0 columnInserts [(1, 2)] }",
                     "{ version 1 columnMoveRanges [(3, 1) (0, 3)] }"}),
              observer.log());
}

TEST(BasicTableTest, CountersAndScopesOfTheEdits)
{
    // `counter` is a pointer to a member of the statistics, which lets one loop check a different
    // counter for each case. `added` is how much the edit raises it, and `scopes` the lines the
    // instrumentor logs.
    struct Case {
        const char                       *name;
        std::function<void(BasicTable *)> edit;
        std::int64_t tukp::TableStatistics::*counter;
        std::int64_t                      added;
        Lines                             scopes;
    };
    const Lines emitted = {"beginEvent emitProcessEvent", "end"};
    // The lines of an edit with a scope of its own: its begin, the emission nested inside, its
    // end. `setValue` has no such scope and expects `emitted` alone.
    auto        scoped  = [&](const char *name) {
        Lines lines{std::string("begin ") + name};
        lines.insert(lines.end(), emitted.begin(), emitted.end());
        lines.push_back("end");
        return lines;
    };
    // The insert counters go by calls and not by rows: an append adds 2 whether it appends no rows
    // or two, an insert of no rows adds 1. Edits of nothing are counted, but expect no scope and
    // no event.
    const Case cases[] = {
        {"appendRows(0)", [](BasicTable *t) { t->appendRows(0); },
         &tukp::TableStatistics::rowInsertsCount, 2, {}},
        {"appendRows(2)", [](BasicTable *t) { t->appendRows(2); },
         &tukp::TableStatistics::rowInsertsCount, 2, scoped("insertRows")},
        {"insertRows(0 rows)",
         [](BasicTable *t) { t->insertRows(IndexRange{1, 0}); },
         &tukp::TableStatistics::rowInsertsCount, 1, {}},
        {"moveRows(0 rows)",
         [](BasicTable *t) { t->moveRows(IndexMove{0, 1, 0}); },
         &tukp::TableStatistics::rowMovesCount, 1, {}},
        {"moveRows(order in place)",
         [](BasicTable *t) {
             // The other way round from the edits of nothing: an order that keeps all three rows
             // in place counts 0, yet opens a scope and is announced.
             const IndexRange order[] = {{0, 3}};
             t->moveRows(tukt::Span<IndexRange>(order, 1));
         },
         &tukp::TableStatistics::rowMovesCount, 0, scoped("moveRows")},
        {"removeRows", [](BasicTable *t) { t->removeRows(IndexRange{0, 2}); },
         &tukp::TableStatistics::rowDeletesCount, 1, scoped("removeRows")},
        {"insertCols(0 described)",
         [](BasicTable *t) { t->insertCols(0, nullptr, 0); },
         &tukp::TableStatistics::columnInsertsCount, 1, {}},
        {"insertCols(range)",
         [](BasicTable *t) { t->insertCols(IndexRange{1, 1}); },
         &tukp::TableStatistics::columnInsertsCount, 1, scoped("insertCols")},
        {"removeCols", [](BasicTable *t) { t->removeCols(IndexRange{0, 1}); },
         &tukp::TableStatistics::columnDeletesCount, 1, scoped("removeCols")},
        {"setValue", [](BasicTable *t) { t->setValue(0, 0, integer(1)); },
         &tukp::TableStatistics::setValueCount, 1, emitted},
    };
    for (const Case &c : cases) {
        BasicTable table;
        fill(&table, 3, 2);
        TestTableObserver      observer;
        tukp::TestInstrumentor recorder;
        table.appendObserver(&observer);
        table.setInstrumentor(&recorder);
        // `fill` has raised the counters already, so the value is taken before the edit and only
        // the difference is compared.
        const std::int64_t before = (*table.statistics()).*c.counter;
        c.edit(&table);
        EXPECT_EQ(c.added, (*table.statistics()).*c.counter - before)
            << c.name;
        EXPECT_EQ(c.scopes, recorder.log()) << c.name;
        // Ties the two records together: a case without scopes must leave the observer without an
        // event, and a case with scopes must give it one.
        EXPECT_EQ(c.scopes.empty(), observer.log().empty()) << c.name;
    }
}

TEST(BasicTableTest, CheckedAccessRefusesCoordinatesOutside)
{
    BasicTable table;
    fill(&table, 2, 3);
    TestTableObserver observer;
    table.appendObserver(&observer);
    tukp::TableError   error;
    kemd::ManagedDatum result;
    struct Case {
        int row, column, expected;
    };
    // One past the last column, one past the last row, a negative row, a negative column, and a
    // cell inside. The inside case has to stay last, as `result` is checked after the loop and
    // should hold its 5.
    const Case cases[] = {{0, 3, -1}, {2, 0, -1}, {-1, 0, -1}, {0, -1, -1},
                          {1, 2, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected,
                  table.setValueChecked(&error, c.row, c.column, integer(5)))
            << c.row << "," << c.column;
        EXPECT_EQ(c.expected, table.getValueChecked(&result, c.row, c.column));
        // A refused read of the address gives a null pointer, not an error code as the other two
        // calls do.
        EXPECT_EQ(c.expected == 0,
                  table.valuePtrChecked(&result, c.row, c.column) != nullptr);
    }
    EXPECT_EQ(5, result.datum().theInteger());
    // The four refused writes are announced to nobody; the one event is for cell (1, 2).
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(1, 1, 2, 1)] }"}),
              observer.log());
    // Refused calls are counted like the others: five checked writes on top of the six of `fill`,
    // and below five reads of each kind, though just one of them was inside.
    EXPECT_EQ(6 + 5, table.statistics()->setValueCount);  // fill, then here
    EXPECT_EQ(5, table.statistics()->getValueCount);
    EXPECT_EQ(5, table.statistics()->valuePtrCount);
}

// A run of rows read at one stride finds the cells `rowCells` finds, row
// by row: on rows made at once (which lie at one stride, so the run is
// there), and after edits that may lay them out otherwise, when a run is
// given at all.  A run reaching outside the table, or of no rows, is none.
TEST(BasicTableTest, ARunOfRowsFindsTheCellsOfEachRow)
{
    struct Case {
        const char *name;
        int         first, count;
        bool        inside;
    };
    // The table has six rows, so a run fits when `first` isn't negative, `count` is positive and
    // their sum is at most 6: 2 + 3 fits, 4 + 3 = 7 doesn't.
    const Case cases[] = {{"all", 0, 6, true},      {"middle", 2, 3, true},
                          {"last", 5, 1, true},     {"past the end", 4, 3, false},
                          {"before the start", -1, 2, false},
                          {"no rows", 2, 0, false}, {"negative count", 2, -1, false}};
    // Each edit leaves six rows, which the cases count on. What differs is how the rows may lie in
    // memory afterwards: after an insert in the middle, an append to a shortened table, or a move.
    const std::function<void(BasicTable *)> edits[] = {
        [](BasicTable *) {},
        [](BasicTable *table) {
            table->insertRows(IndexRange{3, 1});
            table->removeRows(IndexRange{0, 1});
        },
        [](BasicTable *table) {
            table->removeRows(IndexRange{5, 1});
            table->appendRows(1);
        },
        [](BasicTable *table) { table->moveRows(IndexMove{0, 1, 4}); }};
    for (std::size_t e = 0; e < std::size(edits); ++e) {
        BasicTable table;
        fill(&table, 6, 3);
        edits[e](&table);
        ASSERT_EQ(6, table.numRows());
        for (const Case &c : cases) {
            const kemd::Datum *cells  = nullptr;
            std::size_t        stride = 0;
            const int          width  = table.rowRun(&cells, &stride, c.first, c.count);
            // Only the unedited table has to give a run. After an edit, 0 is a valid answer for a
            // run inside the table, and the row checks are then skipped.
            if (e == 0 && c.inside) {
                EXPECT_EQ(3, width) << c.name;   // made at once: one stride
            }
            if (!c.inside) {
                EXPECT_EQ(0, width) << c.name << ", edit " << e;
            }
            if (width == 0) {
                continue;
            }
            for (int i = 0; i < c.count; ++i) {
                const kemd::Datum *row = nullptr;
                ASSERT_EQ(width, table.rowCells(&row, c.first + i));
                // The stride is in bytes and may be more than the row's cells take up, so the step
                // is made on a `char` pointer. The result must be the very address `rowCells`
                // gives, not just an equal value.
                const kemd::Datum *run = reinterpret_cast<const kemd::Datum *>(
                    reinterpret_cast<const char *>(cells) + std::size_t(i) * stride);
                EXPECT_EQ(row, run) << c.name << ", edit " << e << ", row " << i;
                // Column 2 is the last cell of a row, so this reads through to the row's end. The
                // null of an inserted row becomes -1, as in `cell`.
                EXPECT_EQ(cell(table, c.first + i, 2),
                          run[2].type() == kemd::Datum::e_NIL ? -1 : run[2].theInteger())
                    << c.name;
            }
        }
    }
}

TEST(BasicTableTest, ARepeatedColumnNameIsFoundAtItsFirstColumn)
{
    BasicTable table;
    const ColumnInfo columns[] = {
        ColumnInfo("a", ColumnType::e_INT), ColumnInfo("n", ColumnType::e_INT),
        ColumnInfo("b", ColumnType::e_INT), ColumnInfo("c", ColumnType::e_INT),
        ColumnInfo("n", ColumnType::e_INT)};
    table.insertCols(0, columns, 5);
    // `n` is the name of columns 1 and 4, and the table and `TableUtil` have to agree on the
    // first. `N` counts as another name and isn't found.
    EXPECT_EQ(1, table.columnIndex("n"));
    EXPECT_EQ(1, tukp::TableUtil::findColumn(table, "n"));
    EXPECT_EQ(-1, tukp::TableUtil::findColumn(table, "N"));
}

TEST(BasicTableTest, ATransactionMergesEditsAndWriterReleases)
{
    BasicTable table;
    fill(&table, 3, 2);
    TestTableObserver observer;
    table.appendObserver(&observer);
    table.beginTransaction();
    Writer writer;
    // Three rows, so the new ones are rows 3 and 4. The writer is released inside the transaction,
    // and its event is held back like those of the other edits.
    table.insertRows(&writer, IndexRange{3, 2});
    writer->setValue(0, 0, integer(1));
    writer.reset();
    table.setValue(0, 1, integer(2));
    table.removeRows(IndexRange{1, 1});
    table.endTransaction();
    // Row 1 is deleted after the insert, so the rows inserted at 3 end up at 2, where the merged
    // event has them. The write through the writer isn't listed on its own, as it went into an
    // inserted row. `pending` is logged once for all the edits.
    EXPECT_EQ(Lines({"pending", "{ version 0 rowDeletes [(1, 1)] rowInserts "
                                "[(2, 2)] cellUpdates [(0, 1, 1, 1)] }"}),
              observer.log());
}

// Writes a cell back from inside `processEvent` (once), and keeps the
// cell updates of every event it gets, as text.
class WritingObserver : public tukp::TableObserver {
  public:
    // Has to be set before an event arrives while `writes` is true. The write goes to cell (1, 1),
    // so the table needs at least two rows and two columns.
    BasicTable *table = nullptr;
    bool        writes = false;
    Lines       seen;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        std::string text;
        for (const CellRange &c : event.cellUpdates) {
            text += std::to_string(c.rowStart) + "," + std::to_string(c.columnStart) + " ";
        }
        // Noted before the write below, whose own event arrives inside this call; in the other
        // order, the nested event would come first in this observer's list.
        seen.push_back(text);
        if (writes) {
            // Cleared before the write, since the write calls `processEvent` of this observer
            // again. Still set, it would make each event cause another without end.
            writes = false;
            table->setValue(1, 1, integer(5));
        }
    }
};

// A write from inside a delivery is an event of its own: the observers
// after the writer still get the first event's cell, then the second's.
TEST(BasicTableTest, AWriteDuringADeliveryLeavesTheEventBeingDelivered)
{
    BasicTable table;
    fill(&table, 2, 2);
    WritingObserver first, second;
    first.table  = &table;
    first.writes = true;
    table.appendObserver(&first);
    table.appendObserver(&second);
    table.setValue(0, 0, integer(4));
    // `first` notes 0,0 and then writes. That write is delivered to both observers before the
    // outer delivery gets to `second`, so `second` sees 1,1 first and 0,0 after it.
    EXPECT_EQ(Lines({"0,0 ", "1,1 "}), first.seen);
    EXPECT_EQ(Lines({"1,1 ", "0,0 "}), second.seen);
    EXPECT_EQ(5, cell(table, 1, 1));
    table.setValue(0, 1, integer(6));
    EXPECT_EQ(Lines({"1,1 ", "0,0 ", "0,1 "}), second.seen);
}

// Throws from the delivery of its first `throws` events; logs every event
// it is given.
class ThrowingObserver : public tukp::TableObserver {
  public:
    // Counts down, so an observer with 1 fails once and takes later events normally.
    int   throws = 0;
    Lines seen;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        std::string text;
        for (const CellRange &c : event.cellUpdates) {
            text += std::to_string(c.rowStart) + "," + std::to_string(c.columnStart) + " ";
        }
        // Logged before the throw, so the event that fails is in `seen` too.
        seen.push_back(text);
        if (throws > 0) {
            --throws;
            throw std::runtime_error("observer failed");
        }
    }
};

// A basic table that tells whether an event emitted now reaches nobody,
// which a delivery under way rules out.
class ProbedTable : public BasicTable {
  public:
    using BasicTable::BasicTable;
    using BasicTable::isEventUnseen;
};

// An observer's exception out of a delivery of a write leaves the table
// out of the delivery: the cell keeps what was written, later writes are
// delivered as before, the observers' entries go when they are removed
// (during a delivery they would only be marked), as in the same run with
// no exception, and with none left an event reaches nobody.
TEST(BasicTableTest, AnExceptionOutOfADeliveryEndsTheDelivery)
{
    // The same steps run with one observer and with two, each time without and with an exception.
    // `blocks` and `seen`, indexed by `throws`, keep what the two runs ended with, so they can be
    // compared after the loop.
    for (const int observers : {1, 2}) {
        std::int64_t blocks[2];
        Lines        seen[2];
        for (const int throws : {0, 1}) {
            kyrma::TestAllocator allocator;
            ProbedTable          table(&allocator);
            fill(&table, 2, 2);
            ThrowingObserver failing, other;
            failing.throws = throws;
            table.appendObserver(&failing);
            if (observers == 2) {
                table.appendObserver(&other);
            }
            if (throws) {
                EXPECT_THROW(table.setValue(0, 1, integer(7)), std::runtime_error);
            }
            else {
                table.setValue(0, 1, integer(7));
            }
            // The cell is changed before the event goes out, so an exception from an observer
            // doesn't take the write back.
            EXPECT_EQ(7, cell(table, 0, 1));
            table.setValue(1, 0, integer(8));
            EXPECT_EQ(Lines({"0,1 ", "1,0 "}), failing.seen);
            if (observers == 2) {
                table.removeObserver(&other);
            }
            table.removeObserver(&failing);
            EXPECT_TRUE(table.isEventUnseen()) << observers << throws;
            // Nobody is left to be told, so `failing` still has its two events below.
            table.setValue(1, 1, integer(9));
            // Counted while the table is still alive: an observer's entry that was only marked as
            // gone could still hold memory in the run that threw and not in the other.
            blocks[throws] = allocator.numBlocksInUse();
            seen[throws]   = other.seen;
            EXPECT_EQ(2u, failing.seen.size());
        }
        EXPECT_EQ(blocks[0], blocks[1]) << observers;
        // Past a sole observer the exception leaves the others out of that
        // write's delivery.
        EXPECT_EQ(observers == 2 ? Lines({"0,1 ", "1,0 "}) : Lines(), seen[0]);
        EXPECT_EQ(observers == 2 ? Lines({"1,0 "}) : Lines(), seen[1]);
    }
}

// Keeps the cell updates of the merged events of transactions.
class MergedCells : public tukp::TableObserver {
  public:
    // The rectangles of the latest event, in its order; each event replaces what the one before
    // left. It stays empty when no event comes, which is right for a transaction that changes
    // nothing.
    std::vector<CellRange> cells;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        cells.assign(event.cellUpdates.begin(), event.cellUpdates.end());
    }
};

// Folds every event, one at a time, in a cell-update set: the plain way
// of merging them.
class PlainCells : public tukp::TableObserver {
  public:
    tukxi::CellUpdateSet set;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &e) override
    {
        // The order matters. The set is in the coordinates of the table before the event, and
        // deletes, moves and inserts take it to the new shape before the event's own cells, given
        // in new coordinates, are added. Move ranges aren't read, so this observer fits tables
        // whose moves are single `IndexMove` edits.
        for (const IndexRange &r : e.columnDeletes) set.removeColumns(r);
        for (const IndexMove &m : e.columnMoves) set.moveColumns(m);
        for (const IndexRange &r : e.columnInserts) set.insertColumns(r);
        for (const IndexRange &r : e.rowDeletes) set.removeRows(r);
        for (const IndexMove &m : e.rowMoves) set.moveRows(m);
        for (const IndexRange &r : e.rowInserts) set.insertRows(r);
        for (const CellRange &c : e.cellUpdates) set.add(c);
    }
};

// One random edit, the same on both tables: mostly a cell write, else a
// row or column insert, delete or move.
void randomEdit(std::mt19937 *rng, bool structure, int value, BasicTable *a, BasicTable *b)
{
    // Both tables have the same shape, so the limits are taken from `a` alone. The random numbers
    // are drawn outside the edits, so that `a` and `b` get the same one.
    const int rows = a->numRows(), columns = a->numColumns();
    // Kinds 0 to 5 are the row and column edits and 6 is a cell write. A write on a table with no
    // rows or no columns falls through to the default case and changes nothing.
    const int kind = structure ? int((*rng)() % 6) : 6;
    const auto edit = [&](const std::function<void(BasicTable *)> &f) { f(a); f(b); };
    if (kind == 6 && rows > 0 && columns > 0) {
        const int r = int((*rng)() % rows), c = int((*rng)() % columns);
        edit([&](BasicTable *t) { t->setValue(r, c, integer(value)); });
        return;
    }
    // The + 1 lets an insert go to the very end. Deletes and moves for which `p` + `n` or `q` +
    // `n` passes the end are dropped: with 5 rows, `p` 4 and `n` 2 nothing happens.
    const int  p = int((*rng)() % (rows + 1)), q = int((*rng)() % (columns + 1));
    const int  n = 1 + int((*rng)() % 3);
    switch (kind) {
      case 0: edit([&](BasicTable *t) { t->insertRows(IndexRange{p, n}); }); break;
      case 1:
        if (p + n <= rows) edit([&](BasicTable *t) { t->removeRows(IndexRange{p, n}); });
        break;
      case 2:
        if (p + n <= rows) {
            const int d = int((*rng)() % (rows - n + 1));
            edit([&](BasicTable *t) { t->moveRows(IndexMove{p, n, d}); });
        }
        break;
      case 3:
        // Bounds the width: from 79 columns an insert reaches 82 at most.
        if (columns < 80) edit([&](BasicTable *t) { t->insertCols(IndexRange{q, n}); });
        break;
      case 4:
        // With five columns at least and three removed at most, two are left, so this edit never
        // takes a table's last column.
        if (q + n <= columns && columns > 4) {
            edit([&](BasicTable *t) { t->removeCols(IndexRange{q, n}); });
        }
        break;
      case 5:
        if (q + n <= columns) {
            const int d = int((*rng)() % (columns - n + 1));
            edit([&](BasicTable *t) { t->moveCols(IndexMove{q, n, d}); });
        }
        break;
      default: break;
    }
}

// Random transactions of cell writes with row and column edits before,
// among and after them: the merged event names the same rectangles, in
// the same order, as the events folded one at a time in a set, and both
// tables hold the same cells.
TEST(BasicTableTest, ATransactionMergesCellWritesAsThePlainSet)
{
    std::mt19937 rng(47);
    for (int round = 0; round < 300; ++round) {
        BasicTable merged, plain;
        // Every fourth round may draw up to 70 columns, the others up to 12, so both narrow and
        // wide tables are met.
        fill(&merged, 1 + int(rng() % 30), 1 + int(rng() % (round % 4 == 0 ? 70 : 12)));
        // Takes over the shape drawn for `merged`. The values are the same as well, since `fill`
        // makes them from the cell's place.
        fill(&plain, merged.numRows(), merged.numColumns());
        MergedCells mergedCells;
        PlainCells  plainCells;
        merged.appendObserver(&mergedCells);
        plain.appendObserver(&plainCells);
        // In about half of the rounds up to three row or column edits come before the writes, and
        // in about a third some are mixed in among them, one in 50 or so. Of `among`, only whether
        // it is above 0 counts.
        const int before = rng() % 2 ? int(rng() % 4) : 0;
        const int among  = rng() % 3 ? 0 : 1 + int(rng() % 3);
        const int writes = int(rng() % 400);
        // `plain` gets no transaction: its events go out one at a time, so that its observer does
        // the merging with the set.
        merged.beginTransaction();
        for (int k = 0; k < before; ++k) {
            randomEdit(&rng, true, 0, &merged, &plain);
        }
        for (int k = 0; k < writes; ++k) {
            // Each write has a value of its own. `fill` reaches 29 * 10 + 69 = 359 at most, so
            // 1000 and up can't be confused with it, and the cell comparison at the end tells a
            // lost write from one that was overwritten.
            randomEdit(&rng, among > 0 && rng() % 50 == 0, 1000 + k, &merged, &plain);
        }
        // The limit is drawn again at each check and is never above 2, so the loop ends after two
        // edits at the latest.
        for (int k = 0; k < int(rng() % 3); ++k) {
            randomEdit(&rng, true, 0, &merged, &plain);
        }
        merged.endTransaction();
        std::pmr::vector<CellRange> expected;
        plainCells.set.collectUpdates(&expected);
        // Compares the rectangles one by one in their order: the same cells cut up in another way,
        // or listed in another order, would fail.
        ASSERT_EQ(std::vector<CellRange>(expected.begin(), expected.end()), mergedCells.cells)
            << "round " << round;
        ASSERT_EQ(plain.numRows(), merged.numRows());
        ASSERT_EQ(plain.numColumns(), merged.numColumns());
        for (int r = 0; r < merged.numRows(); ++r) {
            for (int c = 0; c < merged.numColumns(); ++c) {
                ASSERT_EQ(cell(plain, r, c), cell(merged, r, c)) << "round " << round;
            }
        }
    }
}

// Notes the visited cells as row,column=value, which needs integer cells. `visitOwned` drops what
// it gets, so a value handed over that way would be missing from `visits` and fail the test.
class Collector : public tukp::TableValueVisitor {
  public:
    Lines visits;
    void  visitOwned(int, int, const kemd::Datum &) override {}
    void  visit(int row, int column, const kemd::Datum &value) override
    {
        visits.push_back(std::to_string(row) + "," + std::to_string(column)
                         + "=" + std::to_string(value.theInteger()));
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(BasicTableTest, VisitAndCopy)
{
    kyrma::TestAllocator allocator;
    {
        BasicTable table(&allocator);
        fill(&table, 3, 2);
        tukp::TestInstrumentor recorder;
        table.setInstrumentor(&recorder);
        Collector              visitor;
        // Asks for rows 1 and 2 of column 1, to be reported from (5, 0) on: cell (1, 1) with 11
        // arrives as 5,0 and cell (2, 1) with 21 as 6,0.
        const tukp::CellWindow window{5, 1, 2, 0, 1, 1};
        table.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
        EXPECT_EQ(Lines({"5,0=11", "6,0=21"}), visitor.visits);
        EXPECT_EQ(Lines({"begin visitCellValues", "end"}), recorder.log());
        EXPECT_EQ(1, table.statistics()->windowsInCount);

        tukb::RowStore copy(&allocator);
        // Gives the copy seven rows and no columns, so the assignment has to replace another shape
        // with the table's 3 x 2.
        copy.insertRows(IndexRange{0, 7});
        copy.assignFromTable(table);
        ASSERT_EQ(3, copy.numRows());
        ASSERT_EQ(2, copy.numColumns());
        EXPECT_EQ(21, copy.cell(2, 1).theInteger());
        const std::string text(30, 'x');
        kemd::ManagedDatum value(&allocator);
        value.adopt(kemd::Datum::copyString(text, &allocator));
        table.setValue(0, 0, value.datum());
        table.removeCols(IndexRange{1, 1});
        // Copies over the cells of the first copy: a string comes where a number was, and one
        // column goes. Table and copy each free their string when they end, so a shared block
        // would show in the mismatch count below.
        copy.assignFromTable(table);
        EXPECT_EQ(1, copy.numColumns());
        EXPECT_EQ(text, copy.cell(0, 0).theString());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

}  // namespace
}  // namespace tukb_basictable_t

namespace tukb_basictable_t {
namespace {

// An edit whose allocation fails leaves the table its own cells: later
// writes, the removal of every row and column and the table's end free
// each block once and no other.
// What a view that follows a table by its events alone holds: the cells as
// texts, inserted and updated ones read from the table at each event.
class Mirror : public tukp::TableObserver {
  public:
    // Keeps a reference, so the table has to outlive the mirror. The cells are read in full once,
    // and from then on events bring them up to date.
    explicit Mirror(const BasicTable &table)
    : d_table(table)
    , d_cells(read(table))
    {
    }

    void setEventPending(const tukp::Table *) override { d_pending = true; }
    bool isEventPending() const override { return d_pending; }

    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        d_pending = false;
        // The columns go first, and only in the rows the mirror has already. Rows inserted by the
        // call below are made with the table's new width, so a column edit applied after it would
        // widen or narrow them twice.
        for (std::vector<std::string> &row : d_cells) {
            apply(&row, event.version, event.columnDeletes, event.columnMoveRanges,
                  event.columnMoves, event.columnInserts, std::string(k_NEW));
        }
        apply(&d_cells, event.version, event.rowDeletes, event.rowMoveRanges, event.rowMoves,
              event.rowInserts,
              std::vector<std::string>(std::size_t(d_table.numColumns()), k_NEW));
        // Checked before any cell is marked, since a rectangle that doesn't fit would make `at`
        // throw. After noting the failure the mirror reads the table afresh, so one bad event
        // doesn't make each later one fail as well.
        bool shaped = int(d_cells.size()) == d_table.numRows();
        for (const std::vector<std::string> &row : d_cells) {
            shaped = shaped && int(row.size()) == d_table.numColumns();
        }
        if (!shaped) {
            ADD_FAILURE() << "the event leaves the copy another shape than the table";
            d_cells = read(d_table);
            return;
        }
        // Updated cells are just marked here, as inserted ones are already. The loop after it then
        // reads each marked cell once, also where rectangles overlap.
        for (const CellRange &cells : event.cellUpdates) {
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                for (int c = cells.columnStart; c < cells.columnStart + cells.columnCount; ++c) {
                    at(r, c) = k_NEW;
                }
            }
        }
        for (int r = 0; r < int(d_cells.size()); ++r) {
            for (int c = 0; c < int(d_cells[std::size_t(r)].size()); ++c) {
                if (at(r, c) == k_NEW) {
                    at(r, c) = text(d_table, r, c);
                }
            }
        }
    }

    const std::vector<std::vector<std::string>> &cells() const { return d_cells; }

    static std::string text(const BasicTable &table, int row, int column)
    {
        // Goes through the stream operator, so that a null has a text to compare as well.
        kemd::ManagedDatum buffer;
        std::ostringstream out;
        out << *table.valuePtr(&buffer, row, column);
        return out.str();
    }

    static std::vector<std::vector<std::string>> read(const BasicTable &table)
    {
        std::vector<std::vector<std::string>> cells(std::size_t(table.numRows()));
        for (int r = 0; r < table.numRows(); ++r) {
            for (int c = 0; c < table.numColumns(); ++c) {
                cells[std::size_t(r)].push_back(text(table, r, c));
            }
        }
        return cells;
    }

  private:
    // Marks a cell that still has to be read from the table. It is compared as text, and the
    // integers and nulls of the test that uses the mirror never print like this.
    static constexpr const char *k_NEW = "<new>";

    std::string &at(int row, int column)
    {
        // The checked `at` of the vectors throws for a cell outside the mirror, where plain
        // indexing would write past the end.
        return d_cells.at(std::size_t(row)).at(std::size_t(column));
    }

    // Serves rows and columns alike: `values` is the list of rows or the cells of one row, and
    // `fresh` is what an insert puts in. Deletes come first, then moves, then inserts, so that the
    // inserts land at positions of the new shape.
    template <class VECTOR, class VALUE>
    static void apply(VECTOR                        *values,
                      int                            version,
                      tukt::Span<IndexRange>         deletes,
                      tukt::Span<IndexRange>         moveRanges,
                      tukt::Span<tukt::IndexMove>    moves,
                      tukt::Span<IndexRange>         inserts,
                      const VALUE                   &fresh)
    {
        for (const IndexRange &range : deletes) {
            // Each range applies to what the ranges before it left. A failed assertion returns
            // from this function and no further, so `processEvent` goes on to its shape check.
            ASSERT_LE(std::size_t(range.position + range.count), values->size());
            values->erase(values->begin() + range.position,
                          values->begin() + range.position + range.count);
        }
        // An event of version 0 gives its moves one by one; any other gives a single order of
        // ranges.
        if (version != 0) {
            tukxi::PermutationUtil::applyRangeOrder(values, moveRanges, 0);
        }
        else {
            tukxi::PermutationUtil::applyMoves(values, moves);
        }
        for (const IndexRange &range : inserts) {
            ASSERT_LE(std::size_t(range.position), values->size());
            values->insert(values->begin() + range.position, std::size_t(range.count), fresh);
        }
    }

    const BasicTable                      &d_table;
    std::vector<std::vector<std::string>>  d_cells;
    bool                                   d_pending = false;
};

TEST(BasicTableTest, ATransactionLeftOpenAfterAFailedEditStillEndsInStep)
{
    // A caller without a guard: an edit of an open transaction fails (the
    // allocator fails from its k-th request on), the caller goes on with
    // the transaction open, makes more edits in it and ends it.  The table's
    // observer must then hold what the table holds, and go on in step.
    struct Case {
        const char                        *name;
        std::function<void(BasicTable *)> edit;
    };
    const Case cases[] = {
        {"scattered rows", [](BasicTable *t) {
             for (int i = 0; i < 12; ++i) {
                 t->removeRows(IndexRange{3 + 4 * i, 1});
                 t->insertRows(IndexRange{1 + 5 * i, 2});
                 // Row 2 + 5 * i is the second of the two rows just inserted, so each of these
                 // writes hits a row that is new in the same transaction.
                 t->setValue(2 + 5 * i, 1, integer(1000 + i));
             }
         }},
        {"single cells", [](BasicTable *t) {
             for (int i = 0; i < 150; ++i) {
                 // The column is the row modulo 3, so the 150 writes fall on 60 cells, each
                 // written two or three times: i = 0, 60 and 120 all go to (0, 0).
                 t->setValue((i * 7) % 60, i % 3, integer(2000 + i));
             }
         }},
        {"columns and cells", [](BasicTable *t) {
             t->setValue(1, 1, integer(3500));
             t->insertCols(IndexRange{0, 1});
             t->setValue(2, 0, integer(3501));
             t->insertRows(IndexRange{5, 3});
             t->setValue(6, 3, integer(3502));
             // The insert at the front has pushed old column 1 to 2, so this removes the column of
             // the first write. The merged event must not name that cell any more.
             t->removeCols(IndexRange{2, 1});
         }},
        {"moves and columns", [](BasicTable *t) {
             t->setValue(4, 2, integer(3000));
             // Swaps the halves of the 60 rows, which takes the cell written at row 4 to row 34.
             // The last step of the case then removes its column: old 2 is at 3 after the insert.
             const IndexRange order[] = {{30, 30}, {0, 30}};
             t->moveRows(tukt::Span<IndexRange>(order, 2));
             t->insertCols(IndexRange{1, 1});
             t->setValue(5, 1, integer(3001));
             t->removeRows(IndexRange{10, 5});
             t->removeCols(IndexRange{3, 1});
         }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        int failed = 0;
        // Each round starts from a new table and lets one more request through than the last, so
        // each point at which the edit allocates gets its turn to fail.
        for (int k = 0;; ++k) {
            ASSERT_LT(k, 5000) << "never got through";
            kyrma::TestAllocator allocator;
            bool                 threw = false;
            {
                BasicTable table(&allocator);
                fill(&table, 60, 3);
                Mirror mirror(table);
                table.appendObserver(&mirror);
                table.beginTransaction();
                // Set after the table, the mirror and the transaction are ready, so it is the
                // edit's own requests that fail.
                allocator.setAllocationLimit(k);
                try {
                    test.edit(&table);
                }
                catch (const std::bad_alloc &) {
                    threw = true;
                }
                // Lifts the limit, so the edits that follow have the memory they need and aren't
                // expected to throw.
                allocator.setAllocationLimit(-1);
                // Scattered edits up to the table's end, in the same
                // transaction.
                for (int r = table.numRows() - 2; r > 0; r -= 5) {
                    table.removeRows(IndexRange{r, 1});
                    // `r` stays above 0, so `r` - 1 is a row of the table. Going up from the end,
                    // a removal doesn't shift the rows still to be visited.
                    table.setValue(r - 1, 0, integer(4000 + r));
                }
                table.insertRows(IndexRange{table.numRows(), 3});
                // Takes the three rows just inserted and one older row, so a delete meets an
                // insert of the same transaction and goes past it.
                table.removeRows(IndexRange{table.numRows() - 4, 4});
                table.insertRows(IndexRange{0, 2});
                // Leaves no row from before or within the transaction; the eight appended next are
                // all the table has when the transaction ends.
                table.removeRows(IndexRange{0, table.numRows()});
                table.appendRows(8);
                for (int r = 0; r < 8; ++r) {
                    table.setValue(r, r % table.numColumns(), integer(4500 + r));
                }
                table.endTransaction();
                EXPECT_EQ(Mirror::read(table), mirror.cells()) << k;
                // After the transaction, a write and a removal go out as events of their own, and
                // the mirror has to follow these as well.
                table.setValue(0, 0, integer(5000));
                table.removeRows(IndexRange{1, 2});
                EXPECT_EQ(Mirror::read(table), mirror.cells()) << k;
                table.removeObserver(&mirror);
            }
            EXPECT_EQ(0, allocator.numBlocksInUse()) << k;
            EXPECT_EQ(0, allocator.numMismatches()) << k;
            if (::testing::Test::HasFailure()) {
                return;  // the first failing case says enough
            }
            // The limit was high enough for the whole edit, so a higher one would show nothing
            // new.
            if (!threw) {
                break;
            }
            ++failed;
        }
        // An edit that got through at the first try, with no request allowed, would have tested
        // nothing.
        EXPECT_LT(0, failed) << "never reached the allocator";
    }
}

TEST(BasicTableTest, AFailedAllocationInAnEditLeavesTheCellsItsOwn)
{
    // The datums made below refer to characters kept here. A deque leaves its strings in place
    // when it grows at the back; a vector could move them and leave the datums without their text.
    std::deque<std::string> texts;
    auto text = [&](int n) {
        // Gives 40 to 48 characters of a letter from a to g. These strings don't come from the
        // table's allocator, so its counts show the table's clones and not the test's texts.
        texts.emplace_back(std::size_t(40 + n % 9), char('a' + n % 7));
        return kemd::Datum::createStringRef(texts.back(), nullptr);
    };
    struct Edit {
        const char                        *name;
        std::function<void(BasicTable *)> apply;
    };
    const Edit edits[] = {
        {"rows appended", [&](BasicTable *t) { t->appendRows(40); }},
        {"rows inserted", [&](BasicTable *t) { t->insertRows(IndexRange{3, 17}); }},
        {"rows inserted by a writer", [&](BasicTable *t) {
             // Local, so that a write that throws still releases the writer on the way out and the
             // table can be edited afterwards.
             Writer writer;
             t->insertRows(&writer, IndexRange{2, 9});
             for (int r = 0; r < 9; ++r) {
                 writer->setValue(r, r % 3, text(r));
                 // In rows 1, 4 and 7 the text went to column 1 too, so the number frees a string
                 // written a moment before.
                 writer->setValue(r, 1, integer(r));
             }
             writer.reset();
         }},
        {"columns inserted", [&](BasicTable *t) { t->insertCols(IndexRange{1, 2}); }},
        {"columns inserted into rows without any", [&](BasicTable *t) {
             t->removeCols(IndexRange{0, 3});
             t->insertCols(IndexRange{0, 2});
         }},
        {"rows moved", [&](BasicTable *t) {
             const IndexRange order[] = {{10, 14}, {0, 10}};
             t->moveRows(tukt::Span<IndexRange>(order, 2));
         }},
        {"texts written", [&](BasicTable *t) {
             // Column r % 3 of row r holds a text from the set-up, so each write puts one string
             // in place of another: a clone that fails must leave the old one owned once.
             for (int r = 0; r < 24; ++r) t->setValue(r, r % 3, text(100 + r));
         }},
        {"columns and cells in one transaction", [&](BasicTable *t) {
             // Ended as a caller's guard ends it, whatever fails.
             t->beginTransaction();
             try {
                 t->setValue(1, 1, text(7));
                 t->insertCols(IndexRange{0, 1});
                 t->setValue(2, 0, text(8));
                 t->insertRows(IndexRange{5, 3});
                 t->setValue(6, 3, text(9));
                 t->removeCols(IndexRange{2, 1});
             }
             catch (...) {
                 // Ended before the exception goes on, so that the checks after the edit run
                 // outside a transaction, while the loop below still learns that the edit failed.
                 t->endTransaction();
                 throw;
             }
             t->endTransaction();
         }},
        {"a window written", [&](BasicTable *t) {
             Writer writer;
             // Covers rows 2 to 11 in full, so texts are written over the texts, numbers and nulls
             // of the set-up.
             t->windowWriter(&writer, CellRange{2, 10, 0, 3});
             for (int r = 0; r < 10; ++r) {
                 for (int c = 0; c < 3; ++c) writer->setValue(r, c, text(r + c));
             }
             writer.reset();
         }},
    };
    // Each edit fails somewhere, with or without an observer.
    std::map<std::string, int> failures;
    for (const bool observed : {false, true}) {
        for (const Edit &edit : edits) {
            SCOPED_TRACE(::testing::Message() << edit.name << (observed ? ", observed" : ""));
            for (int k = 0;; ++k) {
                ASSERT_LT(k, 5000) << "never got through";
                kyrma::TestAllocator allocator;
                bool                 threw = false;
                {
                    BasicTable        table(&allocator);
                    TestTableObserver observer;
                    table.insertCols(IndexRange{0, 3});
                    table.appendRows(24);
                    for (int r = 0; r < 24; ++r) {
                        // Each row gets a text, a number and a null whose places shift from row to
                        // row: row 0 has text, number, null and row 1 has null, text, number.
                        table.setValue(r, r % 3, text(r));
                        table.setValue(r, (r + 1) % 3, integer(r));
                    }
                    if (observed) {
                        table.appendObserver(&observer);
                    }
                    allocator.setAllocationLimit(k);
                    try {
                        edit.apply(&table);
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.setAllocationLimit(-1);
                    // The cells read, written over and removed.
                    for (int r = 0; r < table.numRows(); ++r) {
                        for (int c = 0; c < table.numColumns(); ++c) {
                            kemd::ManagedDatum buffer;
                            table.getValue(&buffer, r, c);
                        }
                    }
                    // The edit may have stopped when the table had no columns left, as the one
                    // that removes them first can, so the writes below are made only when there
                    // are some.
                    const int columns = table.numColumns();
                    for (int r = 0; r < table.numRows() && columns > 0; r += 2) {
                        table.setValue(r, 0, text(300 + r));
                    }
                    table.insertRows(IndexRange{0, 2});
                    if (columns > 0) {
                        table.setValue(1, columns - 1, text(5));
                    }
                    // Frees the cells by removing them while the table lives, rows first, so a
                    // cell that owns a wrong block, or a block it shares, is met here and not just
                    // at the table's end.
                    table.removeRows(IndexRange{0, table.numRows()});
                    table.removeCols(IndexRange{0, table.numColumns()});
                    if (observed) {
                        table.removeObserver(&observer);
                    }
                }
                EXPECT_EQ(0, allocator.numBlocksInUse()) << k;
                EXPECT_EQ(0, allocator.numMismatches()) << k;
                if (::testing::Test::HasFailure()) {
                    return;  // the first failing case says enough
                }
                if (!threw) {
                    break;
                }
                // Counted by name over both rounds, observed or not. An edit still at 0 after the
                // loops never had a request fail, and the last check reports it.
                ++failures[edit.name];
            }
        }
    }
    for (const Edit &edit : edits) {
        EXPECT_LT(0, failures[edit.name]) << edit.name << ": never reached the allocator";
    }
}

}  // namespace
}  // namespace tukb_basictable_t
