#include <tukxi_cellupdateutil.h>

#include <tukxi_cellupdateset.h>

#include <kemma_localsequentialallocator.h>

#include <algorithm>

namespace tukxi {

bool CellUpdateUtil::normalizeColumnBand(std::pmr::vector<tukt::CellRange> *rectangles)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    const int columnStart = r[0].columnStart, columnCount = r[0].columnCount;
    for (const tukt::CellRange &rectangle : r) {
        if (rectangle.columnStart != columnStart || rectangle.columnCount != columnCount
            || rectangle.rowCount <= 0 || columnCount <= 0) {
            return false;
        }
    }
    // One column range throughout: the rows' union in runs, as the set's
    // bands of equal columns join.
    const auto byRow = [](const tukt::CellRange &a, const tukt::CellRange &b) {
        return a.rowStart < b.rowStart;
    };
    if (!std::is_sorted(r.begin(), r.end(), byRow)) {  // mostly they come sorted
        std::sort(r.begin(), r.end(), byRow);
    }
    std::size_t kept = 0;
    for (std::size_t i = 1; i < r.size(); ++i) {
        tukt::CellRange &last = r[kept];
        const int        end  = last.rowStart + last.rowCount;
        if (r[i].rowStart <= end) {
            last.rowCount = std::max(end, r[i].rowStart + r[i].rowCount) - last.rowStart;
        }
        else {
            r[++kept] = r[i];
        }
    }
    r.resize(kept + 1);
    return true;
}

void CellUpdateUtil::normalize(std::pmr::vector<tukt::CellRange> *rectangles,
                               kyrma::Allocator                  *basicAllocator)
{
    if (rectangles->size() < 2) {
        return;
    }
    if (normalizeColumnBand(rectangles)) {
        return;
    }
    std::sort(rectangles->begin(), rectangles->end(),
              [](const tukt::CellRange &a, const tukt::CellRange &b) {
                  return a.rowStart < b.rowStart;
              });
    kemma::LocalSequentialAllocator<2048> scratch(basicAllocator);
    CellUpdateSet                         cells(&scratch);
    for (const tukt::CellRange &rectangle : *rectangles) {
        cells.add(rectangle);
    }
    cells.collectUpdates(rectangles);
}

void CellUpdateUtil::normalizeRows(std::pmr::vector<tukt::CellRange> *rectangles)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    std::sort(r.begin(), r.end(),
              [](const tukt::CellRange &a, const tukt::CellRange &b) {
                  return a.rowStart != b.rowStart ? a.rowStart < b.rowStart
                                                  : a.columnStart < b.columnStart;
              });
    // `owner[i]`: the rectangle that rectangle i was joined to vertically
    // (itself while it stands), so that a third row finds the first.
    std::pmr::vector<std::size_t> owner(r.size(), 0, r.get_allocator());
    std::size_t previousFirst = 0, previousEnd = 0;  // the row above
    bool        hasPrevious   = false;
    for (std::size_t first = 0; first < r.size();) {
        const int   row = r[first].rowStart;
        std::size_t end = first;
        while (end < r.size() && r[end].rowStart == row) {
            ++end;
        }
        // Within the row: a rectangle reaching the next one joins it.
        for (std::size_t i = first; i + 1 < end; ++i) {
            const int iEnd = r[i].columnStart + r[i].columnCount;
            if (iEnd >= r[i + 1].columnStart) {
                const int nextEnd  = r[i + 1].columnStart + r[i + 1].columnCount;
                r[i + 1].columnStart = r[i].columnStart;
                r[i + 1].columnCount = std::max(iEnd, nextEnd) - r[i].columnStart;
                r[i].columnCount     = 0;
            }
        }
        for (std::size_t i = first; i < end; ++i) {
            owner[i] = i;
        }
        // Down from the row above: equal columns extend that rectangle.
        if (hasPrevious && row == r[previousFirst].rowStart + 1) {
            for (std::size_t i = first; i < end; ++i) {
                if (r[i].columnCount == 0) {
                    continue;
                }
                const auto above = std::lower_bound(
                    r.begin() + previousFirst, r.begin() + previousEnd,
                    r[i].columnStart,
                    [](const tukt::CellRange &a, int column) {
                        return a.columnStart < column;
                    });
                // Dead rectangles of the row above share starts with the
                // live one they joined; the live one comes last.
                auto live = above;
                while (live != r.begin() + previousEnd
                       && live->columnStart == r[i].columnStart
                       && live->columnCount == 0) {
                    ++live;
                }
                if (live == r.begin() + previousEnd
                    || live->columnStart != r[i].columnStart
                    || live->columnCount != r[i].columnCount) {
                    continue;
                }
                const std::size_t target = owner[live - r.begin()];
                ++r[target].rowCount;
                r[i].rowCount = 0;
                owner[i]      = target;
            }
        }
        previousFirst = first;
        previousEnd   = end;
        hasPrevious   = true;
        first         = end;
    }
    r.erase(std::remove_if(r.begin(), r.end(),
                           [](const tukt::CellRange &c) {
                               return c.rowCount == 0 || c.columnCount == 0;
                           }),
            r.end());
}

}  // namespace tukxi
