#ifndef INCLUDED_MOQR_MODEL
#define INCLUDED_MOQR_MODEL

// The shared model that fans one publisher's model out to the subscribers
// of every router that asked for it.  The engine's model partitions create
// models through `EngineConfig::modelFactory` (`Model::factory()` makes
// this class), set the engine fields below when a model is first obtained,
// and call `routeUpdate` / `routeRecap` on the partition's model worker
// under `mutex()`.  Routers place, move and remove their subscribers
// (`addSubscriber`, `changeSubscriber`, `removeSubscriber`) and register
// recap waiters under the same lock.  `reset` runs when the model goes back
// to its partition's pool.
//
// Fan-out: the subscribers are grouped by their pair of id sets (field ids,
// group ids; `moqr::SubscriberPartitioner`), each update or recap is
// rewritten once per partition (an update that several partitions keep
// whole is copied once for all of them), and every member gets its own
// pooled `moqit::SubscriberData` holding a copy of that rewrite (copies
// share the rewrite's buffers; a recap copy gets its member's request id in
// a buffer of its own).
//
// A delivery may add, move and remove subscribers (the lock is recursive):
// an update then still reaches, once and in order, every subscriber that
// was placed in its partition when the update came and still is there when
// its turn comes; one placed meanwhile gets the next update.  A recap's
// deliveries may do the same and register waiters: the recap still reaches,
// once and in order, every waiter of its request that waited when it came
// and still does when its turn comes (a move keeps a subscriber's waiters
// where they are; leaving the model takes them away); one registered
// meanwhile gets the next recap.  A final recap ends its request: when it
// is through, whoever waits for it then (one registered meanwhile too) is
// let go and the request's record given back, once.
//
// Results of the routing operations: 0, or a negative code composed as the
// callee's code c times 10 minus the step: -1 (common header), -2 (update or
// recap header), -3 (rewrite), -4 (model number), -5 (a recap member's
// request id); a recap for an unknown request id is -1.
//
// Thread safety: the routing and subscriber operations under `mutex()`
// (recursive: a router already inside a model may call it again); the
// counters and the last sequence id are atomic for statistics readers.
//
//   moqr::Model model(context);
//   std::lock_guard<std::recursive_mutex> lock(model.mutex());
//   auto *info = model.addSubscriber(&subscriber, {1, 2}, {0});
//   model.routeUpdate(data);   // subscriber.onUpdate(...) once

#include <moqr_keptcopyids.h>
#include <moqr_subscriberpartitioner.h>

#include <moqmsg_messagereader.h>
#include <moqmsg_writeutil.h>
#include <moqit_modeldescriptor.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberdata.h>
#include <moxu_symbol.h>

#include <kuwb_blob.h>

#include <kemcc_objectpool.h>
#include <kemcc_objectpoolfunctors.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace moqip { class Publisher2; class Subscriber2; }
namespace moqmsg { class BufferSource; }

namespace moqr {

class RouterLogger;
class Model;
class ModelLimiter_Handle;

// Ids kept sorted, each with the number of subscriptions that asked for it.
class Model_CountedIdSet {
  public:
    // Raise the counts of `ids` (new ones at 1); true when an id was new.
    template <class LIST>
    bool add(const LIST &ids);

    // Lower the counts of `ids` (absent ones are skipped); true when an id
    // reached 0 and left the set.
    template <class LIST>
    bool remove(const LIST &ids);

    const std::vector<std::uint32_t> &ids() const { return d_ids; }
    int  count(std::uint32_t id) const;
    bool empty() const { return d_ids.empty(); }
    void clear();

  private:
    std::vector<std::uint32_t> d_ids;
    std::vector<std::int32_t>  d_counts;
};

// One subscriber of a model.
class Model_SubscriberInfo {
  public:
    typedef SubscriberPartitioner_Partition<moqip::Subscriber2 *> Partition;

    Model_SubscriberInfo() = default;
    explicit Model_SubscriberInfo(kyrma::Allocator *) {}

    void reset();

    Partition          *partition  = nullptr;   // null before the first placement
    moqip::Subscriber2 *subscriber = nullptr;
    Model_CountedIdSet  first;                  // field ids
    Model_CountedIdSet  second;                 // group ids
    std::uint64_t       placed     = 0;         // the model's change count at placement
};

// The subscribers waiting for one recap request, each under its own
// request id.
class ModelRecapInfo {
  public:
    typedef std::pair<moqip::Subscriber2 *, std::uint32_t> Member;
    typedef SubscriberPartitioner<Member>                  Partitioner;
    typedef Partitioner::Partition                         Partition;

    explicit ModelRecapInfo(kyrma::Allocator *allocator = nullptr);

    // Adds `member` with its two sorted id lists, stamped with the model's
    // change count `placed`; true when it was new (again: no change).
    template <class A, class B>
    bool add(const Member &member, const A &first, const B &second, std::uint64_t placed)
    {
        if (d_placed.count(member)) {
            return false;
        }
        d_placed.emplace(member, Placement{d_partitioner.add(member, first, second), placed});
        return true;
    }

    // Takes every member of `subscriber` out; the number taken.
    int removeSubscriber(moqip::Subscriber2 *subscriber);

    // Whether `member` is still in `partition`, added before the change
    // count was `start`.
    bool isStillPlaced(const Member &member, const Partition *partition, std::uint64_t start) const;

    bool empty() const { return d_partitioner.empty(); }
    int  numMembers() const { return static_cast<int>(d_placed.size()); }
    const Partitioner &partitioner() const { return d_partitioner; }

    void reset();

  private:
    struct Placement {
        Partition    *partition;
        std::uint64_t placed;
    };

    Partitioner                                                      d_partitioner;
    std::map<Member, Placement, SubscriberPartitioner_MemberLess<Member>> d_placed;
};

typedef kemcc::ObjectPool<Model_SubscriberInfo,
                          kemcc::ObjectPoolFunctors::DefaultCreator,
                          kemcc::ObjectPoolFunctors::Reset<Model_SubscriberInfo>>
    Model_SubscriberInfoPool;
typedef kemcc::ObjectPool<ModelRecapInfo,
                          kemcc::ObjectPoolFunctors::DefaultCreator,
                          kemcc::ObjectPoolFunctors::Reset<ModelRecapInfo>>
    ModelRecapInfoPool;

// Told of the bytes every update and recap carries.
class ModelDataRateObserver {
  public:
    virtual ~ModelDataRateObserver();
    virtual void update(std::int64_t length, const std::shared_ptr<void> &rateStatistic) = 0;
    virtual void recap(std::int64_t length, const std::shared_ptr<void> &rateStatistic) = 0;
};

// How a recap copy gets its member's request id (the message-writing
// settings): by default `moqmsg::WriteUtil::setRequestId`.
typedef int (*ModelRequestIdWriter)(kuwb::Blob           *message,
                                    moqmsg::BufferSource *source,
                                    std::uint32_t         requestId);

// What every model of one partition shares (the model's context).  The
// engine's partition owns the pools and fills the record.
struct ModelConfig {
    moqit::RecordPool<moqit::SubscriberData> *subscriberDataPool = nullptr;
    Model_SubscriberInfoPool                 *subscriberInfoPool = nullptr;
    ModelRecapInfoPool                       *recapInfoPool      = nullptr;
    moqip::Publisher2       *engine             = nullptr;   // the engine as publisher
    RouterLogger            *routerLogger       = nullptr;
    kuwb::BlobBufferFactory *blobBufferFactory  = nullptr;
    void                    *blobHolder         = nullptr;
    void                    *modelExtension     = nullptr;
    ModelDataRateObserver   *dataRateObserver   = nullptr;
    ModelRequestIdWriter     requestIdWriter    = nullptr;   // null: the default
};

typedef ModelConfig ModelContext;

class Model {
  public:
    typedef Model_SubscriberInfo             SubscriberInfo;
    typedef std::shared_ptr<std::atomic<std::int64_t>> Counter;
    typedef std::vector<std::uint32_t>       IdList;

    // A model without a context: it keeps its sequence id and properties
    // but has nobody to serve (for hooks and tests that override routing).
    Model();

    // A model of the partition whose shared resources `context` holds; the
    // context outlives the model.
    explicit Model(const ModelContext *context, kyrma::Allocator *allocator = nullptr);

    Model(const Model &)            = delete;
    Model &operator=(const Model &) = delete;
    virtual ~Model();

    // A factory for `EngineConfig::modelFactory` that makes this class.
    static std::function<std::unique_ptr<Model>(const ModelConfig &, kyrma::Allocator *)>
    factory();   // a `ModelFactory`

    // Fans an update out; 0 or a negative code (see above).
    virtual int routeUpdate(const moqit::SubscriberData &data);

    // Fans a recap out to the subscribers waiting for its request; 0 or a
    // negative code.
    virtual int routeRecap(const moqit::SubscriberData &data);

    // Back to the state of a free model; overriders call this one too.
    virtual void reset();

    // Taken around every operation but the counters.
    std::recursive_mutex &mutex() { return d_mutex; }

    // ---- Engine side
    void setCounters(Counter bytes, Counter messages);
    void setRateStatistic(std::shared_ptr<void> statistic);
    void setLimiterHandle(std::shared_ptr<ModelLimiter_Handle> handle);

    // ---- Subscribers (router side)

    // Adds the ids of one more subscription of `subscriber` (field ids
    // first, the model's group ids second; both sorted) and places it.
    SubscriberInfo *addSubscriber(moqip::Subscriber2 *subscriber,
                                  const IdList       &first,
                                  const IdList       &second);

    // Replaces the old lists of one subscription by the new ones.
    void changeSubscriber(SubscriberInfo *info,
                          const IdList   &newFirst,
                          const IdList   &newSecond,
                          const IdList   &oldFirst,
                          const IdList   &oldSecond);

    // Takes the lists of one subscription away; when nothing is left the
    // subscriber leaves the model and every recap it waits for (`info` is
    // then given back and must not be used).  True when it left.
    bool removeSubscriber(SubscriberInfo *info, const IdList &first, const IdList &second);

    // Registers `subscriber` (a subscriber of this model) as waiting for the
    // recap request `requestId` under its own `subscriberRequestId`.  0, or
    // -1 when it does not subscribe to this model.
    int addRecapWaiter(std::uint32_t       requestId,
                       moqip::Subscriber2 *subscriber,
                       std::uint32_t       subscriberRequestId);

    // The waiters of `requestId`, or null.
    const ModelRecapInfo *recapInfo(std::uint32_t requestId) const;

    // Writes one update for the model number with sequence id 0 holding
    // the properties (a METADATA option of name-value pairs in set order)
    // into `*blob`; false without properties.
    bool writeProperties(kuwb::Blob *blob);

    // ---- Observers
    std::int32_t modelNumber() const { return instance; }
    std::int64_t lastSequenceId() const { return initialValue.load(std::memory_order_acquire); }
    const moqmsg::PropertyMap &properties() const { return d_properties; }
    bool isOverLimit() const { return d_overLimit; }
    const SubscriberInfo *subscriberInfo(moqip::Subscriber2 *subscriber) const;
    int numSubscribers() const { return static_cast<int>(d_subscribers.size()); }
    int numRecapRequests() const { return static_cast<int>(d_recaps.size()); }
    const SubscriberPartitioner<moqip::Subscriber2 *> &partitioner() const
    {
        return d_partitioner;
    }
    const std::shared_ptr<ModelLimiter_Handle> &limiterHandle() const { return d_limiterHandle; }

    // The descriptor as the engine set it.
    moqit::ModelDescriptor descriptor() const;

    // Set by the engine when the model is created: `instance` is the model
    // number (-1 while free), `initialValue` the last sequence id.
    moqip::Publisher2                   *publisher = nullptr;
    std::uint32_t                        modelId   = 0;
    int                                  instance  = -1;
    std::atomic<std::int64_t>            initialValue{0};
    moxu::Symbol                         name;
    moqit::ModelDescriptor::Tags         parameters;
    std::shared_ptr<void>                observerObjects[2];
    std::shared_ptr<void>                extensionObject;

  private:
    void place(SubscriberInfo *info, bool changed);
    // Whether an update is counted, rated or limited, told again by every
    // setter of those.
    void noteAccounts()
    {
        d_accounts = d_bytes || d_messages || d_rateStatistic || d_limiterHandle;
    }
    void countTraffic(std::int64_t length);
    // Asks the limiter handle (there is one) about `length` more bytes.
    void checkLimits(std::int64_t length);
    void logInput(const moqit::SubscriberData &data);
    void logOutput(moqip::Subscriber2 *subscriber, const moqit::SubscriberData *data);
    // Writes the record of `data` sent to `subscriber`; the caller has
    // checked that `logger` would write it.
    void writeOutput(RouterLogger                *logger,
                     moqip::Subscriber2          *subscriber,
                     const moqit::SubscriberData *data);
    template <class PARTITION>
    void idsOf(const PARTITION &partition);
    // `idsOf` a partition of this model's own, unless its lists are the
    // ones read last: a model partition's ids stay while no subscriber is
    // placed, moved or removed.  The check in line: it runs per update.
    void updateIdsOf(const SubscriberInfo::Partition &partition)
    {
        if (d_idsRead != &partition || d_idsChanges != d_changes) {
            readIdsOf(partition);
        }
    }
    void readIdsOf(const SubscriberInfo::Partition &partition);
    // Whether `subscriber` is still in `partition`, placed there before the
    // change count was `start`.
    bool isStillPlaced(moqip::Subscriber2                   *subscriber,
                       const SubscriberInfo::Partition      *partition,
                       std::uint64_t                         start) const;
    // Whether a member of `partition` is still due the update routed since
    // the change count was `start`: nothing changed, or it is still placed.
    bool isDue(moqip::Subscriber2              *member,
               const SubscriberInfo::Partition &partition,
               std::uint64_t                    start) const
    {
        return d_changes == start || isStillPlaced(member, &partition, start);
    }
    // The copy of the update routed now that partitions keeping it whole
    // share (made by the first of them), with the model number in it.
    struct KeptCopy;

    // Whether the copy `kept` holds serves `partition` as its rewrite:
    // the partition asks for every field and group the copy holds.  Told
    // by the copy's ids (read once an update, for the second partition
    // that asks), not by a walk of the update with the partition's ids
    // read; false also whenever that walk is the one that can tell.  Asked
    // of every partition of the walk that started at the change count
    // `start`, in turn: while nothing changes, the answers stay those of
    // the last walk that saw the same ids.
    bool keptCopyServes(KeptCopy *kept, const SubscriberInfo::Partition &partition,
                        std::uint64_t start);

    // `routeUpdate` for an update in one run (`run`, its first byte, with
    // `common` and `update` as `moqmsg::HeaderUtil::loadUpdateRun` read
    // them) to this model of one partition.
    int routeRun(const moqit::SubscriberData &data,
                 const moqmsg::CommonHeader  &common,
                 const moqmsg::UpdateHeader  &update,
                 const char                  *run);
    // The walk of such an update (`walkUpdate`), its headers read again.
    int walkRun(const kuwb::Blob &blob);
    // `routeUpdate` for any other update.
    int routeLoaded(const moqit::SubscriberData &data);
    // The steps of every update routed before its deliveries: the input
    // logged, `sequenceId` (0: none) kept, the traffic counted.
    void noteUpdate(const moqit::SubscriberData &data, std::uint64_t sequenceId);
    // Routes the update to every partition's members, from the first;
    // `knownBody` is the update's body position when the headers gave it.
    // 0 or a code.
    int walkUpdate(const moqmsg::CommonHeader &common,
                   const moqmsg::UpdateHeader &update,
                   const kuwb::Blob           &blob,
                   const moxu::BlobPosition   *knownBody);
    // Routes the update to the members of one partition that are still
    // due (all of them while the change count is `start`); 0 or a code.
    // `body` is the update's body position when the headers gave it;
    // `kept`, when not null, the copy the partitions of this update share.
    int routeToPartition(const SubscriberInfo::Partition &partition,
                         std::uint64_t                    start,
                         const moqmsg::CommonHeader      &common,
                         const moqmsg::UpdateHeader      &update,
                         const kuwb::Blob                &blob,
                         const moxu::BlobPosition        *body,
                         KeptCopy                        *kept);
    // Hands `record`, an update for `subscriber`, over to it.
    void handOverUpdate(moqip::Subscriber2                         *subscriber,
                        kyrma::ManagedPtr<moqit::SubscriberData> &&record);
    // Hands a copy of `rewrite` to each of the `members` from `first` up to
    // the last one (not it) that is still due: `first` is.
    void handOverCopies(moqip::Subscriber2 *const        *members,
                        std::size_t                       first,
                        std::size_t                       count,
                        const kuwb::Blob                 &rewrite,
                        const SubscriberInfo::Partition  &partition,
                        std::uint64_t                     start);
    // Writes the rewrite of the update for one partition into `*rewrite`:
    // the kept-whole copy (shared through `kept` when not null) or the
    // filtered and numbered update, gathered for `count` > 1 members.  0 or
    // a code.
    int rewriteFor(kuwb::Blob                 *rewrite,
                   std::size_t                 count,
                   const moqmsg::CommonHeader &common,
                   const moqmsg::UpdateHeader &update,
                   const kuwb::Blob           &blob,
                   const moxu::BlobPosition   *body,
                   KeptCopy                   *kept);
    // The copy of an update laid out as the kept layout of this model of
    // one partition holds (`moqmsg::WriteUtil::copyLaidOutUpdate`) into
    // `*rewrite`: 1, or 0 when it is not such an update.
    int copyLaidOut(kuwb::Blob                 *rewrite,
                    const moqmsg::CommonHeader &common,
                    const moqmsg::UpdateHeader &update,
                    const kuwb::Blob           &blob,
                    const moxu::BlobPosition   &body);
    // The usual update of the usual model: its one partition has one
    // member and the update is laid out as the last body its ids kept
    // whole (`moqmsg::WriteUtil::laidOutBody`).  That member gets the copy
    // in its record, as the walk would hand it over, and 1 is returned;
    // for anything else 0, nothing done, and the walk takes the update.
    // In line in `routeUpdate`, with none of the walk's steps for other
    // members and partitions.  `bytes` are the `available` bytes from the update's body on that lie
    // in one run; `run`, when not null, the update's first byte as
    // `moqmsg::HeaderUtil::loadUpdateRun` gave it.
    int routeToOnlyMember(const SubscriberInfo::Partition &partition,
                          const moqmsg::CommonHeader      &common,
                          const moqmsg::UpdateHeader      &update,
                          const kuwb::Blob                &blob,
                          const char                      *bytes,
                          int                              available,
                          const char                      *run);
    // The waiters of `requestId` now, or null.
    const ModelRecapInfo::Partitioner *recapPartitioner(std::uint32_t requestId) const;
    // Whether `member` still waits for `requestId` in `partition`,
    // registered before the change count was `start`.
    bool isStillWaiting(std::uint32_t                    requestId,
                        const ModelRecapInfo::Member    &member,
                        const ModelRecapInfo::Partition *partition,
                        std::uint64_t                    start) const;
    // Routes the recap of `requestId` to the waiters of one of its
    // partitions that are still due (all of them while the change count is
    // `start`); 0 or a code.
    int routeRecapToPartition(const ModelRecapInfo::Partition &partition,
                              std::uint32_t                    requestId,
                              std::uint64_t                    start,
                              const moqmsg::CommonHeader      &common,
                              const moqmsg::RecapHeader       &recap,
                              const kuwb::Blob                &blob);
    // The source of rewrites, made on first use.
    moqmsg::BufferSource *source() { return d_source ? d_source.get() : makeSource(); }
    moqmsg::BufferSource *makeSource();

    const ModelContext                                     *d_context_p;
    kyrma::Allocator                                       *d_allocator_p;
    std::unordered_map<moqip::Subscriber2 *, SubscriberInfo *> d_subscribers;
    std::unordered_map<std::uint32_t, ModelRecapInfo *>    d_recaps;
    moqmsg::PropertyMap                                    d_properties;
    SubscriberPartitioner<moqip::Subscriber2 *>            d_partitioner;
    Counter                                                d_bytes;
    Counter                                                d_messages;
    std::shared_ptr<void>                                  d_rateStatistic;
    std::shared_ptr<ModelLimiter_Handle>                   d_limiterHandle;
    bool                                                   d_accounts = false;   // noteAccounts
    bool                                                   d_overLimit = false;
    std::unique_ptr<moqmsg::BufferSource>                  d_source;
    std::vector<int>                                       d_fieldIds;   // scratch
    std::vector<std::uint32_t>                             d_groupIds;   // scratch
    kuwb::Blob                                             d_keptCopy;   // see KeptCopy
    KeptCopyIds                                            d_keptIds;    // of d_keptCopy
    // What keptCopyServes answered for the partitions of a walk, by their
    // turn in it (-1: not asked), and under which change count and ids.
    std::vector<signed char>                               d_serves;
    std::uint64_t                                          d_servesChanges = 0;
    std::uint64_t                                          d_servesIds     = 0;
    // The layout of the bodies the ids read last kept whole, for a model of
    // one partition (see rewriteFor); cleared whenever the ids are read.
    moqmsg::WriteUtil_KeptLayout                           d_keptLayout;
    const void                                            *d_idsRead = nullptr;   // whose they are
    std::uint64_t                                          d_idsChanges = 0;       // and when
    // Raised by every placement, move and removal of a subscriber and by
    // every new recap waiter: a walk that sees it unchanged knows its
    // members and partitions are too.
    std::uint64_t                                          d_changes = 0;
    int                                                    d_updateWalks = 0;   // nested
    int                                                    d_recapWalks  = 0;   // nested
    std::recursive_mutex                                   d_mutex;
};

// Makes one model for a partition with its configuration.
typedef std::function<std::unique_ptr<Model>(const ModelConfig &config,
                                             kyrma::Allocator  *allocator)>
    ModelFactory;

// ---- Inline definitions

template <class LIST>
bool Model_CountedIdSet::add(const LIST &ids)
{
    bool changed = false;
    for (std::uint32_t id : ids) {
        auto at = std::lower_bound(d_ids.begin(), d_ids.end(), id);
        const auto index = at - d_ids.begin();
        if (at != d_ids.end() && *at == id) {
            ++d_counts[std::size_t(index)];
            continue;
        }
        d_ids.insert(at, id);
        d_counts.insert(d_counts.begin() + index, 1);
        changed = true;
    }
    return changed;
}

template <class LIST>
bool Model_CountedIdSet::remove(const LIST &ids)
{
    bool changed = false;
    for (std::uint32_t id : ids) {
        auto at = std::lower_bound(d_ids.begin(), d_ids.end(), id);
        if (at == d_ids.end() || *at != id) {
            continue;
        }
        const auto index = at - d_ids.begin();
        if (--d_counts[std::size_t(index)] == 0) {
            d_ids.erase(at);
            d_counts.erase(d_counts.begin() + index);
            changed = true;
        }
    }
    return changed;
}

}  // namespace moqr

#endif
