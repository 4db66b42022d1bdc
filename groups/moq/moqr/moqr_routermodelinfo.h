#ifndef INCLUDED_MOQR_ROUTERMODELINFO
#define INCLUDED_MOQR_ROUTERMODELINFO

// The pooled routing records of a subscription router:
// `Router_ModelInfo` (one per distinct requested model: its subscriptions,
// fields, current and previous publishers, the publisher's answer, the
// outstanding requests, refusing publishers and the crash, blacklist and
// throttle bookkeeping), `Router_SubscriptionInfo` (one subscriber's
// subscription), `Router_ModelGroupInfo` (models that differ only in hidden
// tags) and the request maintainer's `RequestMaintainer_RequestInfo`.
// Records come from object pools whose reset makes a returned record look
// freshly constructed; what the router does with them is the router's.
//
// Thread safety: each router is the only user of its records; no locks.
//
//   moqr::Router_ModelInfoPool models(moqr::Router_ModelInfo::creator(&infos, &requests));
//   moqr::Router_ModelInfo *m = models.getObject();
//   m->model = descriptor;  m->publisherModel = descriptor;
//   ...  models.releaseObject(m);   // full reset

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <moqit_fieldset.h>
#include <moqit_modeldescriptor.h>
#include <moqit_publisherrequest.h>

#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>
#include <kemcc_sharedobjectpool.h>
#include <kemma_tablegrowthmemory.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kyrma { class Allocator; }
namespace moqip {
class Publisher2;
class PublisherDispenserPublisherProperties;
class Subscriber2;
}

namespace moqr {

class Model;
class Model_SubscriberInfo;
class Router_ModelGroupInfo;
class Router_ModelInfo;

// One subscriber's subscription, tied to its model record.
class Router_SubscriptionInfo {
  public:
    static constexpr std::uint64_t k_NONE = ~std::uint64_t(0);

    explicit Router_SubscriptionInfo(kyrma::Allocator *allocator = nullptr);
    Router_SubscriptionInfo(const Router_SubscriptionInfo &)            = delete;
    Router_SubscriptionInfo &operator=(const Router_SubscriptionInfo &) = delete;

    // Back to the constructed state (the id vector keeps its capacity).
    void reset();

    moqip::Subscriber2         *subscriber     = nullptr;
    std::uint64_t               subscriptionId = k_NONE;
    std::int32_t                distance       = -1;
    std::uint64_t               uniqueId       = k_NONE;
    Router_ModelInfo           *modelInfo      = nullptr;
    Model_SubscriberInfo       *modelSubscriber = nullptr;
    moqit::FieldSet             fields;
    std::pmr::vector<std::int32_t> fieldIds;
    bool                        answered         = false;
    bool                        notFoundReported = false;
};

// An outstanding request of a model and the subscriptions waiting for its
// answer; `sent` once it went to the model's current publisher (only
// unsent records may still be merged with newer requests).
class RequestMaintainer_RequestInfo {
  public:
    explicit RequestMaintainer_RequestInfo(kyrma::Allocator *allocator = nullptr);
    RequestMaintainer_RequestInfo(const RequestMaintainer_RequestInfo &)            = delete;
    RequestMaintainer_RequestInfo &operator=(const RequestMaintainer_RequestInfo &) = delete;

    void reset();

    // Registers `subscription` as waiting for the answer, to be answered
    // under the subscriber's own `requestId`; a second registration of the
    // same subscription replaces the id.
    void addWaiter(Router_SubscriptionInfo *subscription, std::uint32_t requestId);

    // `addWaiter` for a subscription that waits for nothing yet (one just
    // made): no search of the waiters, which a storm of subscriptions to
    // one model would make quadratic.
    void addNewWaiter(Router_SubscriptionInfo *subscription, std::uint32_t requestId);

    // Forgets `subscription` as a waiter; false when it was none.
    bool removeWaiter(Router_SubscriptionInfo *subscription);

    std::shared_ptr<moqit::PublisherRequest>     request;
    std::pmr::vector<Router_SubscriptionInfo *>  subscriptions;
    std::pmr::vector<std::uint32_t>              waiterRequestIds;   // beside `subscriptions`
    bool                                         sent = false;
    // A recap of the whole current state (begin 0, no end): sharable with
    // later subscriptions asking for the same fields until it is old or
    // its waiters were registered with the model.
    bool                                         fullRecap  = false;
    bool                                         registered = false;
    bool                                         old        = false;
    std::int64_t                                 sentTime   = 0;
};

typedef kemcc::ObjectPool<RequestMaintainer_RequestInfo,
                          kemcc::ObjectPoolFunctors::DefaultCreator,
                          kemcc::ObjectPoolFunctors::Reset<RequestMaintainer_RequestInfo>>
    RequestMaintainer_RequestInfoPool;

typedef kemcc::SharedObjectPool<moqit::PublisherRequest,
                                kemcc::ObjectPoolFunctors::Reset<moqit::PublisherRequest>>
    RequestMaintainer_PublisherRequestPool;

// The outstanding requests of one model, by request id.
class RequestMaintainer {
  public:
    typedef std::pmr::map<std::uint32_t, RequestMaintainer_RequestInfo *> Requests;

    RequestMaintainer(RequestMaintainer_RequestInfoPool      *requestPool,
                      RequestMaintainer_PublisherRequestPool *publisherRequestPool,
                      kyrma::Allocator                       *allocator = nullptr);
    RequestMaintainer(const RequestMaintainer &)            = delete;
    RequestMaintainer &operator=(const RequestMaintainer &) = delete;
    ~RequestMaintainer();

    // A new record for `requestId` carrying a fresh pooled request; an id
    // already held gives its record back unchanged.
    RequestMaintainer_RequestInfo *add(std::uint32_t requestId);

    // The record of `requestId`, or null.
    RequestMaintainer_RequestInfo *find(std::uint32_t requestId) const;

    // Returns the record of `requestId` to its pool; false when none.
    bool remove(std::uint32_t requestId);

    // Returns every record to its pool.
    void clear();

    // New records of one kind for `requestId` (an id already held gives
    // its record back unchanged): a SUBSCRIBE, a RESUBSCRIBE, a full recap
    // of `fields` sent at `time`, or a ranged recap whose range and fields
    // the caller fills in.
    RequestMaintainer_RequestInfo *addSubscribe(std::uint32_t requestId);
    RequestMaintainer_RequestInfo *addResubscribe(std::uint32_t requestId);
    RequestMaintainer_RequestInfo *addFullRecap(std::uint32_t          requestId,
                                                const moqit::FieldSet &fields,
                                                std::int64_t           time);
    RequestMaintainer_RequestInfo *addRangedRecap(std::uint32_t requestId);

    // The record with the highest id that is a SUBSCRIBE or RESUBSCRIBE.
    RequestMaintainer_RequestInfo *latestSubscribe() const;

    // Walking down from the newest record over recap records not marked
    // old: the first full, unregistered recap of exactly `fields`; the walk
    // ends at the first record that is no recap or is old.
    std::pair<std::uint32_t, RequestMaintainer_RequestInfo *>
    findSharableRecap(const moqit::FieldSet &fields) const;

    // Merges the unsent records: later subscribe-type records into the
    // first one, earlier full recaps into the latest one, and a remaining
    // SUBSCRIBE names the remaining full recap.  The ids of the records
    // given back are appended to `*removed`.
    void compact(std::vector<std::uint32_t> *removed);

    // Takes `subscription` out of the waiters of every record.
    void removeWaiter(Router_SubscriptionInfo *subscription);

    // Every record's `sent` false: they go again to the next publisher.
    void markAllUnsent();

    const Requests &requests() const { return d_requests; }

  private:
    RequestMaintainer_RequestInfoPool      *d_requestPool_p;
    RequestMaintainer_PublisherRequestPool *d_publisherRequestPool_p;
    Requests                                d_requests;
};

// A router's record of one requested model.
class Router_ModelInfo {
  public:
    typedef std::shared_ptr<moqip::PublisherDispenserPublisherProperties> Properties;
    static constexpr std::uint64_t k_NONE = ~std::uint64_t(0);

    Router_ModelInfo(RequestMaintainer_RequestInfoPool      *requestPool,
                     RequestMaintainer_PublisherRequestPool *publisherRequestPool,
                     kyrma::Allocator                       *allocator = nullptr);
    Router_ModelInfo(const Router_ModelInfo &)            = delete;
    Router_ModelInfo &operator=(const Router_ModelInfo &) = delete;

    // A creator for the router's pool of model records, binding every
    // record to the two pools.
    static kemcc::ObjectPoolFunctors::DefaultCreator creator(
                        RequestMaintainer_RequestInfoPool      *requestPool,
                        RequestMaintainer_PublisherRequestPool *publisherRequestPool);

    // Clears the publisher side, subscriptions and requests; with `full`
    // also the descriptors, the excluded publishers and the crash,
    // blacklist and throttle record.
    void reset(bool full);

    // Forgets the current and previous publishers and their answer; the
    // request records stay, unsent.
    void resetPublisherState();

    // Forgets `publisher` as a previous publisher; with none left and no
    // current one, every request is unsent again.
    void removePreviousPublisher(moqip::Publisher2 *publisher);

    // Forgets the current publisher; with no previous one left, every
    // request is unsent again.
    void clearPublisher();

    moqit::ModelDescriptor                                   model;
    moqit::ModelDescriptor                                   publisherModel;
    std::uint64_t                                            subscriptionId = k_NONE;
    std::int32_t                                             distance       = -1;
    // The subscriptions at `distance` (0 while it is -1): one leaving
    // while others stay at the minimum needs no search for the new one.
    std::int32_t                                             numAtDistance  = 0;
    std::uint64_t                                            sequenceId     = 0;
    std::int64_t                                             subscribedTime = 0;
    // The memory of `subscriptions`, with room for its growth taken ahead.
    kemma::TableGrowthMemory                                 subscriptionsMemory;
    absl::flat_hash_set<Router_SubscriptionInfo *, absl::Hash<Router_SubscriptionInfo *>,
                        std::equal_to<Router_SubscriptionInfo *>,
                        std::pmr::polymorphic_allocator<Router_SubscriptionInfo *>>
                                                             subscriptions;
    Router_ModelGroupInfo                                   *group = nullptr;
    moqit::FieldCounts                                       fieldCounts;
    Model                                                   *modelObject = nullptr;
    std::shared_ptr<moqit::FieldMap>                         fieldMap;
    std::pmr::vector<std::int32_t>                           groupIds;
    RequestMaintainer                                        requests;
    moqip::Publisher2                                       *publisher   = nullptr;
    std::int64_t                                             requestTime = 0;
    Properties                                               publisherProperties;
    std::int32_t                                             modelId = -1;
    std::pmr::unordered_map<moqip::Publisher2 *, Properties> previousPublishers;
    std::pmr::unordered_set<moqip::Publisher2 *>             excludedPublishers;
    bool                                                     crashed     = false;
    std::int64_t                                             crashExpiry = 0;
    std::int64_t                                             crashCount  = 0;
    bool                                                     blacklisted = false;
    void                                                    *throttleLevel = nullptr;
    void                                                    *throttleEntry = nullptr;
};

// The full reset of a model record going back to its pool.
struct Router_ModelInfoFullReset {
    void operator()(Router_ModelInfo *info) const { info->reset(true); }
};

typedef kemcc::ObjectPool<Router_ModelInfo, kemcc::ObjectPoolFunctors::DefaultCreator,
                          Router_ModelInfoFullReset>
    Router_ModelInfoPool;

// The subscription records of one router, which only the router's worker
// touches: records are built in blocks that double up to a limit, each
// when first handed out, and released ones are handed out again last
// released first, without the locks and caches of a pool shared between
// threads (a storm takes one record per request).
class Router_SubscriptionInfoPool {
  public:
    static constexpr int k_FIRST_BLOCK = 4;
    static constexpr int k_MAX_BLOCK   = 1024;

    explicit Router_SubscriptionInfoPool(kyrma::Allocator *allocator = nullptr);
    Router_SubscriptionInfoPool(const Router_SubscriptionInfoPool &)            = delete;
    Router_SubscriptionInfoPool &operator=(const Router_SubscriptionInfoPool &) = delete;

    // Destroys every record built, free or not, and frees the blocks.
    ~Router_SubscriptionInfoPool();

    // A record in its constructed state.
    Router_SubscriptionInfo *getObject();

    // Resets `record`, which came from this pool, and makes it free again.
    void releaseObject(Router_SubscriptionInfo *record);

    // Records built so far, and of them those now free.
    int numObjects() const { return d_numObjects; }
    int numAvailableObjects() const { return int(d_free.size()); }

  private:
    struct Block {
        Router_SubscriptionInfo *records;
        int                      capacity;
    };

    kyrma::Allocator                        *d_allocator_p;
    std::pmr::vector<Block>                  d_blocks;
    int                                      d_numBuilt = 0;   // in the last block
    int                                      d_numObjects = 0;
    std::pmr::vector<Router_SubscriptionInfo *> d_free;
};

// Model records that differ only in hidden tags, and the one that leads.
class Router_ModelGroupInfo {
  public:
    explicit Router_ModelGroupInfo(kyrma::Allocator *allocator = nullptr);

    void reset();

    std::pmr::unordered_set<Router_ModelInfo *> members;
    Router_ModelInfo                           *leader = nullptr;
    // The descriptor under which the router's group map holds the group:
    // a lead found by the group descriptor need not compare equal to it.
    moqit::ModelDescriptor                      key;
};

// One subscriber's subscriptions at a router, by the subscriber's own
// subscription id.
class Router_SubscriberInfo {
  public:
    struct IdHash {
        std::size_t operator()(std::uint64_t id) const
        {
            return std::size_t(std::uint32_t(id) ^ std::uint32_t(id >> 32));
        }
    };
    // The same hash, its bits mixed as a flat table needs them.
    struct MixedIdHash {
        std::size_t operator()(std::uint64_t id) const
        {
            return absl::Hash<std::size_t>()(IdHash()(id));
        }
    };
    // A flat table: a subscription takes no node of its own.
    typedef absl::flat_hash_map<
        std::uint64_t, Router_SubscriptionInfo *, MixedIdHash, std::equal_to<std::uint64_t>,
        std::pmr::polymorphic_allocator<std::pair<const std::uint64_t, Router_SubscriptionInfo *>>>
        Subscriptions;

    explicit Router_SubscriberInfo(kyrma::Allocator *allocator = nullptr);

    void reset();

    // The memory of `subscriptions`, with room for its growth taken ahead.
    kemma::TableGrowthMemory subscriptionsMemory;
    Subscriptions     subscriptions;
};

// The models for which one publisher is current, was asked, or is
// blacklisted.
class Router_PublisherInfo {
  public:
    explicit Router_PublisherInfo(kyrma::Allocator *allocator = nullptr);

    void reset();

    std::pmr::unordered_set<Router_ModelInfo *> models;
};

}  // namespace moqr

#endif
