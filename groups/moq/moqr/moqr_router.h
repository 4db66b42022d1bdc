#ifndef INCLUDED_MOQR_ROUTER
#define INCLUDED_MOQR_ROUTER

// The subscription router of one queue of the engine's subscription pool:
// it keeps the subscribers and subscriptions given to it, the models they
// ask for (grouped by their descriptors without hidden "#" parameters), the
// publisher chosen for each model and the requests outstanding at it.  The
// engine builds one per queue through `EngineConfig::routerFactory`
// (`Router::factory()` makes this class) and calls it only on that queue's
// worker, so a router needs no lock of its own; it takes a model's lock
// around every call into a `moqr::Model`.
//
// Results of the int operations: 0 handled, 1 not this router's (an id it
// did not issue, a subscription it does not hold), anything else an error
// that the engine logs.  Every id a router hands out (models,
// subscriptions, requests, each from its own counter) is its first id plus
// a multiple of its stride, so an id's remainder modulo the stride names
// the router that issued it.
//
// The entry points are virtual so that test harnesses of the engine can
// stand in for a router.
//
// Thread safety: one worker at a time; the message pools are thread-safe
// because subscribers release their messages on their own threads.
//
//   moqr::Router router(config);
//   router.subscribe(request);          // SUBSCRIBE to the dispensed publisher
//   router.checkResponseTimeouts();     // every 10 seconds

#include <moqr_routerlogger.h>
#include <moqr_routermodelinfo.h>

#include <moqit_recordpool.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>

#include <moxu_symbol.h>
#include <kyrs_timeinterval.h>
#include <kemma_multipoolallocator.h>
#include <kemma_tablegrowthmemory.h>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Told of every subscription a router creates.
class RouterSubscriptionObserver {
  public:
    virtual ~RouterSubscriptionObserver();

    // `subscriptionId` is the subscriber's, `routerSubscriptionId` the
    // router's own (the key of CANCEL_SUBSCRIPTION).
    virtual void onNewSubscription(moqip::Subscriber2 *subscriber,
                                   std::uint64_t       subscriptionId,
                                   std::int64_t        routerSubscriptionId) = 0;
};

// What the engine gives each router; the router copies it.  The router's
// constructor checks that throttling starts no later than blacklisting.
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
    // Also the load-released callback: called with a publisher's pattern
    // when its pending subscriptions fall back to the low watermark.
    std::function<int(const moxu::Symbol &pattern)> patternCallback;
    RouterSubscriptionObserver *subscriptionObserver = nullptr;
    void                      *modelObserver  = nullptr;
    void                      *modelExtension = nullptr;
    kyrs::TimeInterval         oldRecapAge{10, 0};
    std::int64_t               throttleIntervalMs         = 500;
    std::int64_t               blacklistSeconds           = 3600;
    int                        maxCrashesBeforeThrottling = 3;
    int                        maxCrashesBeforeBlacklist  = 6;
    int                        crashWindowSeconds         = 10;
    int                        maxPublisherDistance       = 4;
    // Whether crash isolation applies to models of this name (the
    // isolation predicate); unset counts as true.
    std::function<bool(const moxu::Symbol &pattern)> patternQuestion;
    // Nanoseconds of the high-resolution timer; calling it unset throws
    // std::bad_function_call.
    std::function<std::int64_t()> clock;
};

class Router {
  public:
    // A response time-out, fixed whatever the configuration says.
    static constexpr std::int64_t k_RESPONSE_TIMEOUT_NS = 10'000'000'000LL;

    // A router of the default configuration (for engine test harnesses).
    Router();

    Router(const RouterConfig &config, kyrma::Allocator *allocator = nullptr);
    Router(const Router &)            = delete;
    Router &operator=(const Router &) = delete;

    // Releases every `moqr::Model` still held and returns every record.
    virtual ~Router();

    // A factory for `EngineConfig::routerFactory` that makes this class.
    static std::function<std::unique_ptr<Router>(const RouterConfig &, kyrma::Allocator *)>
    factory();

    // Subscriber requests.
    virtual int subscribe(const moqit::PublisherRequest &request);
    virtual int resubscribe(const moqit::PublisherRequest &request);
    virtual int unsubscribe(moqip::Subscriber2 *subscriber,
                            std::uint64_t       subscriptionId);
    virtual int requestRecap(const moqit::PublisherRequest &request);
    virtual int updateSubscription(const moqit::PublisherRequest &request);
    // True before, false after a chain of more than one request.
    virtual void setBatchMode(bool batch);

    // Publisher answers, events and data.
    virtual int onSubscriptionEvent(const moqit::SubscriberEvent &event);
    virtual int onSubscribeResponse(const moqit::SubscriberResponse &response);
    virtual int onResubscribeResponse(const moqit::SubscriberResponse &response);
    virtual int onResolveResponse(const moqit::ResolveResponse &response);
    // The recap is shared with the model side of the engine.
    virtual int onRecap(const std::shared_ptr<const moqit::SubscriberData> &data);

    // Broadcasts of the engine.
    virtual void onPublisherLogoff(moqip::Publisher2 *publisher, bool graceful);
    virtual int  subscriberLogoff(moqip::Subscriber2 *subscriber);
    virtual void onNewPublisher(const moxu::Symbol &pattern);
    virtual int  cancelSubscription(std::int64_t uniqueSubscriptionId);
    virtual void stopPublisherModels(moqip::Publisher2 *publisher,
                                     const moxu::Symbol &pattern);
    virtual void unblacklistPublisher(moqip::Publisher2 *publisher);

    // Maintenance ticks.
    virtual int runIsolationMaintenance();
    virtual int checkResponseTimeouts();

    // ---- Observers (for the engine's statistics, harnesses and tests)
    const RouterConfig &config() const { return d_config; }
    bool inBatch() const { return d_batch; }
    Router_ModelInfo *findModel(const moqit::ModelDescriptor &descriptor) const;
    Router_ModelInfo *findModel(std::uint64_t routerModelId) const;
    Router_SubscriptionInfo *findSubscription(moqip::Subscriber2 *subscriber,
                                              std::uint64_t       subscriptionId) const;
    Router_SubscriptionInfo *findSubscription(std::int64_t routerSubscriptionId) const;
    Router_ModelInfo *modelOfRequest(std::uint32_t requestId) const;
    Router_ModelGroupInfo *findGroup(const moqit::ModelDescriptor &descriptor) const;
    bool isAwaitingPublisher(const Router_ModelInfo *model) const;
    const Router_PublisherInfo *publisherInfo(moqip::Publisher2 *publisher) const;
    int numModels() const { return int(d_modelsByDescriptor.size()); }
    int numSubscriptions() const { return int(d_subscriptionsById.size()); }
    int numSubscribers() const { return int(d_subscribers.size()); }
    int numGroups() const { return int(d_groups.size()); }
    int numRequestIds() const { return int(d_requestIds.size()); }
    // Records handed out by the record pools and not yet returned: models,
    // subscriptions, subscribers, groups, outstanding-request records.
    int numModelRecordsInUse() const;
    int numSubscriptionRecordsInUse() const;
    int numSubscriberRecordsInUse() const;
    int numGroupRecordsInUse() const;
    int numRequestRecordsInUse() const;

  protected:
    // ---- Steps shared with the publisher-answer, recap and isolation
    //      handling of the router

    // Whether crash isolation lets `model` be offered to a publisher now:
    // never while it is blacklisted; with `throttleCheck`, a model that
    // crashed often enough waits on the throttle queue instead.
    bool admitModel(Router_ModelInfo *model, bool throttleCheck);

    // Counts one crash of `model` (and blacklists it at the limit).
    void recordCrash(Router_ModelInfo *model);

    // Whether the loss of `model`'s publisher counts as a crash; when it
    // does not because data arrived or the window passed, the value 4 is
    // cleared from `*flags`.
    bool isCrash(Router_ModelInfo *model, std::uint32_t *flags);

    // Takes `model` off the throttle queue, when it is on it.
    void dequeueThrottled(Router_ModelInfo *model);

    // The model and outstanding request a publisher's message names: 0,
    // 1 (not this router's, or no such request), 3 (a publisher the model
    // neither has nor asked).  `modelId` or `requestId` may be -1.
    int findPublisherModel(Router_ModelInfo              **model,
                           RequestMaintainer_RequestInfo **info,
                           std::int64_t                    modelId,
                           std::int64_t                    requestId,
                           moqip::Publisher2              *publisher);

    // Ends the pending subscription of a responding publisher: the current
    // one is cleared, an asked one leaves the asked publishers.
    void releaseResponder(Router_ModelInfo *model, moqip::Publisher2 *publisher);

    // `publisher` refuses `model` from now on (until it logs off or is
    // unblacklisted); a broker only forgets the model.
    void refusePublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher);

    // Lists `model` in `publisher`'s record of models, made when it has
    // none (then true); a failure leaves neither the model listed nor a
    // record made.
    bool listAtPublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher);

    // Undoes `listAtPublisher`, whose result was `made`.
    void unlistAtPublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher, bool made);

    // Takes `model` out of `publisher`'s record of models.
    void forgetAtPublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher);

    // Gives `model`'s object back to the pool and takes the one of
    // `publisher`'s `modelId`; the subscriptions placed in the old object
    // are placed in the new one with the same ids, so none keeps a record
    // of the object given back.
    void replaceModelObject(Router_ModelInfo  *model,
                            moqip::Publisher2 *publisher,
                            std::uint32_t      modelId,
                            std::int64_t       sequenceId);

    // Answers the waiters of an accepted request and retires it.
    int answerWaiters(Router_ModelInfo                *model,
                      RequestMaintainer_RequestInfo   *info,
                      const moqit::SubscriberResponse &response);

    // A full recap for `subscription` under the subscriber's `waiterId`,
    // sharing a recent equal one.
    void requestFullRecap(Router_SubscriptionInfo *subscription,
                          std::uint32_t            waiterId,
                          const moqit::FieldSet   &fields);

    // Enters `requestId`, a request `model` holds, in the request-ids map;
    // a failure gives the request back.
    void enterRequestId(Router_ModelInfo *model, std::uint32_t requestId);

    // Drops an outstanding request record of `model`.
    void retireRequest(Router_ModelInfo *model, std::uint32_t requestId);

    // The logoff or stop of a publisher's models (matching `pattern` when
    // given).
    void dropPublisher(moqip::Publisher2  *publisher,
                       const moxu::Symbol *pattern,
                       bool                stop,
                       std::uint32_t       flags);

    // Finds a publisher for `model` (or takes its group lead's) and sends
    // its outstanding requests; true when one was assigned.
    bool choosePublisher(Router_ModelInfo *model, bool throttleCheck);

    // Asks the dispenser for a publisher of `model`; true when one was found.
    bool dispensePublisher(Router_ModelInfo *model);

    // Hands `request` to the current publisher of `model` and, with
    // `toAsked`, to its asked publishers; the number that received it.
    int sendToPublishers(Router_ModelInfo                               *model,
                         const std::shared_ptr<moqit::PublisherRequest> &request,
                         bool                                            toAsked);

    // An UNSUBSCRIBE of `model` to one publisher, releasing its pending mark.
    void sendUnsubscribe(moqip::Publisher2 *publisher,
                         Router_ModelInfo  *model,
                         const Router_ModelInfo::Properties &properties);

    // One pending subscription fewer at `properties`' publisher.
    void releasePending(const Router_ModelInfo::Properties &properties);

    // Sends the request record (deferred to the batch end in a batch).
    void sendRequest(Router_ModelInfo *model, RequestMaintainer_RequestInfo *info);

    // Merges and sends the outstanding requests of `model`: with `all`
    // every one (a publisher was just chosen), else only unsent ones.
    void sendOutstanding(Router_ModelInfo *model, bool all);

    // A new outstanding request of `type` for `model` with the combined
    // fields, entered in the request-ids map.
    RequestMaintainer_RequestInfo *newRequest(Router_ModelInfo              *model,
                                              moqit::PublisherRequest::Type  type,
                                              std::uint32_t                 *requestId);

    // The newest outstanding SUBSCRIBE or RESUBSCRIBE of `model`, or null.
    RequestMaintainer_RequestInfo *latestSubscribe(Router_ModelInfo *model) const;

    // Answers a subscription of a model that has a `moqr::Model`; the
    // sequence id sent.
    std::int64_t answerSubscription(Router_SubscriptionInfo *subscription,
                                    std::uint32_t            requestId,
                                    bool                     sendProperties);

    // A subscription event to the subscriber; PUBLISHER_NOT_FOUND once only.
    void sendSubscriberEvent(Router_SubscriptionInfo *subscription, int type, std::uint32_t flags);

    // An error answer of `type` to `subscriber`.
    void sendErrorResponse(moqip::Subscriber2 *subscriber,
                           const char         *errorText,
                           std::uint32_t       requestId,
                           moqit::SubscriberResponse::Type type);

    // Takes `subscription` out of its model and the router's indexes and
    // returns its records.
    void removeSubscription(Router_SubscriptionInfo *subscription);

    // Takes `model` out of every index, releases its `moqr::Model` and
    // returns its record (at the batch end in a batch, after its
    // UNSUBSCRIBE); a crash history keeps the record.  With `respond` the
    // waiters of `info` get an error answer carrying `errorText`; with
    // `notify` every subscription gets PUBLISHER_LOST with `flags`.
    void removeModel(Router_ModelInfo              *model,
                     RequestMaintainer_RequestInfo *info      = nullptr,
                     bool                           notify    = false,
                     bool                           respond   = false,
                     std::uint32_t                  flags     = 0,
                     const char                    *errorText = "");

    // Sends what a batch retired or deferred.
    void endBatch();

    // Gives a model retired in a batch back: its `moqr::Model`, then its
    // record.
    void releaseRetired(Router_ModelInfo *model);

    // Hands the crash history of `model`, retired in a batch, to a fresh
    // record under its entry; a failure to make one loses the history and
    // leaves nothing naming `model`.
    void moveHistory(Router_ModelInfo *model);

    // A group's new lead after its lead left: the first live member, else
    // every member starts over and the first one searches a publisher.
    void replaceLeader(Router_ModelGroupInfo *group);

    // Sets a subscription's distance (-1 none) and reacts to the new
    // minimum of its model.
    void updateDistance(Router_SubscriptionInfo *subscription, std::int32_t distance);

    // The least distance >= 0 of the model's subscriptions, -1 when none;
    // the search ends at one of `floor` or less (nothing lies below it).
    static std::int32_t minimumDistance(const Router_ModelInfo &model, std::int32_t floor = -1);

    // The least distance >= 0 of the model's subscriptions (-1 when none)
    // and in `*count` the number of subscriptions at it (0 when none).
    static std::int32_t minimumDistance(const Router_ModelInfo &model, std::int32_t *count);

    // A pooled request of `type` for `model`'s publisher descriptor.
    std::shared_ptr<moqit::PublisherRequest> makeRequest(Router_ModelInfo *model,
                                                         moqit::PublisherRequest::Type type);

    // Records a request (or nothing) in the logger's current entry and logs.
    void logOutput(std::string_view name, const moqit::PublisherRequest *request);

    RouterLogger_Event &logInput(std::string_view name);

    // What one subscribe changed once its records entered the tables, so
    // that a later step that fails before anything went out can take the
    // call back whole.
    static constexpr std::size_t k_NOT_CHOOSING = ~std::size_t(0);
    struct SubscribeUndo {
        Router_SubscriberInfo   *newSubscriber      = nullptr;
        moqip::Subscriber2      *subscriberKey      = nullptr;
        Router_SubscriberInfo   *owner              = nullptr;
        bool                     newEntry           = false;
        Router_SubscriptionInfo *subscription       = nullptr;
        bool                     newSubscription    = false;
        Router_ModelInfo        *model              = nullptr;
        bool                     newModelRecord     = false;
        bool                     newModel           = false;
        bool                     modelIdEntered     = false;
        // A group made for the model, the lead it took in, and whether the
        // group's table holds it; else the lead of the group it was in.
        Router_ModelGroupInfo   *madeGroup          = nullptr;
        Router_ModelInfo        *groupLead          = nullptr;
        bool                     groupEntered       = false;
        Router_ModelInfo        *groupLeader        = nullptr;
        // The fields counted into the model's combined set.
        std::size_t              countedFields      = 0;
        std::int32_t             distance           = -1;
        std::int32_t             numAtDistance      = 0;
        std::int64_t             nextModelId        = 0;
        std::int64_t             nextSubscriptionId = 0;
        std::int32_t             nextRequestId      = 0;
        std::uint64_t            outputs            = 0;
        // For a model without a publisher (else `publishers` is
        // k_NOT_CHOOSING): where it stood before a publisher was chosen.
        std::size_t              publishers         = k_NOT_CHOOSING;
        bool                     awaiting           = false;
        bool                     deferred           = false;
        bool                     throttled          = false;
        std::int64_t             requestTime        = 0;
    };

    // A subscribe once it is logged; `*kept` is set when a failure leaves
    // the subscription made (something of it went out already), else the
    // failure leaves the router as it was.
    int addSubscription(const moqit::PublisherRequest &request, bool *kept);

    // The steps of a subscribe after its records entered the tables.
    void completeSubscribe(const moqit::PublisherRequest &request, SubscribeUndo *undo);

    // Puts a new model into the group of its visible descriptor (made when
    // its hidden tags ask for one).
    void joinGroup(Router_ModelInfo *model, SubscribeUndo *undo);

    // Undoes what `undo` records; allocates nothing.
    void takeBack(const SubscribeUndo &undo) noexcept;

    // Tells the subscription observer of the subscription made by the
    // current subscribe, once.
    void announce();

    // To be called just before anything leaves the router (a request, an
    // answer, an event, a callback).
    void noteOutput()
    {
        if (d_unannounced) {
            announce();
        }
        ++d_outputs;
    }

    // Logs `request` as the input and finds the subscription it changes:
    // null when the subscription is unknown or has no model.
    Router_SubscriptionInfo *loggedSubscription(const moqit::PublisherRequest &request);

    bool ownsId(std::int64_t id, std::int64_t first, std::int64_t stride) const;

    std::int64_t now() const { return d_config.clock(); }

    // A flat table in the router's allocator: a record looked up or added per
    // request takes no node of its own.
    template <class KEY, class VALUE, class HASH = absl::Hash<KEY>,
              class EQUAL = std::equal_to<KEY>>
    using FlatMap = absl::flat_hash_map<
        KEY, VALUE, HASH, EQUAL, std::pmr::polymorphic_allocator<std::pair<const KEY, VALUE>>>;
    // The descriptor's own (cached) hash, its bits mixed as a flat table
    // needs them.
    struct MixedDescriptorHash {
        std::size_t operator()(const moqit::ModelDescriptor &descriptor) const
        {
            return absl::Hash<std::size_t>()(descriptor.hashWithAllTags());
        }
    };
    // The router's own ids, numbered by their step from the first:
    // consecutive ids take neighbouring slots of a flat table (whose own
    // salt still permutes them), so a storm enters and finds its records
    // where the last ones were instead of at random.  Each run of 1024
    // numbers has its low bits turned by a hash of the run, so that ids a
    // power of two apart do not pile up on one slot.  The low seven bits,
    // which tell a slot's entries apart within a group, are the number's.
    struct SequentialIdHash {
        std::int64_t first  = 0;
        std::int64_t stride = 1;
        std::size_t  operator()(std::int64_t id) const
        {
            const std::uint64_t number = std::uint64_t(id - first) / std::uint64_t(stride);
            const std::uint64_t slot   = number ^ (((number >> 10) * 0x9E3779B97F4A7C15ull) >> 54);
            return std::size_t((slot << 7) | (number & 0x7fu));
        }
    };
    typedef FlatMap<moqit::ModelDescriptor, Router_ModelInfo *, MixedDescriptorHash>
        ModelsByDescriptor;
    typedef std::pmr::unordered_map<moqit::ModelDescriptor, Router_ModelGroupInfo *,
                                    moqit::ModelDescriptor::HashIgnoringHidden,
                                    moqit::ModelDescriptor::EqualIgnoringHidden>
        Groups;
    typedef kemcc::ObjectPool<Router_SubscriberInfo, kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<Router_SubscriberInfo>>
        SubscriberPool;
    typedef kemcc::ObjectPool<Router_PublisherInfo, kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<Router_PublisherInfo>>
        PublisherPool;
    typedef kemcc::ObjectPool<Router_ModelGroupInfo, kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<Router_ModelGroupInfo>>
        GroupPool;

    RouterConfig                                  d_config;
    kyrma::Allocator                             *d_allocator_p;
    RouterLogger                                  d_logger;
    std::int64_t                                  d_nextModelId;
    std::int32_t                                  d_nextRequestId;
    std::int64_t                                  d_nextSubscriptionId;
    // The subscription records and what they hold (their field sets): a
    // storm of subscriptions takes its small blocks from these pools, not
    // one heap block per request.  Declared before the records' pool,
    // which gives its blocks back here.
    kemma::MultipoolAllocator                     d_recordMemory;
    RequestMaintainer_PublisherRequestPool        d_publisherRequestPool;
    RequestMaintainer_RequestInfoPool             d_requestInfoPool;
    SubscriberPool                                d_subscriberPool;
    PublisherPool                                 d_publisherPool;
    Router_SubscriptionInfoPool                   d_subscriptionPool;
    Router_ModelInfoPool                          d_modelPool;
    GroupPool                                     d_groupPool;
    moqit::RecordPool<moqit::SubscriberEvent>     d_eventPool;
    moqit::RecordPool<moqit::SubscriberResponse>  d_responsePool;
    moqit::RecordPool<moqit::SubscriberData>      d_dataPool;
    moqit::RecordPool<moqit::ResolveResponse>     d_resolvePool;
    // The flat tables' memory, each with room for its next growth taken
    // ahead of an insert that may need it.
    kemma::TableGrowthMemory                      d_modelsByDescriptorMemory;
    kemma::TableGrowthMemory                      d_modelsByIdMemory;
    kemma::TableGrowthMemory                      d_subscriptionsByIdMemory;
    kemma::TableGrowthMemory                      d_subscribersMemory;
    ModelsByDescriptor                            d_modelsByDescriptor;
    std::pmr::unordered_set<Router_ModelInfo *>   d_awaiting;
    Groups                                        d_groups;
    FlatMap<std::uint64_t, Router_ModelInfo *>    d_modelsById;
    bool                                          d_batch = false;
    std::int64_t                                  d_nextThrottleTime = 0;
    std::pmr::unordered_set<Router_ModelInfo *>   d_crashed;
    std::pmr::map<std::int32_t, std::pmr::list<Router_ModelInfo *>> d_throttleQueue;
    FlatMap<std::int64_t, Router_SubscriptionInfo *, SequentialIdHash> d_subscriptionsById;
    FlatMap<moqip::Subscriber2 *, Router_SubscriberInfo *>                 d_subscribers;
    std::pmr::unordered_map<moqip::Publisher2 *, Router_PublisherInfo *>   d_publishers;
    std::pmr::unordered_map<std::uint32_t, Router_ModelInfo *>             d_requestIds;
    std::pmr::set<Router_ModelInfo *>             d_deferred;
    std::pmr::set<Router_ModelInfo *>             d_retired;
    std::vector<std::uint32_t>                    d_fieldIds;   // scratch
    // What has left the router so far, and the subscription whose observer
    // call waits for the first of it.
    std::uint64_t                                 d_outputs     = 0;
    Router_SubscriptionInfo                      *d_unannounced = nullptr;
};

// Makes the router of one subscription queue.
typedef std::function<std::unique_ptr<Router>(const RouterConfig &config,
                                              kyrma::Allocator   *allocator)>
    RouterFactory;

}  // namespace moqr

#endif
