/*
 * Checks the transposed view over a small base table whose cells hold distinct numbers. The
 * fixture hands the base to the view but keeps a pointer to it, so tests can change the base and
 * watch what leaves the view. One observer records the events as text, the other replays them on a
 * copy and keeps the first mismatch. Exact text pins the simple events, while the copy judges
 * moves and random sequences.
 */
#include <tukx_transposetabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tukx_transposetabletransformer_t {
namespace {

using kemd::Datum;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using tukx::TransposeTableTransformer;
using Lines = std::vector<std::string>;

struct Fixture {
    // Owned by `view` and valid only as long as it.
    TestScriptedTable                         *base;
    std::unique_ptr<TransposeTableTransformer> view;
    tukpi::TestTableObserver                   observer;
    std::unique_ptr<TestTableShadow>           shadow;

    Fixture(int rows, int columns)
    {
        std::vector<std::string> names;
        for (int c = 0; c < columns; ++c) {
            names.push_back("c" + std::to_string(c));
        }
        auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(nullptr,
                                                                    names);
        for (int r = 0; r < rows; ++r) {
            std::vector<Datum> values;
            for (int c = 0; c < columns; ++c) {
                // With at most 10 columns, row and column can be read off the value: 12 is row 1,
                // column 2.
                values.push_back(Datum::createInteger(10 * r + c));
            }
            table->appendRow(values);
        }
        // Taken before `table` is moved from below.
        base = table.get();
        view = std::make_unique<TransposeTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        // The rows went in before any observer was attached, so the first `take` holds no events
        // from the filling.
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~Fixture() { view->removeObserver(shadow.get()); }

    // Empties the record as it reads it, so each expectation sees only the events since the
    // previous call.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(TransposeTableTransformerTest, SwapsRowsAndColumns)
{
    Fixture f(2, 3);
    EXPECT_EQ(3, f.view->numRows());
    EXPECT_EQ(2, f.view->numColumns());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(TestTableShadow::cellText(*f.base, c, r),
                      TestTableShadow::cellText(*f.view, r, c));
        }
    }
    EXPECT_EQ("12", TestTableShadow::cellText(*f.view, 2, 1));
    kemd::ManagedDatum value;
    // The view is 3 by 2, so column 2 here and row 3 in the next call are each one past the end.
    EXPECT_EQ(-1, f.view->getValueChecked(&value, 0, 2));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&value, 3, 0));
}

TEST(TransposeTableTransformerTest, ColumnsAreUnnamed)
{
    Fixture f(2, 3);
    EXPECT_EQ("", f.view->columnInfo(0).name);
    EXPECT_EQ("", f.view->columnInfo(1).name);
    EXPECT_EQ(0, f.view->columnIndex(""));
    EXPECT_EQ(-1, f.view->columnIndex("c0"));
    // Three base columns but no rows: the view has 3 rows and no column for the empty name to
    // match.
    Fixture empty(0, 3);
    EXPECT_EQ(0, empty.view->numColumns());
    EXPECT_EQ(-1, empty.view->columnIndex(""));
}

TEST(TransposeTableTransformerTest, BaseEventsComeOutTransposed)
{
    Fixture f(2, 3);
    ASSERT_TRUE(f.base->insertRows(1, {{}}));
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(1, 1)] }"}), f.take());
    ASSERT_TRUE(f.base->removeColumns(0, 1));
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 1)] }"}), f.take());

    tukt::TableEvent         update;
    // Rows 0 and 1 of base column 1, which the view shows as row 1, columns 0 and 1. No value
    // changes; only the event is under test.
    const tukt::CellRange    cells[] = {{0, 2, 1, 1}};
    update.cellUpdates = tukt::Span<tukt::CellRange>(cells, 1);
    ASSERT_TRUE(f.base->applyAndEmit(update));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 0, 2)] }"}), f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(TransposeTableTransformerTest, RangeEncodedMovesAreKept)
{
    Fixture f(4, 3);
    ASSERT_TRUE(f.base->moveRows({2, 3, 0, 1}, 1));
    ASSERT_TRUE(f.base->moveColumns({2, 0, 1}, 1));
    const Lines events = f.take();
    // Asserted rather than expected, because the next lines index the list.
    ASSERT_EQ(2u, events.size());
    // Only the start of the line is fixed, as one order can be written as different triples.
    // Whether they are right is left to the shadow, which would find cells in the wrong place if a
    // move were lost.
    EXPECT_EQ(0u, events[0].find("{ version 0 columnMoves"));
    EXPECT_EQ(0u, events[1].find("{ version 0 rowMoves"));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(TransposeTableTransformerTest, WritesGoToTheSwappedBaseCell)
{
    Fixture          f(2, 3);
    tukp::TableError error;
    EXPECT_EQ(0, f.view->setValueChecked(&error, 2, 1, Datum::createInteger(99)));
    EXPECT_EQ("99", TestTableShadow::cellText(*f.base, 1, 2));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 1, 1)] }"}), f.take());
    // View row 3 is base column 3, one past the last, so the base refuses the write.
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 3, 0, Datum::createInteger(1)));
    f.view->setValue(0, 0, Datum::createInteger(5));
    EXPECT_EQ("5", TestTableShadow::cellText(*f.base, 0, 0));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(TransposeTableTransformerTest, FollowsRandomBaseChanges)
{
    Fixture      f(3, 3);
    // The fixed seed lets a failing step be repeated with the same build.
    std::mt19937 random(7);
    for (int step = 0; step < 300; ++step) {
        const int rows = f.base->numRows();
        const int cols = f.base->numColumns();
        switch (random() % 6) {
          case 0:
            // One more position than there are rows, so appending can come up too.
            f.base->insertRows(int(random() % (rows + 1)),
                               {{Datum::createInteger(step)}});
            break;
          case 1:
            // The last row, and below the last column, is never removed, which keeps both counts
            // above zero for the remainders taken here.
            if (rows > 1) {
                f.base->removeRows(int(random() % rows), 1);
            }
            break;
          case 2:
            f.base->insertColumn(int(random() % (cols + 1)), "n");
            break;
          case 3:
            if (cols > 1) {
                f.base->removeColumns(int(random() % cols), 1);
            }
            break;
          case 4: {
            std::vector<int> order(rows);
            for (int i = 0; i < rows; ++i) {
                order[i] = i;
            }
            std::shuffle(order.begin(), order.end(), random);
            // Either encoding may be drawn; the view has to send triples for both.
            f.base->moveRows(order, int(random() % 2));
          } break;
          default:
            if (rows > 0 && cols > 0) {
                f.base->setCells(int(random() % rows), int(random() % cols),
                                 {Datum::createInteger(step)});
            }
        }
        // Stops at the first mismatch and names the step, since later steps build on the table
        // this one left.
        ASSERT_EQ("", f.shadow->failure()) << step;
    }
}

}  // namespace
}  // namespace tukx_transposetabletransformer_t
