#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>

#include <algorithm>

namespace tukp {
namespace {

template <class ENTRY>
std::int64_t sumOfCounts(tukt::Span<ENTRY> part)
{
    std::uint64_t sum = 0;
    for (const ENTRY &entry : part) {
        sum += std::uint64_t(std::int64_t(entry.count));
    }
    return std::int64_t(sum);
}

// What the moves of one dimension count.
std::int64_t movesOf(int                          version,
                     tukt::Span<tukt::IndexRange> order,
                     tukt::Span<tukt::IndexMove>  moves)
{
    if (version == 0) {
        return sumOfCounts(moves);
    }
    std::int64_t total = 0;
    for (const tukt::IndexRange &range : order) {
        total = std::max(total, std::int64_t(range.position) + range.count);
    }
    return tukt::TableEventUtil::movedSpan(order, int(total)).count;
}

// The cells of `cells` (overlaps count twice).
std::int64_t cellsOf(tukt::Span<tukt::CellRange> cells)
{
    std::uint64_t sum = 0;
    for (const tukt::CellRange &range : cells) {
        sum += std::uint64_t(std::int64_t(range.rowCount) * range.columnCount);
    }
    return std::int64_t(sum);
}

// `cellsOf` of a column band, whose rectangles share their columns: its
// rows times them, the same count modulo 2^64 with no product a rectangle.
std::int64_t bandCellsOf(tukt::Span<tukt::CellRange> band)
{
    std::uint64_t rows = 0;
    for (const tukt::CellRange &range : band) {
        rows += std::uint64_t(std::int64_t(range.rowCount));
    }
    return std::int64_t(rows * std::uint64_t(std::int64_t(band[0].columnCount)));
}

// The counts of the structure parts of `event`, apart: the common event
// of cell updates alone then needs no registers saved for them.
[[gnu::noinline]] void addStructure(TableStatistics *statistics, const tukt::TableEvent &event)
{
    TableStatistics::add(&statistics->columnDeletesCount, sumOfCounts(event.columnDeletes));
    TableStatistics::add(&statistics->columnMovesCount,
                         movesOf(event.version, event.columnMoveRanges, event.columnMoves));
    TableStatistics::add(&statistics->columnInsertsCount, sumOfCounts(event.columnInserts));
    TableStatistics::add(&statistics->rowDeletesCount, sumOfCounts(event.rowDeletes));
    TableStatistics::add(&statistics->rowMovesCount,
                         movesOf(event.version, event.rowMoveRanges, event.rowMoves));
    TableStatistics::add(&statistics->rowInsertsCount, sumOfCounts(event.rowInserts));
}

}  // namespace

void TableStatistics::addEvent(const tukt::TableEvent &event)
{
    add(&eventsCount, 1);
    // The structure parts' sizes joined: one test, not eight branches.
    const std::uint32_t structure =
        event.columnDeletes.size() | event.columnMoveRanges.size()
        | event.columnMoves.size() | event.columnInserts.size()
        | event.rowDeletes.size() | event.rowMoveRanges.size()
        | event.rowMoves.size() | event.rowInserts.size();
    if (structure != 0) {
        addStructure(this, event);
    }
    if (event.cellUpdates.size() == 1) {
        // One rectangle, the common event: no loop.
        const tukt::CellRange &range = event.cellUpdates[0];
        add(&cellUpdatesCount, std::int64_t(range.rowCount) * range.columnCount);
        return;
    }
    add(&cellUpdatesCount,
        event.isCellBand() ? bandCellsOf(event.cellUpdates) : cellsOf(event.cellUpdates));
}

}  // namespace tukp
