/*
 * Serves many subscribers' requests for a model through one upstream subscription: requests join a
 * model record, whose combined fields and smallest distance are what publishers are asked for.
 * Publisher answers find that record through the request id and fan out to the waiting
 * subscriptions. Records come from pools and are named by raw pointers in several indexes, sets
 * and queues, so a record has to leave those before it goes back to its pool. In batch mode sends
 * are collected in d_deferred and d_retired, and leaving the mode works them off, retired models
 * first.
 */
#include <moqr_router.h>

#include <moqr_model.h>
#include <moqr_modelpool.h>

#include <moqip_publisher2.h>
#include <moqip_publisherdispenser.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqip_subscriber2.h>
#include <moqit_fieldsetutil.h>
#include <moqu_modelnameutil.h>
#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>

#include <kemb_printutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <mutex>
#include <vector>

namespace moqr {

KIVL_LOG_SET_CATEGORY("MOQ.R.ROUTER");

namespace {

kyrma::Allocator *routerOrDefault(kyrma::Allocator *a) { return kyrma::DefaultAllocator::orDefault(a); }

// Called where d_config is initialized, so the thresholds are compared before the constructor's
// body runs. Throttling at 3 and blacklisting at 5 passes, the reverse does not.
const RouterConfig &checked(const RouterConfig &config)
{
    // The names make the failed check read as the configuration's fields.
    const int d_maxCrashesBeforeThrottling = config.maxCrashesBeforeThrottling;
    const int d_maxCrashesBeforeBlacklist  = config.maxCrashesBeforeBlacklist;
    // Equal values pass. Throttling then has no effect, because a model reaching the shared count
    // is blacklisted and admitModel tests that first.
    KYRS_ASSERT(d_maxCrashesBeforeThrottling <= d_maxCrashesBeforeBlacklist);
    (void)d_maxCrashesBeforeThrottling;
    (void)d_maxCrashesBeforeBlacklist;
    return config;
}

// The combined fields of a model as one field set carrying `word`.
void writeFields(moqit::FieldSet *out, const moqit::FieldCounts &counts, std::uint32_t word)
{
    out->clear();
    // Only the keys matter here: a field that three subscriptions hold is counted 3 but goes into
    // the request once.
    for (const auto &entry : counts) {
        out->insert(entry.first);
    }
    out->setWord(word);
}

// Counts `fields` into `counts` one by one, `*counted` telling how many went
// in, so that a failure part way can be counted out again; true when a field
// became present.
bool addCountedFields(moqit::FieldCounts *counts, const moqit::FieldSet &fields,
                      std::size_t *counted)
{
    // Works field by field in the set's own order, which removeCountedFields repeats. `changed`
    // decides whether a publisher has to be asked again.
    bool        changed = false;
    std::size_t n       = 0;
    try {
        for (const moxu::Symbol &field : fields) {
            // A new field starts at 0 and is raised to 1, which is the one value that means it
            // became present; a field already at 2 goes to 3 and changes nothing upstream. The
            // increment stands left of the `||`, so it still happens once `changed` is true.
            changed = ++counts->try_emplace(field, 0).first->second == 1 || changed;
            // Raised only after the field is in, so when try_emplace throws on the third field the
            // caller learns 2.
            ++n;
        }
    }
    catch (...) {
        *counted = n;
        throw;
    }
    *counted = n;
    return changed;
}

// Counts the first `counted` of `fields` out of `counts` again.
void removeCountedFields(moqit::FieldCounts *counts, const moqit::FieldSet &fields,
                         std::size_t counted) noexcept
{
    // Relies on `fields` being the same unmodified set that addCountedFields walked, since a
    // prefix of that walk is all that `counted` describes.
    for (const moxu::Symbol &field : fields) {
        // With `counted` 2 and fields A, B, C, the loop takes out A and B and returns at C; with 0
        // it returns at the first field. When everything was counted the loop simply ends.
        if (counted-- == 0) {
            return;
        }
        const auto at = counts->find(field);
        // A field at zero has to leave the map, not just hold 0: writeFields turns each key into a
        // requested field whatever its count.
        if (at != counts->end() && --at->second <= 0) {
            counts->erase(at);
        }
    }
}

std::uint32_t publisherIdentity(moqip::Publisher2 *publisher)
{
    // No publisher reads as identity 0, and a session id is cut to its low 32 bits for the log.
    return publisher ? std::uint32_t(publisher->sessionId()) : 0;
}

// Outside a batch the logger's input refers to the caller's request, which
// does not outlive the entry point: the input is cleared on the way out.
struct InputScope {
    RouterLogger *logger;
    ~InputScope()
    {
        // While the logger records, the input stays for the batch. The destructor form makes this
        // hold for early returns and exceptions too.
        if (!logger->isRecording()) {
            logger->addEvent().reset();
        }
    }
};

}  // namespace

RouterSubscriptionObserver::~RouterSubscriptionObserver() = default;

// ---- Construction

Router::Router() : Router(RouterConfig(), nullptr) {}

// The id counters start one stride below the first id because users add the stride before taking
// the value: first 10 and stride 5 start at 5 and hand out 10, 15, 20. For model and subscription
// ids the first id is widened to 64 bits before the subtraction. Both counters start alike, so a
// model and a subscription can carry the same number; they are kept apart by living in
// d_modelsById and d_subscriptionsById. The hash gets a stride of at least 1 even if the
// configured one is zero or negative.
Router::Router(const RouterConfig &config, kyrma::Allocator *allocator)
: d_config(checked(config))
, d_allocator_p(routerOrDefault(allocator))
, d_logger(config.routerLoggerConfig, d_allocator_p)
, d_nextModelId(std::int64_t(config.firstSubscriptionId) - config.subscriptionIdStride)
, d_nextRequestId(config.firstRequestId - config.requestIdStride)
, d_nextSubscriptionId(std::int64_t(config.firstSubscriptionId) - config.subscriptionIdStride)
, d_recordMemory(d_allocator_p)
, d_publisherRequestPool(kemcc::ObjectPoolFunctors::DefaultCreator(
                             kemcc::ObjectPoolFunctors::DefaultConstruct<moqit::PublisherRequest>()),
                         d_allocator_p)
, d_requestInfoPool(-1, d_allocator_p)
, d_subscriberPool(-1, d_allocator_p)
, d_publisherPool(-1, d_allocator_p)
, d_subscriptionPool(&d_recordMemory)
, d_modelPool(Router_ModelInfo::creator(&d_requestInfoPool, &d_publisherRequestPool), -1,
              d_allocator_p)
, d_groupPool(-1, d_allocator_p)
, d_eventPool(d_allocator_p)
, d_responsePool(d_allocator_p)
, d_dataPool(d_allocator_p)
, d_resolvePool(d_allocator_p)
, d_modelsByDescriptorMemory(d_allocator_p)
, d_modelsByIdMemory(d_allocator_p)
, d_subscriptionsByIdMemory(d_allocator_p)
, d_subscribersMemory(d_allocator_p)
, d_modelsByDescriptor(&d_modelsByDescriptorMemory)
, d_awaiting(d_allocator_p)
, d_groups(d_allocator_p)
, d_modelsById(&d_modelsByIdMemory)
, d_crashed(d_allocator_p)
, d_throttleQueue(d_allocator_p)
, d_subscriptionsById(0,
                        SequentialIdHash{std::int64_t(config.firstSubscriptionId),
                                         std::max<std::int64_t>(1, config.subscriptionIdStride)},
                        std::equal_to<std::int64_t>(), &d_subscriptionsByIdMemory)
, d_subscribers(&d_subscribersMemory)
, d_publishers(d_allocator_p)
, d_requestIds(d_allocator_p)
, d_deferred(d_allocator_p)
, d_retired(d_allocator_p)
{
    // These tables grow once they would hold more entries than buckets, which keeps the chains
    // short at the price of more buckets.
    d_awaiting.max_load_factor(1.0f);
    d_groups.max_load_factor(1.0f);
    d_crashed.max_load_factor(1.0f);
    d_publishers.max_load_factor(1.0f);
    d_requestIds.max_load_factor(1.0f);
}

Router::~Router()
{
    // Models retired in a batch have already left the descriptor map, so both places are searched.
    // The set makes a record found in both go back once.
    std::set<Router_ModelInfo *> models(d_retired.begin(), d_retired.end());
    for (auto &entry : d_modelsByDescriptor) {
        models.insert(entry.second);
    }
    for (Router_ModelInfo *model : models) {
        // Two pools are involved: d_config.modelPool hands out the model objects, d_modelPool the
        // router's own records. The object goes first, while the record still names it.
        if (model->modelObject && d_config.modelPool) {
            d_config.modelPool->releaseModel(model->modelObject);
        }
        model->modelObject = nullptr;
        d_modelPool.releaseObject(model);
    }
    // Subscriptions are reached through their subscriber, whose map holds them by id, so each is
    // released here and not again through its model.
    for (auto &entry : d_subscribers) {
        for (auto &held : entry.second->subscriptions) {
            d_subscriptionPool.releaseObject(held.second);
        }
        d_subscriberPool.releaseObject(entry.second);
    }
    for (auto &entry : d_groups) {
        d_groupPool.releaseObject(entry.second);
    }
    for (auto &entry : d_publishers) {
        d_publisherPool.releaseObject(entry.second);
    }
}

// Gives callers a way to make routers through a std::function, so that they can be handed another
// maker with the same signature.
std::function<std::unique_ptr<Router>(const RouterConfig &, kyrma::Allocator *)> Router::factory()
{
    return [](const RouterConfig &config, kyrma::Allocator *allocator) {
        return std::make_unique<Router>(config, allocator);
    };
}

// ---- Observers

Router_ModelInfo *Router::findModel(const moqit::ModelDescriptor &descriptor) const
{
    auto found = d_modelsByDescriptor.find(descriptor);
    return found == d_modelsByDescriptor.end() ? nullptr : found->second;
}

// Looks among models entered at their first subscription. A record kept just for its crash history
// has left this map, so callers use presence here as the test that a model is still subscribed.
Router_ModelInfo *Router::findModel(std::uint64_t routerModelId) const
{
    auto found = d_modelsById.find(routerModelId);
    return found == d_modelsById.end() ? nullptr : found->second;
}

// Subscription ids are the subscriber's own and may repeat between subscribers, which is why the
// search goes through the subscriber first. The overload below takes the router's own id and needs
// no subscriber.
Router_SubscriptionInfo *Router::findSubscription(moqip::Subscriber2 *subscriber,
                                                  std::uint64_t       subscriptionId) const
{
    auto found = d_subscribers.find(subscriber);
    if (found == d_subscribers.end()) {
        return nullptr;
    }
    auto held = found->second->subscriptions.find(subscriptionId);
    return held == found->second->subscriptions.end() ? nullptr : held->second;
}

Router_SubscriptionInfo *Router::findSubscription(std::int64_t routerSubscriptionId) const
{
    auto found = d_subscriptionsById.find(routerSubscriptionId);
    return found == d_subscriptionsById.end() ? nullptr : found->second;
}

// This is how an answer finds its model: publishers echo the request id, and newRequest and the
// recap functions entered it under the model.
Router_ModelInfo *Router::modelOfRequest(std::uint32_t requestId) const
{
    auto found = d_requestIds.find(requestId);
    return found == d_requestIds.end() ? nullptr : found->second;
}

Router_ModelGroupInfo *Router::findGroup(const moqit::ModelDescriptor &descriptor) const
{
    auto found = d_groups.find(descriptor);
    return found == d_groups.end() ? nullptr : found->second;
}

bool Router::isAwaitingPublisher(const Router_ModelInfo *model) const
{
    // The cast is needed only because the set's key type is a pointer to non-const; the lookup
    // changes nothing.
    return d_awaiting.count(const_cast<Router_ModelInfo *>(model)) != 0;
}

const Router_PublisherInfo *Router::publisherInfo(moqip::Publisher2 *publisher) const
{
    auto found = d_publishers.find(publisher);
    return found == d_publishers.end() ? nullptr : found->second;
}

int Router::numModelRecordsInUse() const
{
    // Records made so far less those lying idle: 10 made with 7 available means 3 in use. The
    // other counters below work the same way.
    return d_modelPool.numObjects() - d_modelPool.numAvailableObjects();
}

int Router::numSubscriptionRecordsInUse() const
{
    return d_subscriptionPool.numObjects() - d_subscriptionPool.numAvailableObjects();
}

int Router::numSubscriberRecordsInUse() const
{
    return d_subscriberPool.numObjects() - d_subscriberPool.numAvailableObjects();
}

int Router::numGroupRecordsInUse() const
{
    return d_groupPool.numObjects() - d_groupPool.numAvailableObjects();
}

int Router::numRequestRecordsInUse() const
{
    return d_requestInfoPool.numObjects() - d_requestInfoPool.numAvailableObjects();
}

// ---- Logging

RouterLogger_Event &Router::logInput(std::string_view name)
{
    // The event may be one used before, so it is reset before the name goes in. Callers fill in
    // the rest through the returned reference.
    RouterLogger_Event &event = d_logger.addEvent();
    event.reset();
    event.name = name;
    return event;
}

// With a null request the logged event stays blank, which records that an input led to no output.
// Callers use that form when they decide that nothing has to be sent.
void Router::logOutput(std::string_view name, const moqit::PublisherRequest *request)
{
    RouterLogger_Event &out = d_logger.current();
    out.reset();
    if (request) {
        out.setRequest(name, request);
    }
    d_logger.log();
}

bool Router::ownsId(std::int64_t id, std::int64_t first, std::int64_t stride) const
{
    // Without a positive stride there is no pattern to test, and the remainder below would divide
    // by zero, so each id counts as owned.
    if (stride <= 0) {
        return true;
    }
    // With first 10 and stride 4, 14 is owned and 15 is not. 6 also leaves remainder 0, hence the
    // second condition.
    return ((id - first) % stride) == 0 && id >= first;
}

// ---- Subscriber requests

int Router::subscribe(const moqit::PublisherRequest &request)
{
    InputScope scope{&d_logger};
    if (!request.subscriber) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN) << "Subscribe request without subscriber refused.";
        return 3;
    }
    // Set by addSubscription when a failure comes after something already went out. The exception
    // is passed on either way; the flag only decides which of the two states gets logged.
    bool kept = false;
    try {
        logInput(request.subscriber->name()).setRequest(request.subscriber->name(), &request);
        return addSubscription(request, &kept);
    }
    catch (...) {
        if (kept) {
            KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
                << "Subscribe failed after its first answer or request went out: "
                << request.model;
        }
        else {
            KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
                << "Subscribe failed and was taken back: " << request.model;
        }
        throw;
    }
}

// The steps of a subscribe are one function to the compiler: the storm of
// subscriptions pays no calls for having them apart.
[[gnu::always_inline]] inline int Router::addSubscription(const moqit::PublisherRequest &request,
                                                          bool                          *kept)
{
    // Find or create the subscriber's record, the subscription and the
    // model's record.  The records that are new, and room in every flat
    // table they enter, are taken before the tables change (but for the
    // subscription's own entry, taken back on a failure): a failure to get
    // one gives back what was taken and leaves the router as it was.
    const auto             subscriberAt = d_subscribers.find(request.subscriber);
    // From here to the end of the second try block nothing is visible to other lookups except the
    // placeholder entry made by try_emplace.
    Router_SubscriberInfo *subscriber =
        subscriberAt == d_subscribers.end() ? nullptr : subscriberAt->second;
    Router_SubscriberInfo *newSubscriber = nullptr;
    if (!subscriber) {
        // Making room now is what lets the emplace further down come after the last step that may
        // fail for lack of memory.
        d_subscribersMemory.prepareInsert(d_subscribers);
        newSubscriber = d_subscriberPool.getObject();
    }
    // The record that will hold the subscription, whether found or just taken. A new one is not in
    // d_subscribers yet, so later code uses this pointer instead of searching.
    Router_SubscriberInfo *const owner = subscriber ? subscriber : newSubscriber;
    try {
        owner->subscriptionsMemory.prepareInsert(owner->subscriptions);
    }
    catch (...) {
        if (newSubscriber) {
            d_subscriberPool.releaseObject(newSubscriber);
        }
        throw;
    }
    // One lookup both answers whether the id is taken and reserves its slot. The slot holds null
    // until the record is linked in below.
    const auto held = owner->subscriptions.try_emplace(request.subscriptionId, nullptr);
    // An entry whose record has a model is a duplicate. An entry without one goes on and reuses
    // its record, with no new unique id. A just taken subscriber has no entries, so on the
    // duplicate path there is no new record to give back.
    if (!held.second && held.first->second->modelInfo) {
        sendErrorResponse(request.subscriber, "Subscription exists", request.requestId,
                          moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE);
        // Zero although the request was refused: the subscriber learns of it through the error
        // response, and the return code only speaks of requests that could not be answered.
        return 0;
    }
    const auto        modelAt = d_modelsByDescriptor.find(request.model);
    Router_ModelInfo *model   = modelAt == d_modelsByDescriptor.end() ? nullptr : modelAt->second;
    Router_SubscriptionInfo *newSubscription = nullptr;
    Router_ModelInfo        *newModelRecord  = nullptr;
    try {
        if (held.second) {
            d_subscriptionsByIdMemory.prepareInsert(d_subscriptionsById);
            newSubscription = d_subscriptionPool.getObject();
        }
        if (!model) {
            d_modelsByDescriptorMemory.prepareInsert(d_modelsByDescriptor);
            newModelRecord                 = d_modelPool.getObject();
            // Copying the descriptor can fail, so it happens inside the try, while the record is
            // still unlisted and can go straight back to its pool.
            newModelRecord->model          = request.model;
            newModelRecord->publisherModel = request.model;
        }
        Router_ModelInfo *const target = model ? model : newModelRecord;
        // A model is entered by id with its first subscription. This covers a new record and
        // equally one that was kept for its crash history and now comes back to life.
        if (target->subscriptions.empty()) {
            d_modelsByIdMemory.prepareInsert(d_modelsById);
        }
        target->subscriptionsMemory.prepareInsert(target->subscriptions);
    }
    catch (...) {
        if (newModelRecord) {
            d_modelPool.releaseObject(newModelRecord);
        }
        if (newSubscription) {
            d_subscriptionPool.releaseObject(newSubscription);
        }
        // A placeholder left behind would hold a null record, and the next subscribe with the same
        // id would read through it.
        if (held.second) {
            owner->subscriptions.erase(held.first);
            owner->subscriptionsMemory.noteErase(owner->subscriptions);
        }
        if (newSubscriber) {
            d_subscriberPool.releaseObject(newSubscriber);
        }
        throw;
    }
    if (newSubscriber) {
        subscriber = newSubscriber;
        // The room was made by prepareInsert above. The same goes for the later emplace calls into
        // the tables by id and by descriptor.
        d_subscribers.emplace(request.subscriber, subscriber);
    }
    Router_SubscriptionInfo *subscription = held.first->second;
    SubscribeUndo            undo;
    undo.newSubscriber      = newSubscriber;
    undo.subscriberKey      = request.subscriber;
    undo.owner              = owner;
    undo.newEntry           = held.second;
    undo.newModelRecord     = newModelRecord != nullptr;
    undo.nextModelId        = d_nextModelId;
    undo.nextSubscriptionId = d_nextSubscriptionId;
    undo.nextRequestId      = d_nextRequestId;
    // d_outputs is the mark for the catch below: if it has not moved, nothing has left the router
    // and the whole call can be undone.
    undo.outputs            = d_outputs;
    if (newSubscription) {
        subscription                 = newSubscription;
        held.first->second           = subscription;
        subscription->subscriber     = request.subscriber;
        subscription->subscriptionId = request.subscriptionId;
        // The stride is added before the id is taken, matching the counter's start one stride
        // below the first id.
        d_nextSubscriptionId += d_config.subscriptionIdStride;
        subscription->uniqueId = std::uint64_t(d_nextSubscriptionId);
        d_subscriptionsById.emplace(d_nextSubscriptionId, subscription);
    }
    if (newModelRecord) {
        model = newModelRecord;
        d_modelsByDescriptor.emplace(request.model, model);
    }
    undo.subscription    = subscription;
    undo.newSubscription = newSubscription != nullptr;
    undo.model           = model;
    // Not the same as newModelRecord. A record kept for its crash history has no subscriptions, so
    // it is new as a model though the record is old: undoing must take its id away but leave the
    // record in the descriptor map.
    undo.newModel        = model->subscriptions.empty();
    if (!model->publisher) {
        // Only a model without a publisher can have one chosen by the call.
        undo.awaiting    = !undo.newModel && d_awaiting.count(model) != 0;
        undo.deferred    = !undo.newModel && d_batch && d_deferred.count(model) != 0;
        undo.throttled   = model->throttleLevel != nullptr;
        // These are the values that choosing a publisher overwrites. When the model has a
        // publisher they stay at their defaults, and takeBack skips that part by way of
        // k_NOT_CHOOSING.
        undo.requestTime = model->requestTime;
        undo.publishers  = d_publishers.size();
    }
    // The new subscriber is announced just before the call's first output:
    // a call that fails before then is taken back whole.
    d_unannounced = subscription;
    try {
        completeSubscribe(request, &undo);
    }
    catch (...) {
        // Cleared before anything is undone, since takeBack may return this very record to its
        // pool.
        d_unannounced = nullptr;
        // Once an answer or request is out, undoing would leave a subscriber or publisher with a
        // state the router no longer knows, so the subscription stays and the caller is told
        // through `kept`.
        if (d_outputs == undo.outputs) {
            takeBack(undo);
        }
        else {
            *kept = true;
        }
        throw;
    }
    if (d_unannounced) {
        // Nothing went out: the observer hears of the subscription last.
        d_unannounced = nullptr;
        if (d_config.subscriptionObserver) {
            d_config.subscriptionObserver->onNewSubscription(
                request.subscriber, request.subscriptionId, std::int64_t(subscription->uniqueId));
        }
    }
    return 0;
}

void Router::announce()
{
    Router_SubscriptionInfo *const subscription = d_unannounced;
    if (!subscription) {
        return;
    }
    // Cleared before the observer is called, so an observer that calls back into the router, or
    // throws, does not cause a second announcement.
    d_unannounced = nullptr;
    if (d_config.subscriptionObserver) {
        d_config.subscriptionObserver->onNewSubscription(
            subscription->subscriber, subscription->subscriptionId,
            std::int64_t(subscription->uniqueId));
    }
}

// Groups models that differ in their hidden tags, so that one of them leads the search for a
// publisher and the others follow it. What is changed goes into `undo` step by step, because a
// later failure in the same subscribe has to reverse exactly that.
void Router::joinGroup(Router_ModelInfo *model, SubscribeUndo *undo)
{
    if (Router_ModelGroupInfo *group = findGroup(model->model)) {
        // Choosing a publisher may move the lead to another member, so the present one is noted
        // for undoing.
        undo->groupLeader = group->leader;
        group->members.insert(model);
        model->group = group;
        return;
    }
    // A model without hidden tags joins a group but does not start one. If a sibling with hidden
    // tags comes later, the code below pulls the plain model in and gives it the lead.
    if (!model->model.hasHiddenTags()) {
        return;
    }
    Router_ModelGroupInfo *group = d_groupPool.getObject();
    // Noted at once, before a step that can fail, so that takeBack can release the group even if
    // it never reached d_groups.
    undo->madeGroup              = group;
    group->members.insert(model);
    model->group  = group;
    // The newcomer leads for now; an existing live model with just the visible tags takes over
    // below.
    group->leader = model;
    moqit::ModelDescriptor visible(d_allocator_p);
    moqit::ModelDescriptor::stripHiddenTags(&visible, model->model);
    Router_ModelInfo *lead = findModel(visible);
    // A model stays in the group it joined first: the group descriptor
    // drops one-letter parameters, which the group comparison keeps, so it
    // can name a member of another group.  A record kept only for its crash
    // history has no subscriptions and leads nothing.
    if (lead && !lead->group && !lead->subscriptions.empty()) {
        group->members.insert(lead);
        lead->group     = group;
        group->leader   = lead;
        // Lets takeBack clear the group pointer of this other model, which would otherwise name a
        // released group.
        undo->groupLead = lead;
    }
    // The key is kept in the group itself, so that removal can erase the map entry after the
    // founding model has gone.
    group->key = model->model;
    d_groups.emplace(group->key, group);
    undo->groupEntered = true;
}

// Second half of a subscribe, run when the records are linked into the tables. A model's first
// subscription makes a SUBSCRIBE and looks for a publisher. A later one either widens the fields
// with a RESUBSCRIBE, waits on a request still unanswered, or is answered from the live model. The
// order of steps matters to takeBack, which undoes what `undo` says was done.
[[gnu::always_inline]] inline void Router::completeSubscribe(const moqit::PublisherRequest &request,
                                                             SubscribeUndo                 *undo)
{
    Router_SubscriptionInfo *const subscription = undo->subscription;
    Router_ModelInfo *const        model        = undo->model;
    const bool                     newModel     = undo->newModel;
    if (newModel) {
        d_nextModelId += d_config.subscriptionIdStride;
        model->subscriptionId               = std::uint64_t(d_nextModelId);
        d_modelsById[model->subscriptionId] = model;
        // Set after the map entry exists, so undoing erases an entry only if it was made.
        undo->modelIdEntered                = true;
        joinGroup(model, undo);
    }
    else if (model->group) {
        undo->groupLeader = model->group->leader;
    }
    // Taken before the new subscription can shift the minimum, so that undoing restores both
    // values without a scan.
    undo->distance      = model->distance;
    undo->numAtDistance = model->numAtDistance;
    subscription->modelInfo = model;
    model->subscriptions.insert(subscription);
    subscription->fields = request.fields;

    // A subscribe without a distance counts as distance 0, the closest possible.
    // updateSubscription reads a missing distance as -1, meaning none.
    const std::int32_t distance = request.distance ? *request.distance : 0;
    if (newModel) {
        // Must come before newRequest, which copies the combined fields into the request as they
        // stand at that moment.
        addCountedFields(&model->fieldCounts, subscription->fields, &undo->countedFields);
        std::uint32_t                  requestId = 0;
        RequestMaintainer_RequestInfo *info =
            newRequest(model, moqit::PublisherRequest::e_SUBSCRIBE, &requestId);
        // newRequest leaves the field set's word as it found it, so the subscriber's own word is
        // put in here.
        info->request->fields.setWord(request.fields.word());
        info->addWaiter(subscription, request.requestId);
        // Made before the publisher is chosen, so that the recap is among the outstanding requests
        // when choosePublisher sends them.
        if (request.recapRequestId != moqit::PublisherRequest::k_NO_ID) {
            requestRecap(request);
        }
        // dispensePublisher refuses to search for a model whose distance lies beyond the
        // configured maximum, so the distance has to be settled before the choice.
        updateDistance(subscription, distance);
        choosePublisher(model, true);
        return;
    }

    const bool changed =
        addCountedFields(&model->fieldCounts, subscription->fields, &undo->countedFields);
    bool waits = false;
    // Only a field that no other subscription holds needs the publisher. With A and B already
    // combined, a newcomer asking for B changes nothing upstream, one asking for C leads to a
    // RESUBSCRIBE carrying A, B and C.
    if (changed) {
        std::uint32_t                  requestId = 0;
        RequestMaintainer_RequestInfo *info =
            newRequest(model, moqit::PublisherRequest::e_RESUBSCRIBE, &requestId);
        info->request->fields.setWord(request.fields.word());
        info->addWaiter(subscription, request.requestId);
        sendRequest(model, info);
        waits = true;
    }
    else if (RequestMaintainer_RequestInfo *pending = latestSubscribe(model)) {
        // The subscription was made above: it waits for nothing yet.
        pending->addNewWaiter(subscription, request.requestId);
        waits = true;
    }
    else if (model->modelObject) {
        // The answer's sequence id is the result. A zero means either no model object or a stream
        // still at its start, and then no recap is asked for.
        waits = answerSubscription(subscription, request.requestId, !subscription->answered) != 0;
    }
    if (waits && request.recapRequestId != moqit::PublisherRequest::k_NO_ID) {
        requestRecap(request);
    }
    updateDistance(subscription, distance);
    // The subscription is told once that nobody serves the model yet; sendSubscriberEvent drops
    // the event if it was already reported.
    if (!model->publisher) {
        sendSubscriberEvent(subscription, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
    }
}

// Reverses a subscribe from which nothing has gone out, roughly from the last step to the first.
// It reads `undo` to tell what the call added from what was there before, and returns records to
// their pools only after their keys have been used for erasing.
void Router::takeBack(const SubscribeUndo &undo) noexcept
{
    Router_SubscriptionInfo *const subscription = undo.subscription;
    Router_ModelInfo *const        model        = undo.model;

    // A publisher chosen by the call, before anything was sent to it.
    if (undo.publishers != k_NOT_CHOOSING) {
        if (model->publisher) {
            moqip::Publisher2 *const publisher = model->publisher;
            forgetAtPublisher(model, publisher);
            const auto found = d_publishers.find(publisher);
            // The publisher's record is dropped only if the number of records grew during the call
            // and nothing else is listed in it. An older record stays even when empty.
            if (d_publishers.size() > undo.publishers && found != d_publishers.end()
                && found->second->models.empty()) {
                d_publisherPool.releaseObject(found->second);
                d_publishers.erase(found);
            }
            model->publisher = nullptr;
            model->publisherProperties.reset();
        }
        model->requestTime = undo.requestTime;
        // A mark that was set before the call is left alone; only one the call itself set is
        // removed. The same holds for the two conditions below.
        if (!undo.awaiting) {
            d_awaiting.erase(model);
        }
        if (!undo.deferred) {
            d_deferred.erase(model);
        }
        if (!undo.throttled) {
            dequeueThrottled(model);
        }
    }
    if (model->group && !undo.madeGroup) {
        // The choice may have given the lead to another member. A group made by this call needs no
        // such repair, since it is released below.
        model->group->leader = undo.groupLeader;
    }

    // The requests the call made, and its waits on earlier ones.
    for (std::int32_t id = undo.nextRequestId; id != d_nextRequestId;) {
        // Walks the ids the call handed out, in the same steps as newRequest: from 100 to 120 with
        // stride 10 it visits 110 and 120. The check below passes over ids whose entering failed.
        id += d_config.requestIdStride;
        const auto named = d_requestIds.find(std::uint32_t(id));
        if (named != d_requestIds.end() && named->second == model) {
            d_requestIds.erase(named);
            model->requests.remove(std::uint32_t(id));
        }
    }
    // The ids go back too, so the next request gets the number it would have had without this
    // call.
    d_nextRequestId = undo.nextRequestId;
    for (const auto &entry : model->requests.requests()) {
        RequestMaintainer_RequestInfo *const info = entry.second;
        for (std::size_t i = 0; i < info->subscriptions.size(); ++i) {
            if (info->subscriptions[i] == subscription) {
                info->subscriptions.erase(info->subscriptions.begin() + std::ptrdiff_t(i));
                // The two lists are parallel, with waiter i under request id i, so both entries go
                // together or later answers would carry the wrong ids.
                if (i < info->waiterRequestIds.size()) {
                    info->waiterRequestIds.erase(info->waiterRequestIds.begin()
                                                 + std::ptrdiff_t(i));
                }
                break;
            }
        }
    }
    // Uses the number of fields that really went in, which is less than all if counting them
    // failed part way.
    removeCountedFields(&model->fieldCounts, subscription->fields, undo.countedFields);
    if (model->subscriptions.erase(subscription)) {
        model->subscriptionsMemory.noteErase(model->subscriptions);
    }
    model->distance      = undo.distance;
    model->numAtDistance = undo.numAtDistance;
    subscription->modelInfo = nullptr;

    // The model's entry into the router's indexes and its group.
    if (undo.madeGroup) {
        Router_ModelGroupInfo *const group = undo.madeGroup;
        // The model that was given the lead stays alive without the group, so its pointer must be
        // cleared before the group is released.
        if (undo.groupLead) {
            undo.groupLead->group = nullptr;
        }
        if (undo.groupEntered) {
            d_groups.erase(group->key);
        }
        model->group = nullptr;
        d_groupPool.releaseObject(group);
    }
    else if (undo.newModel && model->group) {
        model->group->members.erase(model);
        model->group = nullptr;
    }
    // Has to run before the id is reset just below, because the id is the map's key.
    if (undo.modelIdEntered) {
        d_modelsById.erase(model->subscriptionId);
        d_modelsByIdMemory.noteErase(d_modelsById);
    }
    if (undo.newModel) {
        model->subscriptionId = Router_ModelInfo::k_NONE;   // as every model without subscriptions
    }
    d_nextModelId = undo.nextModelId;
    // Only a record made by this call is released. One kept for its crash history stays in the
    // descriptor map.
    if (undo.newModelRecord) {
        d_modelsByDescriptor.erase(model->model);
        d_modelsByDescriptorMemory.noteErase(d_modelsByDescriptor);
        d_modelPool.releaseObject(model);
    }

    // The subscription's own records.
    Router_SubscriberInfo *const owner = undo.owner;
    // Copied because the subscription's record may be released before its entry is erased from the
    // owner's map.
    const std::uint64_t          id    = subscription->subscriptionId;
    if (undo.newSubscription) {
        d_subscriptionsById.erase(std::int64_t(subscription->uniqueId));
        d_subscriptionsByIdMemory.noteErase(d_subscriptionsById);
        d_subscriptionPool.releaseObject(subscription);
    }
    d_nextSubscriptionId = undo.nextSubscriptionId;
    if (undo.newEntry) {
        // Comes before the subscriber's release below, since for a new subscriber `owner` is that
        // same record.
        owner->subscriptions.erase(id);
        owner->subscriptionsMemory.noteErase(owner->subscriptions);
    }
    if (undo.newSubscriber) {
        d_subscribers.erase(undo.subscriberKey);
        d_subscribersMemory.noteErase(d_subscribers);
        d_subscriberPool.releaseObject(undo.newSubscriber);
    }
}

Router_SubscriptionInfo *Router::loggedSubscription(const moqit::PublisherRequest &request)
{
    // Logged before the search, so that a request for an unknown subscription shows up in the log
    // too. A missing subscriber is logged under an empty name.
    logInput(request.subscriber ? request.subscriber->name() : "")
        .setRequest(request.subscriber ? request.subscriber->name() : "", &request);
    Router_SubscriptionInfo *subscription =
        findSubscription(request.subscriber, request.subscriptionId);
    // A record without a model is treated as no subscription at all, so callers may read modelInfo
    // without a test.
    return subscription && subscription->modelInfo ? subscription : nullptr;
}

// Changes the fields of an existing subscription. It returns 1 if there is none and 2 if the
// request names another model, since a subscription stays with the model it was made for.
int Router::resubscribe(const moqit::PublisherRequest &request)
{
    InputScope scope{&d_logger};
    Router_SubscriptionInfo *subscription = loggedSubscription(request);
    if (!subscription) {
        return 1;
    }
    Router_ModelInfo *model = subscription->modelInfo;
    if (request.model != model->model) {
        sendErrorResponse(request.subscriber, "Unsupported operation", request.requestId,
                          moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE);
        return 2;
    }
    // Counts the new fields in and the old ones out in one step. It needs the subscription's old
    // fields, so they are replaced only afterwards.
    const bool changed = moqit::FieldSetUtil::mergeFieldCounts(&model->fieldCounts, request.fields,
                                                               subscription->fields);
    subscription->fields = request.fields;
    // The same three ways as in a subscribe: ask the publisher if the combined set changed,
    // otherwise wait on an unanswered request, otherwise answer from the live model.
    if (changed) {
        std::uint32_t                  requestId = 0;
        RequestMaintainer_RequestInfo *info =
            newRequest(model, moqit::PublisherRequest::e_RESUBSCRIBE, &requestId);
        info->request->fields.setWord(request.fields.word());
        info->addWaiter(subscription, request.requestId);
        sendRequest(model, info);
    }
    else if (RequestMaintainer_RequestInfo *pending = latestSubscribe(model)) {
        pending->addWaiter(subscription, request.requestId);
    }
    else if (model->modelObject) {
        answerSubscription(subscription, request.requestId, !subscription->answered);
    }
    return 0;
}

int Router::updateSubscription(const moqit::PublisherRequest &request)
{
    InputScope scope{&d_logger};
    Router_SubscriptionInfo *subscription = loggedSubscription(request);
    if (!subscription) {
        return 1;
    }
    // Here a missing distance takes the subscription out of the minimum, where in a subscribe it
    // would count as 0.
    updateDistance(subscription, request.distance ? *request.distance : -1);
    return 0;
}

// Removes one subscription. While others remain the model may be narrowed with a RESUBSCRIBE, and
// when the last goes the model is unsubscribed upstream and removed. An unknown subscription
// returns 1 before anything is logged.
int Router::unsubscribe(moqip::Subscriber2 *subscriber, std::uint64_t subscriptionId)
{
    Router_SubscriptionInfo *subscription = findSubscription(subscriber, subscriptionId);
    if (!subscription) {
        return 1;
    }
    RouterLogger_Event &in = logInput(subscriber ? subscriber->name() : "");
    in.subscriptionId      = subscriptionId;

    Router_ModelInfo *model = subscription->modelInfo;
    // The fields leave the combined set while the record still holds them
    // (removing the subscription does not read the combined set).
    const bool          others  = model && model->subscriptions.size() > 1;
    // Copied because the record goes back to its pool before the request that carries the word is
    // made.
    const std::uint32_t word    = subscription->fields.word();
    const bool          changed = others && moqit::FieldSetUtil::removeFields(
                                                &model->fieldCounts, subscription->fields);
    // The last subscription's UNSUBSCRIBE is made (in a batch, the model
    // retired) before the subscription goes: a model left without
    // subscriptions must not stay behind.
    std::shared_ptr<moqit::PublisherRequest> last;
    if (model && !others) {
        if (d_batch) {
            // In a batch the record is only marked here. removeModel marks it again without
            // effect, and endBatch makes its UNSUBSCRIBE and releases it.
            d_retired.insert(model);
        }
        else {
            last = makeRequest(model, moqit::PublisherRequest::e_UNSUBSCRIBE);
        }
    }
    try {
        removeSubscription(subscription);
    }
    catch (...) {
        // Still subscribed after the failure, the model must not be unsubscribed at the batch end.
        if (model && !others && d_batch) {
            d_retired.erase(model);
        }
        throw;
    }
    if (!model) {
        return 0;
    }
    if (!model->subscriptions.empty()) {
        if (changed) {
            std::uint32_t                  requestId = 0;
            RequestMaintainer_RequestInfo *info =
                newRequest(model, moqit::PublisherRequest::e_RESUBSCRIBE, &requestId);
            // Carries the word of the subscription that left. No waiter is added, so the
            // publisher's answer updates the model without an answer to a subscriber.
            info->request->fields.setWord(word);
            sendRequest(model, info);
        }
        else {
            // The remaining subscriptions need the same fields as before, so nothing is sent and
            // the log gets a blank output.
            logOutput("", nullptr);
        }
        return 0;
    }
    // Goes also to publishers passed over earlier, which may still hold the model's SUBSCRIBE.
    if (last) {
        try {
            sendToPublishers(model, last, true);
        }
        catch (...) {
            // Even if sending fails the model has no subscriptions left, so it is removed before
            // the exception goes on.
            removeModel(model);
            throw;
        }
    }
    removeModel(model);
    return 0;
}

// Ends a subscription by the router's own id, the one given to the observer, and leaves the work
// to unsubscribe.
int Router::cancelSubscription(std::int64_t uniqueSubscriptionId)
{
    Router_SubscriptionInfo *subscription = findSubscription(uniqueSubscriptionId);
    if (!subscription) {
        return 1;
    }
    logInput("").subscriptionId = subscription->subscriptionId;
    return unsubscribe(subscription->subscriber, subscription->subscriptionId);
}

int Router::subscriberLogoff(moqip::Subscriber2 *subscriber)
{
    logInput(subscriber ? subscriber->name() : "").logoff = true;
    auto found = d_subscribers.find(subscriber);
    if (found == d_subscribers.end()) {
        return 0;
    }
    // The ids are copied because unsubscribe erases them from this map and releases the
    // subscriber's record along with the last one.
    std::vector<std::uint64_t> ids;
    for (const auto &held : found->second->subscriptions) {
        ids.push_back(held.first);
    }
    for (std::uint64_t id : ids) {
        unsubscribe(subscriber, id);
    }
    return 0;
}

void Router::setBatchMode(bool batch)
{
    // A repeated call changes nothing; in particular a second start does not disturb what the
    // batch has collected.
    if (batch == d_batch) {
        return;
    }
    // Set before endBatch runs: sendRequest, sendOutstanding and removeModel look at this flag,
    // and with it still on the deferred work would only be deferred again.
    d_batch = batch;
    if (batch) {
        d_logger.setRecording(true);
        return;
    }
    // Each retired model and each deferred one leaves its set once it is
    // handled: a failure part way leaves the rest to the next batch end,
    // and no record returned to its pool stays named.
    try {
        endBatch();
    }
    catch (...) {
        // Recording goes off on both ways out, but only after endBatch, so the outputs of the
        // batch end are still recorded.
        d_logger.setRecording(false);
        throw;
    }
    d_logger.setRecording(false);
}

// Works off the batch in two passes. Models without subscriptions are unsubscribed and released
// first, then those with waiting requests send them. A model that is in both sets is dropped from
// the second.
void Router::endBatch()
{
    while (!d_retired.empty()) {
        Router_ModelInfo *const                  model = *d_retired.begin();
        std::shared_ptr<moqit::PublisherRequest> last;
        try {
            last = makeRequest(model, moqit::PublisherRequest::e_UNSUBSCRIBE);
        }
        catch (...) {
            // No record stays retired past the batch: those left go back
            // without their UNSUBSCRIBE.
            KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
                << "The batch end could not unsubscribe " << d_retired.size() << " models.";
            for (Router_ModelInfo *rest : d_retired) {
                d_deferred.erase(rest);
                releaseRetired(rest);
            }
            d_retired.clear();
            throw;
        }
        // Leaves the set before the send, so that a failing send does not bring a released record
        // back at the next batch end.
        d_retired.erase(d_retired.begin());
        d_deferred.erase(model);
        try {
            sendToPublishers(model, last, true);
        }
        catch (...) {
            releaseRetired(model);
            throw;
        }
        releaseRetired(model);
    }
    while (!d_deferred.empty()) {
        Router_ModelInfo *const model = *d_deferred.begin();
        // The response timeout is measured from here, when the request really goes out, not from
        // when it was put off.
        model->requestTime            = now();
        // Only requests not yet sent go out, so one that reached its publisher before the batch is
        // not repeated.
        sendOutstanding(model, false);
        // Erased after the send has succeeded; if it throws, the model stays here for the next
        // batch end.
        d_deferred.erase(d_deferred.begin());
    }
}

// Does only the last part of a removal. The router's indexes let go of the record in removeModel,
// while the batch was still open.
void Router::releaseRetired(Router_ModelInfo *model)
{
    if (model->modelObject && d_config.modelPool) {
        d_config.modelPool->releaseModel(model->modelObject);
    }
    model->modelObject = nullptr;
    d_modelPool.releaseObject(model);
}

// ---- Answers to subscribers

std::int64_t Router::answerSubscription(Router_SubscriptionInfo *subscription,
                                        std::uint32_t            requestId,
                                        bool                     sendProperties)
{
    // Gives one subscription its answer from the live model: it resolves its field ids, takes or
    // updates its place in the model object, then sends the response and, if asked, the current
    // properties. The result is the model's last sequence id, or 0 without a model object.
    Router_ModelInfo *model  = subscription->modelInfo;
    Model            *object = model->modelObject;
    if (!object) {
        return 0;
    }
    // The ids under which the subscription is placed now, saved because changeSubscriber needs
    // both the new and the old ones and the record is overwritten just below.
    Model::IdList previous(subscription->fieldIds.begin(), subscription->fieldIds.end());
    std::vector<int> ids;
    // The numbers come from the publisher's field map, so they can change with a new answer even
    // when the subscription's fields do not.
    moqit::FieldSetUtil::fieldIds(&ids, model->fieldMap.get(), subscription->fields);
    std::sort(ids.begin(), ids.end());
    subscription->fieldIds.assign(ids.begin(), ids.end());
    Model::IdList current(ids.begin(), ids.end());
    Model::IdList groups(model->groupIds.begin(), model->groupIds.end());

    kyrma::ManagedPtr<moqit::SubscriberResponse> response = d_responsePool.getObject();
    response->status    = moqit::SubscriberResponse::e_SUCCESS;
    response->requestId = requestId;
    response->publisher = d_config.enginePublisher;
    response->fieldMap  = model->fieldMap;
    response->groupIds.assign(model->groupIds.begin(), model->groupIds.end());

    // Counted before the model object takes the subscriber. From here a failing subscribe is kept,
    // which fits because takeBack does not remove a member from a model object.
    noteOutput();
    // Held to the end of the function, so the sequence id in the response, the subscriber's place
    // in the model and the properties sent belong to one state. The mutex is recursive, so a
    // callback on this thread may lock it again.
    std::lock_guard<std::recursive_mutex> lock(object->mutex());
    response->modelId    = std::uint32_t(object->modelNumber());
    response->sequenceId = std::uint64_t(object->lastSequenceId());
    // A subscription already placed only exchanges its field ids, and the empty lists leave its
    // groups as they are. One without a place, such as after its member left the model, is added
    // with fields and groups.
    if (subscription->modelSubscriber) {
        object->changeSubscriber(subscription->modelSubscriber, current, Model::IdList(), previous,
                                 Model::IdList());
    }
    else {
        subscription->modelSubscriber = object->addSubscriber(subscription->subscriber, current, groups);
    }
    // Read before the flag is set below: the first answer is a SUBSCRIBE response, later ones are
    // RESUBSCRIBE responses.
    const bool again = subscription->answered;
    response->type   = again ? moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE
                             : moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    // Copied now, because the response is moved away below and the subscriber's callback may
    // change the subscription.
    const std::int64_t sequenceId = std::int64_t(response->sequenceId);
    moqip::Subscriber2 *subscriber = subscription->subscriber;
    {
        RouterLogger_Event &out = d_logger.current();
        out.reset();
        out.setResponse(subscriber->name(), response.get());
        d_logger.log();
    }
    // Set before the callback, so that a request the subscriber makes from within it is already
    // treated as a later one.
    subscription->answered = true;
    if (again) {
        subscriber->onResubscribeResponse(std::move(response));
    }
    else {
        subscriber->onSubscribeResponse(std::move(response));
    }
    if (sendProperties) {
        kyrma::ManagedPtr<moqit::SubscriberData> data = d_dataPool.getObject();
        // If the model has no properties to write, no update is sent and the data goes back
        // unused.
        if (object->writeProperties(&data->message)) {
            data->type      = moqit::SubscriberData::e_UPDATE;
            data->publisher = d_config.enginePublisher;
            data->modelId   = std::uint32_t(object->modelNumber());
            subscriber->onUpdate(std::move(data));
        }
    }
    return sequenceId;
}

void Router::sendSubscriberEvent(Router_SubscriptionInfo *subscription, int type, std::uint32_t flags)
{
    if (type == moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND) {
        // While the flag is set, repeated searches that fail do not bother the subscriber again.
        if (subscription->notFoundReported) {
            return;
        }
    }
    kyrma::ManagedPtr<moqit::SubscriberEvent> event = d_eventPool.getObject();
    if (type == moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND) {
        // Set after the event was obtained, so that a failure to get one leaves the condition
        // unreported and a later attempt can still tell it.
        subscription->notFoundReported = true;
    }
    event->publisher      = d_config.enginePublisher;
    event->subscriptionId = subscription->subscriptionId;
    event->type           = moqit::SubscriberEventType::Value(type);
    event->flags          = flags;
    RouterLogger_Event &out = d_logger.current();
    out.reset();
    out.setSubscriberEvent(subscription->subscriber->name(), event.get());
    d_logger.log();
    noteOutput();
    subscription->subscriber->onSubscriberEvent(std::move(event));
}

void Router::sendErrorResponse(moqip::Subscriber2             *subscriber,
                               const char                     *errorText,
                               std::uint32_t                   requestId,
                               moqit::SubscriberResponse::Type type)
{
    kyrma::ManagedPtr<moqit::SubscriberResponse> response = d_responsePool.getObject();
    response->type        = type;
    response->status      = moqit::SubscriberResponse::e_ERROR_NONRETRYABLE;
    response->publisher   = d_config.enginePublisher;
    response->errorString = errorText;
    response->requestId   = requestId;
    RouterLogger_Event &out = d_logger.current();
    out.reset();
    out.setResponse(subscriber ? subscriber->name() : "", response.get());
    d_logger.log();
    // Without a subscriber the refusal is still logged above, but there is nobody to send it to,
    // so it does not count as an output.
    if (!subscriber) {
        return;
    }
    noteOutput();
    if (type == moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE) {
        subscriber->onSubscribeResponse(std::move(response));
    }
    else {
        subscriber->onResubscribeResponse(std::move(response));
    }
}

// ---- Subscription and model removal

void Router::removeSubscription(Router_SubscriptionInfo *subscription)
{
    // Takes a subscription out of the places that name it: the model object, the waiters of the
    // requests, the model's set, the table by unique id and its subscriber. Only then does the
    // record go back. The model itself is left to the caller, even when empty.
    Router_ModelInfo *model = subscription->modelInfo;
    if (model) {
        // A subscription has a place only after it was answered, and the place belongs to the
        // present model object, so both are needed.
        if (subscription->modelSubscriber && model->modelObject) {
            Model::IdList first(subscription->fieldIds.begin(), subscription->fieldIds.end());
            Model::IdList second(model->groupIds.begin(), model->groupIds.end());
            std::lock_guard<std::recursive_mutex> lock(model->modelObject->mutex());
            Model_SubscriberInfo *member = subscription->modelSubscriber;
            if (model->modelObject->removeSubscriber(member, first, second)) {
                // The model keeps one member per subscriber; when it left,
                // the subscriber's other subscriptions lost it too.
                for (Router_SubscriptionInfo *other : model->subscriptions) {
                    if (other->modelSubscriber == member) {
                        other->modelSubscriber = nullptr;
                    }
                }
            }
        }
        subscription->modelSubscriber = nullptr;
        // A waiter left behind would make a later answer reach for a record already returned.
        for (auto &entry : model->requests.requests()) {
            entry.second->removeWaiter(subscription);
        }
        // Done while the subscription is still linked to the model. With its distance at -1 a new
        // scan passes over it, and a changed minimum is reported to the publisher.
        updateDistance(subscription, -1);
        model->subscriptions.erase(subscription);
        model->subscriptionsMemory.noteErase(model->subscriptions);
    }
    d_subscriptionsById.erase(std::int64_t(subscription->uniqueId));
    d_subscriptionsByIdMemory.noteErase(d_subscriptionsById);
    auto found = d_subscribers.find(subscription->subscriber);
    if (found != d_subscribers.end()) {
        Router_SubscriberInfo *const subscriber = found->second;
        subscriber->subscriptions.erase(subscription->subscriptionId);
        subscriber->subscriptionsMemory.noteErase(subscriber->subscriptions);
        // A subscriber's record lives as long as it has subscriptions; the next subscribe makes a
        // new one.
        if (subscriber->subscriptions.empty()) {
            d_subscriberPool.releaseObject(subscriber);
            d_subscribers.erase(found);
            d_subscribersMemory.noteErase(d_subscribers);
        }
    }
    // Last, since the steps above read the ids and the subscriber from this record.
    d_subscriptionPool.releaseObject(subscription);
}

// Ends a model in a fixed order: answers or events to subscribers, then their subscriptions, then
// the indexes, the group and the publishers' records, and the record itself last. `respond` sends
// an error to the waiters of `info`, `notify` a PUBLISHER_LOST to each subscription. Bit 4u in
// `flags` makes the loss a candidate for a crash. A record with a crash history is not released
// but kept, without subscriptions, under its descriptor.
void Router::removeModel(Router_ModelInfo              *model,
                         RequestMaintainer_RequestInfo *info,
                         bool                           notify,
                         bool                           respond,
                         std::uint32_t                  flags,
                         const char                    *errorText)
{
    if (d_batch) {
        // Its UNSUBSCRIBE and the record's return wait for the batch end.
        // Retired first: a failure here leaves the model as it was, where
        // a failure after its removal would leave a record no one returns.
        d_retired.insert(model);
    }
    if (respond && info) {
        // Must come before the subscriptions are removed, because removeSubscription strips them
        // from the waiters.
        for (std::size_t i = 0; i < info->subscriptions.size(); ++i) {
            sendErrorResponse(info->subscriptions[i]->subscriber, errorText,
                              info->waiterRequestIds[i],
                              moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE);
        }
    }
    // The throttle queue holds a plain pointer to the record, so the model leaves it before the
    // record can be released.
    dequeueThrottled(model);
    // isCrash works on the local `flags` and may clear the bit, so the events sent below no longer
    // speak of a crash that was ruled out.
    if (notify && (flags & 4u) && isCrash(model, &flags)) {
        recordCrash(model);
    }
    // A copy, since removing a subscription erases it from the model's set. Sorting by unique id
    // sends the events in the order in which the subscriptions were made.
    std::vector<Router_SubscriptionInfo *> subscriptions(model->subscriptions.begin(),
                                                         model->subscriptions.end());
    std::sort(subscriptions.begin(), subscriptions.end(),
              [](const Router_SubscriptionInfo *a, const Router_SubscriptionInfo *b) {
                  return a->uniqueId < b->uniqueId;
              });
    for (Router_SubscriptionInfo *subscription : subscriptions) {
        if (notify) {
            sendSubscriberEvent(subscription, moqit::SubscriberEventType::e_PUBLISHER_LOST, flags);
        }
        removeSubscription(subscription);
    }

    // A crash history outlives the subscriptions: its record keeps the
    // model's entry (a fresh record takes it over in a batch), so that
    // nothing is inserted, and nothing can fail, once the model is gone.
    const bool history = model->crashed || !model->excludedPublishers.empty();
    // The entry may already belong to another record. It is kept or erased with that in mind: only
    // if it names this very model can its history stay in place.
    const auto entry   = d_modelsByDescriptor.find(model->model);
    const bool keep    = history && entry != d_modelsByDescriptor.end() && entry->second == model;
    if (!keep && entry != d_modelsByDescriptor.end()) {
        d_modelsByDescriptor.erase(entry);
        d_modelsByDescriptorMemory.noteErase(d_modelsByDescriptor);
    }
    d_modelsById.erase(model->subscriptionId);
    d_modelsByIdMemory.noteErase(d_modelsById);
    d_awaiting.erase(model);
    d_deferred.erase(model);
    // Answers still on their way find no model afterwards and are turned away with code 1 by
    // findPublisherModel.
    for (const auto &entry : model->requests.requests()) {
        d_requestIds.erase(entry.first);
    }
    if (Router_ModelGroupInfo *group = model->group) {
        group->members.erase(model);
        model->group = nullptr;
        // The group goes with its last member. If others remain and the leader left, a new one
        // must be named, or `leader` would point at a record about to be released.
        if (group->members.empty()) {
            d_groups.erase(group->key);
            d_groupPool.releaseObject(group);
        }
        else if (group->leader == model) {
            replaceLeader(group);
        }
    }
    // A publisher the record still excludes keeps it: its unblacklisting
    // and its logoff find the record that way and let it go.
    auto forget = [this, model](moqip::Publisher2 *publisher) {
        // A kept record must stay listed where it is excluded, as dropPublisher and
        // unblacklistPublisher find the models to forgive through the publisher's list.
        if (!model->excludedPublishers.count(publisher)) {
            forgetAtPublisher(model, publisher);
        }
    };
    // With no publisher this does nothing, as there is no record to find for null.
    forget(model->publisher);
    for (const auto &asked : model->previousPublishers) {
        forget(asked.first);
    }
    if (d_batch) {
        // A crash history moves on to a fresh record at once.
        if (keep) {
            // The retired record still has an UNSUBSCRIBE to come and then goes back to its pool,
            // so it cannot carry the history itself.
            moveHistory(model);
        }
        return;
    }
    if (model->modelObject && d_config.modelPool) {
        d_config.modelPool->releaseModel(model->modelObject);
    }
    model->modelObject = nullptr;
    if (keep) {
        // The record stays in the models-by-descriptor map until its
        // history expires.
        model->reset(false);
        return;
    }
    // With the history gone and the indexes cleared, nothing in the router's tables names the
    // record any more.
    d_modelPool.releaseObject(model);
}

void Router::moveHistory(Router_ModelInfo *model)
{
    // Has to replace the old record in the descriptor map, in the publishers' lists and in
    // d_crashed, while the old one keeps what its UNSUBSCRIBE needs.
    Router_ModelInfo *const fresh = d_modelPool.getObject();
    try {
        // Copying the descriptors is done before the history starts to move, so a failure finds
        // the old record complete.
        fresh->model          = model->model;
        fresh->publisherModel = model->model;
    }
    catch (...) {
        d_modelPool.releaseObject(fresh);
        // The history goes with the retired record: no table or publisher
        // keeps naming a record that goes back to its pool at the batch end.
        for (moqip::Publisher2 *publisher : model->excludedPublishers) {
            forgetAtPublisher(model, publisher);
        }
        d_crashed.erase(model);
        d_modelsByDescriptor.erase(model->model);
        d_modelsByDescriptorMemory.noteErase(d_modelsByDescriptor);
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "The crash history of " << model->model << " was lost: no memory for its record.";
        throw;
    }
    // From here nothing allocates: the entries naming the model are handed
    // over in place.
    fresh->excludedPublishers.swap(model->excludedPublishers);
    fresh->crashed     = model->crashed;
    fresh->crashExpiry = model->crashExpiry;
    fresh->crashCount  = model->crashCount;
    fresh->blacklisted = model->blacklisted;
    // Only the value changes. The key is the same descriptor, so the map needs neither an erase
    // nor an insert.
    d_modelsByDescriptor.find(fresh->model)->second = fresh;
    for (moqip::Publisher2 *publisher : fresh->excludedPublishers) {
        auto found = d_publishers.find(publisher);
        if (found != d_publishers.end()) {
            // Taking the node out and putting it back under the new pointer reuses its memory,
            // where erase and insert would need to allocate a new node.
            auto listed = found->second->models.extract(model);
            if (listed.empty()) {
                found->second->models.insert(fresh);
            }
            else {
                listed.value() = fresh;
                found->second->models.insert(std::move(listed));
            }
        }
    }
    auto crashed = d_crashed.extract(model);
    if (!crashed.empty()) {
        crashed.value() = fresh;
        d_crashed.insert(std::move(crashed));
    }
    // The old record no longer counts as crashed, as its place in d_crashed now belongs to the
    // fresh one.
    model->crashed = false;
}

void Router::replaceLeader(Router_ModelGroupInfo *group)
{
    // Sorted by model id, so the choice does not depend on where records lie in memory and the
    // oldest subscription comes first.
    std::vector<Router_ModelInfo *> members(group->members.begin(), group->members.end());
    std::sort(members.begin(), members.end(), [](const Router_ModelInfo *a,
                                                 const Router_ModelInfo *b) {
        return a->subscriptionId < b->subscriptionId;
    });
    group->leader = nullptr;
    for (Router_ModelInfo *member : members) {
        // A live member already has a publisher that serves the group, so it can lead without a
        // new search and the others are left as they are.
        if (member->modelObject) {
            group->leader = member;
            return;
        }
    }
    // Nobody is live: every member starts over behind a new lead.
    for (Router_ModelInfo *member : members) {
        // A member that was never sent to a publisher has nothing to withdraw or reset.
        if (!member->publisher && member->previousPublishers.empty()) {
            continue;
        }
        // Only outside a batch is the withdrawal sent at once. The publishers' lists and the
        // member's own state are cleared in both modes.
        if (!d_batch) {
            sendToPublishers(member, makeRequest(member, moqit::PublisherRequest::e_UNSUBSCRIBE),
                             true);
        }
        forgetAtPublisher(member, member->publisher);
        for (const auto &asked : member->previousPublishers) {
            forgetAtPublisher(member, asked.first);
        }
        member->resetPublisherState();
    }
    group->leader = members.front();
    // With no publisher at the lead, choosePublisher goes through the members until one is served,
    // and that one becomes the lead.
    choosePublisher(group->leader, true);
}

// ---- Distances

std::int32_t Router::minimumDistance(const Router_ModelInfo &model, std::int32_t floor)
{
    // Subscriptions without a distance (-1) never lower a real minimum, so
    // the result does not depend on the order of the set.
    std::int32_t minimum = -1;
    // `floor` is a value below which the caller knows nothing lies, so the scan stops on reaching
    // it. With distances 3, -1, 1, 2 and floor 1 it takes 3, skips -1, takes 1 and ends without
    // looking at 2.
    for (const Router_SubscriptionInfo *s : model.subscriptions) {
        if (s->distance >= 0 && (minimum < 0 || s->distance < minimum)) {
            minimum = s->distance;
            if (minimum <= floor) {
                break;
            }
        }
    }
    return minimum;
}

// Also counts how many subscriptions share the minimum, which lets updateDistance avoid a scan
// later. Distances 2, -1, 1, 1 give 1 with count 2; if no subscription has a distance the result
// is -1 with count 0.
std::int32_t Router::minimumDistance(const Router_ModelInfo &model, std::int32_t *count)
{
    std::int32_t minimum = -1;
    *count               = 0;
    for (const Router_SubscriptionInfo *s : model.subscriptions) {
        if (s->distance < 0) {
            continue;
        }
        if (minimum < 0 || s->distance < minimum) {
            minimum = s->distance;
            *count  = 1;
        }
        else if (s->distance == minimum) {
            ++*count;
        }
    }
    return minimum;
}

// Changes one subscription's distance and keeps the model's minimum and its count in step,
// scanning only when it must. It then acts on the new minimum: crossing the configured maximum
// starts a search or withdraws the model, and another change is reported to the publisher. A
// distance of -1 means the subscription has none.
void Router::updateDistance(Router_SubscriptionInfo *subscription, std::int32_t distance)
{
    Router_ModelInfo  *model = subscription->modelInfo;
    const std::int32_t d0    = model->distance;
    const std::int32_t max   = d_config.maxPublisherDistance;
    if (distance == subscription->distance) {
        return;
    }
    const std::int32_t old = subscription->distance;
    subscription->distance = distance;
    if (old == d0) {
        // Nothing lies below the old minimum but this subscription's new
        // distance; while others stay at the old minimum it holds.
        if (distance >= 0 && distance <= d0) {
            // This subscription was at the minimum and moved closer, so it is now alone there:
            // from 2 to 1 the count becomes 1 whatever it was.
            model->distance      = distance;
            model->numAtDistance = 1;
        }
        else if (d0 >= 0 && model->numAtDistance > 1) {
            // Others still hold the minimum. With three at distance 1 and one moving to 4, the
            // minimum stays 1 and the count drops to 2.
            --model->numAtDistance;
        }
        else {
            // Either the last holder moved away or the model had no distance yet. In the second
            // case `d0` is -1, and the scan finds this subscription's new distance.
            model->distance = minimumDistance(*model, &model->numAtDistance);
        }
    }
    else if (distance != -1 && (model->distance == -1 || distance < model->distance)) {
        // A subscription from farther out, or without a distance until now, undercuts the minimum
        // and is alone there.
        model->distance      = distance;
        model->numAtDistance = 1;
        if (!model->modelObject) {
            // As long as the model is not live, subscriptions farther away than the new closest
            // one are told that no publisher was found for them.
            for (Router_SubscriptionInfo *s : model->subscriptions) {
                if (s->distance > model->distance) {
                    sendSubscriberEvent(s, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
                }
            }
        }
    }
    else if (distance != -1 && distance == d0) {
        // It joined those already at the minimum, so only the count changes.
        ++model->numAtDistance;
    }
    const std::int32_t m = model->distance;
    // For a model not yet live, this subscription is either farther than another one or the whole
    // model is out of reach. With a maximum of 2, a minimum of 3 falls under the second case.
    if (m != -1 && distance != -1 && !model->modelObject && (m < distance || m > max)) {
        sendSubscriberEvent(subscription, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
    }
    // Without a distance left nothing is told upstream; publishers keep the last value they were
    // sent.
    if (m == -1) {
        return;
    }
    // The minimum came within reach, say from 5 to 2 with a maximum of 3. A publisher was not
    // searched for before, so the search starts now.
    if (d0 > max && m <= max && !model->modelObject) {
        choosePublisher(model, true);
        return;
    }
    // The opposite crossing. The model is withdrawn from the publishers that were asked, since an
    // answer is no longer wanted at this distance. A live model is not touched.
    if (d0 <= max && m > max && !model->modelObject) {
        // The publishers' records let go of the model too: a record left
        // behind would name the model after it has gone back to its pool.
        for (const auto &asked : model->previousPublishers) {
            sendUnsubscribe(asked.first, model, asked.second);
            forgetAtPublisher(model, asked.first);
        }
        model->previousPublishers.clear();
        if (model->publisher) {
            sendUnsubscribe(model->publisher, model, model->publisherProperties);
            forgetAtPublisher(model, model->publisher);
            model->clearPublisher();
        }
        return;
    }
    // The two crossings have returned, so what is left is a plain change of the minimum, which the
    // current publisher is told.
    if (m != d0) {
        if (model->publisher) {
            sendToPublishers(
                model, makeRequest(model, moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION), false);
        }
        else {
            logOutput("", nullptr);   // what sending to nobody logs
        }
    }
}

// ---- Requests

std::shared_ptr<moqit::PublisherRequest> Router::makeRequest(Router_ModelInfo             *model,
                                                             moqit::PublisherRequest::Type type)
{
    std::shared_ptr<moqit::PublisherRequest> request = d_publisherRequestPool.getObject();
    request->type  = type;
    // Uses the descriptor under which the publisher knows the model, which may differ in name from
    // the one subscribers use.
    request->model = model->publisherModel;
    return request;
}

// Makes a request under the next id and enters it with the model and in d_requestIds. It carries
// the combined fields as counted now, so callers update fieldCounts first. Nothing is sent here.
RequestMaintainer_RequestInfo *Router::newRequest(Router_ModelInfo             *model,
                                                  moqit::PublisherRequest::Type type,
                                                  std::uint32_t                *requestId)
{
    d_nextRequestId += d_config.requestIdStride;
    *requestId                          = std::uint32_t(d_nextRequestId);
    RequestMaintainer_RequestInfo *info = model->requests.add(*requestId);
    enterRequestId(model, *requestId);
    if (!info->request) {
        info->request = d_publisherRequestPool.getObject();
    }
    info->request->type      = type;
    info->request->requestId = *requestId;
    info->request->model     = model->publisherModel;
    // The word is read and passed by value before writeFields clears the set, so it survives the
    // rewrite.
    writeFields(&info->request->fields, model->fieldCounts, info->request->fields.word());
    return info;
}

// Searches from the end for the last SUBSCRIBE or RESUBSCRIBE without an answer and passes over
// recaps. A subscription that added no field can wait on it, as the combined set has not grown
// since.
RequestMaintainer_RequestInfo *Router::latestSubscribe(Router_ModelInfo *model) const
{
    const auto &requests = model->requests.requests();
    for (auto at = requests.rbegin(); at != requests.rend(); ++at) {
        const moqit::PublisherRequest *r = at->second->request.get();
        if (r && (r->type == moqit::PublisherRequest::e_SUBSCRIBE
                  || r->type == moqit::PublisherRequest::e_RESUBSCRIBE)) {
            return at->second;
        }
    }
    return nullptr;
}

void Router::sendRequest(Router_ModelInfo *model, RequestMaintainer_RequestInfo *info)
{
    if (!model->publisher) {
        return;   // sent when a publisher is chosen
    }
    if (d_batch) {
        // Only the model is noted, since endBatch sends whatever of its requests is unsent.
        // Several changes in one batch therefore cost one entry.
        d_deferred.insert(model);
        return;
    }
    // Refreshed because the request may have been made before the publisher, and with it the
    // publisher's name for the model, was known.
    info->request->model = model->publisherModel;
    if (sendToPublishers(model, info->request, false) > 0) {
        info->sent = true;
    }
}

// Sends the model's open requests. With `all` they go again, even if sent before, to a newly
// chosen publisher alone. Without it just the unsent ones go, and to the publishers passed over
// earlier as well.
void Router::sendOutstanding(Router_ModelInfo *model, bool all)
{
    std::vector<std::uint32_t> removed;
    try {
        model->requests.compact(&removed);
    }
    catch (...) {
        // The requests merged away before the failure are gone all the same.
        for (std::uint32_t id : removed) {
            d_requestIds.erase(id);
        }
        throw;
    }
    // compact has merged requests away inside the model, so their ids must leave the router's map,
    // or an answer to them would look for a request that is gone.
    for (std::uint32_t id : removed) {
        d_requestIds.erase(id);
    }
    const auto &requests = model->requests.requests();
    if (requests.empty()) {
        return;
    }
    // The recap a first SUBSCRIBE names is answered with that SUBSCRIBE.
    std::uint32_t skipped = moqit::PublisherRequest::k_NO_ID;
    const RequestMaintainer_RequestInfo *first = requests.begin()->second;
    if (first->request && first->request->type == moqit::PublisherRequest::e_SUBSCRIBE) {
        skipped = first->request->recapRequestId;
    }
    for (const auto &entry : requests) {
        RequestMaintainer_RequestInfo *info = entry.second;
        // Passes over the recap covered by the first SUBSCRIBE, entries without a request and,
        // unless all are wanted, those already sent.
        if (entry.first == skipped || !info->request || (!all && info->sent)) {
            continue;
        }
        if (d_batch) {
            d_deferred.insert(model);
            continue;
        }
        // A recap request keeps the descriptor it was made with; the others take the current
        // publisher's.
        if (info->request->type != moqit::PublisherRequest::e_RECAP_REQUEST) {
            info->request->model = model->publisherModel;
        }
        // Marked as sent only if a publisher took it, so a request that reached nobody goes out
        // with the next attempt.
        if (sendToPublishers(model, info->request, !all) > 0) {
            info->sent = true;
        }
    }
}

// Hands one request to the current publisher and, with `toAsked`, first to those asked earlier. It
// returns how many got it and also keeps the count of SUBSCRIBEs pending at each publisher.
int Router::sendToPublishers(Router_ModelInfo                               *model,
                             const std::shared_ptr<moqit::PublisherRequest> &request,
                             bool                                            toAsked)
{
    request->subscriber     = d_config.engineSubscriber;
    request->subscriptionId = model->subscriptionId;
    if (model->distance >= 0
        && (request->type == moqit::PublisherRequest::e_SUBSCRIBE
            || request->type == moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION)) {
        // The router is itself one step: if its closest subscriber is at distance 0, the publisher
        // is told 1. A model without a distance sends none.
        request->distance = model->distance + 1;
    }
    int  sent   = 0;
    auto sendTo = [&](moqip::Publisher2 *publisher, const Router_ModelInfo::Properties &properties) {
        logOutput(publisher->name(), request.get());
        // Publisher and model share the request, because the model keeps it to send it again if
        // another publisher is chosen.
        auto shared = kyrma::ManagedPtrUtil::share(request, d_allocator_p);
        noteOutput();
        publisher->processRequest(std::move(shared));
        ++sent;
        if (!properties) {
            return;
        }
        // A SUBSCRIBE is pending until it is answered or withdrawn. For a live model the answer
        // has already released it, so its UNSUBSCRIBE must not release it a second time.
        if (request->type == moqit::PublisherRequest::e_SUBSCRIBE) {
            properties->addOutstanding();
        }
        else if (request->type == moqit::PublisherRequest::e_UNSUBSCRIBE && !model->modelObject) {
            releasePending(properties);
        }
    };
    if (toAsked) {
        for (const auto &asked : model->previousPublishers) {
            sendTo(asked.first, asked.second);
        }
    }
    if (model->publisher) {
        sendTo(model->publisher, model->publisherProperties);
    }
    // Keeps the log complete when there was nobody to send to.
    if (sent == 0) {
        logOutput("", nullptr);
    }
    return sent;
}

// Withdraws the model from one named publisher. Unlike sendToPublishers it releases the pending
// SUBSCRIBE without asking whether the model is live, so it suits publishers whose SUBSCRIBE has
// not been answered, such as those passed over.
void Router::sendUnsubscribe(moqip::Publisher2                  *publisher,
                             Router_ModelInfo                   *model,
                             const Router_ModelInfo::Properties &properties)
{
    std::shared_ptr<moqit::PublisherRequest> request =
        makeRequest(model, moqit::PublisherRequest::e_UNSUBSCRIBE);
    request->subscriber     = d_config.engineSubscriber;
    request->subscriptionId = model->subscriptionId;
    logOutput(publisher->name(), request.get());
    auto shared = kyrma::ManagedPtrUtil::share(request, d_allocator_p);
    noteOutput();
    publisher->processRequest(std::move(shared));
    releasePending(properties);
}

void Router::releasePending(const Router_ModelInfo::Properties &properties)
{
    // The callback is told the pattern only when removeOutstanding reports true, and not at all
    // for a model without publisher properties.
    if (properties && properties->removeOutstanding() && d_config.patternCallback) {
        noteOutput();
        d_config.patternCallback(properties->pattern());
    }
}

// ---- Publisher choice

// ---- Crash isolation

bool Router::admitModel(Router_ModelInfo *model, bool throttleCheck)
{
    // Blacklisting is tested before the throttle check is considered, so even a call that skips
    // throttling does not let such a model through.
    if (model->blacklisted) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Subscription received for blacklisted model " << model->model;
        return false;
    }
    // With a limit of 3, models with 0 to 2 crashes pass at once and those with 3 or more must
    // queue. Maintenance passes false for a model it has just taken from its queue.
    if (!throttleCheck || model->crashCount < d_config.maxCrashesBeforeThrottling) {
        return true;
    }
    // Already waiting, so it is not queued twice.
    if (model->throttleLevel) {
        return false;
    }
    KIVL_LOG_STREAM(kivl_Severity::e_INFO)
        << "Subscription for " << model->model
        << " has been enqueued on the throttle queue for level " << model->crashCount;
    // There is one queue per crash count, which lets maintenance serve models with fewer crashes
    // first. The record keeps the queue's address, so it can be taken out without a search over
    // the levels.
    auto &queue = d_throttleQueue[std::int32_t(model->crashCount)];
    queue.push_back(model);
    model->throttleLevel = &queue;
    return false;
}

void Router::dequeueThrottled(Router_ModelInfo *model)
{
    if (!model->throttleLevel) {
        return;
    }
    // throttleLevel holds the queue's address without its type, so the cast must name the same
    // list type that admitModel stored.
    static_cast<std::pmr::list<Router_ModelInfo *> *>(model->throttleLevel)->remove(model);
    model->throttleLevel = nullptr;
    model->throttleEntry = nullptr;
}

// Adds a crash to the model's history and restarts its expiry, so a model that keeps crashing does
// not age out between crashes. On reaching the limit it is blacklisted: with a limit of 5, the
// fifth crash does it.
void Router::recordCrash(Router_ModelInfo *model)
{
    d_crashed.insert(model);
    model->crashed = true;
    ++model->crashCount;
    // Seconds become nanoseconds, the unit that now() is compared in. The LL constant makes the
    // product 64 bits wide.
    model->crashExpiry = now() + d_config.blacklistSeconds * 1'000'000'000LL;
    if (model->crashCount < d_config.maxCrashesBeforeBlacklist) {
        return;
    }
    model->blacklisted = true;
    KIVL_LOG_STREAM(kivl_Severity::e_INFO)
        << "[MOQ APP WP] " << "Model '" << model->model
        << "' has been blacklisted because it crashed the publisher " << model->crashCount
        << " times." << "  Please contact the team that publishes '" << model->model.name.str()
        << "' for help with this model.";
}

// Decides whether a loss counts against the model, and takes bit 4u out of `flags` if a live model
// turns out not to have crashed its publisher.
bool Router::isCrash(Router_ModelInfo *model, std::uint32_t *flags)
{
    // When a question is configured, crashes count only for the models it says yes to. Here the
    // flag is left as it came.
    if (d_config.patternQuestion && !d_config.patternQuestion(model->model.name)) {
        return false;
    }
    Model *object = model->modelObject;
    // The publisher was lost before it answered for this model, so the model remains under
    // suspicion.
    if (!object) {
        return true;
    }
    const std::int64_t window = std::int64_t(d_config.crashWindowSeconds) * 1'000'000'000LL;
    // A live model is suspected only if it got nothing beyond its first answer and was answered
    // recently. Answered at sequence 40, still at 40 and lost after 5 seconds with a window of 10,
    // it counts; at sequence 41, or after 10 seconds, it does not.
    if (object->lastSequenceId() <= std::int64_t(model->sequenceId)
        && now() - model->subscribedTime < window) {
        return true;
    }
    *flags &= ~4u;
    return false;
}

// Runs in two steps. The first forgives crashed models that are no longer covered or whose history
// expired. The second, at most once per throttle interval, lets one queued model search for a
// publisher.
int Router::runIsolationMaintenance()
{
    InputScope         scope{&d_logger};
    const std::int64_t time = now();

    RouterLogger_Event &forgiving = logInput("");
    forgiving.isolation           = true;
    forgiving.setIsolationText("UNBLACKLIST");
    // Several crashed models can share a name, so the configured question is asked once per name
    // and run.
    std::map<std::string, bool>     covered;
    // A copy, as forgiving a model erases it from d_crashed.
    std::vector<Router_ModelInfo *> crashed(d_crashed.begin(), d_crashed.end());
    std::sort(crashed.begin(), crashed.end());
    std::vector<Router_ModelInfo *> search;
    for (Router_ModelInfo *model : crashed) {
        const std::string name(model->model.name.str());
        auto              answer = covered.find(name);
        if (answer == covered.end()) {
            const bool yes = !d_config.patternQuestion || d_config.patternQuestion(model->model.name);
            answer = covered.emplace(name, yes).first;
        }
        bool forgiven = false;
        // Not covered any more: the whole history is wiped. A blacklisted model with subscriptions
        // and no publisher is noted first, while the flag is still set, as it may now search
        // again.
        if (!answer->second) {
            if (model->blacklisted && !model->publisher && !model->subscriptions.empty()) {
                search.push_back(model);
            }
            dequeueThrottled(model);
            model->crashed     = false;
            model->crashExpiry = 0;
            model->crashCount  = 0;
            model->blacklisted = false;
            forgiven           = true;
        }
        // Time alone ends only a history that has not led to blacklisting. A blacklisted model
        // stays so until the question no longer covers it.
        if (forgiven || (!model->blacklisted && model->crashExpiry < time)) {
            // Out of the crashed models the record no longer counts as a
            // history of its own: it goes once nothing else holds it.
            d_crashed.erase(model);
            model->crashed = false;
            // Subscriptions or a publisher still excluded keep the record. Otherwise the history
            // was its only reason to exist, and with `crashed` cleared removeModel really releases
            // it.
            if (model->excludedPublishers.empty() && model->subscriptions.empty()) {
                removeModel(model);
            }
        }
    }
    for (Router_ModelInfo *model : search) {
        if (d_modelsById.count(model->subscriptionId)) {
            choosePublisher(model, true);
        }
    }

    // The earlier part runs on each call, while throttled models wait until the time set by the
    // last one let through.
    if (time < d_nextThrottleTime) {
        return 0;
    }
    RouterLogger_Event &throttling = logInput("");
    throttling.isolation           = true;
    throttling.setIsolationText("THROTTLE");
    // Doubles with each queue the loop passes, so letting through a model from a later level makes
    // the next one wait longer: at 100 ms the first queue costs 100, the second 200, the third
    // 400.
    std::int64_t step = d_config.throttleIntervalMs * 1'000'000LL;
    for (auto &level : d_throttleQueue) {
        // Levels below the limit are passed over, though they still double the step.
        if (level.first >= d_config.maxCrashesBeforeThrottling && !level.second.empty()) {
            Router_ModelInfo *model = level.second.front();
            KIVL_LOG_STREAM(kivl_Severity::e_DEBUG)
                << "Subscribing to " << model->model << " at throttle level " << level.first;
            level.second.pop_front();
            model->throttleLevel = nullptr;
            model->throttleEntry = nullptr;
            // Without the throttle check, which would only put the model back in the queue. If no
            // publisher is found, the next level gets its turn in this same run.
            if (choosePublisher(model, false)) {
                d_nextThrottleTime = time + step;
                break;
            }
        }
        step *= 2;
    }
    return 0;
}


// Asks the dispenser for a publisher and, if there is one, makes it the model's. It returns false
// with the model unchanged if the distance is beyond the maximum, no dispenser is configured or
// none offers itself. No request is sent here.
bool Router::dispensePublisher(Router_ModelInfo *model)
{
    if (model->distance > d_config.maxPublisherDistance || !d_config.publisherDispenser) {
        return false;
    }
    moqip::PublisherDispenserRequest request;
    request.requestedModelName = model->model.name;
    request.maximumDistance    = -1;
    // Left out are publishers that refused the model and those already asked, so each new search
    // moves on to another one.
    for (moqip::Publisher2 *excluded : model->excludedPublishers) {
        request.excludedPublishers.insert(excluded);
    }
    for (const auto &asked : model->previousPublishers) {
        request.excludedPublishers.insert(asked.first);
    }
    if (d_config.publisherDispenser->dispensePublisher(request) != 0 || !request.publisher) {
        return false;
    }
    // A group member that followed its lead to a publisher searches anew
    // when the lead loses it; the old publisher's record must let go of the
    // member, or it would name the record after it went back to its pool.
    // Listed at the new publisher first: a failure there leaves the model
    // as it was.
    // The descriptor the publisher is asked for is copied before the
    // publisher is named: a failed copy leaves no publisher without one.
    const bool made = listAtPublisher(model, request.publisher);
    try {
        model->publisherModel = model->model;
    }
    catch (...) {
        // If the publisher offered is the one the model already has, its list entry was there
        // before and must stay.
        if (model->publisher != request.publisher) {
            unlistAtPublisher(model, request.publisher, made);
        }
        throw;
    }
    // The dispenser may know the model under another name. Tags and the rest come from the
    // subscribers' descriptor, and only the name is exchanged.
    model->publisherModel.name = request.modelName.str().empty() ? model->model.name
                                                                 : request.modelName;
    // The descriptor keeps its hashes, and those were worked out for the old name.
    model->publisherModel.clearHashes();
    moqip::Publisher2 *previous = model->publisher;
    // The old publisher stays listed if it is excluded or was asked before, since its logoff must
    // still be able to reach the model.
    if (previous && previous != request.publisher && !model->excludedPublishers.count(previous)
        && !model->previousPublishers.count(previous)) {
        forgetAtPublisher(model, previous);
    }
    model->publisher = request.publisher;
    // Served now, so onNewPublisher need not consider it any more.
    d_awaiting.erase(model);
    model->publisherProperties = std::move(request.properties);
    return true;
}

// Finds a publisher for the model, or for a member of its group, and sends the open requests there
// or defers them in a batch. True means that a publisher was chosen, possibly for another member
// than the one passed in. A model that has a publisher is left alone.
bool Router::choosePublisher(Router_ModelInfo *model, bool throttleCheck)
{
    if (model->publisher) {
        return false;
    }
    Router_ModelInfo *chosen = nullptr;
    if (Router_ModelGroupInfo *group = model->group) {
        Router_ModelInfo *lead = group->leader;
        if (lead && lead->publisher) {
            // The lead has a publisher that has not answered yet. onSubscribeResponse calls again
            // for the members once the lead goes live.
            if (!lead->modelObject) {
                return false;   // waits for the lead to go live
            }
            moqip::Publisher2 *p = lead->publisher;
            // A member follows a live lead to the same publisher without asking the dispenser,
            // unless that publisher refused it or was passed over for it.
            if (!model->excludedPublishers.count(p) && !model->previousPublishers.count(p)
                && admitModel(model, throttleCheck)) {
                const bool made = listAtPublisher(model, p);
                try {
                    model->publisherModel = model->model;
                }
                catch (...) {
                    unlistAtPublisher(model, p, made);
                    throw;
                }
                // The lead's name for the model holds for its siblings as well, while the tags
                // stay the member's own.
                model->publisherModel.name = lead->publisherModel.name;
                model->publisherModel.clearHashes();
                model->publisher           = p;
                d_awaiting.erase(model);
                model->publisherProperties = lead->publisherProperties;
                chosen = model;
            }
        }
        else {
            // No lead with a publisher: the first admitted member the dispenser can serve takes
            // the lead, and the rest wait for it to go live.
            std::vector<Router_ModelInfo *> members(group->members.begin(), group->members.end());
            for (Router_ModelInfo *member : members) {
                if (!admitModel(member, throttleCheck)) {
                    continue;
                }
                // Entered before the dispenser is asked. If the search fails the model stays in
                // the set, and a new publisher that matches it starts another one.
                d_awaiting.insert(member);
                if (dispensePublisher(member)) {
                    group->leader = member;
                    chosen        = member;
                    break;
                }
            }
        }
    }
    else {
        // A blacklisted or queued model ends here without an event to its subscriptions.
        if (!admitModel(model, throttleCheck)) {
            return false;
        }
        d_awaiting.insert(model);
        if (dispensePublisher(model)) {
            chosen = model;
        }
    }
    // Concerns the subscriptions of the model passed in, and each is told just once while its flag
    // is set.
    if (!chosen) {
        for (Router_SubscriptionInfo *s : model->subscriptions) {
            sendSubscriberEvent(s, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
        }
        return false;
    }
    // Only noted in a batch; endBatch then sets the request time and sends.
    if (d_batch) {
        d_deferred.insert(chosen);
    }
    else {
        chosen->requestTime = now();
        // All requests, sent or not, since this publisher has seen none of them.
        sendOutstanding(chosen, true);
    }
    return true;
}

void Router::onNewPublisher(const moxu::Symbol &pattern)
{
    logInput("").setNewPublisherPattern(pattern.str());
    if (pattern.str().empty()) {
        return;
    }
    // Collected first, because choosing a publisher changes d_awaiting while it would be walked.
    std::vector<Router_ModelInfo *> matching;
    for (Router_ModelInfo *model : d_awaiting) {
        if (!model->publisher
            && moqu::ModelNameUtil::matchesPattern(model->model.name.str(), pattern.str())) {
            matching.push_back(model);
        }
    }
    std::sort(matching.begin(), matching.end(), [](const Router_ModelInfo *a,
                                                   const Router_ModelInfo *b) {
        return a->subscriptionId < b->subscriptionId;
    });
    for (Router_ModelInfo *model : matching) {
        // Looked at again, as an earlier round may have served this model or a member of its
        // group.
        if (!model->publisher && d_modelsById.count(model->subscriptionId)) {
            choosePublisher(model, true);
        }
    }
}

// Moves models whose publisher has been silent too long on to another one. Only models that have a
// publisher but no model object are concerned, measured from the last time their requests were
// sent.
int Router::checkResponseTimeouts()
{
    const std::int64_t              time = now();
    std::vector<Router_ModelInfo *> late;
    for (const auto &entry : d_modelsByDescriptor) {
        Router_ModelInfo *model = entry.second;
        if (model->publisher && !model->modelObject
            && time - model->requestTime >= k_RESPONSE_TIMEOUT_NS) {
            late.push_back(model);
        }
    }
    std::sort(late.begin(), late.end(), [](const Router_ModelInfo *a, const Router_ModelInfo *b) {
        return a->subscriptionId < b->subscriptionId;
    });
    for (Router_ModelInfo *model : late) {
        RouterLogger_Event &in = logInput(model->publisher->name());
        in.requestTimeout      = true;
        in.subscriptionId      = model->subscriptionId;
        in.publisherId         = publisherIdentity(model->publisher);
        KIVL_LOG_STREAM(kivl_Severity::e_INFO)
            << "[SUBSCRIPTION RESPONSE TIMEOUT] " << "Subscription timeout for " << model->model;
        // Kept among the asked publishers with its properties. A late answer is then still
        // accepted, while the dispenser is told to leave this publisher out.
        model->previousPublishers[model->publisher] = model->publisherProperties;
        // The asked publisher keeps its record of the model; the requests
        // stay sent to it and go again to the next publisher.
        model->publisher = nullptr;
        model->publisherProperties.reset();
        model->requestTime = 0;
        // Without this the requests would still count as delivered, though the next publisher has
        // not got them.
        model->requests.markAllUnsent();
        choosePublisher(model, true);
    }
    return 0;
}

// ---- Recaps

int Router::requestRecap(const moqit::PublisherRequest &request)
{
    // Serves recaps asked for on their own and those that come with a SUBSCRIBE or RESUBSCRIBE.
    // Requests over the whole range may share one upstream recap; one with limits gets a request
    // of its own.
    InputScope               scope{&d_logger};
    Router_SubscriptionInfo *subscription =
        findSubscription(request.subscriber, request.subscriptionId);
    if (!subscription || !subscription->modelInfo) {
        return 1;
    }
    logInput(request.subscriber->name()).setRequest(request.subscriber->name(), &request);
    // A SUBSCRIBE or RESUBSCRIBE asking for a recap names the id under
    // which the subscriber waits for it.
    const bool          inline_ = request.type != moqit::PublisherRequest::e_RECAP_REQUEST;
    const std::uint32_t waiter  = inline_ ? request.recapRequestId : request.requestId;
    // Sequence 0 up to no end means everything, so the recap is the same for whoever asks for
    // these fields.
    if (request.beginSeqId == 0 && request.endSeqId == moqit::PublisherRequest::k_NO_ID64) {
        requestFullRecap(subscription, waiter, request.fields);
        return 0;
    }
    Router_ModelInfo *model = subscription->modelInfo;
    d_nextRequestId += d_config.requestIdStride;
    const std::uint32_t requestId = std::uint32_t(d_nextRequestId);
    // The request is added first and then filled, so a failure while filling takes it out again.
    // The id reaches d_requestIds only when it is complete.
    RequestMaintainer_RequestInfo *info = model->requests.addRangedRecap(requestId);
    try {
        info->addWaiter(subscription, waiter);
        info->request->beginSeqId = request.beginSeqId;
        info->request->endSeqId   = request.endSeqId;
        info->request->fields     = request.fields;
        info->request->model      = model->publisherModel;
    }
    catch (...) {
        model->requests.remove(requestId);
        throw;
    }
    enterRequestId(model, requestId);
    sendRequest(model, info);
    return 0;
}

// Joins the waiter to a recap already under way if a suitable one is recent enough, and otherwise
// asks for a new one.
void Router::requestFullRecap(Router_SubscriptionInfo *subscription,
                              std::uint32_t            waiterId,
                              const moqit::FieldSet   &fields)
{
    Router_ModelInfo *model = subscription->modelInfo;
    auto              found = model->requests.findSharableRecap(fields);
    RequestMaintainer_RequestInfo *info = found.second;
    // Age matters only once the publisher has answered for the model. Before that the recap may
    // still be waiting for a publisher.
    if (info && model->modelId >= 0) {
        const std::int64_t age    = now() - info->sentTime;
        // The maximum age counts in whole milliseconds.
        const kyrs::TimeInterval &limit = d_config.oldRecapAge;
        // The limit is cut to whole milliseconds and then turned into nanoseconds: 1 second and
        // 500,000,000 nanoseconds give 1500 ms, or 1,500,000,000 ns.
        const std::int64_t maxAge = (limit.seconds() * 1000 + limit.nanoseconds() / 1'000'000)
                                    * 1'000'000LL;
        if (age > maxAge) {
            std::ostringstream duration;
            kemb::PrintUtil::printDuration(duration, age, 2);
            KIVL_LOG_STREAM(kivl_Severity::e_WARN)
                << "[OLD RECAP] " << "Recap sent " << duration.str()
                << " ago found.  Marking old." << "  ReqId:" << found.first;
            // The old request stays, so its waiters can still be answered, while this waiter goes
            // on with a new one.
            info->old = true;
            info      = nullptr;
        }
    }
    if (!info) {
        d_nextRequestId += d_config.requestIdStride;
        const std::uint32_t requestId = std::uint32_t(d_nextRequestId);
        info = model->requests.addFullRecap(requestId, subscription->fields, now());
        // The waiter is kept before the request goes: a failure after it
        // went would leave the subscriber without its recap.
        try {
            info->request->model = model->publisherModel;
            info->addWaiter(subscription, waiterId);
        }
        catch (...) {
            model->requests.remove(requestId);
            throw;
        }
        enterRequestId(model, requestId);
        // Without a publisher the request stays unsent and goes out when one is chosen.
        if (model->publisher) {
            sendRequest(model, info);
        }
        return;
    }
    // Nothing is sent: the recap under way will answer this waiter too, under the waiter's own id.
    info->addWaiter(subscription, waiterId);
}

// Second half of adding a request. If the map cannot take the id the request is removed from the
// model as well, so pointers to it that the caller holds must not be used after the exception.
void Router::enterRequestId(Router_ModelInfo *model, std::uint32_t requestId)
{
    // The id names the model only once the model holds the request.
    try {
        d_requestIds[requestId] = model;
    }
    catch (...) {
        model->requests.remove(requestId);
        throw;
    }
}

// Ends a request in both places that know it. The request's record must not be used afterwards.
void Router::retireRequest(Router_ModelInfo *model, std::uint32_t requestId)
{
    d_requestIds.erase(requestId);
    model->requests.remove(requestId);
}

// Takes a part of a recap from a publisher and sees to it that the waiters are registered with the
// model object. It returns 1 for missing data or an unknown request, 3 for a publisher not asked,
// -1 for a model that is not live, and a value made from the header's error code otherwise.
int Router::onRecap(const std::shared_ptr<const moqit::SubscriberData> &data)
{
    InputScope scope{&d_logger};
    if (!data) {
        return 1;
    }
    Router_ModelInfo              *model = nullptr;
    RequestMaintainer_RequestInfo *info  = nullptr;
    const int found = findPublisherModel(&model, &info, -1, data->recapRequestId, data->publisher);
    if (found != 0) {
        return found;
    }
    logInput(data->publisher ? data->publisher->name() : "")
        .setData(data->publisher ? data->publisher->name() : "", data.get());
    if (!model->modelObject) {
        return -1;
    }
    moqmsg::RecapHeader header;
    if (const int rc = moqmsg::HeaderUtil::loadRecapHeader(&header, data->message)) {
        // Moves header errors away from the other codes: an error of 3 becomes 28, one of -1
        // becomes -12.
        return rc * 10 - 2;
    }
    // A recap can come in several parts. The waiters are handed over with the first, and later
    // parts must not register them again.
    if (!info->registered) {
        std::lock_guard<std::recursive_mutex> lock(model->modelObject->mutex());
        for (std::size_t i = 0; i < info->subscriptions.size(); ++i) {
            model->modelObject->addRecapWaiter(data->recapRequestId,
                                               info->subscriptions[i]->subscriber,
                                               info->waiterRequestIds[i]);
        }
        info->registered = true;
    }
    // Only the last part ends the request, since the ones before it must still be found by its id.
    if (header.final) {
        retireRequest(model, data->recapRequestId);
    }
    return 0;
}

// ---- Answers of publishers

int Router::findPublisherModel(Router_ModelInfo              **model,
                               RequestMaintainer_RequestInfo **info,
                               std::int64_t                    modelId,
                               std::int64_t                    requestId,
                               moqip::Publisher2              *publisher)
{
    *model = nullptr;
    *info  = nullptr;
    // Finds the model an answer belongs to, by its own id if `modelId` is not negative, otherwise
    // by the request id. -1 marks the one not used, which is why both are wider than the ids. The
    // results are 1 for nothing found and 3 for a publisher with no part in the model.
    Router_ModelInfo *found = nullptr;
    if (modelId >= 0) {
        found = findModel(std::uint64_t(modelId));
    }
    else if (requestId >= 0) {
        found = modelOfRequest(std::uint32_t(requestId));
    }
    if (!found) {
        return 1;
    }
    // The current publisher and those asked before may speak for a model. The second group matters
    // for answers that come after a timeout.
    if (!publisher || (publisher != found->publisher && !found->previousPublishers.count(publisher))) {
        return 3;
    }
    if (requestId >= 0) {
        *info = found->requests.find(std::uint32_t(requestId));
        if (!*info) {
            return 1;
        }
    }
    *model = found;
    return 0;
}

// Enters the model in the publisher's list, making the publisher's record if needed, and says
// whether it was made. On failure the lists are as before.
bool Router::listAtPublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher)
{
    auto       found = d_publishers.find(publisher);
    const bool made  = found == d_publishers.end();
    if (made) {
        Router_PublisherInfo *const record = d_publisherPool.getObject();
        try {
            found = d_publishers.emplace(publisher, record).first;
        }
        catch (...) {
            d_publisherPool.releaseObject(record);
            throw;
        }
    }
    try {
        found->second->models.insert(model);
    }
    catch (...) {
        if (made) {
            d_publisherPool.releaseObject(found->second);
            d_publishers.erase(found);
        }
        throw;
    }
    return made;
}

// Undoes listAtPublisher, so `made` must be the value that call returned. forgetAtPublisher in
// contrast leaves an empty record in place.
void Router::unlistAtPublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher, bool made)
{
    const auto found = d_publishers.find(publisher);
    if (found == d_publishers.end()) {
        return;
    }
    found->second->models.erase(model);
    if (made && found->second->models.empty()) {
        d_publisherPool.releaseObject(found->second);
        d_publishers.erase(found);
    }
}

void Router::forgetAtPublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher)
{
    // A publisher without a record, null among them, is passed over, so callers need not test for
    // one.
    auto found = d_publishers.find(publisher);
    if (found != d_publishers.end()) {
        found->second->models.erase(model);
    }
}

// Settles the pending SUBSCRIBE of a publisher that has answered and takes it off the model,
// whether it is the current one or was passed over. Its entry in d_publishers is left to the
// caller.
void Router::releaseResponder(Router_ModelInfo *model, moqip::Publisher2 *publisher)
{
    if (publisher == model->publisher) {
        releasePending(model->publisherProperties);
        model->clearPublisher();
        return;
    }
    auto asked = model->previousPublishers.find(publisher);
    if (asked != model->previousPublishers.end()) {
        releasePending(asked->second);
        model->removePreviousPublisher(publisher);
    }
}

void Router::refusePublisher(Router_ModelInfo *model, moqip::Publisher2 *publisher)
{
    // A broker may be asked again for the model, since it is not entered among the excluded
    // publishers.
    if (publisher->isBroker()) {
        forgetAtPublisher(model, publisher);
        return;
    }
    // Listed first: a record listing a model that does not exclude its
    // publisher lets go of it harmlessly, an exclusion no record lists
    // would outlive the publisher.
    listAtPublisher(model, publisher);
    model->excludedPublishers.insert(publisher);
}

// Handles a publisher's answer to a SUBSCRIBE. An error excludes the publisher and leads to
// another search or, if final, to the end of the model. Success makes the model live, settles on
// this publisher, answers the waiters and lets a group's other members follow.
int Router::onSubscribeResponse(const moqit::SubscriberResponse &response)
{
    InputScope                     scope{&d_logger};
    Router_ModelInfo              *model = nullptr;
    RequestMaintainer_RequestInfo *info  = nullptr;
    const int found = findPublisherModel(&model, &info, -1, response.requestId, response.publisher);
    if (found != 0) {
        return found;
    }
    moqip::Publisher2 *publisher = response.publisher;
    logInput(publisher->name()).setResponse(publisher->name(), &response);

    if (response.status != moqit::SubscriberResponse::e_SUCCESS) {
        // What can fail comes first: the refusal is kept, and a final one's
        // UNSUBSCRIBE made, before the responder is let go.
        const bool final = response.status != moqit::SubscriberResponse::e_ERROR_RETRYABLE;
        std::shared_ptr<moqit::PublisherRequest> last;
        std::string                              text;
        if (final) {
            // Copied so that the text stays at hand through the removal, whatever becomes of the
            // response.
            text = response.errorString;
            if (!d_batch) {
                // In a batch the removal below retires the model, and endBatch makes the
                // UNSUBSCRIBE.
                last = makeRequest(model, moqit::PublisherRequest::e_UNSUBSCRIBE);
            }
        }
        refusePublisher(model, publisher);
        releaseResponder(model, publisher);
        if (model->publisher) {
            // A late refusal of a publisher passed over: the current one
            // serves the model and its subscriptions.
            return 0;
        }
        // A retryable error ends only this publisher's part. It is excluded now, so the search
        // turns to another one.
        if (!final) {
            choosePublisher(model, true);
            return 0;
        }
        if (last) {
            try {
                // The refusing publisher was released above, so this reaches only the publishers
                // passed over earlier.
                sendToPublishers(model, last, true);
            }
            catch (...) {
                removeModel(model, info, false, true, 0, text.c_str());
                throw;
            }
        }
        removeModel(model, info, false, true, 0, text.c_str());
        return 0;
    }

    model->modelId = std::int32_t(response.modelId);
    if (d_config.modelPool) {
        // Done before answering, since answerSubscription reads the model number and sequence id
        // from the new object.
        replaceModelObject(model, publisher, response.modelId, std::int64_t(response.sequenceId));
    }
    // isCrash measures from this time and this sequence id whether the model got any further.
    model->subscribedTime = now();
    model->sequenceId     = response.sequenceId;
    // A publisher passed over has answered first. It becomes the current one, and the one chosen
    // meanwhile moves to the asked list, where the loop below withdraws from it.
    if (publisher != model->publisher) {
        if (model->publisher) {
            model->previousPublishers[model->publisher] = model->publisherProperties;
        }
        model->publisher = publisher;
        d_awaiting.erase(model);
        auto asked = model->previousPublishers.find(publisher);
        // The entry exists: findPublisherModel lets through only the current publisher or one in
        // this map.
        model->publisherProperties = asked->second;
        model->previousPublishers.erase(asked);
    }
    // One publisher serves the model now, so the other SUBSCRIBEs are withdrawn, and those
    // publishers stop listing the model.
    for (const auto &asked : model->previousPublishers) {
        sendUnsubscribe(asked.first, model, asked.second);
        forgetAtPublisher(model, asked.first);
    }
    model->previousPublishers.clear();
    releasePending(model->publisherProperties);
    // A stream at sequence 0 has nothing to recap, so the recap that went along with the SUBSCRIBE
    // is not waited for.
    if (response.sequenceId == 0 && info->request
        && info->request->recapRequestId != moqit::PublisherRequest::k_NO_ID) {
        retireRequest(model, info->request->recapRequestId);
    }
    const int result = answerWaiters(model, info, response);
    // The members held back by choosePublisher while the lead was not live get their turn, oldest
    // model first. `info` is no longer used here, since answerWaiters has retired it.
    if (model->group && model->group->leader == model) {
        std::vector<Router_ModelInfo *> members(model->group->members.begin(),
                                                model->group->members.end());
        std::sort(members.begin(), members.end(), [](const Router_ModelInfo *a,
                                                     const Router_ModelInfo *b) {
            return a->subscriptionId < b->subscriptionId;
        });
        for (Router_ModelInfo *member : members) {
            if (member != model) {
                choosePublisher(member, true);
            }
        }
    }
    return result;
}

// Exchanges the model object for the one of a new answer and moves the placed subscribers over.
// Needs a configured model pool. The old object's lock is given up at the end of its block, before
// the object is released.
void Router::replaceModelObject(Router_ModelInfo  *model,
                                moqip::Publisher2 *publisher,
                                std::uint32_t      modelId,
                                std::int64_t       sequenceId)
{
    // The old object goes back before the new one is asked for: the pool
    // makes a fresh model (with this response's sequence id) when nobody
    // else holds it, even for the same key.  The subscribers' records live
    // in the old object's partitioner, so they leave it first.
    std::vector<Router_SubscriptionInfo *> placed;
    if (Model *old = model->modelObject) {
        for (Router_SubscriptionInfo *subscription : model->subscriptions) {
            if (subscription->modelSubscriber) {
                // Only subscriptions that had a place are carried over; the others get theirs when
                // they are first answered.
                placed.push_back(subscription);
            }
        }
        std::sort(placed.begin(), placed.end(), [](const Router_SubscriptionInfo *a,
                                                   const Router_SubscriptionInfo *b) {
            return a->uniqueId < b->uniqueId;
        });
        Model::IdList groups(model->groupIds.begin(), model->groupIds.end());
        std::lock_guard<std::recursive_mutex> lock(old->mutex());
        for (Router_SubscriptionInfo *subscription : placed) {
            Model_SubscriberInfo *member = subscription->modelSubscriber;
            if (!member) {
                continue;   // its subscriber already left with a sibling
            }
            Model::IdList first(subscription->fieldIds.begin(), subscription->fieldIds.end());
            // True means the member itself is gone, so siblings sharing it must not be used to
            // remove it again.
            if (old->removeSubscriber(member, first, groups)) {
                for (Router_SubscriptionInfo *other : placed) {
                    if (other->modelSubscriber == member) {
                        other->modelSubscriber = nullptr;
                    }
                }
            }
        }
        for (Router_SubscriptionInfo *subscription : placed) {
            subscription->modelSubscriber = nullptr;
        }
    }
    if (model->modelObject) {
        d_config.modelPool->releaseModel(model->modelObject);
    }
    // The key joins the publisher with the model id from its answer, as ids given by two
    // publishers may coincide.
    model->modelObject = d_config.modelPool->getModel({publisher, modelId}, model->model, sequenceId);
    Model *fresh = model->modelObject;
    Model::IdList groups(model->groupIds.begin(), model->groupIds.end());
    std::lock_guard<std::recursive_mutex> lock(fresh->mutex());
    for (Router_SubscriptionInfo *subscription : placed) {
        Model::IdList first(subscription->fieldIds.begin(), subscription->fieldIds.end());
        // The places are new ones in the new object, with the same field and group ids as before.
        subscription->modelSubscriber = fresh->addSubscriber(subscription->subscriber, first, groups);
    }
}

// Takes over the field map and groups of an answer, retires the request and then answers its
// waiters. The field map has to be in place first, because each answer resolves its field ids
// through it.
int Router::answerWaiters(Router_ModelInfo                *model,
                          RequestMaintainer_RequestInfo   *info,
                          const moqit::SubscriberResponse &response)
{
    model->fieldMap = response.fieldMap;
    model->groupIds.assign(response.groupIds.begin(), response.groupIds.end());
    std::sort(model->groupIds.begin(), model->groupIds.end());
    if (!info) {
        return 0;
    }
    // Read now, since the request is gone after retireRequest.
    const std::uint32_t id = info->request ? info->request->requestId : 0;
    // Answering can reach subscribers that change the record: work on a
    // copy of the waiters.
    std::vector<std::pair<Router_SubscriptionInfo *, std::uint32_t>> waiters;
    for (std::size_t i = 0; i < info->subscriptions.size(); ++i) {
        waiters.emplace_back(info->subscriptions[i], info->waiterRequestIds[i]);
    }
    // Retired before the first answer, so a subscriber that resubscribes from its callback does
    // not join a request already answered.
    retireRequest(model, id);
    for (const auto &waiter : waiters) {
        // Subscriptions answered for the first time also get the current properties.
        answerSubscription(waiter.first, waiter.second, !waiter.first->answered);
    }
    return 0;
}

// Success passes the new field map on and answers the waiters. An error is taken as the loss of
// the model: its subscriptions hear PUBLISHER_LOST and the model is removed, without counting as a
// crash.
int Router::onResubscribeResponse(const moqit::SubscriberResponse &response)
{
    InputScope                     scope{&d_logger};
    Router_ModelInfo              *model = nullptr;
    RequestMaintainer_RequestInfo *info  = nullptr;
    const int found = findPublisherModel(&model, &info, -1, response.requestId, response.publisher);
    if (found != 0) {
        return found;
    }
    if (!model->modelObject) {
        // With no live model there is nothing to answer from, so the request is only ended.
        retireRequest(model, response.requestId);
        return 2;
    }
    moqip::Publisher2 *publisher = response.publisher;
    logInput(publisher->name()).setResponse(publisher->name(), &response);
    if (response.status == moqit::SubscriberResponse::e_SUCCESS) {
        return answerWaiters(model, info, response);
    }
    refusePublisher(model, publisher);
    // The answer came from a publisher passed over. The current one is cleared below too, so its
    // list must let go of the model.
    if (model->publisher != publisher) {
        forgetAtPublisher(model, model->publisher);
    }
    model->clearPublisher();
    removeModel(model, nullptr, true, false, 0);
    return 0;
}

// Events name the model by the id the router sent upstream as the subscription id, so the search
// goes by model id and there is no request to end.
int Router::onSubscriptionEvent(const moqit::SubscriberEvent &event)
{
    InputScope                     scope{&d_logger};
    Router_ModelInfo              *model = nullptr;
    RequestMaintainer_RequestInfo *info  = nullptr;
    const int found = findPublisherModel(&model, &info, std::int64_t(event.subscriptionId),
                                         -1, event.publisher);
    if (found != 0) {
        return found;
    }
    moqip::Publisher2 *publisher = event.publisher;
    logInput(publisher->name()).setSubscriberEvent(publisher->name(), &event);
    switch (event.type) {
      case moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND: {
        if (publisher == model->publisher) {
            // Kept as an asked publisher, as after a timeout, so an answer that still comes is
            // accepted while the search goes on elsewhere.
            model->previousPublishers[publisher] = model->publisherProperties;
            model->publisher = nullptr;
            model->publisherProperties.reset();
            model->requestTime = 0;
            choosePublisher(model, true);
        }
      } break;
      case moqit::SubscriberEventType::e_PUBLISHER_LOST: {
        // With bit 1u set, or from a broker, the loss does not exclude the publisher, and a later
        // search may choose it again.
        if ((event.flags & 1u) || publisher->isBroker()) {
            forgetAtPublisher(model, publisher);
        }
        else {
            refusePublisher(model, publisher);
        }
        if (!model->modelObject) {
            // Its SUBSCRIBE was counted as pending at the publisher.
            releasePending(model->publisherProperties);
        }
        if (model->publisher != publisher) {
            forgetAtPublisher(model, model->publisher);
        }
        model->clearPublisher();
        // The event's own flags go along: bit 4u lets removeModel count a crash.
        removeModel(model, nullptr, true, false, event.flags);
      } break;
      default: {
        // Other events are only passed on. The subscriptions are copied first, because a callback
        // may change the set.
        std::vector<Router_SubscriptionInfo *> subscriptions(model->subscriptions.begin(),
                                                             model->subscriptions.end());
        for (Router_SubscriptionInfo *subscription : subscriptions) {
            sendSubscriberEvent(subscription, event.type, event.flags);
        }
      } break;
    }
    return 0;
}

int Router::onResolveResponse(const moqit::ResolveResponse &response)
{
    InputScope                     scope{&d_logger};
    Router_ModelInfo              *model = nullptr;
    RequestMaintainer_RequestInfo *info  = nullptr;
    const int found = findPublisherModel(&model, &info, -1, response.requestId, response.publisher);
    if (found != 0) {
        return found;
    }
    moqip::Publisher2 *publisher = response.publisher;
    logInput(publisher->name()).setResolveResponse(publisher->name(), &response);
    // The answer settles the publisher's pending request. Its list entry is decided on separately
    // below, depending on the outcome.
    releaseResponder(model, publisher);
    // A refusing publisher keeps the model in its record, so that its
    // logoff or unblacklisting can still lift the refusal.
    if (response.status != moqit::ResolveResponse::e_SUCCESS && !publisher->isBroker()) {
        refusePublisher(model, publisher);
    }
    else {
        forgetAtPublisher(model, publisher);
    }

    // Each waiting subscription once, under its smallest waiting id.
    std::map<Router_SubscriptionInfo *, std::uint32_t> smallest;
    for (const auto &entry : model->requests.requests()) {
        const RequestMaintainer_RequestInfo *request = entry.second;
        for (std::size_t i = 0; i < request->subscriptions.size(); ++i) {
            auto at = smallest.emplace(request->subscriptions[i], request->waiterRequestIds[i]);
            // A subscription waiting under ids 7 and 4 is answered once, under 4. emplace leaves
            // the existing entry alone, so the smaller id has to be written by hand.
            if (!at.second && request->waiterRequestIds[i] < at.first->second) {
                at.first->second = request->waiterRequestIds[i];
            }
        }
    }
    std::vector<std::pair<Router_SubscriptionInfo *, std::uint32_t>> answers(smallest.begin(),
                                                                            smallest.end());
    // The map is ordered by address, so the answers are sorted by unique id to follow the order of
    // subscribing.
    std::sort(answers.begin(), answers.end(), [](const auto &a, const auto &b) {
        return a.first->uniqueId < b.first->uniqueId;
    });
    for (const auto &answer : answers) {
        kyrma::ManagedPtr<moqit::ResolveResponse> out = d_resolvePool.getObject();
        out->requestId      = answer.second;
        out->subscriptionId = answer.first->subscriptionId;
        out->status         = response.status;
        out->publisher      = d_config.enginePublisher;
        out->model          = response.model;
        moqip::Subscriber2 *subscriber = answer.first->subscriber;
        RouterLogger_Event &record     = d_logger.current();
        record.reset();
        record.setResolveResponse(subscriber->name(), out.get());
        d_logger.log();
        subscriber->onResolveResponse(std::move(out));
    }
    // A resolve answer ends the subscription: the model goes, and its subscriptions with it,
    // without further events.
    removeModel(model);
    return 0;
}

// ---- Publisher logoff, stop and unblacklisting

void Router::dropPublisher(moqip::Publisher2  *publisher,
                           const moxu::Symbol *pattern,
                           bool                stop,
                           std::uint32_t       flags)
{
    // Shared by logoff and stop. Without a pattern the publisher is gone and so is its record;
    // with one, only matching models leave it. Live models are lost to their subscribers, while
    // those still waiting for an answer search for another publisher.
    auto found = d_publishers.find(publisher);
    if (found == d_publishers.end()) {
        return;
    }
    Router_PublisherInfo           *record = found->second;
    // A copy in model id order, since the loop and the removals change the publisher's list.
    std::vector<Router_ModelInfo *> models(record->models.begin(), record->models.end());
    std::sort(models.begin(), models.end(), [](const Router_ModelInfo *a,
                                               const Router_ModelInfo *b) {
        return a->subscriptionId < b->subscriptionId;
    });
    // Room for every model first: a model whose publisher was cleared is
    // always on one of these lists.
    std::vector<Router_ModelInfo *> live;
    std::vector<Router_ModelInfo *> pending;
    // Reserved before the loop, so that push_back cannot fail between clearing a model's publisher
    // and noting the model.
    live.reserve(models.size());
    pending.reserve(models.size());
    for (Router_ModelInfo *model : models) {
        if (pattern
            && !moqu::ModelNameUtil::matchesPattern(model->model.name.str(), pattern->str())) {
            continue;
        }
        // An exclusion ends with the publisher it was made for; should it come back, it may be
        // asked again.
        model->excludedPublishers.erase(publisher);
        auto asked = model->previousPublishers.find(publisher);
        if (asked != model->previousPublishers.end()) {
            // Only a stop tells the publisher. After a logoff there is no one left to receive an
            // UNSUBSCRIBE.
            if (stop) {
                sendUnsubscribe(publisher, model, asked->second);
            }
            model->removePreviousPublisher(publisher);
        }
        if (pattern) {
            record->models.erase(model);
        }
        // The publisher was merely asked or excluded here, so the current state of the model
        // stands.
        if (model->publisher != publisher) {
            // A record kept only for this publisher's refusal goes with it.
            if (model->subscriptions.empty() && !model->publisher
                && model->previousPublishers.empty() && model->excludedPublishers.empty()
                && !model->crashed) {
                if (!pattern) {
                    record->models.erase(model);
                }
                removeModel(model);
            }
            continue;
        }
        if (stop) {
            sendUnsubscribe(publisher, model, model->publisherProperties);
        }
        // Sorted into two lists by whether the model was answered. A live one has subscribers to
        // notify, a waiting one only has to be asked for elsewhere.
        if (model->modelObject) {
            model->clearPublisher();
            live.push_back(model);
        }
        else {
            // Waiting models do not pass through removeModel, so their crash is counted here. For
            // live ones removeModel counts it, after isCrash had its say.
            if (flags & 4u) {
                recordCrash(model);
            }
            model->clearPublisher();
            pending.push_back(model);
        }
    }
    try {
        for (Router_ModelInfo *model : live) {
            // All live models go before the first new search, so the searches do not find members
            // of a group that are about to be removed.
            removeModel(model, nullptr, true, false, flags);
        }
    }
    catch (...) {
        // The publisher's record goes all the same: the models it lists
        // no longer name it, and a removal later would not find it.
        if (!pattern) {
            d_publishers.erase(publisher);
            d_publisherPool.releaseObject(record);
        }
        throw;
    }
    if (!pattern) {
        // Before the new searches, so that a record made for a publisher
        // chosen by them is a fresh one.
        d_publishers.erase(publisher);
        d_publisherPool.releaseObject(record);
    }
    for (Router_ModelInfo *model : pending) {
        // Checked again, as removals and earlier searches may have ended the model meanwhile.
        if (d_modelsById.count(model->subscriptionId) && !model->subscriptions.empty()) {
            choosePublisher(model, true);
        }
    }
}

void Router::onPublisherLogoff(moqip::Publisher2 *publisher, bool graceful)
{
    InputScope scope{&d_logger};
    logInput(publisher ? publisher->name() : "").logoff = true;
    // Bit 4u is set for a logoff that was not graceful, and it is what makes the loss count as a
    // possible crash.
    dropPublisher(publisher, nullptr, false, graceful ? 0u : 4u);
}

void Router::stopPublisherModels(moqip::Publisher2 *publisher, const moxu::Symbol &pattern)
{
    InputScope scope{&d_logger};
    logInput(publisher ? publisher->name() : "").down = true;
    // The publisher stays connected, so it is told to end the matching models, and its record
    // remains for the others.
    dropPublisher(publisher, &pattern, true, 0);
}

// Lets a publisher be asked again for the models it had refused. Those without a publisher search
// at once, and a record that existed only for the refusal is removed.
void Router::unblacklistPublisher(moqip::Publisher2 *publisher)
{
    InputScope scope{&d_logger};
    auto       found = d_publishers.find(publisher);
    if (found == d_publishers.end()) {
        return;
    }
    logInput(publisher->name()).unblacklist = true;
    Router_PublisherInfo           *record = found->second;
    std::vector<Router_ModelInfo *> models(record->models.begin(), record->models.end());
    std::sort(models.begin(), models.end(), [](const Router_ModelInfo *a,
                                               const Router_ModelInfo *b) {
        return a->subscriptionId < b->subscriptionId;
    });
    for (Router_ModelInfo *model : models) {
        // The list also holds models this publisher serves or was asked for; erase finds no
        // exclusion there and they are passed over.
        if (!model->excludedPublishers.erase(publisher)) {
            continue;
        }
        record->models.erase(model);
        if (model->publisher) {
            continue;
        }
        if (!model->subscriptions.empty()) {
            // Searches right away, as the exclusion may have been the only thing that kept the
            // model from this publisher.
            choosePublisher(model, true);
        }
        else if (model->excludedPublishers.empty() && !model->crashed) {
            // A crash history or another exclusion still needs the record; without either it has
            // no purpose left.
            removeModel(model);
        }
    }
}

}  // namespace moqr
