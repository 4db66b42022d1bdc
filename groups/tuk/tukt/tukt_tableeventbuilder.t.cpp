/*
 * Checks how a builder takes in, combines and lends table events, and then the event's own rules
 * on insert order, printing, reset and the cell band mark. Most builder tests start from `fill`,
 * which puts entries in every part, so a part that is wrongly kept, dropped or mixed up shows in a
 * comparison. Test allocators show where the storage comes from and that it is given back.
 */
#include <tukt_tableeventbuilder.h>

#include <tukt_tableevent.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace tukt_tableeventbuilder_t {
namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukt::Span;
using tukt::TableEvent;
using tukt::TableEventBuilder;

// Copies the part into a vector because `Span` has no equality operator; the comparisons are then
// by content and not by address.
template <class ENTRY>
std::vector<ENTRY> entries(Span<ENTRY> part)
{
    return std::vector<ENTRY>(part.begin(), part.end());
}

// The entries of a part of a builder, comparable with `entries`.
template <class ENTRY>
std::vector<ENTRY> entries(const std::pmr::vector<ENTRY> &part)
{
    return std::vector<ENTRY>(part.begin(), part.end());
}

// Fills every part of `builder` with distinct entries.
void fill(TableEventBuilder *builder)
{
    builder->rowDeletes       = {{7, 1}, {2, 2}};
    // Both encodings are filled at once so that a test can tell which one was used. The range
    // lists are complete orders: (2, 3) then (0, 2) covers five rows once.
    builder->rowMoveRanges    = {{2, 3}, {0, 2}};
    builder->rowMoves         = {{0, 4, 1}};
    builder->rowInserts       = {{3, 1}};
    builder->columnDeletes    = {{1, 1}};
    builder->columnMoveRanges = {{1, 1}, {0, 1}};
    builder->columnMoves      = {{0, 2, 2}};
    builder->columnInserts    = {{0, 3}};
    builder->cellUpdates      = {{0, 2, 0, 3}};
}

// Runs the same filled builder in both versions: the parts common to both must arrive each time,
// the moves in one encoding only.
TEST(TableEventBuilderTest, EventLendsOnlyItsVersionsMoves)
{
    kyrma::TestAllocator allocator;
    for (int version : {0, 1}) {
        TableEventBuilder builder(version, &allocator);
        fill(&builder);
        // The event starts with a version that neither run uses and with row inserts that are
        // really the row deletes, so the checks fail if `event` leaves old contents behind.
        TableEvent event(7);
        event.rowInserts = Span<IndexRange>(builder.rowDeletes);
        builder.event(&event);
        EXPECT_EQ(version, event.version);
        EXPECT_EQ(entries(builder.rowDeletes), entries(event.rowDeletes));
        EXPECT_EQ(entries(builder.rowInserts), entries(event.rowInserts));
        EXPECT_EQ(entries(builder.columnDeletes), entries(event.columnDeletes));
        EXPECT_EQ(entries(builder.columnInserts), entries(event.columnInserts));
        EXPECT_EQ(entries(builder.cellUpdates), entries(event.cellUpdates));
        // Equal addresses show that the entries are lent and not copied.
        EXPECT_EQ(builder.rowDeletes.data(), event.rowDeletes.data());
        if (version) {
            EXPECT_EQ(entries(builder.rowMoveRanges), entries(event.rowMoveRanges));
            EXPECT_EQ(entries(builder.columnMoveRanges),
                      entries(event.columnMoveRanges));
            EXPECT_TRUE(event.rowMoves.empty());
            EXPECT_TRUE(event.columnMoves.empty());
        }
        else {
            EXPECT_EQ(entries(builder.rowMoves), entries(event.rowMoves));
            EXPECT_EQ(entries(builder.columnMoves), entries(event.columnMoves));
            EXPECT_TRUE(event.rowMoveRanges.empty());
            EXPECT_TRUE(event.columnMoveRanges.empty());
        }
    }
    // Each builder ended with its pass of the loop, so by now every block must have been returned.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// Goes from empty to filled and back: clearing must remove every part yet leave the version at 1.
TEST(TableEventBuilderTest, EmptyBuilderLendsAnEmptyEvent)
{
    TableEventBuilder builder(1, nullptr);
    EXPECT_TRUE(builder.isEmpty());
    TableEvent event;
    builder.event(&event);
    EXPECT_TRUE(event.isEmpty());
    EXPECT_EQ(1, event.version);
    EXPECT_EQ(0U, event.cellUpdates.size());
    fill(&builder);
    EXPECT_FALSE(builder.isEmpty());
    builder.clear();
    EXPECT_TRUE(builder.isEmpty());
    EXPECT_EQ(1, builder.version);
}

// The version of the event, not of the builder, must choose which move vector is replaced, and the
// vector of the other encoding must keep its entries.
TEST(TableEventBuilderTest, SetChangesReplacesThePartsOfTheEventsEncoding)
{
    const std::vector<IndexRange> deletes = {{4, 1}};
    const std::vector<IndexRange> inserts = {{0, 2}};
    const std::vector<IndexMove>  moves   = {{1, 3, 1}};
    const std::vector<IndexRange> order   = {{1, 1}, {0, 1}};
    const std::vector<CellRange>  cells   = {{1, 1, 1, 1}};

    // The builder has version 1 and the first event version 0, so a choice made by the builder's
    // version would fail below.
    TableEventBuilder builder(1, nullptr);
    fill(&builder);
    // A copy with entries of its own, against which the parts that must not change are compared.
    const TableEventBuilder before(builder);
    TableEvent event(0);
    // The spans made here point into the vectors above, which therefore have to outlive the
    // events.
    event.rowDeletes  = deletes;
    event.rowInserts  = inserts;
    event.rowMoves    = moves;
    event.rowMoveRanges = order;  // not of a version-0 event: not taken
    builder.setRowChanges(event);
    EXPECT_EQ(deletes, entries(builder.rowDeletes));
    EXPECT_EQ(inserts, entries(builder.rowInserts));
    EXPECT_EQ(moves, entries(builder.rowMoves));
    EXPECT_EQ(before.rowMoveRanges, builder.rowMoveRanges);
    EXPECT_EQ(before.columnDeletes, builder.columnDeletes);

    TableEvent ranged(1);
    ranged.columnMoveRanges = order;
    ranged.columnMoves      = moves;  // not of a version-1 event
    builder.setColumnChanges(ranged);
    // `ranged` has no column deletes or inserts, and replacing with an empty part must remove
    // those that `fill` put there.
    EXPECT_TRUE(builder.columnDeletes.empty());
    EXPECT_TRUE(builder.columnInserts.empty());
    EXPECT_EQ(order, entries(builder.columnMoveRanges));
    EXPECT_EQ(before.columnMoves, builder.columnMoves);

    event.cellUpdates = cells;
    // The event still carries its row parts; this call must take the cell updates alone.
    builder.setCellUpdates(event);
    EXPECT_EQ(cells, entries(builder.cellUpdates));
}

// Appends two events to an empty builder and expects each part to be the first event's entries
// followed by the second's.
TEST(TableEventBuilderTest, AppendTakesAllButTheRangeEncodedMoves)
{
    TableEventBuilder first(0, nullptr), second(0, nullptr);
    fill(&first);
    fill(&second);
    // These two parts differ from those of `first`, so the order of appending shows: the row
    // inserts must come out as (3, 1), (9, 9).
    second.rowInserts  = {{9, 9}};
    second.cellUpdates = {{5, 1, 5, 1}, {6, 1, 6, 1}};
    TableEvent one, two;
    first.event(&one);
    second.event(&two);
    // A version 0 builder lends no move ranges, so they are put in by hand to give `append`
    // something to leave out.
    one.rowMoveRanges = first.rowMoveRanges;  // never taken by append

    TableEventBuilder sum(0, nullptr);
    sum.append(one);
    sum.append(two);
    // `a` is taken by value, so the builder's own vector stays as it was.
    const auto twice = [](auto a, const auto &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    EXPECT_EQ(twice(first.rowInserts, second.rowInserts), sum.rowInserts);
    EXPECT_EQ(twice(first.rowMoves, second.rowMoves), sum.rowMoves);
    EXPECT_EQ(twice(first.rowDeletes, second.rowDeletes), sum.rowDeletes);
    EXPECT_EQ(twice(first.columnInserts, second.columnInserts),
              sum.columnInserts);
    EXPECT_EQ(twice(first.columnMoves, second.columnMoves), sum.columnMoves);
    EXPECT_EQ(twice(first.columnDeletes, second.columnDeletes),
              sum.columnDeletes);
    EXPECT_EQ(twice(first.cellUpdates, second.cellUpdates), sum.cellUpdates);
    EXPECT_TRUE(sum.rowMoveRanges.empty());
    EXPECT_TRUE(sum.columnMoveRanges.empty());
}

// A copy takes the version along, while an assignment keeps the target's.
TEST(TableEventBuilderTest, CopiesUseTheirOwnAllocatorAndAssignmentKeepsTheVersion)
{
    kyrma::TestAllocator source, target;
    TableEventBuilder    original(1, &source);
    fill(&original);
    {
        // The inner block ends the lives of both builders on `target` before its blocks are
        // counted.
        const TableEventBuilder copy(original, &target);
        EXPECT_EQ(1, copy.version);
        EXPECT_EQ(original.cellUpdates, copy.cellUpdates);
        EXPECT_EQ(&target, copy.allocator());
        EXPECT_LT(0, target.numBlocksInUse());

        TableEventBuilder assigned(0, &target);
        // The versions differ, 0 here and 1 in `original`, so a version copied by mistake would be
        // seen.
        assigned = original;
        EXPECT_EQ(0, assigned.version);
        EXPECT_EQ(original.rowMoveRanges, assigned.rowMoveRanges);
        EXPECT_EQ(original.rowMoves, assigned.rowMoves);
        auto &self = assigned;  // through an alias: clang takes `x = x` for a slip
        assigned = self;  // changes nothing
        EXPECT_EQ(original.columnMoves, assigned.columnMoves);
    }
    EXPECT_EQ(0, target.numBlocksInUse());
}

TEST(TableEventTest, InsertsApplyInDescendingOrder)
{
    // Two rows at 0 and one at 3 of three rows: rowInserts ((3, 1), (0, 2))
    // gives new, new, old 0, old 1, old 2, new.
    const IndexRange inserts[] = {{3, 1}, {0, 2}};
    TableEvent       event;
    EXPECT_TRUE(event.isEmpty());
    event.rowInserts = Span<IndexRange>(inserts, 2);
    EXPECT_FALSE(event.isEmpty());
    std::vector<int> rows = {0, 1, 2};
    // The higher position goes first so that the lower one still holds. With (0, 2) applied first,
    // position 3 would fall between old 0 and old 1 and not at the end.
    for (const IndexRange &insert : event.rowInserts) {
        rows.insert(rows.begin() + insert.position, std::size_t(insert.count),
                    -1);
    }
    EXPECT_EQ((std::vector<int>{-1, -1, 0, 1, 2, -1}), rows);
    std::ostringstream out;
    out << event;
    EXPECT_EQ("{ version 0 rowInserts [(3, 1) (0, 2)] }", out.str());
    // Set to 1 so that the check of version 0 below proves that `reset` changes the version too.
    event.version = 1;
    event.reset();
    EXPECT_TRUE(event.isEmpty());
    EXPECT_EQ(0, event.version);
}

TEST(TableEventTest, ACellBandMarkHoldsForTheMarkedEntriesAlone)
{
    // The mark vouches for the entries it was given: a copy of the event
    // keeps it, a part put in their place (other entries, fewer or more of
    // the same, none) and a reset or a builder's lending do not.
    const CellRange band[] = {{0, 2, 1, 1}, {4, 1, 1, 1}, {7, 3, 1, 1}};
    // Equal to `band` entry by entry but at another address, which is enough to lose the mark.
    const CellRange other[] = {{0, 2, 1, 1}, {4, 1, 1, 1}, {7, 3, 1, 1}};
    TableEvent      unmarked;
    unmarked.cellUpdates = Span<CellRange>(band, 3);
    // The entries would qualify as a band, but only a call of `markCellBand` makes the event say
    // so.
    EXPECT_FALSE(unmarked.isCellBand());
    TableEvent marked = unmarked;
    marked.markCellBand();
    EXPECT_TRUE(marked.isCellBand());
    const TableEvent copy = marked;
    EXPECT_TRUE(copy.isCellBand());
    const struct {
        const char     *what;
        Span<CellRange> part;
        bool            band;
    } cases[] = {
        {"the marked entries", Span<CellRange>(band, 3), true},
        {"equal entries elsewhere", Span<CellRange>(other, 3), false},
        {"fewer of them", Span<CellRange>(band, 2), false},
        {"the same from the second", Span<CellRange>(band + 1, 2), false},
        {"none", Span<CellRange>(), false},
    };
    // Each case starts from a marked event and replaces only the part; the mark holds when both
    // the address and the count are those marked.
    for (const auto &c : cases) {
        TableEvent event = marked;
        event.cellUpdates = c.part;
        EXPECT_EQ(c.band, event.isCellBand()) << c.what;
    }
    TableEvent reset = marked;
    reset.reset();
    // The same entries are put back, so the answer can be false only because `reset` removed the
    // mark itself.
    reset.cellUpdates = Span<CellRange>(band, 3);
    EXPECT_FALSE(reset.isCellBand());
    TableEvent empty;
    // With nothing to mark, the address and the count agree trivially; the test for an empty part
    // is what makes the answer false.
    empty.markCellBand();
    EXPECT_FALSE(empty.isCellBand());  // no cells: no band

    kyrma::TestAllocator allocator;
    TableEventBuilder    builder(0, &allocator);
    builder.cellUpdates.assign(band, band + 3);
    TableEvent lent = marked;
    builder.event(&lent);
    EXPECT_FALSE(lent.isCellBand());
    lent.markCellBand();
    EXPECT_TRUE(lent.isCellBand());
    // The builder has not changed, so this lends the same address and count that were just marked.
    // The mark must go because the whole event is replaced, not because the entries differ.
    builder.event(&lent);
    EXPECT_FALSE(lent.isCellBand());
    // The mark changes nothing that is printed.
    std::ostringstream plain, banded;
    plain << unmarked;
    banded << marked;
    EXPECT_EQ(plain.str(), banded.str());
}

}  // namespace
}  // namespace tukt_tableeventbuilder_t
