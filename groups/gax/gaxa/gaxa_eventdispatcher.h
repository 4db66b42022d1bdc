#ifndef INCLUDED_GAXA_EVENTDISPATCHER
#define INCLUDED_GAXA_EVENTDISPATCHER

// The script class "EventDispatcher": "dispatchEvent"(f) runs f later, on
// the script thread, through the application's event dispatcher, never
// inside the call.  Everything goes through a managed event dispatcher
// that this object owns, so once it is disposed its queued events are
// dropped without running.
//
// While events are outstanding the object holds a strong reference to
// its own script object (taken when the first event of an idle object is
// queued, released when the last one has run), so a script may dispatch
// through a temporary reference and drop it.  Outstanding functions are
// kept in a multiset (the same function may be queued several times) and
// reported to the collector.  An event runs its function with no
// arguments and no receiver; an error, or a value that cannot be called,
// is logged by the binding layer and the event still counts as done.  A
// function that disposes the object ends its event there.
//
// Thread safety: the script thread only; the application's dispatcher
// runs the events there.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> d = gaxa::EventDispatcher::create(
//                             engine, allocator, &dispatcher, &registry);
//   // script: dispatcher.dispatchEvent(function () { ... });

#include <zuki_adaptedobject.h>

#include <mefm_managedeventdispatcher.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <set>

namespace mefp {
class EventDispatcher;
}

namespace gaxa {

class EventDispatcher
: public zuki::AdaptedObject<EventDispatcher, EventDispatcher> {
  public:
    // An object queueing on `dispatcher` (outlives it), added to `registry`
    // (null: none); memory from `basicAllocator` (null: the default).
    EventDispatcher(zukp::Engine              *engine,
                    mefp::EventDispatcher     *dispatcher,
                    zukp::DisposablesRegistry *registry,
                    kyrma::Allocator          *basicAllocator = nullptr);

    ~EventDispatcher() override;

    // A new "EventDispatcher" script object; the process ends when the
    // engine cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     mefp::EventDispatcher     *dispatcher,
                                     zukp::DisposablesRegistry *registry);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script member
    void dispatchEvent(zukp::ScriptObject *callback);

    void dispose() override;
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    int  numOutstandingEvents() const { return int(d_outstandingEvents.size()); }
    bool holdsSelfReference() const { return bool(d_selfReference); }

  private:
    void handleEvent(zukp::ScriptObject *callback);

    mefm::ManagedEventDispatcher              d_dispatcher;
    std::pmr::multiset<zukp::ScriptObject *>  d_outstandingEvents;
    kyrma::ManagedPtr<zukp::ScriptObject>     d_selfReference;
};

}  // namespace gaxa

#endif
