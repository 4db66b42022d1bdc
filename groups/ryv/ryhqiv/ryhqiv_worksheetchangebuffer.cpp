/*
 * Gathers changed cells as bits and reads them out as rectangles. `add` sets bits, the two removal
 * methods renumber what has been gathered so far, and `rectangles` scans it without changing it.
 * All of them rely on `d_entries` being sorted by column without duplicates, and on `d_rows` being
 * at least as long as every bit set.
 */
#include <ryhqiv_worksheetchangebuffer.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace ryhqiv {

WorksheetChangeBuffer::WorksheetChangeBuffer(kyrma::Allocator *basicAllocator)
: d_entries(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_rows(0)
, d_open(false)
{
}

void WorksheetChangeBuffer::open()
{
    // Keeps the vector's storage for the new batch; `close` is what asks to give it up.
    d_entries.clear();
    d_rows = 0;
    d_open = true;
}

void WorksheetChangeBuffer::add(const ChangeRectangle &rectangle)
{
    if (rectangle.rowCount <= 0 || rectangle.columnCount <= 0) {
        return;
    }
    const std::uint32_t firstRow = std::uint32_t(rectangle.firstRow);
    const std::uint32_t endRow   = firstRow + std::uint32_t(rectangle.rowCount);
    // {3, 2, 1, 2} gives `endRow` 5, so five rows are tracked though only rows 3 and 4 are marked.
    d_rows = std::max(d_rows, endRow);
    for (std::int32_t i = 0; i < rectangle.columnCount; ++i) {
        const std::uint32_t column = std::uint32_t(rectangle.firstColumn + i);
        // Finds either the column's entry or the place where a new one keeps the order.
        auto found = std::lower_bound(
            d_entries.begin(), d_entries.end(), column,
            [](const Entry &e, std::uint32_t c) { return e.column < c; });
        if (found == d_entries.end() || found->column != column) {
            // Insertion may reallocate, so `found` is taken anew from the result.
            found = d_entries.insert(
                found, Entry{column, Bits(d_entries.get_allocator())});
        }
        // `d_rows` is never less than `endRow` here, so the fill below stays inside the bits.
        if (found->rows.size() < d_rows) {
            found->rows.resize(d_rows, false);
        }
        std::fill(found->rows.begin() + firstRow, found->rows.begin() + endRow, true);
    }
}

void WorksheetChangeBuffer::rowsRemoved(std::uint32_t first, std::uint32_t count)
{
    for (Entry &entry : d_entries) {
        const std::size_t size = entry.rows.size();
        if (first < size) {
            // A bit set may end inside the removed range: 7 bits lose two when rows [5, 9) go.
            const std::size_t end = std::min<std::size_t>(size, std::size_t(first) + count);
            entry.rows.erase(entry.rows.begin() + first, entry.rows.begin() + end);
        }
    }
    if (first < d_rows) {
        d_rows -= std::min<std::uint32_t>(count, d_rows - first);
    }
}

void WorksheetChangeBuffer::columnsRemoved(std::uint32_t first, std::uint32_t count)
{
    // Summed in 64 bits so that it cannot wrap.
    const std::uint64_t end = std::uint64_t(first) + count;
    d_entries.erase(std::remove_if(d_entries.begin(), d_entries.end(),
                                   [&](const Entry &e) {
                                       return e.column >= first && e.column < end;
                                   }),
                    d_entries.end());
    // The entries past the gap all shift by the same amount, so the order holds.
    for (Entry &entry : d_entries) {
        if (entry.column >= end) {
            entry.column -= count;
        }
    }
}

void WorksheetChangeBuffer::rectangles(std::pmr::vector<ChangeRectangle> *result) const
{
    if (d_entries.empty()) {
        return;
    }
    const std::uint32_t columns = d_entries.back().column + 1;
    // The entry of each column (null: none), and the position of the
    // rectangle each column last joined (-1: none).
    std::pmr::vector<const Bits *> bits(columns, nullptr, result->get_allocator());
    for (const Entry &entry : d_entries) {
        bits[entry.column] = &entry.rows;
    }
    std::pmr::vector<std::int64_t> position(columns, -1, result->get_allocator());
    auto isSet = [&](std::uint32_t column, std::uint32_t row) {
        const Bits *b = bits[column];
        // Rows past the end of a shorter bit set count as unchanged.
        return b && row < b->size() && (*b)[row];
    };
    for (std::uint32_t row = 0; row < d_rows; ++row) {
        std::uint32_t column = 0;
        while (column < columns) {
            if (!isSet(column, row)) {
                // A gap ends the column's rectangle; a run starting here in a later row begins a
                // new one.
                position[column] = -1;
                ++column;
                continue;
            }
            const std::uint32_t first = column;
            while (column < columns && isSet(column, row)) {
                ++column;
            }
            const std::int32_t width = std::int32_t(column - first);
            // Pushed first and popped again if the rectangle above takes the row in.
            result->push_back({std::int32_t(row), 1, std::int32_t(first), width});
            const std::int64_t at = position[first];
            if (at >= 0) {
                ChangeRectangle &above = (*result)[std::size_t(at)];
                if (above.firstColumn == std::int32_t(first) && above.columnCount == width) {
                    ++above.rowCount;
                    result->pop_back();
                }
            }
            // After a merge this is the last rectangle of the list, which may differ from the one
            // that grew; the test of first column and width then decides in the next row.
            position[first] = std::int64_t(result->size()) - 1;
            for (std::uint32_t c = first + 1; c < column; ++c) {
                position[c] = -1;
            }
        }
    }
}

void WorksheetChangeBuffer::close()
{
    d_entries.clear();
    d_entries.shrink_to_fit();
    d_rows = 0;
    d_open = false;
}

}  // namespace ryhqiv
