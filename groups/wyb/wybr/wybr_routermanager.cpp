#include <wybr_routermanager.h>

#include <wybr_commandhandler.h>
#include <wybr_routeridowners.h>
#include <wybr_urlhandlermanager.h>

#include <wybi_routercommand.h>
#include <wybp_messageutil.h>
#include <wybp_optionsiterator.h>

#include <kemmt_threadpool.h>
#include <kemmt_timereventscheduler.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrh_defaultstringhash.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_semaphore.h>
#include <kyrs_cycleclock.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_statictls.h>
#include <moxd_multifixedqueuethreadpool.h>
#include <moxst_statcontext.h>
#include <moxst_statvalue.h>
#include <moxst_statvalueprinter.h>

#include <sched.h>

#include <algorithm>
#include <climits>
#include <sstream>

namespace wybr {
namespace {

KIVL_LOG_SET_CATEGORY("WYB.R.ROUTERMANAGER");

using wybp::MessageHeader;
using wybp::MessageUtil;

typedef moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue,
                                        RouterManager_MessageContext>
    QueuePool;
typedef QueuePool::Event Event;

const int k_QUEUE_CAPACITY   = 51200;
const int k_HIGH_WATERMARK   = 20480;
const std::int64_t k_SECOND  = 1000000000;
const std::int64_t k_SPIN_BEFORE_WAIT = 20000;

// Depth of `processEvent` calls on this thread: non-zero on a queue thread
// (or inside an inline queue run), where waiting for the queues would hang.
KYRS_STATIC_TLS int t_depth = 0;

// An inline run put events on queues that nobody drains yet.
KYRS_STATIC_TLS bool t_undrained = false;

// When the last event this thread processed for (`manager`, `queue`)
// ended, while no wait has come since (see `processEvent`).
// Managers are told apart by a number never reused, so that a manager made
// where an ended one lived never takes that one's time.
struct QueueClock {
    std::uint64_t manager = 0;
    int           queue   = -1;
    std::int64_t  lastEnd = 0;
};
KYRS_STATIC_TLS QueueClock t_clock;

// The manager whose event this thread is processing, if any.  Its queues
// cannot stop under the thread, so the entry needs no read lock there (a
// handler answering inside its delivery).
KYRS_STATIC_TLS const void *t_processing = nullptr;

std::atomic<std::uint64_t> s_managers{0};

std::int64_t now() { return kyrs::HighResolutionTimer::nanoseconds(); }

// The time an event begins and ends at, read once per event on a busy
// queue: the cycle clock's, since the timer's system clock read (with the
// ordering it imposes) cost about a sixth of routing a short event.
std::int64_t eventNow() { return kyrs::CycleClock::nanoseconds(); }

// Runs `route(start)`, the routing of one event of queue `queueIndex` of
// the manager `manager` (numbered `instance`), as this thread's
// processing, beginning at `start`: when the event was taken straight
// after the previous one (the pool reports every wait as an empty queue
// first), the moment that one ended, so that a busy queue reads the clock
// once per event.  Returns the nanoseconds it took.
template <class ROUTE>
std::int64_t routeTimed(const void *manager, std::uint64_t instance, int queueIndex,
                        const ROUTE &route)
{
    QueueClock &clock = t_clock;
    ++t_depth;
    const void *const outer = t_processing;
    t_processing            = manager;
    const bool         busy  = clock.manager == instance && clock.queue == queueIndex;
    const std::int64_t start = busy ? clock.lastEnd : eventNow();
    route(start);
    const std::int64_t end = eventNow();
    clock.manager = instance;
    clock.queue   = queueIndex;
    clock.lastEnd = end;
    t_processing  = outer;
    --t_depth;
    return end - start;
}

// Adds one queue's outcome of a broadcast to what the queues counted so far
// (read by the last queue, after the pool's count of pending queues).
void addOutcome(RouterManager_MessageContext *context, const RouterManager_Outcome &outcome)
{
    if (outcome.successes != 0) {
        context->numSuccesses += outcome.successes;
    }
    if (outcome.handlerNotFound != 0) {
        context->numHandlerNotFound += outcome.handlerNotFound;
    }
    if (outcome.badUrls != 0) {
        context->numBadUrls += outcome.badUrls;
    }
}

std::string printedMessage(const kuwb::Blob &message, int verbose)
{
    std::ostringstream out;
    MessageUtil::print(out, message, verbose);
    return out.str();
}

const char *handlerNameOf(const wybip::WybHandler *handler)
{
    return handler ? handler->name() : "(null)";
}

// A command to the router itself, carried out on the caller's thread.
bool isRouterCommand(const MessageHeader &header)
{
    return (!header.url.empty() && header.url[0] == '.')
           || (header.sessionId == 0 && header.requestId == 0);
}

// A request that opens a session or stands alone: its queue is chosen by
// turn or group, after the sender's log-on and group checks.
bool isNewRequest(const MessageHeader &header)
{
    return header.opcode == MessageHeader::e_REQUEST
           && ((header.flags & MessageHeader::e_NEW_SESSION) || header.sessionId == 0);
}

// Routes a message through `router` at `time`, counting what the router
// made of it in `outcome`.
void routeMessage(Router                            *router,
                  RouterManager_RoutedMessage       &routed,
                  std::string_view                   requestGroup,
                  std::int64_t                       time,
                  RouterManager_Outcome             *outcome)
{
    // The routed message keeps its blob until it is reset: a request may
    // take its header's URL share over.
    const int rc = router->handleMessage(routed.source, &routed.header, requestGroup,
                                         &routed.message, time);
    switch (rc) {
    case 0:
        ++outcome->successes;
        break;
    case 1:
        ++outcome->badUrls;
        break;
    case 2:
        ++outcome->handlerNotFound;
        break;
    case 3:
    case 4:
        break;
    case 5:
    case 6:
        KIVL_LOG_WARN << "[WYB DROPPED MESSAGE] Router received request from client with "
                      << (rc == 5 ? "existing sessionId" : "existing requestId")
                      << ".  Ignoring.  Source: " << handlerNameOf(routed.source)
                      << ", Message: " << printedMessage(routed.message, 0);
        break;
    default:
        KIVL_LOG_ERROR << "[WYB WARNING] Router returned error result when handling "
                          "message.  Source: "
                       << handlerNameOf(routed.source) << ", Ret: " << rc
                       << ", Message: " << printedMessage(routed.message, 0);
        break;
    }
}

// The slow-event line of an event that took `took` nanoseconds, named by
// `print` (which writes what it was).
template <class PRINT>
void logSlowEvent(const PRINT &print, std::int64_t took)
{
    KIVL_LOG_INFO << "Processing " << [&] {
        std::ostringstream out;
        print(out);
        out << " took ";
        moxst::StatValuePrinter::printTimeInterval(out, took, 2);
        return out.str();
    }();
}

// A routed message as the slow-event line names it.
void printRouted(std::ostream &out, const RouterManager_RoutedMessage &routed)
{
    MessageUtil::print(out, routed.message);
    out << " (transformed)";
}

// The sender of an event as the slow-event line names it.
void printSource(std::ostream &out, const RouterManager_RoutedMessage &routed)
{
    if (routed.source) {
        out << " from " << routed.source->name();
    }
}

// Holds the entry lock for reading: a reader counts itself in, then checks
// that the writer (the destructor) has not closed the entry; while it has,
// readers spin with a zero-length sleep.  The count is sequentially
// consistent before the check and the writer's flag before its look at the
// count, so that one of the two always sees the other.
class ReadGuard {
  public:
    ReadGuard(kyrmt::SpreadCounter *readers, const std::atomic<bool> *closed)
    : d_readers_p(readers)
    {
        for (;;) {
            d_slot = d_readers_p->increment();
            if (!closed->load(std::memory_order_seq_cst)) {
                return;
            }
            d_readers_p->decrement(d_slot);
            sched_yield();
        }
    }
    ~ReadGuard() { d_readers_p->decrement(d_slot); }
    ReadGuard(const ReadGuard &)            = delete;
    ReadGuard &operator=(const ReadGuard &) = delete;

  private:
    kyrmt::SpreadCounter *d_readers_p;
    int                   d_slot = 0;
};

}  // namespace

// The answers a queue's thread queued on its own queue (see
// `queueOwnAnswer`), oldest first: a ring whose slots are kept and reused
// as a pooled event's context is, doubled when full.  The answer taken
// last is routed where it lies, and the ring keeps one slot spare for it:
// so while it is routed (it may answer again) the ring neither grows nor
// reaches it, and a push it cannot take goes to an event instead.
// Touched by its queue's draining thread only, and by `stop` once the
// queues are done.
class OwnAnswers {
  public:
    // The back slot for a new answer, for the caller to fill; null when
    // the ring is full while an answer is routed.
    RouterManager_RoutedMessage *push()
    {
        if (d_count + 1 >= d_slots.size()) {
            if (d_routing) {
                return nullptr;
            }
            grow();
        }
        RouterManager_RoutedMessage &slot = d_slots[(d_head + d_count) & (d_slots.size() - 1)];
        ++d_count;
        return &slot;
    }

    // Gives back the slot the last `push` returned, unfilled.
    void unpush() { --d_count; }

    // The oldest answer, out of the ring but in its slot until `release`.
    RouterManager_RoutedMessage &take()
    {
        RouterManager_RoutedMessage &slot = d_slots[d_head];
        d_head    = (d_head + 1) & (d_slots.size() - 1);
        --d_count;
        d_routing = true;
        return slot;
    }

    // Lets go of what the answer `take` returned holds.
    void release(RouterManager_RoutedMessage *slot)
    {
        slot->source = nullptr;
        slot->header.reset();
        slot->message.removeAll();
        d_routing = false;
    }

    // Drops every answer (their calls will not come).
    void clear()
    {
        while (d_count > 0) {
            release(&take());
        }
        d_head = 0;
    }

  private:
    void grow()
    {
        std::vector<RouterManager_RoutedMessage> slots(std::max<std::size_t>(16, 2 * d_slots.size()));
        for (std::size_t i = 0; i < d_count; ++i) {
            RouterManager_RoutedMessage &from = d_slots[(d_head + i) & (d_slots.size() - 1)];
            slots[i].source  = from.source;
            slots[i].header  = std::move(from.header);
            slots[i].message = std::move(from.message);
        }
        d_slots.swap(slots);
        d_head = 0;
    }

    std::vector<RouterManager_RoutedMessage> d_slots;   // a power of two of them, or none
    std::size_t                              d_head    = 0;
    std::size_t                              d_count   = 0;
    bool                                     d_routing = false;
};

// A queue's own answers, on lines of their own.
struct alignas(64) OwnAnswerQueue {
    OwnAnswers answers;
};

struct RouterManager::Imp {
    // The counters that requests change: the round robin of the delivering
    // threads and the router ids the routers' threads hand out.  They keep
    // a cache line of their own: beside the members every entry reads, each
    // new request took that line away from the delivering threads.
    struct alignas(64) IdCounters {
        std::atomic<std::uint32_t> roundRobin{0};
        std::atomic<std::uint32_t> sessionIds{0};
        std::atomic<std::uint32_t> sessionlessIds{0};
    };

    IdCounters                                 ids;
    std::unique_ptr<kemmt::ThreadPool>         ownedThreadPool;
    kemmt::ThreadPool                         *threadPool = nullptr;
    std::unique_ptr<QueuePool>                 pool;
    kyrma::ManagedPtr<moxst::StatContext>      routersStats;
    std::vector<kyrma::ManagedPtr<moxst::StatContext>> routerStats;
    std::vector<Router *>                      routers;
    // With several queues: which queue handed out each router id.
    std::unique_ptr<RouterIdOwners>            idOwners;
    std::vector<OwnAnswerQueue>                ownAnswers;   // per queue
    int  groupClock = 0, timeoutClock = 0, commandClock = 0;
    bool groupScheduled = false, timeoutScheduled = false, commandScheduled = false;
};

void RouterManager_MessageContext::reset()
{
    // Only an internal event or one on every queue sets anything past the
    // third line: a message routed on one queue leaves those lines alone.
    const bool beyond = isInternal() || everyQueue;
    timestamp = 0;
    source    = nullptr;
    header.reset();
    message.removeAll();
    requestGroup.clear();
    logoff = requestGroupCheck = timeoutCheck = handlerAvailable = drain = false;
    healthReport = everyQueue = false;
    completionLatch = nullptr;
    timeoutTime     = 0;
    if (!beyond) {
        return;
    }
    if (healthCallback) {
        healthCallback = nullptr;
    }
    logoffReason.clear();
    // The next user gets the context through the pool, which orders these.
    numSuccesses.store(0, std::memory_order_relaxed);
    numHandlerNotFound.store(0, std::memory_order_relaxed);
    numBadUrls.store(0, std::memory_order_relaxed);
}

int RouterManager::strategyBits(const std::vector<int> &codes)
{
    int bits = 0;
    for (int code : codes) {
        switch (code) {
        case 1: bits |= 0x1; break;
        case 2: bits |= 0x4; break;
        case 3: bits |= 0x20; break;
        case 4: bits |= 0x10; break;
        default: break;
        }
    }
    return bits;
}

std::map<std::string, std::set<std::string>> RouterManager::aliasMap(
                  const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::map<std::string, std::set<std::string>> map;
    for (const auto &pair : pairs) {
        std::set<std::string> machines;
        std::istringstream    second(pair.second);
        for (std::string word; second >> word;) {
            machines.insert(word);
        }
        if (machines.empty()) {
            continue;
        }
        std::istringstream first(pair.first);
        for (std::string word; first >> word;) {
            map[word] = machines;
        }
    }
    return map;
}

kyrma::Allocator *RouterManager::componentAllocator(std::string_view) const
{
    return d_allocator_p;
}

RouterManager::RouterManager(const RouterManagerConfig &config, kyrma::Allocator *allocator)
: d_config(config)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_imp(new Imp)
, d_instance(s_managers.fetch_add(1, std::memory_order_relaxed) + 1)
{
    const RoutingOptions &routing = d_config.routing;

    UrlHandlerManager_Configuration urls;
    urls.localHostName      = d_config.localHostName;
    urls.localAliases       = routing.urlHandlerList;
    urls.statisticsParent   = d_config.statContext;
    urls.dataCenter         = static_cast<int>(d_config.selectorSetting);
    urls.dcaMinNumber       = static_cast<int>(routing.dcaMinNumber);
    urls.dcaMinRatio        = routing.dcaMinRatio;
    urls.selectionStrategy  = strategyBits(routing.selectionStrategies);
    urls.restrictedServices = aliasMap(routing.urlAliases);
    urls.handlerAvailableCallback = [this] { handlerAvailable(); };
    d_urls.reset(new UrlHandlerManager(urls, componentAllocator("Url Handler Manager")));

    CommandHandler_Configuration commands;
    commands.router                = this;
    commands.urlHandlerManager     = d_urls.get();
    commands.blobBufferFactory     = d_config.blobBufferFactory;
    commands.machineStateManager   = d_config.machineStateManager;
    commands.urlRegisteredCallback = d_config.commandCallback;
    if (routing.commandTimes) {
        commands.healthChecksEnabled   = true;
        commands.downgradeTime         = routing.commandTimes->downgradeSeconds * k_SECOND;
        commands.disconnectTime        = routing.commandTimes->disconnectSeconds * k_SECOND;
        commands.disconnectAlarmTime   = routing.commandTimes->disconnectAlarmSeconds * k_SECOND;
        commands.maxDowngradedHandlers = routing.commandTimes->maxDowngradedHandlers;
    }
    commands.healthProvider = d_config.healthReporter
                                  ? d_config.healthReporter
                                  : [this](const std::function<void(int)> &completion) {
                                        reportHealth(completion);
                                    };
    d_commands.reset(new CommandHandler(commands, d_allocator_p));

    const int numQueues = static_cast<int>(std::max<std::uint32_t>(routing.numQueues, 1));
    if (!d_config.noThreadPool) {
        if (d_config.threadPool) {
            d_imp->threadPool = d_config.threadPool;
        }
        else {
            d_imp->ownedThreadPool.reset(new kemmt::ThreadPool(
                d_config.threadAttributes, numQueues, numQueues, INT_MAX, d_allocator_p));
            d_imp->ownedThreadPool->start();
            d_imp->threadPool = d_imp->ownedThreadPool.get();
        }
    }

    QueuePool::Config pool(
        numQueues,
        [this](int queueIndex, void *userData, Event *event, std::int64_t) {
            processEvent(queueIndex, static_cast<Router *>(userData), event);
        },
        [this, numQueues](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *ret, int index,
               kyrma::Allocator *alloc) -> QueuePool::Queue * {
            const std::string name = "Router " + std::to_string(index);
            moxst::StatContext *stats = nullptr;
            if (d_imp->routersStats) {
                moxst::StatContextConfiguration child(name, d_allocator_p);
                const int C = moxst::StatValue::e_CONTINUOUS;
                child.value("Sessions", C, 0)
                    .value("Session Requests", C, 0)
                    .value("Sessionless Requests", C, 0)
                    .value("Requests", C, 0)
                    .value("Responses", C, 0)
                    .value("Retry Requests", C, 0);
                d_imp->routerStats[index] = d_imp->routersStats->addSubcontext(child);
                stats                     = d_imp->routerStats[index].get();
            }
            RouterConfig router;
            router.deliverHook     = d_config.deliverHook;
            router.maxRetries      = d_config.routing.maxRetries;
            router.rateWindowLimit = d_config.routing.rateWindowLimit;
            router.noHandlerPolicy = d_config.routing.noHandlerPolicy;
            router.routerTimeouts  = d_config.routing.routerTimeouts;
            router.cancelReasons   = d_config.routing.cancelReasons;
            router.idOwners        = d_imp->idOwners.get();
            router.queueIndex      = index;
            // One queue, one router, drained by one thread at a time: no
            // other thread hands out ids.  (Inline drains may run on
            // several producers at once.)
            router.soleIdUser      = numQueues == 1 && !d_config.noThreadPool;
            kyrma::Allocator *routerAllocator = componentAllocator(name);
            void   *memory = routerAllocator->allocate(sizeof(Router));
            Router *created = ::new (memory)
                Router(router, this, d_urls.get(), &d_imp->ids.sessionIds,
                       &d_imp->ids.sessionlessIds,
                       d_config.blobBufferFactory, stats, routerAllocator);
            ret->userData = kyrma::ManagedPtr<void>(created, routerAllocator);
            ret->name     = name;
            d_imp->routers[index] = created;

            QueuePool::Queue *queue = QueuePool::newQueue(alloc, k_QUEUE_CAPACITY, alloc);
            queue->criticalWatermark = INT_MAX;
            queue->highWatermark     = k_HIGH_WATERMARK;
            queue->lowWatermark      = 0;
            if (d_config.routing.queueMonitoring) {
                queue->stateCallback = [name](moxd::MonitoredFixedQueueState::Value state) {
                    moxd::MonitoredFixedQueueUtil::logStateChange(
                        name, "[WYB WARNING] ", 0, k_HIGH_WATERMARK, k_QUEUE_CAPACITY, state);
                };
            }
            return queue;
        },
        d_allocator_p);
    pool.threadPool            = d_imp->threadPool;
    pool.dedicatedThreads      = (d_config.queuePoolSetting & 1) == 0;
    pool.name                  = "Router";
    pool.createStatSubcontext  = true;
    // Broadcasts only: an event on one queue is completed where it is
    // processed (see `processEvent`).
    pool.processedNotification = 1;
    pool.monitorLogPrefix      = "[WYB WARNING] ";
    // A handler answering inside its delivery queues the answer on the
    // queue that delivered: kept on that thread, it costs no hand-off.
    pool.batchOwnPushes        = true;
    // An answer from a handler on another thread often comes back within
    // microseconds: the queue thread looking that long for it saves its
    // wake-up; longer looks cost requests in flight more than they save.
    pool.spinBeforeWait        = k_SPIN_BEFORE_WAIT;
    // ... and such an answer costs no event at all when its own queue is the
    // one that routes it.
    pool.ownCallCallback       = [this](int queueIndex, void *userData, std::int64_t) {
        processOwnAnswer(queueIndex, static_cast<Router *>(userData));
    };
    if (numQueues > 1) {
        d_imp->idOwners.reset(new RouterIdOwners());
    }
    d_imp->routerStats.resize(static_cast<std::size_t>(numQueues));
    d_imp->routers.assign(static_cast<std::size_t>(numQueues), nullptr);
    d_imp->ownAnswers = std::vector<OwnAnswerQueue>(static_cast<std::size_t>(numQueues));
    d_imp->pool.reset(new QueuePool(pool, componentAllocator("Queue Pool")));

    if (d_config.statContext) {
        moxst::StatContextConfiguration routers("Routers", d_allocator_p);
        const int C = moxst::StatValue::e_CONTINUOUS;
        routers.value("Sessions", C, 0)
            .value("Session Requests", C, 0)
            .value("Sessionless Requests", C, 0)
            .value("Requests", C, 0)
            .value("Responses", C, 0)
            .value("Retry Requests", C, 0);
        d_imp->routersStats = d_config.statContext->addSubcontext(routers);
    }
    d_config.routing.routerTimeouts = d_config.routing.timeoutsEnabled;
}

RouterManager::~RouterManager()
{
    // The clocks go first: a clock's callback takes the entry lock, which
    // the writer below would hold against it while `stop` waits for it.
    stop();
    // No entry may still be running while the pool goes.
    d_entryClosed.store(true, std::memory_order_seq_cst);
    while (!d_entryReaders.isZero()) {
        sched_yield();
    }
    d_imp->pool.reset();
    d_imp->routerStats.clear();
    d_imp->routersStats.reset();
    d_commands.reset();
    d_urls.reset();
    if (d_imp->ownedThreadPool) {
        d_imp->ownedThreadPool->stop();
    }
}

int RouterManager::start()
{
    ReadGuard guard(&d_entryReaders, &d_entryClosed);
    const int rc = d_imp->pool->start();
    if (rc != 0) {
        return rc;
    }
    kemmt::TimerEventScheduler *scheduler = d_config.timerEventScheduler;
    if (scheduler) {
        const kyrs::TimeInterval second(1, 0);
        if (d_config.routing.requestGroupsEnabled) {
            d_imp->groupClock     = scheduler->startClock(second, [this] {
                checkRequestGroups();
            });
            d_imp->groupScheduled = true;
        }
        if (d_config.routing.timeoutsEnabled) {
            d_imp->timeoutClock     = scheduler->startClock(second, [this] {
                checkTimeouts(now());
            });
            d_imp->timeoutScheduled = true;
        }
        if (d_config.routing.commandTimes) {
            d_imp->commandClock     = scheduler->startClock(kyrs::TimeInterval(5, 0), [this] {
                d_commands->checkHealth(now());
            });
            d_imp->commandScheduled = true;
        }
    }
    return 0;
}

void RouterManager::stop()
{
    d_imp->pool->stop();
    // Answers queued behind the stop items: dropped, as their events are.
    for (OwnAnswerQueue &own : d_imp->ownAnswers) {
        own.answers.clear();
    }
    kemmt::TimerEventScheduler *scheduler = d_config.timerEventScheduler;
    if (scheduler) {
        if (d_imp->groupScheduled) {
            scheduler->cancelClock(d_imp->groupClock, true);
            d_imp->groupScheduled = false;
        }
        if (d_imp->timeoutScheduled) {
            scheduler->cancelClock(d_imp->timeoutClock, true);
            d_imp->timeoutScheduled = false;
        }
        if (d_imp->commandScheduled) {
            scheduler->cancelClock(d_imp->commandClock, true);
            d_imp->commandScheduled = false;
        }
    }
}

void RouterManager::setFallbackHandler(wybip::WybHandler *handler)
{
    ReadGuard guard(&d_entryReaders, &d_entryClosed);
    d_urls->setFallbackHandler(handler);
}

int RouterManager::numRouterRecords() const
{
    int total = 0;
    for (const Router *router : d_imp->routers) {
        if (router) {
            total += router->numRequests() + router->numGroups() + router->numBuffered()
                     + router->numTimeouts();
        }
    }
    return total;
}

int RouterManager::numHandlerRecords() const
{
    int total = 0;
    for (const Router *router : d_imp->routers) {
        total += router ? router->numHandlers() : 0;
    }
    return total;
}

int RouterManager::numRequests(int queueIndex) const
{
    const Router *router = d_imp->routers.at(static_cast<std::size_t>(queueIndex));
    return router ? router->numRequests() : 0;
}

// ---------------------------------------------------------------------------
// Entry

[[gnu::always_inline]] inline bool RouterManager::endsAtEntry(int                 *rc,
                                                           MessageHeader       *header,
                                                           wybip::WybHandler   *source,
                                                           const kuwb::Blob    &bytes,
                                                           kuwb::Blob          *message)
{
    const int loaded = MessageUtil::loadHeader(header, bytes);
    if (loaded != 0) {
        *rc = loaded * 10 - 1;
        return true;
    }
    if (isRouterCommand(*header)) {
        routeCommand(source, *header, message);
        *rc = 0;
        return true;
    }
    return false;
}

int RouterManager::handleMessage(wybip::WybHandler *source, kuwb::Blob *message)
{
    KIVL_LOG_TRACE << "Received Message.  Source: " << handlerNameOf(source) << ", Message:\n"
                   << printedMessage(*message, 1);
    if (t_processing == this) {
        // A handler answering inside its delivery: the header is read first,
        // since an answer to this very queue needs no event.
        MessageHeader header;
        int           rc;
        if (endsAtEntry(&rc, &header, source, *message, message)) {
            return rc;
        }
        if (queueOwnAnswer(source, &header, *message)) {
            return 0;
        }
        return enqueueMessage(source, message, &header);
    }
    ReadGuard guard(&d_entryReaders, &d_entryClosed);
    return enqueueMessage(source, message, nullptr);
}

int RouterManager::enqueueMessage(wybip::WybHandler *source,
                                  kuwb::Blob        *message,
                                  MessageHeader     *header)
{
    QueuePool::EventPtr event   = d_imp->pool->getEvent();
    Context            &context = event->context;
    context.source              = source;
    context.message             = *message;
    if (header) {
        context.header = std::move(*header);
    }
    else {
        int rc;
        if (endsAtEntry(&rc, &context.header, source, context.message, message)) {
            return rc;
        }
    }
    // An event fresh from the pool carries no internal mark (its reset
    // clears them all): not reading them keeps this thread off the lines
    // they share with what only the queue thread writes.
    enqueueEvent(&event, false);
    return 0;
}

bool RouterManager::queueOwnAnswer(wybip::WybHandler *source,
                                   MessageHeader     *header,
                                   const kuwb::Blob  &message)
{
    if (isNewRequest(*header)) {
        return false;
    }
    QueuePool &pool  = *d_imp->pool;
    const int  owner = answerOwner(*header);
    const int  queue = owner >= 0 ? owner : pool.numQueues() == 1 ? 0 : -1;
    if (queue < 0) {
        return false;   // every queue: only an event reaches them all
    }
    OwnAnswers    &answers = d_imp->ownAnswers[static_cast<std::size_t>(queue)].answers;
    RoutedMessage *slot    = answers.push();
    if (!slot) {
        return false;
    }
    // The call comes only after this thread's routing returns, by which
    // time the slot holds the answer.
    const int rc = pool.enqueueOwnCall(queue, 0);
    if (rc != 0) {
        answers.unpush();
        return rc != 1;
    }
    slot->source  = source;
    slot->header  = std::move(*header);
    slot->message = message;
    return true;
}

int RouterManager::routeCommand(wybip::WybHandler         *source,
                                const MessageHeader       &header,
                                kuwb::Blob                *message)
{
    const bool          wasLoggedOn = d_commands->isLoggedOn(source);
    wybi::RouterCommand command;
    const int           rc = d_commands->handleCommand(&command, source, &header, message);
    if (rc == 1) {
        KIVL_LOG_INFO << "Command not handled by router.  Command: "
                      << [&] {
                             std::ostringstream out;
                             command.print(out, 0, -1);
                             return out.str();
                         }();
    }
    if (wasLoggedOn && command.selectionId() == wybi::RouterCommand::e_LOGOFF
        && !d_commands->isLoggedOn(source)) {
        QueuePool::EventPtr event = d_imp->pool->getEvent();
        event->context.timestamp    = now();
        event->context.source       = source;
        event->context.logoff       = true;
        event->context.logoffReason = command.logoff().reason.value_or("Handler logged off");
        enqueueEvent(&event, true);
    }
    return 0;
}

int RouterManager::readRequestGroup(Context &context)
{
    wybp::OptionsIterator options;
    const int             rc = options.init(context.message);
    if (rc != 0) {
        KIVL_LOG_WARN << "[WYB WARNING] Couldn't load options iterator for message.  Ret: "
                      << rc << ", Message:\n" << printedMessage(context.message, 1);
        return 0;
    }
    for (bool more = options.hasCurrent(); more; more = options.next()) {
        if (options.typeByte() != 34) {
            continue;
        }
        std::vector<char> buffer(64);
        std::string_view  id;
        int read = options.requestGroupId(&id, buffer.data(), static_cast<int>(buffer.size()));
        if (read > 0) {
            buffer.resize(static_cast<std::size_t>(read));
            read = options.requestGroupId(&id, buffer.data(), static_cast<int>(buffer.size()));
        }
        if (read != 0) {
            KIVL_LOG_WARN << "[WYB WARNING] Couldn't load request group id from option.  "
                             "Dropping message and sending back a CancelResponse.  Ret: "
                          << read << ", Message:\n" << printedMessage(context.message, 1);
            return read;
        }
        context.requestGroup.assign(id.data(), id.size());
        return 0;
    }
    return 0;
}

void RouterManager::enqueueEvent(void *eventHolder, bool internal)
{
    QueuePool::EventPtr event = std::move(*static_cast<QueuePool::EventPtr *>(eventHolder));
    Context            &context = event->context;
    QueuePool          &pool    = *d_imp->pool;
    const bool isNew = !internal && isNewRequest(context.header);

    // On a queue thread a log-off cannot wait for the queues: one of them
    // is this thread.
    const bool nested = t_depth > 0;
    // Only a log-off waits, so only a log-off makes the latch's semaphore.
    std::optional<kyrmt::Semaphore> semaphore;
    RouterManager_CompletionLatch   latch;
    if (internal && context.logoff) {
        if (nested) {
            KIVL_LOG_ERROR << "[WYB WARNING] Handler logged off from inside a router "
                              "callback; its log-off is queued without waiting.  Handler: "
                           << handlerNameOf(context.source);
        }
        else {
            semaphore.emplace();
            latch.semaphore         = &*semaphore;
            context.completionLatch = &latch;
        }
    }
    const bool logoffWaits = latch.semaphore != nullptr;

    if (d_config.noThreadPool) {
        // Inline runs drain the queue they push to; inside one, the events
        // wait for the outer run (same queue) or for the drain below.
        event->processInline = !nested;
        if (nested) {
            t_undrained = true;
        }
    }

    int rc;
    if (isNew) {
        if (!d_commands->isLoggedOn(context.source)) {
            KIVL_LOG_WARN << "Received request from logged off handler.  Handler: "
                          << handlerNameOf(context.source);
            return;
        }
        if (d_config.routing.requestGroupsEnabled && readRequestGroup(context) != 0) {
            sendCancelResponse(context, MessageHeader::e_INVALID_REQUEST, 0);
            return;
        }
        // One queue takes every request: no turn to count.
        const std::uint32_t n = static_cast<std::uint32_t>(pool.numQueues());
        const std::uint32_t queue =
            n == 1                        ? 0
            : context.requestGroup.empty() ? d_imp->ids.roundRobin.fetch_add(1) % n
                                           : kyrh::DefaultStringHash::hash(context.requestGroup) % n;
        rc = pool.enqueueEvent(std::move(event), static_cast<int>(queue));
    }
    else if (const int owner = internal ? -1 : answerOwner(context.header); owner >= 0) {
        rc = pool.enqueueEvent(std::move(event), owner);
    }
    else if (pool.numQueues() == 1 && !internal) {
        // "Every queue" is the one queue: the message completes where it
        // is processed, as its broadcast would on its processed notice.
        rc = pool.enqueueEvent(std::move(event), 0);
    }
    else {
        context.everyQueue = true;
        rc = pool.enqueueEvent(std::move(event));
    }

    if (logoffWaits && rc == 0 && latch.count.fetch_sub(1) - 1 < 0) {
        semaphore->wait();
    }
    if (d_config.noThreadPool && !nested) {
        drainPending();
    }
}

int RouterManager::answerOwner(const MessageHeader &header) const
{
    // Only a handler's answers carry router ids: a response or cancel
    // response names a router session, or a sessionless request by its
    // router request id.  No other router can know those ids, so the one
    // that handed them out is the only queue that would act on it.
    const RouterIdOwners *owners = d_imp->idOwners.get();
    if (!owners) {
        return -1;
    }
    if (header.opcode != MessageHeader::e_RESPONSE
        && header.opcode != MessageHeader::e_CANCEL_RESPONSE) {
        return -1;
    }
    return header.sessionId != 0
               ? owners->find(RouterIdOwners::e_SESSION, header.sessionId)
               : owners->find(RouterIdOwners::e_SESSIONLESS, header.requestId);
}

void RouterManager::drainPending()
{
    while (t_undrained) {
        t_undrained = false;
        for (int i = 0; i < d_imp->pool->numQueues(); ++i) {
            QueuePool::EventPtr event = d_imp->pool->getEvent();
            event->context.drain      = true;
            event->processInline      = true;
            d_imp->pool->enqueueEvent(std::move(event), i);
        }
    }
}

void RouterManager::broadcastInternal(const std::function<void(Context &)> &fill)
{
    QueuePool::EventPtr event = d_imp->pool->getEvent();
    event->context.timestamp  = now();
    fill(event->context);
    const bool internal = event->context.isInternal();
    enqueueEvent(&event, internal);
}

void RouterManager::reportHealth(const std::function<void(int)> &callback)
{
    broadcastInternal([&](Context &c) {
        c.healthReport   = static_cast<bool>(callback);
        c.healthCallback = callback;
    });
}

void RouterManager::handlerAvailable()
{
    broadcastInternal([](Context &c) { c.handlerAvailable = true; });
}

void RouterManager::checkRequestGroups()
{
    ReadGuard guard(&d_entryReaders, &d_entryClosed);
    broadcastInternal([](Context &c) { c.requestGroupCheck = true; });
}

void RouterManager::checkTimeouts(std::int64_t time)
{
    ReadGuard guard(&d_entryReaders, &d_entryClosed);
    broadcastInternal([time](Context &c) {
        c.timeoutCheck = true;
        c.timeoutTime  = time;
    });
}

// ---------------------------------------------------------------------------
// Queue threads

void RouterManager::processEvent(int queueIndex, Router *router, void *opaque)
{
    Event      *event = static_cast<Event *>(opaque);
    QueueClock &clock = t_clock;
    if (event->type == Event::e_QUEUE_EMPTY) {
        // The queue may wait now: the next event reads the clock afresh.
        clock.manager = 0;
        return;
    }
    if (event->type == Event::e_PROCESSED) {
        const Context &done = event->context;
        const Outcome  outcome{done.numSuccesses.load(), done.numHandlerNotFound.load(),
                              done.numBadUrls.load()};
        if (completeEvent(event->context, outcome)) {
            clock.manager = 0;   // it called out: time has passed
        }
        return;
    }
    Context           &context = event->context;
    Outcome            outcome;
    const std::int64_t took = routeTimed(this, d_instance, queueIndex, [&](std::int64_t start) {
        routeEvent(router, context, start, &outcome);
    });
    if (took >= d_config.slowProcessingThreshold && !context.drain) {
        logSlowEvent(
            [&context](std::ostream &out) {
                if (context.logoff) {
                    out << "logoff";
                }
                else if (context.requestGroupCheck) {
                    out << "request group check";
                }
                else if (context.timeoutCheck) {
                    out << "timeout check";
                }
                else if (context.handlerAvailable) {
                    out << "handler available";
                }
                else if (context.healthReport) {
                    out << "report health";
                }
                else {
                    printRouted(out, context);
                }
                printSource(out, context);
            },
            took);
    }
    // An event on one queue ends here, as its own processed notice would
    // end it right after this call, with this queue's outcome alone (no
    // other thread counts it); a broadcast ends on its last queue.
    if (!event->broadcast) {
        if (completeEvent(context, outcome)) {
            clock.manager = 0;
        }
    }
    else {
        addOutcome(&context, outcome);
    }
}

void RouterManager::processOwnAnswer(int queueIndex, Router *router)
{
    OwnAnswers        &answers = d_imp->ownAnswers[static_cast<std::size_t>(queueIndex)].answers;
    RoutedMessage     &answer  = answers.take();
    Outcome            outcome;
    const std::int64_t took = routeTimed(this, d_instance, queueIndex, [&](std::int64_t start) {
        routeMessage(router, answer, std::string_view(), start, &outcome);
    });
    if (took >= d_config.slowProcessingThreshold) {
        logSlowEvent(
            [&answer](std::ostream &out) {
                printRouted(out, answer);
                printSource(out, answer);
            },
            took);
    }
    if (completeMessage(answer, outcome)) {
        t_clock.manager = 0;
    }
    // Its shares go now, as an event's would on its return to the pool.
    answers.release(&answer);
}

void RouterManager::routeEvent(Router       *router,
                               Context      &context,
                               std::int64_t  time,
                               Outcome      *outcome)
{
    if (context.drain) {
        return;
    }
    if (context.logoff) {
        router->handlerLoggedOff(context.source, time, context.logoffReason);
        return;
    }
    if (context.requestGroupCheck) {
        router->checkRequestGroups();
        return;
    }
    if (context.timeoutCheck) {
        router->checkTimeouts(context.timeoutTime);
        return;
    }
    if (context.handlerAvailable) {
        router->handlerAvailable(time);
        return;
    }
    if (context.healthReport) {
        return;
    }
    routeMessage(router, context, context.requestGroup, time, outcome);
}

bool RouterManager::completeEvent(Context &context, const Outcome &outcome)
{
    if (!context.isInternal() && !context.completionLatch) {
        return completeMessage(context, outcome);
    }
    if (context.healthReport) {
        const std::int64_t age = (now() - context.timestamp) / 1000000;
        context.healthCallback(static_cast<int>(std::min<std::int64_t>(age, 100)));
    }
    else if (!context.isInternal() && !routedOnce(outcome)) {
        reportOutcome(context, outcome);
    }
    if (RouterManager_CompletionLatch *latch = context.completionLatch) {
        kyrmt::Semaphore *semaphore = latch->semaphore;
        if (latch->count.fetch_add(1) < 0) {
            semaphore->post();
        }
    }
    return true;
}

void RouterManager::reportOutcome(const RoutedMessage &routed, const Outcome &outcome)
{
    const int s = outcome.successes;
    const int n = outcome.handlerNotFound;
    const int b = outcome.badUrls;
    if (s + n + b >= 2) {
        KIVL_LOG_ERROR << "[WYB WARNING] Message handled by multiple routers.  This should "
                          "never happen.  Source: "
                       << handlerNameOf(routed.source) << ", NumSuccesses: " << s
                       << ", NumHandlerNotFound: " << n << ", NumBadUrls: " << b
                       << ", Message: " << printedMessage(routed.message, 0);
    }
    else if (n >= 1) {
        KIVL_LOG_WARN << "[WYB NO HANDLER] Couldn't find suitable handler for request.  "
                         "Source: "
                      << handlerNameOf(routed.source)
                      << ", Message: " << printedMessage(routed.message, 0);
        sendCancelResponse(routed, MessageHeader::e_CANCEL_SERVICE_NOT_FOUND,
                           MessageHeader::e_CANCEL_RETRYABLE);
    }
    else if (b >= 1) {
        KIVL_LOG_WARN << "[WYB DROPPED MESSAGE] Received request with bad URL.  Source: "
                      << handlerNameOf(routed.source)
                      << ", Message: " << printedMessage(routed.message, 0);
        sendCancelResponse(routed, MessageHeader::e_INVALID_REQUEST, 0);
    }
    else if (s == 0) {
        KIVL_LOG_STREAM(routed.header.opcode == MessageHeader::e_REQUEST
                            ? kivl_Severity::e_WARN
                            : kivl_Severity::e_INFO)
            << "[WYB NOT ROUTED] Message not handled by any router.  Source: "
            << handlerNameOf(routed.source) << ", Message: " << printedMessage(routed.message, 0);
    }
}

void RouterManager::sendCancelResponse(const RoutedMessage &routed, int status, int flags)
{
    kuwb::Blob message(d_config.blobBufferFactory);
    const int  built = MessageUtil::buildCancelResponse(
        &message, routed.header.sessionId, routed.header.requestId,
        static_cast<std::uint8_t>(status), static_cast<std::uint16_t>(flags));
    if (built != 0) {
        KIVL_LOG_ERROR << "[WYB WARNING] Couldn't write cancel response message.  Ret: "
                       << built << ", Destination: " << handlerNameOf(routed.source);
        return;
    }
    const int rc = d_config.deliverHook
                       ? d_config.deliverHook(routed.source, this, nullptr, &message)
                       : routed.source->handleMessage(this, nullptr, &message);
    if (rc != 0) {
        KIVL_LOG_ERROR << "[WYB WARNING] Couldn't send cancel response message.  Ret: " << rc
                       << ", Destination: " << handlerNameOf(routed.source);
    }
}

}  // namespace wybr
