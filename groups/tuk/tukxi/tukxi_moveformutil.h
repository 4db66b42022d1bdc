#ifndef INCLUDED_TUKXI_MOVEFORMUTIL
#define INCLUDED_TUKXI_MOVEFORMUTIL

// Conversion of a table event's moves to the triple encoding: a view that
// reads only triple moves takes a range-encoded (version 1) event through
// here first, so that it never leaves range moves unapplied.  Each range
// list becomes the backward triples `tukxi::MoveRecorder` records for it,
// run by run; deletes, inserts and cell updates are copied as they are.
//
// Thread safety: functions of their arguments.
//
//   tukt::TableEventBuilder builder(0, allocator);
//   tukxi::MoveFormUtil::toTripleForm(event, &builder);
//   tukt::TableEvent converted;
//   builder.event(&converted);   // version 0, the same change

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {
struct TableEvent;
class TableEventBuilder;
}

namespace tukxi {

struct MoveFormUtil {
    // Replaces the parts of `*builder` with `event`'s, the moves as triples
    // (the event's own triples for version 0, the range lists converted for
    // version 1), and sets the builder's version to 0.  On a cache line of
    // its own: every row segment view's event runs through it, and its
    // speed moved with where unrelated code ended.
    [[gnu::aligned(64)]] static void toTripleForm(const tukt::TableEvent  &event,
                                                  tukt::TableEventBuilder *builder);

    // The same, and `*converted` the event of `*builder` (valid while the
    // builder stays as it is).
    static void toTripleForm(const tukt::TableEvent  &event,
                             tukt::TableEventBuilder *builder,
                             tukt::TableEvent        *converted);

    // Appends to `*out` the triples that bring the runs of `order` (the
    // range form of a move list: the old runs in their new order) into
    // place, empty runs skipped; scratch memory from `allocator`.
    static void appendMovesOfOrder(std::pmr::vector<tukt::IndexMove> *out,
                                   tukt::Span<tukt::IndexRange>       order,
                                   kyrma::Allocator                  *allocator);

    // Appends to `*out` the triple that takes the one entry at `from` to
    // `to`, the others keeping their order: the triple `appendMovesOfOrder`
    // gives for that order (none when `from == to`), without the order's
    // runs or a recorder, for a view whose event moves one row.
    static void appendMoveOfOne(std::pmr::vector<tukt::IndexMove> *out, int from, int to)
    {
        if (to < from) {
            out->push_back(tukt::IndexMove{to, from, 1});
        }
        else if (to > from) {
            // Forward: the block after it comes back by one.
            out->push_back(tukt::IndexMove{from, from + 1, to - from});
        }
    }
};

}  // namespace tukxi

#endif
