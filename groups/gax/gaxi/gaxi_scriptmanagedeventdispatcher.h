#ifndef INCLUDED_GAXI_SCRIPTMANAGEDEVENTDISPATCHER
#define INCLUDED_GAXI_SCRIPTMANAGEDEVENTDISPATCHER

// An event dispatcher for script-facing adapters that receive completions
// on other threads (the printing adapter's print jobs): it forwards every
// event to a managed dispatcher over the given one, so that events still
// queued when the adapter goes away are dropped, and it takes its event
// records from a concurrent pool of its own, reused as jobs finish.
//
// Requires: the underlying dispatcher outlives every event dispatched
// through this object.  Thread safety: `dispatch` from any thread; the
// events run where the underlying dispatcher runs them.  An empty event
// raises `std::bad_function_call` when it comes up.
//
//   gaxi::ScriptManagedEventDispatcher callbacks(engine, scriptThread, alloc);
//   callbacks.dispatch([=] { onJobDone(job); });  // dropped once gone

#include <mefp_eventdispatcher.h>

#include <memory>

namespace kyrma {
class Allocator;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace gaxi {

class ScriptManagedEventDispatcher_Data;

class ScriptManagedEventDispatcher : public mefp::EventDispatcher {
  public:
    // Forwards to `dispatcher`; `engine` is kept for the owner's sake and
    // not used here.  Memory from `basicAllocator` (null: the default).
    ScriptManagedEventDispatcher(zukp::Engine          *engine,
                                 mefp::EventDispatcher *dispatcher,
                                 kyrma::Allocator      *basicAllocator = nullptr);
    ScriptManagedEventDispatcher(const ScriptManagedEventDispatcher &) = delete;
    ScriptManagedEventDispatcher &operator=(const ScriptManagedEventDispatcher &) = delete;

    // Events still queued are dropped when they come up; the pool lives
    // until the last of them is gone.
    ~ScriptManagedEventDispatcher() override;

    void dispatch(const Event &event) override;

    // The engine given at construction.
    zukp::Engine *engine() const;

    // Records the script object of the adapter that owns this dispatcher
    // (null at first); the dispatcher does not own it, but holds a strong
    // reference to it (through the engine) while each event runs.
    void setOwner(zukp::ScriptObject *owner);
    zukp::ScriptObject *owner() const;

    // Switches the dispatcher off for good, with a full fence: events
    // dispatched later, and those still queued, are dropped.  Any thread.
    void kill();

    // Whether `kill` has not run yet.
    bool isAlive() const;

  private:
    std::unique_ptr<mefm::ManagedEventDispatcher>      d_dispatcher;
    std::shared_ptr<ScriptManagedEventDispatcher_Data> d_data;
};

}  // namespace gaxi

#endif
