#ifndef INCLUDED_MEFM_MANAGEDEVENTDISPATCHER
#define INCLUDED_MEFM_MANAGEDEVENTDISPATCHER

// An event dispatcher that forwards every event to another dispatcher but
// belongs to one owner: once the owner destroys it (or detaches its shared
// state), events still queued in the underlying dispatcher are dropped
// instead of run, so completions that arrive after the owner died never
// touch freed objects.  The owner may also add scope factories: each
// delivery opens one scope per factory (in order of addition) around its
// event and closes them again from the first to the last, also when the
// event throws.
//
// Requires: the underlying dispatcher outlives this object.  Scope
// factories are added before events flow; the deliveries of one dispatcher
// run on one thread at a time (the scope slots are shared).
// Thread safety: `dispatch` from any thread; the alive flag is read and
// written with sequentially consistent atomics (full barriers).
//
//   mefm::ManagedEventDispatcher mine(mainThreadDispatcher, allocator);
//   mine.dispatch([this] { onDone(); });  // dropped once `mine` is gone

#include <mefp_eventdispatcher.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory>

namespace kyrma {
class Allocator;
}

namespace mefm {

class ManagedEventDispatcher_Data;

class ManagedEventDispatcher : public mefp::EventDispatcher {
  public:
    // Opens a scope; releasing the managed pointer closes it.
    typedef std::function<kyrma::ManagedPtr<void>()> ScopeFactory;

    // Forwards to `dispatcher` (not owned); state and records from
    // `basicAllocator` (null: the default).
    explicit ManagedEventDispatcher(mefp::EventDispatcher *dispatcher,
                                    kyrma::Allocator *basicAllocator = nullptr);

    // A new dispatcher forwarding to `dispatcher`, held by a shared
    // pointer whose object and count come from `allocator` (not null), its
    // state and records from `basicAllocator` (null: the default).
    static std::shared_ptr<ManagedEventDispatcher> makeShared(
                                       mefp::EventDispatcher *dispatcher,
                                       kyrma::Allocator      *allocator,
                                       kyrma::Allocator      *basicAllocator);

    ManagedEventDispatcher(const ManagedEventDispatcher &) = delete;
    ManagedEventDispatcher &operator=(const ManagedEventDispatcher &) = delete;

    // Detaches: events in flight are dropped at delivery.
    ~ManagedEventDispatcher() override;

    // Forwards `event` unless detached (then it is dropped silently).
    void dispatch(const Event &event) override;

    // Appends a scope factory (before events flow).
    void addScopeFactory(const ScopeFactory &factory);

    // The shared state, for owners that bind `detach` into their disposers.
    const std::shared_ptr<ManagedEventDispatcher_Data> &data() const
    {
        return d_data;
    }

    // Marks `data` detached; later deliveries and dispatches do nothing.
    static void detach(ManagedEventDispatcher_Data *data);

    // Whether `data` is still attached.
    static bool isAlive(const ManagedEventDispatcher_Data *data);

  private:
    mefp::EventDispatcher                        *d_dispatcher_p;
    std::shared_ptr<ManagedEventDispatcher_Data>  d_data;
};

}  // namespace mefm

#endif
