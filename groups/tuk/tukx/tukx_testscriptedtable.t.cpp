/*
 * Checks a scripted table by the event lines it sends, by its refusal of events that do not fit,
 * and by the rows left after events are applied. `fill` puts each row's original index in the
 * first column, so `column(table, 0)` shows where rows went. The last test separates `apply` from
 * `emit`, so that values can be put in between and a shadow copy judges the finished state.
 */
#include <tukx_testscriptedtable.h>

#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tukx_testscriptedtable_t {
namespace {

using kemd::Datum;
using tukx::TestScriptedTable;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

// Reads column `c` from top to bottom. A cell that holds no integer comes out as -1, a value the
// tests never store, so an inserted empty row stays visible.
Ints column(const TestScriptedTable &table, int c)
{
    Ints out;
    for (int r = 0; r < table.numRows(); ++r) {
        kemd::ManagedDatum d;
        table.getValue(&d, r, c);
        out.push_back(d.datum().type() == Datum::e_INTEGER ? d.datum().theInteger()
                                                            : -1);
    }
    return out;
}

// Row r becomes (r, 10 * r). One-column tables are handed the second value as well; the tests on
// them look at column 0 only. Returning the table lets `appendObserver` be chained on once the
// rows are in.
TestScriptedTable &fill(TestScriptedTable *table, int rows)
{
    for (int r = 0; r < rows; ++r) {
        table->appendRow({Datum::createInteger(r), Datum::createInteger(10 * r)});
    }
    return *table;
}

TEST(TestScriptedTableTest, ShortcutsEmitTheirEventInTheAskedEncoding)
{
    TestScriptedTable        table({"a", "b"});
    tukpi::TestTableObserver observer;
    fill(&table, 4).appendObserver(&observer);
    // An order lists, for each new position, the old row that goes there; the last argument picks
    // the encoding. {3, 0, 1, 2} is two runs, one row from 3 and three rows from 0, hence (3, 1)
    // (0, 3).
    EXPECT_TRUE(table.moveRows({3, 0, 1, 2}, 1));
    EXPECT_TRUE(table.moveRows({1, 0, 2, 3}, 0));
    EXPECT_TRUE(table.insertRows(1, {{Datum::createInteger(7)}}));
    EXPECT_TRUE(table.removeRows(0, 2));
    EXPECT_TRUE(table.setCells(0, 0, {Datum::createInteger(5), Datum::createInteger(6)}));
    EXPECT_TRUE(table.insertColumn(1, "c"));
    // Columns run a b, then a c b, then b a c, and removing position 0 leaves a c. So column 0 is
    // `a` again below and `b` is no longer found.
    EXPECT_TRUE(table.moveColumns({2, 0, 1}, 1));
    EXPECT_TRUE(table.removeColumns(0, 1));
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(3, 1) (0, 3)] }",
                     "{ version 0 rowMoves [(0, 1, 1)] }",
                     "{ version 0 rowInserts [(1, 1)] }",
                     "{ version 0 rowDeletes [(0, 2)] }",
                     "{ version 0 cellUpdates [(0, 1, 0, 2)] }",
                     "{ version 0 columnInserts [(1, 1)] }",
                     "{ version 1 columnMoveRanges [(2, 1) (0, 2)] }",
                     "{ version 0 columnDeletes [(0, 1)] }"}),
              observer.events());
    // Rows 3 0 1 2, then 0 3 1 2, 7 inserted at 1, two removed: 1 2.
    EXPECT_EQ("a", table.columnInfo(0).name);
    EXPECT_EQ((Ints{5, 1, 2}), column(table, 0));
    EXPECT_EQ(-1, table.columnIndex("b"));
    // The observer is declared after the table and is destroyed first, so it has to be detached
    // here.
    table.removeObserver(&observer);
}

TEST(TestScriptedTableTest, EventsThatDoNotFitAreRefusedWhole)
{
    TestScriptedTable        table({"a"});
    tukpi::TestTableObserver observer;
    fill(&table, 3).appendObserver(&observer);
    const tukt::IndexRange up[]   = {{1, 1}, {2, 1}};  // not descending
    const tukt::IndexRange far[]  = {{2, 5}};
    const tukt::IndexRange half[] = {{0, 2}};           // order misses row 2
    // Three rows moved to start at 1 would end at 4, one past the end of the table.
    const tukt::IndexMove  out[]  = {{0, 3, 1}};
    const tukt::CellRange  wide[] = {{0, 1, 0, 2}};
    const tukt::IndexRange past[] = {{4, 1}};  // beyond the end
    std::vector<tukt::TableEvent> events(6);
    events[0].rowDeletes    = tukt::Span<tukt::IndexRange>(up, 2);
    events[1].rowDeletes    = tukt::Span<tukt::IndexRange>(far, 1);
    events[2]               = tukt::TableEvent(1);
    events[2].rowMoveRanges = tukt::Span<tukt::IndexRange>(half, 1);
    events[3].rowMoves      = tukt::Span<tukt::IndexMove>(out, 1);
    events[4].cellUpdates   = tukt::Span<tukt::CellRange>(wide, 1);
    events[5].rowInserts    = tukt::Span<tukt::IndexRange>(past, 1);
    for (const tukt::TableEvent &event : events) {
        EXPECT_FALSE(table.fits(event)) << event;
        EXPECT_FALSE(table.applyAndEmit(event));
    }
    // An order has to name all three rows, and row 3 in the next call is one past the last.
    EXPECT_FALSE(table.moveRows({0, 1}, 0));
    EXPECT_FALSE(table.setCells(3, 0, {Datum::createInteger(0)}));
    EXPECT_TRUE(observer.events().empty());
    EXPECT_EQ((Ints{0, 1, 2}), column(table, 0));
    table.removeObserver(&observer);
}

TEST(TestScriptedTableTest, BothEncodingsOfAnOrderGiveTheSameRows)
{
    std::mt19937 random(3);
    for (int round = 0; round < 50; ++round) {
        const int         n = 1 + int(random() % 12);
        TestScriptedTable a({"v"}), b({"v"});
        fill(&a, n);
        fill(&b, n);
        Ints order(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        ASSERT_TRUE(a.moveRows(order, 0));
        ASSERT_TRUE(b.moveRows(order, 1));
        // Row i held i before the move, so column 0 now reads exactly as the order itself: {2, 0,
        // 1} leaves 2, 0, 1.
        EXPECT_EQ(order, column(a, 0));
        EXPECT_EQ(order, column(b, 0));
    }
}

TEST(TestScriptedTableTest, ACompoundEventAppliesInEventOrderAndTheShadowFollows)
{
    kyrma::TestAllocator allocator;
    {
        TestScriptedTable table({"a", "b"}, &allocator);
        fill(&table, 5);
        tukx::TestTableShadow shadow(&table);
        table.appendObserver(&shadow);
        const tukt::IndexRange deletes[] = {{3, 1}, {0, 1}};
        // Two rows from position 0 are to start at position 1 of the result: 1 2 4 becomes 4 1 2.
        const tukt::IndexMove  moves[]   = {{0, 2, 1}};
        const tukt::IndexRange inserts[] = {{3, 1}};
        const tukt::CellRange  cells[]   = {{0, 1, 1, 1}};
        tukt::TableEvent       event;
        event.rowDeletes  = tukt::Span<tukt::IndexRange>(deletes, 2);
        event.rowMoves    = tukt::Span<tukt::IndexMove>(moves, 1);
        event.rowInserts  = tukt::Span<tukt::IndexRange>(inserts, 1);
        event.cellUpdates = tukt::Span<tukt::CellRange>(cells, 1);
        ASSERT_TRUE(table.apply(event));
        // 1 2 4 less 3 and 0, then 4 first, then a new row at the end.
        EXPECT_EQ((Ints{4, 1, 2, -1}), column(table, 0));
        // The values go in after `apply` has made the row and before `emit`, because the shadow
        // reads the inserted row and the updated cell (0, 1) from the table when the event
        // arrives.
        table.put(3, 0, Datum::createInteger(8));
        table.put(0, 1, Datum::createStringRef("a text long enough to need a block",
                                               nullptr));
        table.emit(event);
        EXPECT_EQ("", shadow.failure());
        table.removeObserver(&shadow);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukx_testscriptedtable_t
