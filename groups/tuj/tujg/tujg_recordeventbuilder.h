#ifndef INCLUDED_TUJG_RECORDEVENTBUILDER
#define INCLUDED_TUJG_RECORDEVENTBUILDER

// The owning form of a record event: one vector per part and the builder's
// own move-form flag, which decides the move vector that `event` lends out
// and `clear` empties (pair form when set).  `assign` replaces the parts
// with an event's, the move vector of the event's own form only.
//
// Thread safety: a single-owner value.
//
//   tujg::RecordEventBuilder builder(allocator);
//   builder.inserts.push_back(tukt::IndexRange{0, 6});
//   const tujg::RecordEvent &event = builder.event();

#include <tujg_recordevent.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tujg {

class RecordEventBuilder {
  public:
    std::pmr::vector<tukt::IndexRange> deletes;
    std::pmr::vector<tukt::IndexRange> pairMoves;
    std::pmr::vector<tukt::IndexMove>  moves;
    std::pmr::vector<tukt::IndexRange> inserts;
    std::pmr::vector<tukt::IndexRange> updates;

    // Empty, triple form, on `basicAllocator` (null: the default).
    explicit RecordEventBuilder(kyrma::Allocator *basicAllocator = nullptr);

    RecordEventBuilder(const RecordEventBuilder &)            = delete;
    RecordEventBuilder &operator=(const RecordEventBuilder &) = delete;

    bool pairForm() const { return d_pairForm; }
    void setPairForm(bool flag) { d_pairForm = flag; }

    // Copies `event`'s deletes, inserts, updates and the moves of its own
    // form; the other move vector and the builder's flag stay.
    void assign(const RecordEvent &event);

    // Whether it holds no delete, insert, update or move of its form: as
    // `event().isEmpty()`, without making the event (a section's report
    // asks it once an event).
    bool isEmpty() const
    {
        return deletes.empty() && inserts.empty() && updates.empty()
               && (d_pairForm ? pairMoves.empty() : moves.empty());
    }

    // Empties the deletes, inserts, updates and the flag's move vector.
    void clear();

    // The parts as an event (the flag's move vector); valid until the
    // builder changes.  The event's own `pairForm` stays clear.
    const RecordEvent &event();

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator *d_allocator_p;
    RecordEvent       d_event;
    bool              d_pairForm = false;
};

}  // namespace tujg

#endif
