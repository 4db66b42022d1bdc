/*
 * Drives a join manager over scripted base tables and compares what the output table shows and
 * emits with expected grids and event texts. The fixture owns the manager and hangs two observers
 * on the output: one records events as text, the other has a failure text that must stay empty. A
 * test registers tables, joins, selects, and then changes a base by calling `announce` followed by
 * one edit. The last test checks random edits against a plain nested loop join and against a
 * second chain that reads its indexes in the simpler way.
 */
#include <tukx_joinmanager.h>

#include <tukx_joinselectionmanager.h>
#include <tukx_slottabletransformer.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_indexrangeset.h>
#include <tukp_tableerror.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tukx_joinmanager_t {
namespace {

using kemd::Datum;
using tukx::JoinManager;
using tukx::TestScriptedTable;
using Lines = std::vector<std::string>;
using Row   = std::vector<std::string>;
using Grid  = std::vector<Row>;

// A scripted base that announces its events the way a live table does.
struct Base : TestScriptedTable {
    // Set to true by the destructor, so a test can see that the manager released a table. The flag
    // pointed to must outlive the table.
    bool *destroyed = nullptr;
    explicit Base(const std::vector<std::string> &names)
    : TestScriptedTable(names)
    {
    }
    ~Base() override
    {
        if (destroyed) {
            *destroyed = true;
        }
    }
    // Call it before each edit of a base in a chain: the selection manager marks the table as
    // pending then, and emits once the pending tables have delivered their events.
    void announce() { announceEventPending(); }
};

// Any type besides nil, integer and string gives "?", so an unexpected value fails a comparison
// instead of passing for a number.
std::string text(const Datum &value)
{
    switch (value.type()) {
      case Datum::e_NIL:
        return "nil";
      case Datum::e_INTEGER:
        return std::to_string(value.theInteger());
      case Datum::e_STRING:
        return std::string(value.theString());
      default:
        return "?";
    }
}

// Members are destroyed in reverse order, so the two observers go before the manager, and with it
// the output they watch. That is why the destructor has to detach them first.
struct Fixture {
    tukx::SlotTableTransformer  *output;
    std::unique_ptr<JoinManager> manager;
    tukpi::TestTableObserver     observer;
    std::unique_ptr<tukx::TestTableShadow> shadow;

    Fixture()
    {
        auto slot = kyrma::ManagedPtrUtil::make<tukx::SlotTableTransformer>(
            nullptr, nullptr);
        // Taken before the move empties `slot`. The manager owns the output, and this pointer is
        // good for the manager's lifetime.
        output  = slot.get();
        manager = std::make_unique<JoinManager>(std::move(slot));
        // Both observers are attached before any table is registered, so they also hear the column
        // inserts of the first selection.
        output->appendObserver(&observer);
        shadow = std::make_unique<tukx::TestTableShadow>(output);
        output->appendObserver(shadow.get());
    }
    ~Fixture()
    {
        // The destructor body runs while the members still exist. Without it the output would keep
        // pointers to destroyed observers while the manager takes the chain down.
        output->removeObserver(shadow.get());
        output->removeObserver(&observer);
    }

    // Registers a table of `names` with one row per entry of `rows`.
    Base *add(const char *name, const std::vector<std::string> &names,
              const std::vector<std::vector<int>> &rows)
    {
        auto table = kyrma::ManagedPtrUtil::make<Base>(nullptr, names);
        for (const auto &row : rows) {
            std::vector<Datum> values;
            for (int v : row) {
                // A negative number stands for nil: {-1, 2} becomes the row (nil, 2). A negative
                // integer can therefore not be set up this way.
                values.push_back(v < 0 ? Datum::createNull()
                                       : Datum::createInteger(v));
            }
            table->appendRow(values);
        }
        // Stays usable after the move, since the manager keeps a table it has accepted. Tests edit
        // the base through this pointer.
        Base *raw = table.get();
        EXPECT_EQ(0, manager->addTable(
                         name, kyrma::ManagedPtr<tukp::Table>(std::move(table))));
        return raw;
    }
    Grid grid() const
    {
        // Reads cell by cell through the output, so the values pass the whole chain.
        Grid out;
        for (int r = 0; r < output->numRows(); ++r) {
            Row row;
            for (int c = 0; c < output->numColumns(); ++c) {
                kemd::ManagedDatum value;
                output->getValue(&value, r, c);
                row.push_back(text(value.datum()));
            }
            out.push_back(row);
        }
        return out;
    }
    Lines take()
    {
        // Clears the record after copying it, so that the next call returns just the events that
        // came since.
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(JoinManagerTest, RegistrationKeepsTheFirstTableOfAName)
{
    Fixture f;
    Base   *first = f.add("a", {"x"}, {{1}});
    // Declared before the table that writes to it.
    bool    destroyed = false;
    auto    second = kyrma::ManagedPtrUtil::make<Base>(
        nullptr, std::vector<std::string>{"y"});
    second->destroyed = &destroyed;
    EXPECT_EQ(-1, f.manager->addTable(
                      "a", kyrma::ManagedPtr<tukp::Table>(std::move(second))));
    EXPECT_TRUE(destroyed);
    // The refused table has a column "y" and no "x", so reading 1 here shows that the first table
    // kept the name.
    EXPECT_EQ(0, f.manager->select("a", "x"));
    EXPECT_EQ((Grid{{"1"}}), f.grid());
    EXPECT_EQ(first->numRows(), f.output->numRows());
}

TEST(JoinManagerTest, JoinAndSelectionChecksComeInOrder)
{
    Fixture f;
    f.add("a", {"k"}, {{1}});
    f.add("b", {"k"}, {{1}});
    f.add("c", {"k"}, {{1}});
    // Both names are unknown and the answer is -2, which shows that the left name is looked up
    // before the right one.
    EXPECT_EQ(-2, f.manager->addJoin("zz", "k", "zz", "k", 0));
    EXPECT_EQ(-3, f.manager->addJoin("a", "k", "zz", "k", 0));
    EXPECT_EQ(-1, f.manager->select("zz", "k"));
    // The failed selection returned before a relation was built, so the join below is still
    // accepted.
    EXPECT_EQ(nullptr, f.manager->relationalTable());  // nothing built
    EXPECT_EQ(0, f.manager->addJoin("a", "k", "b", "k", 0));
    // Table "c" is registered, so the refusal comes from the join already made. Once a column is
    // selected the same call gives -1 instead, as that check runs first.
    EXPECT_EQ(-4, f.manager->addJoin("a", "k", "c", "k", 0));
    EXPECT_EQ(-2, f.manager->select("c", "k"));
    EXPECT_EQ(0, f.manager->select("b", "k"));
    EXPECT_EQ(-1, f.manager->addJoin("a", "k", "c", "k", 0));
    EXPECT_EQ((Grid{{"1"}}), f.grid());
}

TEST(JoinManagerTest, AfterASelectionEvenTheFirstJoinIsRefused)
{
    Fixture f;
    f.add("a", {"k"}, {{1}, {2}});
    f.add("b", {"k"}, {{1}});
    // Builds the relation of "a" alone, which fixes the sides. Table "b" is registered but has no
    // side, hence -2 for its selection below.
    EXPECT_EQ(0, f.manager->select("a", "k"));
    EXPECT_EQ((Grid{{"1"}, {"2"}}), f.grid());
    EXPECT_EQ(-1, f.manager->addJoin("a", "k", "b", "k", 0));
    EXPECT_EQ(-2, f.manager->select("b", "k"));
}

TEST(JoinManagerTest, OuterJoinRowWithoutPartnerReadsNilOnTheRight)
{
    Fixture f;
    f.add("a", {"id", "v"}, {{1, 10}, {2, 20}});
    f.add("b", {"aid", "w"}, {{1, 100}});
    ASSERT_EQ(0, f.manager->addJoin("a", "id", "b", "aid", 1));
    ASSERT_EQ(0, f.manager->select("a", "v"));
    ASSERT_EQ(0, f.manager->selectAs("b", "w", "bw"));
    // Id 1 finds the row (1, 100). Id 2 finds none, but an outer join keeps the row, and its right
    // cell reads nil.
    EXPECT_EQ((Grid{{"10", "100"}, {"20", "nil"}}), f.grid());
    // Columns are looked up by output name, here "bw" rather than the base name "w".
    EXPECT_EQ(1, f.output->columnIndex("bw"));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(JoinManagerTest, InnerJoinDropsUnmatchedRowsAndExpandsMatches)
{
    Fixture f;
    f.add("a", {"id"}, {{1}, {2}, {3}});
    f.add("b", {"aid", "w"}, {{3, 30}, {1, 10}, {3, 31}});
    ASSERT_EQ(0, f.manager->addJoin("a", "id", "b", "aid", 0));
    ASSERT_EQ(0, f.manager->select("a", "id"));
    ASSERT_EQ(0, f.manager->select("b", "w"));
    // Id 1 matches right row 1, id 2 matches nothing and is dropped, and id 3 matches right rows 0
    // and 2, giving two joined rows. The order is by left row, then by right row.
    EXPECT_EQ((Grid{{"1", "10"}, {"3", "30"}, {"3", "31"}}), f.grid());
}

TEST(JoinManagerTest, StarSelectionsAndNamesMakeGroups)
{
    Fixture f;
    f.add("a", {"p", "q", "r"}, {{1, 2, 3}});
    f.add("e", {}, {{}});
    ASSERT_EQ(0, f.manager->select("a", "p"));
    // Joins the group of the selection before it, so that group holds output columns 0 and 1. The
    // star then opens a group of its own at column 2, hence the insert (2, 3).
    ASSERT_EQ(0, f.manager->selectAs("a", "q", "p"));  // same output name
    f.take();
    ASSERT_EQ(0, f.manager->select("a", "*"));
    EXPECT_EQ(5, f.output->numColumns());
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(2, 3)] }"}), f.take());
    EXPECT_EQ((Grid{{"1", "2", "1", "2", "3"}}), f.grid());
    EXPECT_EQ(0, f.output->columnIndex("p"));  // the first wins
    // The column selected from "q" above is called "p" in the output, so the first "q" is the
    // second column of the star group: 2 + 1.
    EXPECT_EQ(3, f.output->columnIndex("q"));
    EXPECT_EQ("r", std::string(f.output->columnInfo(4).name));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(JoinManagerTest, StarOfATableWithoutColumnsEmitsNothing)
{
    Fixture f;
    f.add("e", {}, {});
    // The selection succeeds, but a group of zero columns changes nothing an observer could see,
    // so no event is sent.
    ASSERT_EQ(0, f.manager->select("e", "*"));
    EXPECT_EQ(0, f.output->numColumns());
    EXPECT_EQ(Lines{}, f.take());
}

TEST(JoinManagerTest, UnmappedAndPartnerlessCellsRefuseWrites)
{
    Fixture f;
    Base *a = f.add("a", {"id", "v"}, {{1, 10}, {2, 20}});
    Base *b = f.add("b", {"aid", "w"}, {{1, 100}});
    ASSERT_EQ(0, f.manager->addJoin("a", "id", "b", "aid", 1));
    ASSERT_EQ(0, f.manager->select("a", "v"));
    ASSERT_EQ(0, f.manager->select("b", "w"));
    // An unknown column name is accepted at selection. It takes output column 2 and reads as the
    // marker until the base gets a column of that name.
    ASSERT_EQ(0, f.manager->select("b", "missing"));
    EXPECT_EQ((Grid{{"10", "100", "#NOCOLUMN"}, {"20", "nil", "#NOCOLUMN"}}),
              f.grid());
    EXPECT_EQ("missing", std::string(f.output->columnInfo(2).name));

    const tukx::JoinSelectionManager &manager = *f.manager->selectionManager();
    // The manager hands out a const pointer only. Writing through it directly tests the selection
    // manager without the output's own write path.
    auto &writable = const_cast<tukx::JoinSelectionManager &>(manager);
    tukp::TableError error;
    EXPECT_EQ(-2, writable.setValueChecked(&error, 0, 2, Datum::createInteger(1)));
    EXPECT_EQ("Unable to set cell at (0, 2) in this join table since this "
              "column is mapped to a column in a base  table that does not "
              "exist!",
              std::string(error.message));
    EXPECT_EQ(-2, error.code);
    // The error names the output table and not the selection manager, because `selectAs` set the
    // output as the reporting table.
    EXPECT_EQ(f.output, error.table);
    EXPECT_EQ(-3, writable.setValueChecked(&error, 1, 1, Datum::createInteger(1)));
    EXPECT_EQ("Unable to set cell at (1, 1) in this inner join since this "
              "column is mapped to the right base table, but there was no "
              "matching record for this row in that table!",
              std::string(error.message));
    // Row 2 of 2 rows and column 3 of 3 columns lie just past the end. The range check comes
    // before any mapping.
    EXPECT_EQ(-1, writable.setValueChecked(&error, 2, 0, Datum::createInteger(1)));
    EXPECT_EQ(-1, writable.setValueChecked(&error, 0, 3, Datum::createInteger(1)));

    // Unchecked writes drop both silently; a mapped write reaches the base.
    writable.setValue(0, 2, Datum::createInteger(5));
    writable.setValue(1, 1, Datum::createInteger(5));
    // Joined row 0 points at row 0 of "b", and output column 1 is its "w", so the write lands in
    // cell (0, 1) of "b".
    writable.setValue(0, 1, Datum::createInteger(555));
    kemd::ManagedDatum value;
    b->getValue(&value, 0, 1);
    EXPECT_EQ(555, value.datum().theInteger());
    // Output column 0 is "v", column 1 of "a", and joined row 1 is row 1 there. Its missing
    // partner does not matter for a left column.
    EXPECT_EQ(0, writable.setValueChecked(&error, 1, 0, Datum::createInteger(7)));
    a->getValue(&value, 1, 1);
    EXPECT_EQ(7, value.datum().theInteger());
}

TEST(JoinManagerTest, ASelfJoinIsRefusedAndLeavesTheManagerAsBefore)
{
    Fixture f;
    f.add("a", {"a", "k"}, {{1, 1}, {2, 2}});
    // Both sides would need a relational column named "a", so the second is refused. The undo must
    // be complete: the selection below builds the relation anew, this time of "a" alone.
    EXPECT_EQ(-5, f.manager->addJoin("a", "k", "a", "k", 0));
    EXPECT_EQ(nullptr, f.manager->relationalTable());
    EXPECT_EQ(0, f.manager->select("a", "k"));
    EXPECT_EQ((Grid{{"1"}, {"2"}}), f.grid());
}

// Collects visited cells by target position, in whatever order they come. The text is copied, so
// nothing refers to a value after its visit ends.
struct Collector : tukp::TableValueVisitor {
    std::map<std::pair<int, int>, std::string> seen;
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    void visit(int row, int column, const Datum &value) override
    {
        seen[{row, column}] = text(value);
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(JoinManagerTest, ARightRowWhoseKeyTurnsNilLeavesTheJoin)
{
    // The left row with a nil key shares the cached result of nil keys; a
    // right row turning nil must not join it.
    Fixture f;
    Base *a = f.add("a", {"k", "v"}, {{0, 1}, {-1, 2}, {0, 3}});
    f.add("b", {"k", "v"}, {{0, 0}, {0, -1}});
    // Here "b" is the left table. Its key 0 matches rows 0 and 2 of "a", giving 1 and 3; its nil
    // key matches nothing, not even the nil key in row 1 of "a". Once row 0 of "a" turns nil, only
    // the 3 is left.
    ASSERT_EQ(0, f.manager->addJoin("b", "v", "a", "k", 0));
    ASSERT_EQ(0, f.manager->select("a", "v"));
    EXPECT_EQ((Grid{{"1"}, {"3"}}), f.grid());
    a->announce();
    a->setCells(0, 0, {Datum::createNull()});
    EXPECT_EQ((Grid{{"3"}}), f.grid());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(JoinManagerTest, RightIndexesRenumberedByRightInsertsStayKnown)
{
    // A right insert renumbers the joined row's right index without an
    // update of its own; a later re-pointing to the old number must still
    // update the row.
    Fixture f;
    Base *b = f.add("b", {"k"}, {{1}});
    Base *a = f.add("a", {"k", "v"}, {{0, 10}, {1, 11}});
    ASSERT_EQ(0, f.manager->addJoin("b", "k", "a", "k", 0));
    ASSERT_EQ(0, f.manager->select("a", "v"));
    EXPECT_EQ((Grid{{"11"}}), f.grid());
    a->announce();
    // The joined row pointed at row 1 of "a"; with a new row in front the same record is row 2, so
    // the known index must go from 1 to 2.
    a->insertRows(0, {{Datum::createInteger(5), Datum::createInteger(12)}});
    EXPECT_EQ((Grid{{"11"}}), f.grid());
    b->announce();
    // Key 0 now sits in row 1 of "a", the number the joined row had at first. Were 1 still
    // remembered, the new index would look unchanged and the value column would get no update.
    b->setCells(0, 0, {Datum::createInteger(0)});
    EXPECT_EQ((Grid{{"10"}}), f.grid());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(JoinManagerTest, TheRowIndexVisitorMergesRunsOverConsecutiveBaseRows)
{
    using Visitor = tukx::JoinSelectionManager_RowIndexTableVisitor;
    std::vector<Visitor::Run> runs;
    tukp::IndexRangeSet       missing;
    Visitor                   visitor(&runs, &missing);
    // Rows 0 to 2 run over base rows 4 to 6 and merge. The second 9 repeats a base row, so it
    // starts a new run, which the 10 then extends. The -1 counts as missing, like the nil visited
    // after the loop.
    const int                 indexes[] = {4, 5, 6, -1, 9, 9, 10};
    for (int r = 0; r < 7; ++r) {
        visitor.visit(r, 0, Datum::createInteger(indexes[r]));
    }
    visitor.visit(7, 0, Datum::createNull());
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ((std::vector<int>{0, 4, 3}),
              (std::vector<int>{runs[0].row, runs[0].baseRow, runs[0].length}));
    EXPECT_EQ((std::vector<int>{4, 9, 1}),
              (std::vector<int>{runs[1].row, runs[1].baseRow, runs[1].length}));
    EXPECT_EQ((std::vector<int>{5, 9, 2}),
              (std::vector<int>{runs[2].row, runs[2].baseRow, runs[2].length}));
    std::vector<int> rows;
    for (const tukt::IndexRange range : missing) {
        rows.push_back(range.position);
        rows.push_back(range.count);
    }
    EXPECT_EQ((std::vector<int>{3, 1, 7, 1}), rows);
}

TEST(JoinManagerTest, VisitsGiveTheSameCellsAsReads)
{
    Fixture f;
    f.add("a", {"id", "v"}, {{1, 10}, {2, 20}, {3, 30}});
    f.add("b", {"aid", "w"}, {{3, 300}, {1, 100}});
    ASSERT_EQ(0, f.manager->addJoin("a", "id", "b", "aid", 1));
    ASSERT_EQ(0, f.manager->select("a", "*"));
    ASSERT_EQ(0, f.manager->select("b", "w"));
    ASSERT_EQ(0, f.manager->select("b", "nope"));
    Collector collector;
    // Shifts the target by 10 rows and 20 columns, so a mix-up of source and target positions
    // would show. The output has four columns: "id" and "v", then "w", then the unknown name.
    const std::vector<tukp::CellWindow> windows = {{10, 0, 3, 20, 0, 4}};
    f.output->visitCellValues(&collector, tukt::Span<tukp::CellWindow>(windows));
    const Grid grid = f.grid();
    // 3 rows by 4 columns: nil cells and marker cells must be visited too, not skipped.
    ASSERT_EQ(12u, collector.seen.size());
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(grid[std::size_t(r)][std::size_t(c)],
                      (collector.seen[{10 + r, 20 + c}]));
        }
    }
}

TEST(JoinManagerTest, BaseChangesKeepTheOutputLive)
{
    Fixture f;
    Base *a = f.add("a", {"id", "v"}, {{1, 10}, {2, 20}});
    Base *b = f.add("b", {"aid", "w"}, {{1, 100}, {2, 200}});
    ASSERT_EQ(0, f.manager->addJoin("a", "id", "b", "aid", 1));
    ASSERT_EQ(0, f.manager->select("a", "v"));
    ASSERT_EQ(0, f.manager->select("b", "w"));
    // The columns are now "v" of "a" at 0, the named "w" at 1 and the star group of "b" at 2 and
    // 3, so "w" shows twice.
    ASSERT_EQ(0, f.manager->select("b", "*"));
    f.take();

    // A right value: that joined row, every column showing it.
    b->announce();
    b->setCells(1, 1, {Datum::createInteger(222)});
    EXPECT_EQ((Grid{{"10", "100", "1", "100"}, {"20", "222", "2", "222"}}),
              f.grid());
    // One edit reaches the selection manager from both the base and the relational table, yet must
    // come out as a single event.
    EXPECT_EQ(1u, f.observer.events().size());

    // A right key: row 1 loses its partner.
    b->announce();
    b->setCells(1, 0, {Datum::createInteger(9)});
    EXPECT_EQ((Grid{{"10", "100", "1", "100"}, {"20", "nil", "nil", "nil"}}),
              f.grid());

    // A left value.
    a->announce();
    a->setCells(0, 1, {Datum::createInteger(11)});
    EXPECT_EQ("11", f.grid()[0][0]);

    // A column under "*" shows as a column insert at the group's offset;
    // deleting a named column turns it into "#NOCOLUMN" without a column
    // change.
    f.take();
    b->announce();
    // The star group starts at 2 and the new column is the third of "b", so it shows as output
    // column 2 + 2 = 4.
    b->insertColumn(2, "z");
    EXPECT_EQ(5, f.output->numColumns());
    EXPECT_EQ((Lines{"{ version 0 columnInserts [(4, 1)] }"}), f.take());
    b->announce();
    // Removes "w". The star group loses column 2 + 1 = 3, while the named column 1 stays and turns
    // into the marker in both joined rows.
    b->removeColumns(1, 1);
    EXPECT_EQ("#NOCOLUMN", f.grid()[0][1]);
    EXPECT_EQ(4, f.output->numColumns());
    // The "*" group loses the column; the named one updates all its rows.
    EXPECT_EQ((Lines{"{ version 0 columnDeletes [(3, 1)] cellUpdates "
                     "[(0, 2, 1, 1)] }"}),
              f.take());
    EXPECT_EQ("", f.shadow->failure());
}

// Brute-force nested-loop join of a(id, v) and b(aid, w) on id = aid.
Grid nestedLoop(const TestScriptedTable &a, const TestScriptedTable &b, bool outer)
{
    Grid out;
    auto cell = [](const TestScriptedTable &t, int r, int c) {
        kemd::ManagedDatum value;
        t.getValue(&value, r, c);
        return text(value.datum());
    };
    // Left rows outside, right rows inside: the row order is compared as well, so the loops fix
    // the order the join has to give.
    for (int l = 0; l < a.numRows(); ++l) {
        bool matched = false;
        for (int r = 0; r < b.numRows(); ++r) {
            const std::string key = cell(a, l, 0);
            // A nil key matches nothing, not even another nil, as in the join under test.
            if (key != "nil" && key == cell(b, r, 0)) {
                out.push_back({cell(a, l, 1), cell(b, r, 1)});
                matched = true;
            }
        }
        if (!matched && outer) {
            out.push_back({cell(a, l, 1), "nil"});
        }
    }
    return out;
}

// Each round runs two chains over equal tables through the same random
// changes: one whose selection manager reads only the new joined rows'
// indexes on a row change and one that reads them all.  Both must match the
// nested loop join and emit the same events.
TEST(JoinManagerTest, RandomEventsMatchTheNestedLoopJoin)
{
    // A fixed seed makes the same changes on each run, so the round and step printed with a
    // failure are enough to find it again.
    std::mt19937 random(1621);
    for (int round = 0; round < 30; ++round) {
        const bool outer = round % 2 == 1;
        Fixture    f;
        Fixture    plain;
        // Has to come before the selections below, as the first one passes the setting on.
        plain.manager->setPlainRefresh(true);
        std::vector<std::vector<int>> left, right;
        for (int i = 0; i < 6; ++i) {
            left.push_back({int(random() % 4), 10 + i});
            right.push_back({int(random() % 4), 100 + i});
        }
        Base *tables[2][2];
        for (Fixture *each : {&f, &plain}) {
            Base *a = each->add("a", {"id", "v"}, left);
            Base *b = each->add("b", {"aid", "w"}, right);
            // The first index is the chain, 1 for the plain one, and the second is the side, 1 for
            // the right table.
            tables[each == &plain][0] = a;
            tables[each == &plain][1] = b;
            ASSERT_EQ(0, each->manager->addJoin("a", "id", "b", "aid", outer ? 1 : 0));
            ASSERT_EQ(0, each->manager->select("a", "v"));
            ASSERT_EQ(0, each->manager->select("b", "w"));
        }
        int unique = 1000;
        for (int step = 0; step < 40; ++step) {
            const int side = int(random() % 2);
            const int rows = tables[0][side]->numRows();
            const int what = int(random() % 4);
            // May equal the row count, which lets an insert append at the end. The other edits
            // reduce it modulo the row count to hit an existing row.
            const int row  = int(random() % (rows + 1));
            const int key  = int(random() % 4);
            // Goes up with each step from 1000, above the starting values, so a stale cell cannot
            // hold the expected value by chance.
            ++unique;
            // The random numbers are drawn before this loop, so both chains get the very same
            // edit.
            for (Base *t : {tables[0][side], tables[1][side]}) {
                t->announce();
                switch (what) {
                  case 0:
                    t->setCells(row % rows, 0, {Datum::createInteger(key)});
                    break;
                  case 1:
                    t->setCells(row % rows, 1, {Datum::createInteger(unique)});
                    break;
                  case 2:
                    t->insertRows(row, {{Datum::createInteger(key),
                                         Datum::createInteger(unique)}});
                    break;
                  default:
                    // The last row is never removed; its value changes instead. That keeps the row
                    // count above zero for the modulo in later steps.
                    if (rows > 1) {
                        t->removeRows(row % rows, 1);
                    }
                    else {
                        t->setCells(0, 1, {Datum::createInteger(unique)});
                    }
                }
            }
            ASSERT_EQ(nestedLoop(*tables[0][0], *tables[0][1], outer), f.grid())
                << round << "/" << step;
            ASSERT_EQ("", f.shadow->failure()) << round << "/" << step;
            // Equal grids are not enough: the shorter way of reading indexes must also give the
            // same events, step by step.
            ASSERT_EQ(plain.take(), f.take()) << round << "/" << step;
        }
    }
}

}  // namespace
}  // namespace tukx_joinmanager_t
