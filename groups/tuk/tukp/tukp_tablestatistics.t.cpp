/*
 * Checks the counters of `TableStatistics` and the scoped timer that adds to two of them. Each
 * test starts from fresh statistics, feeds `addEvent` hand-built events and compares counters with
 * sums worked out by hand, except the column band test, which compares two ways of counting the
 * same cells. Between them the events reach the single-rectangle shortcut, the general cell sum,
 * the band sum, the triple moves of version 0 and the range-encoded moves of version 1.
 */
#include <tukp_tablestatistics.h>

#include <tukp_processingtimer.h>

#include <tukt_tableevent.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tukp_tablestatistics_t {
namespace {

using tukp::TableStatistics;
using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEvent;

TEST(TableStatisticsTest, StartsAtZero)
{
    const TableStatistics statistics;
    // Walks the struct as an array from its first member, so a counter without an initializer is
    // found by its index. The size assertion below ties the 17 to the struct: a new counter stops
    // compilation until both 17s here are raised.
    const std::int64_t   *counter = &statistics.columnDeletesCount;
    static_assert(sizeof(TableStatistics) == 17 * sizeof(std::int64_t));
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(0, counter[i]) << "counter " << i;
    }
}

// Each part's counter gets the sum of its entries' counts, not the number of entries: the two row
// deletes give 2 + 1 = 3, the two column inserts 2 + 1 = 3.
TEST(TableStatisticsTest, AddEventCountsTheSizesOfTheParts)
{
    const std::vector<IndexRange> rowDeletes = {{7, 2}, {1, 1}};
    const std::vector<IndexRange> rowInserts = {{3, 4}};
    const std::vector<IndexMove>  rowMoves   = {{0, 5, 3}, {2, 8, 1}};
    const std::vector<IndexRange> colDeletes = {{0, 1}};
    const std::vector<IndexRange> colInserts = {{2, 2}, {0, 1}};
    // The second rectangle is cell (1, 1), which already lies in the first one's rows 0 to 1 and
    // columns 0 to 2. The sum is still 2 * 3 + 1 * 1 = 7.
    const std::vector<CellRange>  cells      = {{0, 2, 0, 3}, {1, 1, 1, 1}};
    TableEvent event;
    event.rowDeletes    = rowDeletes;
    event.rowInserts    = rowInserts;
    event.rowMoves      = rowMoves;
    event.columnDeletes = colDeletes;
    event.columnInserts = colInserts;
    event.cellUpdates   = cells;

    TableStatistics statistics;
    statistics.addEvent(event);
    EXPECT_EQ(1, statistics.eventsCount);
    EXPECT_EQ(3, statistics.rowDeletesCount);
    EXPECT_EQ(4, statistics.rowInsertsCount);
    EXPECT_EQ(4, statistics.rowMovesCount);  // the counts of the triples
    EXPECT_EQ(1, statistics.columnDeletesCount);
    EXPECT_EQ(3, statistics.columnInsertsCount);
    EXPECT_EQ(0, statistics.columnMovesCount);
    EXPECT_EQ(7, statistics.cellUpdatesCount);  // 6 + 1, overlaps twice
    EXPECT_EQ(0, statistics.transactionCount);
    // An event without parts still counts as an event, and leaves the earlier sums as they were.
    statistics.addEvent(TableEvent());
    EXPECT_EQ(2, statistics.eventsCount);
    EXPECT_EQ(7, statistics.cellUpdatesCount);
}

// `addEvent` skips all structure counters when the joined sizes of the parts are 0. A part left
// out of that join would go unnoticed in an event with several parts, so each one has to trigger
// the count by itself.
TEST(TableStatisticsTest, EachPartAloneIsCountedBesideTheCells)
{
    // Every part of deletes, triple moves and inserts alone (or none),
    // beside one and two cell rectangles: its own counter gets its size,
    // the others nothing, the cells their area.
    const std::vector<IndexRange> ranges = {{2, 3}};
    const std::vector<IndexMove>  moves  = {{0, 4, 2}};
    const std::vector<CellRange>  one    = {{0, 2, 1, 3}};
    const std::vector<CellRange>  two    = {{0, 2, 1, 3}, {5, 1, 0, 1}};
    // Part -1 falls to the default case and leaves the structure empty, so all six counters must
    // stay 0 while the cells are still counted.
    for (int part = -1; part < 6; ++part) {
        // One rectangle takes the shortcut without a loop (2 * 3 = 6), two take the summing path
        // (6 + 1 = 7).
        for (const std::vector<CellRange> *cells : {&one, &two}) {
            TableEvent event;
            switch (part) {
              case 0: event.columnDeletes = ranges; break;
              case 1: event.columnMoves = moves; break;
              case 2: event.columnInserts = ranges; break;
              case 3: event.rowDeletes = ranges; break;
              case 4: event.rowMoves = moves; break;
              case 5: event.rowInserts = ranges; break;
              default: break;
            }
            event.cellUpdates = *cells;
            TableStatistics statistics;
            statistics.addEvent(event);
            // The order matches the case numbers of the switch above and the entries of `sizes`;
            // the three must change together.
            const std::int64_t counts[] = {
                statistics.columnDeletesCount, statistics.columnMovesCount,
                statistics.columnInsertsCount, statistics.rowDeletesCount,
                statistics.rowMovesCount,      statistics.rowInsertsCount};
            const std::int64_t sizes[] = {3, 2, 3, 3, 2, 3};
            for (int p = 0; p < 6; ++p) {
                EXPECT_EQ(p == part ? sizes[p] : 0, counts[p])
                    << "part " << part << " counter " << p;
            }
            EXPECT_EQ(1, statistics.eventsCount) << part;
            EXPECT_EQ(cells == &one ? 6 : 7, statistics.cellUpdatesCount) << part;
        }
    }
}

TEST(TableStatisticsTest, RangeEncodedMovesCountTheMovedSpan)
{
    // Written out, this order is 0 1 | 5 | 2 3 4 | 6 7 8 9. Positions 0, 1 and 6 to 9 hold their
    // own index, so the moved span starts at 2 and has 4 entries.
    const std::vector<IndexRange> order   = {{0, 2}, {5, 1}, {2, 3}, {6, 4}};
    // Two ranges that together spell the identity order 0 to 9: nothing moved, so the count is 0
    // although the part is not empty.
    const std::vector<IndexRange> inPlace = {{0, 4}, {4, 6}};
    const std::vector<IndexMove>  ignored = {{0, 5, 3}};
    TableEvent event(1);
    event.rowMoveRanges    = order;
    event.columnMoveRanges = inPlace;
    // Were these triples counted too, the row counter would read 7 instead of 4.
    event.rowMoves         = ignored;  // not of a version-1 event
    TableStatistics statistics;
    statistics.addEvent(event);
    EXPECT_EQ(4, statistics.rowMovesCount);  // (2, 4) of 10
    EXPECT_EQ(0, statistics.columnMovesCount);
    // The total is the largest end among the ranges, in any order.
    const std::vector<IndexRange> swapped = {{3, 2}, {0, 3}};
    // The ends are 3 + 2 = 5 and 0 + 3 = 3, so taking the last range's end as the total would give
    // 3. With the total 5, the order 3 4 0 1 2 moves every entry, and the counter goes from 4 to 4
    // + 5 = 9.
    event.rowMoveRanges = swapped;
    statistics.addEvent(event);
    EXPECT_EQ(9, statistics.rowMovesCount);
}

TEST(TableStatisticsTest, CountersWrap)
{
    TableStatistics statistics;
    statistics.eventsCount      = std::numeric_limits<std::int64_t>::max();
    // Starting one below the maximum, the 3 cells added land at maximum + 2, which wraps to
    // minimum + 1. The event counter starts at the maximum, so a single event takes it to the
    // minimum.
    statistics.cellUpdatesCount = std::numeric_limits<std::int64_t>::max() - 1;
    const std::vector<CellRange> cells = {{0, 3, 0, 1}};
    TableEvent                   event;
    event.cellUpdates = cells;
    statistics.addEvent(event);
    EXPECT_EQ(std::numeric_limits<std::int64_t>::min(), statistics.eventsCount);
    EXPECT_EQ(std::numeric_limits<std::int64_t>::min() + 1,
              statistics.cellUpdatesCount);
    // A negative amount wraps back the other way, from the minimum to the maximum.
    TableStatistics::add(&statistics.eventsCount, -1);
    EXPECT_EQ(std::numeric_limits<std::int64_t>::max(), statistics.eventsCount);
}

TEST(TableStatisticsTest, ABandMarkedSoCountsTheCellsOfTheSameEventUnmarked)
{
    // Random column bands, of few rows or of many cells (counts that pass
    // 2^32 and wrap the counter), over random starting counts: the
    // statistics of the marked event are those of the same event unmarked.
    std::mt19937 random(4099);
    // The fixed seed repeats the same 300 rounds on every run. Every third round is wide: up to
    // 200 rectangles of up to 3000000 rows by 1000000 columns, while the row numbers stay near 600
    // million at most and so fit an int.
    for (int round = 0; round < 300; ++round) {
        std::vector<CellRange> band;
        const bool             wide    = round % 3 == 0;
        const int              columns = wide ? 1 + int(random() % 1000000) : 1 + int(random() % 4);
        int                    row     = int(random() % 100) - 50;
        for (int k = 1 + int(random() % 200); k > 0; --k) {
            const int rows = wide ? 1 + int(random() % 3000000) : 1 + int(random() % 3);
            // All rectangles share start column 7 and one column count, as the band sum multiplies
            // the total rows by the first rectangle's column count alone.
            band.push_back(CellRange{row, rows, 7, columns});
            // Leaves a gap of 1 to 5 rows, so the rectangles ascend and never overlap.
            row += rows + 1 + int(random() % 5);
        }
        TableEvent plain;
        plain.cellUpdates = band;
        TableEvent marked = plain;
        marked.markCellBand();
        ASSERT_TRUE(marked.isCellBand());
        TableStatistics one, other;
        // Both counters must start equal. The first random number fills the high 32 bits, so
        // starts can be negative or close enough to the limit for a wide band to wrap.
        one.cellUpdatesCount = other.cellUpdatesCount =
            std::int64_t(random()) << 32 | std::int64_t(random());
        one.addEvent(plain);
        other.addEvent(marked);
        ASSERT_EQ(one.cellUpdatesCount, other.cellUpdatesCount) << "round " << round;
        ASSERT_EQ(one.eventsCount, other.eventsCount) << "round " << round;
    }
}

// Each timer lives in its own block, so it is destroyed before the counters are read. The elapsed
// time varies and may be 0, hence the lower bounds for the counter that is timed and exact
// equality for the other one.
TEST(ProcessingTimerTest, EachKindAddsToItsOwnCounter)
{
    TableStatistics statistics;
    statistics.totalProcessingTimeSelf      = 1000;
    statistics.totalProcessingTimeObservers = 2000;
    { tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, &statistics); }
    EXPECT_LE(1000, statistics.totalProcessingTimeSelf);
    EXPECT_EQ(2000, statistics.totalProcessingTimeObservers);
    const std::int64_t self = statistics.totalProcessingTimeSelf;
    {
        tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_OBSERVERS,
                                    &statistics);
    }
    EXPECT_EQ(self, statistics.totalProcessingTimeSelf);
    EXPECT_LE(2000, statistics.totalProcessingTimeObservers);
    // A kind of 2 is expected to add to neither counter.
    const TableStatistics before = statistics;
    { tukp::ProcessingTimer timer(2, &statistics); }
    EXPECT_EQ(before.totalProcessingTimeSelf, statistics.totalProcessingTimeSelf);
    EXPECT_EQ(before.totalProcessingTimeObservers,
              statistics.totalProcessingTimeObservers);
}

}  // namespace
}  // namespace tukp_tablestatistics_t
