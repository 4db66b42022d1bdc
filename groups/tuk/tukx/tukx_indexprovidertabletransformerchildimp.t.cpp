/*
 * Checks a provider's children from outside, through a provider over a scripted two-column base,
 * and in one test from inside, by editing a child directly. Writes made to the base travel through
 * the provider to the child and end in an observer, whose recorded event text is compared. The
 * last test leaves the provider's processing out: it feeds the same random changes to a child and
 * to a bare view mapping, and expects equal events. Observers are locals declared after the
 * tables, so each test removes them before it returns.
 */
#include <tukx_indexprovidertabletransformerchildimp.h>

#include <tukx_indexprovidertabletransformer.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columnid.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukxi_viewmapping.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tukx_indexprovidertabletransformerchildimp_t {
namespace {

using kemd::Datum;
using tukx::IndexProviderTableTransformer;
using tukx::IndexProviderTableTransformerChildImp;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Lines    = std::vector<std::string>;
using TablePtr = std::shared_ptr<tukp::Table>;

// A provider over a base with columns "id" (the row number) and "k" (the
// key of each row in `keys`).
struct Fixture {
    // Not owned: the table belongs to the provider, so the pointer is good only while `provider`
    // lives.
    TestScriptedTable                             *base;
    std::unique_ptr<IndexProviderTableTransformer> provider;

    // Row i gets i in column 0, so reading "id" through a child tells which base row it shows.
    explicit Fixture(const std::vector<int> &keys)
    {
        auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
            nullptr, std::vector<std::string>{"id", "k"});
        for (std::size_t i = 0; i < keys.size(); ++i) {
            table->appendRow({Datum::createInteger(int(i)),
                              Datum::createInteger(keys[i])});
        }
        // Taken before the move, which leaves `table` without the pointer.
        base     = table.get();
        provider = std::make_unique<IndexProviderTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    }

    TablePtr child(int key)
    {
        TablePtr result;
        provider->childForKey(&result, tukp::ColumnId("k"),
                              Datum::createInteger(key));
        return result;
    }
};

// Keeps the cells as text in order of arrival, so comparing `cells` checks the visiting order too.
// Both kinds of visit are recorded alike.
struct Collector : tukp::TableValueVisitor {
    Lines cells;
    void  visitOwned(int r, int c, const Datum &v) override { visit(r, c, v); }
    void  visit(int r, int c, const Datum &v) override
    {
        std::ostringstream out;
        out << r << "," << c << "=" << v;
        cells.push_back(out.str());
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

// The base rows of key 1 are 4,5,6 in the first case (one run), 4,6,7 in the second (4 alone, then
// 6 and 7) and 0,2,4 in the third (no two adjacent, hence three requests).
TEST(IndexProviderTableTransformerChildImpTest, VisitsAreRunsOfParentRows)
{
    struct Case {
        std::vector<int> keys;       // key 1 marks the child's rows
        std::int64_t     requests;   // reaching the parent
        Lines            cells;      // of column "id", output from row 10
    } cases[] = {
        {{0, 0, 0, 0, 1, 1, 1}, 1, {"10,0=4", "11,0=5", "12,0=6"}},
        {{0, 0, 0, 0, 1, 0, 1, 1}, 2, {"10,0=4", "11,0=6", "12,0=7"}},
        {{1, 0, 1, 0, 1}, 3, {"10,0=0", "11,0=2", "12,0=4"}},
    };
    for (const Case &c : cases) {
        Fixture  f(c.keys);
        TablePtr child = f.child(1);
        // Read after the child was made, so that the difference below counts the visit alone.
        const std::int64_t before = f.provider->statistics()->windowsInCount;
        Collector          collector;
        // Three rows are asked for because each case has exactly three rows of key 1.
        const std::vector<tukp::CellWindow> windows = {{10, 0, 3, 0, 0, 1}};
        child->visitCellValues(&collector, windows);
        EXPECT_EQ(c.cells, collector.cells);
        EXPECT_EQ(c.requests, child->statistics()->windowsOutCount);
        EXPECT_EQ(c.requests, f.provider->statistics()->windowsInCount - before);
    }
}

// No row has key 1, so row 0 is already out of range, while the columns are still those of the
// base.
TEST(IndexProviderTableTransformerChildImpTest, EmptyChildHasNoRows)
{
    Fixture  f({0, 0});
    TablePtr child = f.child(1);
    EXPECT_EQ(0, child->numRows());
    EXPECT_EQ(2, child->numColumns());
    kemd::ManagedDatum value;
    EXPECT_EQ(-1, child->getValueChecked(&value, 0, 0));
    EXPECT_EQ(nullptr, child->valuePtrChecked(&value, 0, 0));
    tukp::TableError error;
    EXPECT_EQ(-1, child->setValueChecked(&error, 0, 0, Datum::createInteger(1)));
}

TEST(IndexProviderTableTransformerChildImpTest, WritesOutsideTheRowListAreRefused)
{
    Fixture  f({1, 0, 1});
    TablePtr child = f.child(1);
    tukp::TableError error;
    // The child shows base rows 0 and 2 as its rows 0 and 1, so 2 is the first row past its end,
    // although the base has a row 2.
    const int rows[] = {-1, 2, 100};
    for (int row : rows) {
        EXPECT_EQ(-1, child->setValueChecked(&error, row, 0,
                                             Datum::createInteger(9)));
        child->setValue(row, 0, Datum::createInteger(9));  // ignored
    }
    // Column 0 still equal to the row number means that no refused write reached the base.
    for (int r = 0; r < f.base->numRows(); ++r) {
        EXPECT_EQ(std::to_string(r), TestTableShadow::cellText(*f.base, r, 0));
    }
    // Child row 1 is base row 2: the accepted write must land there and not in base row 1.
    EXPECT_EQ(0, child->setValueChecked(&error, 1, 0, Datum::createInteger(9)));
    EXPECT_EQ("9", TestTableShadow::cellText(*f.base, 2, 0));
}

// Both children get an event for one base write. Base row 2 is row 0 of the child of key 2, so its
// update reads row 0, one row, column 0, one column; the child of key 1 reports only the version.
TEST(IndexProviderTableTransformerChildImpTest, UntouchedChildEmitsAnEmptyEvent)
{
    Fixture                  f({1, 0, 2});
    TablePtr                 ones = f.child(1);
    TablePtr                 twos = f.child(2);
    tukpi::TestTableObserver one;
    tukpi::TestTableObserver two;
    ones->appendObserver(&one);
    twos->appendObserver(&two);
    TestTableShadow shadow(twos.get());
    twos->appendObserver(&shadow);

    ASSERT_TRUE(f.base->setCells(2, 0, {Datum::createInteger(20)}));
    EXPECT_EQ((Lines{"{ version 0 }"}), one.events());
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), two.events());
    EXPECT_EQ("", shadow.failure());
    // The tracker was reset: the next event starts from nothing.
    ASSERT_TRUE(f.base->setCells(1, 0, {Datum::createInteger(10)}));
    EXPECT_EQ("{ version 0 }", two.events().back());
    twos->removeObserver(&shadow);
    ones->removeObserver(&one);
    twos->removeObserver(&two);
}

// The child holds one run of rows or one cell range apart from its
// mapping: random cycles of changes, each fed to the child and to a plain
// mapping reset to the child's counts, give the same event.
TEST(IndexProviderTableTransformerChildImpTest, HeldChangesBuildTheMappingsEvent)
{
    // The fixed seed gives the same cycles in every run, so a reported cycle number can be
    // reproduced.
    std::mt19937 random(4721);
    Fixture      f(std::vector<int>(12, 1));
    TablePtr     child = f.child(1);
    // The cast gives access to the calls the provider makes, so the test can play the provider's
    // part.
    auto *imp = static_cast<IndexProviderTableTransformerChildImp *>(child.get());
    tukpi::TestTableObserver observer;
    child->appendObserver(&observer);
    const int columns = child->numColumns();
    for (int cycle = 0; cycle < 3000; ++cycle) {
        tukxi::ViewMapping mapping;
        mapping.reset(imp->numRows(), columns);
        const int calls = int(random() % 4);
        for (int call = 0; call < calls; ++call) {
            // Read anew for each call, since the resize at the end of the previous one may have
            // changed it.
            const int          rows = imp->numRows();
            tukt::TableEvent   event;
            tukt::IndexRange   ranges[2];
            tukt::CellRange    cells[2];
            tukt::IndexMove    move;
            // Values 4 and 5 both go to `default`, which makes cell updates twice as likely as
            // each other change.
            switch (random() % 6) {
              case 0:
                if (rows == 0) {
                    continue;
                }
                ranges[0].position = int(random() % rows);
                // The count is cut at the end of the child: with 5 rows and position 4 it can only
                // be 1.
                ranges[0].count    = 1 + int(random() % std::min(3, rows - ranges[0].position));
                event.rowDeletes   = tukt::Span<tukt::IndexRange>(ranges, 1);
                break;
              case 1:
                // One more position than there are rows, so runs are also inserted at the end and
                // into an empty child.
                ranges[0].position = int(random() % (rows + 1));
                ranges[0].count    = 1 + int(random() % 3);
                event.rowInserts   = tukt::Span<tukt::IndexRange>(ranges, 1);
                break;
              case 2:
                // Two runs at once, inserted or deleted, descending.
                if (rows < 4) {
                    continue;
                }
                // The second run lies in the lower half and the first in the upper, so they never
                // meet: with 5 rows, positions 0 to 1 and 2 to 3.
                ranges[1].position = int(random() % (rows / 2));
                ranges[1].count    = 1;
                ranges[0].position = rows / 2 + int(random() % (rows / 2));
                ranges[0].count    = 1;
                if (random() % 2) {
                    event.rowDeletes = tukt::Span<tukt::IndexRange>(ranges, 2);
                }
                else {
                    event.rowInserts = tukt::Span<tukt::IndexRange>(ranges, 2);
                }
                break;
              case 3:
                if (rows < 2) {
                    continue;
                }
                move.position    = int(random() % (rows - 1));
                move.count       = 1;
                move.destination = move.position + 1;
                event.rowMoves   = tukt::Span<tukt::IndexMove>(&move, 1);
                break;
              default: {
                if (rows == 0) {
                    continue;
                }
                const std::size_t count = 1 + random() % 2;
                for (std::size_t k = 0; k < count; ++k) {
                    const int row = int(random() % rows);
                    const int col = int(random() % columns);
                    // Two ranges may overlap; each is cut to the rows and columns that exist.
                    cells[k]      = tukt::CellRange{
                        row, 1 + int(random() % std::min(2, rows - row)), col,
                        1 + int(random() % (columns - col))};
                }
                event.cellUpdates = tukt::Span<tukt::CellRange>(cells, count);
                break;
              }
            }
            // Each part as the provider gives it: alone.
            if (event.cellUpdates.empty()) {
                imp->applyRowChanges(event);
                mapping.applyRowChanges(event);
            }
            else {
                imp->addCellUpdates(event);
                mapping.addCellUpdates(event);
            }
            // The child takes the row count of its next start from its row list, so the list must
            // follow each change. Moves and cell updates leave the size as it is.
            int size = rows;
            for (const tukt::IndexRange &range : event.rowDeletes) {
                size -= range.count;
            }
            for (const tukt::IndexRange &range : event.rowInserts) {
                size += range.count;
            }
            // Only the count matters here; INT_MAX as the fill keeps the list ascending.
            imp->rowList().resize(size, INT_MAX);
        }
        const int               version = int(random() % 2);
        tukt::TableEventBuilder builder(version, nullptr);
        mapping.buildEvent(&builder);
        tukt::TableEvent built;
        builder.event(&built);
        std::ostringstream expected;
        expected << built;
        // Emits the change and starts a new one from the current rows, which the next cycle's
        // `mapping.reset` must match.
        imp->processEvent(f.provider.get(), tukt::TableEvent(version));
        ASSERT_EQ(expected.str(), observer.events().back()) << "cycle " << cycle;
    }
    // Drops the made-up rows before the child is released.
    imp->rowList().resize(0);
    child->removeObserver(&observer);
}

}  // namespace
}  // namespace tukx_indexprovidertabletransformerchildimp_t
