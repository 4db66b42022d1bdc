#ifndef INCLUDED_BENCHSUPPORT_STEPTABLE
#define INCLUDED_BENCHSUPPORT_STEPTABLE

// The base table of the worksheet benchmarks: two columns of `n` rows, the
// first holding row % 17 and the second row % 5 (the values the muparser
// side starts from), or left empty.
//
// Requires: the program links tukb; `base` has no columns yet.

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>

namespace benchsupport {

inline void makeStepBase(tukb::BasicTable *base,
                         const char       *first,
                         const char       *second,
                         int               n,
                         bool              fill = true)
{
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo(first, tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo(second, tukp::ColumnType::e_UNKNOWN)};
    base->insertCols(0, columns, 2);
    base->appendRows(n);
    if (!fill) {
        return;
    }
    for (int r = 0; r < n; ++r) {
        base->setValue(r, 0, kemd::Datum::createDouble(r % 17));
        base->setValue(r, 1, kemd::Datum::createDouble(r % 5));
    }
}

}  // namespace benchsupport

#endif
