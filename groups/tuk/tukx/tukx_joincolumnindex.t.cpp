/*
 * Drives a scripted table through edits and compares the index that hears its events with the
 * table's own cells. A fixture ties together one table, an index over its "key" column and an
 * observer that passes events on. Small cases expect rows worked out by hand; the random ones
 * compare after a step with lists gathered from the cells, a second index built anew, or both.
 * Events put together by hand are applied, their new cells filled, and only then emitted, because
 * the index reads keys on arrival. The last test makes the index's allocator fail at successive
 * points and checks recovery and freed memory.
 */
#include <tukx_joincolumnindex.h>

#include <tukx_testscriptedtable.h>

#include <tukp_tableobserver.h>
#include <tukt_datumorderingvisitor.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tukx_joincolumnindex_t {
namespace {

using kemd::Datum;
using tukx::JoinColumnIndex;
using tukx::TestScriptedTable;
using Ints = std::vector<int>;

// Feeds every event of the table to the index.
class Feeder : public tukp::TableObserver {
  public:
    // Keeps a plain pointer, so the index must outlive the time this observer is attached to a
    // table.
    explicit Feeder(JoinColumnIndex *index) : d_index(index) {}
    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        // Runs inside the table's call, so an exception from the index passes out through the
        // table edit that caused it.
        d_index->processEvent(event);
    }
    bool isEventPending() const override { return false; }

  private:
    JoinColumnIndex *d_index;
};

// Copies the list, so the result stays usable after later events change the index.
Ints rowsOf(const JoinColumnIndex &index, int key)
{
    const auto &rows = index.rowsForKey(Datum::createInteger(key));
    return Ints(rows.begin(), rows.end());
}

// The index a rebuild from scratch gives, as key -> rows.
std::map<int, Ints> fromScratch(const TestScriptedTable &table, int column)
{
    std::map<int, Ints> expected;
    for (int row = 0; row < table.numRows(); ++row) {
        kemd::ManagedDatum value;
        table.getValue(&value, row, column);
        // Rows are visited in ascending order, so each list comes out ascending without a sort.
        // The cell must hold an INTEGER, which is why tests give inserted rows a key before
        // comparing.
        expected[value.datum().theInteger()].push_back(row);
    }
    return expected;
}

// Gives the index in the same shape as fromScratch(), so one map comparison covers keys, rows and
// their order. An entry left behind with no rows would appear as a key with an empty list and fail
// it.
std::map<int, Ints> contents(const JoinColumnIndex &index)
{
    std::map<int, Ints> found;
    for (const auto &entry : index.entries()) {
        found[entry.first.theInteger()] =
            Ints(entry.second->rows.begin(), entry.second->rows.end());
    }
    return found;
}

// The declaration order matters: the index points at the table and both use the allocator, so
// members are destroyed feeder first and allocator last.
struct Fixture {
    kyrma::TestAllocator allocator;
    TestScriptedTable    table;
    JoinColumnIndex      index;
    Feeder               feeder;

    explicit Fixture(const Ints &keys)
    : table({"name", "key"}, &allocator)
    , index(&table, "key", &allocator)
    , feeder(&index)
    {
        for (int key : keys) {
            table.appendRow({Datum::createNull(), Datum::createInteger(key)});
        }
        // Built before the observer is attached, so the starting rows are indexed by build() and
        // later changes by events alone.
        index.build();
        table.appendObserver(&feeder);
    }
    // Detaches while the feeder and the index still exist, since the table outlives both during
    // destruction.
    ~Fixture() { table.removeObserver(&feeder); }

    void expectInStep()
    {
        // A fatal failure here returns from this helper only. Loops wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that they stop at the first bad step.
        ASSERT_TRUE(index.isConsistent());
        // Looks the column up by name again instead of relying on the position the index holds.
        EXPECT_EQ(contents(index), fromScratch(table, table.columnIndex("key")));
    }
};

TEST(JoinColumnIndex, BuildsAscendingListsPerKeyAndAnswersMissesWithTheSharedEmptyList)
{
    Fixture f({5, 3, 5, 7, 3, 5});
    EXPECT_EQ(f.index.column(), 1);
    EXPECT_EQ(f.index.numKeys(), 3);
    EXPECT_EQ(rowsOf(f.index, 5), (Ints{0, 2, 5}));
    EXPECT_EQ(rowsOf(f.index, 3), (Ints{1, 4}));
    const auto &miss1 = f.index.rowsForKey(Datum::createInteger(99));
    const auto &miss2 = f.index.rowsForKey(Datum::createNull());
    EXPECT_TRUE(miss1.empty());
    // Compares addresses, not contents: both misses must return a reference to the same list.
    EXPECT_EQ(&miss1, &miss2);
    f.expectInStep();
}

TEST(JoinColumnIndex, KeysAreOwnedClonesSoTheTableMayChangeUnderThem)
{
    kyrma::TestAllocator allocator;
    TestScriptedTable    table({"key"}, &allocator);
    const std::string    text(40, 'x');  // beyond any inline storage
    table.appendRow({Datum::copyString(text, &allocator)});
    JoinColumnIndex index(&table, "key", &allocator);
    index.build();
    table.put(0, 0, Datum::createInteger(1));  // frees the table's copy
    EXPECT_EQ(index.rowsForKey(Datum::copyString(text, &allocator)).size(), 1u);
    // The cell this key came from has been overwritten, so the text read here has to be the
    // index's own clone.
    EXPECT_EQ(index.entries().begin()->first.theString(), text);
}

TEST(JoinColumnIndex, SameValueWritesLeaveTheIndexUnchanged)
{
    Fixture f({1, 2, 1});
    // Key 1 sorts first, so begin() is the entry shared by rows 0 and 2. Writing 1 over 1 in row 2
    // must leave that same entry in place.
    const auto *entryBefore = f.index.entries().begin()->second;
    ASSERT_TRUE(f.table.setCells(2, 1, {Datum::createInteger(1)}));
    EXPECT_EQ(f.index.entries().begin()->second, entryBefore);
    EXPECT_EQ(rowsOf(f.index, 1), (Ints{0, 2}));
    f.expectInStep();
}

TEST(JoinColumnIndex, AValueChangeDropsTheLastHoldersEntryAndKeepsTheNewListAscending)
{
    Fixture f({1, 2, 3, 2});
    // Row 2 was the only holder of 3, so that entry goes and keys 1 and 2 remain. The row joins a
    // list that holds 1 and 3 and has to land between them, not at the end.
    ASSERT_TRUE(f.table.setCells(2, 1, {Datum::createInteger(2)}));
    EXPECT_EQ(rowsOf(f.index, 3), Ints{});
    EXPECT_EQ(f.index.numKeys(), 2);
    EXPECT_EQ(rowsOf(f.index, 2), (Ints{1, 2, 3}));
    // An update outside the indexed column is not even read.
    ASSERT_TRUE(f.table.setCells(0, 0, {Datum::createInteger(9)}));
    f.expectInStep();
}

TEST(JoinColumnIndex, DeletingEveryRowEmptiesTheMapAndInsertsIndexAtFinalPositions)
{
    Fixture f({4, 4, 6});
    // Removes all three rows in one range, so both lists empty in a single event and the insert
    // below starts from an index with no entries.
    ASSERT_TRUE(f.table.removeRows(0, 3));
    EXPECT_EQ(f.index.numKeys(), 0);
    EXPECT_EQ(f.index.numRows(), 0);
    ASSERT_TRUE(f.table.insertRows(
        0, {{Datum::createNull(), Datum::createInteger(8)},
            {Datum::createNull(), Datum::createInteger(9)}}));
    EXPECT_EQ(rowsOf(f.index, 8), Ints{0});
    EXPECT_EQ(rowsOf(f.index, 9), Ints{1});
    f.expectInStep();
}

TEST(JoinColumnIndex, SeveralInsertRangesLandAtTheirPositionsPlusTheLaterRangesCounts)
{
    Fixture f({0, 1, 2, 3});
    // Two ranges, highest first, in the numbering before the inserts.
    f.table.apply(tukt::TableEvent());
    // Worked on rows 0 1 2 3: two rows before old row 3 give 0 1 2 _ _ 3, then one before old row
    // 1 gives 0 _ 1 2 _ _ 3. The new rows are therefore 1, 4 and 5, and old row 3 becomes row 6.
    const tukt::IndexRange inserts[] = {{3, 2}, {1, 1}};
    tukt::TableEvent       event;
    event.rowInserts = tukt::Span<tukt::IndexRange>(inserts, 2);
    // Changes the table without telling the index. The new rows get their keys first and emit()
    // follows, so the index finds the final values.
    ASSERT_TRUE(f.table.apply(event));
    f.table.put(1, 1, Datum::createInteger(10));
    f.table.put(4, 1, Datum::createInteger(11));
    f.table.put(5, 1, Datum::createInteger(12));
    f.table.emit(event);
    EXPECT_EQ(rowsOf(f.index, 10), Ints{1});
    EXPECT_EQ(rowsOf(f.index, 11), Ints{4});
    EXPECT_EQ(rowsOf(f.index, 12), Ints{5});
    EXPECT_EQ(rowsOf(f.index, 3), Ints{6});
    f.expectInStep();
}

TEST(JoinColumnIndex, MovesInBothEncodingsKeepEveryListAscending)
{
    for (int version : {0, 1}) {
        SCOPED_TRACE(version);
        Fixture f({1, 2, 1, 2, 3});
        // New row i takes old row order[i], so keys 1 2 1 2 3 become 3 1 1 2 2. The holders of 1
        // arrive as old rows 2 and 0, in reverse, yet their list must read 1, 2.
        ASSERT_TRUE(f.table.moveRows({4, 2, 0, 3, 1}, version));
        EXPECT_EQ(rowsOf(f.index, 1), (Ints{1, 2}));
        EXPECT_EQ(rowsOf(f.index, 2), (Ints{3, 4}));
        EXPECT_EQ(rowsOf(f.index, 3), Ints{0});
        f.expectInStep();
    }
}

TEST(JoinColumnIndex, ForwardTriplesAreTakenAsTheBackwardMoveTheyMean)
{
    Fixture f({0, 1, 2, 3, 4});
    // Rows 0-1 go before the row that was 4: order 2 3 0 1 4.
    const tukt::IndexMove move{4, 0, 2};
    tukt::TableEvent      event;
    event.rowMoves = tukt::Span<tukt::IndexMove>(&move, 1);
    ASSERT_TRUE(f.table.applyAndEmit(event));
    // Old rows 2 and 3 end up at 0 and 1, the same order that moving those two rows back to the
    // front would give.
    EXPECT_EQ(rowsOf(f.index, 0), Ints{2});
    EXPECT_EQ(rowsOf(f.index, 2), Ints{0});
    f.expectInStep();
}

TEST(JoinColumnIndex, ColumnChangesAloneRebuildAndReResolveByName)
{
    kyrma::TestAllocator allocator;
    TestScriptedTable    table({"a"}, &allocator);
    table.appendRow({Datum::createInteger(1)});
    // The table has only column "a" here, so build() finds no column and the index stays empty
    // until an event brings the name.
    JoinColumnIndex index(&table, "key", &allocator);
    Feeder          feeder(&index);
    index.build();
    table.appendObserver(&feeder);
    EXPECT_EQ(index.column(), -1);
    EXPECT_TRUE(index.rowsForKey(Datum::createNull()).empty());
    ASSERT_TRUE(table.insertColumn(0, "key"));  // new cells are nil
    EXPECT_EQ(index.column(), 0);
    EXPECT_EQ(index.rowsForKey(Datum::createNull()).size(), 1u);
    // The columns are now b, key, a: the name is unchanged but its position went from 0 to 1.
    ASSERT_TRUE(table.insertColumn(0, "b"));
    EXPECT_EQ(index.column(), 1);
    // Takes away the key column itself. The one row remains in the table, but nothing of it may
    // stay indexed.
    ASSERT_TRUE(table.removeColumns(1, 1));
    EXPECT_EQ(index.column(), -1);
    EXPECT_EQ(index.numKeys(), 0);
    EXPECT_TRUE(index.isConsistent());
    table.removeObserver(&feeder);
}

TEST(JoinColumnIndex, ACopyStartsUnbuiltOverTheSameColumn)
{
    Fixture         f({1, 1});
    JoinColumnIndex copy(f.index, &f.allocator);
    // The column number is copied although no rows are indexed yet, so it says nothing about
    // whether build() has run.
    EXPECT_EQ(copy.column(), 1);
    EXPECT_EQ(copy.numKeys(), 0);
    copy.build();
    EXPECT_EQ(contents(copy), contents(f.index));
}

// The tree's order takes INTEGERs by value without the general key order:
// over random pairs of datums of mixed types it agrees with that order.
TEST(JoinColumnIndex, TheTreeOrderIsTheKeyOrder)
{
    std::mt19937 random(77);
    auto         datum = [&]() {
        switch (random() % 5) {
          case 0:
            return Datum::createInteger(int(random()));
          case 1:
            // Draws from -2 to 2, so equal INTEGERs come up often; the full-range case above would
            // hardly ever produce a pair of them.
            return Datum::createInteger(int(random() % 5) - 2);
          case 2:
            // Halves from -2.0 to 2.0, which include whole values equal to the small INTEGERs
            // above, so the mixed-type path meets ties too.
            return Datum::createDouble(double(int(random() % 9) - 4) / 2);
          case 3:
            return Datum::createStringRef(random() % 2 ? "b" : "a", 1, nullptr);
          default:
            return Datum::createNull();
        }
    };
    const JoinColumnIndex::KeyLess less;
    for (int i = 0; i < 4000; ++i) {
        const Datum lhs = datum(), rhs = datum();
        // Equal values must give false on both sides, so this also checks that the shortcut stays
        // a strict order.
        ASSERT_EQ(tukt::DatumOrderingVisitor::keyLess(lhs, rhs), less(lhs, rhs))
            << i;
    }
}

TEST(JoinColumnIndex, RandomEventsMatchARebuildFromScratch)
{
    std::mt19937 random(160);
    Fixture      f({});
    // Six possible keys keep the lists shared between rows, while some entries still empty and
    // come back.
    auto key = [&] { return Datum::createInteger(int(random() % 6)); };
    for (int step = 0; step < 600; ++step) {
        const int rows = f.table.numRows();
        switch (random() % 5) {
          case 0: {
            // An insert may go after the last row, hence rows + 1 possible places.
            const int at = rows ? int(random() % (rows + 1)) : 0;
            f.table.insertRows(at, {{Datum::createNull(), key()},
                                    {Datum::createNull(), key()}});
          } break;
          case 1:
            if (rows) {
                const int at = int(random() % rows);
                // Halving applies to the random part only, so the range is never empty and never
                // passes the end: with 10 rows left it removes 1 to 5, with one left exactly 1.
                f.table.removeRows(at, 1 + int(random() % (rows - at)) / 2);
            }
            break;
          case 2: {
            Ints order(rows);
            for (int i = 0; i < rows; ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), random);
            f.table.moveRows(order, int(random() % 2));
          } break;
          // Takes two of the five draws, so cell updates are the most frequent step.
          default:
            if (rows) {
                f.table.setCells(int(random() % rows), 1, {key()});
            }
        }
        ASSERT_NO_FATAL_FAILURE(f.expectInStep()) << "step " << step;
    }
}

// Events of several parts (descending deletes, short triple moves that
// leave the rows after them in place, descending inserts), so that only
// some rows change numbers: each replayed against a rebuild from scratch.
TEST(JoinColumnIndex, RandomMultiPartEventsMatchARebuildFromScratch)
{
    std::mt19937 random(4242);
    Fixture      f({1, 2, 3, 1, 2, 3, 4, 0, 0, 5, 1, 1});
    // Gives 0 for an empty range instead of dividing by zero, which lets the code below pass a
    // count that has run out.
    auto         below = [&](int n) { return n > 0 ? int(random() % n) : 0; };
    for (int step = 0; step < 1500; ++step) {
        const int                     rows = f.table.numRows();
        // Kinds 0, 1 and 2 give events of deletes, moves or inserts alone; kind 3 may combine all
        // three in one event.
        const int                     kind = below(4);
        std::vector<tukt::IndexRange> deletes, inserts;
        std::vector<tukt::IndexMove>  moves;
        int                           after = rows;  // rows after the deletes
        if ((kind == 0 || kind == 3) && rows > 0) {
            // Up to two ranges, the later one first.
            const int at    = below(rows);
            const int count = 1 + below(std::min(3, rows - at));
            if (at + count + 1 < rows && below(2)) {
                // Leaves at least one kept row between the ranges. With 12 rows, at 2 and count 3,
                // the second delete falls on rows 6 to 11 and row 5 stays.
                const int second = at + count + 1 + below(rows - at - count - 1);
                deletes.push_back({second, 1});
                after -= 1;
            }
            // Added after the higher range, since deletes are listed in descending order.
            deletes.push_back({at, count});
            after -= count;
        }
        if ((kind == 1 || kind == 3) && after > 1) {
            for (int m = below(3); m >= 0; --m) {
                // Positions are drawn below the row count left by the deletes, because the moves
                // apply to the rows that remain.
                const int position = below(after);
                const int count    = 1 + below(std::min(3, after - position));
                const int destination = below(after + 1);
                moves.push_back({destination, position, count});
            }
        }
        if (kind == 2 || kind == 3) {
            const int at = below(after + 1);
            if (at > 0 && below(2)) {
                inserts.push_back({at, 1 + below(2)});
                // Lies strictly below the first range: with at 4 it falls on 0 to 3, which keeps
                // the inserts in descending order.
                inserts.push_back({below(at), 1});
            }
            else {
                inserts.push_back({at, 1 + below(3)});
            }
        }
        tukt::TableEvent event;
        event.rowDeletes = tukt::Span<tukt::IndexRange>(deletes.data(), deletes.size());
        event.rowMoves   = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
        event.rowInserts = tukt::Span<tukt::IndexRange>(inserts.data(), inserts.size());
        // An event the table refuses is not emitted, so the index never hears of it and the step
        // ends here.
        if (!f.table.apply(event)) {
            continue;
        }
        for (int row = 0; row < f.table.numRows(); ++row) {
            kemd::ManagedDatum value;
            f.table.getValue(&value, row, 1);
            // Picks out the rows the event inserted, whose key cell is not an INTEGER yet, and
            // fills them before the index reads them.
            if (value.datum().type() != Datum::e_INTEGER) {
                f.table.put(row, 1, Datum::createInteger(below(7)));
            }
        }
        f.table.emit(event);
        ASSERT_NO_FATAL_FAILURE(f.expectInStep()) << "step " << step;
        JoinColumnIndex rebuilt(&f.table, "key", &f.allocator);
        rebuilt.build();
        ASSERT_EQ(rebuilt.numKeys(), f.index.numKeys()) << "step " << step;
        for (int row = 0; row < f.table.numRows(); ++row) {
            // Checks the entry recorded for each row, a different route into the index from the
            // lists compared above.
            ASSERT_EQ(f.index.keyOfRow(row).theInteger(),
                      rebuilt.keyOfRow(row).theInteger());
        }
    }
}

// Renumberings over few keys (long lists, which one insert or delete range
// shifts in place) and over many (each row after the place relisted), with
// block moves, events of several ranges and cell updates between them:
// after each event the index equals one rebuilt from scratch, list for list.
TEST(JoinColumnIndex, RandomRenumberingsOverFewAndManyKeysMatchARebuild)
{
    using Rows = std::vector<std::vector<Datum>>;
    // The table holds some tens to hundreds of rows, so 1 to 3 keys give long lists, while 400
    // give mostly lists of one row.
    for (const int keys : {1, 2, 3, 7, 40, 400}) {
        SCOPED_TRACE(keys);
        std::mt19937 random(900 + keys);
        auto below = [&](int n) { return n > 0 ? int(random() % n) : 0; };
        auto key   = [&] { return Datum::createInteger(below(keys)); };
        auto fresh = [&](int count) {
            Rows added(count);
            for (auto &row : added) {
                row = {Datum::createNull(), key()};
            }
            return added;
        };
        Ints initial(60 + below(200));
        for (int &value : initial) {
            value = below(keys);
        }
        Fixture f(initial);
        for (int step = 0; step < 400; ++step) {
            const int rows = f.table.numRows();
            int       kind = below(6);
            // Swaps insert and delete at the limits, so that at 35 rows a delete becomes an
            // insert. This holds the size near 40 to 300 rows and keeps the table from running
            // empty.
            if ((kind == 0 && rows > 300) || (kind == 1 && rows < 40)) {
                kind = 1 - kind;
            }
            switch (kind) {
              case 0:
                ASSERT_TRUE(f.table.insertRows(below(rows + 1), fresh(1 + below(12))));
                break;
              case 1: {
                const int at = below(rows);
                ASSERT_TRUE(f.table.removeRows(at, 1 + below(std::min(12, rows - at))));
              } break;
              case 2: {
                // A block of rows to another place, in either encoding.
                Ints order(rows);
                for (int i = 0; i < rows; ++i) order[i] = i;
                const int from  = below(rows);
                const int to    = below(rows);
                // Limits the block by the higher of the two places, so that it fits within the
                // table both where it starts and where it lands.
                const int count = 1 + below(std::min(8, rows - std::max(from, to)));
                // Places the block so that it starts at `to`. From 2 to 5 with count 2, rows 2 3 4
                // 5 6 become 4 5 6 2 3; from 5 to 2 they become 5 6 2 3 4. Equal places leave the
                // order as it was.
                std::rotate(order.begin() + std::min(from, to),
                            order.begin() + from + (from < to ? count : 0),
                            order.begin() + std::max(from, to) + count);
                ASSERT_TRUE(f.table.moveRows(order, below(2)));
              } break;
              case 3: {
                // Two deletes (the later one first), then two inserts
                // (the higher one first), either part possibly absent.
                std::vector<tukt::IndexRange> deletes, inserts;
                int                           after = rows;
                if (rows >= 8 && below(2)) {
                    const int at = below(rows / 2 - 3);
                    // The single row comes from the upper half and the longer range ends below it.
                    // With 8 rows the range starts at 0 and covers at most rows 0 to 2, and the
                    // single row is one of 4 to 7.
                    deletes.push_back({rows / 2 + below(rows / 2), 1});
                    deletes.push_back({at, 1 + below(3)});
                    // back() is the lower range, added last; the 1 stands for the single row above
                    // it.
                    after -= 1 + deletes.back().count;
                }
                // Without deletes the inserts are forced, so the event is never empty.
                if (deletes.empty() || below(2)) {
                    const int at = below(after + 1);
                    inserts.push_back({at, 1 + below(4)});
                    // May equal `at`, so two insert ranges can share one place, unlike in the test
                    // above.
                    inserts.push_back({below(at + 1), 1 + below(2)});
                }
                tukt::TableEvent event;
                event.rowDeletes =
                    tukt::Span<tukt::IndexRange>(deletes.data(), deletes.size());
                event.rowInserts =
                    tukt::Span<tukt::IndexRange>(inserts.data(), inserts.size());
                ASSERT_TRUE(f.table.apply(event));
                for (int row = 0; row < f.table.numRows(); ++row) {
                    kemd::ManagedDatum value;
                    f.table.getValue(&value, row, 1);
                    if (value.datum().type() != Datum::e_INTEGER) {
                        f.table.put(row, 1, key());
                    }
                }
                f.table.emit(event);
              } break;
              default:
                ASSERT_TRUE(f.table.setCells(below(rows), 1, {key()}));
            }
            ASSERT_TRUE(f.index.isConsistent()) << "step " << step;
            JoinColumnIndex rebuilt(&f.table, "key", &f.allocator);
            rebuilt.build();
            ASSERT_EQ(contents(f.index), contents(rebuilt)) << "step " << step;
            ASSERT_EQ(f.index.numRows(), f.table.numRows()) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace tukx_joincolumnindex_t

namespace tukx_joincolumnindex_t {
namespace {

// An event whose allocation fails may leave the index behind its table,
// but what it keeps stays its own: later events, the removal of every row
// and its end touch only its own memory and free each block once, and after
// the later events the index is one rebuilt from scratch.  Each edit runs on
// a fresh index whose allocator fails from its k-th allocation on, for every
// k up to the first that lets the event through.  Few keys (long lists, an
// insert or delete range shifted in place) and more (rows relisted).  The
// keys stay within one node of the tree: a failed allocation in the split
// of the tree's root loses the old root, a limit of the tree itself.
TEST(JoinColumnIndex, AFailedAllocationInAnEventLeavesTheIndexItsOwn)
{
    using Rows = std::vector<std::vector<Datum>>;
    // Texts beyond any inline storage, so that each key is a block; the
    // table clones what it stores.  Key n: one of `keys` old values, or one
    // of two new ones from 100 on.
    std::deque<std::string> texts;
    // Growing a deque at its end leaves its elements where they are, so datums made earlier keep
    // pointing at valid text.
    int                     keys = 0;
    auto text = [&](int n) {
        // For old values the length follows from the letter, as 3 and 6 are both multiples of 3.
        // With 6 keys, 1 and 7 both give 41 letters b, so there are exactly `keys` old values.
        const char letter = n < 100 ? char('a' + n % keys) : char('A' + n % 2);
        texts.emplace_back(std::size_t(40 + n % 3), letter);
        return Datum::createStringRef(texts.back(), nullptr);
    };
    struct Edit {
        const char                              *name;
        std::function<void(TestScriptedTable *)> apply;
    };
    // The edits reach `keys` by reference through text(), so one list serves both key counts, and
    // `keys` must be set before an edit runs.
    const Edit edits[] = {
        {"rows inserted", [&](TestScriptedTable *table) {
             Rows rows;
             for (int i = 0; i < 30; ++i) {
                 // Every third row brings a new value, so the event both lengthens existing lists
                 // and creates entries.
                 rows.push_back({Datum::createNull(), text(i % 3 ? i : 100 + i)});
             }
             table->insertRows(7, rows);
         }},
        {"one row inserted", [&](TestScriptedTable *table) {
             table->insertRows(3, {{Datum::createNull(), text(101)}});
         }},
        {"cells rewritten", [&](TestScriptedTable *table) {
             for (int row = 0; row < 20; ++row) {
                 // Each write is an event of its own. A failure in one leaves the later rows
                 // unwritten, so the table itself ends part way through the edit.
                 table->setCells(row, 1, {text(row % 4 ? row + 1 : 100 + row)});
             }
         }},
        {"rows moved", [&](TestScriptedTable *table) {
             std::vector<int> order(std::size_t(table->numRows()));
             for (int i = 0; i < int(order.size()); ++i) {
                 // Reverses the rows. With 60 of them none keeps its place, so all lists have to
                 // be written again.
                 order[std::size_t(i)] = int(order.size()) - 1 - i;
             }
             table->moveRows(order, 0);
         }},
        {"rows removed", [&](TestScriptedTable *table) {
             table->removeRows(2, 9);
         }},
        {"column inserted before the key", [&](TestScriptedTable *table) {
             // Pushes the key column from 1 to 2, which makes the index rebuild while its
             // allocations are limited.
             table->insertColumn(0, "before");
         }},
    };
    for (const int keyCount : {3, 6}) {
        keys = keyCount;
        for (const Edit &edit : edits) {
            SCOPED_TRACE(::testing::Message() << keys << " keys, " << edit.name);
            int failures = 0;
            for (int k = 0;; ++k) {
                ASSERT_LT(k, 5000) << "never got through";
                kyrma::TestAllocator allocator;
                bool                 threw = false;
                {
                    // Built without the test allocator, so the limit and the block counts below
                    // concern the indexes alone.
                    TestScriptedTable table({"name", "key"});
                    for (int i = 0; i < 60; ++i) {
                        table.appendRow({Datum::createNull(), text(i)});
                    }
                    JoinColumnIndex index(&table, "key", &allocator);
                    index.build();
                    Feeder feeder(&index);
                    table.appendObserver(&feeder);
                    // Set once build() is done, so the failures fall within the edit and not in
                    // the first indexing.
                    allocator.setAllocationLimit(k);
                    try {
                        edit.apply(&table);
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    // Lifts the limit, so the later events and the comparison index can allocate
                    // freely.
                    allocator.setAllocationLimit(-1);
                    // Later events: inserts, writes and a delete.
                    const int          key = table.columnIndex("key");
                    std::vector<Datum> first(std::size_t(key + 1), Datum::createNull());
                    std::vector<Datum> second = first;
                    first[std::size_t(key)]   = text(100);
                    second[std::size_t(key)]  = text(2);
                    // If the edit left the index emptied, this is the event that makes it rebuild;
                    // the ones after it then update it in the ordinary way.
                    table.insertRows(1, {first, second});
                    table.setCells(1, key, {text(1)});
                    table.setCells(0, key, {text(101)});
                    table.removeRows(table.numRows() / 2, 3);
                    EXPECT_TRUE(index.isConsistent()) << k;
                    JoinColumnIndex rebuilt(&table, "key", &allocator);
                    rebuilt.build();
                    EXPECT_EQ(index.numKeys(), rebuilt.numKeys()) << k;
                    ASSERT_EQ(index.numRows(), table.numRows()) << k;
                    for (int row = 0; row < table.numRows(); ++row) {
                        // Compares contents, since the two indexes hold separate clones of each
                        // text.
                        ASSERT_EQ(index.keyOfRow(row).theString(),
                                  rebuilt.keyOfRow(row).theString())
                            << k << " row " << row;
                    }
                    table.removeRows(0, table.numRows());
                    EXPECT_EQ(0, index.numKeys()) << k;
                    table.removeObserver(&feeder);
                }
                // Read after the inner scope has closed, when both indexes are gone, so a block
                // still in use was left behind by one of them.
                EXPECT_EQ(0, allocator.numBlocksInUse()) << k;
                EXPECT_EQ(0, allocator.numMismatches()) << k;
                if (::testing::Test::HasFailure()) {
                    return;  // the first failing case says enough
                }
                // The first limit under which the edit does not throw ends the search.
                if (!threw) {
                    break;
                }
                ++failures;
            }
            // Without a single failure the edit would never have run into the limit, and the
            // checks above would show nothing about recovery.
            EXPECT_LT(0, failures) << "never reached the allocator";
        }
    }
}

}  // namespace
}  // namespace tukx_joincolumnindex_t
