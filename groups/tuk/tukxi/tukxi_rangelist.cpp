/*
 * Keeps the column ranges of one band in order while rows and columns change around it. An added
 * range goes to its place by columnStart, and the result tells whether it met a neighbour, so that
 * the ranges need merging. Merging either joins what touches or gives the row at which the band
 * has to be split first. Column changes run from the last range backward and stop at the first
 * range they cannot reach, which relies on ranges that do not overlap.
 */
#include <tukxi_rangelist.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tukxi {

RangeList::RangeList(int row, kyrma::Allocator *basicAllocator)
: rowStart(row)
, rowEnd(row)
, ranges(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

RangeList::RangeList(int                row,
                     const ColumnRange &range,
                     kyrma::Allocator  *basicAllocator)
: rowStart(row)
, rowEnd(range.rowEnd)
, ranges(1, range, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void RangeList::split(int row, RangeList *tail)
{
    tail->rowStart = row;
    // Taken before the band's own rowEnd is lowered at the end.
    tail->rowEnd   = rowEnd;
    tail->ranges.clear();
    for (ColumnRange &range : ranges) {
        if (range.rowEnd > row) {
            // Copied before it is cut, so the tail keeps the old end. Split at row 2, a range
            // ending at 5 leaves one ending at 2 here and one ending at 5 in the tail, while a
            // range ending at 2 stays here only.
            tail->ranges.push_back(range);
            range.rowEnd = row;
        }
    }
    rowEnd = row;
}

bool RangeList::add(const ColumnRange &range)
{
    rowEnd = std::max(rowEnd, range.rowEnd);
    // Mostly appended: short bands are searched from the back.
    auto at = ranges.end();
    // Both searches stop at the same place, so a range with an equal columnStart ends up behind
    // the new one.
    if (ranges.size() > 8) {
        at = std::lower_bound(ranges.begin(), ranges.end(), range.columnStart,
                              [](const ColumnRange &r, int start) {
                                  return r.columnStart < start;
                              });
    }
    else {
        while (at != ranges.begin()
               && (at - 1)->columnStart >= range.columnStart) {
            --at;
        }
    }
    // The insertion may move the elements, so the iterator is taken anew from its result.
    at = ranges.insert(at, range);
    // Column ends are exclusive, so [0, 3) and [3, 5) count as touching.
    const bool touchesPrevious =
        at != ranges.begin() && (at - 1)->columnEnd >= range.columnStart;
    const bool touchesNext =
        at + 1 != ranges.end() && range.columnEnd >= (at + 1)->columnStart;
    return touchesPrevious || touchesNext;
}

void RangeList::erase(int start, int count)
{
    const int end = start + count;
    for (auto it = ranges.end(); it != ranges.begin();) {
        --it;
        if (it->columnEnd <= start) {
            break;
        }
        // An end inside the deleted columns falls back to `start`; one behind them moves down.
        // Erasing columns 4 to 6 turns [2, 10) into [2, 7), and [5, 6) into the empty [4, 4),
        // which is dropped.
        it->columnEnd = it->columnEnd < end ? start : it->columnEnd - count;
        if (it->columnStart >= end) {
            it->columnStart -= count;
        }
        else if (it->columnStart > start) {
            it->columnStart = start;
        }
        if (it->columnStart >= it->columnEnd) {
            it = ranges.erase(it);
        }
    }
}

void RangeList::insertGap(int start, int count)
{
    for (std::size_t i = ranges.size(); i > 0; --i) {
        ColumnRange &range = ranges[i - 1];
        if (range.columnEnd <= start) {
            break;
        }
        if (range.columnStart < start) {
            // The second part is built from the old end, before the range is shortened, and the
            // insertion comes last because it may invalidate `range`. A gap of 2 at column 4 turns
            // [2, 6) into [2, 4) and [6, 8).
            const ColumnRange second{start + count, range.rowEnd,
                                     range.columnEnd + count};
            range.columnEnd = start;
            ranges.insert(ranges.begin() + i, second);
        }
        else {
            range.columnStart += count;
            range.columnEnd += count;
        }
    }
}

bool RangeList::mergeRanges(int *splitRow)
{
    std::size_t kept = 0;  // the ranges before it are final
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        ColumnRange &last = ranges[kept];
        ColumnRange &next = ranges[i];
        if (last.columnEnd < next.columnStart) {
            ranges[++kept] = next;
            continue;
        }
        if (last.rowEnd == next.rowEnd) {
            last.columnEnd = std::max(last.columnEnd, next.columnEnd);
            continue;
        }
        // Touching ranges of different heights: the band must be cut at
        // the lowest end of the chain of touching ranges from here.
        int lowest = std::min(last.rowEnd, next.rowEnd);
        int reach  = std::max(last.columnEnd, next.columnEnd);
        // Follows the chain as far as the ranges reach. For {0, 2, 3}, {3, 4, 5}, {5, 1, 6} the
        // first two give row 2, and the third lowers it to 1.
        for (std::size_t j = i + 1;
             j < ranges.size() && ranges[j].columnStart <= reach; ++j) {
            lowest = std::min(lowest, ranges[j].rowEnd);
            reach  = std::max(reach, ranges[j].columnEnd);
        }
        // Keep what was joined so far, and the rest as it stands.
        const std::size_t rest = ranges.size() - i;
        std::move(ranges.begin() + i, ranges.end(),
                  ranges.begin() + kept + 1);
        ranges.resize(kept + 1 + rest);
        *splitRow = lowest;
        return false;
    }
    // With no ranges `kept` is still 0, and resizing to kept + 1 would create a range out of
    // nothing.
    if (!ranges.empty()) {
        ranges.resize(kept + 1);
    }
    return true;
}

void RangeList::shift(int delta)
{
    rowStart += delta;
    rowEnd += delta;
    for (ColumnRange &range : ranges) {
        range.rowEnd += delta;
    }
}

}  // namespace tukxi
