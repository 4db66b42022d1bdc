/*
 * Keeps a grid of cells in one flat array and reshapes it by moving cells in blocks of whole rows.
 * The array always holds rows times columns cells, so each operation changes the cells and the
 * matching count together. Either count may grow while the other is 0: the array then stays empty,
 * and a later insert in the other direction creates the cells.
 */
#include <tuzw_worksheetviewcells.h>

#include <tuzw_worksheettabletransformer.h>

#include <kyrma_defaultallocator.h>

#include <iterator>
#include <utility>

namespace tuzw {
namespace {

// From this size the cells go on huge pages.
constexpr std::size_t k_HUGE_CELLS = std::size_t(512) << 10;

}  // close unnamed namespace

// The array draws on `d_cellMemory`, which therefore is declared, and so constructed, before it
// and destroyed after it.
WorksheetViewCells::WorksheetViewCells(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_cellMemory(k_HUGE_CELLS, d_allocator_p)
, d_cells(&d_cellMemory)
, d_rows(0)
, d_columns(0)
{}

void WorksheetViewCells::insertRows(int position, int count)
{
    if (count <= 0) {
        return;
    }
    const std::size_t width = std::size_t(d_columns);
    // Each new cell needs the allocator for its value, so the block is built apart and moved in
    // with one insert, shifting the later rows once.
    std::pmr::vector<Cell> added(d_cells.get_allocator());
    added.reserve(std::size_t(count) * width);
    for (std::size_t i = 0; i < std::size_t(count) * width; ++i) {
        added.emplace_back(d_allocator_p);
    }
    d_cells.insert(d_cells.begin() + std::ptrdiff_t(std::size_t(position) * width),
                   std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    d_rows += count;
}

void WorksheetViewCells::removeRows(tukt::Span<tukt::IndexRange> deletes)
{
    if (deletes.empty()) {
        return;
    }
    // One compaction pass over the kept rows, lowest range first.
    const std::size_t width = std::size_t(d_columns);
    std::size_t       kept  = 0;  // rows
    std::size_t       next  = 0;
    const auto        keep  = [&] {
        if (kept != next) {  // never a self-move, which would empty the cells
            std::move(d_cells.begin() + std::ptrdiff_t(next * width),
                      d_cells.begin() + std::ptrdiff_t((next + 1) * width),
                      d_cells.begin() + std::ptrdiff_t(kept * width));
        }
        ++kept;
    };
    // The ranges come highest first, so walking them backwards goes up the rows. Of 6 rows with
    // deletes {4, 1} and {1, 2}, rows 0, 3 and 5 stay and land in rows 0, 1 and 2.
    for (std::size_t i = deletes.size(); i-- > 0;) {
        const tukt::IndexRange &range = deletes[i];
        for (; next < std::size_t(range.position); ++next) {
            keep();
        }
        next = std::size_t(range.position + range.count);
    }
    for (; next < std::size_t(d_rows); ++next) {
        keep();
    }
    // Erased rather than resized, as a cell has no default constructor.
    d_cells.erase(d_cells.begin() + std::ptrdiff_t(kept * width), d_cells.end());
    d_rows = int(kept);
}

void WorksheetViewCells::moveRows(tukt::Span<tukt::IndexMove> moves)
{
    if (d_columns == 0) {
        return;
    }
    WorksheetTableTransformer::permuteByMoves(&d_cells, moves, std::size_t(d_columns));
}

void WorksheetViewCells::insertColumns(int position, int count)
{
    if (count <= 0) {
        return;
    }
    const std::size_t      width = std::size_t(d_columns) + std::size_t(count);
    std::pmr::vector<Cell> wider(d_cells.get_allocator());
    wider.reserve(std::size_t(d_rows) * width);
    auto from = std::make_move_iterator(d_cells.begin());
    for (int r = 0; r < d_rows; ++r) {
        // Each row is rebuilt as its first `position` cells, the new cells, then the rest: a row
        // (a, b) with one column inserted at 1 becomes (a, new, b).
        wider.insert(wider.end(), from, from + position);
        from += position;
        for (int i = 0; i < count; ++i) {
            wider.emplace_back(d_allocator_p);
        }
        wider.insert(wider.end(), from, from + (d_columns - position));
        from += d_columns - position;
    }
    // The swap relies on both vectors sharing one memory resource, which `wider` took from
    // `d_cells`.
    d_cells.swap(wider);
    d_columns += count;
}

void WorksheetViewCells::clear()
{
    d_cells.clear();
    d_rows    = 0;
    d_columns = 0;
}

void WorksheetViewCells::restartPasses()
{
    // Without this reset, a cell last reached in an earlier pass 1 would look already reached in
    // the new one.
    for (Cell &cell : d_cells) {
        cell.pass = 0;
    }
    d_pass = 1;
}

}  // namespace tuzw
