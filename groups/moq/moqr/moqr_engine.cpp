/*
 * Turns calls from publishers, subscribers and timers into pooled events, and processes them on
 * two pools of fixed queues. Each subscription queue drives one Router and each model queue one
 * Engine_ModelRouter partition, so the id or hash that picks a queue also picks the object that
 * does the work. Subscriptions, responses and recaps go to routers, while updates and recap data
 * go to partitions. Where a model queue must not overtake a router, a SYNC event holds it until
 * the router's event has been handled. Processing runs from deliverToRouter or deliverToModel
 * through account, which counts acceptances, to complete, which wakes waiters, runs request
 * callbacks and logs odd counts. Logged-on publishers and subscribers sit in two maps, each under
 * its own shared mutex, and start() must succeed before events can flow.
 */
#include <moqr_engine.h>

#include <moqr_enginemodelrouter.h>

#include <moqip_publisherproperties.h>
#include <moqip_publisherregistry.h>
#include <moqip_subscriber2.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_threadutil.h>
#include <kyrs_highresolutiontimer.h>
#include <mefma_taggedallocatorutil.h>
#include <moxu_datacenter.h>
#include <moxu_machinestatemanager.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace moqr {

KIVL_LOG_SET_CATEGORY("MOQ.R.ENGINE");

// With its pool's 16-byte slot header a pooled event takes three cache
// lines: a model queue that runs far behind holds tens of thousands.
static_assert(sizeof(Engine::Pool::Event) + 16 <= 3 * 64, "a pooled event takes three lines");

namespace {

const char k_ERROR_PREFIX[]   = "[MOQ ERROR] ";
const char k_WARNING_PREFIX[] = "[MOQ WARNING] ";

// Converts to const void * so that the stream prints the address itself, whatever overloads the
// pointed-to type may have.
const void *address(const void *p) { return p; }

// Properties on one line: "[ Priority = ... Machine = \"...\" ... ]".
struct PrintProperties {
    // Held by reference without a copy, so the wrapper has to be used while the caller's
    // properties are alive, as in the log statements below, where it is a temporary.
    const moqip::PublisherProperties &p;
};

// A set value prints as " Load = 5" and an unset one as " Load = "NULL"", so a property that is
// missing can be told from one that is zero.
template <class T>
void printOptional(std::ostream &stream, const char *name, const std::optional<T> &value)
{
    stream << ' ' << name << " = ";
    if (value) {
        stream << *value;
    }
    else {
        stream << "\"NULL\"";
    }
}

std::ostream &operator<<(std::ostream &stream, const PrintProperties &print)
{
    const moqip::PublisherProperties &p = print.p;
    stream << '[';
    printOptional(stream, "Priority", p.priority);
    printOptional(stream, "Load", p.load);
    printOptional(stream, "PublisherDistance", p.publisherDistance);
    stream << " DataCenter = ";
    // Three cases are kept apart: not given at all, given as 0, which prints UNSPECIFIED, and a
    // real number, which DataCenter turns into text.
    if (!p.dataCenter) {
        stream << "\"NULL\"";
    }
    else if (*p.dataCenter == 0) {
        stream << "UNSPECIFIED";
    }
    else {
        moxu::DataCenter::print(stream, *p.dataCenter);
    }
    stream << " Machine = \"" << (p.machine ? *p.machine : std::string("UNKNOWN")) << '"';
    if (p.excludedPatterns) {
        stream << " ExcludedPatterns = [ ";
        for (const moxu::Symbol &pattern : *p.excludedPatterns) {
            stream << pattern.str() << ' ';
        }
        stream << ']';
    }
    if (p.outstandingSubscriptionWatermarks) {
        stream << " OutstandingSubsWat = [ " << p.outstandingSubscriptionWatermarks->first << ' '
               << p.outstandingSubscriptionWatermarks->second << " ]";
    }
    return stream << " ]";
}

// Kinds that go to every queue and so may be accepted by several.
bool alwaysBroadcast(int type, bool subscriptions)
{
    // deliverToRouter returns 0 for these kinds on each router, so with 4 queues the count reaches
    // 4. A kind missing from this list would make complete() log an error for every such
    // broadcast.
    switch (type) {
    case Engine_Event::e_PUBLISHER_LOGOFF:
    case Engine_Event::e_SUBSCRIBER_LOGOFF:
    case Engine_Event::e_NEW_PUBLISHER:
    case Engine_Event::e_STOP_PUBLISHER_MODELS:
    case Engine_Event::e_UNBLACKLIST_PUBLISHER:
    case Engine_Event::e_SUBSCRIPTION_ISOLATION:
        return true;
    // Handled by routers alone; on a model queue this kind would fall into the default branch of
    // deliverToModel.
    case Engine_Event::e_REQUEST_TIMEOUT_MAINTENANCE:
        return subscriptions;
    default:
        return false;
    }
}

// Matches the deleter signature of ManagedPtr, an object and a factory. makeQueue passes a null
// factory, which is ignored here.
void deleteRouter(void *router, void *) { delete static_cast<Router *>(router); }
void deletePartition(void *partition, void *)
{
    delete static_cast<Engine_ModelRouter *>(partition);
}

// Waits for the completion of a log-off event when its enqueue succeeded.
void awaitCompletion(Engine_EventWaiter &waiter, int enqueueResult)
{
    // Works with complete() in either order. Take a counter that starts at 0: if the caller comes
    // first it goes to -1 and waits, then complete() raises it to 0 and posts. If complete() comes
    // first it goes to 1 without a post, and the caller lowers it to 0 and does not wait. After a
    // failed enqueue no completion will come, so waiting would hang.
    if (enqueueResult == 0 && --waiter.counter < 0) {
        waiter.semaphore.wait();
    }
}

}  // namespace

// ---------------------------------------------------------------------------

Engine::Engine(const EngineConfig &config, kyrma::Allocator *allocator)
: d_config(config)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_partitions(static_cast<std::size_t>(std::max(config.numModelQueues, 0)), nullptr)
, d_routers(static_cast<std::size_t>(std::max(config.numSubscriptionQueues, 0)), nullptr)
, d_subscriptionPool(poolConfig(true),
                     mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                              "Subscription Queues", 1))
, d_modelPool(poolConfig(false),
              mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "Model Queues", 1))
, d_notProcessedThrottle("d_notProcessedThrottle", 10000000000LL, 10)
{
    // Statistic indexes stay at -1, the value also used for events without a statistic, until
    // start() has created the contexts.
    std::fill(std::begin(d_subscriptionStats), std::end(d_subscriptionStats), -1);
}

Engine::~Engine()
{
    // The timers go first and are waited for, because their callbacks broadcast into the
    // subscription pool, which is stopped next.
    if (d_config.scheduler) {
        d_config.scheduler->cancelRecurringEventAndWait(&d_isolationTick);
        d_config.scheduler->cancelRecurringEventAndWait(&d_timeoutTick);
    }
    // Routers go with their queues and may still release models, so the
    // partitions outlive them.
    d_subscriptionPool.stop();
    d_modelPool.stop();
    {
        std::unique_lock<std::shared_mutex> lock(d_subscribersLock);
        d_subscribers.clear();
    }
    std::unique_lock<std::shared_mutex> lock(d_publishersLock);
    for (auto &entry : d_publishers) {
        // The machine holds the address of this Engine_PublisherInfo as its cookie, so it has to
        // forget it before clear() frees the entry.
        if (entry.second->machine) {
            entry.second->machine->removeObserverCookie(this, entry.second.get());
        }
    }
    d_publishers.clear();
}

// Runs inside the constructor's initializer list, once for each pool, so it can read just those
// members that are initialised before the pools, such as d_config. The lambdas capture this and
// are called later.
Engine::Pool::Config Engine::poolConfig(bool subscriptions)
{
    // One callback per pool, chosen here: every event (and its processed
    // notice) goes through it, so it does not ask again which pool it serves.
    Pool::Config::ProcessingCallback process;
    if (subscriptions) {
        process = [this](int index, void *userData, PoolEvent *event, std::int64_t) {
            processSubscriptionEvent(index, userData, event);
        };
    }
    else {
        process = [this](int index, void *userData, PoolEvent *event, std::int64_t) {
            processModelEvent(index, userData, event);
        };
    }
    Pool::Config config(
        subscriptions ? d_config.numSubscriptionQueues : d_config.numModelQueues,
        process,
        [this, subscriptions](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *ret,
                              int index, kyrma::Allocator *allocator) {
            return makeQueue(ret, index, allocator, subscriptions);
        },
        d_allocator_p);
    // The configured thread pool is handed over when useThreadPool asks for it; otherwise the
    // field is null even if a pool was configured.
    config.threadPool            = d_config.useThreadPool ? d_config.threadPool : nullptr;
    config.eventScheduler        = d_config.scheduler;
    config.dedicatedThreads      = d_config.longRunningQueueJobs;
    config.statContext           = d_config.statContext;
    config.createStatSubcontext  = true;
    config.name                  = subscriptions ? "Engine(Subscriptions)" : "Engine(Models)";
    // Broadcasts are completed by their last queue's notice; a single
    // queue's event in the same call when there is no notice to wait for.
    config.processedNotification = completesInCall() ? 1 : 2;
    config.monitorLogPrefix      = d_config.queueMonitorPrefix;
    config.monitorInterval       = d_config.queueMonitorInterval;
    // With queues draining on their own threads, deliverData keeps a model locked between updates.
    // The end-of-run notice is what lets processModelEvent unlock it, so this condition has to
    // match the one in deliverData. Routers hold no such lock.
    config.runEndNotification    = !subscriptions && drainsOnOwnThreads();
    // Updates put straight into queue slots have no event, so the pool hands them in runs to a
    // static function and passes the engine along as its context.
    if (!subscriptions && d_config.updatesInQueueSlots) {
        config.payloadCallback = &Engine::processSlotUpdates;
        config.payloadContext  = this;
    }
    return config;
}

RouterConfig Engine::routerConfig(int index) const
{
    const int    n = numPartitions();
    RouterConfig c;
    c.modelPool            = const_cast<Engine *>(this);
    c.publisherDispenser   = d_config.publisherDispenser;
    c.engineSubscriber     = const_cast<Engine *>(this);
    c.enginePublisher      = const_cast<Engine *>(this);
    // Ids carry their queue: each is congruent to index modulo n, so subscriptionQueueOf finds the
    // owner with id % n. With n = 4 and index = 3 the first id is 83, followed by 87 and 91, and
    // each gives 3. Changing the start or the stride alone would send responses to the wrong
    // router.
    c.firstSubscriptionId  = index + 20 * n;
    c.subscriptionIdStride = n;
    c.firstRequestId       = index + 20 * n;
    c.requestIdStride      = n;
    c.blobBufferFactory    = d_config.blobBufferFactory;
    c.routerLoggerConfig   = RouterLoggerConfig();
    Engine *self           = const_cast<Engine *>(this);
    // Called by routers on a pool's worker, hence the variant built on tryEnqueueEvent. A worker
    // that waited for room in a queue it must drain itself would wait forever.
    c.patternCallback      = [self](const moxu::Symbol &pattern) {
        return self->queueNewPublisherFromWorker(pattern);
    };
    c.modelObserver              = d_config.modelObserver;
    c.modelExtension             = d_config.modelExtension;
    c.oldRecapAge                = d_config.oldRecapAge;
    c.throttleIntervalMs         = d_config.throttleIntervalMs;
    c.blacklistSeconds           = d_config.blacklistSeconds;
    c.maxCrashesBeforeThrottling = d_config.maxCrashesBeforeThrottling;
    c.maxCrashesBeforeBlacklist  = d_config.maxCrashesBeforeBlacklist;
    c.crashWindowSeconds         = d_config.crashWindowSeconds;
    EngineInactiveMachinePolicy *policy = d_config.inactiveMachinePolicy;
    // Copies the pointer, not the policy, so the policy has to outlive the routers. No policy, or
    // a question that fails, counts as false.
    c.patternQuestion = [policy](const moxu::Symbol &pattern) {
        if (!policy) {
            return false;
        }
        bool result = false;
        return policy->question(&result, pattern.str()) == 0 ? result : false;
    };
    // Routers read the same time source as the engine, so a clock set in the configuration governs
    // both.
    c.clock = [self] { return self->now(); };
    return c;
}

Engine::Pool::Queue *Engine::makeQueue(moxd::MultiFixedQueueThreadPool_QueueCreatorRet *ret,
                                       int               index,
                                       kyrma::Allocator *allocator,
                                       bool              subscriptions)
{
    const std::string name =
        (subscriptions ? "Sub. Router " : "Model Router ") + std::to_string(index);
    kyrma::Allocator *tagged =
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, name.c_str(), 1);
    if (subscriptions) {
        // d_routers keeps a plain pointer for lookup, while ownership passes to the queue's user
        // data just below. The pointer is therefore good for as long as the pool keeps the queue.
        std::unique_ptr<Router> router = d_config.routerFactory(routerConfig(index), tagged);
        d_routers[index]               = router.get();
        // It is the Router pointer that becomes void *, because deleteRouter and
        // processSubscriptionEvent cast back to exactly that type. Storing a pointer to a derived
        // class could give them another address.
        ret->userData = kyrma::ManagedPtr<void>(router.release(), nullptr, &deleteRouter);
    }
    else {
        auto *partition = new Engine_ModelRouter(&d_config, RouterLoggerConfig(),
                                                 d_config.blobBufferFactory, this,
                                                 &d_instanceCounter, tagged);
        // Same arrangement as for routers: the queue owns the partition, and this entry lets
        // getModel and releaseModel reach it from other threads.
        d_partitions[index] = partition;
        ret->userData = kyrma::ManagedPtr<void>(partition, nullptr, &deletePartition);
    }
    ret->name = name;

    Pool::Queue *queue   = Pool::newQueue(allocator, k_QUEUE_CAPACITY, allocator);
    // INT_MAX puts the critical level beyond any queue length, leaving the high and low marks to
    // report. The low mark of 0 is met by nothing but an empty queue.
    queue->criticalWatermark = INT_MAX;
    queue->highWatermark     = k_HIGH_WATERMARK;
    queue->lowWatermark      = 0;
    // Captures the name by value, since the callback outlives this function's local string.
    queue->stateCallback     = [name](moxd::MonitoredFixedQueueState::Value state) {
        moxd::MonitoredFixedQueueUtil::logStateChange(name, k_WARNING_PREFIX, 0,
                                                      k_HIGH_WATERMARK, k_QUEUE_CAPACITY,
                                                      state);
    };
    return queue;
}

int Engine::start()
{
    if (d_started) {
        return -15;
    }
    // Routing of ids counts extra partitions through numPartitions(), while subscribes are spread
    // over numSubscriptionQueues. Refusing extras keeps the two numbers equal in an engine that
    // has started; otherwise an id could map to a queue that does not exist.
    if (d_config.numExtraSubscriptionPartitions != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << k_ERROR_PREFIX << "Extra subscription partitions have no queue: "
            << d_config.numExtraSubscriptionPartitions << " refused.";
        return -13;
    }
    if (!d_config.routerFactory || !d_config.modelFactory) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << k_ERROR_PREFIX << "Engine has no router or model factory.";
        return -14;
    }
    // The last digit of a failure tells which pool refused: a code of -3 becomes -31 from the
    // subscription pool and -32 from the model pool.
    int rc = d_subscriptionPool.start();
    if (rc != 0) {
        return rc * 10 - 1;
    }
    static const char *const k_SUBSCRIPTION_STATS[] = {
        "Subscribe", "Resubscribe", "Unsubscribe", "Recap Req.", "Sub. Event",
        "Sub. Resp.", "Resolve Resp.", "Resub. Resp.", "Recap", "Cancel Sub."};
    // Parallel to the labels above: entry i here names the slot that receives the context labelled
    // by entry i there. A new statistic needs an entry at the same position in both arrays.
    static const int k_SLOTS[] = {e_SUBSCRIBE, e_RESUBSCRIBE, e_UNSUBSCRIBE, e_RECAP_REQ,
                                  e_SUB_EVENT, e_SUB_RESP,    e_RESOLVE_RESP, e_RESUB_RESP,
                                  e_RECAP,     e_CANCEL_SUB};
    for (int i = 0; i < e_NUM_SUBSCRIPTION_STATS; ++i) {
        d_subscriptionStats[k_SLOTS[i]] =
            d_subscriptionPool.addStatContext(k_SUBSCRIPTION_STATS[i]);
    }
    rc = d_modelPool.start();
    if (rc != 0) {
        // The subscription pool is already running, so it is stopped again before the failure is
        // reported.
        d_subscriptionPool.stop();
        return rc * 10 - 2;
    }
    d_syncStat   = d_modelPool.addStatContext("Sync");
    d_updateStat = d_modelPool.addStatContext("Update");
    d_recapStat  = d_modelPool.addStatContext("Recap");
    // Isolation maintenance is broadcast every half second and the response timeout check every
    // ten seconds. Without a scheduler neither tick is set up.
    if (d_config.scheduler) {
        d_config.scheduler->scheduleRecurringEvent(
            &d_isolationTick, kyrs::TimeInterval(0, 500000000),
            [this] { broadcast(Engine_Event::e_SUBSCRIPTION_ISOLATION, nullptr, nullptr); });
        d_config.scheduler->scheduleRecurringEvent(
            &d_timeoutTick, kyrs::TimeInterval(10, 0), [this] {
                broadcast(Engine_Event::e_REQUEST_TIMEOUT_MAINTENANCE, nullptr, nullptr);
            });
    }
    d_started = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Queue choice and enqueuing

int Engine::numPartitions() const
{
    // The modulus for subscription and request ids, which is also the stride that routerConfig
    // gives to the routers.
    return d_config.numSubscriptionQueues + d_config.numExtraSubscriptionPartitions;
}

// A configuration without queues never starts; its ids map to 0, which
// the pool then refuses, instead of dividing by zero.
unsigned Engine::subscriptionQueueOf(std::uint64_t id) const
{
    const int n = numPartitions();
    return n < 1 ? 0 : static_cast<unsigned>(id % static_cast<std::uint64_t>(n));
}

std::int64_t Engine::now() const
{
    // The fallback counts nanoseconds, so a configured clock has to use the same unit.
    return d_config.clock ? d_config.clock() : kyrs::HighResolutionTimer::nanoseconds();
}

Engine::PoolEventPtr Engine::take(Pool &pool, int type, int statIndex)
{
    // Sets the fields that all events share; the payload is left to the caller. Events come from
    // the pool and are used again, so the type has to be set on each one.
    PoolEventPtr event    = pool.getEvent();
    event->statIndex      = statIndex;
    event->processInline  = true;
    event->context.type   = type;
    return event;
}

int Engine::broadcast(int type, moqip::Publisher2 *publisher, const moxu::Symbol *pattern)
{
    // Enqueuing without a queue number sends the event to every queue of the pool. The pattern is
    // copied into the event, so the caller's symbol need last no longer than this call, whereas
    // the publisher is passed as a plain pointer.
    PoolEventPtr event        = take(d_subscriptionPool, type, -1);
    event->context.publisher  = publisher;
    if (pattern) {
        event->context.pattern = *pattern;
    }
    return d_subscriptionPool.enqueueEvent(std::move(event));
}

int Engine::queueNewPublisherFromWorker(const moxu::Symbol &pattern)
{
    PoolEventPtr event      = take(d_subscriptionPool, Engine_Event::e_NEW_PUBLISHER, -1);
    event->context.pattern  = pattern;
    const int rc = d_subscriptionPool.tryEnqueueEvent(std::move(event));
    // A full queue is reported and not waited for. The routers whose queues had room still get the
    // event, as the message says.
    if (rc == -12) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << k_WARNING_PREFIX << "Subscription queue full: NEW_PUBLISHER for "
            << pattern.str() << " dropped on some routers.";
    }
    return rc;
}

void Engine::processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request)
{
    if (!request) {
        return;
    }
    // Only the head of a nextRequest chain chooses the statistic and the route; deliverToRouter
    // walks the rest of the chain. Types without a slot of their own keep -1.
    int statIndex = -1;
    switch (request->type) {
    case moqit::PublisherRequest::e_SUBSCRIBE:   statIndex = d_subscriptionStats[e_SUBSCRIBE]; break;
    case moqit::PublisherRequest::e_RESUBSCRIBE: statIndex = d_subscriptionStats[e_RESUBSCRIBE]; break;
    case moqit::PublisherRequest::e_UNSUBSCRIBE: statIndex = d_subscriptionStats[e_UNSUBSCRIBE]; break;
    case moqit::PublisherRequest::e_RECAP_REQUEST: statIndex = d_subscriptionStats[e_RECAP_REQ]; break;
    default: break;
    }
    // A subscribe goes to one queue picked by its model. The other kinds are broadcast below, and
    // each router answers whether the request was its own: account() takes 0 as accepted and 1 as
    // not concerned.
    if (request->type == moqit::PublisherRequest::e_SUBSCRIBE) {
        bool known;
        {
            // A shared lock is enough for a lookup, so subscribes from many threads do not hold
            // each other up; logging on and off take the lock exclusively.
            std::shared_lock<std::shared_mutex> lock(d_subscribersLock);
            known = d_subscribers.count(request->subscriber) != 0;
        }
        if (!known) {
            KIVL_LOG_STREAM(kivl_Severity::e_WARN)
                << "Logged off subscriber: " << address(request->subscriber)
                << " attempted to subscribe to: " << request->model;
            return;
        }
        // Equal models hash to the same queue, so one router sees all the subscribes for a model.
        // The test for q < 1 avoids a modulo by zero. The queue is computed before the request is
        // moved into the event, after which it could no longer be read.
        const int      q     = d_config.numSubscriptionQueues;
        const unsigned queue = q < 1 ? 0
                                     : request->model.hashIgnoringHidden()
                                           % static_cast<std::uint32_t>(q);
        PoolEventPtr event = take(d_subscriptionPool, Engine_Event::e_PUBLISHER_REQUEST, statIndex);
        event->context.setRequest(std::move(request));
        d_subscriptionPool.enqueueEvent(std::move(event), static_cast<int>(queue));
        return;
    }
    PoolEventPtr event = take(d_subscriptionPool, Engine_Event::e_PUBLISHER_REQUEST, statIndex);
    event->context.setRequest(std::move(request));
    d_subscriptionPool.enqueueEvent(std::move(event));
}

void Engine::onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event)
{
    if (!event) {
        return;
    }
    // Read before the move below empties the pointer. The id leads back to the router that issued
    // it.
    const unsigned queue = subscriptionQueueOf(event->subscriptionId);
    PoolEventPtr   e     = take(d_subscriptionPool, Engine_Event::e_SUBSCRIPTION_EVENT,
                                d_subscriptionStats[e_SUB_EVENT]);
    e->context.setSubscriberEvent(std::move(event));
    d_subscriptionPool.enqueueEvent(std::move(e), static_cast<int>(queue));
}

namespace {

// A SYNC that holds a model queue until `target` has been handled.
template <class POOL, class EVENT_PTR>
EVENT_PTR makeSync(POOL &pool, typename POOL::Event &target, int statIndex)
{
    // The caller must build the SYNC while it still owns the target, before enqueuing it. Once
    // queued, the target may be handled and reset at any moment.
    EVENT_PTR sync            = pool.getEvent();
    sync->statIndex           = statIndex;
    sync->processInline       = true;
    sync->context.type        = Engine_Event::e_SYNC;
    sync->context.syncTarget  = &target.context;
    // Waits for one reset of the target. With a reuseCount of 7, gen is 8, and the model queue
    // stands still until the count reaches 8. Read after the target had already been reset, the
    // count would give 9, and the SYNC would wait for some later use of that event.
    sync->context.gen         = target.context.reuseCount.load() + 1;
    return sync;
}

}  // namespace

void Engine::routeSubscriptionResponse(
    kyrma::ManagedPtr<const moqit::SubscriberResponse> response,
    int                                                type,
    int                                                statIndex)
{
    if (!response) {
        return;
    }
    // The status and both queue numbers are taken first, because setResponse() below takes the
    // response away.
    const bool     success = response->status == moqit::SubscriberResponse::e_SUCCESS;
    const unsigned queue   = subscriptionQueueOf(response->requestId);
    const unsigned modelQ  = modelQueueOf(response->modelId);
    PoolEventPtr   e       = take(d_subscriptionPool, type, statIndex);
    PoolEventPtr   sync;
    // After a success, updates for the model may follow closely. Without a SYNC ahead of them on
    // the model queue, deliverData could look for the model before the router has asked for it,
    // find none and leave the update unprocessed. A failed response has no data to hold back.
    if (success) {
        sync = makeSync<Pool, PoolEventPtr>(d_modelPool, *e, d_syncStat);
    }
    e->context.setResponse(std::move(response));
    // The router's event is queued first, so that the model queue does not begin to wait for
    // something that is not yet on its way.
    d_subscriptionPool.enqueueEvent(std::move(e), static_cast<int>(queue));
    if (sync) {
        d_modelPool.enqueueEvent(std::move(sync), static_cast<int>(modelQ));
    }
}

void Engine::onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    routeSubscriptionResponse(std::move(response),
                              Engine_Event::e_SUBSCRIBE_RESPONSE,
                              d_subscriptionStats[e_SUB_RESP]);
}

void Engine::onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    routeSubscriptionResponse(std::move(response),
                              Engine_Event::e_RESUBSCRIBE_RESPONSE,
                              d_subscriptionStats[e_RESUB_RESP]);
}

void Engine::onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response)
{
    if (!response) {
        return;
    }
    // Goes to the router that issued the request. No model queue is held here, unlike for a
    // successful subscribe response.
    const unsigned queue = subscriptionQueueOf(response->requestId);
    PoolEventPtr   e     = take(d_subscriptionPool, Engine_Event::e_RESOLVE_RESPONSE,
                                d_subscriptionStats[e_RESOLVE_RESP]);
    e->context.setResolveResponse(std::move(response));
    d_subscriptionPool.enqueueEvent(std::move(e), static_cast<int>(queue));
}

void Engine::onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    if (!data) {
        return;
    }
    // The model id alone picks the queue, so the updates of one model go through a single queue,
    // the one whose partition getModel uses for that id.
    const unsigned queue = modelQueueOf(data->modelId);
    // True means that the slot path has dealt with the record, and nothing more is to be done with
    // it. False leaves data untouched for the ordinary event below.
    if (d_config.updatesInQueueSlots && queueInSlot(data, queue)) {
        return;
    }
    PoolEventPtr   e     = take(d_modelPool, Engine_Event::e_UPDATE, d_updateStat);
    e->context.setData(std::move(data));
    d_modelPool.enqueueEvent(std::move(e), static_cast<int>(queue));
}

int Engine::findReleaser(kyrma::ManagedPtrDeleter::Function function, void *factory)
{
    const auto find = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const SlotReleaser &r = d_slotReleasers[i];
            if (r.function.load(std::memory_order_relaxed) == function
                && r.factory.load(std::memory_order_relaxed) == factory) {
                return i;
            }
        }
        return -1;
    };
    // The usual case takes no lock. The acquire load pairs with the release store at the end: a
    // reader that sees a count of 3 also sees entries 0 to 2 completely written, which is why the
    // entries themselves can be read relaxed.
    const int found = find(d_numSlotReleasers.load(std::memory_order_acquire));
    if (found >= 0) {
        return found;
    }
    std::lock_guard<std::mutex> lock(d_slotReleasersLock);
    const int count = d_numSlotReleasers.load(std::memory_order_relaxed);
    // Another thread may have added the same pair between the first search and the lock, so the
    // search is repeated. Without it a pair could take up two of the limited entries.
    const int again = find(count);
    // When the table is full, again is -1, and the caller falls back to an event that carries the
    // whole deleter.
    if (again >= 0 || count == k_SLOT_RELEASERS) {
        return again;
    }
    // The entry is filled before the count makes it visible. With a count of 2, entry 2 is
    // written, then 3 is published and 2 returned. Published entries are not changed here, so an
    // index that travels with a queued record keeps its meaning.
    d_slotReleasers[count].function.store(function, std::memory_order_relaxed);
    d_slotReleasers[count].factory.store(factory, std::memory_order_relaxed);
    d_numSlotReleasers.store(count + 1, std::memory_order_release);
    return count;
}

bool Engine::queueInSlot(kyrma::ManagedPtr<const moqit::SubscriberData> &data, unsigned queue)
{
    const kyrma::ManagedPtrDeleter &deleter = data.deleter();
    // The slot keeps the record's address: a releaser of another address
    // (a base's, say) needs the event's whole deleter.
    if (deleter.object() != static_cast<const void *>(data.get())) {
        return false;
    }
    // The slot has room for the record's address and a small number, so the function and factory
    // of the deleter are replaced by their index in the table.
    const int releaser = releaserIndex(deleter.function(), deleter.factory());
    if (releaser < 0) {
        return false;
    }
    auto     *record = const_cast<moqit::SubscriberData *>(data.get());
    const int rc     = d_modelPool.enqueuePayload(static_cast<int>(queue), record, releaser,
                                                  true);
    // Nothing was queued and data still owns the record, so the caller can use an event instead.
    if (rc == 1) {
        return false;
    }
    // The queue now owns the record, and a worker may already have handled and released it, so
    // ownership is dropped without looking at the record again. Any other code leaves it with
    // data, which frees it when the caller is done, and no second attempt is made.
    if (rc == 0) {
        data.release();
    }
    return true;
}

int Engine::deliverData(Engine_ModelRouter            *partition,
                        const moqit::SubscriberData *data,
                        bool                         recap)
{
    // A result of 1 means that nobody took the data. It leads to the throttled "not processed"
    // message and not to a warning about an error.
    if (!data) {
        return 1;
    }
    // A run of updates for one model then locks it once and not once per update. Recaps take the
    // ordinary path, after processModelEvent has let go of the held model.
    if (!recap && drainsOnOwnThreads()) {
        // Kept locked until the run ends or another kind of event comes.
        Model *model = partition->holdModel(ModelKey{data->publisher, data->modelId});
        return model ? model->routeUpdate(*data) : 1;
    }
    Model *model = partition->lockModel(ModelKey{data->publisher, data->modelId});
    if (!model) {
        return 1;
    }
    // lockModel has already locked the mutex, so the guard merely adopts it and unlocks on return.
    // Locking again would succeed, as the mutex is recursive, but would leave one lock behind.
    std::lock_guard<std::recursive_mutex> lock(model->mutex(), std::adopt_lock);
    return recap ? model->routeRecap(*data) : model->routeUpdate(*data);
}

void Engine::processSlotUpdates(void                  *engine,
                                int,
                                void                  *userData,
                                const Pool::QueueItem *updates,
                                int                    count,
                                bool                   deliver)
{
    // The context is the engine given in poolConfig, and the user data is the partition that
    // makeQueue attached to this queue.
    auto *self      = static_cast<Engine *>(engine);
    auto *partition = static_cast<Engine_ModelRouter *>(userData);
    // The run's records from a producer's pool go back to it together, at
    // the latest when this call returns, so that they cross to the
    // producer's core as a batch.
    moqit::RecordPool<moqit::SubscriberData>::Returns returns;
    // Every record of the run was last written on the producer's core, and
    // is read for its delivery and written by its reset here: asked for at
    // once, their lines come together rather than one after another.
    for (const Pool::QueueItem *u = updates, *end = updates + count; u != end; ++u) {
        kyrmt::ThreadUtil::prefetchForWrite(u->payloadAddress());
    }
    for (const Pool::QueueItem *u = updates, *end = updates + count; u != end; ++u) {
        void *payload = u->payloadAddress();
        auto *data    = static_cast<moqit::SubscriberData *>(payload);
        // When the pool asks for no delivery, the records are still released one by one below,
        // since the slots own them.
        if (deliver) {
            const int result = self->deliverData(partition, data, false);
            // An accepted update would be counted once and then logged nowhere, so the accounting
            // is skipped for it and no event has to be built.
            if (result != 0) {
                self->reportSlotUpdate(data, result);
            }
        }
        // The word is the index that queueInSlot stored. Its entry was written before the index
        // was handed out, so relaxed loads are enough here.
        const SlotReleaser &r        = self->d_slotReleasers[u->payloadWord()];
        void               *factory  = r.factory.load(std::memory_order_relaxed);
        const auto          function = r.function.load(std::memory_order_relaxed);
        // A record that the batch does not accept is released at once with its own deleter. In
        // both cases the record must not be touched afterwards.
        if (!returns.add(data, factory, function)) {
            kyrma::ManagedPtrDeleter(payload, factory, function)(payload);
        }
    }
}

void Engine::reportSlotUpdate(const moqit::SubscriberData *data, int result)
{
    // Printed from an event that only points to the record.
    Engine_Event event;
    event.type = Engine_Event::e_UPDATE;
    // The event must not own the record, because processSlotUpdates still has to release it after
    // this call.
    event.setData(
        kyrma::ManagedPtr<const moqit::SubscriberData>(data, kyrma::ManagedPtrDeleter()));
    // The result is not 0 here, so the count stays at 0 and complete() may print the "not
    // processed" line. A result of 1 gives just that line, while any other code also gives the
    // warning from account().
    account(event, result, false);
    complete(event, false);
}

void Engine::onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    if (!data) {
        return;
    }
    const unsigned queue  = subscriptionQueueOf(data->recapRequestId);
    const unsigned modelQ = modelQueueOf(data->modelId);
    // Two events on different pools need the same record, so its ownership moves to a shared
    // pointer that keeps the original deleter. The record is freed when the last holder lets go.
    auto           released = data.release();
    std::shared_ptr<const moqit::SubscriberData> shared(released.first, released.second);

    PoolEventPtr routerSide = take(d_subscriptionPool, Engine_Event::e_RECAP,
                                   d_subscriptionStats[e_RECAP]);
    // Built while routerSide is still owned here, as makeSync requires.
    PoolEventPtr sync       = makeSync<Pool, PoolEventPtr>(d_modelPool, *routerSide, d_syncStat);
    routerSide->context.sharedData = shared;
    PoolEventPtr modelSide = take(d_modelPool, Engine_Event::e_RECAP, d_recapStat);
    modelSide->context.sharedData = std::move(shared);

    // Both model-side events go to the same queue with the SYNC in front, so the model gets the
    // recap after the router has handled it. Queuing the data ahead of the SYNC would lose that
    // order.
    d_subscriptionPool.enqueueEvent(std::move(routerSide), static_cast<int>(queue));
    d_modelPool.enqueueEvent(std::move(sync), static_cast<int>(modelQ));
    d_modelPool.enqueueEvent(std::move(modelSide), static_cast<int>(modelQ));
}

const char *Engine::name() const
{
    return d_config.name.empty() ? "Engine" : d_config.name.c_str();
}

// ---------------------------------------------------------------------------
// Log-on, log-off, registration

void Engine::logonPublisher(moqip::Publisher2 *publisher)
{
    bool inserted;
    {
        std::unique_lock<std::shared_mutex> lock(d_publishersLock);
        // The index operator creates an empty slot for a new publisher, and the empty pointer is
        // what shows that it is new. The info lives on the heap, so its address stays the same
        // while the map changes, which its use as an observer cookie depends on.
        auto &slot = d_publishers[publisher];
        inserted   = !slot;
        if (inserted) {
            slot            = std::make_unique<Engine_PublisherInfo>();
            slot->publisher = publisher;
        }
    }
    if (inserted) {
        KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Publisher logged on: " << "("
                                               << address(publisher) << ") " << publisher->name();
    }
    else {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Logged on publisher attempted to logon: " << "(" << address(publisher) << ") "
            << publisher->name();
    }
}

void Engine::logonSubscriber(moqip::Subscriber2 *subscriber)
{
    bool inserted;
    {
        std::unique_lock<std::shared_mutex> lock(d_subscribersLock);
        // The set decides whether a later subscribe is accepted, so a subscriber has to be logged
        // on before its first request.
        inserted = d_subscribers.insert(subscriber).second;
    }
    if (inserted) {
        KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Subscriber logged on: " << "("
                                               << address(subscriber) << ") " << subscriber->name();
    }
    else {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Logged on subscriber attempted to logon: " << "(" << address(subscriber) << ") "
            << subscriber->name();
    }
}

void Engine::logoffPublisher(moqip::Publisher2 *publisher, bool graceful)
{
    bool known = false;
    {
        std::unique_lock<std::shared_mutex> lock(d_publishersLock);
        auto found = d_publishers.find(publisher);
        if (found != d_publishers.end()) {
            known = true;
            // The cookie is withdrawn before erase() frees the info it points to, as in the
            // destructor.
            if (found->second->machine) {
                found->second->machine->removeObserverCookie(this, found->second.get());
            }
            d_publishers.erase(found);
        }
    }
    if (!known) {
        // Only the address is printed, since a pointer that is not logged on may no longer lead to
        // a live publisher.
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Logged off publisher attempted to log off: " << "(" << address(publisher) << ") ";
        return;
    }
    KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Logging off publisher: " << "("
                                           << address(publisher) << ") " << publisher->name();
    if (d_config.publisherRegistry) {
        d_config.publisherRegistry->unregisterPublisherFromAll(publisher);
    }
    // The pools complete separately, so each gets a waiter. Both live on this stack, so the
    // function may not return while a queued event still points to them. It must not be called
    // from a queue's own worker, which would then wait for an event that it has to process itself.
    Engine_EventWaiter subscriptionWaiter;
    Engine_EventWaiter modelWaiter;
    PoolEventPtr       s = take(d_subscriptionPool, Engine_Event::e_PUBLISHER_LOGOFF, -1);
    s->context.publisher        = publisher;
    s->context.gracefulShutdown = graceful;
    s->context.waiter           = &subscriptionWaiter;
    PoolEventPtr m = take(d_modelPool, Engine_Event::e_PUBLISHER_LOGOFF, -1);
    m->context.publisher        = publisher;
    m->context.gracefulShutdown = graceful;
    m->context.waiter           = &modelWaiter;
    // Both events are queued before the first wait, so the two pools work through the log-off at
    // the same time.
    const int rcS = d_subscriptionPool.enqueueEvent(std::move(s));
    const int rcM = d_modelPool.enqueueEvent(std::move(m));
    awaitCompletion(subscriptionWaiter, rcS);
    awaitCompletion(modelWaiter, rcM);
    // The name is read after the queues are done, so the publisher has to stay alive until this
    // call returns.
    KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Publisher logged off: " << "("
                                           << address(publisher) << ") " << publisher->name();
}

void Engine::logoffSubscriber(moqip::Subscriber2 *subscriber)
{
    bool removed;
    {
        std::unique_lock<std::shared_mutex> lock(d_subscribersLock);
        // Once the entry is gone, processRequest turns new subscribes away, and the event below
        // then lets the routers clear what is already there.
        removed = d_subscribers.erase(subscriber) != 0;
    }
    if (!removed) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Logged off subscriber attempted to log off: " << "(" << address(subscriber)
            << ") ";
        return;
    }
    KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Logging off subscriber: " << "("
                                           << address(subscriber) << ") " << subscriber->name();
    Engine_EventWaiter waiter;
    // Sent to the subscription pool alone, because partitions have no handling for this kind. The
    // waiter sits on the stack under the same rule as in logoffPublisher.
    PoolEventPtr       e = take(d_subscriptionPool, Engine_Event::e_SUBSCRIBER_LOGOFF, -1);
    e->context.subscriber = subscriber;
    e->context.waiter     = &waiter;
    awaitCompletion(waiter, d_subscriptionPool.enqueueEvent(std::move(e)));
    KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Subscriber logged off: " << "("
                                           << address(subscriber) << ") " << subscriber->name();
}

// Same as unblacklist(), with the result of the enqueue dropped.
void Engine::unblacklistPublisher(moqip::Publisher2 *publisher) { unblacklist(publisher); }

int Engine::unblacklist(moqip::Publisher2 *publisher)
{
    KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Unblacklist Publisher: " << publisher->name();
    return broadcast(Engine_Event::e_UNBLACKLIST_PUBLISHER, publisher, nullptr);
}

std::int32_t Engine::registerPublisher(moqip::Publisher2                *publisher,
                                       const moxu::Symbol               &pattern,
                                       const moqip::PublisherProperties &properties)
{
    bool known = false;
    {
        std::unique_lock<std::shared_mutex> lock(d_publishersLock);
        auto found = d_publishers.find(publisher);
        if (found != d_publishers.end()) {
            known                       = true;
            Engine_PublisherInfo &info  = *found->second;
            // A pattern registered twice is kept once, so a change of machine state does not list
            // the publisher twice under it.
            if (std::find(info.patterns.begin(), info.patterns.end(), pattern)
                == info.patterns.end()) {
                info.patterns.push_back(pattern);
            }
            // The first registration that names a known machine sets it, and later ones with
            // another name leave it as it is. The engine observes the machine until the publisher
            // logs off, even if all patterns are unregistered.
            if (!info.machine && properties.machine && d_config.machineStateManager) {
                info.machine = d_config.machineStateManager->getMachineState(*properties.machine);
                if (info.machine) {
                    info.machine->addObserverCookie(this, &info);
                }
            }
        }
    }
    if (!known) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Logged off publisher: " << address(publisher) << " attempted to register for: "
            << pattern.str() << " with options: " << PrintProperties{properties};
        return -1;
    }
    KIVL_LOG_STREAM(kivl_Severity::e_INFO)
        << "Registering publisher: " << publisher->name() << " for: " << pattern.str()
        << " with options: " << PrintProperties{properties};
    const std::int32_t rc = d_config.publisherRegistry->registerPublisher(publisher, pattern,
                                                                          properties);
    // A refusal by the registry keeps its code in the upper digits: -3 becomes -32. A publisher
    // that is not logged on gives plain -1.
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Registering publisher: " << publisher->name() << " for: " << pattern.str()
            << " with options: " << PrintProperties{properties} << " failed." << "  Ret: " << rc;
        return rc * 10 - 2;
    }
    // Sent after the registry has accepted the publisher, so that routers reacting to the event
    // can find it there.
    broadcast(Engine_Event::e_NEW_PUBLISHER, nullptr, &pattern);
    return 0;
}

std::int32_t Engine::updatePublisher(moqip::Publisher2                *publisher,
                                     const moxu::Symbol               &pattern,
                                     const moqip::PublisherProperties &properties)
{
    KIVL_LOG_STREAM(kivl_Severity::e_DEBUG)
        << "Updating registration of publisher: " << publisher->name()
        << " for model: " << pattern.str() << " with options: " << PrintProperties{properties};
    // Passes on the registry's own code, without the scaling that registering and unregistering
    // use. No event goes to the routers.
    const std::int32_t rc = d_config.publisherRegistry->updatePublisher(publisher, pattern,
                                                                        properties);
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Updating registration of publisher: " << publisher->name()
            << " for model: " << pattern.str() << " with options: "
            << PrintProperties{properties} << " failed." << "  Ret: " << rc;
    }
    return rc;
}

std::int32_t Engine::unregisterPublisher(moqip::Publisher2  *publisher,
                                         const moxu::Symbol &pattern)
{
    bool known = false;
    {
        std::unique_lock<std::shared_mutex> lock(d_publishersLock);
        auto found = d_publishers.find(publisher);
        if (found != d_publishers.end()) {
            known          = true;
            auto &patterns = found->second->patterns;
            // remove() shifts the other patterns forward and erase() cuts off the rest; a pattern
            // that was not there changes nothing.
            patterns.erase(std::remove(patterns.begin(), patterns.end(), pattern),
                           patterns.end());
        }
    }
    if (!known) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Logged off publisher: " << address(publisher)
            << " attempted to unregister from: " << pattern.str();
        return -1;
    }
    KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Unregistering publisher: " << publisher->name()
                                           << " from model: " << pattern.str();
    const std::int32_t rc = d_config.publisherRegistry->unregisterPublisher(publisher, pattern);
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Unregistering publisher: " << publisher->name() << " from model: "
            << pattern.str() << " failed." << "  Ret: " << rc;
        return rc * 10 - 2;
    }
    return 0;
}

void Engine::unregisterPublisherFromAll(moqip::Publisher2 *publisher)
{
    bool known = false;
    {
        std::unique_lock<std::shared_mutex> lock(d_publishersLock);
        auto found = d_publishers.find(publisher);
        if (found != d_publishers.end()) {
            known = true;
            // The publisher stays logged on with no patterns, so a later change of its machine's
            // state yields no events for it.
            found->second->patterns.clear();
        }
    }
    if (!known) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Logged off publisher: " << address(publisher)
            << " attempted to unregister from all models";
        return;
    }
    KIVL_LOG_STREAM(kivl_Severity::e_INFO)
        << "Unregistering publisher: " << publisher->name() << "from all models.";
    d_config.publisherRegistry->unregisterPublisherFromAll(publisher);
}

// ---------------------------------------------------------------------------
// Machine states

void Engine::machineStateChanged(const std::pmr::vector<void *> &cookies)
{
    // Patterns are gathered in a set, so three publishers of one pattern coming up lead to one
    // NEW_PUBLISHER event. For those going down the publishers are kept, because models are
    // stopped for each of them.
    std::set<moxu::Symbol>                                     up;
    std::map<moxu::Symbol, std::vector<moqip::Publisher2 *>>   down;
    {
        std::shared_lock<std::shared_mutex> lock(d_publishersLock);
        std::ostringstream text;
        text << "Handling Machine State events for publishers: ";
        for (void *cookie : cookies) {
            // Each cookie is the info address that registerPublisher gave to the machine. The lock
            // keeps the map and the pattern lists still while they are read.
            const auto *info  = static_cast<const Engine_PublisherInfo *>(cookie);
            // States 0 and 1 count as up and higher ones as down. An info without a machine is
            // taken as 0.
            const int   state = info->machine ? info->machine->state() : 0;
            text << info->publisher->name() << "(" << (state > 1 ? "DOWN" : "UP") << ") ";
            for (const moxu::Symbol &pattern : info->patterns) {
                if (state == 0 || state == 1) {
                    up.insert(pattern);
                }
                else {
                    down[pattern].push_back(info->publisher);
                }
            }
        }
        KIVL_LOG_STREAM(kivl_Severity::e_INFO) << text.str();
    }
    // Events are sent after the lock is released, so queuing them does not hold up a log-on or
    // log-off.
    for (const moxu::Symbol &pattern : up) {
        broadcast(Engine_Event::e_NEW_PUBLISHER, nullptr, &pattern);
    }
    if (!d_config.inactiveMachinePolicy) {
        return;
    }
    for (const auto &entry : down) {
        // Preset to keep, so that models go on running if the policy leaves the value alone.
        int action = EngineInactiveMachinePolicy::e_KEEP;
        d_config.inactiveMachinePolicy->actionFor(&action, entry.first.str());
        if (action != EngineInactiveMachinePolicy::e_STOP_MODELS) {
            continue;
        }
        for (moqip::Publisher2 *publisher : entry.second) {
            // One event for each publisher and pattern. The pattern is copied into the event, as
            // the map ends with this function.
            broadcast(Engine_Event::e_STOP_PUBLISHER_MODELS, publisher, &entry.first);
        }
    }
}

int Engine::priority() { return d_config.machineStateObserverPriority; }

// ---------------------------------------------------------------------------
// Model pool face

Model *Engine::getModel(const ModelKey               &key,
                        const moqit::ModelDescriptor &descriptor,
                        std::int64_t                  initialValue)
{
    // Routers exist only in a started engine, whose partitions all exist.
    return d_partitions[modelQueueOf(key.modelId)]->getModel(key, descriptor, initialValue);
}

void Engine::releaseModel(Model *model)
{
    // A null model is ignored. The partition is worked out again from the model's id, which
    // therefore must not have changed since getModel.
    if (model) {
        d_partitions[modelQueueOf(model->modelId)]->releaseModel(model);
    }
}

// The index is not checked and has to be below the number of model queues. The entry is null until
// the queue has been created.
Engine_ModelRouter *Engine::modelPartition(int index) const { return d_partitions[index]; }

Router *Engine::router(int index) const { return d_routers[index]; }

// ---------------------------------------------------------------------------
// Processing

void Engine::account(Engine_Event &event, int result, bool broadcast)
{
    // A result of 0 is an acceptance and is counted, 1 is silent and means that the event did not
    // concern this queue, and any other value is logged as an error. A broadcast may be counted by
    // several workers at once, so it needs the atomic increment.
    if (result == 0) {
        if (broadcast) {
            ++event.processingRouters;
        }
        else {
            // An event on one queue is counted, completed and reset by the
            // one thread that processes it: no other writer to lock out.
            event.processingRouters.store(
                event.processingRouters.load(std::memory_order_relaxed) + 1,
                std::memory_order_relaxed);
        }
    }
    else if (result != 1) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Error processing event." << "  Ret: " << result << event;
    }
}

int Engine::deliverToRouter(Router *router, Engine_Event &event)
{
    switch (event.type) {
    case Engine_Event::e_PUBLISHER_REQUEST: {
        // Batch mode is switched on for a chain of two or more requests and off again after the
        // loop, even when the loop stops early.
        const bool batch = event.request() && event.request()->nextRequest;
        if (batch) {
            router->setBatchMode(true);
        }
        int result = 0;
        for (const moqit::PublisherRequest *r = event.request(); r;
             r = r->nextRequest.get()) {
            switch (r->type) {
            case moqit::PublisherRequest::e_SUBSCRIBE:   result = router->subscribe(*r); break;
            case moqit::PublisherRequest::e_RESUBSCRIBE: result = router->resubscribe(*r); break;
            case moqit::PublisherRequest::e_UNSUBSCRIBE:
                result = router->unsubscribe(r->subscriber, r->subscriptionId);
                break;
            case moqit::PublisherRequest::e_RECAP_REQUEST: result = router->requestRecap(*r); break;
            case moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION:
                result = router->updateSubscription(*r);
                break;
            default: result = -100; break;
            }
            // The first result other than 0 ends the chain and becomes the result of the whole
            // event. If the second of three requests returns 1, the third is not tried.
            if (result != 0) {
                break;
            }
        }
        if (batch) {
            router->setBatchMode(false);
        }
        return result;
    }
    case Engine_Event::e_SUBSCRIPTION_EVENT:
        // An event without its payload counts as not concerning the router, as in the cases that
        // follow.
        return event.subscriberEvent() ? router->onSubscriptionEvent(*event.subscriberEvent()) : 1;
    case Engine_Event::e_SUBSCRIBE_RESPONSE:
        return event.response() ? router->onSubscribeResponse(*event.response()) : 1;
    case Engine_Event::e_RESUBSCRIBE_RESPONSE:
        return event.response() ? router->onResubscribeResponse(*event.response()) : 1;
    case Engine_Event::e_RESOLVE_RESPONSE:
        return event.resolveResponse() ? router->onResolveResponse(*event.resolveResponse()) : 1;
    case Engine_Event::e_RECAP:
        // Hands over the shared pointer itself, so the router can keep the record alive beyond
        // this event.
        return event.sharedData ? router->onRecap(event.sharedData) : 1;
    case Engine_Event::e_PUBLISHER_LOGOFF:
        // This kind and the other notices that reach all routers return 0 without asking the
        // router, which is why alwaysBroadcast lists them.
        router->onPublisherLogoff(event.publisher, event.gracefulShutdown);
        return 0;
    case Engine_Event::e_SUBSCRIBER_LOGOFF:
        router->subscriberLogoff(event.subscriber);
        return 0;
    case Engine_Event::e_NEW_PUBLISHER:
        router->onNewPublisher(event.pattern);
        return 0;
    case Engine_Event::e_CANCEL_SUBSCRIPTION:
        return router->cancelSubscription(event.uniqueSubscriptionId);
    case Engine_Event::e_STOP_PUBLISHER_MODELS:
        router->stopPublisherModels(event.publisher, event.pattern);
        return 0;
    case Engine_Event::e_UNBLACKLIST_PUBLISHER:
        router->unblacklistPublisher(event.publisher);
        return 0;
    case Engine_Event::e_SUBSCRIPTION_ISOLATION:
        router->runIsolationMaintenance();
        return 0;
    case Engine_Event::e_REQUEST_TIMEOUT_MAINTENANCE:
        router->checkResponseTimeouts();
        return 0;
    default:
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << k_ERROR_PREFIX << "Unhandled event type: " << event.type;
        return 0;
    }
}

int Engine::deliverToModel(Engine_ModelRouter *partition, Engine_Event &event)
{
    switch (event.type) {
    case Engine_Event::e_SYNC:
        // Until the router side has been handled everywhere and reset.
        while (event.syncTarget->reuseCount.load(std::memory_order_acquire) < event.gen) {
            kyrmt::ThreadUtil::yield();
        }
        return 0;
    case Engine_Event::e_PUBLISHER_LOGOFF:
        // There is nothing to do but pass through the queue: once each model queue has reached
        // this event, the updates queued before it are done, and logoffPublisher can stop waiting.
        return 0;
    case Engine_Event::e_UPDATE:
        return deliverData(partition, event.data(), false);
    case Engine_Event::e_RECAP:
        return deliverData(partition, event.sharedData.get(), true);
    default:
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << k_ERROR_PREFIX << "Unhandled event type: " << event.type;
        return 0;
    }
}

void Engine::complete(Engine_Event &event, bool subscriptions)
{
    // Has to run once for each event, or the counter that awaitCompletion relies on would be
    // wrong. After the post the waiting thread may return and take the waiter with it, so it is
    // not touched again.
    if (event.waiter) {
        Engine_EventWaiter *waiter = event.waiter;
        if (++waiter->counter <= 0) {
            waiter->semaphore.post();
        }
    }
    if (subscriptions) {
        // Calls back for every request of the chain, including those left out after an early stop.
        // The result is not passed on; the callback gets just the request.
        for (const moqit::PublisherRequest *r = event.request(); r;
             r = r->nextRequest.get()) {
            if (r->callback) {
                r->callback(*r);
            }
        }
    }
    const int routers = event.processingRouters.load();
    // Throttled by the engine's clock, because an update for a model that is no longer held lands
    // here, and there may be a great many of those.
    if (routers == 0) {
        if (d_notProcessedThrottle.allow(now())) {
            KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Event not processed by any Router." << event;
        }
    }
    else if (routers >= 2 && !alwaysBroadcast(event.type, subscriptions)) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << k_ERROR_PREFIX << "Event processed by multiple Routers." << "  NumRouters: "
            << routers << ", Event: " << event;
    }
}

void Engine::processSubscriptionEvent(int, void *userData, PoolEvent *event)
{
    if (event->type == PoolEvent::e_QUEUE_EMPTY) {
        return;
    }
    // The notice comes when the event has been processed, for a broadcast after its last queue. By
    // then the count holds the acceptances of all routers.
    if (event->type == PoolEvent::e_PROCESSED) {
        complete(event->context, true);
        return;
    }
    Engine_Event &e = event->context;
    account(e, deliverToRouter(static_cast<Router *>(userData), e), event->broadcast);
    // Completes an event on a single queue right here if no notice will come for it. Without both
    // tests an event could be completed twice, here and by its notice.
    if (!event->broadcast && completesInCall()) {
        complete(e, true);
    }
}

void Engine::processModelEvent(int, void *userData, PoolEvent *event)
{
    auto *partition = static_cast<Engine_ModelRouter *>(userData);
    // The held model has to be unlocked as soon as the run ends or the queue is empty; otherwise a
    // thread that needs this model would wait until the next update arrives.
    if (event->type == PoolEvent::e_QUEUE_EMPTY || event->type == PoolEvent::e_RUN_END) {
        partition->releaseHeldModel();
        return;
    }
    if (event->type == PoolEvent::e_PROCESSED) {
        complete(event->context, false);
        return;
    }
    Engine_Event &e = event->context;
    if (e.type != Engine_Event::e_UPDATE) {
        // A barrier, a recap or a log-off may wait for, or lead to, work on
        // the model on other threads.
        partition->releaseHeldModel();
    }
    // Runs after any needed release of the held model, so a SYNC does not wait with a model locked
    // that the router may need in order to finish.
    account(e, deliverToModel(partition, e), event->broadcast);
    // Same rule as for the subscription pool: complete here if no notice follows, otherwise leave
    // it to the notice.
    if (!event->broadcast && completesInCall()) {
        complete(e, false);
    }
}

}  // namespace moqr
