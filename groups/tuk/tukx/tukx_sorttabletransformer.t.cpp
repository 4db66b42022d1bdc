/*
 * Drives a sorting and grouping view through edits of the table it wraps, and checks the rows it
 * shows and the events it sends. An edit of the base raises an event, the view turns it into its
 * own, and observers on the view take that: one logs it as text, and a shadow copy applies it and
 * reports the first mismatch. Row order is checked against literal orders, a stable sort of the
 * base, or a second view made on the spot. Later tests make the view's allocator throw at each
 * successive allocation. Scripted multi-part events must be applied, filled with values and then
 * emitted, in that order.
 */
#include <tukx_sorttabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukxi_moverecorder.h>

#include <tuks_pathsortgrouping.h>
#include <tuks_simplesortcriterion.h>
#include <tuks_testsortdriver.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>
#include <tukp_tableerror.h>
#include <tukp_tableobserver.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace tukx_sorttabletransformer_t {
namespace {

using kemd::Datum;
using tukpi::TestTableObserver;
using tukx::SortTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Lines = std::vector<std::string>;
using Ints  = std::vector<int>;

// The callers pass string literals, or pointers to them, so the characters outlive every table
// that may refer to them.
Datum text(const char *value) { return Datum::createStringRef(value, nullptr); }

// The scripted base: "key" (what criteria read), "path" (what groupings
// read) and "id" (the row's identity).
struct Fixture {
    // Only a stop on the way: the constructor moves the table in here and straight on into the
    // view.
    kyrma::ManagedPtr<tukp::Table> owner;
    // Points into the table that the view has taken over, so it is good only while `view` lives.
    // Tests edit the table through it, behind the view's back, as a real data source would.
    TestScriptedTable             *base;
    std::unique_ptr<SortTableTransformer> view;
    TestTableObserver              observer;
    // Holds its own copy of the view's cells, kept up to date from events alone. An empty
    // `failure()` means that the events described what the view really shows.
    std::unique_ptr<TestTableShadow> shadow;
    // The next unused row identity. Tests that insert rows take from it too, so that ids stay
    // distinct and an order of ids names one order of rows.
    int                            nextId = 0;

    // Makes one row per key, with ids counting from 0. Rows beyond the end of `paths` get an empty
    // path, which a path grouping leaves at the root level, so tests that only sort can omit the
    // paths.
    explicit Fixture(const Ints &keys, const std::vector<const char *> &paths = {})
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"key", "path", "id"});
        for (std::size_t i = 0; i < keys.size(); ++i) {
            table->appendRow({Datum::createInteger(keys[i]),
                              i < paths.size() ? text(paths[i]) : text(""),
                              Datum::createInteger(nextId++)});
        }
        // The raw pointer has to be read before the next two moves give the table away.
        base  = table.get();
        owner = std::move(table);
        view  = std::make_unique<SortTableTransformer>(std::move(owner));
        view->appendObserver(&observer);
        // The shadow is made on the view before any order is set, so a test's first `sortBy`
        // already reaches it as an event to follow.
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }

    // Members are destroyed in reverse order, so `shadow` dies before `view`. Taking it off the
    // list here, while both exist, keeps the view from holding a pointer to a dead observer.
    ~Fixture() { view->removeObserver(shadow.get()); }

    // Goes through `setSortCriterion`, which emits an event even when the order stays as it was.
    // Tests that compare later events therefore call `take()` first to drop this one.
    void sortBy(const char *column)
    {
        auto criterion = std::make_shared<tuks::SimpleSortCriterion>();
        criterion->setColumn(column);
        view->setSortCriterion(criterion);
    }

    // Returns the grouping so that a test can install the very same object again and see that
    // nothing happens.
    std::shared_ptr<tuks::PathSortGrouping> groupBy(const char *column)
    {
        auto grouping = std::make_shared<tuks::PathSortGrouping>();
        grouping->setColumn(column);
        view->setSortGrouping(grouping);
        return grouping;
    }

    // Empties the log as it reads it, so each call gives only the events since the call before.
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }

    // Reads through the view, so `row` is a view row. The cell must hold an integer, which rules
    // out the path column and cells that an insert left unset.
    int cell(int row, int column) const
    {
        kemd::ManagedDatum value;
        view->getValue(&value, row, column);
        return value.datum().theInteger();
    }

    // The ids the view shows, top to bottom.
    Ints ids() const
    {
        Ints out;
        for (int r = 0; r < view->numRows(); ++r) {
            // The column is looked up by name at each read because column tests shift its index.
            // The base's index serves for the view, which shows the same columns in the same
            // places.
            out.push_back(cell(r, base->columnIndex("id")));
        }
        return out;
    }

    // The ids of the base rows in a stable sort by key.
    Ints sortedIds() const
    {
        // The reference result is worked out from the base alone and shares no code with the view.
        // It ignores groupings, so it only fits tests that sort by key.
        const int key = base->columnIndex("key"), id = base->columnIndex("id");
        Ints      rows(base->numRows());
        std::iota(rows.begin(), rows.end(), 0);
        auto value = [&](int r, int c) {
            kemd::ManagedDatum d;
            base->getValue(&d, r, c);
            return d.datum().theInteger();
        };
        // `rows` starts as 0, 1, 2 and so on, and the comparison looks at keys only, so equal keys
        // stay in base order. Keys 3 1 2 1 3 give rows 1 3 2 0 4.
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            return value(a, key) < value(b, key);
        });
        Ints out;
        for (int r : rows) {
            out.push_back(value(r, id));
        }
        return out;
    }
};

TEST(SortTableTransformerTest, UnsortedPassesEventsThroughUnchanged)
{
    Fixture f({3, 1, 2});
    EXPECT_FALSE(f.view->isSorted());
    // The new row has a key only; its path and id stay unset, which is why the loop below compares
    // column 0 and does not call `ids()`.
    f.base->insertRows(1, {{Datum::createInteger(9)}});
    // An order lists, for each new position, the row that was there before. Base 3 9 1 2 becomes 2
    // 3 9 1, told as two ranges to lay end to end: one row from 3, then three rows from 0.
    f.base->moveRows({3, 0, 1, 2}, 1);
    // The same kind of edit in the other encoding: swapping the first two rows takes a single
    // triple.
    f.base->moveRows({1, 0, 2, 3}, 0);
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(1, 1)] }",
                     "{ version 1 rowMoveRanges [(3, 1) (0, 3)] }",
                     "{ version 0 rowMoves [(0, 1, 1)] }"}),
              f.take());
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(f.cell(r, 0), [&] {
            kemd::ManagedDatum d;
            f.base->getValue(&d, r, 0);
            return d.datum().theInteger();
        }());
    }
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, CriterionSortsWithTiesInBaseOrder)
{
    Fixture f({3, 1, 2, 1, 3});
    f.sortBy("key");
    // Keys 1 1 2 3 3 belong to ids 1 3 2 0 4; each tied pair keeps its base order.
    EXPECT_EQ((Ints{1, 3, 2, 0, 4}), f.ids());
    EXPECT_EQ(1u, f.take().size());
    EXPECT_EQ("", f.shadow->failure());

    // Swapping the two equal rows in the base swaps them in the view.
    f.base->moveRows({0, 3, 2, 1, 4}, 0);
    EXPECT_EQ((Ints{3, 1, 2, 0, 4}), f.ids());
    // Swaps the two rows with key 3 this time. They stand at opposite ends of the base but side by
    // side in the view, which must become 3 1 2 4 0.
    f.base->moveRows({4, 1, 2, 3, 0}, 1);
    EXPECT_EQ("", f.shadow->failure());
    EXPECT_EQ(f.sortedIds(), f.ids());
}

TEST(SortTableTransformerTest, CellUpdatesMoveRowsOnlyForSortColumns)
{
    Fixture f({5, 1, 3});
    f.sortBy("key");
    f.take();
    // A column the criterion does not read: one cell update, no moves.
    f.base->setCells(0, 2, {Datum::createInteger(7)});
    // Keys 5 1 3 show base row 0 last, so the update names view row 2. The four numbers are first
    // row, row count, first column and column count. The write also changes that row's id to 7,
    // seen in the last order below.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 2, 1)] }"}), f.take());
    // The same value again in the sort column: an update, no move.
    f.base->setCells(1, 0, {Datum::createInteger(1)});
    // Base row 1 has the smallest key and stands at view row 0. Writing an equal value is still
    // reported, since observers are told of the write and not of a difference.
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 1, 0, 1)] }"}), f.take());
    // A new key moves the row and names it at its new position.
    f.base->setCells(0, 0, {Datum::createInteger(0)});
    const Lines events = f.take();
    // The move and the update must share one event. Split in two, observers would see either the
    // new key at the old place or the old key at the new one.
    ASSERT_EQ(1u, events.size());
    EXPECT_NE(std::string::npos, events[0].find("rowMoves"));
    EXPECT_NE(std::string::npos, events[0].find("cellUpdates [(0, 1, 0, 1)]"));
    EXPECT_EQ((Ints{7, 1, 2}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, InsertsAndDeletesLandAtSortedPositions)
{
    Fixture f({10, 30, 20});
    f.sortBy("key");
    f.take();
    // Adjacent in the base, the two rows land apart in the view. Listing the later position first
    // lets both numbers refer to the old view 10 20 30: 25 goes in at 2, then 5 at 0, and neither
    // shifts the other.
    f.base->insertRows(1, {{Datum::createInteger(25), text(""),
                            Datum::createInteger(3)},
                           {Datum::createInteger(5), text(""),
                            Datum::createInteger(4)}});
    // Base 10 25 5 30 20: view 5 10 20 25 30, inserts last first.
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 1) (0, 1)] }"}), f.take());
    EXPECT_EQ((Ints{4, 0, 2, 3, 1}), f.ids());
    f.base->removeRows(0, 2);
    // Base rows 0 and 1 hold keys 10 and 25, shown at view rows 1 and 3 of 5 10 20 25 30. Deleting
    // row 3 first leaves the number 1 valid.
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(3, 1) (1, 1)] }"}), f.take());
    EXPECT_EQ((Ints{4, 2, 1}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, SetCriterionAlwaysEmitsAndNullRestoresBaseOrder)
{
    Fixture f({2, 1, 3});
    f.sortBy("id");  // already in id order
    // No row moves, yet an event without parts is sent, so observers still hear that the order was
    // set.
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    f.sortBy("key");
    EXPECT_EQ((Ints{1, 0, 2}), f.ids());
    f.take();
    f.view->setSortCriterion(nullptr);
    EXPECT_FALSE(f.view->isSorted());
    // The view showed ids 1 0 2; one triple swaps the first two back into base order.
    EXPECT_EQ((Lines{"{ version 0 rowMoves [(0, 1, 1)] }"}), f.take());
    EXPECT_EQ((Ints{0, 1, 2}), f.ids());
    // With no order set, the base's version 1 encoding has to come out as it went in.
    f.base->moveRows({2, 0, 1}, 1);
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(2, 1) (0, 2)] }"}), f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, GroupingAloneKeepsBaseOrderInsideGroups)
{
    // The keys are all equal and no criterion is set, so paths and base order alone decide the
    // result.
    Fixture f({0, 0, 0, 0, 0, 0}, {"b", "", "a", "b", "", "a"});
    auto    grouping = f.groupBy("path");
    // Root-level rows ("" encloses all) first, then "b" (smallest base row
    // 0), then "a".
    EXPECT_EQ((Ints{1, 4, 0, 3, 2, 5}), f.ids());
    EXPECT_EQ("", f.shadow->failure());

    // The same grouping again: nothing.
    f.take();
    f.view->setSortGrouping(grouping);
    EXPECT_TRUE(f.take().empty());

    // Group "b" loses its rows: it goes, and its handle is released.
    const int groups = f.view->numGroups();
    // The later row goes first so that index 0 still names the other "b" row afterwards.
    f.base->removeRows(3, 1);
    f.base->removeRows(0, 1);
    // Compared with the count taken before, so the check does not depend on how the grouping
    // counts the rows at the root level.
    EXPECT_EQ(groups - 1, f.view->numGroups());
    EXPECT_EQ((Ints{1, 4, 2, 5}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, NestedGroupsFollowPathsAndCriterion)
{
    const std::vector<const char *> paths = {"a", "ab", "b", "ab", "", "a", "abc"};
    const Ints                      keys  = {5, 1, 4, 3, 2, 0, 6};
    Fixture                         f(keys, paths);
    f.sortBy("key");
    f.groupBy("path");
    // Recomputes the wanted order from the base's current cells at each call, so the same lambda
    // serves after every edit below. It returns ids, because base row numbers shift once a row is
    // removed.
    auto expected = [&]() {
        std::vector<std::string> texts;
        std::vector<bool>        live;
        Ints                     idOfRow;
        for (int r = 0; r < f.base->numRows(); ++r) {
            kemd::ManagedDatum d;
            f.base->getValue(&d, r, 1);
            texts.emplace_back(d.datum().theString());
            live.push_back(true);
        }
        // The driver is given every row as live, together with its path, and returns base rows in
        // group order.
        const Ints rows = tuks::TestSortDriver::prefixOrder(
            texts, live, [&](int a, int b) {
                const int ka = [&] { kemd::ManagedDatum d; f.base->getValue(&d, a, 0); return d.datum().theInteger(); }();
                const int kb = [&] { kemd::ManagedDatum d; f.base->getValue(&d, b, 0); return d.datum().theInteger(); }();
                // Falling back to the row number gives equal keys the base order that the view
                // promises.
                return ka != kb ? ka < kb : a < b;
            });
        Ints ids;
        for (int r : rows) {
            kemd::ManagedDatum d;
            f.base->getValue(&d, r, 2);
            ids.push_back(d.datum().theInteger());
        }
        return ids;
    };
    EXPECT_EQ(expected(), f.ids());
    // A row moves to a new group that encloses an older one.
    f.base->setCells(2, 1, {text("a")});
    EXPECT_EQ(expected(), f.ids());
    // Until now row 5, with key 0, led group "a"; key -1 puts row 0 in front of it. A changed
    // first row may also change a group's place among its siblings.
    f.base->setCells(0, 0, {Datum::createInteger(-1)});
    EXPECT_EQ(expected(), f.ids());
    // One of the two "ab" rows goes, so the group shrinks but must stay, still nested in "a" and
    // still enclosing "abc".
    f.base->removeRows(1, 1);
    EXPECT_EQ(expected(), f.ids());
    EXPECT_EQ("", f.shadow->failure());

    // Both off: base order in one event, then pass-through.
    f.take();
    f.view->setSortGrouping(nullptr);
    f.view->setSortCriterion(nullptr);
    // One event for each call: the first leaves the rows sorted by key, the second puts them in
    // base order. Id 1 is absent because its row was removed above.
    EXPECT_EQ(2u, f.take().size());
    EXPECT_EQ((Ints{0, 2, 3, 4, 5, 6}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, ColumnChangesResortEverything)
{
    Fixture f({3, 1, 2});
    f.sortBy("key");
    f.take();
    // A column in front of the sort column: the criterion follows its name.
    f.base->insertColumn(0, "front");
    // The keys now sit in column 1. Had the criterion kept reading index 0, it would compare the
    // new column's empty cells and the rows would fall back to base order.
    EXPECT_EQ((Ints{1, 2, 0}), f.ids());
    // Puts "front" last, which returns "key" to column 0; the write two lines down relies on that.
    f.base->moveColumns({1, 2, 3, 0}, 1);
    EXPECT_EQ("key", f.view->columnInfo(0).name);
    f.base->setCells(0, 0, {Datum::createInteger(0)});
    // Row 0 now has key 0 against 1 and 2, so sorted order and base order coincide from here on.
    EXPECT_EQ((Ints{0, 1, 2}), f.ids());
    // Brings "front" back to index 0, so that the removal takes a column ahead of the key and
    // shifts the key's index once more.
    f.base->moveColumns({3, 0, 1, 2}, 0);
    f.base->removeColumns(0, 1);
    EXPECT_EQ((Ints{0, 1, 2}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, VersionOneEventsKeepTheirEncoding)
{
    // Equal keys: the view follows the base's order.
    Fixture f({1, 1, 1, 1});
    f.sortBy("key");
    f.take();
    f.base->moveRows({3, 2, 1, 0}, 1);
    const Lines events = f.take();
    ASSERT_EQ(1u, events.size());
    // `find` must return 0, so the text has to start with the version 1 form. A view that
    // re-encoded the reorder as version 0 moves would fail here even with its rows right.
    EXPECT_EQ(0u, events[0].find("{ version 1 rowMoveRanges"));
    EXPECT_EQ((Ints{3, 2, 1, 0}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

// Writes down each visited cell as "row,column=value", with the coordinates the visitor is handed
// and not those of the table. It reads values as integers, so windows must not cover the path
// column.
class Collector : public tukp::TableValueVisitor {
  public:
    std::vector<std::string> cells;
    // Both entry points record alike, so a test does not depend on which of them a table calls.
    void visitOwned(int row, int column, const kemd::Datum &value) override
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

TEST(SortTableTransformerTest, VisitsSplitIntoRunsOfConsecutiveBaseRows)
{
    Fixture f({2, 3, 0, 1});  // view shows base 2 3 0 1
    f.sortBy("key");
    Collector               visitor;
    // The visitor's rows start at 10 and its columns at 20, while the table's start at 0 and 2.
    // Offsets that differ show whether the view carries the caller's coordinates over when it cuts
    // the window up: view row 2 must arrive as row 12.
    const tukp::CellWindow  window{10, 0, 4, 20, 2, 1};
    const auto             *before = f.base->statistics();
    const std::int64_t      calls  = before->visitCellValuesCount;
    f.view->visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    EXPECT_EQ((Lines{"10,20=2", "11,20=3", "12,20=0", "13,20=1"}), visitor.cells);
    (void)calls;
    // Base rows 2 3 are one run and 0 1 another, so one window of four rows goes to the base as
    // two.
    EXPECT_EQ(2, f.view->statistics()->windowsOutCount);
}

TEST(SortTableTransformerTest, WritesGoToTheShownBaseRow)
{
    Fixture f({2, 1});
    f.sortBy("key");
    f.take();
    // Keys 2 1 show base row 1 at the top. The write lands in the id column, which the criterion
    // does not read, so no row moves.
    f.view->setValue(0, 2, Datum::createInteger(42));  // base row 1
    kemd::ManagedDatum d;
    f.base->getValue(&d, 1, 2);
    EXPECT_EQ(42, d.datum().theInteger());
    tukp::TableError error;
    // Two rows and three columns make row 2 and column 3 the first indexes out of range. The
    // checked calls answer with -1, and the orders compared below show that nothing was written.
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 2, 0, Datum::createInteger(0)));
    EXPECT_EQ(-1, f.view->getValueChecked(&d, 0, 3));
    // View row 1 is base row 0: its new key puts it first.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 1, 0, Datum::createInteger(0)));
    // The checked write has already re-sorted the view when it returns: base row 0, with key 0,
    // now stands before the row whose id became 42.
    EXPECT_EQ((Ints{0, 42}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(SortTableTransformerTest, RealStoredTableDrivesTheView)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("key", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, columns, 1);
    table->appendRows(4);
    for (int i = 0; i < 4; ++i) {
        table->setValue(i, 0, Datum::createInteger(10 - i));
    }
    // Taken before the table moves into the view; all edits below go through it.
    tukb::BasicTable    *base = table.get();
    SortTableTransformer view(kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    TestTableShadow      shadow(&view);
    view.appendObserver(&shadow);
    auto criterion = std::make_shared<tuks::SimpleSortCriterion>();
    criterion->setColumn("key");
    view.setSortCriterion(criterion);
    // The edits reach the view together when the transaction ends. Each index refers to the table
    // as the previous step left it: 10 9 8 7 becomes 0 9 8 7, a row goes in at 2 and gets 8, and
    // removing row 4 drops the 7, leaving 0 9 8 8.
    base->beginTransaction();
    base->setValue(0, 0, Datum::createInteger(0));
    base->insertRows(tukt::IndexRange{2, 1});
    base->setValue(2, 0, Datum::createInteger(8));
    base->removeRows(tukt::IndexRange{4, 1});
    base->endTransaction();
    Ints keys;
    for (int r = 0; r < view.numRows(); ++r) {
        kemd::ManagedDatum d;
        view.getValue(&d, r, 0);
        keys.push_back(d.datum().theInteger());
    }
    EXPECT_EQ((Ints{0, 8, 8, 9}), keys);
    EXPECT_EQ("", shadow.failure());
    // The shadow was declared after the view and is destroyed first, so it has to leave the view's
    // list by then.
    view.removeObserver(&shadow);
}

TEST(SortTableTransformerTest, RandomScriptsMatchAStableSortAndTheMirror)
{
    // A constant seed gives the same number sequence on each run, so the round and step in a
    // failure message lead back to the failing script.
    std::mt19937 random(158);
    for (int round = 0; round < 40; ++round) {
        Ints keys;
        for (int i = 0; i < 12; ++i) {
            // Twelve rows share five possible keys, so every round starts with ties and the order
            // among equal rows is checked too.
            keys.push_back(int(random() % 5));
        }
        Fixture f(keys);
        f.sortBy("key");
        for (int step = 0; step < 30; ++step) {
            const int rows = f.base->numRows();
            switch (random() % 5) {
              case 0:
                // The modulus is `rows + 1` because appending after the last row is allowed; it
                // also keeps the divisor above zero when the table is empty.
                f.base->insertRows(int(random() % (rows + 1)),
                                   {{Datum::createInteger(int(random() % 5)),
                                     text(""), Datum::createInteger(f.nextId++)}});
                break;
              case 1:
                // The script can delete every row, and a remainder by zero rows would be
                // undefined. The key write below has the same guard.
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2:
              // Reorders take two of the five cases, in either encoding. With no rows left the
              // order is simply empty.
              case 3: {
                Ints order(rows);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              default:
                if (rows > 0) {
                    f.base->setCells(int(random() % rows), 0,
                                     {Datum::createInteger(int(random() % 5))});
                }
            }
            // Checked after each step, and fatally, since later steps would only repeat a
            // mismatch.
            ASSERT_EQ(f.sortedIds(), f.ids()) << "round " << round << " step " << step;
            ASSERT_EQ("", f.shadow->failure());
        }
    }
}


// Keeps the row moves of every event it takes.
class MoveCatcher : public tukp::TableObserver {
  public:
    // One entry per event taken, even for an event without moves, so the size also counts events.
    std::vector<std::vector<tukt::IndexMove>> moves;
    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        // The event holds only a span, so the moves are copied out to be compared after delivery
        // is over.
        moves.emplace_back(event.rowMoves.begin(), event.rowMoves.end());
    }
};

// Events writing the keys of many rows at once, in either encoding, over
// tables too small and large enough for the recorder's flat count: the rows
// land in stable-sort order, the mirror follows, every base row knows its
// view row, and the triples are those a recorder gives for the whole change
// of order.
TEST(SortTableTransformerTest, KeyWritesMoveAsTheWholeChangeOfOrder)
{
    std::mt19937 random(4243);
    // One row can never move, and it also makes every random range below start at 0 with length 1.
    for (const int rows : {1, 2, 5, 17, 70, 150, 400}) {
        for (int round = 0; round < 6; ++round) {
            const int spread = round % 2 ? 4 : 1000;  // many ties or few
            Ints      keys;
            for (int i = 0; i < rows; ++i) {
                keys.push_back(int(random() % spread));
            }
            Fixture f(keys);
            f.sortBy("key");
            MoveCatcher catcher;
            f.view->appendObserver(&catcher);
            for (int step = 0; step < 12; ++step) {
                // The base row shown at each view row before the event. The event writes cells
                // only, so base row numbers still name the same rows after it.
                Ints before;
                for (int r = 0; r < rows; ++r) {
                    before.push_back(f.view->baseRow(r));
                }
                const int                    version = int(random() % 2);
                std::vector<tukt::CellRange> cells;
                // Every third a row or two alone: long windows of few rows.
                const bool few = step % 3 == 0;
                for (int c = 1 + int(random() % (few ? 2 : 4)); c > 0; --c) {
                    const int start = int(random() % rows);
                    // Caps a range at the end of the table and at about a third of it. With 17
                    // rows and a start of 14 that is min(3, 6) = 3 rows. Ranges may overlap, so
                    // the event can name a row more than once.
                    const int most  = few ? 1 : std::min(rows - start, 1 + rows / 3);
                    cells.push_back(tukt::CellRange{start, 1 + int(random() % most), 0, 1});
                }
                tukt::TableEvent event(version);
                event.cellUpdates = tukt::Span<tukt::CellRange>(cells.data(), cells.size());
                // The base takes the event's shape first, then the values, and only `emit` tells
                // the view. Emitting earlier would have the view sort by the old keys.
                ASSERT_TRUE(f.base->apply(event));
                for (const tukt::CellRange &range : cells) {
                    for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
                        // Where ranges overlap, a row is written again and the last key counts.
                        f.base->put(r, 0, Datum::createInteger(int(random() % spread)));
                    }
                }
                catcher.moves.clear();
                f.base->emit(event);
                ASSERT_EQ(f.sortedIds(), f.ids()) << rows << " " << round << " " << step;
                ASSERT_EQ("", f.shadow->failure()) << rows << " " << round << " " << step;
                // The inverse of `before`: for a base row, the view row it used to have. If
                // `before` is 2 0 1, then `oldView` is 1 2 0.
                Ints oldView(static_cast<std::size_t>(rows));
                for (int r = 0; r < rows; ++r) {
                    oldView[std::size_t(before[std::size_t(r)])] = r;
                }
                Ints oldViewOf;
                for (int r = 0; r < rows; ++r) {
                    // Checks that the two lookups are inverse to each other at every row, which a
                    // correct display order alone would not show.
                    ASSERT_EQ(r, f.view->viewRow(f.view->baseRow(r)));
                    // Lists the old view rows in their new order, the form the recorder takes. If
                    // the view went from base rows 2 0 1 to 0 1 2, this gives 1 2 0.
                    oldViewOf.push_back(oldView[std::size_t(f.view->baseRow(r))]);
                }
                // Version 1 events tell reorders as ranges, which the catcher does not keep, so
                // for them the shadow's check above has to do.
                if (version == 0) {
                    std::pmr::vector<tukt::IndexMove> expected;
                    tukxi::MoveRecorder               recorder(&expected);
                    // Feeds the recorder the whole permutation. The view must arrive at the very
                    // same triples, not merely at others with the same effect.
                    recorder.recordMoves(oldViewOf.data(), rows);
                    ASSERT_EQ(1u, catcher.moves.size());
                    const std::vector<tukt::IndexMove> &got = catcher.moves[0];
                    ASSERT_EQ(expected.size(), got.size()) << rows << " " << round << " " << step;
                    for (std::size_t m = 0; m < got.size(); ++m) {
                        EXPECT_EQ(expected[m].destination, got[m].destination);
                        EXPECT_EQ(expected[m].position, got[m].position);
                        EXPECT_EQ(expected[m].count, got[m].count);
                    }
                }
            }
            // The catcher dies before the fixture and its view, so it must be taken off first.
            f.view->removeObserver(&catcher);
        }
    }
}


// A grouping by the text of a column whose parent of "xy" is "x" whether
// or not a row has "x": it names parents before the view has their groups.
class EagerParentGrouping : public tuks::SortGrouping {
  public:
    // The text is kept in the handle because the view hands back only the pointer, from which
    // release and parent lookup must find the group again.
    struct Handle : GroupHandle {
        std::string text;
    };
    // A map keeps its nodes in place as others are added, so the pointers handed to the view stay
    // valid until `clear()`.
    std::map<std::string, Handle> handles;
    // Texts of released groups in the order of release. The handles themselves stay in the map.
    std::vector<std::string>      released;
    int                           column = 1;

    // Finds or makes the handle, so one text yields one pointer whether a row or a child asks
    // first.
    Handle *handleOf(const std::string &text)
    {
        Handle &handle = handles[text];
        handle.text    = text;
        return &handle;
    }
    void         resolve(const tukp::Table &) override {}
    void         clear() override { handles.clear(); }
    // An empty text gives null, which leaves the row at the root level.
    GroupHandle *groupOf(bool *created, const tukp::RowRef &row) override
    {
        kemd::ManagedDatum d;
        row.table->getValue(&d, row.row, column);
        const std::string text(d.datum().theString());
        if (text.empty()) {
            return nullptr;
        }
        // Must be worked out before `handleOf` adds the entry. It tells whether the handle is new,
        // not whether the view has the group: after "xy" has asked for its parent, the first row
        // of "x" gets false. The view therefore has to know its own groups.
        const bool isNew = !handles.count(text);
        if (created) {
            *created = isNew;
        }
        return handleOf(text);
    }
    // Only takes a note. Keeping the handle lets `parentOf` still return it for a child whose
    // parent group has gone.
    void releaseGroup(GroupHandle *group) override
    {
        released.push_back(static_cast<Handle *>(group)->text);
    }
    // Cuts off the last character, so "xyz" leads to "xy", then to "x", and a single character has
    // no parent. No row needs to carry the returned text.
    GroupHandle *parentOf(GroupHandle *group) const override
    {
        const std::string &text = static_cast<Handle *>(group)->text;
        if (text.size() < 2) {
            return nullptr;
        }
        // The lookup may add a handle to the map, which a const method cannot do without the cast.
        // The grouping itself is not created const.
        return const_cast<EagerParentGrouping *>(this)->handleOf(
            text.substr(0, text.size() - 1));
    }
    // Names the column whose writes can change a row's group; the test below moves rows between
    // groups by writing just that column.
    void collectColumns(std::pmr::vector<int> *columns) const override
    {
        columns->push_back(column);
    }
};

TEST(SortTableTransformerTest, GroupsWithoutTheirParentGroupWaitAtTheTop)
{
    Fixture f({0, 0, 0}, {"xy", "", "z"});
    auto    grouping = std::make_shared<EagerParentGrouping>();
    f.view->setSortGrouping(grouping);
    // "x" has no group: "xy" sits at the top beside "z".
    EXPECT_EQ((Ints{1, 0, 2}), f.ids());
    // The handle of "x" may exist by now, but without a row of its own it does not count as a
    // group.
    EXPECT_EQ(2, f.view->numGroups());
    // A row of "x" comes: its group adopts "xy".
    f.base->insertRows(3, {{Datum::createInteger(0), text("x"),
                            Datum::createInteger(3)}});
    EXPECT_EQ(3, f.view->numGroups());
    // Siblings by their own first rows: "z" (base row 2) before "x" (3),
    // whose own rows come before its child "xy".
    EXPECT_EQ((Ints{1, 2, 3, 0}), f.ids());
    // "z" empties (and goes) as its row moves to a group under "xy".
    f.base->setCells(2, 1, {text("xyz")});
    EXPECT_EQ((Ints{1, 3, 0, 2}), f.ids());
    // Base row 0 was the only row of "xy". Its child "xyz" asks for its parent, gets the rowless
    // "xy", and has to be taken one step further up.
    f.base->removeRows(0, 1);
    // "xy" goes; its child "xyz" moves up to "x".
    EXPECT_EQ((std::vector<std::string>{"z", "xy"}), grouping->released);
    EXPECT_EQ((Ints{1, 3, 2}), f.ids());
    EXPECT_EQ("", f.shadow->failure());
}

// Looks at the logging context while the view delivers an event, and then passes the event on to
// the ordinary recording observer.
class AttributeProbe : public TestTableObserver {
  public:
    explicit AttributeProbe(const void *view) : d_view_p(view) {}
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        // The attribute's value is the view's address as a number, so the attribute of another
        // object would not match. It is read during delivery, when the view's scope is open;
        // `d_seen` holds the answer for the latest event.
        d_seen = kivl_AttributeContext::getContext()->hasAttribute(kivl_Attribute(
            "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(d_view_p))));
        TestTableObserver::processEvent(table, event);
    }
    const void *d_view_p;
    bool        d_seen = false;
};

TEST(SortTableTransformerTest, ScopesStatisticsAndTheObjectId)
{
    Fixture                f({2, 1});
    tukp::TestInstrumentor recorder;
    f.view->setInstrumentor(&recorder);
    AttributeProbe probe(f.view.get());
    f.view->appendObserver(&probe);
    f.sortBy("key");
    f.view->setSortGrouping(nullptr);  // the same: nothing
    // Base row 0 goes from key 2 to 0, so this one event both moves and updates a row.
    f.base->setCells(0, 0, {Datum::createInteger(0)});
    Collector              visitor;
    const tukp::CellWindow window{0, 0, 2, 0, 0, 1};
    f.view->visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    // Each "end" closes the innermost open scope. Setting the order wraps an emit inside the call,
    // the unchanged grouping opens a scope without an emit, and the base's event wraps an emit
    // inside `processEvent`.
    EXPECT_EQ((Lines{"begin setSortCriterion", "beginEvent emitProcessEvent", "end",
                     "end", "begin setSortGrouping", "end",
                     "beginEvent processEvent", "beginEvent emitProcessEvent",
                     "end", "end", "begin visitCellValues", "end"}),
              recorder.log());
    EXPECT_EQ(0, recorder.depth());
    EXPECT_TRUE(probe.d_seen);
    const tukp::TableStatistics *statistics = f.view->statistics();
    // One update and one visit in all. Setting the criterion adds nothing to the update count.
    EXPECT_EQ(1, statistics->cellUpdatesCount);
    EXPECT_EQ(1, statistics->visitCellValuesCount);
    EXPECT_LE(0, statistics->totalProcessingTimeSelf);
    // Both the probe and the instrumentor were declared after the fixture and die before its view,
    // so the view has to let go of each of them first.
    f.view->removeObserver(&probe);
    f.view->setInstrumentor(nullptr);
}

TEST(SortTableTransformerTest, EverythingGoesBackToTheAllocator)
{
    // Declared outside the inner block, so the table, the view, the criterion and the grouping are
    // all gone before the blocks are counted.
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"key", "path"}, &allocator);
        const char *paths[] = {"a", "ab", "", "b", "abc"};
        for (int i = 0; i < 5; ++i) {
            table->appendRow({Datum::createInteger(5 - i), text(paths[i])});
        }
        TestScriptedTable   *base = table.get();
        SortTableTransformer view(kyrma::ManagedPtr<tukp::Table>(std::move(table)),
                                  &allocator);
        // `make_shared` takes the object itself from the ordinary heap. Only what the criterion
        // allocates through the pointer it is given shows up in the count.
        auto criterion = std::make_shared<tuks::SimpleSortCriterion>(&allocator);
        criterion->setColumn("key");
        view.setSortCriterion(criterion);
        auto grouping = std::make_shared<tuks::PathSortGrouping>(&allocator);
        grouping->setColumn("path");
        view.setSortGrouping(grouping);
        base->setCells(1, 0, {Datum::createInteger(9)});
        // Leaves four rows, which is the length the order on the next line must have.
        base->removeRows(0, 1);
        base->moveRows({3, 2, 1, 0}, 0);
        view.setSortGrouping(nullptr);
        // One more event after the grouping has gone, so the count also covers memory that the
        // change of order gave up.
        base->setCells(0, 0, {Datum::createInteger(-1)});
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}


// Events of every row part at once (a delete, a reorder in either
// encoding, an insert and key updates), as transactions of a base deliver
// them.
TEST(SortTableTransformerTest, CompoundEventsMatchAStableSortAndTheMirror)
{
    std::mt19937 random(1580);
    for (int round = 0; round < 40; ++round) {
        Ints keys;
        for (int i = 0; i < 10; ++i) {
            keys.push_back(int(random() % 4));
        }
        Fixture f(keys);
        f.sortBy("key");
        for (int step = 0; step < 20; ++step) {
            int                rows    = f.base->numRows();
            const int          version = int(random() % 2);
            tukt::TableEvent   event(version);
            // The event refers to these by address, so they have to live until it has been
            // emitted.
            tukt::IndexRange   removed{0, 0}, inserted{0, 0};
            if (rows > 0 && random() % 2) {
                removed.position = int(random() % rows);
                // From one row up to all that remain after `position`, so an event may empty the
                // table. `rows` then follows the event part by part, since the positions of each
                // part count the rows left by the parts before it.
                removed.count    = 1 + int(random() % (rows - removed.position));
                event.rowDeletes = tukt::Span<tukt::IndexRange>(&removed, 1);
                rows -= removed.count;
            }
            Ints order(static_cast<std::size_t>(rows));
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            // Kept in locals because the event only points at their elements. The same shuffled
            // order is available in both encodings, and the version picks one.
            const auto ranges = TestScriptedTable::orderRanges(order);
            const auto moves  = TestScriptedTable::orderMoves(order);
            if (version == 1) {
                event.rowMoveRanges =
                    tukt::Span<tukt::IndexRange>(ranges.data(), ranges.size());
            }
            else {
                event.rowMoves = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
            }
            if (random() % 2) {
                // Counts in the table after deletes and reorder. With 10 rows, 4 deleted and 2
                // inserted, the position is 0 to 6 and the updates below range over 8 rows.
                inserted.position = int(random() % (rows + 1));
                inserted.count    = 1 + int(random() % 3);
                event.rowInserts  = tukt::Span<tukt::IndexRange>(&inserted, 1);
                rows += inserted.count;
            }
            // Updated rows may overlap the inserted ones, so the view can be told of an insert and
            // an update for the same row in one event.
            tukt::CellRange cells{0, 0, 0, 1};
            if (rows > 0) {
                cells.rowStart    = int(random() % rows);
                cells.rowCount    = 1 + int(random() % (rows - cells.rowStart));
                event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
            }
            ASSERT_TRUE(f.base->apply(event));
            // Without an insert the count is 0 and the loop does nothing. Inserted rows arrive
            // without values and need a key to sort by and an id of their own.
            for (int r = inserted.position; r < inserted.position + inserted.count;
                 ++r) {
                f.base->put(r, 0, Datum::createInteger(int(random() % 4)));
                f.base->put(r, 2, Datum::createInteger(f.nextId++));
            }
            // Runs after the inserts are filled, so a row in both parts ends up with this key.
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                f.base->put(r, 0, Datum::createInteger(int(random() % 4)));
            }
            // Only now is the base complete, and the view reads the keys while it handles this
            // call.
            f.base->emit(event);
            ASSERT_EQ(f.sortedIds(), f.ids()) << round << " " << step;
            ASSERT_EQ("", f.shadow->failure()) << round << " " << step;
        }
    }
}


// An allocator that fails the `k`-th allocation (counting from 0) and,
// with `failFrom`, every one after it; it counts blocks in use through a
// test allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void succeed() { d_countdown = -1; }

    // With `failAt(2)` two requests succeed, the third throws and the fourth succeeds again. With
    // `failFrom(2)` the third and all later ones throw.
    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            // Staying at 0 makes every later request fail; -1 switches failing off after this one.
            // The throw comes before the inner allocator is asked, so a failed request leaves no
            // block counted.
            d_countdown = d_persistent ? 0 : -1;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        return d_counted.allocate(size);
    }

    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }
    std::int64_t numMismatches() const { return d_counted.numMismatches(); }

  private:
    kyrma::TestAllocator d_counted;
    // The number of requests still to succeed before one fails; any negative value means that none
    // fails.
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
};

// The order the view takes: a criterion on "key", and with `grouped` a
// path grouping on "path".
void installOrder(SortTableTransformer *view, bool grouped)
{
    // Criterion and grouping are set in two calls, so with `grouped` the view passes through the
    // order by key alone on its way.
    auto criterion = std::make_shared<tuks::SimpleSortCriterion>();
    criterion->setColumn("key");
    view->setSortCriterion(criterion);
    if (grouped) {
        auto grouping = std::make_shared<tuks::PathSortGrouping>();
        grouping->setColumn("path");
        view->setSortGrouping(grouping);
    }
}

// A base of columns "key", "path" and "id" (the row it was made as).
kyrma::ManagedPtr<tukb::BasicTable> makeKeyedBase(int rows)
{
    static const char *const paths[] = {"", "a", "ab", "b", "abc", "ba"};
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr, nullptr);
    const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("key", tukp::ColumnType::e_UNKNOWN),
                                      tukp::ColumnInfo("path", tukp::ColumnType::e_UNKNOWN),
                                      tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, infos, 3);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        // Keys run 0 2 4 1 3 and repeat every 5 rows, paths every 6, so each of the 30 pairs
        // occurs 10 times in 300 rows. Every group therefore has ties, and ids tell the tied rows
        // apart.
        table->setValue(r, 0, Datum::createInteger((r * 7) % 5));
        table->setValue(r, 1, text(paths[r % 6]));
        table->setValue(r, 2, Datum::createInteger(r));
    }
    return table;
}

// The first difference between `view` and a sort view made now on `base`
// and given its order by `install`, empty when they show the same cells.
std::string differenceFromFresh(const SortTableTransformer                    &view,
                                tukb::BasicTable                              *base,
                                const std::function<void(SortTableTransformer *)> &install)
{
    // `base` belongs to the view under test and is used again by the callers, so the fresh view
    // must not free it; hence the null arguments. It also gets no failing allocator, so an armed
    // failure cannot reach it.
    SortTableTransformer fresh(kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
    install(&fresh);
    // Sizes come first, since the loops below index both views by the fresh one's size.
    if (view.numRows() != fresh.numRows() || view.numColumns() != fresh.numColumns()) {
        return std::to_string(view.numRows()) + " x " + std::to_string(view.numColumns())
               + " shown of " + std::to_string(fresh.numRows()) + " x "
               + std::to_string(fresh.numColumns());
    }
    for (int r = 0; r < fresh.numRows(); ++r) {
        for (int c = 0; c < fresh.numColumns(); ++c) {
            const std::string shown = TestTableShadow::cellText(view, r, c);
            const std::string made  = TestTableShadow::cellText(fresh, r, c);
            if (shown != made) {
                return "(" + std::to_string(r) + ", " + std::to_string(c) + ") " + shown
                       + " against " + made;
            }
        }
    }
    return "";
}

// The same with the order of `installOrder`.
std::string differenceFromFresh(const SortTableTransformer &view,
                                tukb::BasicTable           *base,
                                bool                        grouped)
{
    // The lambda is only called while the other overload runs, so capturing the flag by value is
    // enough.
    return differenceFromFresh(
        view, base, [grouped](SortTableTransformer *fresh) { installOrder(fresh, grouped); });
}

// An allocation failure at any point of the view's handling of a base
// event reaches the writer.  Failing once, the view makes its order anew
// from the base and replaces its rows in one event; with memory still
// short, it shows no row until the next base event makes them.  Either way
// its observers stay in step, later events keep it equal to a sort view
// made anew, and the removal of every row and the view's end free each
// block once.
TEST(SortTableTransformerTest, AFailedAllocationInAnEventLeavesTheViewInStep)
{
    // The name goes into the failure messages, and `apply` runs inside a transaction so that the
    // view gets its edits as one change.
    struct Edit {
        const char                             *name;
        std::function<void(tukb::BasicTable *)> apply;
    };
    // Keys run from `key` down to `key - 8` in a cycle of nine, so there are ties. The calls use
    // 20, 30, 40, 50 and 60, whose ranges do not overlap, so a write to the key column changes the
    // order's input each time.
    const auto writeKeys = [](tukb::BasicTable *base, int first, int step, int key) {
        for (int r = first; r < base->numRows(); r += step) {
            base->setValue(r, 0, Datum::createInteger(key - r % 9));
        }
    };
    const Edit edits[] = {
        {"keys written", [&](tukb::BasicTable *b) { writeKeys(b, 0, 1, 20); }},
        {"rows removed and inserted", [&](tukb::BasicTable *b) {
             // Three hundred rows become 295 and then 301. Writing from row 4 on gives the six new
             // rows keys as well; their paths and ids stay unset.
             b->removeRows(tukt::IndexRange{2, 5});
             b->insertRows(tukt::IndexRange{4, 6});
             writeKeys(b, 4, 1, 30);
         }},
        {"rows moved and keys written", [&](tukb::BasicTable *b) {
             b->moveRows(tukt::IndexMove{0, 12, 5});
             writeKeys(b, 1, 4, 40);
         }},
        {"a column inserted and rows removed", [&](tukb::BasicTable *b) {
             // Puts "key" in column 1. In this case the later `writeKeys` calls, which write
             // column 0, change "x", a column the order does not read.
             const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
             b->insertCols(0, &info, 1);
             b->removeRows(tukt::IndexRange{0, 3});
         }},
    };
    for (const Edit &edit : edits) {
        for (const bool grouped : {false, true}) {
            for (const bool persistent : {false, true}) {
                int failures = 0;
                // Each turn starts with a new table and view and lets the failure come one
                // allocation later. The loop ends at the first `k` beyond the last allocation
                // made, so every allocation of the edit has failed once.
                for (int k = 0;; ++k) {
                    const std::string what = std::string(edit.name)
                                             + (grouped ? ", grouped" : "")
                                             + (persistent ? ", from " : ", at ")
                                             + std::to_string(k);
                    // Bounds the search, so that a view which allocates without end fails the test
                    // instead of hanging it.
                    ASSERT_LT(k, 5000) << what << ": never got through";
                    FailingAllocator allocator;
                    bool             threw = false;
                    {
                        // Only the view gets the failing allocator. The base allocates elsewhere,
                        // so a caught exception comes from the view's work.
                        kyrma::ManagedPtr<tukb::BasicTable> table = makeKeyedBase(300);
                        tukb::BasicTable                   *base  = table.get();
                        SortTableTransformer                view(
                            kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
                        installOrder(&view, grouped);
                        TestTableShadow shadow(&view);
                        view.appendObserver(&shadow);
                        // Armed only after the view has its order and its shadow, so `k` counts
                        // just the allocations made for the edit.
                        if (persistent) {
                            allocator.failFrom(k);
                        }
                        else {
                            allocator.failAt(k);
                        }
                        try {
                            base->beginTransaction();
                            edit.apply(base);
                            // The base keeps its edits even if the view throws here. All later
                            // comparisons are made with the edited base.
                            base->endTransaction();
                        }
                        catch (const std::bad_alloc &) {
                            threw = true;
                        }
                        allocator.succeed();
                        // Checked before any further event, so a shadow that fell behind during
                        // the failure cannot be hidden by a later refill.
                        ASSERT_EQ("", shadow.failure()) << what;
                        // Columns need no new order, so even a view without rows must already show
                        // the base's column count, which one of the edits changes.
                        if (threw && persistent) {
                            ASSERT_EQ(0, view.numRows()) << what;
                            ASSERT_EQ(base->numColumns(), view.numColumns()) << what;
                        }
                        else {
                            ASSERT_EQ("", differenceFromFresh(view, base, grouped)) << what;
                        }

                        // Outside a transaction each write is an event of its own; the first of
                        // them brings back the rows of an emptied view.
                        writeKeys(base, 2, 5, 50);
                        ASSERT_EQ("", differenceFromFresh(view, base, grouped)) << what;
                        base->insertRows(tukt::IndexRange{1, 3});
                        writeKeys(base, 1, 1, 60);
                        base->removeRows(tukt::IndexRange{5, 2});
                        ASSERT_EQ("", shadow.failure()) << what;
                        ASSERT_EQ("", differenceFromFresh(view, base, grouped)) << what;
                        // The edge case of an event that leaves nothing to sort, taken by a view
                        // that has recovered from a failure.
                        base->removeRows(tukt::IndexRange{0, base->numRows()});
                        EXPECT_EQ(0, view.numRows()) << what;
                        ASSERT_EQ("", shadow.failure()) << what;
                        view.removeObserver(&shadow);
                    }
                    // The view has been destroyed by now, so a block lost on the failure path
                    // would remain counted, and one freed wrongly would be a mismatch.
                    ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
                    ASSERT_EQ(0, allocator.numMismatches()) << what;
                    if (!threw) {
                        break;
                    }
                    ++failures;
                }
                // Without this, an edit that caused no allocation would pass with nothing tested.
                EXPECT_LT(0, failures) << edit.name << ": never reached the allocator";
            }
        }
    }
}


// A view left without rows by a failure follows changes of its order and
// shows its base's rows again at the next base event: unsorted as the
// base's own order, sorted as a sort view made anew.
TEST(SortTableTransformerTest, AViewLeftWithoutRowsComesBackAtTheNextBaseEvent)
{
    FailingAllocator allocator;
    {
        kyrma::ManagedPtr<tukb::BasicTable> table = makeKeyedBase(40);
        tukb::BasicTable                   *base  = table.get();
        SortTableTransformer view(kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
        installOrder(&view, true);
        TestTableShadow shadow(&view);
        view.appendObserver(&shadow);
        // Every request fails from the first on, so neither the update nor the rebuilding after it
        // can succeed.
        allocator.failFrom(0);
        base->beginTransaction();
        base->removeRows(tukt::IndexRange{0, 4});
        base->insertRows(tukt::IndexRange{10, 3});
        // The exception comes out of the call that ends the transaction, as that is when the base
        // notifies the view. The base is left with 40 - 4 + 3 = 39 rows.
        EXPECT_THROW(base->endTransaction(), std::bad_alloc);
        allocator.succeed();
        ASSERT_EQ(0, view.numRows());

        // Changing the order does not bring the rows back, not even with memory available and base
        // order asked for: an emptied view waits for the base.
        view.setSortGrouping(nullptr);
        view.setSortCriterion(nullptr);
        EXPECT_EQ(0, view.numRows());
        // A single cell write is enough. The event names one cell, but the view has to announce
        // all 39 rows, or the shadow would stay empty.
        base->setValue(3, 0, Datum::createInteger(-7));
        ASSERT_EQ(base->numRows(), view.numRows());
        // Column 2 holds the ids, so equal texts row by row mean base order; the three inserted
        // rows have no id in either table.
        for (int r = 0; r < base->numRows(); ++r) {
            ASSERT_EQ(TestTableShadow::cellText(*base, r, 2), TestTableShadow::cellText(view, r, 2))
                << r;
        }
        installOrder(&view, true);
        // The view already has its rows here, so this is an ordinary update in a sorted and
        // grouped view after recovery.
        base->setValue(5, 0, Datum::createInteger(-9));
        EXPECT_EQ("", differenceFromFresh(view, base, true));
        EXPECT_EQ("", shadow.failure());
        view.removeObserver(&shadow);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// An order that a view takes: a criterion on `column` (null: none) and,
// with `grouped`, a path grouping on "path".
struct Order {
    const char *column;
    bool        grouped;
};

// Expects a view without a grouping: it sets the criterion in any case, even to null, but leaves a
// grouping alone when `grouped` is false. Both uses below pass a new view.
void setOrder(SortTableTransformer *view, const Order &order)
{
    std::shared_ptr<tuks::SimpleSortCriterion> criterion;
    if (order.column) {
        criterion = std::make_shared<tuks::SimpleSortCriterion>();
        criterion->setColumn(order.column);
    }
    view->setSortCriterion(criterion);
    if (order.grouped) {
        auto grouping = std::make_shared<tuks::PathSortGrouping>();
        grouping->setColumn("path");
        view->setSortGrouping(grouping);
    }
}

std::string orderText(const Order &order)
{
    return std::string(order.column ? order.column : "unsorted")
           + (order.grouped ? " grouped" : "");
}

// An allocation failure while the view takes a new criterion or grouping
// reaches the caller.  Failing once, the view makes its order anew from the
// base, the new criterion and grouping in place, and replaces its rows in
// one event; with memory still short, it shows no row (unless the new
// order is the base's) until the next base event makes them.  Either way
// its observers stay in step, later events keep it equal to a sort view
// made anew with the new order, and the
// removal of every row and the view's end free each block once.
TEST(SortTableTransformerTest, AFailedAllocationInAChangeOfOrderLeavesTheViewInStep)
{
    // A starting order and one step away from it. Each entry must make a single change, because
    // `apply` takes the first that is set and ignores the rest. With nothing set, the step removes
    // the criterion.
    struct Change {
        Order       from;
        const char *criterion;  // the new criterion's column; null: none
        bool        grouping;   // whether the change installs the grouping
        bool        ungroup;    // whether it removes the grouping
    };
    const Change changes[] = {
        {{nullptr, false}, "key", false, false},  // sorting an unsorted view
        {{"key", false}, "id", false, false},     // another criterion
        {{"key", true}, "id", false, false},      // another criterion, grouped
        {{"key", false}, nullptr, true, false},   // a grouping added
        {{nullptr, false}, nullptr, true, false}, // a grouping alone
        {{"key", true}, nullptr, false, true},    // the grouping removed
        {{"key", false}, nullptr, false, false},  // back to the base's order
        {{"key", true}, nullptr, false, false},   // the criterion removed, grouped
    };
    for (const Change &change : changes) {
        // The order the view must have afterwards. A grouping survives unless the step removes it,
        // so a change of criterion on a grouped view stays grouped.
        const bool  grouped = change.grouping || (change.from.grouped && !change.ungroup);
        // A step that only touches the grouping keeps the old criterion. From "key" grouped,
        // removing the grouping gives "key" alone, while the entry with nothing set gives a null
        // column, still grouped.
        const Order to{change.criterion ? change.criterion
                                        : (change.grouping || change.ungroup
                                               ? change.from.column
                                               : nullptr),
                       grouped};
        // Makes just the one call whose allocations are to fail. The new criterion or grouping
        // uses the default allocator, so building it does not use up any of the `k` requests.
        const auto  apply = [&](SortTableTransformer *view) {
            if (change.grouping) {
                auto grouping = std::make_shared<tuks::PathSortGrouping>();
                grouping->setColumn("path");
                view->setSortGrouping(grouping);
            }
            else if (change.ungroup) {
                view->setSortGrouping(nullptr);
            }
            else if (change.criterion) {
                auto criterion = std::make_shared<tuks::SimpleSortCriterion>();
                criterion->setColumn(change.criterion);
                view->setSortCriterion(criterion);
            }
            else {
                view->setSortCriterion(nullptr);
            }
        };
        // Gives a new view the final order directly. The changed view must end up equal to one
        // that never had the old order.
        const auto install = [&](SortTableTransformer *fresh) { setOrder(fresh, to); };
        const std::string name = orderText(change.from) + " to " + orderText(to);
        for (const bool persistent : {false, true}) {
            int failures = 0;
            for (int k = 0;; ++k) {
                const std::string what =
                    name + (persistent ? ", from " : ", at ") + std::to_string(k);
                ASSERT_LT(k, 5000) << what << ": never got through";
                FailingAllocator allocator;
                bool             threw = false;
                {
                    kyrma::ManagedPtr<tukb::BasicTable> table = makeKeyedBase(300);
                    tukb::BasicTable                   *base  = table.get();
                    SortTableTransformer                view(
                        kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
                    // The starting order is set while the allocator still succeeds.
                    setOrder(&view, change.from);
                    TestTableShadow shadow(&view);
                    view.appendObserver(&shadow);
                    if (persistent) {
                        allocator.failFrom(k);
                    }
                    else {
                        allocator.failAt(k);
                    }
                    try {
                        apply(&view);
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.succeed();
                    ASSERT_EQ("", shadow.failure()) << what;
                    // A grouping without a criterion counts as sorted too. The expected flag is
                    // that of the new order whether or not the call threw, so a failure does not
                    // bring the old order back.
                    const bool sorted = to.column != nullptr || to.grouped;
                    ASSERT_EQ(sorted, view.isSorted()) << what;
                    // Back in the base's order the view makes nothing anew:
                    // it is in step even with memory still short.
                    if (threw && persistent && sorted) {
                        ASSERT_EQ(0, view.numRows()) << what;
                    }
                    else {
                        ASSERT_EQ("", differenceFromFresh(view, base, install)) << what;
                    }

                    // The first base event after the change. Where the view was left without rows,
                    // this write to one cell has to bring all of them back.
                    base->setValue(7, 0, Datum::createInteger(-3));
                    ASSERT_EQ("", differenceFromFresh(view, base, install)) << what;
                    base->insertRows(tukt::IndexRange{1, 3});
                    for (int r = 1; r < 4; ++r) {
                        base->setValue(r, 0, Datum::createInteger(r));
                        // Ids 401 to 403 lie above the 0 to 299 of the other rows, so the new rows
                        // can be told apart when they tie on a key or on an unset path.
                        base->setValue(r, 2, Datum::createInteger(400 + r));
                    }
                    // Takes out two rows from before, just behind the inserted ones, so the
                    // comparison covers an insert and a delete after the failure.
                    base->removeRows(tukt::IndexRange{5, 2});
                    ASSERT_EQ("", shadow.failure()) << what;
                    ASSERT_EQ("", differenceFromFresh(view, base, install)) << what;
                    base->removeRows(tukt::IndexRange{0, base->numRows()});
                    EXPECT_EQ(0, view.numRows()) << what;
                    ASSERT_EQ("", shadow.failure()) << what;
                    view.removeObserver(&shadow);
                }
                ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
                ASSERT_EQ(0, allocator.numMismatches()) << what;
                // An unbroken run means that `k` has passed the last allocation of this change, so
                // larger values would only repeat it.
                if (!threw) {
                    break;
                }
                ++failures;
            }
            // Holds for the step back to base order as well: that step, too, must ask the view's
            // allocator for something.
            EXPECT_LT(0, failures) << name << ": never reached the allocator";
        }
    }
}

}  // namespace
}  // namespace tukx_sorttabletransformer_t
