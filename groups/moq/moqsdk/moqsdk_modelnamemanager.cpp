/*
 * Keeps the table of published name patterns, the running models and the subscriptions that share
 * them, and turns subscriber requests into calls on publishers. A subscribe request finds a
 * publisher by pattern, lets it resolve the model asynchronously, and on completion either joins a
 * running model or starts a new one. Per-model name counts decide which fields and groups the
 * publisher is told about. d_lock guards the three tables; a replaceable validator cuts off
 * callbacks that arrive after a stop. Responses travel through the publisher's execution context
 * when it has one.
 */
#include <moqsdk_modelnamemanager.h>

#include <moqsdk_printutil.h>
#include <moqsdk_sdkutil.h>

#include <moqat_modelrequests.h>
#include <moqat_resolvemodelcontext.h>
#include <moqip_publisherproperties.h>
#include <moqip_publisherregistry.h>
#include <moqip_subscriber2.h>
#include <moqit_fieldsetutil.h>
#include <moqu_modelnameutil.h>
#include <moxu_atomicvalidator.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <ostream>

KIVL_LOG_SET_CATEGORY("MOQ.SDK");

namespace moqsdk {
namespace {

// "<name>_SUB_<id>": how a subscription appears in request traces.
struct SubscriptionName {
    // Borrowed, not owned: the value is meant for building a log line while the subscriber is
    // still there.
    const char   *subscriber;
    std::uint64_t id;
};

std::ostream &operator<<(std::ostream &stream, const SubscriptionName &s)
{
    // Subscriber "abc" with id 7 prints as abc_SUB_7.
    return stream << s.subscriber << "_SUB_" << s.id;
}

// Copies names and values into plain strings, so the result does not depend on the descriptor's
// lifetime.
moqat::ModelTags tagsOf(const moqit::ModelDescriptor &descriptor)
{
    moqat::ModelTags tags;
    for (const auto &[name, value] : descriptor.tags) {
        tags.emplace(std::string(name.str()), std::string(value.str()));
    }
    return tags;
}

// A missing subscriber still gives a non-null pointer, because streaming a null char pointer is
// undefined behaviour and the result goes straight into log prefixes.
const char *nameOf(const moqip::Subscriber2 *subscriber)
{
    return subscriber ? subscriber->name() : "";
}

// Group ids for a response: the names' ids, 0, ascending.
std::vector<int> responseGroupIds(const Model &model, const std::vector<std::string> &groups,
                                  bool unknownAsMinusOne)
{
    std::vector<int> ids;
    model.groupIds(&ids, groups, unknownAsMinusOne);
    // Group 0 is added even when the caller names no groups. If the model yields 3 and 1, the
    // result is 0, 1, 3; a -1 for an unknown group sorts ahead of the 0.
    ids.push_back(0);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

// The allocator member feeds the pools that follow it, so it has to stay declared before them in
// the class, since members are initialised in declaration order. The response pool is held by
// shared pointer, unlike the other pools, so that a queued delivery can keep it alive past this
// object. The validator exists from the start, so calls are admitted at once.
ModelNameManager::ModelNameManager(int                       messageVersion,
                                   moqip::PublisherRegistry *registry,
                                   kuwb::BlobBufferFactory  *blobBufferFactory,
                                   kyrma::Allocator         *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_blobBufferFactory_p(blobBufferFactory)
, d_responsePool(std::allocate_shared<moqit::RecordPool<moqit::SubscriberResponse>>(
      std::pmr::polymorphic_allocator<char>(d_allocator_p), d_allocator_p))
, d_resolveResponsePool(d_allocator_p)
, d_eventPool(d_allocator_p)
, d_dataPool(d_allocator_p)
, d_registry_p(registry)
, d_messageVersion(messageVersion)
, d_validator(std::make_shared<moxu::AtomicValidator>())
, d_modelClock(ModelClock::system())
, d_name("MM")
{
}

// Logs an error with the stack unless the suppression count is non-zero, then stops whatever still
// runs. Passing false leaves no validator behind, since no handler should be bound from here on.
ModelNameManager::~ModelNameManager()
{
    if (SdkUtil::warningSuppressionCount.load() == 0) {
        KIVL_LOG_ERROR << "Destroying ModelHandle after its moqa::Session.  "
                          "All ModelHandles must be destroyed or cleared "
                          "before their moqa::Session is destroyed."
                       << "  Stack:\n"
                       << PrintUtil::Stack{};
    }
    stopModelsImpl(false);
}

// Returns a shared copy taken under its own mutex, because stopModelsImpl swaps the pointer.
// Callers must keep that copy in a local declared before the guard: the guard is given the raw
// pointer, and locals are destroyed in reverse order, so the guard goes first.
std::shared_ptr<moxu::AtomicValidator> ModelNameManager::validator() const
{
    std::lock_guard<std::mutex> guard(d_validatorLock);
    return d_validator;
}

const char *ModelNameManager::name() const
{
    return d_name.c_str();
}

bool ModelNameManager::isBroker() const
{
    return false;
}

// The clock is read when onModelResolved creates a model; nothing here passes a new clock on to
// models that already run.
void ModelNameManager::setModelClock(const ModelClock &clock)
{
    std::unique_lock<std::shared_mutex> guard(d_lock);
    d_modelClock = clock;
}

std::size_t ModelNameManager::numModels() const
{
    std::shared_lock<std::shared_mutex> guard(d_lock);
    return d_resolvedModels.size();
}

// Several subscriptions can share one model, so this may be larger than numModels().
std::size_t ModelNameManager::numSubscriptions() const
{
    std::shared_lock<std::shared_mutex> guard(d_lock);
    return d_subscriptions.size();
}

// The key is the descriptor after resolution, not the one a subscriber asked for. The returned
// pointer keeps the model object alive even if it is stopped right afterwards, so holding it does
// not mean the model still runs.
std::shared_ptr<Model> ModelNameManager::findModel(const moqit::ModelDescriptor &resolved) const
{
    std::shared_lock<std::shared_mutex> guard(d_lock);
    const auto                          it = d_resolvedModels.find(resolved);
    return it == d_resolvedModels.end() ? nullptr : it->second->model;
}

// ---------------------------------------------------------------- Registration

void ModelNameManager::registerModelName(const std::string                       &pattern,
                                         const PublisherSettings                 &settings,
                                         const std::shared_ptr<PublisherWrapper> &publisher)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    // An invalidated validator turns the call away, while having none at all lets it through. The
    // other entry points use the same test.
    if (validator && !entry.isValid()) {
        return;
    }
    std::unique_lock<std::shared_mutex> guard(d_lock);
    // Registering a pattern again replaces its publisher and settings in place. Running models are
    // not told, as each works with the publisher handed to it at creation.
    auto                               &info = d_publishedModels[pattern];
    if (!info) {
        info = std::allocate_shared<PublishedModelInfo>(
            std::pmr::polymorphic_allocator<PublishedModelInfo>(d_allocator_p));
    }
    info->publisher = publisher;
    info->settings  = settings;
    if (d_registry_p) {
        moqip::PublisherProperties properties;
        // A priority of zero counts as unset and leaves the default of PublisherProperties in
        // force.
        if (settings.priority) {
            properties.priority = settings.priority;
        }
        d_registry_p->registerPublisher(this, moxu::Symbol(pattern), properties);
    }
}

// Removes the pattern only; models already running under it go on. A resolution still in flight
// looks the name up again in onModelResolved, and is answered with an error if no entry is left by
// then.
void ModelNameManager::unregisterModelName(const std::string &pattern)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    if (validator && !entry.isValid()) {
        return;
    }
    std::unique_lock<std::shared_mutex> guard(d_lock);
    d_publishedModels.erase(pattern);
    if (d_registry_p) {
        d_registry_p->unregisterPublisher(this, moxu::Symbol(pattern));
    }
}

// ---------------------------------------------------------------- Dispatch

void ModelNameManager::processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    // The null check has to come before the fields are read below.
    if ((validator && !entry.isValid()) || !request) {
        return;
    }
    Names fields;
    // Field ids become names once here, since the handlers count and compare fields by name.
    moqit::FieldSetUtil::toStrings(&fields, request->fields);
    switch (request->type) {
      case moqit::PublisherRequest::e_SUBSCRIBE:
        subscribe(request->subscriber, request->requestId, request->subscriptionId,
                  request->model, fields, request->recapRequestId);
        break;
      case moqit::PublisherRequest::e_RESUBSCRIBE:
        resubscribe(request->subscriber, request->requestId, request->subscriptionId,
                    request->model, fields);
        break;
      // The handlers return true for an unknown subscription id; that result is not passed on from
      // here.
      case moqit::PublisherRequest::e_UNSUBSCRIBE:
        unsubscribe(request->subscriber, request->subscriptionId);
        break;
      case moqit::PublisherRequest::e_RECAP_REQUEST:
        recap(request->subscriber, request->subscriptionId, fields, request->requestId,
              request->beginSeqId, request->endSeqId);
        break;
      case moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION:
        break;
      default:
        KIVL_LOG_WARN << "Unknown request type." << "  Request: " << *request;
        break;
    }
}

// ---------------------------------------------------------------- Subscribe

void ModelNameManager::subscribe(moqip::Subscriber2           *subscriber,
                                 std::uint32_t                 requestId,
                                 std::uint64_t                 subscriptionId,
                                 const moqit::ModelDescriptor &requested,
                                 const Names                  &fields,
                                 std::uint32_t                 recapRequestId)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    if (validator && !entry.isValid()) {
        return;
    }
    // The patterns are tried in the order generatePatterns delivers them and the first registered
    // one wins, so that order sets the precedence.
    std::vector<std::string> patterns;
    moqu::ModelNameUtil::generatePatterns(&patterns, requested.name.str());
    std::shared_ptr<PublisherWrapper> publisher;
    {
        // The lock covers the lookup alone. A publisher may resolve within resolveModelAsync on
        // this very thread, and onModelResolved then takes d_lock exclusively; since a
        // shared_mutex is not recursive, still holding it would deadlock.
        std::shared_lock<std::shared_mutex> guard(d_lock);
        for (const std::string &pattern : patterns) {
            const auto it = d_publishedModels.find(pattern);
            if (it != d_publishedModels.end()) {
                publisher = it->second->publisher;
                break;
            }
        }
    }
    if (!publisher) {
        return;   // no registered pattern serves the name: no answer
    }
    const std::pmr::polymorphic_allocator<char> alloc(d_allocator_p);
    auto context = std::allocate_shared<moqat::ResolveModelContext>(alloc, d_allocator_p);
    // The context starts out with the requested name and tags. onModelResolved reads them back
    // from it, so a resolver that changes them decides which model is served.
    context->setModelName(std::string(requested.name.str()));
    context->setTags(tagsOf(requested));
    auto request = std::allocate_shared<moqat::ResolveModelRequest>(
        alloc, context->modelName(), context->tags(), d_allocator_p);

    // The handler holds the validator, not the manager: an answer after
    // shutdown finds it invalidated and goes no further.
    std::shared_ptr<moxu::AtomicValidator> handlerValidator = validator;
    // The request's model and fields are captured by value, as the answer may come on another
    // thread long after the request is gone. The subscriber is a bare pointer and must outlive the
    // pending resolution or a stop of this manager.
    context->setCompletion(
        [this, handlerValidator, subscriber, requestId, subscriptionId, requested, fields,
         recapRequestId](moqat::ResolveModelContext &c, bool resolved) {
            moxu::AtomicValidatorGuard guard(handlerValidator.get());
            // Here a missing validator is refused as well, unlike at the entry points, because the
            // handler would otherwise go on to use the manager.
            if (!handlerValidator || !guard.isValid()) {
                KIVL_LOG_WARN << "Dropping a model resolution that arrived after its "
                                 "ModelNameManager stopped."
                              << "  Model: " << requested << ", SubscriptionId: "
                              << subscriptionId;
                return;
            }
            onModelResolved(subscriber, requestId, subscriptionId, requested, fields,
                            recapRequestId, resolved, c);
        });
    publisher->resolveModelAsync(context, request);
    // A completion that is still set while this is the sole reference means nobody is left who
    // could resolve the context. Without this check the subscriber would wait for an answer that
    // cannot come.
    if (context->hasCompletion() && context.use_count() == 1) {
        KIVL_LOG_ERROR << "'resolveModelAsync' ignored provided context.  "
                          "'resolveModelAsync' must either call 'resolve' on "
                          "the 'context' or hand it off to another thread for "
                          "asynchronous processing."
                       << "  Request: " << *request;
        // Runs the completion set above with resolved as false, so the subscriber gets its answer
        // through the ordinary failure path.
        context->resolve(false);
    }
}

// Builds a pooled error response and calls the subscriber directly, without going through the
// publisher's execution context as sendResponse does. The status is the retryable one whatever the
// error text. One caller holds d_lock at this point, so a subscriber must not call back into a
// method that takes it.
void ModelNameManager::answerFailure(moqip::Subscriber2 *subscriber,
                                     std::uint32_t       requestId,
                                     const char         *error)
{
    if (!subscriber) {
        return;
    }
    kyrma::ManagedPtr<moqit::SubscriberResponse> response = d_responsePool->getObject();
    response->type        = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    response->status      = moqit::SubscriberResponse::e_ERROR_RETRYABLE;
    response->publisher   = this;
    response->requestId   = requestId;
    response->errorString = error;
    subscriber->onSubscribeResponse(std::move(response));
}

// Finishes a subscription once the publisher has settled its name, tags and groups. Out-of-process
// answers and failures are dealt with first, from arguments and locals alone; then d_lock is held
// to the end, so recording the subscription, answering it and calling the publisher form one step
// for other callers.
void ModelNameManager::onModelResolved(moqip::Subscriber2           *subscriber,
                                       std::uint32_t                 requestId,
                                       std::uint64_t                 subscriptionId,
                                       const moqit::ModelDescriptor &requested,
                                       const Names                  &fields,
                                       std::uint32_t                 recapRequestId,
                                       bool                          resolved,
                                       moqat::ResolveModelContext   &context)
{
    const char            *subscriberName = nameOf(subscriber);
    const SubscriptionName prefix{subscriberName, subscriptionId};

    moqit::ModelDescriptor descriptor(d_allocator_p);
    descriptor.name = moxu::Symbol(context.modelName());
    for (const auto &[tag, value] : context.tags()) {
        descriptor.setTag(tag, value);
    }
    if (context.respondWithResolution()) {
        // The key travels as a tag of the descriptor, which is how a later request can be
        // recognised as already resolved this way.
        descriptor.setTag("@resolutionKey", context.resolutionKey());
    }
    const Names groups(context.groups().begin(), context.groups().end());

    bool failed = !resolved;
    if (context.respondWithResolution()) {
        // A request that carries the tag has been through this once, so it cannot be answered with
        // a second out-of-process resolution.
        if (requested.tags.count(moxu::Symbol("@resolutionKey"))) {
            KIVL_LOG_ERROR << "Attempting to send the resolve response out of  process for a "
                              "model which was already resolved out of process once.";
            failed = true;
        }
        else if (!groups.empty()) {
            KIVL_LOG_ERROR << "Groups cannot be set if the resolve response is being sent out "
                              "of process.";
            failed = true;
        }
        else {
            // An out-of-process answer ends here for success and failure alike: no subscription is
            // recorded and no model is started. An unresolved context with retryable() true gives
            // e_ERROR_RETRYABLE, with false e_ERROR_NON_RETRYABLE.
            if (subscriber) {
                kyrma::ManagedPtr<moqit::ResolveResponse> response =
                    d_resolveResponsePool.getObject();
                response->requestId      = requestId;
                response->subscriptionId = subscriptionId;
                response->status         = resolved ? moqit::ResolveResponse::e_SUCCESS
                                           : context.retryable()
                                               ? moqit::ResolveResponse::e_ERROR_RETRYABLE
                                               : moqit::ResolveResponse::e_ERROR_NON_RETRYABLE;
                response->publisher      = this;
                response->model          = descriptor;
                subscriber->onResolveResponse(std::move(response));
            }
            return;
        }
    }
    // Reached by a plain failed resolution and by the two refused out-of-process combinations
    // above.
    if (failed) {
        KIVL_LOG_INFO << "SUBSCRIBE(" << prefix << ") -| MODEL_RESOLUTION_FAILED";
        answerFailure(subscriber, requestId, "Model resolution failed.");
        return;
    }

    std::unique_lock<std::shared_mutex> guard(d_lock);
    // Must come before the record is stored. Overwriting an existing id would drop its record
    // while its fields, groups and subscription count stayed booked on the model, which could then
    // never count down to zero.
    if (d_subscriptions.count(subscriptionId)) {
        KIVL_LOG_ERROR << "SUBSCRIBE(" << prefix << ") -| DUPLICATE_SUBSCRIPTION";
        return;
    }
    KIVL_LOG_INFO << "RESOLVE(" << requested << ") -> [" << descriptor << ":"
                  << PrintUtil::Names{groups} << "]";
    // This is an exact lookup, without the pattern search of subscribe. If a request for a.b.c was
    // matched through the pattern a.b, the resolver has to set a name that is itself registered,
    // such as a.b. The entry may also have been unregistered while the resolution was under way.
    const auto published = d_publishedModels.find(std::string(descriptor.name.str()));
    if (published == d_publishedModels.end()) {
        KIVL_LOG_ERROR << "No publisher for resolved model name.  Canceling "
                          "subscription."
                       << "  ResolvedModel: " << descriptor;
        answerFailure(subscriber, requestId, "No publisher for resolved model.");
        return;
    }
    const std::pmr::polymorphic_allocator<char> alloc(d_allocator_p);
    auto subscription        = std::allocate_shared<SubscribedModelInfo>(alloc);
    subscription->modelName  = requested.name;
    subscription->fields     = fields;
    subscription->groups     = groups;
    subscription->subscriber = subscriber;
    // The record has no model yet; that is filled in further down. Nobody can see it half
    // finished, because d_lock is held exclusively.
    d_subscriptions[subscriptionId] = subscription;

    Names addedFields;
    Names addedGroups;
    bool  isNew = false;
    // Subscriptions whose requests resolve to an equal descriptor share one model, whatever name
    // each asked for.
    auto  found = d_resolvedModels.find(descriptor);
    std::shared_ptr<ResolvedModelInfo> info;
    if (found != d_resolvedModels.end()) {
        info = found->second;
        // The counts hand back the names that are new to the model. If it already serves X and
        // this subscription wants X and Y, addedFields is just Y, and only Y goes to the publisher
        // below.
        info->fieldCounts.add(&addedFields, fields);
        info->groupCounts.add(&addedGroups, groups);
        info->model->modifyFields(addedFields, {});
        info->model->modifyGroups(addedGroups, {});
    }
    else {
        info = std::allocate_shared<ResolvedModelInfo>(alloc);
        d_resolvedModels.emplace(descriptor, info);
        // A new model starts with the complete lists, so there is no need to collect what was
        // added.
        info->fieldCounts.add(nullptr, fields);
        info->groupCounts.add(nullptr, groups);
        ModelParameters parameters;
        parameters.modelId           = std::uint32_t(d_nextModelId++);
        parameters.descriptor        = descriptor;
        // The publisher and settings come from the entry for the resolved name, which may belong
        // to a different publisher than the one that did the resolving.
        parameters.publisher         = published->second->publisher;
        parameters.fields            = fields;
        parameters.groups            = groups;
        parameters.blobBufferFactory = d_blobBufferFactory_p;
        parameters.messageVersion    = d_messageVersion;
        parameters.settings          = published->second->settings;
        parameters.dataPool          = &d_dataPool;
        parameters.manager           = this;
        // Takes d_validatorLock while d_lock is held. Keep that order: taking d_lock while holding
        // d_validatorLock elsewhere could deadlock.
        parameters.validator         = validator();
        parameters.clock             = d_modelClock;
        info->model = std::allocate_shared<Model>(alloc, std::move(parameters), d_allocator_p);
        // Set once, for the subscription that creates the model; later ones join without changing
        // it.
        info->model->setSubscriber(subscriber);
        isNew = true;
    }
    subscription->resolved = info;
    // Balanced by the decrement in unsubscribe, which stops the model when the count reaches zero.
    ++info->subscriptionCount;
    // A local reference keeps the model usable after a forced stop has erased its table entry.
    const std::shared_ptr<Model> model = info->model;

    KIVL_LOG_INFO << "SUBSCRIBE(" << prefix << ", " << subscriberName << "_RECAP_"
                  << recapRequestId << ") -> SUBSCRIBE_RESPONSE(" << "MM" << "_MOD_"
                  << model->modelId() << ", " << "MM" << "_SEQ_" << model->sequenceId() << ")";
    const bool wantsRecap = recapRequestId != k_NO_ID;
    if (wantsRecap) {
        // The recap request has to be registered before the response goes out, since the delivery
        // may run inside sendResponse and take it back. The result is kept in a variable so that
        // the call does not depend on the assertion being evaluated.
        const bool recapManagerCreated = model->addRecapRequest(recapRequestId);
        KYRS_ASSERT_OPT(recapManagerCreated);
    }
    kyrma::ManagedPtr<moqit::SubscriberResponse> response = d_responsePool->getObject();
    response->type       = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    response->status     = moqit::SubscriberResponse::e_SUCCESS;
    response->publisher  = this;
    response->modelId    = model->modelId();
    response->requestId  = requestId;
    // Provisional: sendResponse reads the number again at the moment of delivery.
    response->sequenceId = model->sequenceId();
    model->fieldMap(response.get());
    const std::vector<int> ids = responseGroupIds(*model, groups, false);
    response->groupIds.assign(ids.begin(), ids.end());
    // Handed over before the publisher is told to start or change the model, so the answer is on
    // its way ahead of anything that call sets off.
    sendResponse(model, subscriber, std::move(response), recapRequestId);

    // Stays zero when the model already had every name, in which case the publisher is not called.
    std::int32_t rc = 0;
    if (isNew) {
        KIVL_LOG_INFO << "SUBSCRIBE(" << prefix << ") -> START_MODEL(" << "Model: " << descriptor
                      << ")";
        rc = startModel(model, fields, groups);
    }
    else if (!addedFields.empty() || !addedGroups.empty()) {
        KIVL_LOG_INFO << "SUBSCRIBE(" << prefix << ") -> CHANGE_MODEL(" << "Model: " << descriptor
                      << ", AddedFields: " << PrintUtil::Names{addedFields}
                      << ", AddedGroups: " << PrintUtil::Names{addedGroups} << ")";
        rc = changeModel(model, addedFields, {}, addedGroups, {});
    }
    // A refusal brings down the whole model, including its other subscriptions. The success
    // response has already been handed over, so subscribers hear of it through a publisher-lost
    // event. The locked variant is needed because d_lock is already held.
    if (rc != 0) {
        forciblyStopModelLocked(descriptor, false);
        return;
    }
    // Comes last, so the publisher has been asked to start or extend the model before it is asked
    // to recap it, from 0 to the open end.
    if (wantsRecap) {
        KIVL_LOG_INFO << "SUBSCRIBE(" << prefix << ", " << subscriberName << "_RECAP_"
                      << recapRequestId << ") -> RECAP_MODEL(" << "Model: " << descriptor << ")";
        recapModel(model, fields, groups, 0, Model::k_OPEN_END, recapRequestId);
    }
}

void ModelNameManager::sendResponse(const std::shared_ptr<Model>                &model,
                                    moqip::Subscriber2                          *subscriber,
                                    kyrma::ManagedPtr<moqit::SubscriberResponse> response,
                                    std::uint32_t                                recapRequestId)
{
    // std::function needs a copyable target: the response travels shared,
    // with its pool, which goes only after the response (member order).
    struct Held {
        std::shared_ptr<moqit::RecordPool<moqit::SubscriberResponse>> pool;
        kyrma::ManagedPtr<moqit::SubscriberResponse>                  response;
    };
    // The delivery moves the response out of the shared holder, so it must be run just once.
    auto held       = std::make_shared<Held>(Held{d_responsePool, std::move(response)});
    // Taken at hand-over, not at delivery: a stop in between replaces the manager's validator, but
    // this copy stays invalidated.
    auto validity   = validator();
    auto delivery   = [model, subscriber, held, validity, recapRequestId] {
        // A publisher may run this after the manager stopped: then the
        // subscriber is not ours to call any more.
        moxu::AtomicValidatorGuard entry(validity.get());
        if (validity && !entry.isValid()) {
            KIVL_LOG_DEBUG << "Dropping a response to a subscription of a stopped "
                              "ModelNameManager."
                           << "  ModelId: " << model->modelId();
            // Gives up the undelivered response now, without waiting for the publisher to destroy
            // the callable.
            held->response.reset();
            return;
        }
        std::uint64_t sequenceId;
        {
            // The number is read and the response handed over under one lock, so no other holder
            // of the delivery lock can get in between and make the number stale.
            std::lock_guard<std::mutex> guard(model->deliveryLock());
            sequenceId             = model->sequenceId();
            // Overwrites the value from when the response was built. If the model stood at 0 then
            // and has moved to 3 while the delivery was queued, the subscriber is told 3.
            held->response->sequenceId = sequenceId;
            const bool resubscribe = held->response->type
                                     == moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE;
            if (subscriber) {
                if (resubscribe) {
                    subscriber->onResubscribeResponse(std::move(held->response));
                }
                else {
                    subscriber->onSubscribeResponse(std::move(held->response));
                }
            }
        }
        // Takes back the recap request that onModelResolved registered if the model still stands
        // at sequence 0. Resubscriptions pass k_NO_ID and skip this.
        if (sequenceId == 0 && recapRequestId != k_NO_ID) {
            model->removeRecapRequest(recapRequestId);
        }
    };
    const std::shared_ptr<PublisherWrapper> publisher = model->publisher();
    // The cast also yields null for a model without a publisher, which then takes the direct path.
    // That path runs the subscriber's callback on this thread while the callers hold d_lock, so
    // the callback must not enter a method that locks it.
    if (auto *async = dynamic_cast<AsyncPublisherWrapper *>(publisher.get())) {
        async->execute(std::move(delivery));
    }
    else {
        delivery();   // a publisher without an execution context: deliver now
    }
}

// ---------------------------------------------------------------- Stops

void ModelNameManager::forciblyStopModel(const moqit::ModelDescriptor &resolved, bool flag)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    if (validator && !entry.isValid()) {
        return;
    }
    std::unique_lock<std::shared_mutex> guard(d_lock);
    forciblyStopModelLocked(resolved, flag);
}

// Requires d_lock to be held exclusively by the caller. It tells each subscriber of the model,
// drops the subscriptions, then stops the model; an unknown descriptor is logged and otherwise
// ignored. The flag affects the event's flags and nothing else.
void ModelNameManager::forciblyStopModelLocked(const moqit::ModelDescriptor &resolved, bool flag)
{
    const auto found = d_resolvedModels.find(resolved);
    if (found == d_resolvedModels.end()) {
        KIVL_LOG_INFO << "Tried stopping unknown model." << " Model: " << resolved
                      << ".  The model has probably been unsubscribed already.";
        return;
    }
    KIVL_LOG_INFO << "Forcibly stopping model." << " Model: " << resolved;
    // Keeps the entry alive while the subscriptions that also refer to it are erased.
    const std::shared_ptr<ResolvedModelInfo> info = found->second;
    for (auto it = d_subscriptions.begin(); it != d_subscriptions.end();) {
        // Subscriptions of one model point to the same entry, so comparing pointers is enough.
        if (it->second->resolved != info) {
            ++it;
            continue;
        }
        if (moqip::Subscriber2 *subscriber = it->second->subscriber) {
            kyrma::ManagedPtr<moqit::SubscriberEvent> event = d_eventPool.getObject();
            event->publisher      = this;
            event->subscriptionId = it->first;
            event->type           = moqit::SubscriberEventType::e_PUBLISHER_LOST;
            event->flags          = flag ? moqit::SubscriberEvent::k_FORCED : 0;
            subscriber->onSubscriberEvent(std::move(event));
        }
        // Erasing invalidates the current iterator, so the loop goes on from the one returned and
        // must not increment it.
        it = d_subscriptions.erase(it);
    }
    // The order matters: the model is marked stopped before the publisher hears of it, and the
    // publisher is cleared last because stopModel fetches it from the model.
    info->model->setStopped();
    stopModel(info->model);
    info->model->clearPublisher();
    d_resolvedModels.erase(found);
}

// Leaves the manager usable again: new calls are admitted, but patterns must be registered anew
// before a subscription can be served.
void ModelNameManager::stopModels()
{
    stopModelsImpl(true);
}

// Cuts off bound handlers first, then stops the models and empties the tables. Subscribers receive
// no event on this path, unlike in forciblyStopModelLocked.
void ModelNameManager::stopModelsImpl(bool renewValidator)
{
    std::shared_ptr<moxu::AtomicValidator> old;
    {
        std::lock_guard<std::mutex> guard(d_validatorLock);
        old = d_validator;
    }
    if (old) {
        // Called with neither lock held, so threads asking for the validator are not blocked by
        // it. Until the replacement below, they get the invalidated one and turn back.
        old->invalidate();
    }
    {
        // Handlers bound from now on get a fresh record; those bound before
        // keep the invalidated one and are cut off for good.
        std::lock_guard<std::mutex> guard(d_validatorLock);
        d_validator = renewValidator ? std::make_shared<moxu::AtomicValidator>() : nullptr;
    }
    std::unique_lock<std::shared_mutex> guard(d_lock);
    if (!d_resolvedModels.empty()) {
        KIVL_LOG_INFO << "Stopping ModelNameManager with running models.  "
                         "Calling stopModels."
                      << "  NumModels: " << d_resolvedModels.size();
        for (auto &[descriptor, info] : d_resolvedModels) {
            info->model->setStopped();
            // Comes between the other two steps for the same reason as in a forced stop: the
            // publisher is still needed here.
            stopModel(info->model);
            info->model->clearPublisher();
        }
    }
    d_publishedModels.clear();
    d_resolvedModels.clear();
    d_subscriptions.clear();
    // Model ids restart, so an id identifies a model only between two stops.
    d_nextModelId = 1;
}

// ---------------------------------------------------------------- Model requests

std::int32_t ModelNameManager::startModel(const std::shared_ptr<Model> &model,
                                          const Names                  &fields,
                                          const Names                  &groups)
{
    const std::shared_ptr<PublisherWrapper> publisher = model->publisher();
    auto request = std::allocate_shared<moqat::StartModelRequest>(
        std::pmr::polymorphic_allocator<char>(d_allocator_p), model->modelName(),
        tagsOf(model->descriptor()), fields, groups, d_allocator_p);
    // A model whose publisher has been cleared yields -1, which onModelResolved treats like a
    // refusal by the publisher.
    return publisher ? publisher->startModel(model, request) : -1;
}

// The lists carry differences, not the full state of the model. As in startModel, -1 stands for a
// model without a publisher.
std::int32_t ModelNameManager::changeModel(const std::shared_ptr<Model> &model,
                                           const Names                  &addedFields,
                                           const Names                  &removedFields,
                                           const Names                  &addedGroups,
                                           const Names                  &removedGroups)
{
    const std::shared_ptr<PublisherWrapper> publisher = model->publisher();
    auto request = std::allocate_shared<moqat::ChangeModelRequest>(
        std::pmr::polymorphic_allocator<char>(d_allocator_p), model->modelName(),
        tagsOf(model->descriptor()), addedFields, removedFields, addedGroups, removedGroups,
        d_allocator_p);
    return publisher ? publisher->changeModel(model, request) : -1;
}

void ModelNameManager::recapModel(const std::shared_ptr<Model> &model,
                                  const Names                  &fields,
                                  const Names                  &groups,
                                  std::uint64_t                 beginSeqId,
                                  std::uint64_t                 endSeqId,
                                  std::uint32_t                 requestId)
{
    auto request = std::allocate_shared<moqat::RecapModelRequest>(
        std::pmr::polymorphic_allocator<char>(d_allocator_p), model->modelName(),
        tagsOf(model->descriptor()), fields, groups, beginSeqId, endSeqId, requestId,
        d_allocator_p);
    // There is no result to report: without a publisher the recap request is dropped silently.
    if (const std::shared_ptr<PublisherWrapper> publisher = model->publisher()) {
        publisher->recapModel(model, request);
    }
}

// Has to run before clearPublisher, otherwise the publisher never learns of the stop.
void ModelNameManager::stopModel(const std::shared_ptr<Model> &model)
{
    const std::shared_ptr<PublisherWrapper> publisher = model->publisher();
    auto request = std::allocate_shared<moqat::StopModelRequest>(
        std::pmr::polymorphic_allocator<char>(d_allocator_p), model->modelName(),
        tagsOf(model->descriptor()), d_allocator_p);
    if (publisher) {
        publisher->stopModel(model, request);
    }
}

// ---------------------------------------------------------------- Changes

bool ModelNameManager::resubscribe(moqip::Subscriber2           *subscriber,
                                   std::uint32_t                 requestId,
                                   std::uint64_t                 subscriptionId,
                                   const moqit::ModelDescriptor &requested,
                                   const Names                  &fields)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    if (validator && !entry.isValid()) {
        return false;
    }
    const char            *subscriberName = nameOf(subscriber);
    const SubscriptionName prefix{subscriberName, subscriptionId};
    std::unique_lock<std::shared_mutex> guard(d_lock);
    const auto found = d_subscriptions.find(subscriptionId);
    if (found == d_subscriptions.end()) {
        KIVL_LOG_INFO << "RESUBSCRIBE(" << prefix << ") -| UNKNOWN_SUBSCRIPTION";
        return true;
    }
    SubscribedModelInfo &subscription = *found->second;
    ResolvedModelInfo   &info         = *subscription.resolved;
    Names                added;
    Names                removed;
    // Compares the stored fields with the new ones. The record's own list is passed by pointer,
    // and no other statement here stores the new fields.
    moqu::ModelNameUtil::diff(&added, &removed, &subscription.fields, fields);
    Names lost;
    Names gained;
    // Turns this subscription's changes into changes of the model. Say it had X and Y, another one
    // holds Y, and it now asks for Z: X and Y are removed and Z added, but lost is only X, as Y is
    // still in use.
    info.fieldCounts.remove(&lost, removed);
    info.fieldCounts.add(&gained, added);
    const std::shared_ptr<Model> model = info.model;
    model->modifyFields(gained, lost);
    // The groups are those fixed at subscribe time, as a resubscription changes fields only.
    // Unlike the subscribe response, this one asks for unknown groups to show up as -1.
    const std::vector<int> ids = responseGroupIds(*model, subscription.groups, true);

    KIVL_LOG_INFO << "RESUBSCRIBE(" << prefix << ", " << subscriberName << "_RECAP_" << k_NO_ID
                  << ") -> RESUBSCRIBE_RESPONSE(" << "MM" << "_MOD_" << model->modelId() << ", "
                  << "MM" << "_SEQ_" << model->sequenceId() << ")";
    kyrma::ManagedPtr<moqit::SubscriberResponse> response = d_responsePool->getObject();
    response->type       = moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE;
    response->status     = moqit::SubscriberResponse::e_SUCCESS;
    response->publisher  = this;
    response->modelId    = model->modelId();
    response->requestId  = requestId;
    response->sequenceId = model->sequenceId();
    model->fieldMap(response.get());
    response->groupIds.assign(ids.begin(), ids.end());
    sendResponse(model, subscriber, std::move(response), k_NO_ID);

    KIVL_LOG_INFO << "RESUBSCRIBE(" << prefix << ") -> CHANGE_MODEL(" << "Model: " << requested
                  << ", AddedFields: " << PrintUtil::Names{gained} << ", RemovedFields: " << PrintUtil::Names{lost}
                  << ")";
    // The publisher is called even when both lists are empty, so it sees every accepted
    // resubscription.
    if (changeModel(model, gained, lost, {}, {}) != 0) {
        // This erases the subscription and its model entry, so the references taken above must not
        // be used after it. The local model pointer keeps the descriptor passed here alive.
        forciblyStopModelLocked(model->descriptor(), false);
    }
    return false;
}

// Returns true if the id is unknown and false otherwise, a call turned away by the validator
// included.
bool ModelNameManager::unsubscribe(moqip::Subscriber2 *subscriber, std::uint64_t subscriptionId)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    if (validator && !entry.isValid()) {
        return false;
    }
    const SubscriptionName              prefix{nameOf(subscriber), subscriptionId};
    std::unique_lock<std::shared_mutex> guard(d_lock);
    const auto                          found = d_subscriptions.find(subscriptionId);
    if (found == d_subscriptions.end()) {
        KIVL_LOG_INFO << "UNSUBSCRIBE(" << prefix << ") -| UNKNOWN_SUBSCRIPTION";
        return true;
    }
    // Shared copies, because the table entries behind them are erased before the function ends.
    const std::shared_ptr<SubscribedModelInfo> subscription = found->second;
    const std::shared_ptr<ResolvedModelInfo>   info         = subscription->resolved;
    const std::shared_ptr<Model>               model        = info->model;
    // While others remain, just the names nobody else uses are withdrawn. With subscriptions on X
    // and on X and Y, ending the second removes Y; ending the first instead changes nothing, and
    // the publisher is not called.
    if (--info->subscriptionCount > 0) {
        Names lostFields;
        Names lostGroups;
        info->fieldCounts.remove(&lostFields, subscription->fields);
        info->groupCounts.remove(&lostGroups, subscription->groups);
        if (lostFields.empty() && lostGroups.empty()) {
            KIVL_LOG_INFO << "UNSUBSCRIBE(" << prefix << ") -> NO_CHANGE";
        }
        else {
            model->modifyFields({}, lostFields);
            model->modifyGroups({}, lostGroups);
            KIVL_LOG_INFO << "UNSUBSCRIBE(" << prefix << ") -> CHANGE_MODEL(" << "Model: "
                          << model->descriptor() << ", RemovedFields: " << PrintUtil::Names{lostFields}
                          << ", RemovedGroups: " << PrintUtil::Names{lostGroups} << ")";
            changeModel(model, {}, lostFields, {}, lostGroups);
        }
    }
    else {
        KIVL_LOG_INFO << "UNSUBSCRIBE(" << prefix << ") -> STOP_MODEL(" << "Model: "
                      << model->descriptor() << ")";
        // The last subscription is gone, so the counts are left as they are: they disappear with
        // the entry.
        model->setStopped();
        stopModel(model);
        model->clearPublisher();
        d_resolvedModels.erase(model->descriptor());
    }
    d_subscriptions.erase(subscriptionId);
    return false;
}

bool ModelNameManager::recap(moqip::Subscriber2 *subscriber,
                             std::uint64_t       subscriptionId,
                             const Names        &fields,
                             std::uint32_t       requestId,
                             std::uint64_t       beginSeqId,
                             std::uint64_t       endSeqId)
{
    const auto                 validator = this->validator();
    moxu::AtomicValidatorGuard entry(validator.get());
    if (validator && !entry.isValid()) {
        return false;
    }
    const SubscriptionName              prefix{nameOf(subscriber), subscriptionId};
    // A shared lock is enough, since the tables are only read, and it keeps the model from being
    // stopped and erased during the call.
    std::shared_lock<std::shared_mutex> guard(d_lock);
    const auto                          found = d_subscriptions.find(subscriptionId);
    if (found == d_subscriptions.end()) {
        KIVL_LOG_INFO << "RECAP(" << prefix << ") -| UNKNOWN_SUBSCRIPTION";
        return true;
    }
    const SubscribedModelInfo   &subscription = *found->second;
    const std::shared_ptr<Model> model        = subscription.resolved->model;
    KIVL_LOG_INFO << "RECAP(" << prefix << ") -> RECAP_MODEL(" << "Model: " << model->descriptor()
                  << ")";
    const bool recapManagerCreated = model->addRecapRequest(requestId);
    KYRS_ASSERT_OPT(recapManagerCreated);
    // The fields come from the request, while the groups are those of the subscription, so a recap
    // cannot reach groups it was not subscribed to.
    recapModel(model, fields, subscription.groups, beginSeqId, endSeqId, requestId);
    return false;
}

}  // namespace moqsdk
