#ifndef INCLUDED_BENCHSUPPORT_STEPTABLE
#define INCLUDED_BENCHSUPPORT_STEPTABLE

// The base table of the worksheet benchmarks: two columns of `n` rows, the
// first holding row % 17 and the second row % 5 (the values the muparser
// side starts from), or left empty; `runStep`, one timed step of a
// benchmark on such a base; and `readDouble`, the read of one cell a step
// sums.
//
// Requires: the program links tukb; `base` has no columns yet.

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <cstdint>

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

// One step: k new values (counting on from `*value`) written to the first
// column of `base` in one transaction, on the rows from `*next` on, `stride`
// apart modulo `rows`; then `settle()`; then those k rows read back through
// `read(r)`.  Returns the sum of what was read and moves `*next` on by one.
template <class Settle, class Read>
double runStep(tukb::BasicTable *base,
               int               k,
               int               rows,
               int               stride,
               int              *next,
               double           *value,
               Settle            settle,
               Read              read)
{
    const int  first = *next;
    const auto row   = [&](int i) {
        return int((std::int64_t(first) + std::int64_t(i) * stride) % rows);
    };
    base->beginTransaction();
    for (int i = 0; i < k; ++i) {
        base->setValue(row(i), 0, kemd::Datum::createDouble(*value += 1));
    }
    base->endTransaction();
    settle();
    double sum = 0;
    for (int i = 0; i < k; ++i) {
        sum += read(row(i));
    }
    *next = (*next + 1) % rows;
    return sum;
}

// The double at (`row`, `column`) of `table`, read into `cell` (kept by the
// caller, so that a step allocates nothing).
template <class TABLE>
double readDouble(TABLE &table, kemd::ManagedDatum *cell, int row, int column)
{
    table.getValue(cell, row, column);
    return cell->datum().theDouble();
}

}  // namespace benchsupport

#endif
