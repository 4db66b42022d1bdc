#ifndef INCLUDED_MOQR_ENGINE
#define INCLUDED_MOQR_ENGINE

// The in-process broker of data models.  Subscribers talk to it as to a
// `moqip::Publisher2`, publishers as to a `moqip::Subscriber2` and a
// `moqip::PublisherRegistry`; routers obtain shared models through its
// `moqr::ModelPool` face.  It does no subscription logic itself: every call
// becomes a `moqr::Engine_Event` queued on the subscription pool
// ("Engine(Subscriptions)", one `moqr::Router` per queue) or the model pool
// ("Engine(Models)", one `moqr::Engine_ModelRouter` per queue), but for an
// update, which without statistics travels in its model queue's slot itself
// (`EngineConfig::updatesInQueueSlots`), at the place its event would take.
// A queue is served by one worker at a time, so routers and partitions need
// no lock against their own worker.
//
// Thread safety: any thread may call the faces; calls queue and return,
// except the two log-offs, which wait until every queue concerned has
// processed the log-off and so must not be called from the engine's own
// workers.  The publisher and subscriber tables are never held together,
// nor across an enqueue or a wait.  `start` once, from one thread; there is
// no restart and no separate stop: destruction ends the engine.
//
//   moqr::Engine engine(config);
//   if (engine.start() != 0) { ... }
//   engine.logonSubscriber(&table);
//   engine.processRequest(std::move(subscribe));

#include <moqu_throttledaction.h>
#include <moqr_engineconfig.h>
#include <moqr_engineevent.h>
#include <moqr_modelpool.h>

#include <moqip_engine.h>
#include <moxd_monitoredfixedqueue.h>
#include <moxd_multifixedqueuethreadpool.h>
#include <moxu_machinestateobserver.h>
#include <kemmt_eventscheduler.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kyrma { class Allocator; }
namespace moxu { class MachineStateManager_MachineState; }

namespace moqr {

class Engine_ModelRouter;

// One logged-on publisher: its machine's state entry (once a registration
// names a machine) and the patterns it registered.
struct Engine_PublisherInfo {
    moqip::Publisher2                                      *publisher = nullptr;
    std::shared_ptr<moxu::MachineStateManager_MachineState> machine;
    std::vector<moxu::Symbol>                               patterns;
};

class Engine : public moqip::Engine,
               private ModelPool,
               private moxu::MachineStateObserver {
  public:
    typedef moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue, Engine_Event> Pool;

    static constexpr int k_QUEUE_CAPACITY   = 51200;
    static constexpr int k_HIGH_WATERMARK   = 20480;

    explicit Engine(const EngineConfig &config, kyrma::Allocator *allocator = nullptr);
    Engine(const Engine &)            = delete;
    Engine &operator=(const Engine &) = delete;
    ~Engine() override;

    // Starts both pools: 0; -11 (subscription pool), -12 (model pool; the
    // subscription pool is stopped again), -13 (extra subscription
    // partitions, which would name queues that do not exist), -14 (no
    // router or model factory), -15 (already started).
    int start();

    // moqip::Subscriber2
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event) override;
    void onSubscribeResponse(
                   kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResubscribeResponse(
                   kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response) override;
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    // The configured name, "Engine" when empty (both faces).
    const char *name() const override;

    // moqip::Engine
    void logonPublisher(moqip::Publisher2 *publisher) override;
    void logonSubscriber(moqip::Subscriber2 *subscriber) override;
    void logoffPublisher(moqip::Publisher2 *publisher, bool graceful) override;
    using moqip::Engine::logoffPublisher;
    void logoffSubscriber(moqip::Subscriber2 *subscriber) override;
    void unblacklistPublisher(moqip::Publisher2 *publisher) override;
    // As `unblacklistPublisher`: the enqueue result (0, or -1 when the
    // subscription pool is not running).
    int unblacklist(moqip::Publisher2 *publisher);

    // moqip::Publisher2
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) override;
    bool isBroker() const override { return true; }

    // moqip::PublisherRegistry
    std::int32_t registerPublisher(moqip::Publisher2                *publisher,
                                   const moxu::Symbol               &pattern,
                                   const moqip::PublisherProperties &properties) override;
    std::int32_t updatePublisher(moqip::Publisher2                *publisher,
                                 const moxu::Symbol               &pattern,
                                 const moqip::PublisherProperties &properties) override;
    std::int32_t unregisterPublisher(moqip::Publisher2  *publisher,
                                     const moxu::Symbol &pattern) override;
    void unregisterPublisherFromAll(moqip::Publisher2 *publisher) override;

    // The engine's model-pool face, as the routers see it.
    ModelPool &modelPool() { return *this; }

    // The engine as machine-state observer (the manager calls it).
    moxu::MachineStateObserver &machineStateObserver() { return *this; }

    // The partition count N: the modulus of ids and the routers' stride.
    int numPartitions() const;

    // Model partition `index` (null before `start`); for routers and tests.
    Engine_ModelRouter *modelPartition(int index) const;

    // The router of subscription queue `index` (null before `start`).
    Router *router(int index) const;

    // Queues NEW_PUBLISHER with `pattern` to every subscription queue
    // without waiting for room: the routers' pattern callback, which runs
    // on a subscription worker.  0, or the failed enqueue's code.
    int queueNewPublisherFromWorker(const moxu::Symbol &pattern);

    // The pools, for tests and statistics.
    Pool &subscriptionPool() { return d_subscriptionPool; }
    Pool &modelPoolQueues() { return d_modelPool; }

  private:
    typedef Pool::Event    PoolEvent;
    typedef Pool::EventPtr PoolEventPtr;

    // ModelPool
    Model *getModel(const ModelKey               &key,
                    const moqit::ModelDescriptor &descriptor,
                    std::int64_t                  initialValue) override;
    void releaseModel(Model *model) override;

    // MachineStateObserver
    void machineStateChanged(const std::pmr::vector<void *> &cookies) override;
    int priority() override;

    Pool::Config poolConfig(bool subscriptions);
    Pool::Queue *makeQueue(moxd::MultiFixedQueueThreadPool_QueueCreatorRet *ret,
                           int index, kyrma::Allocator *allocator, bool subscriptions);
    RouterConfig routerConfig(int index) const;

    void processSubscriptionEvent(int index, void *userData, PoolEvent *event);
    void processModelEvent(int index, void *userData, PoolEvent *event);
    int  deliverToRouter(Router *router, Engine_Event &event);
    int  deliverToModel(Engine_ModelRouter *partition, Engine_Event &event);
    // An update (`recap` false) or a recap to its model; 1 without one.
    // Inline where it is defined (this package's engine file, its only
    // caller): it runs for every update.
    inline int deliverData(Engine_ModelRouter            *partition,
                           const moqit::SubscriberData *data,
                           bool                         recap);

    // Queues `data` on model queue `queue` in the queue's slot itself (see
    // `EngineConfig::updatesInQueueSlots`): true when the pool took it (or
    // refused it as it refuses an event, `data` then released by the
    // caller); false: it goes in an event.
    bool queueInSlot(kyrma::ManagedPtr<const moqit::SubscriberData> &data, unsigned queue);

    // The model pool's payload callback: a run of updates queued in
    // slots, each delivered (`deliver`) and let go of with the releaser
    // whose index is its word, in order.
    static void processSlotUpdates(void *engine, int index, void *userData,
                                   const Pool::QueueItem *updates, int count, bool deliver);

    // What an event would have said of the update `data` that its model
    // did not take (`result`): the same warning or notice.
    void reportSlotUpdate(const moqit::SubscriberData *data, int result);

    // The index of the releaser (deleter function and factory) of updates
    // in slots, registered at first sight; -1 when the table is full.
    int releaserIndex(kyrma::ManagedPtrDeleter::Function function, void *factory)
    {
        // Nearly always the first: one producer's pool.
        const SlotReleaser &first = d_slotReleasers[0];
        if (d_numSlotReleasers.load(std::memory_order_acquire) > 0
            && first.function.load(std::memory_order_relaxed) == function
            && first.factory.load(std::memory_order_relaxed) == factory) {
            return 0;
        }
        return findReleaser(function, factory);
    }

    // `releaserIndex` past its first entry.
    int findReleaser(kyrma::ManagedPtrDeleter::Function function, void *factory);
    // Whether the model queues are drained by the thread pool's threads
    // (not by the producers, several of which may drain one queue at once):
    // a partition's drain then keeps a model locked for a run of updates.
    bool drainsOnOwnThreads() const
    {
        return d_config.useThreadPool && d_config.threadPool != nullptr;
    }
    // Counts an accepting router (`result` 0) or warns of an error;
    // `broadcast`: other queues' workers count the same event at once.
    void account(Engine_Event &event, int result, bool broadcast);
    void complete(Engine_Event &event, bool subscriptions);
    // Whether a worker completes an event of one queue in the call that
    // processed it.  Without statistics nothing comes between that call
    // and the pool's processed notice, which would only make a second
    // call; with them the pool times the processing alone and the notice
    // stays a call of its own.
    bool completesInCall() const { return d_config.statContext == nullptr; }

    // Takes an event of `pool` with its kind and statistics index.
    PoolEventPtr take(Pool &pool, int type, int statIndex);

    // Queues a (re)subscribe response of event kind `type` to its
    // subscription queue, with a SYNC barrier on its model's queue when it
    // succeeded.
    void routeSubscriptionResponse(
        kyrma::ManagedPtr<const moqit::SubscriberResponse> response,
        int                                                type,
        int                                                statIndex);
    int  broadcast(int type, moqip::Publisher2 *publisher, const moxu::Symbol *pattern);
    unsigned subscriptionQueueOf(std::uint64_t id) const;
    unsigned modelQueueOf(std::uint32_t id) const
    {
        // Every update asks: a power of two, the usual count, is masked
        // rather than divided by.
        const int m = d_config.numModelQueues;
        if (m < 1) {
            return 0;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(m);
        return (n & (n - 1)) == 0 ? id & (n - 1) : id % n;
    }
    std::int64_t now() const;

    EngineConfig                        d_config;
    kyrma::Allocator                   *d_allocator_p;
    std::vector<Engine_ModelRouter *>   d_partitions;
    std::vector<Router *>               d_routers;
    Pool                                d_subscriptionPool;
    Pool                                d_modelPool;
    std::atomic<int>                    d_instanceCounter{0};
    enum {
        e_SUBSCRIBE, e_RESUBSCRIBE, e_UNSUBSCRIBE, e_RECAP_REQ, e_SUB_EVENT,
        e_SUB_RESP, e_RESUB_RESP, e_RESOLVE_RESP, e_RECAP, e_CANCEL_SUB,
        e_NUM_SUBSCRIPTION_STATS
    };
    int                                 d_subscriptionStats[e_NUM_SUBSCRIPTION_STATS];
    int                                 d_syncStat   = -1;
    int                                 d_updateStat = -1;
    int                                 d_recapStat  = -1;
    std::unordered_map<moqip::Publisher2 *, std::unique_ptr<Engine_PublisherInfo>>
                                        d_publishers;
    mutable std::shared_mutex           d_publishersLock;
    std::unordered_set<moqip::Subscriber2 *> d_subscribers;
    mutable std::shared_mutex           d_subscribersLock;
    moqu::ThrottledAction               d_notProcessedThrottle;
    kemmt::EventScheduler::RecurringHandle d_isolationTick;
    kemmt::EventScheduler::RecurringHandle d_timeoutTick;
    bool                                d_started = false;

    // The releasers of updates in queue slots: a slot has a word for the
    // index, not the two words of a releaser.  Entries are written once,
    // under the lock, before the count that publishes them.
    struct SlotReleaser {
        std::atomic<kyrma::ManagedPtrDeleter::Function> function{nullptr};
        std::atomic<void *>                             factory{nullptr};
    };
    static constexpr int                k_SLOT_RELEASERS = 8;
    SlotReleaser                        d_slotReleasers[k_SLOT_RELEASERS];
    std::atomic<int>                    d_numSlotReleasers{0};
    std::mutex                          d_slotReleasersLock;
};

}  // namespace moqr

#endif
