/*
 * Keeps one datum per table row in a single array and owns the blocks behind them. The array's own
 * clear, erase and copy only handle datum words, so each path that drops a cell destroys it
 * explicitly with the column's allocator. Row changes run as deletes, moves, inserts, and shift
 * cells by copying words, so no block is cloned on the way.
 */
#include <tukx_cellcolumn.h>

#include <tukxi_permutationutil.h>

#include <tukt_indexmove.h>
#include <tukt_tableevent.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tukx {

CellColumn::CellColumn(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_cells(d_allocator_p)
{
}

CellColumn::CellColumn(CellColumn &&original) noexcept
: d_allocator_p(original.d_allocator_p)
, d_cells(std::move(original.d_cells))
{
    // The cells now belong to this column; any left in the original would be destroyed twice.
    original.d_cells.clear();
}

CellColumn::~CellColumn()
{
    destroyAll();
}

void CellColumn::destroyAll()
{
    for (const kemd::Datum &cell : d_cells) {
        kemd::Datum::destroy(cell, d_allocator_p);
    }
    d_cells.clear();
}

void CellColumn::setOther(int row, const kemd::Datum &value)
{
    kemd::Datum &cell = d_cells[row];
    // The clone first: `value` may be this very cell.
    const kemd::Datum copy = kemd::Datum::clone(value, d_allocator_p);
    kemd::Datum::destroy(cell, d_allocator_p);
    cell = copy;
}

void CellColumn::adopt(int row, const kemd::Datum &value)
{
    kemd::Datum &cell = d_cells[row];
    kemd::Datum::destroy(cell, d_allocator_p);
    cell = value;
}

void CellColumn::fill(int rows, const kemd::Datum &filler)
{
    destroyAll();
    d_cells.assign(std::size_t(rows), filler);
}

void CellColumn::applyRowChanges(const tukt::TableEvent &event, const kemd::Datum &filler)
{
    // The order matters: moves count rows after the deletes, and inserts count rows after the
    // moves.
    removeRows(event.rowDeletes);
    if (event.version != 0) {
        tukxi::PermutationUtil::applyRangeOrder(&d_cells, event.rowMoveRanges, 0);
    }
    else {
        for (const tukt::IndexMove &move : event.rowMoves) {
            tukxi::PermutationUtil::applyMoves(&d_cells, tukt::Span<tukt::IndexMove>(&move, 1));
        }
    }
    insertRows(event.rowInserts, filler);
}

void CellColumn::removeRows(tukt::Span<tukt::IndexRange> ranges)
{
    if (ranges.empty()) {
        return;
    }
    // Ascending (the span is descending): the kept cells slide down once.
    auto write = d_cells.begin() + ranges[ranges.size() - 1].position;
    // With cells a b c d e f and ranges {4,1}, {1,2}: b and c are destroyed, d slides to 1, e is
    // destroyed, f slides to 2, leaving a d f.
    for (std::uint32_t k = ranges.size(); k-- > 0;) {
        const auto first = d_cells.begin() + ranges[k].position;
        const auto last  = first + ranges[k].count;
        for (auto it = first; it != last; ++it) {
            kemd::Datum::destroy(*it, d_allocator_p);
        }
        const auto keptEnd = k > 0 ? d_cells.begin() + ranges[k - 1].position : d_cells.end();
        write              = std::copy(last, keptEnd, write);
    }
    // The tail is dropped without a destroy, since its values were either destroyed above or
    // copied further down.
    d_cells.erase(write, d_cells.end());
}

void CellColumn::insertRows(tukt::Span<tukt::IndexRange> ranges, const kemd::Datum &filler)
{
    int total = 0;
    for (const tukt::IndexRange &range : ranges) {
        total += range.count;
    }
    if (total == 0) {
        return;
    }
    // From the back: each block of old cells moves once, to its final
    // place, and the new cells fill the gap before it.
    auto end = d_cells.size();
    // Growing may reallocate, so `end` is an index and `free` is taken only afterwards.
    d_cells.resize(end + std::size_t(total), filler);
    auto free = d_cells.end();
    // With a b c and inserts {2,1}, {0,2}: c goes to 5, a filler to 4, a b to 2 and 3, fillers to
    // 0 and 1.
    for (const tukt::IndexRange &range : ranges) {
        free = std::copy_backward(d_cells.begin() + range.position, d_cells.begin() + end, free);
        free = std::fill_n(std::make_reverse_iterator(free), range.count, filler).base();
        end  = std::size_t(range.position);
    }
}

}  // namespace tukx
