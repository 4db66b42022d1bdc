/*
 * Runs an IndexedTableTransformer named "idx" over a base table and checks that its extra column
 * gives each row an id that stays with the row. The tests edit the base table directly, then look
 * at the view's cells, its index column and the events it sends on. A TestTableShadow observes the
 * view, and an empty `failure()` means that the mirror it keeps from the events still agrees. The
 * last test makes the view's allocations fail one after another and compares the outcome with a
 * newly made view.
 */
#include <tukx_indexedtabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukb_basictable.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tukx_indexedtabletransformer_t {
namespace {

using kemd::Datum;
using tukx::IndexedTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

// The view owns the base table, and `base` is a plain pointer kept so that a test can edit beneath
// the view. It is valid only as long as `view` lives.
struct Fixture {
    TestScriptedTable                       *base;
    std::unique_ptr<IndexedTableTransformer> view;
    tukpi::TestTableObserver                 observer;
    std::unique_ptr<TestTableShadow>         shadow;

    Fixture(const std::vector<std::string> &columns, int rows)
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(nullptr, columns);
        for (int r = 0; r < rows; ++r) {
            std::vector<Datum> values;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                // Each value names its own base cell, so a misplaced row or column shows up in the
                // numbers: row 2 of column 1 holds 100 * 2 + 1 = 201.
                values.push_back(Datum::createInteger(100 * r + int(c)));
            }
            table->appendRow(values);
        }
        // The pointer must be taken before the move on the next statement, which leaves `table`
        // empty.
        base = table.get();
        view = std::make_unique<IndexedTableTransformer>(
            "idx", kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~Fixture() { view->removeObserver(shadow.get()); }

    // Reads column `c` through the view, top to bottom. `theInteger()` needs an integer in each
    // row, so use it only for the ids or for columns filled with integers.
    Ints column(int c) const
    {
        Ints out;
        for (int r = 0; r < view->numRows(); ++r) {
            kemd::ManagedDatum d;
            view->getValue(&d, r, c);
            out.push_back(d.datum().theInteger());
        }
        return out;
    }
    Lines take()
    {
        // Copied before the clear, so that each call returns only the events since the previous
        // one.
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(IndexedTableTransformerTest, AppendedIndexColumnHoldsIdsInBaseOrder)
{
    Fixture f({"a", "b"}, 3);
    EXPECT_EQ(3, f.view->numColumns());
    EXPECT_FALSE(f.view->isReplacing());
    EXPECT_EQ(2, f.view->indexColumn());
    // No base column is called "idx", so the ids come after the two base columns, at position 2,
    // and are counted from 1 rather than 0.
    EXPECT_EQ((Ints{1, 2, 3}), f.column(2));
    EXPECT_EQ((Ints{1, 101, 201}), f.column(1));
    EXPECT_EQ("idx", f.view->columnInfo(2).name);
    EXPECT_EQ(tukp::ColumnType::e_INT, f.view->columnInfo(2).type);
    EXPECT_EQ(2, f.view->columnIndex("idx"));
    EXPECT_EQ(1, f.view->columnIndex("b"));
}

TEST(IndexedTableTransformerTest, NamedBaseColumnIsHiddenBehindTheIds)
{
    Fixture f({"a", "idx", "c"}, 2);
    EXPECT_EQ(3, f.view->numColumns());
    EXPECT_TRUE(f.view->isReplacing());
    // The ids 1 and 2 stand where the base holds 1 and 101. Column "c" keeps position 2, since
    // hiding a column shifts nothing.
    EXPECT_EQ((Ints{1, 2}), f.column(1));
    EXPECT_EQ((Ints{2, 102}), f.column(2));
    EXPECT_EQ("idx", f.view->columnInfo(1).name);
    EXPECT_EQ(tukp::ColumnType::e_INT, f.view->columnInfo(1).type);
    EXPECT_EQ(1, f.view->columnIndex("idx"));
}

// The ids start as 1 2 3 4. In an order passed to `moveRows`, entry i is the old row that ends up
// at i, so {3, 1, 0, 2} gives 4 2 1 3. The second argument is tried as both 1 and 0, and the ids
// must follow either way.
TEST(IndexedTableTransformerTest, IdsStayWithTheirRowsAndAreNeverReused)
{
    Fixture f({"a"}, 4);
    f.base->moveRows({3, 1, 0, 2}, 1);
    EXPECT_EQ((Ints{4, 2, 1, 3}), f.column(1));
    f.base->moveRows({1, 0, 2, 3}, 0);
    EXPECT_EQ((Ints{2, 4, 1, 3}), f.column(1));
    f.base->removeRows(1, 2);
    EXPECT_EQ((Ints{2, 3}), f.column(1));
    // Ids 4 and 1 have just been removed, yet the two new rows get 5 and 6. Reusing 4 would make
    // an id held from before the delete point at a different row.
    f.base->insertRows(1, {{Datum::createInteger(7)}, {Datum::createInteger(8)}});
    EXPECT_EQ((Ints{2, 5, 6, 3}), f.column(1));
    EXPECT_EQ(1, f.view->rowIndex(5));
    EXPECT_EQ(3, f.view->rowIndex(3));
    EXPECT_EQ(-1, f.view->rowIndex(4));
    EXPECT_EQ(-1, f.view->rowIndex(99));
    EXPECT_EQ("", f.shadow->failure());
    // Row parts pass unchanged.
    f.take();
    // The events of the earlier edits were taken just above, so this delete is the only one left
    // to compare.
    f.base->removeRows(0, 1);
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 1)] }"}), f.take());
}

TEST(IndexedTableTransformerTest, WritesToTheIndexColumnAreRefused)
{
    Fixture f({"idx", "b"}, 5);
    tukp::TableError error;
    // Row 3 exists and column 0 is the index column, so the refusal is -2, with the error filled
    // in. Code -1 is kept for cells outside the table.
    EXPECT_EQ(-2, f.view->setValueChecked(&error, 3, 0, Datum::createInteger(0)));
    EXPECT_EQ("Unable to set cell at (3, 0) in this IndexedView since this is "
              "the index column!",
              std::string(error.message));
    EXPECT_EQ(f.view.get(), error.table);
    EXPECT_EQ(-2, error.code);
    // The range is checked before the index column: (5, 0) lies in column 0 but one row past the
    // end, and gives -1 rather than -2. In the next call it is the column that is one past the
    // end.
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 5, 0, Datum::createInteger(0)));
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 0, 2, Datum::createInteger(0)));
    f.view->setValue(3, 0, Datum::createInteger(0));  // ignored
    EXPECT_EQ(4, f.column(0)[3]);
    EXPECT_EQ(0, f.view->setValueChecked(&error, 3, 1, Datum::createInteger(9)));
    EXPECT_EQ(9, f.column(1)[3]);
    kemd::ManagedDatum d;
    EXPECT_EQ(-1, f.view->getValueChecked(&d, 5, 0));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&d, -1, 0));
    EXPECT_EQ("", f.shadow->failure());
}

// The view has three columns throughout, because the index column either hides a base column or is
// added to the others. Losing or regaining the named base column therefore reaches observers as a
// column move, not as a delete or an insert.
TEST(IndexedTableTransformerTest, DeletingTheNamedColumnMovesTheIndexToTheEnd)
{
    Fixture f({"a", "idx", "c"}, 2);
    f.take();
    f.base->removeColumns(1, 1);
    EXPECT_FALSE(f.view->isReplacing());
    EXPECT_EQ(2, f.view->indexColumn());
    // A triple is destination, position, count: "c" goes from 2 to 1, which leaves the index
    // column at 2.
    EXPECT_EQ((Lines{"{ version 0 columnMoves [(1, 2, 1)] }"}), f.take());
    EXPECT_EQ((Ints{1, 2}), f.column(2));
    EXPECT_EQ("", f.shadow->failure());

    // A base column of that name comes back: the index column moves onto it.
    f.base->insertColumn(0, "idx");
    // The base is now "idx", "a", "c". The index column goes from 2 to 0 and covers the new
    // column, so the count stays at 3.
    EXPECT_TRUE(f.view->isReplacing());
    EXPECT_EQ(0, f.view->indexColumn());
    EXPECT_EQ(3, f.view->numColumns());
    EXPECT_EQ((Lines{"{ version 0 columnMoves [(0, 2, 1)] }"}), f.take());
    EXPECT_EQ((Ints{1, 2}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
}

// An appended index column stays behind the last base column, so its position equals the base's
// column count: 3 at first, 4 once "d" is inserted, 2 after two columns are removed. Reordering
// the base columns leaves it where it is.
TEST(IndexedTableTransformerTest, BaseColumnChangesAroundAnAppendedIndex)
{
    Fixture f({"a", "b", "c"}, 3);
    f.base->moveColumns({2, 0, 1}, 1);
    EXPECT_EQ(3, f.view->indexColumn());
    EXPECT_EQ((Ints{1, 2, 3}), f.column(3));
    f.base->moveColumns({1, 2, 0}, 0);
    f.base->insertColumn(3, "d");
    EXPECT_EQ(4, f.view->indexColumn());
    f.base->removeColumns(0, 2);
    EXPECT_EQ(2, f.view->indexColumn());
    EXPECT_EQ((Ints{1, 2, 3}), f.column(2));
    EXPECT_EQ("", f.shadow->failure());
}

// Records each visited cell as "row,column=value". Owned and unowned values are treated alike,
// since the integers used here are made without an allocator and leave nothing to destroy.
class Collector : public tukp::TableValueVisitor {
  public:
    Lines cells;
    void  visitOwned(int row, int column, const kemd::Datum &value) override
    {
        visit(row, column, value);
    }
    void visit(int row, int column, const kemd::Datum &value) override
    {
        cells.push_back(std::to_string(row) + "," + std::to_string(column) + "="
                        + std::to_string(value.theInteger()));
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(IndexedTableTransformerTest, VisitsAcrossTheIndexColumnMixBaseValuesAndIds)
{
    Fixture                f({"a", "idx", "c"}, 2);
    Collector              visitor;
    // Each half of the window is the number to report from, the first index and the count. Rows 0
    // and 1 are reported as 10 and 11, columns 0 to 2 as 20 to 22, so the id of row 1 arrives as
    // "11,21=2".
    const tukp::CellWindow window{10, 0, 2, 20, 0, 3};
    f.view->visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    // Sorted so that the test does not depend on the order in which the view visits its cells.
    std::sort(visitor.cells.begin(), visitor.cells.end());
    EXPECT_EQ((Lines{"10,20=0", "10,21=1", "10,22=2", "11,20=100", "11,21=2",
                     "11,22=102"}),
              visitor.cells);
}

TEST(IndexedTableTransformerTest, RandomScriptsKeepTheMirror)
{
    std::mt19937 random(212);
    for (int round = 0; round < 30; ++round) {
        Fixture f({"a", "idx", "c"}, 6);
        for (int step = 0; step < 25; ++step) {
            // The limits come from the base, not the view, which can have one column more. An
            // index valid only in the view would be out of range for these edits.
            const int rows = f.base->numRows(), columns = f.base->numColumns();
            switch (random() % 6) {
              case 0:
                // The `+ 1` allows an insert after the last row, and keeps the divisor above zero
                // when the table is empty.
                f.base->insertRows(int(random() % (rows + 1)),
                                   {{Datum::createInteger(int(random()))}});
                break;
              case 1:
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2: {
                Ints order(rows);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              case 3: {
                Ints order(columns);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveColumns(order, int(random() % 2));
                break;
              }
              case 4:
                // About one inserted column in three is called "idx", so the index column keeps
                // changing between hiding a base column and being appended, and the base may hold
                // that name twice.
                f.base->insertColumn(int(random() % (columns + 1)),
                                     random() % 3 ? "x" : "idx");
                break;
              default:
                // The last column is never removed, so the base always keeps at least one.
                if (columns > 1) {
                    f.base->removeColumns(int(random() % columns), 1);
                }
            }
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
        }
    }
}


TEST(IndexedTableTransformerTest, EverythingGoesBackToTheAllocator)
{
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"a", "idx"}, &allocator);
        for (int r = 0; r < 4; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(r)});
        }
        TestScriptedTable      *base = table.get();
        IndexedTableTransformer view(
            "idx", kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
        // The ids go from 1 2 3 4 to 1 4 here, then to 5 1 4 with the insert and to 4 1 5 with the
        // reversal. In between, removing "idx" turns the hiding index column into an appended one.
        base->removeRows(1, 2);
        base->insertRows(0, {{Datum::createInteger(9)}});
        base->removeColumns(1, 1);
        base->moveRows({2, 1, 0}, 1);
        EXPECT_EQ(2, view.rowIndex(5));  // ids 4 1 5
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}


// An allocator that fails the `k`-th allocation (counting from 0) and,
// with `failFrom`, every one after it; it counts blocks in use through a
// test allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    // Counting starts at this call, not at construction: `failAt(2)` lets two allocations through,
    // throws on the third and then lets all later ones pass.
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void succeed() { d_countdown = -1; }

    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            // Staying at 0 makes the next call throw as well, while -1 switches the failures off.
            d_countdown = d_persistent ? 0 : -1;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        // Reached only by requests that succeed, so a refused one never counts as a block in use.
        return d_counted.allocate(size);
    }

    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }
    std::int64_t numMismatches() const { return d_counted.numMismatches(); }

  private:
    kyrma::TestAllocator d_counted;
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
};

// The first fault of `view` over `base`, empty when it shows the base's
// rows and columns with the index column where a view made now puts it,
// each row with an id of its own.
std::string faultOf(const IndexedTableTransformer &view, tukb::BasicTable *base)
{
    // The null deleter leaves the base with its owner when `fresh` goes away. No failing allocator
    // is passed, so the reference view is not affected by the one under test.
    IndexedTableTransformer fresh("idx", kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
    // Comparing the shape first keeps the loops below within the range of both views.
    if (view.numRows() != fresh.numRows() || view.numColumns() != fresh.numColumns()
        || view.indexColumn() != fresh.indexColumn()) {
        return "shape " + std::to_string(view.numRows()) + " x "
               + std::to_string(view.numColumns()) + ", index "
               + std::to_string(view.indexColumn());
    }
    std::set<int> ids;
    for (int r = 0; r < view.numRows(); ++r) {
        const int id = view.rowId(r);
        // The ids are not compared with those of `fresh`, which can differ after edits. Each must
        // occur once and lead back to its own row through `rowIndex`.
        if (!ids.insert(id).second || view.rowIndex(id) != r) {
            return "id " + std::to_string(id) + " at " + std::to_string(r);
        }
        for (int c = 0; c < view.numColumns(); ++c) {
            if (c != view.indexColumn()
                && TestTableShadow::cellText(view, r, c)
                       != TestTableShadow::cellText(fresh, r, c)) {
                return "(" + std::to_string(r) + ", " + std::to_string(c) + ")";
            }
        }
    }
    return "";
}

// An allocation failure at any point of the view's handling of a base
// event reaches the writer.  Failing once, the view makes its records anew
// from the base (fresh ids) and replaces its rows in one event; with memory
// still short, it shows no row until the next base event makes them.
// Either way its observers stay in step, later events keep it a view of
// its base, and the view's end frees each block once.
TEST(IndexedTableTransformerTest, AFailedAllocationInAnEventLeavesTheViewInStep)
{
    struct Edit {
        const char                             *name;
        std::function<void(tukb::BasicTable *)> apply;
    };
    const Edit edits[] = {
        {"rows removed and inserted", [](tukb::BasicTable *b) {
             // Both edits are in one transaction: 300 rows less 5 from row 2 on, then 60 more at
             // row 4, make 355.
             b->removeRows(tukt::IndexRange{2, 5});
             b->insertRows(tukt::IndexRange{4, 60});
         }},
        {"the index column's name inserted and rows inserted", [](tukb::BasicTable *b) {
             const tukp::ColumnInfo info("idx", tukp::ColumnType::e_UNKNOWN);
             b->insertCols(0, &info, 1);
             b->insertRows(tukt::IndexRange{0, 60});
         }},
    };
    for (const Edit &edit : edits) {
        for (const bool persistent : {false, true}) {
            int failures = 0;
            // Each pass builds the table and the view anew and moves the failure one allocation
            // further, until a pass gets through without a throw.
            for (int k = 0;; ++k) {
                const std::string what = std::string(edit.name)
                                         + (persistent ? ", from " : ", at ")
                                         + std::to_string(k);
                ASSERT_LT(k, 5000) << what << ": never got through";
                FailingAllocator allocator;
                bool             threw = false;
                {
                    // The table does not get the failing allocator, so `k` counts only allocations
                    // made through the one handed to the view.
                    kyrma::ManagedPtr<tukb::BasicTable> table =
                        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
                    const tukp::ColumnInfo infos[] = {
                        tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
                        tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN)};
                    table->insertCols(0, infos, 2);
                    table->appendRows(300);
                    for (int r = 0; r < 300; ++r) {
                        // Distinct values in column "a" let `faultOf` notice a row shown in the
                        // wrong place.
                        table->setValue(r, 0, Datum::createInteger(r));
                    }
                    tukb::BasicTable       *base = table.get();
                    IndexedTableTransformer view(
                        "idx", kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
                    TestTableShadow shadow(&view);
                    view.appendObserver(&shadow);
                    if (persistent) {
                        allocator.failFrom(k);
                    }
                    else {
                        allocator.failAt(k);
                    }
                    try {
                        base->beginTransaction();
                        edit.apply(base);
                        base->endTransaction();
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    // Switched off before the checks, so that the edits below and the end of the
                    // view run with memory available.
                    allocator.succeed();
                    ASSERT_EQ("", shadow.failure()) << what;
                    if (threw && persistent) {
                        ASSERT_EQ(0, view.numRows()) << what;
                    }
                    else {
                        ASSERT_EQ("", faultOf(view, base)) << what;
                    }
                    // After a lasting failure the view has no rows at this point, and this is the
                    // base event that has to bring them back.
                    base->insertRows(tukt::IndexRange{1, 3});
                    base->removeRows(tukt::IndexRange{5, 2});
                    base->setValue(0, 0, Datum::createInteger(-1));
                    ASSERT_EQ("", shadow.failure()) << what;
                    ASSERT_EQ("", faultOf(view, base)) << what;
                    // `shadow` is declared after `view` and so is destroyed first. Without this
                    // call the view would still list an observer that is gone.
                    view.removeObserver(&shadow);
                }
                // Checked outside the block, once the view has been destroyed and should have
                // returned all it took.
                ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
                ASSERT_EQ(0, allocator.numMismatches()) << what;
                // No throw means that the edit needed no more than `k` allocations, so a larger
                // `k` would test nothing new.
                if (!threw) {
                    break;
                }
                ++failures;
            }
            // Without this, an edit that never allocated would pass at k = 0 with no failure
            // tried.
            EXPECT_LT(0, failures) << edit.name << ": never reached the allocator";
        }
    }
}

}  // namespace
}  // namespace tukx_indexedtabletransformer_t
