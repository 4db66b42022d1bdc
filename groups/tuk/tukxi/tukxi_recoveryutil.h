#ifndef INCLUDED_TUKXI_RECOVERYUTIL
#define INCLUDED_TUKXI_RECOVERYUTIL

// The handling of a base event by a view whose own state changes before its
// event goes out: a failure then (no memory, say) leaves that state partly
// updated, so the view rebuilds it from its base; when the rebuild fails
// too, the view drops it and shows no row until the next base event
// rebuilds it.  A failure after the view's event went out is an observer's:
// the view is in step, and nothing is rebuilt.  Every failure propagates.
//
// The view tells that its event went out by setting the flag it passes.
//
// Thread safety: that of the view.
//
//   tukxi::RecoveryUtil::handle(
//       &d_emitted, d_outOfStep,
//       [&] { processBaseEvent(event); },
//       [&] { resynchronize(event, previousRows); },
//       [&] { dropAll(event, previousRows); });

#include <tukt_indexrange.h>
#include <tukt_tableevent.h>

namespace tukxi {

struct RecoveryUtil {
    // The event a view emits when it replaces its rows wholesale after a
    // recovery: `event`'s version and column parts, the view's rows
    // [0, `deleted`) deleted and [0, `inserted`) inserted (no part for a
    // count of 0).  Its event refers to its own ranges: it is not copied.
    class RowsReplaced {
      public:
        RowsReplaced(const tukt::TableEvent &event, int deleted, int inserted);
        RowsReplaced(const RowsReplaced &)            = delete;
        RowsReplaced &operator=(const RowsReplaced &) = delete;

        const tukt::TableEvent &event() const { return d_event; }

      private:
        tukt::IndexRange d_deletes;
        tukt::IndexRange d_inserts;
        tukt::TableEvent d_event;
    };

    // Gives a flag back the value it had when the handling of an event
    // began, however that ends: an event delivered from inside another's
    // delivery finds the outer event's flag set already.
    struct FlagRestorer {
        bool *flag;
        bool  outer;
        ~FlagRestorer() { *flag = outer; }
    };

    // Calls `resynchronize()`; when it throws while `emitted` is false,
    // calls `drop()` (whose own failure goes instead).  The failure
    // propagates.
    template <class RESYNCHRONIZE, class DROP>
    static void recover(const bool &emitted, RESYNCHRONIZE &&resynchronize, DROP &&drop)
    {
        try {
            resynchronize();
        }
        catch (...) {
            if (!emitted) {
                drop();
            }
            throw;
        }
    }

    // Clears `*emitted`, calls `resynchronize()` when `outOfStep` and
    // `process()` otherwise; when that throws while `*emitted` is false,
    // recovers as above.  `*emitted` is given back its value on return.
    template <class PROCESS, class RESYNCHRONIZE, class DROP>
    [[gnu::always_inline]] static inline void handle(bool            *emitted,
                                                     bool             outOfStep,
                                                     PROCESS        &&process,
                                                     RESYNCHRONIZE  &&resynchronize,
                                                     DROP           &&drop)
    {
        const FlagRestorer restorer{emitted, *emitted};
        *emitted = false;
        try {
            if (outOfStep) {
                resynchronize();
            }
            else {
                process();
            }
        }
        catch (...) {
            if (!*emitted) {
                recover(*emitted, resynchronize, drop);  // a failure of its own goes instead
            }
            throw;
        }
    }
};

}  // namespace tukxi

#endif
