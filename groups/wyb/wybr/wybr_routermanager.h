#ifndef INCLUDED_WYBR_ROUTERMANAGER
#define INCLUDED_WYBR_ROUTERMANAGER

// The in-process router of routing messages.  It is itself a message
// handler: every endpoint delivers its messages by calling `handleMessage`,
// and the router manager delivers them on to the handler chosen for each.
// It owns a multi-queue pool named "Router" whose queues each carry one
// `wybr::Router`, the `wybr::UrlHandlerManager` (who handles what, with the
// fallback handler) and the `wybr::CommandHandler` (".logon",
// ".registerAsUrlHandler", ...), and optionally a thread pool, a "Routers"
// statistics context and three recurring clocks on a timer event scheduler
// (request-group check and time-out check every second, the command
// handler's health check every 5 seconds).
//
// Entry: a message whose URL starts with "." or whose ids are both 0 is a
// router command, carried out on the caller's thread; a header that does
// not parse returns the parse result * 10 - 1 and is not queued; a new
// request (NEW_SESSION, or session id 0) goes to one queue (round robin, or
// by the hash of its request group, so that a group stays on one queue); a
// handler's response or cancel response goes to the queue whose router
// handed out its router ids, when that is still known; everything else goes
// to every queue, and the router that knows the session or request acts on
// it.
//
// Threads: `handleMessage` runs on the delivering endpoint's thread; all
// routing runs on the queue pool's threads (with `noThreadPool`, on the
// thread that delivers).  An answer a handler makes inside its delivery,
// for the very queue that delivered, is queued as that queue's own call
// rather than an event, at the place the event would take.  A log-off
// command blocks its caller until every queue has processed it, and with it
// everything queued ahead of it; so a handler sends nothing once its
// log-off has begun (nor from another thread
// while it runs): a message queued behind it would be routed, and its source
// named in log records, after the handler may be gone.  Handlers must not
// be destroyed inside a call the router made to them (a requester or
// service handler destroyed inside its callback): the log-off that would
// then arrive on a queue thread cannot wait for that queue, so it is queued
// without waiting and logged as an error, and the router may still deliver
// to the handler until the log-off is processed.
//
//   wybr::RouterManagerConfig config;
//   config.blobBufferFactory = &factory;
//   config.routing.numQueues = 1;
//   wybr::RouterManager router(config);
//   router.start();
//   router.setFallbackHandler(&link);
//   router.handleMessage(&requester, &message);

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybr_router.h>

#include <kuwb_blob.h>
#include <kyrmt_spreadcounter.h>
#include <kyrmt_threadattributes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemmt {
class ThreadPool;
class TimerEventScheduler;
}
namespace kyrma { class Allocator; }
namespace kyrmt { class Semaphore; }
namespace moxst { class StatContext; }
namespace moxu { class MachineStateManager; }

namespace wybr {

class CommandHandler;
class UrlHandlerManager;

// The command handler's health-check times, in whole seconds, and the
// downgrade limit.
struct RouterManager_CommandTimes {
    std::int64_t downgradeSeconds      = 0;
    std::int64_t disconnectSeconds     = 0;
    std::int64_t disconnectAlarmSeconds = 0;
    int          maxDowngradedHandlers = -1;
};

struct RoutingOptions {
    double                                           dcaMinRatio = 0.33;
    std::vector<std::string>                         urlHandlerList;
    std::vector<std::pair<std::string, std::string>> urlAliases;
    std::optional<RouterManager_CommandTimes>        commandTimes;
    std::uint32_t                                    numQueues       = 4;
    std::uint32_t                                    dcaMinNumber    = 2;
    std::vector<int>                                 selectionStrategies;
    std::uint32_t                                    maxRetries      = 100;
    std::uint32_t                                    rateWindowLimit = 0;
    std::uint32_t                                    noHandlerPolicy = 0;
    bool                                             routerTimeouts  = false;
    bool                                             cancelReasons   = false;
    bool                                             requestGroupsEnabled = false;
    bool                                             queueMonitoring = true;
    bool                                             reserved        = true;
    bool                                             timeoutsEnabled = false;
};

struct RouterManagerConfig {
    kuwb::BlobBufferFactory    *blobBufferFactory = nullptr;
    kyrmt::ThreadAttributes     threadAttributes;
    std::string                 localHostName;
    moxst::StatContext         *statContext         = nullptr;
    kemmt::ThreadPool          *threadPool          = nullptr;   // not owned
    kemmt::TimerEventScheduler *timerEventScheduler = nullptr;   // not owned
    // Bit 0 set: the queues share the thread pool's threads through serial
    // job queues instead of holding one thread each.
    std::uint32_t               queuePoolSetting = 0;
    bool                        noThreadPool     = false;
    // Finds the machine entry of a local peer for the command handler.
    moxu::MachineStateManager  *machineStateManager = nullptr;
    // The local data centre.
    std::uint32_t               selectorSetting = 0;
    std::int64_t                slowProcessingThreshold = 10000000;
    Router_DeliverHook          deliverHook;
    // Called with each URL a client registered.
    std::function<void(std::string_view url)> commandCallback;
    std::function<void(const std::function<void(int)> &)> healthReporter;
    RoutingOptions              routing;
};

// Released when every queue has processed a log-off.
struct RouterManager_CompletionLatch {
    std::atomic<int>  count{0};
    kyrmt::Semaphore *semaphore = nullptr;
};

// What the routers made of one message: an event on one queue counts here
// alone, a broadcast adds each queue's count to its context's atomics.
struct RouterManager_Outcome {
    int successes       = 0;
    int handlerNotFound = 0;
    int badUrls         = 0;
};

// What a routed message brings to its queue: who sent it, its parsed
// header and the message.
struct RouterManager_RoutedMessage {
    wybip::WybHandler  *source = nullptr;
    wybp::MessageHeader header;
    kuwb::Blob          message;
};

// The payload of every queue-pool event.  The fields a routed message
// fills on the delivering thread come first, in the two cache lines after
// the event's own: the queue thread resets every field after routing, and
// each line that both threads write moves between their cores once more
// per message.  The rest is the queue thread's alone, but for internal
// events and the mark of a message queued on every queue.  What routing a
// message on one queue reads and resets of that rest lies in the third
// line; the payloads of internal events and the outcome counts of events
// on every queue lie after it: with a thousand events queued, each line an
// event touches is one more fetched from memory and written back.
struct RouterManager_MessageContext : RouterManager_RoutedMessage {
    // When an internal event was made (a health report's age); a routed
    // message leaves it 0: nothing reads it, and the clock read per message
    // is saved.
    std::int64_t                timestamp = 0;
    bool                        logoff = false;
    bool                        requestGroupCheck = false;
    bool                        timeoutCheck      = false;
    bool                        handlerAvailable  = false;
    bool                        drain             = false;   // makes a queue run, nothing else
    bool                        healthReport      = false;   // `healthCallback` is its callback
    // Queued on every queue: a router may change the message while another
    // queue's thread looks ahead at it, so none does (see `prefetch`).
    bool                        everyQueue        = false;
    RouterManager_CompletionLatch *completionLatch = nullptr;
    std::string                 requestGroup;
    std::int64_t                timeoutTime       = 0;
    std::function<void(int)>    healthCallback;
    std::string                 logoffReason;
    std::atomic<int>            numSuccesses{0};
    std::atomic<int>            numHandlerNotFound{0};
    std::atomic<int>            numBadUrls{0};

    bool isInternal() const
    {
        return logoff || requestGroupCheck || timeoutCheck || handlerAvailable || drain
               || healthReport;
    }
    void reset();

    // Asks for the lines a queue thread first waits on when it routes a
    // message that another core wrote (the message's first bytes, their
    // share count) while it routes the ones before it: the pool calls this
    // a few events ahead.  A hint; nothing for an event on every queue.
    void prefetch() const
    {
        if (!everyQueue && message.numBuffers() > 0) {
            message.buffer(0).prefetchForWrite();
        }
    }
};

class RouterManager : public wybip::WybHandler {
  public:
    explicit RouterManager(const RouterManagerConfig &config,
                           kyrma::Allocator          *allocator = nullptr);
    RouterManager(const RouterManager &)            = delete;
    RouterManager &operator=(const RouterManager &) = delete;
    ~RouterManager() override;

    // Starts the queues, then the clocks: 0, or the queue pool's failure.
    int start();

    // Stops the queues, then cancels the clocks.
    void stop();

    // Installs the handler for URLs that no registered handler takes.
    void setFallbackHandler(wybip::WybHandler *handler);

    // The entry; see the class comment.  0, or parse result * 10 - 1.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;
    using wybip::WybHandler::handleMessage;

    const char *name() const override { return "RouterManager"; }

    // Calls `callback` (on a queue thread) with the age in ms, at most 100,
    // of a health event once every queue has run it.
    void reportHealth(const std::function<void(int)> &callback);

    void handlerAvailable();
    void checkRequestGroups();
    void checkTimeouts(std::int64_t now);

    UrlHandlerManager &urlHandlerManager() { return *d_urls; }
    CommandHandler    &commandHandler() { return *d_commands; }

    // For tests and the fuzz harness: the sum over the routers of what
    // they hold (valid while started; read only when the queues are idle).
    int numRouterRecords() const;

    // The handler records over all routers.
    int numHandlerRecords() const;

    // The requests and sessions held by the router of queue `index`.
    int numRequests(int queueIndex) const;

    // Codes 1 to 4 of `selectionStrategies` as selector bits.
    static int strategyBits(const std::vector<int> &codes);

    // The restricted-service map built from `urlAliases` pairs.
    static std::map<std::string, std::set<std::string>> aliasMap(
                 const std::vector<std::pair<std::string, std::string>> &pairs);

  private:
    struct Imp;
    typedef RouterManager_MessageContext Context;
    typedef RouterManager_RoutedMessage  RoutedMessage;
    typedef RouterManager_Outcome        Outcome;

    // The allocator of the component `name`; the named-allocator store's
    // seam: without counting allocators every component gets ours.
    kyrma::Allocator *componentAllocator(std::string_view name) const;

    int  routeCommand(wybip::WybHandler *source, const wybp::MessageHeader &header,
                      kuwb::Blob *message);
    // Reads the header of `bytes` (the bytes of `message`) into `*header`;
    // true, `*rc` the entry's result, when the message goes no further: an
    // unreadable header, or a command to the router, carried out here.
    bool endsAtEntry(int *rc, wybp::MessageHeader *header, wybip::WybHandler *source,
                     const kuwb::Blob &bytes, kuwb::Blob *message);
    // The entry's event for `message` from `source`: its header taken from
    // `header` when the caller read it, else read here (and a command
    // carried out instead); the entry's result.
    int  enqueueMessage(wybip::WybHandler   *source,
                        kuwb::Blob          *message,
                        wybp::MessageHeader *header);
    // Queues the event of `eventHolder` (a QueuePool::EventPtr to move
    // from); `internal` is `isInternal()` of its context, which a message
    // from the entry knows without reading those fields.
    void enqueueEvent(void *eventHolder, bool internal);
    // The queue of the router that handed out the router ids of a handler's
    // answer with `header` (a message, not an internal event); -1 when that
    // is not known (every queue then).
    int  answerOwner(const wybp::MessageHeader &header) const;
    // On a queue thread, inside the routing of an event: queues a handler's
    // answer with `header` (taken) on the queue that routes it, when that
    // is the calling thread's own queue, as a call the queue makes to
    // itself rather than an event (see `processOwnAnswer`).  True when the
    // answer is dealt with (queued, or dropped as an event would be by a
    // stopping pool); false, `header` untouched, for an event instead.
    bool queueOwnAnswer(wybip::WybHandler         *source,
                        wybp::MessageHeader       *header,
                        const kuwb::Blob          &message);
    // Routes the answer that queue `queueIndex` queued itself first, as the
    // event it stands for would be routed and completed.
    void processOwnAnswer(int queueIndex, Router *router);
    void broadcastInternal(const std::function<void(Context &)> &fill);
    int  readRequestGroup(Context &context);
    void processEvent(int queueIndex, Router *router, void *event);   // a QueuePool::Event
    // Routes one event at `time`, the moment its processing began (one
    // clock read per event serves the router and the slow-event check),
    // counting what the router made of a message in `outcome`.
    void routeEvent(Router *router, Context &context, std::int64_t time, Outcome *outcome);
    // Completes an event once every queue has run it, with the routers'
    // `outcome` over all its queues; false when that was only the outcome
    // checks (no call out, no log record).
    bool completeEvent(Context &context, const Outcome &outcome);
    // The part of `completeEvent` for a routed message without a latch.
    bool completeMessage(const RoutedMessage &message, const Outcome &outcome)
    {
        if (routedOnce(outcome)) {
            return false;
        }
        reportOutcome(message, outcome);
        return true;
    }
    // Whether one router routed the message and nothing else happened:
    // then there is nothing to report.
    static bool routedOnce(const Outcome &outcome)
    {
        return outcome.successes == 1 && outcome.handlerNotFound == 0 && outcome.badUrls == 0;
    }
    // Logs what went wrong with a message not `routedOnce`, and cancels a
    // request no handler took.
    void reportOutcome(const RoutedMessage &message, const Outcome &outcome);
    void sendCancelResponse(const RoutedMessage &message, int status, int flags);
    void drainPending();

    RouterManagerConfig               d_config;
    kyrma::Allocator                 *d_allocator_p;
    std::unique_ptr<UrlHandlerManager> d_urls;
    std::unique_ptr<CommandHandler>   d_commands;
    std::unique_ptr<Imp>              d_imp;
    std::uint64_t                     d_instance;   // never reused
    // The entry lock: the entry points running now, counted per thread so
    // that the threads that deliver messages do not share one cache line,
    // and the destructor's flag that keeps new ones out.
    kyrmt::SpreadCounter              d_entryReaders;
    std::atomic<bool>                 d_entryClosed{false};
};

}  // namespace wybr

#endif
