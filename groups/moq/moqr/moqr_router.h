#ifndef INCLUDED_MOQR_ROUTER
#define INCLUDED_MOQR_ROUTER

// The subscription router of one queue of the engine's subscription pool:
// it keeps the subscriptions, requests and publisher choices of one
// partition.  The engine builds one per queue through
// `EngineConfig::routerFactory` (the router package supplies the real one)
// and calls it only on that queue's worker, so a router needs no lock.
//
// Results of the int operations: 0 handled, 1 not this router's, anything
// else an error that the engine logs.  Every id a router hands out is its
// first id plus a multiple of its stride, so an id's remainder modulo the
// stride names the router that issued it.
//
// Thread safety: one worker at a time.
//
//   class Tally : public moqr::Router {
//       int subscribe(const moqit::PublisherRequest &) override { return 0; }
//       ... };

#include <moqr_routerlogger.h>

#include <moxu_symbol.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace moqip {
class Publisher2;
class PublisherDispenser;
class Subscriber2;
}
namespace moqit {
class PublisherRequest;
class ResolveResponse;
class SubscriberData;
class SubscriberEvent;
class SubscriberResponse;
}

namespace moqr {

class ModelPool;

// What the engine gives each router; the router copies it.
struct RouterConfig {
    ModelPool                 *modelPool          = nullptr;
    moqip::PublisherDispenser *publisherDispenser = nullptr;
    moqip::Subscriber2        *engineSubscriber   = nullptr;
    moqip::Publisher2         *enginePublisher    = nullptr;
    int                        firstSubscriptionId = 0;
    int                        subscriptionIdStride = 1;
    int                        firstRequestId       = 0;
    int                        requestIdStride      = 1;
    kuwb::BlobBufferFactory   *blobBufferFactory    = nullptr;
    RouterLoggerConfig         routerLoggerConfig;
    // Queues NEW_PUBLISHER with the pattern to every router: the enqueue
    // result (0, or non-zero when it could not be queued everywhere).
    std::function<int(const moxu::Symbol &pattern)> patternCallback;
    void                      *modelObserver  = nullptr;
    void                      *modelExtension = nullptr;
    kyrs::TimeInterval         oldRecapAge{10, 0};
    std::int64_t               throttleIntervalMs         = 500;
    std::int64_t               blacklistSeconds           = 3600;
    int                        maxCrashesBeforeThrottling = 3;
    int                        maxCrashesBeforeBlacklist  = 6;
    int                        crashWindowSeconds         = 10;
    int                        maxPublisherDistance       = 4;
    // Whether models of a publisher whose machine went down stay routed.
    std::function<bool(const moxu::Symbol &pattern)> patternQuestion;
    // Nanoseconds of the high-resolution timer.
    std::function<std::int64_t()> clock;
};

class Router {
  public:
    Router() = default;
    Router(const Router &)            = delete;
    Router &operator=(const Router &) = delete;
    virtual ~Router();

    // Subscriber requests.
    virtual int subscribe(const moqit::PublisherRequest &request) = 0;
    virtual int resubscribe(const moqit::PublisherRequest &request) = 0;
    virtual int unsubscribe(moqip::Subscriber2 *subscriber,
                            std::uint64_t       subscriptionId) = 0;
    virtual int requestRecap(const moqit::PublisherRequest &request) = 0;
    virtual int updateSubscription(const moqit::PublisherRequest &request) = 0;
    // True before, false after a chain of more than one request.
    virtual void setBatchMode(bool batch) = 0;

    // Publisher answers, events and data.
    virtual int onSubscriptionEvent(const moqit::SubscriberEvent &event) = 0;
    virtual int onSubscribeResponse(const moqit::SubscriberResponse &response) = 0;
    virtual int onResubscribeResponse(const moqit::SubscriberResponse &response) = 0;
    virtual int onResolveResponse(const moqit::ResolveResponse &response) = 0;
    // The recap is shared with the model side of the engine.
    virtual int onRecap(const std::shared_ptr<const moqit::SubscriberData> &data) = 0;

    // Broadcasts of the engine.
    virtual void onPublisherLogoff(moqip::Publisher2 *publisher, bool graceful) = 0;
    virtual int  subscriberLogoff(moqip::Subscriber2 *subscriber) = 0;
    virtual void onNewPublisher(const moxu::Symbol &pattern) = 0;
    virtual int  cancelSubscription(std::int64_t uniqueSubscriptionId) = 0;
    virtual void stopPublisherModels(moqip::Publisher2 *publisher,
                                     const moxu::Symbol &pattern) = 0;
    virtual void unblacklistPublisher(moqip::Publisher2 *publisher) = 0;

    // Maintenance ticks.
    virtual int runIsolationMaintenance() = 0;
    virtual int checkResponseTimeouts() = 0;
};

// Makes the router of one subscription queue.
typedef std::function<std::unique_ptr<Router>(const RouterConfig &config,
                                              kyrma::Allocator   *allocator)>
    RouterFactory;

}  // namespace moqr

#endif
