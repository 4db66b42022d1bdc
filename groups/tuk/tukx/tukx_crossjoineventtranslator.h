#ifndef INCLUDED_TUKX_CROSSJOINEVENTTRANSLATOR
#define INCLUDED_TUKX_CROSSJOINEVENTTRANSLATOR

// Turns an event of the left and an event of the right base of a cross
// join (either may be empty) into the one event of the product view, whose
// row r shows left row r / R and right row r mod R and whose columns are
// the left's followed by the right's.  Both events are replayed, rescaled
// and replicated into view coordinates, on a change tracker that starts as
// the view before the events; the tracker derives the view's deletes,
// moves, inserts and cell updates.  Nothing is done per view row: the cost
// follows the size of the events times the number of blocks they are
// copied into.  When one side has no rows left the whole view is replaced
// by one delete and one insert.
//
// Thread safety: a function of its arguments.
//
//   tukt::TableEventBuilder out(left.version, allocator);
//   tukx::CrossJoinEventTranslator::translate(&out, left, right,
//       {L, Lc}, {R, Rc}, allocator);

#include <cstddef>

namespace kyrma {
class Allocator;
}

namespace tukt {
struct TableEvent;
class TableEventBuilder;
}

namespace tukx {

struct CrossJoinEventTranslator {
    // The row and column counts of a base after its event.
    struct Size {
        int rows    = 0;
        int columns = 0;
    };

    // Appends to the empty `*out` the view event of `left` and `right`
    // with the bases now of `leftSize` and `rightSize`; the moves in
    // `out`'s version.  Temporaries and the tracker come from one
    // sequential allocator over a stack buffer, sized up front, falling
    // back to `basicAllocator` (null: the default).
    static void translate(tukt::TableEventBuilder *out,
                          const tukt::TableEvent  &left,
                          const tukt::TableEvent  &right,
                          Size                     leftSize,
                          Size                     rightSize,
                          kyrma::Allocator        *basicAllocator = nullptr);

    // The bytes of the largest vector a translation of these events
    // builds (its scratch allocator's first block).
    static std::size_t largestVectorBytes(const tukt::TableEvent &left,
                                   const tukt::TableEvent &right,
                                   int                     leftRowsBefore);
};

}  // namespace tukx

#endif
