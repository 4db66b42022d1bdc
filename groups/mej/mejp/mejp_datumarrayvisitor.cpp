/*
 * Gathers cells into one vector per column and later turns these into nested datum arrays. Every
 * datum held in `d_columns` belongs to the visitor and lives on `d_allocator_p`; `visit` clones to
 * keep that so, while `visitOwned` takes the value over. `release` passes this ownership to the
 * returned array, and `clear` destroys what is left.
 */
#include <mejp_datumarrayvisitor.h>

#include <kemd_datumarraybuilder.h>

#include <kyrma_defaultallocator.h>

namespace mejp {

DatumArrayVisitor::DatumArrayVisitor(int               rowCount,
                                     int               columnCount,
                                     kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_rowCount(rowCount > 0 ? rowCount : 0)
, d_columns(d_allocator_p)
{
    const int columns = columnCount > 0 ? columnCount : 0;
    d_columns.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        d_columns.emplace_back(std::size_t(d_rowCount),
                               kemd::Datum::createNull());
    }
}

DatumArrayVisitor::~DatumArrayVisitor()
{
    clear();
}

void DatumArrayVisitor::visitOwned(int row, int column, const kemd::Datum &value)
{
    if (row < 0 || row >= d_rowCount || column < 0
        || column >= int(d_columns.size())) {
        // Ownership came with the call, so a value that is not stored must be freed here or it
        // would leak.
        kemd::Datum::destroy(value, d_allocator_p);
        return;
    }
    kemd::Datum &cell = d_columns[column][row];
    // A cell visited twice keeps the last value; the earlier one is freed first.
    kemd::Datum::destroy(cell, d_allocator_p);
    cell = value;
}

void DatumArrayVisitor::visit(int row, int column, const kemd::Datum &value)
{
    // Tested before cloning, so that an ignored cell costs no copy.
    if (row < 0 || row >= d_rowCount || column < 0
        || column >= int(d_columns.size())) {
        return;
    }
    visitOwned(row, column, kemd::Datum::clone(value, d_allocator_p));
}

kemd::Datum DatumArrayVisitor::release()
{
    kemd::DatumArrayBuilder outer(int(d_columns.size()), d_allocator_p);
    for (std::pmr::vector<kemd::Datum> &cells : d_columns) {
        kemd::DatumArrayBuilder inner(d_rowCount, d_allocator_p);
        inner.append(cells.data(), int(cells.size()));
        // The datums now belong to the inner array. The vector forgets them without destroying
        // them; otherwise `clear` would free them a second time.
        cells.clear();
        const kemd::Datum column = inner.commit();
        outer.append(&column, 1);
    }
    // With no columns left, later visits fall outside the rectangle and another release gives an
    // empty array.
    d_columns.clear();
    return outer.commit();
}

void DatumArrayVisitor::clear()
{
    for (std::pmr::vector<kemd::Datum> &cells : d_columns) {
        for (const kemd::Datum &cell : cells) {
            kemd::Datum::destroy(cell, d_allocator_p);
        }
        cells.clear();
    }
    d_columns.clear();
}

}  // namespace mejp
