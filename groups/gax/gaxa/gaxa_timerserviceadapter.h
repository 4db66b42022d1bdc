#ifndef INCLUDED_GAXA_TIMERSERVICEADAPTER
#define INCLUDED_GAXA_TIMERSERVICEADAPTER

// The script class "TimerServiceAdapter": one-shot and repeating timers of
// a `mefp::TimerService` for scripts ("setTimeout", "setInterval",
// "cancel").  The script function is the handle of its timer: scripts
// cancel by passing the same function again, and one function backs at
// most one running timer of an adapter ("callback already in use",
// code 1, leaves the running timer alone).  Delays go to the timer service
// unchanged (zero and negative included).
//
// Timers fire on the timer service's thread; each firing only dispatches
// an event through a managed event dispatcher over the application's
// dispatcher, and the function runs where that dispatcher runs events (the
// script thread).  Every timer carries a serial number of its own, in its
// events too: an event whose serial is not that of the function's current
// entry (a timer cancelled, finished, or replaced by a new timer of the
// same function) is dropped with DEBUG "Dropping canceled timer event.",
// so a stale event can neither run the function early nor erase the
// entry of the timer that replaced it.  A one-shot entry is erased before
// its function runs, so the function may schedule itself again.
//
// dispose detaches the managed dispatcher (queued events are dropped),
// cancels every timer in key order, clears the table, then marks the
// adapter disposed and leaves the registry.  The timer service is lent:
// it outlives the adapter.  Log category "GAXA.TIMERSERVICEADAPTER".
//
// Thread safety: the script thread; the timer service's thread only
// dispatches.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> timers =
//       gaxa::TimerServiceAdapter::create(engine, allocator, &service,
//                                         &dispatcher, &registry);
//   // script: timers.setTimeout(f, 10); timers.cancel(f);

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <memory_resource>

namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
class TimerService;
}

namespace gaxa {

class TimerServiceAdapter
: public zuki::AdaptedObject<TimerServiceAdapter, mefp::TimerService> {
  public:
    // An adapter lending `timerService`, whose events go through
    // `dispatcher` (both outlive the adapter), added to `registry` (null:
    // none); memory from `basicAllocator` (null: the default).
    TimerServiceAdapter(zukp::Engine              *engine,
                        mefp::TimerService        *timerService,
                        mefp::EventDispatcher     *dispatcher,
                        zukp::DisposablesRegistry *registry,
                        kyrma::Allocator          *basicAllocator = nullptr);

    ~TimerServiceAdapter() override;

    // A new "TimerServiceAdapter" script object; the process ends when the
    // engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     mefp::TimerService        *timerService,
                                     mefp::EventDispatcher     *dispatcher,
                                     zukp::DisposablesRegistry *registry);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    void setTimeout(zukt::CallContext  *context,
                    const zuku::Reader &callback,
                    int                 milliseconds);
    void setInterval(zukt::CallContext  *context,
                     const zuku::Reader &callback,
                     int                 milliseconds);
    void cancel(zukp::ScriptObject *callback);

    // Runs the event of timer `serial` of `callback` (script thread).
    void timerCallback(zukp::ScriptObject *callback,
                       unsigned            serial,
                       bool                oneShot);

    void dispose() override;
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // The number of running timers.
    int numTimers() const { return int(d_objectsToIds.size()); }

  private:
    struct Timer {
        int      d_id;      // the timer service's
        unsigned d_serial;  // this adapter's, carried by the events
    };

    void schedule(zukt::CallContext  *context,
                  const zuku::Reader &callback,
                  int                 milliseconds,
                  bool                oneShot);

    std::shared_ptr<mefm::ManagedEventDispatcher>     d_dispatcher;
    std::pmr::map<zukp::ScriptObject *, Timer>        d_objectsToIds;
    unsigned                                          d_lastSerial;
};

}  // namespace gaxa

#endif
