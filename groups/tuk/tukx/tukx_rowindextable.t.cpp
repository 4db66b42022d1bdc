/*
 * Checks the row index view over a small scripted base table: its reads, its refused writes and
 * the events it derives from base changes. Fixture builds the base, hands it to the view and
 * attaches an observer that records emitted events as text. A test changes the base through a raw
 * pointer and compares what take() returns with the expected lines. Collector does the same for
 * visited cells.
 */
#include <tukx_rowindextable.h>

#include <tukx_testscriptedtable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tukx_rowindextable_t {
namespace {

using kemd::Datum;
using tukx::RowIndexTable;
using tukx::TestScriptedTable;
using Lines = std::vector<std::string>;

struct Fixture {
    // Not owned: the view owns the table, so this pointer is good only while `view` lives.
    TestScriptedTable             *base;
    std::unique_ptr<RowIndexTable> view;
    tukpi::TestTableObserver       observer;

    explicit Fixture(int rows)
    {
        auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            nullptr, std::vector<std::string>{"a", "b"});
        for (int r = 0; r < rows; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(-r)});
        }
        // Has to be read before the move below, which empties `table`.
        base = table.get();
        view = std::make_unique<RowIndexTable>(
            "left", kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
    }
    // Hands out the events recorded since the last call and clears them, so a second call in a row
    // gives an empty list.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

struct Collector : tukp::TableValueVisitor {
    std::vector<std::string> seen;
    // Forwards to visit, so both kinds of delivery leave the same line in `seen`.
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    void visit(int row, int column, const Datum &value) override
    {
        seen.push_back(std::to_string(row) + "," + std::to_string(column) + "="
                       + std::to_string(value.theInteger()));
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(RowIndexTableTest, CellsReadTheirRowAndCheckedReadsStayInRange)
{
    Fixture f(3);
    EXPECT_EQ(3, f.view->numRows());
    EXPECT_EQ(1, f.view->numColumns());
    for (int r = 0; r < 3; ++r) {
        kemd::ManagedDatum value;
        f.view->getValue(&value, r, 0);
        EXPECT_EQ(r, value.datum().theInteger());
        EXPECT_EQ(0, f.view->getValueChecked(&value, r, 0));
        EXPECT_EQ(r, value.datum().theInteger());
    }
    kemd::ManagedDatum value;
    // The three refusals probe one past the last row, one past the last column and one before the
    // first row.
    EXPECT_EQ(-1, f.view->getValueChecked(&value, 3, 0));
    EXPECT_EQ(-1, f.view->getValueChecked(&value, 0, 1));
    EXPECT_EQ(-1, f.view->getValueChecked(&value, -1, 0));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&value, 3, 0));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&value, 0, 1));
    ASSERT_NE(nullptr, f.view->valuePtrChecked(&value, 2, 0));
    // Reads the holder, not the returned pointer, which shows that the call filled the caller's
    // buffer.
    EXPECT_EQ(2, value.datum().theInteger());

    EXPECT_EQ("left", f.view->columnInfo(0).name);
    EXPECT_EQ(tukp::ColumnType::e_INT, f.view->columnInfo(0).type);
    EXPECT_EQ(0, f.view->columnIndex("left"));
    // "a" is a column of the base, and the view does not look names up there.
    EXPECT_EQ(-1, f.view->columnIndex("a"));
}

TEST(RowIndexTableTest, VisitsReadTheSourceRowsOfTheFirstColumnOnly)
{
    Fixture f(5);
    Collector              collector;
    // The first window maps source rows 2-4 to target rows 10-12 at target column 7; it asks for
    // two columns but gets one value per row. The second has four rows and no columns, so it adds
    // nothing.
    const std::vector<tukp::CellWindow> windows = {{10, 2, 3, 7, 0, 2},
                                                   {0, 0, 4, 0, 0, 0}};
    f.view->visitCellValues(&collector, tukt::Span<tukp::CellWindow>(windows));
    EXPECT_EQ((std::vector<std::string>{"10,7=2", "11,7=3", "12,7=4"}),
              collector.seen);
}

TEST(RowIndexTableTest, WritesAreRefusedWithoutAMessage)
{
    Fixture          f(2);
    tukp::TableError error;
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 0, 0, Datum::createInteger(9)));
    EXPECT_TRUE(error.message.empty());
    // The unchecked write has no result to test, so the cell is read back: it still holds its row,
    // 1, and no event was emitted.
    f.view->setValue(1, 0, Datum::createInteger(9));
    kemd::ManagedDatum value;
    f.view->getValue(&value, 1, 0);
    EXPECT_EQ(1, value.datum().theInteger());
    EXPECT_TRUE(f.take().empty());
}

TEST(RowIndexTableTest, BaseEventsBecomeRowChangesAndRowCellUpdates)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(TestScriptedTable *);
        Lines       expected;
    };
    const Case cases[] = {
        {"update of rows 2-4 in any column",
         [](TestScriptedTable *b) {
             tukt::CellRange  cell{2, 3, 1, 1};
             tukt::TableEvent e;
             e.cellUpdates = tukt::Span<tukt::CellRange>(&cell, 1);
             b->applyAndEmit(e);
         },
         {"{ version 0 cellUpdates [(2, 3, 0, 1)] }"}},
        {"insert of rows 5-6 with updates of 4-6",
         [](TestScriptedTable *b) {
             // The update covers rows 4-6 in the new numbering; taking out the inserted rows 5-6
             // leaves row 4 alone.
             tukt::IndexRange insert{5, 2};
             tukt::CellRange  cell{4, 3, 0, 2};
             tukt::TableEvent e;
             e.rowInserts  = tukt::Span<tukt::IndexRange>(&insert, 1);
             e.cellUpdates = tukt::Span<tukt::CellRange>(&cell, 1);
             b->applyAndEmit(e);
         },
         {"{ version 0 rowInserts [(5, 2)] cellUpdates [(4, 1, 0, 1)] }"}},
        {"overlapping updates merge; two inserts taken out",
         [](TestScriptedTable *b) {
             // Positions count rows before the inserts, highest first: the one at 1 pushes the one
             // at 4 to new row 5. The updates 0-2 and 2-6 share row 2 and merge into 0-6 before
             // the two rows are taken out.
             tukt::IndexRange inserts[] = {{4, 1}, {1, 1}};
             tukt::CellRange  cells[]   = {{0, 3, 0, 1}, {2, 5, 1, 1}};
             tukt::TableEvent e;
             e.rowInserts  = tukt::Span<tukt::IndexRange>(inserts, 2);
             e.cellUpdates = tukt::Span<tukt::CellRange>(cells, 2);
             b->applyAndEmit(e);
         },
         // New rows 1 and 5 are the inserts; 0, 2-4 and 6 remain.
         {"{ version 0 rowInserts [(4, 1) (1, 1)] cellUpdates [(0, 1, 0, 1) "
          "(2, 3, 0, 1) (6, 1, 0, 1)] }"}},
        {"a column insert updates the whole column",
         [](TestScriptedTable *b) { b->insertColumn(1, "c"); },
         {"{ version 0 cellUpdates [(0, 6, 0, 1)] }"}},
        {"a column delete updates the whole column",
         [](TestScriptedTable *b) { b->removeColumns(0, 1); },
         {"{ version 0 cellUpdates [(0, 6, 0, 1)] }"}},
        {"row moves pass unchanged in their own form",
         [](TestScriptedTable *b) { b->moveRows({1, 0, 2, 3, 4, 5}, 1); },
         {"{ version 1 rowMoveRanges [(1, 1) (0, 1) (2, 4)] }"}},
        {"row deletes pass unchanged",
         [](TestScriptedTable *b) { b->removeRows(1, 2); },
         {"{ version 0 rowDeletes [(1, 2)] }"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new six-row base per case keeps the cases independent and explains the (0, 6, 0, 1) of
        // the column changes.
        Fixture f(6);
        c.change(f.base);
        EXPECT_EQ(c.expected, f.take());
        EXPECT_EQ(f.base->numRows(), f.view->numRows());
        EXPECT_FALSE(f.view->isEventPending());
    }
}

TEST(RowIndexTableTest, AColumnChangeOfAnEmptyBaseUpdatesNothing)
{
    Fixture f(0);
    f.base->insertColumn(0, "c");
    // One event still arrives, with no changes in it: the view passes the base's event on even
    // when it has no row to update.
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
}

}  // namespace
}  // namespace tukx_rowindextable_t
