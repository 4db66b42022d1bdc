#include <moqr_router.h>

#include <moqr_model.h>
#include <moqr_modelpool.h>

#include <moqip_publisher2.h>
#include <moqip_publisherdispenser.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqip_subscriber2.h>
#include <moqit_fieldsetutil.h>
#include <moqu_modelnameutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace moqr {

KIVL_LOG_SET_CATEGORY("MOQ.R.ROUTER");

namespace {

kyrma::Allocator *routerOrDefault(kyrma::Allocator *a) { return kyrma::DefaultAllocator::orDefault(a); }

const RouterConfig &checked(const RouterConfig &config)
{
    // The names make the failed check read as the configuration's fields.
    const int d_maxCrashesBeforeThrottling = config.maxCrashesBeforeThrottling;
    const int d_maxCrashesBeforeBlacklist  = config.maxCrashesBeforeBlacklist;
    KYRS_ASSERT(d_maxCrashesBeforeThrottling <= d_maxCrashesBeforeBlacklist);
    (void)d_maxCrashesBeforeThrottling;
    (void)d_maxCrashesBeforeBlacklist;
    return config;
}

// The combined fields of a model as one field set carrying `word`.
void writeFields(moqit::FieldSet *out, const moqit::FieldCounts &counts, std::uint32_t word)
{
    out->clear();
    for (const auto &entry : counts) {
        out->insert(entry.first);
    }
    out->setWord(word);
}

std::uint32_t publisherIdentity(moqip::Publisher2 *publisher)
{
    return publisher ? std::uint32_t(publisher->sessionId()) : 0;
}

// Outside a batch the logger's input refers to the caller's request, which
// does not outlive the entry point: the input is cleared on the way out.
struct InputScope {
    RouterLogger *logger;
    ~InputScope()
    {
        if (!logger->isRecording()) {
            logger->addEvent().reset();
        }
    }
};

}  // namespace

RouterSubscriptionObserver::~RouterSubscriptionObserver() = default;

// ---- Construction

Router::Router() : Router(RouterConfig(), nullptr) {}

Router::Router(const RouterConfig &config, kyrma::Allocator *allocator)
: d_config(checked(config))
, d_allocator_p(routerOrDefault(allocator))
, d_logger(config.routerLoggerConfig, d_allocator_p)
, d_nextModelId(std::int64_t(config.firstSubscriptionId) - config.subscriptionIdStride)
, d_nextRequestId(config.firstRequestId - config.requestIdStride)
, d_nextSubscriptionId(std::int64_t(config.firstSubscriptionId) - config.subscriptionIdStride)
, d_publisherRequestPool(kemcc::ObjectPoolFunctors::DefaultCreator(
                             kemcc::ObjectPoolFunctors::DefaultConstruct<moqit::PublisherRequest>()),
                         d_allocator_p)
, d_requestInfoPool(-1, d_allocator_p)
, d_subscriberPool(-1, d_allocator_p)
, d_publisherPool(-1, d_allocator_p)
, d_subscriptionPool(-1, d_allocator_p)
, d_modelPool(Router_ModelInfo::creator(&d_requestInfoPool, &d_publisherRequestPool), -1,
              d_allocator_p)
, d_groupPool(-1, d_allocator_p)
, d_eventPool(d_allocator_p)
, d_responsePool(d_allocator_p)
, d_dataPool(d_allocator_p)
, d_resolvePool(d_allocator_p)
, d_modelsByDescriptor(d_allocator_p)
, d_awaiting(d_allocator_p)
, d_groups(d_allocator_p)
, d_modelsById(d_allocator_p)
, d_crashed(d_allocator_p)
, d_throttleQueue(d_allocator_p)
, d_subscriptionsById(d_allocator_p)
, d_subscribers(d_allocator_p)
, d_publishers(d_allocator_p)
, d_requestIds(d_allocator_p)
, d_deferred(d_allocator_p)
, d_retired(d_allocator_p)
{
    d_modelsByDescriptor.max_load_factor(1.0f);
    d_awaiting.max_load_factor(1.0f);
    d_groups.max_load_factor(1.0f);
    d_modelsById.max_load_factor(1.0f);
    d_crashed.max_load_factor(1.0f);
    d_subscriptionsById.max_load_factor(1.0f);
    d_subscribers.max_load_factor(1.0f);
    d_publishers.max_load_factor(1.0f);
    d_requestIds.max_load_factor(1.0f);
}

Router::~Router()
{
    std::set<Router_ModelInfo *> models(d_retired.begin(), d_retired.end());
    for (auto &entry : d_modelsByDescriptor) {
        models.insert(entry.second);
    }
    for (Router_ModelInfo *model : models) {
        if (model->modelObject && d_config.modelPool) {
            d_config.modelPool->releaseModel(model->modelObject);
        }
        model->modelObject = nullptr;
        d_modelPool.releaseObject(model);
    }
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

Router_ModelInfo *Router::findModel(std::uint64_t routerModelId) const
{
    auto found = d_modelsById.find(routerModelId);
    return found == d_modelsById.end() ? nullptr : found->second;
}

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
    return d_awaiting.count(const_cast<Router_ModelInfo *>(model)) != 0;
}

const Router_PublisherInfo *Router::publisherInfo(moqip::Publisher2 *publisher) const
{
    auto found = d_publishers.find(publisher);
    return found == d_publishers.end() ? nullptr : found->second;
}

int Router::numModelRecordsInUse() const
{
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
    RouterLogger_Event &event = d_logger.addEvent();
    event.reset();
    event.name = name;
    return event;
}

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
    if (stride <= 0) {
        return true;
    }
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
    logInput(request.subscriber->name()).setRequest(request.subscriber->name(), &request);

    // Find or create the subscriber's record and the subscription.
    Router_SubscriberInfo *&subscriber = d_subscribers[request.subscriber];
    if (!subscriber) {
        subscriber = d_subscriberPool.getObject();
    }
    Router_SubscriptionInfo *&held = subscriber->subscriptions[request.subscriptionId];
    if (!held) {
        held                 = d_subscriptionPool.getObject();
        held->subscriber     = request.subscriber;
        held->subscriptionId = request.subscriptionId;
        d_nextSubscriptionId += d_config.subscriptionIdStride;
        held->uniqueId = std::uint64_t(d_nextSubscriptionId);
        d_subscriptionsById[d_nextSubscriptionId] = held;
    }
    Router_SubscriptionInfo *subscription = held;
    if (subscription->modelInfo) {
        sendErrorResponse(request.subscriber, "Subscription exists", request.requestId,
                          moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE);
        return 0;
    }

    Router_ModelInfo *&slot = d_modelsByDescriptor[request.model];
    if (!slot) {
        slot                 = d_modelPool.getObject();
        slot->model          = request.model;
        slot->publisherModel = request.model;
    }
    Router_ModelInfo *model    = slot;
    const bool        newModel = model->subscriptions.empty();
    if (newModel) {
        d_nextModelId += d_config.subscriptionIdStride;
        model->subscriptionId               = std::uint64_t(d_nextModelId);
        d_modelsById[model->subscriptionId] = model;
        if (Router_ModelGroupInfo *group = findGroup(model->model)) {
            group->members.insert(model);
            model->group = group;
        }
        else if (model->model.hasHiddenTags()) {
            group = d_groupPool.getObject();
            group->members.insert(model);
            model->group = group;
            group->leader = model;
            moqit::ModelDescriptor visible(d_allocator_p);
            moqit::ModelDescriptor::stripHiddenTags(&visible, model->model);
            Router_ModelInfo *lead = findModel(visible);
            // A model stays in the group it joined first: the group
            // descriptor drops one-letter parameters, which the group
            // comparison keeps, so it can name a member of another group.
            if (lead && !lead->group) {
                group->members.insert(lead);
                lead->group   = group;
                group->leader = lead;
            }
            group->key = model->model;
            d_groups.emplace(group->key, group);
        }
    }
    if (d_config.subscriptionObserver) {
        d_config.subscriptionObserver->onNewSubscription(
            request.subscriber, request.subscriptionId, std::int64_t(subscription->uniqueId));
    }
    subscription->modelInfo = model;
    model->subscriptions.insert(subscription);
    subscription->fields = request.fields;

    const std::int32_t distance = request.distance ? *request.distance : 0;
    if (newModel) {
        moqit::FieldSetUtil::addFields(&model->fieldCounts, subscription->fields);
        std::uint32_t                  requestId = 0;
        RequestMaintainer_RequestInfo *info =
            newRequest(model, moqit::PublisherRequest::e_SUBSCRIBE, &requestId);
        info->request->fields.setWord(request.fields.word());
        info->addWaiter(subscription, request.requestId);
        if (request.recapRequestId != moqit::PublisherRequest::k_NO_ID) {
            requestRecap(request);
        }
        updateDistance(subscription, distance);
        choosePublisher(model, true);
        return 0;
    }

    const bool changed = moqit::FieldSetUtil::addFields(&model->fieldCounts, subscription->fields);
    bool       waits   = false;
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
        pending->addWaiter(subscription, request.requestId);
        waits = true;
    }
    else if (model->modelObject) {
        waits = answerSubscription(subscription, request.requestId, !subscription->answered) != 0;
    }
    if (waits && request.recapRequestId != moqit::PublisherRequest::k_NO_ID) {
        requestRecap(request);
    }
    updateDistance(subscription, distance);
    if (!model->publisher) {
        sendSubscriberEvent(subscription, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
    }
    return 0;
}

int Router::resubscribe(const moqit::PublisherRequest &request)
{
    InputScope scope{&d_logger};
    logInput(request.subscriber ? request.subscriber->name() : "")
        .setRequest(request.subscriber ? request.subscriber->name() : "", &request);
    Router_SubscriptionInfo *subscription =
        findSubscription(request.subscriber, request.subscriptionId);
    if (!subscription || !subscription->modelInfo) {
        return 1;
    }
    Router_ModelInfo *model = subscription->modelInfo;
    if (request.model != model->model) {
        sendErrorResponse(request.subscriber, "Unsupported operation", request.requestId,
                          moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE);
        return 2;
    }
    const bool changed = moqit::FieldSetUtil::mergeFieldCounts(&model->fieldCounts, request.fields,
                                                               subscription->fields);
    subscription->fields = request.fields;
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
    logInput(request.subscriber ? request.subscriber->name() : "")
        .setRequest(request.subscriber ? request.subscriber->name() : "", &request);
    Router_SubscriptionInfo *subscription =
        findSubscription(request.subscriber, request.subscriptionId);
    if (!subscription || !subscription->modelInfo) {
        return 1;
    }
    updateDistance(subscription, request.distance ? *request.distance : -1);
    return 0;
}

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
    const std::uint32_t word    = subscription->fields.word();
    const bool          changed = others && moqit::FieldSetUtil::removeFields(
                                                &model->fieldCounts, subscription->fields);
    removeSubscription(subscription);
    if (!model) {
        return 0;
    }
    if (!model->subscriptions.empty()) {
        if (changed) {
            std::uint32_t                  requestId = 0;
            RequestMaintainer_RequestInfo *info =
                newRequest(model, moqit::PublisherRequest::e_RESUBSCRIBE, &requestId);
            info->request->fields.setWord(word);
            sendRequest(model, info);
        }
        else {
            logOutput("", nullptr);
        }
        return 0;
    }
    if (!d_batch) {
        sendToPublishers(model, makeRequest(model, moqit::PublisherRequest::e_UNSUBSCRIBE), true);
    }
    removeModel(model);
    return 0;
}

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
    if (batch == d_batch) {
        return;
    }
    d_batch = batch;
    if (batch) {
        d_logger.setRecording(true);
        return;
    }
    for (Router_ModelInfo *model : d_retired) {
        sendToPublishers(model, makeRequest(model, moqit::PublisherRequest::e_UNSUBSCRIBE), true);
        if (model->modelObject && d_config.modelPool) {
            d_config.modelPool->releaseModel(model->modelObject);
        }
        model->modelObject = nullptr;
        d_modelPool.releaseObject(model);
    }
    for (Router_ModelInfo *model : d_deferred) {
        if (!d_retired.count(model)) {
            model->requestTime = now();
            sendOutstanding(model);
        }
    }
    d_retired.clear();
    d_deferred.clear();
    d_logger.setRecording(false);
}

// ---- Answers to subscribers

std::int64_t Router::answerSubscription(Router_SubscriptionInfo *subscription,
                                        std::uint32_t            requestId,
                                        bool                     sendProperties)
{
    Router_ModelInfo *model  = subscription->modelInfo;
    Model            *object = model->modelObject;
    if (!object) {
        return 0;
    }
    Model::IdList previous(subscription->fieldIds.begin(), subscription->fieldIds.end());
    std::vector<int> ids;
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

    std::lock_guard<std::recursive_mutex> lock(object->mutex());
    response->modelId    = std::uint32_t(object->modelNumber());
    response->sequenceId = std::uint64_t(object->lastSequenceId());
    if (subscription->modelSubscriber) {
        object->changeSubscriber(subscription->modelSubscriber, current, Model::IdList(), previous,
                                 Model::IdList());
    }
    else {
        subscription->modelSubscriber = object->addSubscriber(subscription->subscriber, current, groups);
    }
    const bool again = subscription->answered;
    response->type   = again ? moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE
                             : moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    const std::int64_t sequenceId = std::int64_t(response->sequenceId);
    moqip::Subscriber2 *subscriber = subscription->subscriber;
    {
        RouterLogger_Event &out = d_logger.current();
        out.reset();
        out.setResponse(subscriber->name(), response.get());
        d_logger.log();
    }
    subscription->answered = true;
    if (again) {
        subscriber->onResubscribeResponse(std::move(response));
    }
    else {
        subscriber->onSubscribeResponse(std::move(response));
    }
    if (sendProperties) {
        kyrma::ManagedPtr<moqit::SubscriberData> data = d_dataPool.getObject();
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
        if (subscription->notFoundReported) {
            return;
        }
        subscription->notFoundReported = true;
    }
    kyrma::ManagedPtr<moqit::SubscriberEvent> event = d_eventPool.getObject();
    event->publisher      = d_config.enginePublisher;
    event->subscriptionId = subscription->subscriptionId;
    event->type           = moqit::SubscriberEventType::Value(type);
    event->flags          = flags;
    RouterLogger_Event &out = d_logger.current();
    out.reset();
    out.setSubscriberEvent(subscription->subscriber->name(), event.get());
    d_logger.log();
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
    if (!subscriber) {
        return;
    }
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
    Router_ModelInfo *model = subscription->modelInfo;
    if (model) {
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
        for (auto &entry : model->requests.requests()) {
            entry.second->removeWaiter(subscription);
        }
        updateDistance(subscription, -1);
        model->subscriptions.erase(subscription);
    }
    d_subscriptionsById.erase(std::int64_t(subscription->uniqueId));
    auto found = d_subscribers.find(subscription->subscriber);
    if (found != d_subscribers.end()) {
        found->second->subscriptions.erase(subscription->subscriptionId);
        if (found->second->subscriptions.empty()) {
            d_subscriberPool.releaseObject(found->second);
            d_subscribers.erase(found);
        }
    }
    d_subscriptionPool.releaseObject(subscription);
}

void Router::removeModel(Router_ModelInfo *model)
{
    d_modelsByDescriptor.erase(model->model);
    d_modelsById.erase(model->subscriptionId);
    d_awaiting.erase(model);
    d_deferred.erase(model);
    for (const auto &entry : model->requests.requests()) {
        d_requestIds.erase(entry.first);
    }
    if (Router_ModelGroupInfo *group = model->group) {
        group->members.erase(model);
        if (group->leader == model) {
            group->leader = nullptr;
        }
        if (group->members.empty()) {
            d_groups.erase(group->key);
            d_groupPool.releaseObject(group);
        }
        model->group = nullptr;
    }
    auto forget = [this, model](moqip::Publisher2 *publisher) {
        auto found = d_publishers.find(publisher);
        if (found != d_publishers.end()) {
            found->second->models.erase(model);
        }
    };
    forget(model->publisher);
    for (const auto &asked : model->previousPublishers) {
        forget(asked.first);
    }
    if (d_batch) {
        // Its UNSUBSCRIBE and the record's return wait for the batch end.
        d_retired.insert(model);
        return;
    }
    if (model->modelObject && d_config.modelPool) {
        d_config.modelPool->releaseModel(model->modelObject);
    }
    model->modelObject = nullptr;
    if (model->crashCount > 0 || !model->excludedPublishers.empty()) {
        // The crash history outlives the subscriptions; the record is held
        // by the models-by-descriptor map until its history expires.
        model->reset(false);
        d_modelsByDescriptor.emplace(model->model, model);
        return;
    }
    d_modelPool.releaseObject(model);
}

// ---- Distances

std::int32_t Router::minimumDistance(const Router_ModelInfo &model, std::int32_t floor)
{
    // Subscriptions without a distance (-1) never lower a real minimum, so
    // the result does not depend on the order of the set.
    std::int32_t minimum = -1;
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
        // distance, so a search can stop at the first one still at it.
        model->distance = distance >= 0 && distance <= d0 ? distance : minimumDistance(*model, d0);
    }
    else if (distance != -1 && (model->distance == -1 || distance < model->distance)) {
        model->distance = distance;
        if (!model->modelObject) {
            for (Router_SubscriptionInfo *s : model->subscriptions) {
                if (s->distance > model->distance) {
                    sendSubscriberEvent(s, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
                }
            }
        }
    }
    const std::int32_t m = model->distance;
    if (m != -1 && distance != -1 && !model->modelObject && (m < distance || m > max)) {
        sendSubscriberEvent(subscription, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
    }
    if (m == -1) {
        return;
    }
    if (d0 > max && m <= max && !model->modelObject) {
        choosePublisher(model, true);
        return;
    }
    if (d0 <= max && m > max && !model->modelObject) {
        for (const auto &asked : model->previousPublishers) {
            sendUnsubscribe(asked.first, model, asked.second);
        }
        model->previousPublishers.clear();
        if (model->publisher) {
            sendUnsubscribe(model->publisher, model, model->publisherProperties);
            model->clearPublisher();
        }
        return;
    }
    if (m != d0) {
        sendToPublishers(model, makeRequest(model, moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION),
                         false);
    }
}

// ---- Requests

std::shared_ptr<moqit::PublisherRequest> Router::makeRequest(Router_ModelInfo             *model,
                                                             moqit::PublisherRequest::Type type)
{
    std::shared_ptr<moqit::PublisherRequest> request = d_publisherRequestPool.getObject();
    request->type  = type;
    request->model = model->publisherModel;
    return request;
}

RequestMaintainer_RequestInfo *Router::newRequest(Router_ModelInfo             *model,
                                                  moqit::PublisherRequest::Type type,
                                                  std::uint32_t                *requestId)
{
    d_nextRequestId += d_config.requestIdStride;
    *requestId                 = std::uint32_t(d_nextRequestId);
    d_requestIds[*requestId]   = model;
    RequestMaintainer_RequestInfo *info = model->requests.add(*requestId);
    if (!info->request) {
        info->request = d_publisherRequestPool.getObject();
    }
    info->request->type      = type;
    info->request->requestId = *requestId;
    info->request->model     = model->publisherModel;
    writeFields(&info->request->fields, model->fieldCounts, info->request->fields.word());
    return info;
}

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
        d_deferred.insert(model);
        return;
    }
    info->request->model = model->publisherModel;
    if (sendToPublishers(model, info->request, false) > 0) {
        info->sent = true;
    }
}

void Router::sendOutstanding(Router_ModelInfo *model)
{
    for (const auto &entry : model->requests.requests()) {
        RequestMaintainer_RequestInfo *info = entry.second;
        if (!info->sent && info->request) {
            info->request->model = model->publisherModel;
            if (sendToPublishers(model, info->request, false) > 0) {
                info->sent = true;
            }
        }
    }
}

int Router::sendToPublishers(Router_ModelInfo                               *model,
                             const std::shared_ptr<moqit::PublisherRequest> &request,
                             bool                                            toAsked)
{
    request->subscriber     = d_config.engineSubscriber;
    request->subscriptionId = model->subscriptionId;
    if (model->distance >= 0
        && (request->type == moqit::PublisherRequest::e_SUBSCRIBE
            || request->type == moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION)) {
        request->distance = model->distance + 1;
    }
    int  sent   = 0;
    auto sendTo = [&](moqip::Publisher2 *publisher, const Router_ModelInfo::Properties &properties) {
        logOutput(publisher->name(), request.get());
        publisher->processRequest(kyrma::ManagedPtrUtil::share(request, d_allocator_p));
        ++sent;
        if (!properties) {
            return;
        }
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
    if (sent == 0) {
        logOutput("", nullptr);
    }
    return sent;
}

void Router::sendUnsubscribe(moqip::Publisher2                  *publisher,
                             Router_ModelInfo                   *model,
                             const Router_ModelInfo::Properties &properties)
{
    std::shared_ptr<moqit::PublisherRequest> request =
        makeRequest(model, moqit::PublisherRequest::e_UNSUBSCRIBE);
    request->subscriber     = d_config.engineSubscriber;
    request->subscriptionId = model->subscriptionId;
    logOutput(publisher->name(), request.get());
    publisher->processRequest(kyrma::ManagedPtrUtil::share(request, d_allocator_p));
    releasePending(properties);
}

void Router::releasePending(const Router_ModelInfo::Properties &properties)
{
    if (properties && properties->removeOutstanding() && d_config.patternCallback) {
        d_config.patternCallback(properties->pattern());
    }
}

// ---- Publisher choice

bool Router::admitModel(Router_ModelInfo *, bool) { return true; }

bool Router::dispensePublisher(Router_ModelInfo *model)
{
    if (model->distance > d_config.maxPublisherDistance || !d_config.publisherDispenser) {
        return false;
    }
    moqip::PublisherDispenserRequest request;
    request.requestedModelName = model->model.name;
    request.maximumDistance    = -1;
    for (moqip::Publisher2 *excluded : model->excludedPublishers) {
        request.excludedPublishers.insert(excluded);
    }
    for (const auto &asked : model->previousPublishers) {
        request.excludedPublishers.insert(asked.first);
    }
    if (d_config.publisherDispenser->dispensePublisher(request) != 0 || !request.publisher) {
        return false;
    }
    model->publisher = request.publisher;
    d_awaiting.erase(model);
    model->publisherProperties = std::move(request.properties);
    model->publisherModel      = model->model;
    model->publisherModel.name = request.modelName.str().empty() ? model->model.name
                                                                 : request.modelName;
    model->publisherModel.clearHashes();
    Router_PublisherInfo *&info = d_publishers[request.publisher];
    if (!info) {
        info = d_publisherPool.getObject();
    }
    info->models.insert(model);
    return true;
}

bool Router::choosePublisher(Router_ModelInfo *model, bool throttleCheck)
{
    if (model->publisher) {
        return false;
    }
    Router_ModelInfo *chosen = nullptr;
    if (Router_ModelGroupInfo *group = model->group) {
        Router_ModelInfo *lead = group->leader;
        if (lead && lead->publisher) {
            if (!lead->modelObject) {
                return false;   // waits for the lead to go live
            }
            moqip::Publisher2 *p = lead->publisher;
            if (!model->excludedPublishers.count(p) && !model->previousPublishers.count(p)
                && admitModel(model, throttleCheck)) {
                model->publisher           = p;
                d_awaiting.erase(model);
                model->publisherProperties = lead->publisherProperties;
                model->publisherModel      = model->model;
                model->publisherModel.name = lead->publisherModel.name;
                model->publisherModel.clearHashes();
                Router_PublisherInfo *&info = d_publishers[p];
                if (!info) {
                    info = d_publisherPool.getObject();
                }
                info->models.insert(model);
                chosen = model;
            }
        }
        else {
            std::vector<Router_ModelInfo *> members(group->members.begin(), group->members.end());
            for (Router_ModelInfo *member : members) {
                if (!admitModel(member, throttleCheck)) {
                    continue;
                }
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
        if (!admitModel(model, throttleCheck)) {
            return false;
        }
        d_awaiting.insert(model);
        if (dispensePublisher(model)) {
            chosen = model;
        }
    }
    if (!chosen) {
        for (Router_SubscriptionInfo *s : model->subscriptions) {
            sendSubscriberEvent(s, moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, 0);
        }
        return false;
    }
    if (d_batch) {
        d_deferred.insert(chosen);
    }
    else {
        chosen->requestTime = now();
        sendOutstanding(chosen);
    }
    return true;
}

void Router::onNewPublisher(const moxu::Symbol &pattern)
{
    logInput("").setNewPublisherPattern(pattern.str());
    if (pattern.str().empty()) {
        return;
    }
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
        if (!model->publisher && d_modelsById.count(model->subscriptionId)) {
            choosePublisher(model, true);
        }
    }
}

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
        model->previousPublishers[model->publisher] = model->publisherProperties;
        // The asked publisher keeps its record of the model; the requests
        // stay sent to it and go again to the next publisher.
        model->publisher = nullptr;
        model->publisherProperties.reset();
        model->requestTime = 0;
        model->requests.markAllUnsent();
        choosePublisher(model, true);
    }
    return 0;
}

// ---- Answers of publishers, recaps and crash isolation
//
// Handled by the request, answer and isolation steps of the router; until
// they are present an event carrying one of this router's ids is taken as
// this router's and left unchanged, and a foreign id gives 1.

int Router::requestRecap(const moqit::PublisherRequest &request)
{
    return findSubscription(request.subscriber, request.subscriptionId) ? 0 : 1;
}

int Router::onSubscriptionEvent(const moqit::SubscriberEvent &event)
{
    return findModel(event.subscriptionId) ? 0 : 1;
}

int Router::onSubscribeResponse(const moqit::SubscriberResponse &response)
{
    return modelOfRequest(response.requestId) ? 0 : 1;
}

int Router::onResubscribeResponse(const moqit::SubscriberResponse &response)
{
    return modelOfRequest(response.requestId) ? 0 : 1;
}

int Router::onResolveResponse(const moqit::ResolveResponse &response)
{
    return modelOfRequest(std::uint32_t(response.requestId)) ? 0 : 1;
}

int Router::onRecap(const std::shared_ptr<const moqit::SubscriberData> &data)
{
    return data && modelOfRequest(data->recapRequestId) ? 0 : 1;
}

void Router::onPublisherLogoff(moqip::Publisher2 *publisher, bool)
{
    logInput(publisher ? publisher->name() : "").logoff = true;
}

void Router::stopPublisherModels(moqip::Publisher2 *publisher, const moxu::Symbol &)
{
    logInput(publisher ? publisher->name() : "").down = true;
}

void Router::unblacklistPublisher(moqip::Publisher2 *publisher)
{
    logInput(publisher ? publisher->name() : "").unblacklist = true;
}

int Router::runIsolationMaintenance() { return 0; }

}  // namespace moqr
