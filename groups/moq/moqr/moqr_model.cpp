#include <moqr_model.h>

#include <moqr_modellimiter.h>
#include <moqr_routerlogger.h>

#include <moqip_publisher2.h>
#include <moqip_subscriber2.h>
#include <moqmsg_buffersource.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <moqmsg_writeutil.h>

#include <kivl_logstream.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <climits>
#include <sstream>
#include <type_traits>
#include <variant>

namespace moqr {

KIVL_LOG_SET_CATEGORY("MOQ.R");

namespace {

// Buffers a model without a blob-buffer factory carves its rewrites from.
const int k_SOURCE_CHUNK = 512;

// A rewritten update up to this length is gathered into one buffer before
// it is copied to the partition's members: each copy then shares one
// buffer instead of the several that the rewrite is made of.
const int k_GATHER_LIMIT = 512;

void gather(kuwb::Blob *message, moqmsg::BufferSource *source)
{
    const int length = message->length();
    if (message->numDataBuffers() <= 1 || length > k_GATHER_LIMIT || length <= 0) {
        return;
    }
    kuwb::BlobBuffer buffer;
    source->allocate(&buffer, length);
    kuwb::BlobUtil::copyOut(buffer.data(), *message, length);
    kuwb::Blob one(message->factory());
    one.appendDataBuffer(buffer);
    *message = std::move(one);
}

// The second step of a filtered update or recap: `filtered`, the filter's
// result, then the model number written into `*rewrite`.  0, or the
// failing step's code times 10 less 3 (filter) or 4 (number).
int numbered(int filtered, kuwb::Blob *rewrite, std::uint32_t instance)
{
    if (filtered != 0) {
        return filtered * 10 - 3;
    }
    const int rc = moqmsg::WriteUtil::setModelId(rewrite, instance);
    return rc != 0 ? rc * 10 - 4 : 0;
}

// Counts the walks of one kind in progress, so that a delivery routing
// again knows an outer walk may hold a partition's member array.
class WalkCount {
  public:
    explicit WalkCount(int *count)
    : d_count_p(count)
    {
        ++*d_count_p;
    }
    WalkCount(const WalkCount &)            = delete;
    WalkCount &operator=(const WalkCount &) = delete;
    ~WalkCount() { --*d_count_p; }

  private:
    int *d_count_p;
};

// The members of `partition` as an array of `*count`: the partition's own,
// unless it is out of date while an outer walk (`walks` > 1) may hold it;
// then `*copy`, so that the outer walk's stays.
template <class PARTITION, class T>
const T *membersOf(const PARTITION &partition, int walks, std::vector<T> *copy,
                   std::size_t *count)
{
    if (partition.isMemberArrayCurrent() || walks == 1) {
        *count = partition.memberArray().size();
        return partition.memberArray().data();
    }
    partition.copyMembers(copy);
    *count = copy->size();
    return copy->data();
}

// The first of the `count` members that `isDue` takes, or `count`.
template <class T, class DUE>
std::size_t firstDue(const T *members, std::size_t count, const DUE &isDue)
{
    std::size_t first = 0;
    while (first < count && !isDue(members[first])) {
        ++first;
    }
    return first;
}

// Calls `route` for every partition of the partitioner that `current()`
// gives, in order; 0 or the first code `route` returns.  While `changes`
// stays `start` the walk steps on; after a change a delivery may have taken
// the partition, or its whole partitioner, away: the walk goes on from the
// partition's key in what `current()` gives then, and ends when that is
// null.
template <class CURRENT, class ROUTE>
int walkPartitions(const std::uint64_t &changes,
                   std::uint64_t        start,
                   const CURRENT       &current,
                   const ROUTE         &route)
{
    const auto *partitioner = current();
    if (!partitioner) {
        return 0;
    }
    // One partition, the usual model of one kind of subscriber: no step
    // through the tree to its end.
    const bool single = partitioner->numPartitions() == 1;
    for (auto at = partitioner->begin(); at != partitioner->end();) {
        const auto key = at->first;
        const int  rc  = route(*at->second);
        if (rc != 0) {
            return rc;
        }
        if (changes == start) {
            if (single) {
                return 0;
            }
            ++at;
            continue;
        }
        partitioner = current();
        if (!partitioner) {
            return 0;
        }
        at = partitioner->after(key);
    }
    return 0;
}

// Whether the member whose `placement` (null: none) this is stays in
// `partition`, placed there before the change count was `start`.
template <class PLACEMENT, class PARTITION>
bool isPlacedBefore(const PLACEMENT *placement, const PARTITION *partition, std::uint64_t start)
{
    return placement && placement->partition == partition && placement->placed <= start;
}

}  // namespace

// ---- Model_CountedIdSet

int Model_CountedIdSet::count(std::uint32_t id) const
{
    auto at = std::lower_bound(d_ids.begin(), d_ids.end(), id);
    return at != d_ids.end() && *at == id ? d_counts[std::size_t(at - d_ids.begin())] : 0;
}

void Model_CountedIdSet::clear()
{
    d_ids.clear();
    d_counts.clear();
}

// ---- Model_SubscriberInfo

void Model_SubscriberInfo::reset()
{
    partition  = nullptr;
    subscriber = nullptr;
    first.clear();
    second.clear();
    placed = 0;
}

// ---- ModelRecapInfo

ModelRecapInfo::ModelRecapInfo(kyrma::Allocator *allocator)
: d_partitioner(allocator)
{
}

int ModelRecapInfo::removeSubscriber(moqip::Subscriber2 *subscriber)
{
    int  taken = 0;
    auto at    = d_placed.lower_bound(Member(subscriber, 0));
    while (at != d_placed.end() && at->first.first == subscriber) {
        d_partitioner.remove(at->second.partition, at->first);
        at = d_placed.erase(at);
        ++taken;
    }
    return taken;
}

bool ModelRecapInfo::isStillPlaced(const Member    &member,
                                   const Partition *partition,
                                   std::uint64_t    start) const
{
    auto found = d_placed.find(member);
    return isPlacedBefore(found == d_placed.end() ? nullptr : &found->second, partition, start);
}

void ModelRecapInfo::reset()
{
    d_placed.clear();
    d_partitioner.clear();
}

// ---- ModelDataRateObserver

ModelDataRateObserver::~ModelDataRateObserver() = default;

// ---- Model

Model::Model()
: Model(nullptr, nullptr)
{
}

Model::Model(const ModelContext *context, kyrma::Allocator *allocator)
: d_context_p(context)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_properties(d_allocator_p)
, d_partitioner(d_allocator_p)
, d_keptCopy(d_allocator_p)
{
    d_subscribers.max_load_factor(1.0f);
    d_recaps.max_load_factor(1.0f);
}

Model::~Model()
{
    Model::reset();
}

std::function<std::unique_ptr<Model>(const ModelConfig &, kyrma::Allocator *)> Model::factory()
{
    return [](const ModelConfig &config, kyrma::Allocator *allocator) {
        return std::make_unique<Model>(&config, allocator);
    };
}

void Model::reset()
{
    instance = -1;
    initialValue.store(0);
    for (auto &entry : d_subscribers) {
        if (d_context_p && d_context_p->subscriberInfoPool) {
            d_context_p->subscriberInfoPool->releaseObject(entry.second);
        }
    }
    d_subscribers.clear();
    for (auto &entry : d_recaps) {
        if (d_context_p && d_context_p->recapInfoPool) {
            d_context_p->recapInfoPool->releaseObject(entry.second);
        }
    }
    d_recaps.clear();
    d_properties.clear();
    d_partitioner.clear();
    d_keptCopy.removeAll();
    d_keptLayout.clear();
    ++d_changes;
    d_bytes.reset();
    d_messages.reset();
    d_rateStatistic.reset();
    d_limiterHandle.reset();
    d_accounts = false;
    name = moxu::Symbol();
    parameters.clear();
    d_overLimit = false;
    publisher   = nullptr;
    modelId     = 0;
    observerObjects[0].reset();
    observerObjects[1].reset();
    extensionObject.reset();
}

void Model::setCounters(Counter bytes, Counter messages)
{
    d_bytes    = std::move(bytes);
    d_messages = std::move(messages);
    noteAccounts();
}

void Model::setRateStatistic(std::shared_ptr<void> statistic)
{
    d_rateStatistic = std::move(statistic);
    noteAccounts();
}

void Model::setLimiterHandle(std::shared_ptr<ModelLimiter_Handle> handle)
{
    d_limiterHandle = std::move(handle);
    noteAccounts();
}

moqit::ModelDescriptor Model::descriptor() const
{
    moqit::ModelDescriptor d;
    d.name = name;
    d.tags = parameters;
    return d;
}

moqmsg::BufferSource *Model::makeSource()
{
    d_source = d_context_p && d_context_p->blobBufferFactory
                   ? std::make_unique<moqmsg::BufferSource>(d_context_p->blobBufferFactory,
                                                            d_allocator_p)
                   : std::make_unique<moqmsg::BufferSource>(k_SOURCE_CHUNK, d_allocator_p);
    return d_source.get();
}

// ---- Subscribers

const Model_SubscriberInfo *Model::subscriberInfo(moqip::Subscriber2 *subscriber) const
{
    auto found = d_subscribers.find(subscriber);
    return found == d_subscribers.end() ? nullptr : found->second;
}

void Model::place(SubscriberInfo *info, bool changed)
{
    if (!changed && info->partition) {
        return;
    }
    const auto &first  = info->first.ids();
    const auto &second = info->second.ids();
    if (!info->partition) {
        info->partition = d_partitioner.add(info->subscriber, first, second);
        info->placed    = ++d_changes;
        return;
    }
    const auto &oldFirst  = info->partition->firstIds();
    const auto &oldSecond = info->partition->secondIds();
    if (std::equal(oldFirst.begin(), oldFirst.end(), first.begin(), first.end())
        && std::equal(oldSecond.begin(), oldSecond.end(), second.begin(), second.end())) {
        return;
    }
    // Into the new partition first, so that an id-set record both use
    // survives the move.
    auto *old       = info->partition;
    info->partition = d_partitioner.add(info->subscriber, first, second);
    info->placed    = ++d_changes;
    d_partitioner.remove(old, info->subscriber);
}

Model_SubscriberInfo *Model::addSubscriber(moqip::Subscriber2 *subscriber,
                                           const IdList       &first,
                                           const IdList       &second)
{
    SubscriberInfo *&info = d_subscribers[subscriber];
    if (!info) {
        info = d_context_p && d_context_p->subscriberInfoPool
                   ? d_context_p->subscriberInfoPool->getObject()
                   : nullptr;
        if (!info) {
            d_subscribers.erase(subscriber);
            KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
                << "Model has no subscriber-info pool; subscriber not added";
            return nullptr;
        }
        info->subscriber = subscriber;
    }
    const bool a = info->first.add(first);
    const bool b = info->second.add(second);
    place(info, a || b);
    return info;
}

void Model::changeSubscriber(SubscriberInfo *info,
                             const IdList   &newFirst,
                             const IdList   &newSecond,
                             const IdList   &oldFirst,
                             const IdList   &oldSecond)
{
    const IdList beforeFirst  = info->first.ids();
    const IdList beforeSecond = info->second.ids();
    info->first.add(newFirst);
    info->first.remove(oldFirst);
    info->second.add(newSecond);
    info->second.remove(oldSecond);
    place(info, beforeFirst != info->first.ids() || beforeSecond != info->second.ids());
}

bool Model::removeSubscriber(SubscriberInfo *info, const IdList &first, const IdList &second)
{
    const bool a = info->first.remove(first);
    const bool b = info->second.remove(second);
    if (!info->first.empty() || !info->second.empty()) {
        place(info, a || b);
        return false;
    }
    moqip::Subscriber2 *subscriber = info->subscriber;
    for (auto at = d_recaps.begin(); at != d_recaps.end();) {
        ModelRecapInfo *recap = at->second;
        if (recap->removeSubscriber(subscriber) && recap->empty()) {
            d_context_p->recapInfoPool->releaseObject(recap);
            at = d_recaps.erase(at);
            continue;
        }
        ++at;
    }
    if (info->partition) {
        d_partitioner.remove(info->partition, subscriber);
    }
    ++d_changes;
    d_subscribers.erase(subscriber);
    d_context_p->subscriberInfoPool->releaseObject(info);
    return true;
}

int Model::addRecapWaiter(std::uint32_t       requestId,
                          moqip::Subscriber2 *subscriber,
                          std::uint32_t       subscriberRequestId)
{
    auto found = d_subscribers.find(subscriber);
    if (found == d_subscribers.end() || !d_context_p || !d_context_p->recapInfoPool) {
        return -1;
    }
    ModelRecapInfo *&recap = d_recaps[requestId];
    if (!recap) {
        recap = d_context_p->recapInfoPool->getObject();
    }
    const SubscriberInfo *info = found->second;
    // Stamped as the next change: a recap being walked leaves it to the
    // next one.
    if (recap->add(ModelRecapInfo::Member(subscriber, subscriberRequestId), info->first.ids(),
                   info->second.ids(), d_changes + 1)) {
        ++d_changes;
    }
    return 0;
}

const ModelRecapInfo *Model::recapInfo(std::uint32_t requestId) const
{
    auto found = d_recaps.find(requestId);
    return found == d_recaps.end() ? nullptr : found->second;
}

// ---- Routing

// In line, as countTraffic: both run on every update and recap, and as
// members they would be calls (position-independent code does not inline
// one member into another unless told it may).
inline void Model::logInput(const moqit::SubscriberData &data)
{
    if (d_context_p && d_context_p->routerLogger) {
        // Named only when a record shows it.
        d_context_p->routerLogger->setInput(data.publisher, &data);
    }
}

void Model::logOutput(moqip::Subscriber2 *subscriber, const moqit::SubscriberData *data)
{
    RouterLogger *logger = d_context_p ? d_context_p->routerLogger : nullptr;
    // The check first: a record that is not written costs no name look-up
    // and no event.
    if (logger && logger->wouldLog(data)) {
        writeOutput(logger, subscriber, data);
    }
}

void Model::writeOutput(RouterLogger                *logger,
                        moqip::Subscriber2          *subscriber,
                        const moqit::SubscriberData *data)
{
    const char *name = subscriber->name();
    logger->current().setData(name ? name : "", data);
    logger->log();
}

inline void Model::countTraffic(std::int64_t length)
{
    if (d_bytes) {
        d_bytes->fetch_add(length);
    }
    if (d_messages) {
        d_messages->fetch_add(1);
    }
}

void Model::checkLimits(std::int64_t length)
{
    bool over = false;
    d_limiterHandle->check(&over, length);
    if (over && !d_overLimit) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "[MOQ_DATA_LIMITS] Model " << descriptor()
            << " is publishing more data than the configured limits";
    }
    else if (!over && d_overLimit) {
        KIVL_LOG_STREAM(kivl_Severity::e_INFO)
            << "Model " << descriptor()
            << " was publishing more data than the configured limits, but is now back to normal";
    }
    d_overLimit = over;
}

template <class PARTITION>
void Model::idsOf(const PARTITION &partition)
{
    d_fieldIds.assign(partition.firstIds().begin(), partition.firstIds().end());
    d_groupIds.assign(partition.secondIds().begin(), partition.secondIds().end());
    d_idsRead = nullptr;   // the caller that may keep them says so
    d_keptLayout.clear();  // read under the ids before
}

void Model::readIdsOf(const SubscriberInfo::Partition &partition)
{
    idsOf(partition);
    d_idsRead    = &partition;
    d_idsChanges = d_changes;
}

struct Model::KeptCopy {
    kuwb::Blob   *copy;                // empty until made
    std::uint32_t modelNumber = 0;     // the one written into it
    bool          made        = false;
    // Its ids in the model's d_keptIds: 0 not read yet, 1 read, -1 not
    // readable (every partition then walks).
    int           ids         = 0;
    std::size_t   turn        = 0;     // the partitions asked so far
};

namespace {

// Whether the sorted `wanted` holds every one of the sorted `held`.
template <class WANTED>
bool holdsAll(const WANTED &wanted, const std::vector<std::uint32_t> &held)
{
    return std::includes(wanted.begin(), wanted.end(), held.begin(), held.end());
}

}  // namespace

bool Model::keptCopyServes(KeptCopy                        *kept,
                           const SubscriberInfo::Partition &partition,
                           std::uint64_t                    start)
{
    const std::size_t turn = kept->turn++;
    if (!kept->made || kept->modelNumber != static_cast<std::uint32_t>(instance)) {
        return false;
    }
    const auto &fields = partition.firstIds();
    // The walk takes field ids as ints: with an id of 2^31 or more its
    // list is not in their order, and only the walk tells what it finds.
    if (!fields.empty() && fields.back() > std::uint32_t(INT_MAX)) {
        return false;
    }
    if (kept->ids == 0) {
        kept->ids = d_keptIds.read(*kept->copy) != 0 ? 1 : -1;
    }
    if (kept->ids != 1) {
        return false;
    }
    // While the change count stays, the walk meets the same partitions in
    // the same turns, their ids unchanged: an answer for the same copy's
    // ids holds.
    const bool steady = d_changes == start;
    const bool known =
        steady && d_servesChanges == start && d_servesIds == d_keptIds.numChanges();
    if (known && turn < d_serves.size() && d_serves[turn] >= 0) {
        return d_serves[turn] == 1;
    }
    // The partitions' id lists are sorted, each id once (counted sets).
    const bool serves = holdsAll(fields, d_keptIds.fieldIds())
                        && holdsAll(partition.secondIds(), d_keptIds.groupIds());
    if (steady) {
        if (!known) {
            d_serves.clear();
            d_servesChanges = start;
            d_servesIds     = d_keptIds.numChanges();
        }
        if (turn >= d_serves.size()) {
            d_serves.resize(turn + 1, -1);
        }
        d_serves[turn] = serves ? 1 : 0;
    }
    return serves;
}

// Everything it calls in line (`flatten`) but the walk, a call of its own
// (`walkUpdate`): the usual model's update, its one member's copy and the
// record's take and hand-over, runs as one function with a small frame.
// An update in one run to a model of one partition has headers of its own
// that nothing outside the function reads: the compiler keeps of them only
// what the copy uses.
[[gnu::flatten]] int Model::routeUpdate(const moqit::SubscriberData &data)
{
    if (d_partitioner.numPartitions() == 1) {
        moqmsg::CommonHeader common;
        moqmsg::UpdateHeader update;
        if (const char *run = moqmsg::HeaderUtil::loadUpdateRun(&common, &update, data.message)) {
            return routeRun(data, common, update, run);
        }
    }
    return routeLoaded(data);
}

// An update that `moqmsg::HeaderUtil::loadUpdateRun` read (`run`): no
// options, its body after its two headers of known sizes.
[[gnu::always_inline]] inline int Model::routeRun(const moqit::SubscriberData &data,
                                                  const moqmsg::CommonHeader  &common,
                                                  const moqmsg::UpdateHeader  &update,
                                                  const char                  *run)
{
    const kuwb::Blob &blob = data.message;
    noteUpdate(data, update.sequenceId);
    // The one member's copy holds nothing of the walk's that a delivery
    // routing again could move: it needs no walk count.
    const int headers = moqmsg::HeaderSizes::k_COMMON_V1 + moqmsg::HeaderSizes::k_UPDATE_V1;
    if (routeToOnlyMember(*d_partitioner.begin()->second, common, update, blob, run + headers,
                          blob.length() - headers, run)) {
        return 0;
    }
    return walkRun(blob);
}

// A call of its own: the headers read again, so that the caller's stay
// its own (of them it keeps only what the copy uses), and the body's
// position found for the walk.
[[gnu::noinline]] int Model::walkRun(const kuwb::Blob &blob)
{
    moqmsg::CommonHeader common;
    moqmsg::UpdateHeader update;
    moxu::BlobPosition   body;
    const int headers = moqmsg::HeaderSizes::k_COMMON_V1 + moqmsg::HeaderSizes::k_UPDATE_V1;
    moqmsg::HeaderUtil::loadUpdateRun(&common, &update, blob);
    const bool known = moqmsg::BlobBytes::positionAt(&body, blob, headers) == 0;
    return walkUpdate(common, update, blob, known ? &body : nullptr);
}

// What every update routed does before its deliveries: its input logged,
// its sequence id kept, its traffic counted.
[[gnu::always_inline]] inline void Model::noteUpdate(const moqit::SubscriberData &data,
                                                     std::uint64_t                sequenceId)
{
    logInput(data);
    if (sequenceId != 0) {
        // A value of its own, guarding no other data: a release store, no
        // fence on every update.
        initialValue.store(static_cast<std::int64_t>(sequenceId), std::memory_order_release);
    }
    // One test when nothing counts updates, the usual model outside an
    // engine's statistics.
    if (d_accounts) {
        const std::int64_t length = data.message.length();
        countTraffic(length);
        if (d_context_p && d_context_p->dataRateObserver && d_rateStatistic) {
            d_context_p->dataRateObserver->update(length, d_rateStatistic);
        }
        if (d_limiterHandle) {
            checkLimits(length);
        }
    }
}

// Any update but one in one run to a model of one partition.
inline int Model::routeLoaded(const moqit::SubscriberData &data)
{
    const kuwb::Blob    &blob = data.message;
    moqmsg::CommonHeader common;
    moqmsg::UpdateHeader update;
    moqmsg::RecapHeader  notUsed;
    moxu::BlobPosition   body;
    int                  rc = 0;
    const moxu::BlobPosition *knownBody = &body;
    if (!moqmsg::HeaderUtil::loadMessageHeaders(&common, &update, &notUsed, &body, blob)
        || common.type != moqmsg::MessageType::e_UPDATE) {
        knownBody = nullptr;
        // The loaders tell what is wrong.
        rc = moqmsg::HeaderUtil::loadCommonHeader(&common, blob);
        if (rc != 0) {
            return rc * 10 - 1;
        }
        rc = moqmsg::HeaderUtil::loadUpdateHeader(&update, blob, common);
        if (rc != 0) {
            return rc * 10 - 2;
        }
    }
    if (common.version == 1 && common.optionsLength > 0) {
        moqmsg::MessageReader reader(blob, d_allocator_p);
        reader.applyOptions(&d_properties, true);
    }
    noteUpdate(data, update.sequenceId);
    if (d_partitioner.empty()) {
        return 0;
    }
    if (d_partitioner.numPartitions() == 1 && knownBody) {
        int         available = 0;
        const char *bytes     = moqmsg::BlobBytes::run(&available, blob, body);
        if (routeToOnlyMember(*d_partitioner.begin()->second, common, update, blob, bytes,
                              available, nullptr)) {
            return 0;
        }
    }
    return walkUpdate(common, update, blob, knownBody);
}

// A call of its own: the walk's frame and registers stay out of the way of
// the usual model's update above.
[[gnu::noinline]] int Model::walkUpdate(const moqmsg::CommonHeader &common,
                                        const moqmsg::UpdateHeader &update,
                                        const kuwb::Blob           &blob,
                                        const moxu::BlobPosition   *knownBody)
{
    const WalkCount     walk(&d_updateWalks);
    const std::uint64_t start = d_changes;
    // Only the outermost walk of an update that several partitions may
    // keep whole keeps a copy to share, in a blob whose buffer list stays
    // and which lets go of the copy when the walk is through.
    KeptCopy  kept{&d_keptCopy};
    KeptCopy *shared = d_updateWalks == 1 && d_partitioner.numPartitions() > 1 ? &kept : nullptr;
    const int routed = walkPartitions(
        d_changes, start, [this] { return &d_partitioner; },
        [&](const SubscriberInfo::Partition &partition) {
            return routeToPartition(partition, start, common, update, blob, knownBody, shared);
        });
    if (shared) {
        d_keptCopy.removeAll();
    }
    return routed;
}

bool Model::isStillPlaced(moqip::Subscriber2              *subscriber,
                          const SubscriberInfo::Partition *partition,
                          std::uint64_t                    start) const
{
    auto found = d_subscribers.find(subscriber);
    return isPlacedBefore(found == d_subscribers.end() ? nullptr : found->second, partition,
                          start);
}

// In line: called once per partition from the walk; as a call its seven
// arguments and saved registers cost about as much as its own steps.  The
// copies for the other members stay a call of their own.
[[gnu::always_inline]] inline
int Model::routeToPartition(const SubscriberInfo::Partition &partition,
                            std::uint64_t                    start,
                            const moqmsg::CommonHeader      &common,
                            const moqmsg::UpdateHeader      &update,
                            const kuwb::Blob                &blob,
                            const moxu::BlobPosition        *body,
                            KeptCopy                        *kept)
{
    std::vector<moqip::Subscriber2 *> copy;
    std::size_t                       count;
    moqip::Subscriber2 *const        *members = membersOf(partition, d_updateWalks, &copy, &count);
    const std::size_t first = firstDue(members, count, [&](moqip::Subscriber2 *member) {
        return isDue(member, partition, start);
    });
    if (first == count) {
        return 0;   // none left: its id sets may be gone too
    }
    // The copy another partition made serves this one without reading
    // its ids.
    const bool served = kept && keptCopyServes(kept, partition, start);
    if (!served) {
        updateIdsOf(partition);
    }
    // The rewrite goes straight into the last member's record and the
    // others get copies of it: nothing to move around or give back.
    kyrma::ManagedPtr<moqit::SubscriberData> last =
        d_context_p->subscriberDataPool->getObject();
    if (served) {
        last->message = *kept->copy;
    }
    else if (const int rc = rewriteFor(&last->message, count, common, update, blob, body, kept)) {
        return rc;
    }
    if (first + 1 < count) {
        handOverCopies(members, first, count, last->message, partition, start);
    }
    if (count - 1 == first || isDue(members[count - 1], partition, start)) {
        handOverUpdate(members[count - 1], std::move(last));
    }
    return 0;
}

void Model::handOverCopies(moqip::Subscriber2 *const       *members,
                           std::size_t                      first,
                           std::size_t                      count,
                           const kuwb::Blob                &rewrite,
                           const SubscriberInfo::Partition &partition,
                           std::uint64_t                    start)
{
    moqit::RecordPool<moqit::SubscriberData> *pool = d_context_p->subscriberDataPool;
    for (std::size_t i = first; i + 1 < count; ++i) {
        if (i != first && !isDue(members[i], partition, start)) {
            continue;
        }
        kyrma::ManagedPtr<moqit::SubscriberData> record = pool->getObject();
        record->message                                 = rewrite;
        handOverUpdate(members[i], std::move(record));
    }
}

// Each record goes straight from where it is made to its subscriber.
inline void Model::handOverUpdate(moqip::Subscriber2                         *subscriber,
                                  kyrma::ManagedPtr<moqit::SubscriberData> &&record)
{
    record->type      = moqit::SubscriberData::e_UPDATE;
    record->publisher = d_context_p->engine;
    record->modelId   = static_cast<std::uint32_t>(instance);
    // The check in line: a delivery that is not logged makes no call for
    // it.
    RouterLogger *logger = d_context_p->routerLogger;
    if (logger && logger->wouldLog(record.get())) {
        writeOutput(logger, subscriber, record.get());
    }
    subscriber->onUpdate(std::move(record));
}

// In line: called once per partition, from the walk's hot path.
inline int Model::rewriteFor(kuwb::Blob                 *rewrite,
                             std::size_t                 count,
                             const moqmsg::CommonHeader &common,
                             const moqmsg::UpdateHeader &update,
                             const kuwb::Blob           &blob,
                             const moxu::BlobPosition   *body,
                             KeptCopy                   *kept)
{
    const auto modelNumber = static_cast<std::uint32_t>(instance);
    // An update the partition keeps whole is copied once with the model
    // number in it, and that copy serves every other partition of the
    // update that keeps it whole (the same bytes); any other is filtered,
    // numbered and, for several subscribers, gathered into one buffer that
    // their copies share.  A model of one partition keeps the layout of
    // the last body it kept, so that the next one laid out alike (the
    // usual stream of one record's updates) is not walked again, and
    // copies such a body with the headers decoded here (`copyLaidOut`: the
    // general copy's call and checks cost as much as the copy's own steps);
    // with several partitions the ids change from one rewrite to the next.
    if (kept && kept->made && kept->modelNumber == modelNumber) {
        if (moqmsg::WriteUtil::keepsUpdateWhole(d_fieldIds, d_groupIds, common, update, blob,
                                                k_GATHER_LIMIT, body)) {
            *rewrite = *kept->copy;
            return 0;
        }
    }
    else if (body && d_partitioner.numPartitions() == 1
             && copyLaidOut(rewrite, common, update, blob, *body)) {
        return 0;
    }
    else if (moqmsg::WriteUtil::copyKeptUpdate(
                 d_fieldIds, d_groupIds, common, update, blob, modelNumber, k_GATHER_LIMIT,
                 rewrite, source(), body,
                 d_partitioner.numPartitions() == 1 ? &d_keptLayout : nullptr)) {
        if (kept) {
            *kept->copy       = *rewrite;
            kept->modelNumber = modelNumber;
            kept->made        = true;
            kept->ids         = 0;
        }
        return 0;
    }
    const int rc = numbered(moqmsg::WriteUtil::filterUpdate(d_fieldIds, d_groupIds, common,
                                                            update, blob, rewrite, source()),
                            rewrite, modelNumber);
    if (rc != 0) {
        return rc;
    }
    if (count > 1) {
        gather(rewrite, source());
    }
    return 0;
}

[[gnu::always_inline]] inline int Model::routeToOnlyMember(
    const SubscriberInfo::Partition &partition,
    const moqmsg::CommonHeader      &common,
    const moqmsg::UpdateHeader      &update,
    const kuwb::Blob                &blob,
    const char                      *bytes,
    int                              available,
    const char                      *run)
{
    // No delivery has run yet: the member is due, as the walk finds it.
    // Read from the set: the member array may be one that an outer walk
    // holds, and making it again would move it under that walk.
    const auto &members = partition.members();
    if (members.size() != 1) {
        return 0;
    }
    updateIdsOf(partition);
    int         length = 0;
    if (run ? !moqmsg::WriteUtil::laidOutRun(&length, update, blob, k_GATHER_LIMIT, run,
                                             &d_keptLayout)
            : !moqmsg::WriteUtil::laidOutBody(&length, common, update, blob, k_GATHER_LIMIT,
                                              bytes, available, &d_keptLayout)) {
        return 0;
    }
    kyrma::ManagedPtr<moqit::SubscriberData> record =
        d_context_p->subscriberDataPool->getObject();
    moqmsg::WriteUtil::writeLaidOutCopy(&record->message, source(), update,
                                        static_cast<std::uint32_t>(instance), bytes, length,
                                        run);
    handOverUpdate(*members.begin(), std::move(record));
    return 1;
}

// A call of its own: in line, its copy would make the walk's rewrite a call
// for models of several partitions too.
[[gnu::noinline]] int Model::copyLaidOut(kuwb::Blob                 *rewrite,
                                         const moqmsg::CommonHeader &common,
                                         const moqmsg::UpdateHeader &update,
                                         const kuwb::Blob           &blob,
                                         const moxu::BlobPosition   &body)
{
    return moqmsg::WriteUtil::copyLaidOutUpdate(common, update, blob,
                                                static_cast<std::uint32_t>(instance),
                                                k_GATHER_LIMIT, rewrite, source(), body,
                                                &d_keptLayout);
}

int Model::routeRecap(const moqit::SubscriberData &data)
{
    const std::uint32_t requestId = data.recapRequestId;
    if (d_recaps.find(requestId) == d_recaps.end()) {
        return -1;
    }
    const kuwb::Blob    &blob = data.message;
    moqmsg::CommonHeader common;
    moqmsg::RecapHeader  recap;
    int rc = moqmsg::HeaderUtil::loadCommonHeader(&common, blob);
    if (rc != 0) {
        return rc * 10 - 1;
    }
    rc = moqmsg::HeaderUtil::loadRecapHeader(&recap, blob, common);
    if (rc != 0) {
        return rc * 10 - 2;
    }
    logInput(data);
    const std::int64_t length = blob.length();
    countTraffic(length);
    if (d_context_p->dataRateObserver && d_rateStatistic) {
        d_context_p->dataRateObserver->recap(length, d_rateStatistic);
    }

    {
        const WalkCount     walk(&d_recapWalks);
        const std::uint64_t start = d_changes;
        rc = walkPartitions(
            d_changes, start, [&] { return recapPartitioner(requestId); },
            [&](const ModelRecapInfo::Partition &partition) {
                return routeRecapToPartition(partition, requestId, start, common, recap, blob);
            });
    }
    if (rc != 0) {
        return rc;
    }
    if (recap.final) {
        // Found again: a delivery may have let the request go (its record
        // may serve another one now) or registered it anew.
        auto found = d_recaps.find(requestId);
        if (found != d_recaps.end()) {
            d_context_p->recapInfoPool->releaseObject(found->second);
            d_recaps.erase(found);
        }
    }
    return 0;
}

const ModelRecapInfo::Partitioner *Model::recapPartitioner(std::uint32_t requestId) const
{
    const ModelRecapInfo *info = recapInfo(requestId);
    return info ? &info->partitioner() : nullptr;
}

bool Model::isStillWaiting(std::uint32_t                    requestId,
                           const ModelRecapInfo::Member    &member,
                           const ModelRecapInfo::Partition *partition,
                           std::uint64_t                    start) const
{
    const ModelRecapInfo *info = recapInfo(requestId);
    return info && info->isStillPlaced(member, partition, start);
}

int Model::routeRecapToPartition(const ModelRecapInfo::Partition &partition,
                                 std::uint32_t                    requestId,
                                 std::uint64_t                    start,
                                 const moqmsg::CommonHeader      &common,
                                 const moqmsg::RecapHeader       &recap,
                                 const kuwb::Blob                &blob)
{
    std::vector<ModelRecapInfo::Member> copy;
    std::size_t                         count;
    const ModelRecapInfo::Member *members = membersOf(partition, d_recapWalks, &copy, &count);
    auto isDue = [&](const ModelRecapInfo::Member &member) {
        return d_changes == start || isStillWaiting(requestId, member, &partition, start);
    };
    const std::size_t first = firstDue(members, count, isDue);
    if (first == count) {
        return 0;   // none left: its id sets may be gone too
    }
    idsOf(partition);
    kuwb::Blob rewrite(d_allocator_p);
    int rc = numbered(moqmsg::WriteUtil::filterRecap(d_fieldIds, d_groupIds, common, recap, blob,
                                                     &rewrite, source()),
                      &rewrite, static_cast<std::uint32_t>(instance));
    if (rc != 0) {
        return rc;
    }
    ModelRequestIdWriter write = d_context_p->requestIdWriter ? d_context_p->requestIdWriter
                                                              : &moqmsg::WriteUtil::setRequestId;
    moqit::RecordPool<moqit::SubscriberData> *pool = d_context_p->subscriberDataPool;
    for (std::size_t i = first; i < count; ++i) {
        const ModelRecapInfo::Member member = members[i];
        if (i != first && !isDue(member)) {
            continue;
        }
        // Held from the moment it is taken, so an early return gives the
        // record back to its pool.
        kyrma::ManagedPtr<moqit::SubscriberData> record = pool->getObject();
        record->type           = moqit::SubscriberData::e_RECAP;
        record->publisher      = d_context_p->engine;
        record->modelId        = static_cast<std::uint32_t>(instance);
        record->recapRequestId = member.second;
        record->message        = rewrite;
        rc = write(&record->message, source(), member.second);
        if (rc != 0) {
            return rc * 10 - 5;
        }
        logOutput(member.first, record.get());
        member.first->onRecap(std::move(record));
    }
    return 0;
}

// ---- Properties

namespace {

struct PropertyAdder {
    moqmsg::OptionsWriter *writer;
    std::string_view       key;

    int operator()(int v) const { return writer->addInt32(key, v); }
    int operator()(std::int64_t v) const { return writer->addInt64(key, v); }
    int operator()(double v) const { return writer->addDouble(key, v); }
    int operator()(const kemt::DateTz &v) const { return writer->addDate(key, v); }
    int operator()(const kemt::TimeTz &v) const { return writer->addTime(key, v); }
    int operator()(const kemt::DatetimeTz &v) const { return writer->addDatetime(key, v); }
    int operator()(const std::pmr::string &v) const { return writer->addString(key, v); }
    int operator()(bool v) const { return writer->addBool(key, v); }
};

}  // namespace

bool Model::writeProperties(kuwb::Blob *blob)
{
    if (d_properties.empty()) {
        return false;
    }
    kuwb::BlobBufferFactory *factory = d_context_p ? d_context_p->blobBufferFactory : nullptr;
    if (!factory) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Model has no blob-buffer factory; properties not written";
        return false;
    }
    moqmsg::OptionsWriter option(factory, moqmsg::OptionType::e_METADATA, d_allocator_p);
    for (const auto &property : d_properties) {
        std::visit(PropertyAdder{&option, property.first}, property.second);
    }
    if (option.finish() != 0) {
        return false;
    }
    moqmsg::MessageWriter writer(factory, static_cast<std::uint32_t>(instance), 0, 1,
                                 d_allocator_p);
    writer.addOption(option.blob());
    writer.updateHeader().sequenceId = 0;
    if (!writer.finish()) {
        return false;
    }
    *blob = std::move(writer.message());
    return true;
}

}  // namespace moqr
