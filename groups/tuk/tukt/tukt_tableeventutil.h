#ifndef INCLUDED_TUKT_TABLEEVENTUTIL
#define INCLUDED_TUKT_TABLEEVENTUTIL

// Measures of the move parts of table events, used by the table
// statistics, the stored tables and the views.
//
// Thread safety: pure functions.
//
//   tukt::IndexRange moved = tukt::TableEventUtil::movedSpan(order, 10);
//   if (tukt::TableEventUtil::exceedsMoveBudget(n, moves)) { rebuild(); }

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

namespace tukt {

struct TableEventUtil {
    // The part of the range-encoded order `order` of `total` elements that
    // actually moves, as (start, length) in the new numbering: the ranges
    // that stand where they were at the front and at the back are left
    // out.  (0, 0) when every range is in place (also for an empty order).
    static IndexRange movedSpan(Span<IndexRange> order, int total);

    // Whether the triple moves `moves` over `elementCount` elements cost
    // more than reordering everything: true once the running sum of
    // (position + count - destination - 1) over the moves, in list order,
    // exceeds 0.57 of elementCount * (elementCount - 1) / 2.
    static bool exceedsMoveBudget(int elementCount, Span<IndexMove> moves);
};

}  // namespace tukt

#endif
