/*
 * Checks a view that puts bounded snapshots of base rows above their current rows. The tests write
 * to the base table through a raw pointer while the view owns it, then compare the events the view
 * sends, as text, with the cells it shows. A shadow table observes the same view, and an empty
 * `failure()` means that it found no mismatch. The tests up to the allocator one use a small
 * scripted table with integer cells. The last two use a transactional table with long texts and
 * make a condition or an allocator throw midway through an event, then check that the view shows
 * its base again, or no row at all, and leaves no block in use.
 */
#include <tukx_rowhistorytabletransformer.h>

#include <tukx_columnchangehistorycondition.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_indexrangeset.h>
#include <tukp_tableerror.h>
#include <tukp_testinstrumentor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tukx_rowhistorytabletransformer_t {
namespace {

using kemd::Datum;
using tukx::ColumnChangeHistoryCondition;
using tukx::RowHistoryTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Ints  = std::vector<int>;
using Lines = std::vector<std::string>;

// Fires for every updated row.
struct Always : tukx::HistoryCondition {
    int  attach(const tukp::Table &) override { return 0; }
    bool isTriggered(kemd::ManagedDatum *, const tukp::DataRow &,
                     const tukp::DataRow &,
                     const tukp::IndexRangeSet &changed) override
    {
        // No values are compared, so a write of an equal value still fires as long as the event
        // names a column of the row.
        return !changed.empty();
    }
    void appendColumns(std::pmr::vector<int> *) const override {}
};

// A snapshot of one column: the number of rows of the history window it
// was shown, then the row's column 0 before the event, then the count.
struct CountingSnapshot : tukx::HistorySnapshotRow {
    // `evaluate` fills indexes 0 to 2, so three entries must exist before the first snapshot is
    // taken.
    std::vector<Datum> cells{3, Datum::createNull()};
    int                attached = 0;
    std::vector<int>  *windows  = nullptr;
    const Datum *value(kemd::ManagedDatum *, int column) const override
    {
        return &cells[std::size_t(column)];
    }
    // This is one more than the two columns the fixture's base starts with. The count in column 2
    // therefore has no view column until a test inserts a third one.
    int  numColumns() const override { return 3; }
    void attach(const tukp::Table &) override { ++attached; }
    void evaluate(const tukp::DataRow &, const tukp::DataRow &previous,
                  const tukp::Table &history, double count) override
    {
        // The buffer ends with this call while `cells` lives on. Keeping the copied `Datum` is
        // sound here because column 0 holds integers, which do not refer to outside storage.
        kemd::ManagedDatum buffer;
        cells[0] = Datum::createInteger(history.numRows());
        cells[1] = *previous.value(&buffer, 0);
        cells[2] = Datum::createInteger(int(count));
        if (windows) {
            // The size is recorded once per evaluation, so the list also shows how many snapshots
            // were evaluated and in which order.
            windows->push_back(history.numRows());
        }
    }
};

// A view over `rows` base rows, where row r holds a = r and b = -r. Recording is already on and
// both observers are attached. With `watchA` a snapshot is taken when column "a" changes; without
// it the view has no condition until the test adds one.
struct Fixture {
    TestScriptedTable                          *base;
    std::unique_ptr<RowHistoryTableTransformer> view;
    tukpi::TestTableObserver                    observer;
    std::unique_ptr<TestTableShadow>            shadow;

    explicit Fixture(int rows, bool watchA = true)
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"a", "b"});
        for (int r = 0; r < rows; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(-r)});
        }
        // The pointer has to be read before the table is moved into the view. It stays usable
        // because the view owns the table until the view itself is destroyed.
        base = table.get();
        view = std::make_unique<RowHistoryTableTransformer>(
            nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        if (watchA) {
            kyrma::ManagedPtr<ColumnChangeHistoryCondition> condition =
                kyrma::ManagedPtrUtil::make<ColumnChangeHistoryCondition>(nullptr);
            condition->addColumn("a");
            view->addCondition(std::move(condition));
        }
        view->recording = true;
        view->appendObserver(&observer);
        // The shadow is built from the view's starting state and attached afterwards, so no event
        // falls between the two steps.
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    // The shadow is declared after the view and is destroyed first, so it must be detached here
    // while both still exist.
    ~Fixture() { view->removeObserver(shadow.get()); }

    // Reads column `c` of every view row, snapshots included. A null cell becomes -99, since
    // `theInteger` may only be asked of an integer datum; the tests use -99 nowhere else.
    Ints column(int c) const
    {
        Ints out;
        for (int r = 0; r < view->numRows(); ++r) {
            kemd::ManagedDatum d;
            view->getValue(&d, r, c);
            out.push_back(d.datum().type() == Datum::e_NIL
                              ? -99
                              : d.datum().theInteger());
        }
        return out;
    }
    // `row` is a base row, not a view row. Once snapshots exist the two differ: with one snapshot
    // on base row 0, base row 1 is shown at view row 2.
    void set(int row, int value)
    {
        base->setCells(row, 0, {Datum::createInteger(value)});
    }
    // Returns the events since the last call and forgets them, so each expectation lists only what
    // the steps just before it caused.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(RowHistoryTableTransformerTest, StartsAsACopyAndRefusesWrites)
{
    Fixture f(3);
    EXPECT_EQ((Ints{0, 1, 2}), f.column(0));
    EXPECT_EQ((Ints{0, -1, -2}), f.column(1));
    EXPECT_EQ(INT_MAX, f.view->maxRowSnapshots());
    EXPECT_FALSE(f.view->showOnlyHistoryRows());
    tukp::TableError error;
    // The message and the code are the same refusal for every cell. The out-of-range cell (9, 9)
    // below also gives -2 and not a range error.
    EXPECT_EQ(-2, f.view->setValueChecked(&error, 1, 0, Datum::createInteger(5)));
    EXPECT_EQ("Unable to set cell at (1, 0) in this RowHistoryView since this "
              "table type is always immutable and does not allow setting any "
              "values!",
              std::string(error.message));
    EXPECT_EQ(-2, error.code);
    EXPECT_EQ(f.view.get(), error.table);
    EXPECT_EQ(-2, f.view->setValueChecked(&error, 9, 9, Datum::createInteger(5)));
    f.view->setValue(0, 0, Datum::createInteger(5));
    EXPECT_EQ((Ints{0, 1, 2}), f.column(0));
    kemd::ManagedDatum d;
    // Reads do check the range: row 3 is one past the last of three rows, and column 2 is one past
    // the last of two.
    EXPECT_EQ(-1, f.view->getValueChecked(&d, 3, 0));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&d, 0, 2));
    // Neither the refused writes nor the failed reads may reach the observers.
    EXPECT_EQ(Lines{}, f.take());
}

TEST(RowHistoryTableTransformerTest, FiringUpdateAddsASnapshotAboveTheCurrentRow)
{
    Fixture f(3);
    f.set(2, 20);
    // Row ranges read (first, count) and cell ranges (first row, rows, first column, columns). The
    // snapshot goes in at view row 2, which pushes the current row to 3. The update therefore
    // names row 3, its place after the insert.
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 1)] cellUpdates [(3, 1, 0, 1)] }"}),
              f.take());
    EXPECT_EQ((Ints{0, 1, 20, 20}), f.column(0));
    EXPECT_EQ(1.0, f.view->rowInfo(2).snapshotCount);
    // The same value again: the current row's update only.
    f.set(2, 20);
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(3, 1, 0, 1)] }"}), f.take());
    // An unwatched column: no snapshot.
    f.base->setCells(0, 1, {Datum::createInteger(7)});
    // Base row 0 has no snapshot and no row above it, so its view row is still 0. The last pair
    // (1, 1) names column "b".
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 1, 1)] }"}), f.take());
    // Recording off: no snapshot.
    f.view->recording = false;
    f.set(0, 10);
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), f.take());
    EXPECT_EQ("", f.shadow->failure());
    // An empty base event is still passed on.
    f.base->emit(tukt::TableEvent());
    // An observer sees one view event per base event, even when nothing in it changed.
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
}

TEST(RowHistoryTableTransformerTest, AFullRingDropsTheOldestInTheSameEvent)
{
    // With a bound of 2, the third firing write has to drop a snapshot and add one in a single
    // event.
    Fixture f(2);
    f.view->setMaxRowSnapshots(2);
    f.take();
    f.set(1, 10);
    f.set(1, 11);
    EXPECT_EQ((Ints{0, 10, 11, 11}), f.column(0));
    f.take();
    f.set(1, 12);
    // Before this event the view shows 0, 10, 11, 11. Deleting row 1 leaves 0, 11, 11. The new
    // snapshot goes in at row 2 of what is left, and the current row lands at 3, where it is
    // updated to 12.
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(1, 1)] rowInserts [(2, 1)] "
                     "cellUpdates [(3, 1, 0, 1)] }"}),
              f.take());
    EXPECT_EQ((Ints{0, 11, 12, 12}), f.column(0));
    // The count covers the snapshots taken, including the one dropped, so it reads 3 while only 2
    // are stored.
    EXPECT_EQ(3.0, f.view->rowInfo(1).snapshotCount);
    EXPECT_EQ(2, f.view->rowInfo(1).snapshots());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowHistoryTableTransformerTest, ShowOnlyHistoryRowsHidesTheCurrentRows)
{
    Fixture f(3);
    f.view->setShowOnlyHistoryRows(true);
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 3)] }"}), f.take());
    EXPECT_EQ(0, f.view->numRows());
    f.view->setShowOnlyHistoryRows(true);  // unchanged: nothing
    EXPECT_EQ(Lines{}, f.take());
    f.set(1, 10);  // a snapshot at the end of the row's history
    f.set(1, 11);
    f.base->insertRows(0, {{Datum::createInteger(5)}});  // no view row
    // With current rows hidden, a firing write is a plain insert without a cell update. The new
    // base row has no snapshot, so its event carries no view row at all.
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(0, 1)] }",
                     "{ version 0 rowInserts [(1, 1)] }", "{ version 0 }"}),
              f.take());
    EXPECT_EQ((Ints{10, 11}), f.column(0));
    f.view->setShowOnlyHistoryRows(false);
    // The hidden view shows 10, 11. The current rows of 11 and 2 go in at position 2, and those of
    // 5 and 0 at position 0. The ranges are listed from the highest position down, so applying one
    // does not shift the next.
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 2) (0, 2)] }"}), f.take());
    EXPECT_EQ((Ints{5, 0, 10, 11, 11, 2}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());

    Fixture none(0);
    none.view->setShowOnlyHistoryRows(true);
    // The setting changed, so an event goes out even though there is no row to delete.
    EXPECT_EQ((Lines{"{ version 0 }"}), none.take());
}

TEST(RowHistoryTableTransformerTest, TheBoundTrimsTheOldestSnapshots)
{
    Fixture f(2);
    f.set(0, 10);
    f.set(0, 11);
    f.set(0, 12);
    EXPECT_EQ((Ints{10, 11, 12, 12, 1}), f.column(0));
    f.take();
    f.view->setMaxRowSnapshots(-1);  // refused
    EXPECT_EQ(INT_MAX, f.view->maxRowSnapshots());
    EXPECT_EQ(Lines{}, f.take());
    f.view->setMaxRowSnapshots(1);
    // Of the snapshots 10, 11, 12 the oldest two go, which are view rows 0 and 1. Lowering the
    // bound takes effect at once and does not wait for the next write.
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 2)] }"}), f.take());
    EXPECT_EQ((Ints{12, 12, 1}), f.column(0));
    EXPECT_EQ(3.0, f.view->rowInfo(0).snapshotCount);  // not the versions
    f.view->setMaxRowSnapshots(0);
    EXPECT_EQ((Ints{12, 1}), f.column(0));
    // With a bound of 0 the condition still sees the change, but no snapshot may be kept, so only
    // the current row is updated.
    f.set(0, 13);
    EXPECT_EQ((Ints{13, 1}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowHistoryTableTransformerTest, RaisingTheBoundPutsRingsInOrder)
{
    Fixture f(1);
    f.view->setMaxRowSnapshots(2);
    for (int v = 10; v < 13; ++v) {
        f.set(0, v);  // the ring turns once
    }
    // The third write stored 12 over 10 in version 2, while 11 stays in version 3. With head 1,
    // logical snapshot 0 is version 2 + (0 + 1) % 2 = 3, holding 11, and snapshot 1 is version 2 +
    // (1 + 1) % 2 = 2, holding 12.
    EXPECT_EQ(1, f.view->rowInfo(0).ringHead);
    f.take();
    // The ring must be put in order before it may grow. Appending 13 as version 4 with the head
    // still at 1 would map the logical order to versions 3, 4, 2 and show 11, 13, 12.
    f.view->setMaxRowSnapshots(5);
    // No shown value differs, but the stored versions were exchanged. The view reports all three
    // rows of the record and both columns as updated.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 2)] }"}), f.take());
    EXPECT_EQ(0, f.view->rowInfo(0).ringHead);
    EXPECT_EQ((Ints{11, 12, 12}), f.column(0));
    f.set(0, 13);
    EXPECT_EQ((Ints{11, 12, 13, 13}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowHistoryTableTransformerTest, ClearHistoryDeletesTheSnapshotRows)
{
    Fixture f(3);
    f.view->clearHistory();
    // Without snapshots there is nothing to delete, and not even an empty event is sent.
    EXPECT_EQ(Lines{}, f.take());
    f.set(0, 10);
    f.set(1, 11);
    f.set(1, 12);
    f.take();
    f.view->clearHistory();
    // The view shows 10, 10, 11, 12, 12, 2. The snapshots are row 0 and rows 2 to 3, again listed
    // from the highest down.
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(2, 2) (0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{10, 12, 2}), f.column(0));
    // Clearing resets the count as well, unlike trimming by the bound, which leaves it alone.
    EXPECT_EQ(0.0, f.view->rowInfo(1).snapshotCount);
    f.set(1, 13);  // the conditions stay
    EXPECT_EQ((Ints{10, 13, 13, 2}), f.column(0));
    f.view->clearConditions();
    f.set(1, 14);
    // Dropping the conditions keeps the snapshots already taken: 13 stays, and 14 only replaces
    // the current row's value.
    EXPECT_EQ((Ints{10, 13, 14, 2}), f.column(0));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowHistoryTableTransformerTest, DeletingARowDeletesItsHistory)
{
    for (const bool only : {false, true}) {
        Fixture f(3);
        f.view->setShowOnlyHistoryRows(only);
        for (int v = 10; v < 13; ++v) {
            f.set(1, v);
        }
        f.take();
        f.base->removeRows(1, 1);
        // Row 1 has three snapshots. With its current row shown, it takes up view rows 1 to 4.
        // When only history is shown, rows 0 and 2 have no view row, so its snapshots are view
        // rows 0 to 2.
        EXPECT_EQ((Lines{only ? "{ version 0 rowDeletes [(0, 3)] }"
                              : "{ version 0 rowDeletes [(1, 4)] }"}),
                  f.take());
        EXPECT_EQ("", f.shadow->failure());
    }
}

TEST(RowHistoryTableTransformerTest, MovesAndColumnsKeepTheHistories)
{
    Fixture f(3);
    f.set(0, 10);
    f.set(2, 20);
    // Entry i of the order is the old row that ends up at i. {2, 0, 1} turns rows 10, 1, 20 into
    // 20, 10, 1, and each snapshot travels with its row.
    f.base->moveRows({2, 0, 1}, 1);
    EXPECT_EQ((Ints{20, 20, 10, 10, 1}), f.column(0));
    f.base->moveRows({1, 2, 0}, 0);
    EXPECT_EQ((Ints{10, 10, 1, 20, 20}), f.column(0));
    f.take();
    f.base->insertColumn(0, "x");
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(0, 1)] }"}), f.take());
    // The new column reaches the stored snapshots too, where it is null just as in the current
    // rows.
    EXPECT_EQ((Ints{-99, -99, -99, -99, -99}), f.column(0));
    // The condition follows its column to its new place.
    f.base->setCells(2, 1, {Datum::createInteger(21)});
    // Column "a" is now column 1. The write to base row 2 adds the snapshot 21 after 20, which
    // shows that older snapshots shifted their cells along with the column.
    EXPECT_EQ((Ints{10, 10, 1, 20, 21, 21}), f.column(1));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowHistoryTableTransformerTest, SnapshotRowSeesTheRowsWindow)
{
    Fixture f(2);
    std::vector<int> windows;
    kyrma::ManagedPtr<CountingSnapshot> snapshot =
        kyrma::ManagedPtrUtil::make<CountingSnapshot>(nullptr);
    snapshot->windows       = &windows;
    CountingSnapshot *probe = snapshot.get();
    f.view->setSnapshotRow(std::move(snapshot));
    EXPECT_EQ(1, probe->attached);
    f.set(1, 10);
    f.set(1, 11);
    // The window holds only the row's stored snapshots. At the first write it is empty although
    // the current row exists, and the second write sees the snapshot left by the first. The outer
    // values are base row 0 and the current value 11.
    EXPECT_EQ((Ints{0, 0, 1, 11}), f.column(0));  // window sizes 0 and 1
    EXPECT_EQ((Ints{0, 1, 10, -1}), f.column(1));  // the previous values
    EXPECT_EQ((Ints{0, 1}), windows);
    f.base->insertColumn(2, "c");
    // A change of columns makes the view attach the snapshot row to the base again.
    EXPECT_EQ(2, probe->attached);
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowHistoryTableTransformerTest, LaterWindowsHoldTheirRowsWhenEarlierOnesGrow)
{
    // Two records with one snapshot each, both firing in one event: the
    // second record's window must still show its one snapshot row.
    Fixture f(2, false);
    kyrma::ManagedPtr<Always> always = kyrma::ManagedPtrUtil::make<Always>(nullptr);
    f.view->addCondition(std::move(always));
    // Hiding the current rows leaves each record with exactly its snapshots, so record 1 starts at
    // view row 1, directly behind record 0's single snapshot.
    f.view->setShowOnlyHistoryRows(true);
    f.set(0, 10);
    f.set(1, 11);
    std::vector<int> windows;
    kyrma::ManagedPtr<CountingSnapshot> snapshot =
        kyrma::ManagedPtrUtil::make<CountingSnapshot>(nullptr);
    snapshot->windows = &windows;
    // The snapshot row is installed after the two setup writes, so `windows` records only the
    // combined event below.
    f.view->setSnapshotRow(std::move(snapshot));
    tukt::CellRange  both{0, 2, 0, 1};
    tukt::TableEvent event;
    // The event refers to `both` without holding a copy, so `both` has to stay alive until `emit`
    // returns.
    event.cellUpdates = tukt::Span<tukt::CellRange>(&both, 1);
    f.base->put(0, 0, Datum::createInteger(20));
    f.base->put(1, 0, Datum::createInteger(21));
    // Both cells are written first and announced together, so both records fire in one event. Two
    // calls of `set` would send one event each and never have record 0 grow while record 1 still
    // waits.
    f.base->emit(event);
    // When record 0 grows to two snapshots, record 1 moves from view row 1 to 2. Its window must
    // follow the move and still count its own single snapshot.
    EXPECT_EQ((Ints{1, 1}), windows);
    EXPECT_EQ(4, f.view->numRows());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(RowHistoryTableTransformerTest, RandomEventsKeepTheMirror)
{
    // The fixed seed gives the same sequence of numbers on every run. A failure can be repeated
    // from the round and step printed with it.
    std::mt19937 random(5);
    for (int round = 0; round < 12; ++round) {
        Fixture f(4);
        // The rounds start with bounds 1, 2 and 3 in turn, so the rings fill and turn early. Case
        // 4 may later pick any bound from 0 to 3.
        f.view->setMaxRowSnapshots(1 + round % 3);
        for (int step = 0; step < 50; ++step) {
            const int rows = f.base->numRows();
            switch (random() % 8) {
              case 0:
                // The modulus rows + 1 admits the position after the last row and keeps the
                // division valid for an empty table.
                f.base->insertRows(int(random() % (rows + 1)),
                                   {{Datum::createInteger(int(random() % 9))}});
                break;
              case 1:
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2: {
                std::vector<int> order(static_cast<std::size_t>(rows));
                for (int i = 0; i < rows; ++i) {
                    order[std::size_t(i)] = i;
                }
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              case 3:
                f.view->setShowOnlyHistoryRows(random() % 2 == 0);
                break;
              case 4:
                f.view->setMaxRowSnapshots(int(random() % 4));
                break;
              case 5:
                // Clearing runs in only about one step in 32, so that histories have time to build
                // up between two clears.
                if (random() % 4 == 0) {
                    f.view->clearHistory();
                }
                break;
              default:
                if (rows > 0) {
                    // Values are drawn from just nine numbers, so some writes repeat the current
                    // value and must not take a snapshot.
                    f.set(int(random() % rows), int(random() % 9));
                }
            }
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
        }
    }
}

TEST(RowHistoryTableTransformerTest, ScopesAndAllocator)
{
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"a"}, &allocator);
        table->appendRow({Datum::createInteger(1)});
        TestScriptedTable         *base = table.get();
        RowHistoryTableTransformer view(
            &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view.addCondition(kyrma::ManagedPtrUtil::make<Always>(&allocator));
        view.recording = true;
        tukp::TestInstrumentor recorder;
        view.setInstrumentor(&recorder);
        base->setCells(0, 0, {Datum::createInteger(2)});
        // The outgoing event is sent inside the scope of the incoming one, so the two beginnings
        // come before the two ends.
        EXPECT_EQ((Lines{"beginEvent processEvent", "beginEvent emitProcessEvent",
                         "end", "end"}),
                  recorder.log());
        // The recorder is declared after the view and is destroyed before it, so it has to be
        // detached first.
        view.setInstrumentor(nullptr);
        EXPECT_EQ(2, view.numRows());
    }
    // The inner block has ended, so the view and the base it owns are gone and every byte must
    // have been returned.
    EXPECT_EQ(0, allocator.numBytesInUse());
}

}  // namespace
}  // namespace tukx_rowhistorytabletransformer_t

namespace tukx_rowhistorytabletransformer_t {
namespace {

// Fires for every updated row, as `Always`, and throws on its call number
// `failAt` (counting from 0), as a condition whose own allocation failed.
struct FailingCondition : tukx::HistoryCondition {
    int  calls  = 0;
    int  failAt = -1;
    int  attach(const tukp::Table &) override { return 0; }
    bool isTriggered(kemd::ManagedDatum *, const tukp::DataRow &, const tukp::DataRow &,
                     const tukp::IndexRangeSet &changed) override
    {
        // The counter advances even on the call that throws. With `failAt` at -1 no call matches,
        // as `calls` starts at 0.
        if (calls++ == failAt) {
            throw std::bad_alloc();
        }
        return !changed.empty();
    }
    void appendColumns(std::pmr::vector<int> *) const override {}
};

// An allocator that fails the `k`-th allocation (counting from 0) and,
// with `failFrom`, every one after it; it counts blocks in use through a
// test allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    // The count starts at this call, not at construction: `failAt(2)` lets two allocations through
    // and fails the third.
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void succeed() { d_countdown = -1; }

    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            // A single failure disarms itself, so the recovery that follows can allocate again. A
            // persistent one stays at 0 and fails the recovery as well, until `succeed` is called.
            d_countdown = d_persistent ? 0 : -1;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        return d_counted.allocate(size);
    }

    // Freeing is never made to fail and does not move the countdown.
    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }
    std::int64_t numMismatches() const { return d_counted.numMismatches(); }

  private:
    kyrma::TestAllocator d_counted;
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
};

// A text too long to sit in a datum's word (a record clones it), kept
// alive for the table's writes of it.
Datum longText(int k)
{
    // The datum only refers to the text, so the string must neither move nor end. A list keeps its
    // elements in place as it grows, and being static it outlives the tables of every test.
    static std::list<std::string> texts;
    texts.push_back("text number " + std::to_string(k));
    // The resize may move the characters, so it has to come before the reference is made.
    texts.back().resize(300, '.');
    return Datum::createStringRef(texts.back(), nullptr);
}

// A base of columns "a" (long texts) and "b" (the row it was made as).
kyrma::ManagedPtr<tukb::BasicTable> makeTextBase(int rows)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
    const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
                                      tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, infos, 2);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, longText(r));
        // Column "b" is not rewritten by the tests, so it still tells which row is which after a
        // move.
        table->setValue(r, 1, Datum::createInteger(r));
    }
    return table;
}

// The first difference between the rows `view` shows and the rows of
// `base`, empty when it shows the base's rows (a view of no snapshots).
std::string differenceFromBase(const RowHistoryTableTransformer &view, const tukp::Table &base)
{
    // The sizes are compared first, so the loops below read only cells that exist in both tables.
    if (view.numRows() != base.numRows() || view.numColumns() != base.numColumns()) {
        return std::to_string(view.numRows()) + " x " + std::to_string(view.numColumns())
               + " shown of " + std::to_string(base.numRows()) + " x "
               + std::to_string(base.numColumns());
    }
    for (int r = 0; r < base.numRows(); ++r) {
        for (int c = 0; c < base.numColumns(); ++c) {
            const std::string shown = TestTableShadow::cellText(view, r, c);
            const std::string held  = TestTableShadow::cellText(base, r, c);
            if (shown != held) {
                return "(" + std::to_string(r) + ", " + std::to_string(c) + ") " + shown
                       + " against " + held;
            }
        }
    }
    return "";
}

// A failure while the view handles a base event (a condition's, thrown
// on its n-th call of the event) reaches the writer, and leaves the view in
// step with its base and its observers in step with the view: its records
// are made anew from the base (the snapshots lost), the whole row set
// replaced in one event.  Later events, the removal of every row and the
// view's end free each block once.
TEST(RowHistoryTableTransformerTest, AFailureMidwayThroughABaseEventMakesTheRecordsAnew)
{
    struct Edit {
        const char                             *name;
        std::function<void(tukb::BasicTable *)> apply;
    };
    const auto writeEvery = [](tukb::BasicTable *base, int first, int step, int text) {
        // The row count is read after the edit's own inserts or removals, so rows are chosen by
        // their new positions.
        for (int r = first; r < base->numRows(); r += step) {
            base->setValue(r, 0, longText(text + r));
        }
    };
    const Edit edits[] = {
        {"rows written", [&](tukb::BasicTable *b) { writeEvery(b, 0, 2, 100); }},
        {"rows inserted and written", [&](tukb::BasicTable *b) {
             b->insertRows(tukt::IndexRange{3, 4});
             writeEvery(b, 1, 2, 200);
         }},
        {"rows removed and others written", [&](tukb::BasicTable *b) {
             b->removeRows(tukt::IndexRange{2, 3});
             writeEvery(b, 0, 3, 300);
         }},
        {"rows moved and written", [&](tukb::BasicTable *b) {
             b->moveRows(tukt::IndexMove{0, 6, 4});
             writeEvery(b, 0, 2, 400);
         }},
        {"a column inserted and rows written", [&](tukb::BasicTable *b) {
             const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
             b->insertCols(1, &info, 1);
             writeEvery(b, 1, 2, 500);
         }},
    };
    for (const Edit &edit : edits) {
        // Each edit writes at least three rows, so the failure can strike at the first, second or
        // third call of the condition in the event.
        for (const int call : {0, 1, 2}) {
            const std::string    what = std::string(edit.name) + ", call " + std::to_string(call);
            kyrma::TestAllocator allocator;
            {
                kyrma::ManagedPtr<tukb::BasicTable> table = makeTextBase(12);
                tukb::BasicTable                   *base  = table.get();
                RowHistoryTableTransformer          view(
                    &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
                kyrma::ManagedPtr<FailingCondition> owned =
                    kyrma::ManagedPtrUtil::make<FailingCondition>(nullptr);
                FailingCondition *condition = owned.get();
                view.addCondition(std::move(owned));
                view.recording = true;
                view.setMaxRowSnapshots(3);
                writeEvery(base, 0, 3, 0);  // snapshots of four rows
                // Rows 0, 3, 6 and 9 each gain a snapshot: 12 + 4 = 16. These writes repeat the
                // texts already there, but this condition looks only at the changed columns and
                // fires all the same.
                ASSERT_EQ(16, view.numRows()) << what;
                TestTableShadow shadow(&view);
                view.appendObserver(&shadow);

                // The setup writes have already called the condition, so the failing call is
                // counted from the current total.
                condition->failAt = condition->calls + call;
                base->beginTransaction();
                edit.apply(base);
                // The transaction gathers the edit into one event, which is delivered when it
                // ends. That is why the exception comes out here and not from a single write.
                EXPECT_THROW(base->endTransaction(), std::bad_alloc) << what;
                condition->failAt = -1;
                ASSERT_EQ("", shadow.failure()) << what;
                // Matching the base row for row also shows that the earlier snapshots are gone,
                // since any that remained would make the view longer.
                ASSERT_EQ("", differenceFromBase(view, *base)) << what;

                writeEvery(base, 1, 4, 600);
                base->insertRows(tukt::IndexRange{0, 1});
                ASSERT_EQ("", shadow.failure()) << what;
                // The remade records must be fully usable. More view rows than base rows means
                // that the condition is still in place and fires.
                EXPECT_LT(base->numRows(), view.numRows()) << what << ": snapshots taken again";
                view.clearHistory();
                ASSERT_EQ("", shadow.failure()) << what;
                ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                base->removeRows(tukt::IndexRange{0, base->numRows()});
                EXPECT_EQ(0, view.numRows()) << what;
                view.removeObserver(&shadow);
            }
            EXPECT_EQ(0, allocator.numBlocksInUse()) << what;
        }
    }
}

// An allocation failure at any point of the view's handling of writes
// (each row's one snapshot replaced in its full ring, long texts copied):
// failing once, the view makes its records anew and shows the base's rows;
// with memory still short, it shows no row until the next base event makes
// them.  Its observers stay in step, and later events, the removal of
// every row and the view's end free each block once.
TEST(RowHistoryTableTransformerTest, AFailedAllocationInAnEventLeavesTheViewInStep)
{
    int dropped = 0;  // cases left showing no row
    for (const bool persistent : {false, true}) {
        int failures = 0;
        // Each pass builds everything afresh and fails one allocation later than the last. The
        // first pass that gets through without an exception ends the loop, so every allocation of
        // the event has been tried.
        for (int k = 0;; ++k) {
            const std::string what = (persistent ? "from " : "at ") + std::to_string(k);
            ASSERT_LT(k, 5000) << what << ": never got through";
            FailingAllocator allocator;
            bool             threw = false;
            {
                kyrma::ManagedPtr<tukb::BasicTable> table = makeTextBase(10);
                tukb::BasicTable                   *base  = table.get();
                RowHistoryTableTransformer          view(
                    &allocator, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
                view.addCondition(kyrma::ManagedPtrUtil::make<Always>(nullptr));
                view.recording = true;
                view.setMaxRowSnapshots(1);
                for (int r = 0; r < 10; ++r) {
                    // With a bound of 1, ten writes give each row one snapshot, 20 view rows in
                    // all. The rings are full, so the event under test has to replace snapshots.
                    base->setValue(r, 0, longText(100 + r));
                }
                TestTableShadow shadow(&view);
                view.appendObserver(&shadow);
                if (persistent) {
                    // The failure is armed only after the setup, so `k` counts the allocations
                    // made while the writes below are handled. The base uses another allocator and
                    // is not counted.
                    allocator.failFrom(k);
                }
                else {
                    allocator.failAt(k);
                }
                try {
                    base->beginTransaction();
                    for (int r = 0; r < 10; r += 2) {
                        base->setValue(r, 0, longText(200 + r));
                    }
                    base->endTransaction();
                }
                catch (const std::bad_alloc &) {
                    threw = true;
                }
                // Memory is restored before the checks, so that the events below can remake
                // records the view may have dropped.
                allocator.succeed();
                ASSERT_EQ("", shadow.failure()) << what;
                // The base still has ten rows, so an empty view is counted on its own here.
                // Comparing it with the base would fail.
                if (threw && persistent && view.numRows() == 0) {
                    ++dropped;
                }
                else if (threw) {
                    ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                }
                else {
                    // Five rows had their only snapshot replaced, so the total stays at 10 current
                    // rows plus 10 snapshots.
                    ASSERT_EQ(20, view.numRows()) << what;
                }
                // This is the next base event, which makes dropped records anew. It may also take
                // a snapshot of row 1, so the history is cleared before the view is compared with
                // the base.
                base->setValue(1, 0, longText(300));
                base->insertRows(tukt::IndexRange{0, 2});
                view.clearHistory();
                ASSERT_EQ("", shadow.failure()) << what;
                ASSERT_EQ("", differenceFromBase(view, *base)) << what;
                base->removeRows(tukt::IndexRange{0, base->numRows()});
                view.removeObserver(&shadow);
            }
            ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
            ASSERT_EQ(0, allocator.numMismatches()) << what;
            // This exit comes after the checks, so the pass without a failure is held to them as
            // well.
            if (!threw) {
                break;
            }
            ++failures;
        }
        EXPECT_LT(0, failures) << "never reached the allocator";
    }
    // Without this check, the branch for a view that shows no row could go unvisited and the test
    // would still pass.
    EXPECT_LT(0, dropped) << "no case left the view without rows";
}

}  // namespace
}  // namespace tukx_rowhistorytabletransformer_t
