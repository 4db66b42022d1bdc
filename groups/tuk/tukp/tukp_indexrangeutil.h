#ifndef INCLUDED_TUKP_INDEXRANGEUTIL
#define INCLUDED_TUKP_INDEXRANGEUTIL

// Helpers that build range-encoded orders (a table event's moves of version
// 1: the new order as the concatenation of ranges of the old one).
//
// Thread safety: pure functions of their arguments.
//
//   std::pmr::vector<tukt::IndexRange> order(allocator);
//   tukp::IndexRangeUtil::completeOrder(&order, blockOrder, {3, 3}, 10);
//   tukp::IndexRangeUtil::appendRuns(&moves, permutation);

#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <memory_resource>
#include <vector>

namespace tukp {

struct IndexRangeUtil {
    // Appends to `out` an order of all `total` elements in which those
    // before and after `block` keep their places and the block's elements
    // follow `order` (positions relative to the block).  The range before
    // the block and the one after it are always there, joined with the
    // order's first (last) range when that starts (ends) at the block's
    // edge, and present even when empty.  Nothing is appended when `total`
    // is 0 or `order` is empty.
    static void completeOrder(std::pmr::vector<tukt::IndexRange> *out,
                              tukt::Span<tukt::IndexRange>        order,
                              const tukt::IndexRange             &block,
                              int                                 total);

    // Appends `values` as runs (first value, length), a run going on while
    // each value is the previous one + 1; when `out` then holds exactly one
    // entry it is emptied (an unchanged order is sent as no moves).
    static void appendRuns(std::pmr::vector<tukt::IndexRange> *out,
                           tukt::Span<int>                     values);
};

}  // namespace tukp

#endif
