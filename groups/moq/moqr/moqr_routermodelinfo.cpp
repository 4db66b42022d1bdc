/*
 * Keeps the bookkeeping records of a router: which subscriptions want which model, who publishes
 * it, and which requests are outstanding for it. Records are recycled through pools, so a
 * `reset()` has to bring a used record back to the state a new one has. Each model owns a table of
 * requests keyed by id, and each request lists the subscriptions waiting on it. Requests are
 * added, folded together while unsent, and marked unsent again once no publisher is left for the
 * model. The pools handed in are borrowed and must outlive the tables, which release their records
 * into them on destruction.
 */
#include <moqr_routermodelinfo.h>

#include <moqip_publisherdispenserpublisherproperties.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <new>

namespace moqr {

namespace {

kyrma::Allocator *orDefault(kyrma::Allocator *a) { return kyrma::DefaultAllocator::orDefault(a); }

}  // namespace

// ---- Router_SubscriptionInfo

Router_SubscriptionInfo::Router_SubscriptionInfo(kyrma::Allocator *allocator)
: fields(orDefault(allocator)), fieldIds(orDefault(allocator))
{
    // Plain members get their first values here, so a new record and a recycled one start out the
    // same.
    reset();
}

void Router_SubscriptionInfo::reset()
{
    subscriber      = nullptr;
    modelInfo       = nullptr;
    subscriptionId  = k_NONE;
    uniqueId        = k_NONE;
    distance        = -1;
    modelSubscriber = nullptr;
    fields.clear();
    fields.setWord(0);
    fieldIds.clear();
    answered         = false;
    notFoundReported = false;
}

// ---- Router_SubscriptionInfoPool

Router_SubscriptionInfoPool::Router_SubscriptionInfoPool(kyrma::Allocator *allocator)
: d_allocator_p(orDefault(allocator)), d_blocks(d_allocator_p), d_free(d_allocator_p)
{}

// Every block but the last is full, because a new one is added only when the last has no slot
// left; `d_numBuilt` therefore counts the last block alone. Records on the free list are still
// constructed and are destroyed here too. Records still held by callers dangle afterwards.
Router_SubscriptionInfoPool::~Router_SubscriptionInfoPool()
{
    for (std::size_t b = 0; b < d_blocks.size(); ++b) {
        const int built = b + 1 == d_blocks.size() ? d_numBuilt : d_blocks[b].capacity;
        for (int i = 0; i < built; ++i) {
            d_blocks[b].records[i].~Router_SubscriptionInfo();
        }
        d_allocator_p->deallocate(d_blocks[b].records);
    }
}

// Hands out the most recently released record first, and builds a new one in the last block only
// when none is free.
Router_SubscriptionInfo *Router_SubscriptionInfoPool::getObject()
{
    if (!d_free.empty()) {
        Router_SubscriptionInfo *record = d_free.back();
        d_free.pop_back();
        return record;
    }
    if (d_blocks.empty() || d_numBuilt == d_blocks.back().capacity) {
        // Block sizes double up to a cap: the first holds `k_FIRST_BLOCK` records, the next twice
        // that, and so on until `k_MAX_BLOCK`.
        const int capacity =
            d_blocks.empty() ? k_FIRST_BLOCK : std::min(2 * d_blocks.back().capacity, k_MAX_BLOCK);
        // Room for the block entry is made before the memory is allocated, so the `push_back`
        // below cannot throw and lose that memory.
        d_blocks.reserve(d_blocks.size() + 1);
        void *memory =
            d_allocator_p->allocate(sizeof(Router_SubscriptionInfo) * std::size_t(capacity));
        d_blocks.push_back({static_cast<Router_SubscriptionInfo *>(memory), capacity});
        d_numBuilt = 0;
    }
    // The free list has room for every record built, so that a release
    // never allocates.
    if (d_free.capacity() <= std::size_t(d_numObjects)) {
        // `d_numObjects` does not yet include the record about to be built, so a capacity equal to
        // it is already one short. With 0 records and capacity 0 this reserves `k_FIRST_BLOCK`;
        // later it doubles.
        d_free.reserve(std::max<std::size_t>(2 * d_free.capacity(), k_FIRST_BLOCK));
    }
    Router_SubscriptionInfo *record =
        ::new (d_blocks.back().records + d_numBuilt) Router_SubscriptionInfo(d_allocator_p);
    // The counters move only after the constructor has returned. If it throws, the slot stays
    // unbuilt and the destructor passes over it.
    ++d_numBuilt;
    ++d_numObjects;
    return record;
}

// The record stays constructed and waits on the free list. It must come from this pool and be
// released once, since a second release would hand it to two callers.
void Router_SubscriptionInfoPool::releaseObject(Router_SubscriptionInfo *record)
{
    record->reset();
    d_free.push_back(record);
}

// ---- RequestMaintainer

RequestMaintainer_RequestInfo::RequestMaintainer_RequestInfo(kyrma::Allocator *allocator)
: subscriptions(orDefault(allocator)), waiterRequestIds(orDefault(allocator))
{}

void RequestMaintainer_RequestInfo::reset()
{
    request.reset();
    subscriptions.clear();
    waiterRequestIds.clear();
    sent       = false;
    fullRecap  = false;
    registered = false;
    old        = false;
    sentTime   = 0;
}

// `subscriptions` and `waiterRequestIds` run in parallel, and a subscription appears once. Adding
// it again only replaces its id: with waiters {A, B} and ids {1, 2}, adding A with 7 gives ids {7,
// 2}.
void RequestMaintainer_RequestInfo::addWaiter(Router_SubscriptionInfo *subscription,
                                              std::uint32_t            requestId)
{
    // Records filled before the ids were kept beside them get theirs now.
    waiterRequestIds.resize(subscriptions.size(), Router_SubscriptionInfo::k_NONE & 0xFFFFFFFFu);
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        if (subscriptions[i] == subscription) {
            waiterRequestIds[i] = requestId;
            return;
        }
    }
    subscriptions.push_back(subscription);
    waiterRequestIds.push_back(requestId);
}

// Skips the search that `addWaiter` does, so the caller must know that the subscription is not
// waiting yet. With a duplicate, `removeWaiter` would drop just the first entry and leave the
// other pointing at the subscription.
void RequestMaintainer_RequestInfo::addNewWaiter(Router_SubscriptionInfo *subscription,
                                                 std::uint32_t            requestId)
{
    KYRS_ASSERT(std::find(subscriptions.begin(), subscriptions.end(), subscription)
                     == subscriptions.end());
    waiterRequestIds.resize(subscriptions.size(), Router_SubscriptionInfo::k_NONE & 0xFFFFFFFFu);
    subscriptions.push_back(subscription);
    waiterRequestIds.push_back(requestId);
}

// Erases the same index from both vectors to keep them aligned. Returns false if the subscription
// was not waiting here.
bool RequestMaintainer_RequestInfo::removeWaiter(Router_SubscriptionInfo *subscription)
{
    waiterRequestIds.resize(subscriptions.size(), Router_SubscriptionInfo::k_NONE & 0xFFFFFFFFu);
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        if (subscriptions[i] == subscription) {
            subscriptions.erase(subscriptions.begin() + std::ptrdiff_t(i));
            waiterRequestIds.erase(waiterRequestIds.begin() + std::ptrdiff_t(i));
            return true;
        }
    }
    return false;
}

RequestMaintainer::RequestMaintainer(RequestMaintainer_RequestInfoPool      *requestPool,
                                     RequestMaintainer_PublisherRequestPool *publisherRequestPool,
                                     kyrma::Allocator                       *allocator)
: d_requestPool_p(requestPool)
, d_publisherRequestPool_p(publisherRequestPool)
, d_requests(orDefault(allocator))
{}

RequestMaintainer::~RequestMaintainer() { clear(); }

// Returns the existing record unchanged, waiters and flags included, when the id is already known.
// Without a publisher request pool, a new record's `request` is not filled.
RequestMaintainer_RequestInfo *RequestMaintainer::add(std::uint32_t requestId)
{
    auto found = d_requests.find(requestId);
    if (found != d_requests.end()) {
        return found->second;
    }
    RequestMaintainer_RequestInfo *info = d_requestPool_p->getObject();
    try {
        if (d_publisherRequestPool_p) {
            info->request = d_publisherRequestPool_p->getObject();
        }
        d_requests.emplace(requestId, info);
    }
    catch (...) {
        // Not kept: the record (with its request) goes back.
        d_requestPool_p->releaseObject(info);
        throw;
    }
    return info;
}

RequestMaintainer_RequestInfo *RequestMaintainer::find(std::uint32_t requestId) const
{
    auto found = d_requests.find(requestId);
    return found == d_requests.end() ? nullptr : found->second;
}

bool RequestMaintainer::remove(std::uint32_t requestId)
{
    auto found = d_requests.find(requestId);
    if (found == d_requests.end()) {
        return false;
    }
    // The record is released first, because erasing the entry invalidates `found`.
    d_requestPool_p->releaseObject(found->second);
    d_requests.erase(found);
    return true;
}

void RequestMaintainer::clear()
{
    for (auto &entry : d_requests) {
        d_requestPool_p->releaseObject(entry.second);
    }
    d_requests.clear();
}

namespace {

// A record without a request counts as neither a subscribe nor a recap, so `compact` leaves it
// alone and `latestSubscribe` skips it.
bool isSubscribeType(const RequestMaintainer_RequestInfo *info)
{
    const moqit::PublisherRequest *r = info->request.get();
    return r && (r->type == moqit::PublisherRequest::e_SUBSCRIBE
                 || r->type == moqit::PublisherRequest::e_RESUBSCRIBE);
}

bool isRecap(const RequestMaintainer_RequestInfo *info)
{
    return info->request && info->request->type == moqit::PublisherRequest::e_RECAP_REQUEST;
}

// Moves every waiter of `from` onto `to`.
void moveWaiters(RequestMaintainer_RequestInfo *to, RequestMaintainer_RequestInfo *from)
{
    from->waiterRequestIds.resize(from->subscriptions.size(),
                                  Router_SubscriptionInfo::k_NONE & 0xFFFFFFFFu);
    // A subscription that waits on both ends up with its id from `from`, as `addWaiter` overwrites
    // the one in `to`.
    for (std::size_t i = 0; i < from->subscriptions.size(); ++i) {
        to->addWaiter(from->subscriptions[i], from->waiterRequestIds[i]);
    }
    from->subscriptions.clear();
    from->waiterRequestIds.clear();
}

// Since `add` may return an existing record, this can also change the type of a request already in
// the table. Its other contents stay.
RequestMaintainer_RequestInfo *typed(RequestMaintainer_RequestInfo *info,
                                     moqit::PublisherRequest::Type type,
                                     std::uint32_t                 requestId)
{
    if (info->request) {
        info->request->type      = type;
        info->request->requestId = requestId;
    }
    return info;
}

}  // namespace

RequestMaintainer_RequestInfo *RequestMaintainer::addSubscribe(std::uint32_t requestId)
{
    return typed(add(requestId), moqit::PublisherRequest::e_SUBSCRIBE, requestId);
}

RequestMaintainer_RequestInfo *RequestMaintainer::addResubscribe(std::uint32_t requestId)
{
    return typed(add(requestId), moqit::PublisherRequest::e_RESUBSCRIBE, requestId);
}

RequestMaintainer_RequestInfo *RequestMaintainer::addFullRecap(std::uint32_t          requestId,
                                                               const moqit::FieldSet &fields,
                                                               std::int64_t           time)
{
    RequestMaintainer_RequestInfo *info =
        typed(add(requestId), moqit::PublisherRequest::e_RECAP_REQUEST, requestId);
    if (info->request) {
        try {
            info->request->fields = fields;
        }
        catch (...) {
            // Keeps a half-filled recap out of the table. If the id was known before the call,
            // that earlier record goes as well, along with its waiters.
            remove(requestId);
            throw;
        }
        info->request->beginSeqId = 0;
        info->request->endSeqId   = moqit::PublisherRequest::k_NO_ID64;
    }
    info->fullRecap = true;
    info->sentTime  = time;
    return info;
}

RequestMaintainer_RequestInfo *RequestMaintainer::addRangedRecap(std::uint32_t requestId)
{
    RequestMaintainer_RequestInfo *info =
        typed(add(requestId), moqit::PublisherRequest::e_RECAP_REQUEST, requestId);
    // Cleared explicitly because `add` may have returned a record that was a full recap. It also
    // keeps the request from being shared by `findSharableRecap` or merged by `compact`.
    info->fullRecap = false;
    return info;
}

RequestMaintainer_RequestInfo *RequestMaintainer::latestSubscribe() const
{
    for (auto at = d_requests.rbegin(); at != d_requests.rend(); ++at) {
        if (isSubscribeType(at->second)) {
            return at->second;
        }
    }
    return nullptr;
}

// Searches from the end of the table for a full recap that another subscription can join. Returns
// {0, nullptr} if there is none, so test the pointer and not the id.
std::pair<std::uint32_t, RequestMaintainer_RequestInfo *>
RequestMaintainer::findSharableRecap(const moqit::FieldSet &fields) const
{
    for (auto at = d_requests.rbegin(); at != d_requests.rend(); ++at) {
        RequestMaintainer_RequestInfo *info = at->second;
        // Only the unbroken run of recaps at the end qualifies. With 4 SUBSCRIBE, 5 full recap, 6
        // ranged recap, 6 is passed over and 5 can match; with 5 full recap, 6 SUBSCRIBE, the
        // search ends at 6 and finds nothing.
        if (!isRecap(info) || info->old) {
            break;
        }
        if (info->fullRecap && !info->registered && info->request->fields == fields) {
            return {at->first, info};
        }
    }
    return {0, nullptr};
}

// Folds the unsent requests into at most one subscribe and one full recap, appending the ids that
// vanish to `removed`. The subscribe keeps the earliest id, the recap the latest. With unsent 3
// SUBSCRIBE, 4 full recap, 5 RESUBSCRIBE, 6 full recap, 5 folds into 3 and 4 into 6, `removed`
// gains 5 then 4, and 3 is linked to 6.
void RequestMaintainer::compact(std::vector<std::uint32_t> *removed)
{
    RequestMaintainer_RequestInfo *subscribe = nullptr;
    RequestMaintainer_RequestInfo *recap     = nullptr;
    std::uint32_t                  recapId   = 0;
    for (auto at = d_requests.begin(); at != d_requests.end();) {
        RequestMaintainer_RequestInfo *info = at->second;
        // Sent requests keep their ids and waiters and take no part in the folding.
        if (info->sent) {
            ++at;
            continue;
        }
        if (isSubscribeType(info)) {
            if (!subscribe) {
                subscribe = info;
                ++at;
                continue;
            }
            // The later request carries the newer field set.
            moveWaiters(subscribe, info);
            subscribe->request->fields = info->request->fields;
        }
        else if (isRecap(info) && info->fullRecap) {
            if (!recap) {
                recap   = info;
                recapId = at->first;
                ++at;
                continue;
            }
            // The later recap absorbs the earlier one, which leaves.
            moveWaiters(info, recap);
            // The surviving recap asks for the union, as it now serves the waiters of both: {BID}
            // and {ASK} become {BID, ASK}.
            for (const moxu::Symbol &field : recap->request->fields) {
                info->request->fields.insert(field);
            }
            info->request->fields.setWord(0);
            removed->push_back(recapId);
            d_requestPool_p->releaseObject(recap);
            // Erases the earlier entry by key while `at` stands on the later one, so the container
            // must keep `at` valid when another entry is erased.
            d_requests.erase(recapId);
            recap   = info;
            recapId = at->first;
            ++at;
            continue;
        }
        else {
            ++at;
            continue;
        }
        // Only a subscribe that was folded into an earlier one gets here; the other branches have
        // already moved on.
        removed->push_back(at->first);
        d_requestPool_p->releaseObject(info);
        at = d_requests.erase(at);
    }
    if (subscribe && recap && subscribe->request->type == moqit::PublisherRequest::e_SUBSCRIBE) {
        // The publisher answers the SUBSCRIBE with that recap.
        subscribe->request->recapRequestId = recapId;
        // Replaces whatever union the recaps had built up, so that the recap and its SUBSCRIBE
        // name the same fields. A surviving RESUBSCRIBE is not linked, and its recap keeps the
        // union.
        recap->request->fields             = subscribe->request->fields;
    }
}

// Visits every request, since one subscription may wait on several. A request left without waiters
// stays in the table.
void RequestMaintainer::removeWaiter(Router_SubscriptionInfo *subscription)
{
    for (auto &entry : d_requests) {
        entry.second->removeWaiter(subscription);
    }
}

// Makes the requests eligible for `compact` again; their ids and waiters are kept.
void RequestMaintainer::markAllUnsent()
{
    for (auto &entry : d_requests) {
        entry.second->sent = false;
    }
}

// ---- Router_ModelInfo

Router_ModelInfo::Router_ModelInfo(RequestMaintainer_RequestInfoPool      *requestPool,
                                   RequestMaintainer_PublisherRequestPool *publisherRequestPool,
                                   kyrma::Allocator                       *allocator)
: model(orDefault(allocator))
, publisherModel(orDefault(allocator))
, subscriptionsMemory(orDefault(allocator))
, subscriptions(&subscriptionsMemory)
, fieldCounts(orDefault(allocator))
, groupIds(orDefault(allocator))
, requests(requestPool, publisherRequestPool, orDefault(allocator))
, previousPublishers(orDefault(allocator))
, excludedPublishers(orDefault(allocator))
{
    reset(true);
}

// The returned function holds both pool pointers, so the pools must stay alive as long as it can
// still build objects.
kemcc::ObjectPoolFunctors::DefaultCreator Router_ModelInfo::creator(
                        RequestMaintainer_RequestInfoPool      *requestPool,
                        RequestMaintainer_PublisherRequestPool *publisherRequestPool)
{
    return [requestPool, publisherRequestPool](void *address, kyrma::Allocator *allocator) {
        ::new (address) Router_ModelInfo(requestPool, publisherRequestPool, allocator);
    };
}

// With `full` false, the model names, excluded publishers, crash history, blacklisting and
// throttle pointers survive, while subscriptions, requests and publisher state are dropped in
// either case.
void Router_ModelInfo::reset(bool full)
{
    subscriptionId = k_NONE;
    distance       = -1;
    numAtDistance  = 0;
    sequenceId     = 0;
    subscribedTime = 0;
    subscriptions.clear();
    // Told only after `subscriptions` is empty, because that container draws its memory from this
    // object.
    subscriptionsMemory.noteCleared();
    group = nullptr;
    fieldCounts.clear();
    modelObject = nullptr;
    fieldMap.reset();
    groupIds.clear();
    requests.clear();
    publisher   = nullptr;
    requestTime = 0;
    publisherProperties.reset();
    modelId = -1;
    previousPublishers.clear();
    if (!full) {
        return;
    }
    model.reset();
    publisherModel.reset();
    excludedPublishers.clear();
    crashed       = false;
    crashExpiry   = 0;
    crashCount    = 0;
    blacklisted   = false;
    throttleLevel = nullptr;
    throttleEntry = nullptr;
}

// Forgets what was learned from the publisher but keeps the demand: subscriptions, field counts
// and group stay. Requests are kept with their waiters and merely marked unsent, so they can go
// out again.
void Router_ModelInfo::resetPublisherState()
{
    publisherModel = model;
    sequenceId     = 0;
    subscribedTime = 0;
    fieldMap.reset();
    groupIds.clear();
    requests.markAllUnsent();
    publisher   = nullptr;
    requestTime = 0;
    publisherProperties.reset();
    modelId = -1;
    previousPublishers.clear();
}

void Router_ModelInfo::removePreviousPublisher(moqip::Publisher2 *gone)
{
    previousPublishers.erase(gone);
    // Requests count as sent for as long as any publisher, current or previous, remains.
    // `clearPublisher` makes the matching check, so whichever of the two removes the last
    // publisher does the marking.
    if (previousPublishers.empty() && !publisher) {
        requests.markAllUnsent();
    }
}

// Drops only the current publisher; unlike `resetPublisherState`, it leaves the sequence id, field
// map, model id and previous publishers alone.
void Router_ModelInfo::clearPublisher()
{
    publisher   = nullptr;
    requestTime = 0;
    publisherProperties.reset();
    if (previousPublishers.empty()) {
        requests.markAllUnsent();
    }
}

// ---- Router_ModelGroupInfo

Router_ModelGroupInfo::Router_ModelGroupInfo(kyrma::Allocator *allocator)
: members(orDefault(allocator)), key(orDefault(allocator))
{}

void Router_ModelGroupInfo::reset()
{
    members.clear();
    leader = nullptr;
    key.reset();
}

// ---- Router_SubscriberInfo, Router_PublisherInfo

Router_SubscriberInfo::Router_SubscriberInfo(kyrma::Allocator *allocator)
: subscriptionsMemory(orDefault(allocator))
, subscriptions(&subscriptionsMemory)
{}

void Router_SubscriberInfo::reset()
{
    // Same order as in `Router_ModelInfo::reset`: the container is emptied before its memory is
    // notified.
    subscriptions.clear();
    subscriptionsMemory.noteCleared();
}

Router_PublisherInfo::Router_PublisherInfo(kyrma::Allocator *allocator)
: models(orDefault(allocator))
{}

void Router_PublisherInfo::reset() { models.clear(); }

}  // namespace moqr
