/*
 * Keeps a row-ordered vector of bands up to date by cutting, shifting and joining them. New
 * rectangles go through add, either straight to addNow or into d_pending, and operations that read
 * or edit the bands run flush first so that they work on one merged state. Row edits split bands
 * at the edited rows, while column edits rewrite the ranges inside each band and may need
 * normalizeBand afterwards. Reorders take the bands apart and leave the joining to mergeBands.
 * Discarded bands go through recycle to d_free, where newBand picks them up again.
 */
#include <tukxi_cellupdateset.h>

#include <tukxi_permutationutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <utility>

namespace tukxi {
namespace {

// Below this many bands a rectangle is placed at once wherever it goes.
const std::size_t k_HOLD_BACK_FROM = 32;

// Below this many bands the first band below a row is found from the back.
const std::size_t k_BINARY_SEARCH_FROM = 11;

// The number of elements a range order covers.
int extentOf(tukt::Span<tukt::IndexRange> order)
{
    // The furthest end counts, so the ranges may come in any order: {3, 2} and {0, 3} give 5, and
    // an empty order gives 0.
    int extent = 0;
    for (const tukt::IndexRange &range : order) {
        extent = std::max(extent, range.position + range.count);
    }
    return extent;
}

}  // namespace

CellUpdateSet::CellUpdateSet(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_bands(d_allocator_p)
, d_free(d_allocator_p)
, d_pending(d_allocator_p)
{
}

CellUpdateSet::~CellUpdateSet()
{
    // Bands handed out by extractRows are in neither list until they are recycled, so these loops
    // do not reach them.
    for (RangeList *band : d_bands) {
        destroy(band);
    }
    for (RangeList *band : d_free) {
        destroy(band);
    }
}

// Prefers a recycled band, whose ranges are already empty, so just its rows are reset. The band
// comes back with rowEnd equal to rowStart; the caller has to fill it or split another band into
// it before it stands for any row.
RangeList *CellUpdateSet::newBand(int row)
{
    if (d_free.empty()) {
        return new (d_allocator_p->allocate(sizeof(RangeList)))
            RangeList(row, d_allocator_p);
    }
    RangeList *band = d_free.back();
    d_free.pop_back();
    band->rowStart = row;
    band->rowEnd   = row;
    return band;
}

RangeList *CellUpdateSet::newBand(int row, const ColumnRange &range)
{
    RangeList *band = newBand(row);
    try {
        band->ranges.push_back(range);
    }
    catch (...) {
        destroy(band);  // in no list yet
        throw;
    }
    band->rowEnd = range.rowEnd;
    return band;
}

void CellUpdateSet::recycle(RangeList *band)
{
    // The ranges must go here, since newBand hands the band out again without looking at them.
    band->ranges.clear();
    d_free.push_back(band);
}

void CellUpdateSet::destroy(RangeList *band)
{
    // Bands are built by placement new on memory from d_allocator_p, so the destructor has to be
    // called by hand before the memory goes back.
    band->~RangeList();
    d_allocator_p->deallocate(band);
}

void CellUpdateSet::clear()
{
    for (RangeList *band : d_bands) {
        recycle(band);
    }
    d_bands.clear();
    d_pending.clear();
}

std::size_t CellUpdateSet::firstEndingAfter(int row) const
{
    // Rectangles mostly come (or are merged) in row order: the end first.
    const std::size_t size = d_bands.size();
    // Bands are in row order and do not overlap, so their rowEnd values ascend too, and each
    // search below relies on that. With bands ending at 2, 5 and 9, row 5 gives index 2, because a
    // band ending at 5 does not contain row 5.
    if (size == 0 || d_bands[size - 1]->rowEnd <= row) {
        return size;
    }
    if (size == 1 || d_bands[size - 2]->rowEnd <= row) {
        return size - 1;
    }
    if (size < k_BINARY_SEARCH_FROM) {
        std::size_t index = d_bands.size();
        while (index > 0 && d_bands[index - 1]->rowEnd > row) {
            --index;
        }
        return index;
    }
    return std::upper_bound(d_bands.begin(), d_bands.end(), row,
                            [](int r, const RangeList *band) {
                                return r < band->rowEnd;
                            })
           - d_bands.begin();
}

void CellUpdateSet::add(const tukt::CellRange &rectangle)
{
    if (rectangle.rowCount <= 0 || rectangle.columnCount <= 0) {
        return;
    }
    // A rectangle that starts at or below the end of the last band is still placed at once, since
    // it is a plain append. Which rectangles wait does not affect the result, because adding is a
    // union of cells.
    if (d_bands.size() >= k_HOLD_BACK_FROM
        && rectangle.rowStart < d_bands.back()->rowEnd) {
        d_pending.push_back(rectangle);
        return;
    }
    addNow(rectangle);
}

void CellUpdateSet::addNow(const tukt::CellRange &rectangle)
{
    // Here row is the first row still to be placed, and each pass fills rows, cuts a band or steps
    // over one. Adding (1, 2, 1, 2) to a band on rows 0 and 1 with columns [0, 2) cuts that band
    // at row 1 and adds [1, 3) to the tail down to row 3; normalizing then leaves one band for
    // each of rows 0, 1 and 2.
    int       row    = rectangle.rowStart;
    const int end    = rectangle.rowStart + rectangle.rowCount;
    const int first  = rectangle.columnStart;
    const int last   = rectangle.columnStart + rectangle.columnCount;
    std::size_t i    = firstEndingAfter(row);
    while (row < end && i < d_bands.size()) {
        RangeList *band = d_bands[i];
        if (band->rowStart > row) {
            // A gap above the band: a band of its own.
            const int stop = std::min(band->rowStart, end);
            // The step past the new band makes i name the band below the gap again; if the
            // rectangle reaches that band, it now starts exactly at row.
            insertBand(i, newBand(row, ColumnRange{first, stop, last}));
            row = stop;
            ++i;
        }
        else if (band->rowStart == row) {
            // A band may grow past its own end, but not beyond the start of the next one, or the
            // two would overlap. With bands on rows 0 to 1 and on row 5, a rectangle over rows 0
            // to 7 is added to the first band down to end 5 and to the second down to end 8.
            const int next = i + 1 < d_bands.size() ? d_bands[i + 1]->rowStart
                                                    : end;
            const int stop = std::min(next, end);
            if (band->add(ColumnRange{first, stop, last})) {
                normalizeBand(int(i));
            }
            row = stop;
            ++i;
        }
        else if (band->rowEnd > row) {
            // The rectangle starts inside this band. The cut keeps the rows above it unchanged,
            // and the next pass meets the tail as a band that starts at row.
            RangeList *tail = newBand(row);
            try {
                band->split(row, tail);
            }
            catch (...) {
                destroy(tail);
                throw;
            }
            insertBand(i + 1, tail);
            ++i;
        }
        else {
            // Bands that normalizeBand has just cut off below the filled one end no later than
            // row, and are stepped over here.
            ++i;
        }
    }
    // Rows are left over when the rectangle starts at or below the end of the last band, so the
    // new band belongs at the back.
    if (row < end) {
        insertBand(d_bands.size(), newBand(row, ColumnRange{first, end, last}));
    }
}

void CellUpdateSet::insertBand(std::size_t index, RangeList *band)
{
    try {
        d_bands.insert(d_bands.begin() + index, band);
    }
    catch (...) {
        destroy(band);  // a failed add frees the band it made
        throw;
    }
}

void CellUpdateSet::flush()
{
    if (d_pending.empty()) {
        return;
    }
    std::sort(d_pending.begin(), d_pending.end(),
              [](const tukt::CellRange &a, const tukt::CellRange &b) {
                  return a.rowStart < b.rowStart;
              });
    // The bands are taken back one by one as far as the next rectangle
    // reaches, so that every rectangle meets only the last few bands, as
    // adding in row order to the set would.
    std::pmr::vector<RangeList *> old(d_allocator_p);
    old.swap(d_bands);
    d_bands.reserve(old.size() + d_pending.size());
    std::size_t taken = 0;
    for (const tukt::CellRange &rectangle : d_pending) {
        const int end = rectangle.rowStart + rectangle.rowCount;
        // What stays in old starts at or after the rectangle's end, so addNow can fill down to
        // that end without seeing those bands and still not overlap them.
        while (taken < old.size() && old[taken]->rowStart < end) {
            d_bands.push_back(old[taken++]);
        }
        addNow(rectangle);
    }
    d_bands.insert(d_bands.end(), old.begin() + taken, old.end());
    d_pending.clear();
}

void CellUpdateSet::collectUpdates(std::pmr::vector<tukt::CellRange> *out)
{
    flush();
    out->clear();
    kemma::LocalSequentialAllocator<512> scratch(d_allocator_p);
    // These hold indexes into *out, in column order: open has the rectangles that reach the bottom
    // of the band above, and reaching collects the same for the current band. After a gap between
    // bands open is empty, so every range starts a new rectangle.
    std::pmr::vector<std::size_t>        open(&scratch);
    std::pmr::vector<std::size_t>        reaching(&scratch);
    for (std::size_t i = 0; i < d_bands.size(); ++i) {
        const RangeList &band = *d_bands[i];
        const bool       joins =
            i + 1 < d_bands.size() && d_bands[i + 1]->rowStart == band.rowEnd;
        std::size_t front = 0;
        reaching.clear();
        for (const ColumnRange &range : band.ranges) {
            const int rows    = range.rowEnd - band.rowStart;
            const int columns = range.columnEnd - range.columnStart;
            std::size_t target = out->size();
            // Ranges and open rectangles both ascend by column, so front never has to go back. If
            // the starts agree but the widths differ, the entry is left in place, and the next
            // range, which starts further right, steps over it.
            while (front < open.size()) {
                const tukt::CellRange &above = (*out)[open[front]];
                if (above.columnStart < range.columnStart) {
                    ++front;
                    continue;
                }
                if (above.columnStart == range.columnStart
                    && above.columnCount == columns) {
                    target = open[front++];
                }
                break;
            }
            // A match lengthens the rectangle above: columns [0, 3) on row 0 and again on row 1
            // give the single rectangle (0, 2, 0, 3).
            if (target < out->size()) {
                (*out)[target].rowCount += rows;
            }
            else {
                out->push_back(tukt::CellRange{band.rowStart, rows,
                                               range.columnStart, columns});
            }
            // A range that ends above the bottom of its band has a gap beneath it, so nothing in
            // the next band may continue it.
            if (joins && range.rowEnd == band.rowEnd) {
                reaching.push_back(target);
            }
        }
        open.swap(reaching);
    }
}

// When mergeRanges returns false, split holds the row to cut at. The recursion inserts bands only
// after index, so the upper part keeps its place and is tested again by the loop. For instance,
// [0, 2) ending at row 2 and [2, 4) ending at row 3 touch but end on different rows, so they may
// not stay together in one band.
void CellUpdateSet::normalizeBand(int index)
{
    int split = 0;
    while (!d_bands[index]->mergeRanges(&split)) {
        RangeList *tail = newBand(split);
        d_bands[index]->split(split, tail);
        d_bands.insert(d_bands.begin() + index + 1, tail);
        normalizeBand(index + 1);
    }
}

void CellUpdateSet::mergeBands()
{
    flush();
    if (d_bands.empty()) {
        return;
    }
    // Going upward lets folds chain: once band 2 is folded into band 1, the grown band 1 is
    // compared with band 0. Folded slots become null and are erased together at the end, which
    // keeps the indexes steady meanwhile.
    for (std::size_t i = d_bands.size() - 1; i > 0; --i) {
        RangeList *upper = d_bands[i - 1];
        RangeList *lower = d_bands[i];
        if (lower->empty()) {
            recycle(lower);
            d_bands[i] = nullptr;
            continue;
        }
        if (upper->empty() || upper->rowEnd != lower->rowStart) {
            continue;
        }
        // Every range of the lower band must continue one of the upper.
        std::size_t j       = 0;
        bool        matches = true;
        for (const ColumnRange &range : lower->ranges) {
            while (j < upper->ranges.size()
                   && upper->ranges[j].columnStart < range.columnStart) {
                ++j;
            }
            // The partner must have the same columns and reach the first row of the lower band.
            // The upper band may have further ranges, which simply keep their earlier rowEnd.
            if (j == upper->ranges.size()
                || upper->ranges[j].columnStart != range.columnStart
                || upper->ranges[j].columnEnd != range.columnEnd
                || upper->ranges[j].rowEnd != lower->rowStart) {
                matches = false;
                break;
            }
            ++j;
        }
        if (!matches) {
            continue;
        }
        // The upper band is changed only now that every range is known to have a partner, which is
        // also why this search needs no bounds check.
        j = 0;
        for (const ColumnRange &range : lower->ranges) {
            while (upper->ranges[j].columnStart < range.columnStart) {
                ++j;
            }
            upper->ranges[j].rowEnd += range.rowEnd - lower->rowStart;
            ++j;
        }
        upper->rowEnd = std::max(upper->rowEnd, lower->rowEnd);
        recycle(lower);
        d_bands[i] = nullptr;
    }
    // The loop tests each band except the topmost for being empty.
    if (d_bands[0]->empty()) {
        recycle(d_bands[0]);
        d_bands[0] = nullptr;
    }
    d_bands.erase(std::remove(d_bands.begin(), d_bands.end(), nullptr),
                  d_bands.end());
}

void CellUpdateSet::extractRows(std::pmr::vector<RangeList *> *out,
                                const tukt::IndexRange        &rows)
{
    flush();
    if (rows.count <= 0) {
        return;
    }
    const int position = rows.position;
    const int end      = rows.position + rows.count;
    // Going from the bottom up, inserts and erases leave the indexes still to be visited alone.
    // Take a band on rows 0 to 4 whose ranges all reach its bottom, and remove row 2: rows 3 and 4
    // are split off and become 2 and 3, row 2 goes to *out, and rows 0 and 1 stay.
    for (std::size_t i = d_bands.size(); i > 0 && d_bands[i - 1]->rowEnd > position;
         --i) {
        RangeList *band = d_bands[i - 1];
        if (band->rowStart >= end) {
            band->shift(-rows.count);
            continue;
        }
        // The part below the removed rows is cut off first, so that whatever either branch further
        // down puts in *out ends within them.
        if (band->rowEnd > end) {
            RangeList *lower = newBand(end);
            band->split(end, lower);
            lower->shift(-rows.count);
            d_bands.insert(d_bands.begin() + i, lower);
        }
        if (band->rowStart < position) {
            RangeList *removed = newBand(position);
            band->split(position, removed);
            out->push_back(removed);
        }
        else {
            out->push_back(band);
            d_bands.erase(d_bands.begin() + (i - 1));
        }
    }
}

void CellUpdateSet::removeRows(const tukt::IndexRange &rows)
{
    if (isEmpty()) {
        return;  // the common case of a view without updated cells
    }
    kemma::LocalSequentialAllocator<256> scratch(d_allocator_p);
    std::pmr::vector<RangeList *>        removed(&scratch);
    extractRows(&removed, rows);
    for (RangeList *band : removed) {
        recycle(band);
    }
}

void CellUpdateSet::insertRows(const tukt::IndexRange &rows)
{
    flush();
    if (rows.count <= 0) {
        return;
    }
    // A tail inserted at i is not visited again, so it is shifted exactly once. Inserting 2 rows
    // at row 1 into a band on rows 0 to 2 leaves row 0 and moves the rest to rows 3 and 4.
    for (std::size_t i = d_bands.size();
         i > 0 && d_bands[i - 1]->rowEnd > rows.position; --i) {
        RangeList *band = d_bands[i - 1];
        if (band->rowStart < rows.position) {
            RangeList *tail = newBand(rows.position);
            band->split(rows.position, tail);
            tail->shift(rows.count);
            d_bands.insert(d_bands.begin() + i, tail);
        }
        else {
            band->shift(rows.count);
        }
    }
}

void CellUpdateSet::moveRows(const tukt::IndexMove &given)
{
    tukt::IndexMove move = given;
    tukt::IndexMove::normalize(&move);
    if (move.count <= 0 || move.destination == move.position || isEmpty()) {
        return;
    }
    kemma::LocalSequentialAllocator<256> scratch(d_allocator_p);
    std::pmr::vector<RangeList *>        moved(&scratch);
    // A normalized move points upward, so taking the block out does not renumber destination. With
    // destination 1, position 4 and count 2, old rows 1 to 3 end up at 3 to 5, and the taken bands
    // shift by -3.
    extractRows(&moved, tukt::IndexRange{move.position, move.count});
    insertRows(tukt::IndexRange{move.destination, move.count});
    if (moved.empty()) {
        return;
    }
    for (RangeList *band : moved) {
        band->shift(move.destination - move.position);
    }
    // No band lies in the rows just opened, so the moved bands go in as one block. They were
    // extracted in descending order, hence the reverse iterators.
    const auto at = std::lower_bound(
        d_bands.begin(), d_bands.end(), move.destination,
        [](const RangeList *band, int row) { return band->rowStart < row; });
    d_bands.insert(at, moved.rbegin(), moved.rend());
}

void CellUpdateSet::reorderRows(tukt::Span<tukt::IndexRange> order)
{
    flush();
    if (order.empty()) {
        return;
    }
    const int rows = extentOf(order);
    // One single-row band per row that has cells.
    std::pmr::vector<RangeList *> slots(std::size_t(rows), nullptr,
                                        d_allocator_p);
    for (RangeList *band : d_bands) {
        for (int row = band->rowStart; row < std::min(band->rowEnd, rows);
             ++row) {
            // A row without cells keeps a null slot. Ranges are copied with their old rowEnd,
            // which is set anew once the row has its final place.
            RangeList *single = nullptr;
            for (const ColumnRange &range : band->ranges) {
                if (range.rowEnd > row) {
                    if (!single) {
                        single = newBand(row);
                    }
                    single->ranges.push_back(range);
                }
            }
            slots[row] = single;
        }
        recycle(band);
    }
    d_bands.clear();
    PermutationUtil::applyRangeOrder(&slots, order, 0);
    for (int row = 0; row < rows; ++row) {
        if (RangeList *band = slots[row]) {
            band->rowStart = row;
            band->rowEnd   = row + 1;
            for (ColumnRange &range : band->ranges) {
                range.rowEnd = row + 1;
            }
            d_bands.push_back(band);
        }
    }
    mergeBands();
}

void CellUpdateSet::removeColumns(const tukt::IndexRange &columns)
{
    flush();
    if (columns.count <= 0) {
        return;
    }
    // Closing the gap can bring together ranges that end on different rows, so each band is
    // normalized. The order is backward because the bands this cuts off land behind the current
    // one and must not have the columns erased a second time. A band left without ranges stays
    // until mergeBands drops it.
    for (std::size_t i = d_bands.size(); i > 0; --i) {
        d_bands[i - 1]->erase(columns.position, columns.count);
        normalizeBand(int(i - 1));
    }
}

void CellUpdateSet::insertColumns(const tukt::IndexRange &columns)
{
    flush();
    if (columns.count <= 0) {
        return;
    }
    // A gap cannot make ranges touch, so nothing needs normalizing: [0, 3) with one column
    // inserted at 1 becomes [0, 1) and [2, 4).
    for (RangeList *band : d_bands) {
        band->insertGap(columns.position, columns.count);
    }
}

void CellUpdateSet::moveColumns(const tukt::IndexMove &given)
{
    flush();
    tukt::IndexMove move = given;
    tukt::IndexMove::normalize(&move);
    if (move.count <= 0 || move.destination == move.position) {
        return;
    }
    const int                            end   = move.position + move.count;
    const int                            delta = move.destination - move.position;
    kemma::LocalSequentialAllocator<512> scratch(d_allocator_p);
    std::pmr::vector<ColumnRange>        parts(&scratch);
    for (std::size_t i = d_bands.size(); i > 0; --i) {
        RangeList *band = d_bands[i - 1];
        parts.clear();
        for (const ColumnRange &range : band->ranges) {
            // The part inside the moved columns is saved, already shifted, before erase drops it.
            // With destination 0, position 2 and count 2, range [1, 5) saves [0, 2); erasing
            // leaves [1, 3), the gap pushes that to [3, 5), and the saved part is added back in
            // front.
            const int first = std::max(range.columnStart, move.position);
            const int last  = std::min(range.columnEnd, end);
            if (first < last) {
                parts.push_back(
                    ColumnRange{first + delta, range.rowEnd, last + delta});
            }
        }
        band->erase(move.position, move.count);
        band->insertGap(move.destination, move.count);
        for (const ColumnRange &part : parts) {
            band->add(part);
        }
        normalizeBand(int(i - 1));
    }
}

void CellUpdateSet::reorderColumns(tukt::Span<tukt::IndexRange> order)
{
    flush();
    if (order.empty()) {
        return;
    }
    const int columns = extentOf(order);
    // The cells of each column as (first row, row count) pairs.
    typedef std::pmr::vector<std::pair<int, int>> Column;
    std::pmr::vector<Column> lists(d_allocator_p);
    lists.resize(std::size_t(columns));  // each on the same allocator
    // Turning the bands into one list per column lets applyRangeOrder permute whole columns as
    // single elements.
    for (const RangeList *band : d_bands) {
        for (const ColumnRange &range : band->ranges) {
            for (int c = range.columnStart; c < std::min(range.columnEnd, columns);
                 ++c) {
                lists[c].emplace_back(band->rowStart,
                                      range.rowEnd - band->rowStart);
            }
        }
    }
    PermutationUtil::applyRangeOrder(&lists, order, 0);
    clear();
    // Rebuilt one row at a time, each row's cells in column order.
    std::pmr::vector<std::pair<int, int>> cells(d_allocator_p);
    for (int c = 0; c < columns; ++c) {
        for (const std::pair<int, int> &rows : lists[c]) {
            for (int row = rows.first; row < rows.first + rows.second; ++row) {
                cells.emplace_back(row, c);
            }
        }
    }
    std::sort(cells.begin(), cells.end());
    for (std::size_t i = 0; i < cells.size();) {
        const int  row  = cells[i].first;
        RangeList *band = newBand(row);
        band->rowEnd    = row + 1;
        // Neighbouring columns extend the last range, so columns 1, 2 and 5 of a row become [1, 3)
        // and [5, 6).
        for (; i < cells.size() && cells[i].first == row; ++i) {
            const int column = cells[i].second;
            if (!band->ranges.empty() && band->ranges.back().columnEnd == column) {
                ++band->ranges.back().columnEnd;
            }
            else {
                band->ranges.push_back(ColumnRange{column, row + 1, column + 1});
            }
        }
        d_bands.push_back(band);
    }
    mergeBands();
}

int CellUpdateSet::numBands()
{
    flush();
    return int(d_bands.size());
}

const RangeList &CellUpdateSet::band(int index)
{
    // The set still owns the band behind the returned reference, so a later edit may cut, shift or
    // recycle it.
    flush();
    return *d_bands[index];
}

}  // namespace tukxi
