#ifndef INCLUDED_TUKX_RELATIONRESULTCHANGE
#define INCLUDED_TUKX_RELATIONRESULTCHANGE

// What changed in one result table during one change of a server's data,
// in the encodings of a table event: deletes and inserts as (start, count)
// ranges listed from the highest position down, moves as backward triples
// (destination, position, count) applied in order, cell updates as
// rectangles on column 0.  A record with every list empty says that the
// table is settled again after it was announced pending.
//
// Thread safety: a plain value; the lists belong to the sender and are
// valid during the call that passes them.
//
//   tukt::IndexRange inserted{2, 1};
//   tukx::RelationResultChange change;
//   change.table      = result;
//   change.rowInserts = tukt::Span<tukt::IndexRange>(&inserted, 1);

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

namespace tukx {

class RelationResultTable;

struct RelationResultChange {
    const RelationResultTable    *table = nullptr;
    tukt::Span<tukt::IndexRange>  rowDeletes;
    tukt::Span<tukt::IndexMove>   rowMoves;
    tukt::Span<tukt::IndexRange>  rowInserts;
    tukt::Span<tukt::CellRange>   cellUpdates;

    // Whether every list is empty.
    bool isEmpty() const
    {
        return rowDeletes.empty() && rowMoves.empty() && rowInserts.empty()
               && cellUpdates.empty();
    }
};

}  // namespace tukx

#endif
