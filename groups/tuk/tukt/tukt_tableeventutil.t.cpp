/*
 * Checks the computations of TableEventUtil, and the row and column count changes that TableEvent
 * itself reports, against small inputs worked out by hand. Larger tests walk a table of cases in a
 * loop and name the failing case in the message, so a new edge case is usually one more row. The
 * events hold spans that point at arrays local to the test, so those arrays have to outlive the
 * event. Insert and delete lists with several positions are written from the highest position
 * down, the order the insert functions expect.
 */
#include <tukt_tableeventutil.h>

#include <tukt_tableevent.h>

#include <kemb_bitarray.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory_resource>
#include <vector>

namespace tukt_tableeventutil_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEventUtil;

TEST(TableEventUtilTest, MovedSpanLeavesOutWhatStaysInPlace)
{
    // Each order range is (old start, count), listed in new order. In the first case old 0-1 stay
    // at the front and old 6-9 at the back, while new position 2 takes old 5 and new 3-5 take old
    // 2-4, so the moved part is (2, 4). Only ranges at the two ends can be left out.
    const struct {
        std::vector<IndexRange> order;
        int                     total;
        IndexRange              moved;
    } cases[] = {
        {{{0, 2}, {5, 1}, {2, 3}, {6, 4}}, 10, {2, 4}},
        {{{0, 4}, {4, 6}}, 10, {0, 0}},   // all in place
        {{}, 0, {0, 0}},
        {{{3, 2}, {0, 3}}, 5, {0, 5}},    // nothing in place
        {{{0, 1}, {4, 1}, {1, 3}}, 5, {1, 4}},
        {{{1, 1}, {0, 1}, {2, 8}}, 10, {0, 2}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.moved, TableEventUtil::movedSpan(c.order, c.total))
            << "order of " << c.order.size() << " ranges over " << c.total;
    }
}

// A move is written (destination, position, count), so {4, 9, 1} costs 9 + 1 - 4 - 1 = 5 and the
// first three cost 9 + 9 + 5 = 23. The limit is 0.57 * 45 = 25.65, which makes sums of 25 and 26
// the nearest whole numbers on either side of it.
TEST(TableEventUtilTest, MoveBudgetIsFiftySevenPercentOfAllPairs)
{
    // 10 elements: a budget of 45, exceeded above 25.65.
    std::vector<IndexMove> moves = {{0, 9, 1}, {0, 9, 1}, {4, 9, 1}};  // 23
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(10, moves));
    moves.push_back(IndexMove{7, 9, 1});  // 25
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(10, moves));
    moves.push_back(IndexMove{8, 9, 1});  // 26
    EXPECT_TRUE(TableEventUtil::exceedsMoveBudget(10, moves));
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(10, {}));
    // The sum is tested after each move: once over, later moves that bring
    // it back down (a forward move counts negative) do not matter.
    const std::vector<IndexMove> early = {{0, 9, 1}, {0, 9, 1}, {0, 9, 1},
                                          {9, 0, 1}};  // 27, then 18
    EXPECT_TRUE(TableEventUtil::exceedsMoveBudget(10, early));
    // n (n - 1) is a 64-bit product: in 32 bits 65537 * 65536 would wrap
    // to 65536 and this move would seem costly.
    const std::vector<IndexMove> far = {{0, 40000, 1}};
    // The move costs 40000. The true limit is about 1.22 billion, while the wrapped product would
    // give 0.57 * 65536 / 2, about 18678, and turn the answer to true.
    EXPECT_FALSE(TableEventUtil::exceedsMoveBudget(65537, far));
}


using tukt::TableEvent;
using tukt::Span;

// The functions under test edit pmr vectors, while the case tables use plain vectors, so the loops
// copy each list in and copy the result out to compare it.
typedef std::pmr::vector<IndexRange> Ranges;

TEST(TableEventUtilTest, CountChangesAreInsertsLessDeletes)
{
    const IndexRange columnInserts[] = {{3, 2}, {1, 1}};
    const IndexRange columnDeletes[] = {{5, 4}};
    const IndexMove  rowMoves[]      = {{0, 4, 2}};
    TableEvent       event;
    event.columnInserts = Span<IndexRange>(columnInserts, 2);
    event.columnDeletes = Span<IndexRange>(columnDeletes, 1);
    // Inserts add 2 + 1 = 3 columns and the delete takes 4, hence -1. The row change stays 0
    // because column parts do not count towards it.
    EXPECT_EQ(-1, event.columnCountChange());
    EXPECT_EQ(0, event.rowCountChange());

    TableEvent moves;
    moves.rowMoves = Span<IndexMove>(rowMoves, 1);
    // A move only reorders rows, so its count of 2 must not enter the sum.
    EXPECT_EQ(0, moves.rowCountChange());
    EXPECT_EQ(0, moves.columnCountChange());

    const IndexRange rowInserts[] = {{9, 3}, {0, 2}};
    const IndexRange rowDeletes[] = {{1, 1}};
    TableEvent rows;
    rows.rowInserts = Span<IndexRange>(rowInserts, 2);
    rows.rowDeletes = Span<IndexRange>(rowDeletes, 1);
    EXPECT_EQ(4, rows.rowCountChange());
}

TEST(TableEventUtilTest, SmallestTouchedColumnReadsTheSmallestEntries)
{
    const IndexRange deletes[] = {{7, 1}, {2, 3}};
    const IndexRange inserts[] = {{4, 1}};
    const IndexMove  moves[]   = {{1, 6, 2}, {0, 3, 1}};
    const IndexRange order[]   = {{1, 1}, {0, 1}};

    TableEvent event;
    event.columnDeletes = Span<IndexRange>(deletes, 2);
    event.columnInserts = Span<IndexRange>(inserts, 1);
    // The last entries are read, 2 for the deletes and 4 for the inserts, and the smaller wins.
    // Reading the first delete instead would give 4.
    EXPECT_EQ(2, TableEventUtil::smallestTouchedColumn(event));

    TableEvent withMoves;
    withMoves.columnInserts = Span<IndexRange>(inserts, 1);
    withMoves.columnMoves   = Span<IndexMove>(moves, 2);
    // The second triple's destination of 0 is lower still, so a result of 1 shows that only the
    // front triple is looked at.
    EXPECT_EQ(1, TableEventUtil::smallestTouchedColumn(withMoves))
        << "the first triple's destination";

    TableEvent rowsOnly;
    rowsOnly.rowDeletes       = Span<IndexRange>(deletes, 2);
    rowsOnly.columnMoveRanges = Span<IndexRange>(order, 2);
    EXPECT_EQ(-1, TableEventUtil::smallestTouchedColumn(rowsOnly))
        << "row parts and range-encoded column moves do not count";
}

TEST(TableEventUtilTest, CopyStructuralPartsLeavesTheRest)
{
    const IndexRange ranges[] = {{1, 2}};
    const IndexMove  moves[]  = {{0, 2, 1}};
    const tukt::CellRange cells[] = {{0, 1, 0, 1}};
    // Source and target get different versions, so a copied version would show up in the last
    // check.
    TableEvent source(1);
    source.columnDeletes    = Span<IndexRange>(ranges, 1);
    source.columnMoves      = Span<IndexMove>(moves, 1);
    source.columnInserts    = Span<IndexRange>(ranges, 1);
    source.rowDeletes       = Span<IndexRange>(ranges, 1);
    source.rowMoves         = Span<IndexMove>(moves, 1);
    source.rowInserts       = Span<IndexRange>(ranges, 1);
    source.rowMoveRanges    = Span<IndexRange>(ranges, 1);
    source.columnMoveRanges = Span<IndexRange>(ranges, 1);
    source.cellUpdates      = Span<tukt::CellRange>(cells, 1);

    TableEvent target(0);
    TableEventUtil::copyStructuralParts(&target, source);
    // Comparing addresses rather than contents shows that the target shares the source's arrays.
    // It is valid only as long as they are.
    EXPECT_EQ(ranges, target.columnDeletes.data());
    EXPECT_EQ(moves, target.columnMoves.data());
    EXPECT_EQ(ranges, target.columnInserts.data());
    EXPECT_EQ(ranges, target.rowDeletes.data());
    EXPECT_EQ(moves, target.rowMoves.data());
    EXPECT_EQ(ranges, target.rowInserts.data());
    EXPECT_TRUE(target.rowMoveRanges.empty());
    EXPECT_TRUE(target.columnMoveRanges.empty());
    EXPECT_TRUE(target.cellUpdates.empty());
    // The version decides how column moves are read: BufferTableTransformer::applyToCopy takes the
    // triples when it is 0 and the range-encoded moves otherwise. The target keeps 0, which fits
    // the triples it was given.
    EXPECT_EQ(0, target.version);
}

TEST(TableEventUtilTest, AppendRangeContainsTouchesOrAppends)
{
    // Inside and overlapping differ: {5, 2} lies within [3, 7) and adds its count, giving {3, 6},
    // while {6, 5} runs past the end and only widens the range to [3, 11), giving {3, 8}. In the
    // last case the distance between the starts is INT_MAX + 9, which does not fit an int, so a
    // plain signed subtraction would overflow.
    const struct {
        std::vector<IndexRange> list;
        IndexRange              range;
        std::vector<IndexRange> expected;
        const char             *what;
    } cases[] = {
        {{}, {4, 2}, {{4, 2}}, "empty list"},
        {{{0, 1}}, {4, 0}, {{0, 1}}, "count 0 ignored"},
        {{{0, 1}, {3, 4}}, {5, 2}, {{0, 1}, {3, 6}}, "inside grows"},
        {{{3, 4}}, {3, 4}, {{3, 8}}, "equal grows"},
        {{{3, 4}}, {7, 2}, {{3, 6}}, "touching at the end"},
        {{{3, 4}}, {6, 5}, {{3, 8}}, "overlapping the end"},
        {{{3, 4}}, {1, 2}, {{1, 6}}, "touching at the start"},
        {{{3, 4}}, {0, 20}, {{0, 20}}, "covering"},
        {{{3, 4}}, {9, 1}, {{3, 4}, {9, 1}}, "apart"},
        {{{3, 4}}, {0, 2}, {{3, 4}, {0, 2}}, "apart before"},
        {{{INT_MAX - 10, 10}}, {-5, 1}, {{INT_MAX - 10, 10}, {-5, 1}},
         "32-bit distance: not inside"},
        {{{-10, 5}}, {INT_MAX - 1, 1}, {{-10, 5}, {INT_MAX - 1, 1}},
         "far beyond a negative start: not inside"},
    };
    for (const auto &c : cases) {
        Ranges list(c.list.begin(), c.list.end());
        TableEventUtil::appendRange(&list, c.range);
        EXPECT_EQ(c.expected, std::vector<IndexRange>(list.begin(), list.end()))
            << c.what;
    }
}

TEST(TableEventUtilTest, RemoveInsertedPositionsCutsTheInsertedBlocks)
{
    // Insert positions count before the inserts, so blocks shift by the smaller ones. With {8, 1}
    // and {2, 2}, the lower block fills 2-3 and the upper one 8 + 2 = 10, so [0, 20) keeps [0, 2),
    // [4, 10) and [11, 20). An insert of count 0 cuts nothing and shifts nothing.
    const struct {
        std::vector<IndexRange> ranges;
        std::vector<IndexRange> inserts;
        std::vector<IndexRange> expected;
    } cases[] = {
        {{{0, 10}}, {{5, 2}}, {{0, 5}, {7, 3}}},
        {{{0, 20}}, {{8, 1}, {2, 2}}, {{0, 2}, {4, 6}, {11, 9}}},
        {{{0, 3}, {10, 5}}, {{4, 2}}, {{0, 3}, {10, 5}}},
        {{{0, 3}, {5, 3}}, {{3, 2}}, {{0, 3}, {5, 3}}},    // block between
        {{{0, 3}, {4, 3}}, {{2, 4}}, {{0, 2}, {6, 1}}},   // block [2, 6)
        {{{1, 1}, {2, 2}, {6, 2}}, {{0, 3}}, {{3, 1}, {6, 2}}},
        {{{0, 4}}, {}, {{0, 4}}},
        {{}, {{1, 1}}, {}},
        {{{0, 2}, {5, 5}}, {{6, 0}, {7, 1}}, {{0, 2}, {5, 2}, {8, 2}}},
    };
    for (const auto &c : cases) {
        Ranges ranges(c.ranges.begin(), c.ranges.end());
        TableEventUtil::removeInsertedPositions(&ranges, c.inserts);
        EXPECT_EQ(c.expected,
                  std::vector<IndexRange>(ranges.begin(), ranges.end()))
            << "ranges " << c.ranges.size() << " inserts "
            << c.inserts.size();
    }
}

TEST(TableEventUtilTest, RemoveInsertedPositionsLeavesUntouchedListsAlone)
{
    Ranges ranges = {{0, 3}, {10, 5}};
    const IndexRange *storage = ranges.data();
    const IndexRange inserts[] = {{4, 2}};
    TableEventUtil::removeInsertedPositions(&ranges,
                                            Span<IndexRange>(inserts, 1));
    // Equal contents could also come from a rebuilt list; the same address shows that the storage
    // was kept. The block fills 4-5, between [0, 3) and [10, 15).
    EXPECT_EQ(storage, ranges.data());
    EXPECT_EQ(2u, ranges.size());
}

std::vector<int> bitsOf(const kemb::BitArray &bits)
{
    std::vector<int> values;
    for (int i = 0; i < bits.length(); ++i) {
        values.push_back(bits.get(i));
    }
    return values;
}

TEST(TableEventUtilTest, ApplyInsertsToBitsOpensSetPositions)
{
    // In the second case the old bits 1, 0, 1 move up by one to positions 1-3, and the inserts
    // fill 0, 4 and 5. An insert at the old length, here 3, appends. Two inserts at the same
    // position open adjacent places, 2 and 3.
    const struct {
        std::vector<int>        bits;
        std::vector<IndexRange> inserts;
        std::vector<int>        expected;
    } cases[] = {
        {{1, 0, 1}, {{1, 1}}, {1, 1, 0, 1}},
        {{1, 0, 1}, {{3, 2}, {0, 1}}, {1, 1, 0, 1, 1, 1}},
        {{0, 0, 0, 0}, {{2, 1}, {2, 1}}, {0, 0, 1, 1, 0, 0}},
        {{}, {{0, 3}}, {1, 1, 1}},
        {{0, 1}, {}, {0, 1}},
    };
    for (const auto &c : cases) {
        kemb::BitArray bits;
        // The bits are created first and then each one is assigned, so the value they are created
        // with does not matter here.
        bits.insert(0, int(c.bits.size()));
        for (std::size_t i = 0; i < c.bits.size(); ++i) {
            bits.assign(int(i), c.bits[i] != 0);
        }
        int total = 0;
        for (const IndexRange &insert : c.inserts) {
            total += insert.count;
        }
        TableEventUtil::applyInsertsToBits(&bits, c.inserts, total);
        EXPECT_EQ(c.expected, bitsOf(bits)) << "inserts " << c.inserts.size();
    }
}

TEST(TableEventUtilTest, ApplyInsertsToBitsAcrossWords)
{
    kemb::BitArray bits;
    // Only multiples of 3 are set below, so the later check relies on the other new bits starting
    // as 0. Seventy bits do not fit in one 64-bit word, so the shifts have to carry across a
    // boundary.
    bits.insert(0, 70);
    for (int i = 0; i < 70; i += 3) {
        bits.assign(i, true);
    }
    const IndexRange inserts[] = {{64, 5}, {31, 2}, {0, 1}};
    TableEventUtil::applyInsertsToBits(&bits, Span<IndexRange>(inserts, 3), 8);
    ASSERT_EQ(78, bits.length());
    // Old bit i moves up by the inserts before it.
    for (int i = 0; i < 70; ++i) {
        // An insert at position p goes before old bit p, hence >= and not >: old bit 31 moves to
        // 34 and old bit 64 to 72. The inserted places are then 0, 32-33 and 67-71.
        const int shift = 1 + (i >= 31 ? 2 : 0) + (i >= 64 ? 5 : 0);
        EXPECT_EQ(i % 3 == 0, bits.get(i + shift)) << "old bit " << i;
    }
    EXPECT_TRUE(bits.get(0));
    EXPECT_TRUE(bits.get(32));
    EXPECT_TRUE(bits.get(33));
    for (int i = 67; i < 72; ++i) {
        EXPECT_TRUE(bits.get(i)) << "inserted " << i;
    }
}

TEST(TableEventUtilTest, AColumnBandIsRowsOfOneColumnRangeAscendingApart)
{
    using tukt::CellRange;
    // A rectangle is (first row, row count, first column, column count). Neighbours need at least
    // one free row between them: rows 0-1 followed by row 2 touch and are refused, while row 0
    // followed by row 2 passes. Touching runs have to be joined before they count as a band.
    const struct {
        const char            *what;
        std::vector<CellRange> cells;
        bool                   band;
    } cases[] = {
        {"none", {}, false},
        {"one rectangle", {{3, 2, 1, 2}}, true},
        {"apart, ascending", {{0, 1, 1, 1}, {2, 3, 1, 1}, {9, 1, 1, 1}}, true},
        {"negative rows apart", {{-5, 1, 0, 1}, {-3, 1, 0, 1}}, true},
        {"touching", {{0, 2, 1, 1}, {2, 1, 1, 1}}, false},
        {"overlapping", {{0, 3, 1, 1}, {2, 1, 1, 1}}, false},
        {"descending", {{5, 1, 1, 1}, {2, 1, 1, 1}}, false},
        {"the same row twice", {{4, 1, 1, 1}, {4, 1, 1, 1}}, false},
        {"another column start", {{0, 1, 1, 1}, {2, 1, 2, 1}}, false},
        {"another column count", {{0, 1, 1, 1}, {2, 1, 1, 2}}, false},
        {"no columns", {{0, 1, 1, 0}}, false},
        {"no rows first", {{0, 0, 1, 1}, {2, 1, 1, 1}}, false},
        {"no rows later", {{0, 1, 1, 1}, {2, 0, 1, 1}}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.band, TableEventUtil::isColumnBand(tukt::Span<CellRange>(c.cells)))
            << c.what;
    }
}

}  // namespace
}  // namespace tukt_tableeventutil_t
