#ifndef INCLUDED_TUKT_TABLEEVENTUTIL
#define INCLUDED_TUKT_TABLEEVENTUTIL

// Measures of the move parts of table events, used by the table
// statistics, the stored tables and the views, and the small computations
// over event parts and range lists that views deriving their own events
// share: the first touched column, a copy of the structural parts, a
// coalescing append, the removal of inserted positions from a range list
// and the application of an insert list to per-row flags.
//
// Thread safety: pure functions.
//
//   tukt::IndexRange moved = tukt::TableEventUtil::movedSpan(order, 10);
//   if (tukt::TableEventUtil::exceedsMoveBudget(n, moves)) { rebuild(); }

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <memory_resource>
#include <vector>

namespace kemb {
class BitArray;
}

namespace tukt {

struct TableEvent;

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

    // The smallest of the position of the last column delete, the position
    // of the last column insert and the destination of the first column
    // move triple (the lists' smallest positions), over the parts that are
    // not empty; -1 when all three are empty.  The range-encoded column
    // moves are not looked at.
    static int smallestTouchedColumn(const TableEvent &event);

    // Points `*target`'s column and row deletes, triple moves and inserts
    // at `source`'s; its range-encoded moves, cell updates and version
    // stay as they were.
    static void copyStructuralParts(TableEvent *target, const TableEvent &source);

    // Appends `range` to `*list`, coalescing with the last range L: a range
    // of count 0 is ignored; one inside L (a count of 0 taken as 1) adds its
    // count to L, as new elements inside L; one that overlaps or touches L
    // widens L to cover both; any other is appended.
    static void appendRange(std::pmr::vector<IndexRange> *list,
                            const IndexRange             &range);

    // Removes from `*ranges` (disjoint, ascending) every position that the
    // insert list `inserts` (descending, each counted before the inserts)
    // fills after the inserts, keeping the other positions in that same
    // numbering.  A list no inserted block meets is left untouched.
    static void removeInsertedPositions(std::pmr::vector<IndexRange> *ranges,
                                        Span<IndexRange>              inserts);

    // Grows `*bits` by `total` (the sum of the insert counts) and moves its
    // bits as the insert list `inserts` (descending) moves rows: every old
    // bit i ends at i plus the number of elements inserted before it, and
    // every inserted position holds 1.
    static void applyInsertsToBits(kemb::BitArray  *bits,
                                   Span<IndexRange> inserts,
                                   int              total);

    // Whether `cells` form a column band (`TableEvent::markCellBand`): one
    // or more rectangles, each with rows and with the columns (one or
    // more) of the first, each starting past the row after the one before
    // ends.  A producer's proof at a glance, for checks of the marks.
    static bool isColumnBand(Span<CellRange> cells);
};

}  // namespace tukt

#endif
