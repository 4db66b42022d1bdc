#ifndef INCLUDED_TUJG_RECORDEVENT
#define INCLUDED_TUJG_RECORDEVENT

// Which records of a list were deleted, moved, inserted or changed: the
// record counterpart of the row parts of `tukt::TableEvent`.  A listener
// applies the deletes (descending (start, count) ranges), then the moves,
// then the inserts (descending); update ranges are in the numbering after
// the inserts.  The moves come in one of two forms: triples applied one
// after another (`pairForm` clear, what sections produce), or one range
// order of the survivors (`pairForm` set).  The event points into its
// producer's storage and is valid only while the producer says.
//
// Thread safety: a plain value.
//
//   tukt::IndexRange inserted{0, 6};
//   tujg::RecordEvent event;
//   event.inserts = tukt::Span<tukt::IndexRange>(&inserted, 1);

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <iosfwd>

namespace tujg {

struct RecordEvent {
    tukt::Span<tukt::IndexRange> deletes;
    tukt::Span<tukt::IndexRange> pairMoves;  // range order, `pairForm` set
    tukt::Span<tukt::IndexMove>  moves;      // triples, `pairForm` clear
    tukt::Span<tukt::IndexRange> inserts;
    tukt::Span<tukt::IndexRange> updates;
    bool                         pairForm = false;

    // Whether it has a delete, a move of its form, an insert or an update.
    bool isEmpty() const;
};

// Prints the non-empty parts on one line, e.g. "{ inserts [(0, 6)] }".
std::ostream &operator<<(std::ostream &stream, const RecordEvent &event);

}  // namespace tujg

#endif
