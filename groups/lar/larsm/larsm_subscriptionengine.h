#ifndef INCLUDED_LARSM_SUBSCRIPTIONENGINE
#define INCLUDED_LARSM_SUBSCRIPTIONENGINE

// Lets up to 1024 subscription managers share one subscription link.  Each
// manager gets a 10-bit id (fresh ids 0, 1, 2 ... first, then released ids
// oldest first), which the engine puts into the top bits (54 to 63) of
// every subscription id it sends and takes out of every id it receives.
// Requests of all managers are gathered in passes: the first request after
// an idle spell is sent at once, later passes follow at least 60 ms apart,
// each sending one "SUBS", one "RSUB" and one "CNCL" message at most.
// Event batches are split by manager id (ascending; events keep their
// order) and handed to each manager's handler; a batch of exactly one
// STARTED or STARTFAILED event is the host's start answer, which every
// manager receives exactly once (at once when its handler is set after the
// answer).  Closing a manager cancels its active subscriptions in one
// "CNCL" and frees its id.
//
// All work runs as tasks on one scheduler thread: tasks due at once go
// through `queue` (a first-in first-out dispatcher on that thread, such as
// `larsm::DispatcherAdapter`), the 60 ms pass is a timed event of
// `scheduler`.  Tasks hold the engine weakly and do nothing once it is
// stopped or gone.
//
// Requires: made with `create`; the scheduler and the queue outlive the
// engine.  Thread safety: `createManager`, `setManagerCallback`,
// `requestProcessing`, `closeRequest` and the statistics from any thread;
// the manager table changes only on the scheduler thread; handlers run
// there with the table lock (recursive) held and may call back into
// managers and the engine.
//
//   auto engine = larsm::SubscriptionEngine::create(&scheduler, &adapter, link);
//   std::shared_ptr<mefp::SubscriptionManager> m = engine->createManager("q");

#include <larsm_subscriptionmodifier.h>

#include <mefp_subscriptionmanager.h>

#include <kyrmt_mutex.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace kemmt {
class EventScheduler;
}
namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}

namespace larsm {

class SubscriptionManager;

class SubscriptionEngine : public std::enable_shared_from_this<SubscriptionEngine> {
  public:
    typedef mefp::SubscriptionManager::EventHandler Callback;

    static constexpr int k_MAX_MANAGERS  = 1024;
    static constexpr int k_PASS_SPACING_MS = 60;

    // An engine over `link` whose event handler becomes the engine's.
    static std::shared_ptr<SubscriptionEngine>
    create(kemmt::EventScheduler                            *scheduler,
           mefp::EventDispatcher                            *queue,
           const std::shared_ptr<mefp::SubscriptionManager> &link,
           kyrma::Allocator                                 *basicAllocator = nullptr);

    // Use `create`.
    SubscriptionEngine(kemmt::EventScheduler                            *scheduler,
                       mefp::EventDispatcher                            *queue,
                       const std::shared_ptr<mefp::SubscriptionManager> &link,
                       kyrma::Allocator                                 *basicAllocator);
    SubscriptionEngine(const SubscriptionEngine &)            = delete;
    SubscriptionEngine &operator=(const SubscriptionEngine &) = delete;

    // Sets the stopped flag (the scheduler is left as it is: see `stop`);
    // sends nothing to the host.
    ~SubscriptionEngine();

    // Sets the stopped flag; the first call also stops the scheduler (its
    // thread ends).  From then on every task does nothing.  The owner calls
    // it, from a thread other than the scheduler's, before releasing the
    // engine.
    void stop();
    bool isStopped() const;

    // Appends a modifier that every manager made afterwards copies.
    void addModifier(const SubscriptionModifier &modifier);

    // A ghost of a new manager, or an empty pointer (INFO "Subscription
    // Manager maximum count exceeded") when every id is taken.
    std::shared_ptr<mefp::SubscriptionManager> createManager(std::string_view name);

    // Attaches `callback` to manager `id` (on the scheduler thread).
    void setManagerCallback(int id, const Callback &callback);

    // A manager queued requests: a pass is due.
    void requestProcessing();

    // The ghost of manager `id` was dropped: close it.
    void closeRequest(int id);

    // Managers in the table, and event batches received.
    int           managerCount() const;
    std::uint64_t totalTicks() const;

  private:
    struct SubmanInfo {
        std::shared_ptr<SubscriptionManager> manager;
        int                                  id = -1;
        Callback                             callback;
        bool                                 awaitingStart  = false;
        bool                                 startDelivered = false;
        std::string                          name;
    };

    // Manager ids: fresh ones first, then released ones oldest first.
    class IdPool {
      public:
        int  acquire();
        void release(int id);

      private:
        kyrmt::Mutex    d_lock;
        int             d_nextFresh = 0;
        std::deque<int> d_released;
    };

    // Queues `task` on the FIFO queue, holding the engine weakly.
    template <class FUNCTION>
    void queueTask(FUNCTION task);

    void registerManager(int id, const SubmanInfo &info);
    void startManager(int id, const Callback &callback);
    void onEvents(const mefp::SubscriptionManager::Events &events);
    void onStart(bool ok);
    void processManagers();
    void closeManager(int id);

    // Calls `info`'s callback with one start event of the current answer.
    void deliverStart(SubmanInfo *info, bool ok);

    kyrma::Allocator                          *d_allocator_p;
    std::atomic<int>                           d_stopped{0};
    kemmt::EventScheduler                     *d_scheduler_p;
    mefp::EventDispatcher                     *d_queue_p;
    std::shared_ptr<mefp::SubscriptionManager> d_link;
    IdPool                                     d_pool;
    bool                                       d_started = false;
    std::map<int, SubmanInfo>                  d_table;
    std::atomic<int>                           d_tableSize{0};
    mutable kyrmt::Mutex                       d_tableLock;
    std::set<int>                              d_closing;
    kyrmt::Mutex                               d_modifierLock;
    SubscriptionModifiers                      d_modifiers;
    kyrmt::Mutex                               d_batchLock;
    int                                        d_batchCounter = -1;
    std::atomic<std::uint64_t>                 d_totalTicks{0};
};

}  // namespace larsm

#endif
