/*
 * Translates between one peer session and the local engine, in both directions. Messages from the
 * peer become pooled requests, responses, events and data for the engine; what the engine hands
 * back is written to the session as control messages or data blobs. The object logs on to the
 * engine as publisher and as subscriber, and an optional resolved-model manager takes the peer's
 * requests in the engine's place. When a monitor is configured, the maps of subscriptions, pending
 * subscribes and model byte counters are kept under d_lock, which is released before calls to the
 * engine or the session. start logs on and registers patterns; stop logs off and releases the
 * monitor's handles.
 */
#include <moqtcp_pubsub2.h>

#include <moqtcp_session.h>
#include <moqtcp_sessionconfig.h>
#include <moqtcp_sessionfactoryutil.h>

#include <moqmsg_buffersource.h>
#include <moqmsg_controlmessage.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_writeutil.h>
#include <moqip_engine.h>
#include <moqip_publisherproperties.h>
#include <moqu_modelnameutil.h>
#include <moxu_blobposition.h>
#include <moxu_machinestatemanager.h>
#include <moxu_symbol.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kypc_hvhost.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>

#include <new>
#include <ostream>
#include <type_traits>
#include <string_view>

namespace moqtcp {
namespace {

KIVL_LOG_SET_CATEGORY("MOQ.TCP.PUBSUB2");

constexpr std::int64_t k_THROTTLE_PERIOD = 10000LL * 1000000LL;  // 10 s in ns
// How many failures are logged in each period; further ones are only counted.
constexpr std::int64_t k_THROTTLE_BURST  = 1;

// Backs a short-lived control message. Declare it before the message that draws on it, so that the
// message is destroyed first.
typedef kemma::LocalSequentialAllocator<2048> MessageScratch;
typedef kemma::LocalSequentialAllocator<1024> RequestScratch;

// The interned empty name that stands for every pattern of a publisher.
const moxu::Symbol &everyPattern()
{
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid.
    static const moxu::Symbol empty{std::string_view()};
    return empty;
}

// Tags are added without clearing `to` first. The argument types pick the overload: this one goes
// from wire to engine, the next from engine to wire.
void copyModel(moqit::ModelDescriptor *to, const moqmsg::Model &from)
{
    to->name = moxu::Symbol(from.modelName());
    for (const moqmsg::Tag &tag : from.tags().tags()) {
        to->setTag(tag.name(), tag.value());
    }
}

void copyModel(moqmsg::Model *to, const moqit::ModelDescriptor &from)
{
    to->modelName() = from.name.str();
    for (const auto &[name, value] : from.tags) {
        moqmsg::Tag &tag = to->tags().tags().emplace_back();
        tag.name()       = name.str();
        tag.value()      = value.str();
    }
}

template <class FIELDS>
void copyFields(moqmsg::FieldList *to, const FIELDS &from)
{
    for (const moxu::Symbol &field : from) {
        to->fields().emplace_back(field.str());
    }
}

void copyFields(moqit::FieldSet *to, const moqmsg::FieldList &from)
{
    for (const auto &field : from.fields()) {
        to->insert(moxu::Symbol(field));
    }
}

// A configured clock wins over the timer. It must count nanoseconds, because the result is
// measured against k_THROTTLE_PERIOD.
std::int64_t nowOf(const SessionConfig &config)
{
    return config.clock ? config.clock() : kyrs::HighResolutionTimer::nanoseconds();
}

// Holds only a reference, so it must be printed while the blob is still alive, as in a single log
// statement.
struct PubSubRangePrint {
    const kuwb::Blob &blob;
};

std::ostream &operator<<(std::ostream &stream, const PubSubRangePrint &print)
{
    return moxu::BlobPositionUtil::printRange(stream, print.blob, 1024);
}

struct PubSubHexPrint {
    const kuwb::Blob &blob;
};

std::ostream &operator<<(std::ostream &stream, const PubSubHexPrint &print)
{
    return kuwb::BlobUtil::hexDump(stream, print.blob);
}

// `text` names the missing configuration member, so the violation report says which one was null.
void require(const void *field, const char *text)
{
    if (!field) {
        kyrs::Assert::invokeViolationHandler(text, __FILE__, __LINE__);
    }
}

// An update or recap whose header does not load is logged and refused with
// the loader's code.
[[gnu::cold, gnu::noinline]] int warnBadHeader(int rc, const kuwb::Blob &message)
{
    // Kept cold and out of line so that the update path carries little more than the call.
    // Returning rc unchanged lets a caller log and leave in one statement.
    KIVL_LOG_WARN << "Couldn't load message header." << "  Ret: " << rc << ", Message: "
                  << PubSubRangePrint{message};
    return rc;
}

// A pooled request of `type` from `subscriber`; the caller fills the rest.
kyrma::ManagedPtr<moqit::PublisherRequest> newRequest(const SessionConfig          &c,
                                                      moqit::PublisherRequest::Type type,
                                                      moqip::Subscriber2           *subscriber)
{
    kyrma::ManagedPtr<moqit::PublisherRequest> request = c.publisherRequestPool->getObject();
    request->type                                      = type;
    request->subscriber                                = subscriber;
    return request;
}

// The fields that updates and recaps fill alike.
void fillData(moqit::SubscriberData       *data,
              moqit::SubscriberData::Type  type,
              std::uint32_t                modelId,
              moqip::Publisher2           *publisher,
              const kuwb::Blob            &message)
{
    data->type      = type;
    data->modelId   = modelId;
    data->publisher = publisher;
    data->message   = message;
}

}  // namespace

PubSub2::PubSub2(Session *session, kyrma::Allocator *allocator)
: d_session_p(session)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    // The engine and these four pools are dereferenced later without a check, so a missing one is
    // reported here, before any traffic. The resolve response pool is not required:
    // receiveResolveResponse can do without it.
    const SessionConfig &c = config();
    require(c.engine, "config.engine()");
    require(c.publisherRequestPool, "config.publisherRequestPool()");
    require(c.subscriberDataPool, "config.subscriberDataPool()");
    require(c.subscriberEventPool, "config.subscriberEventPool()");
    require(c.subscriberResponsePool, "config.subscriberResponsePool()");
    // Index 0 is the publisher side and 1 the subscriber side of the same session. Without a
    // factory both handles stay null.
    if (c.handleFactory) {
        d_publisherHandle  = c.handleFactory->createHandle(0, c.sessionId);
        d_subscriberHandle = c.handleFactory->createHandle(1, c.sessionId);
    }
    // The manager is made unless both ends can resolve models themselves. With modelResolution on
    // here but no support at the peer, bothResolve is false and a manager is created if there is a
    // factory.
    const bool bothResolve = c.modelResolution && c.peerFeatures.supportsModelResolution;
    if (!bothResolve && c.resolvedModelManagerFactory) {
        d_resolvedModelManager = c.resolvedModelManagerFactory(c.engine, this, this, d_allocator_p);
    }
}

PubSub2::~PubSub2() = default;

// The configuration belongs to the session, which must therefore outlive this object.
const SessionConfig &PubSub2::config() const
{
    return d_session_p->config();
}

// ---- moqip::Publisher2

const char *PubSub2::name() const
{
    // Empty until start has built the name.
    return d_name.c_str();
}

bool PubSub2::isBroker() const
{
    return config().peerFeatures.isBroker;
}

std::int32_t PubSub2::sessionId() const
{
    return config().sessionId;
}

const std::shared_ptr<void> &PubSub2::publisherHandle() const
{
    return d_publisherHandle;
}

moqip::Subscriber2 *PubSub2::subscriber() const
{
    // With a manager, its subscriber stands for this session toward callers. publisher(), by
    // contrast, returns this object in either case.
    if (d_resolvedModelManager.subscriber) {
        return d_resolvedModelManager.subscriber;
    }
    // The accessor is const but hands out a mutable interface pointer, hence the cast.
    return const_cast<PubSub2 *>(this);
}

const std::shared_ptr<void> &PubSub2::subscriberHandle() const
{
    return d_subscriberHandle;
}

moqip::Publisher2 *PubSub2::publisher() const
{
    return const_cast<PubSub2 *>(this);
}

// ---- Life

void PubSub2::start()
{
    const SessionConfig &c = config();
    // The name is built before the logons, so that name() already answers if the engine asks
    // during them.
    SessionFactoryUtil::peerName(&d_name, c.peerFeatures, c.identity ? &*c.identity : nullptr, c.sessionId);
    c.engine->logonSubscriber(this);
    c.engine->logonPublisher(this);
    if (d_resolvedModelManager.subscriber) {
        c.engine->logonSubscriber(d_resolvedModelManager.subscriber);
    }

    std::vector<std::string> patterns;
    const Features &peer = c.peerFeatures;
    // Gives requests that name a host a way to this broker. A machine "alpha" with alias "a1" and
    // number 42 yields "@host=alpha.*", "@host=a1.*" and "@host=42.*"; without a host database, or
    // when the lookup finds nothing, only the first is made.
    if (c.registerHostPatterns && peer.isBroker && !peer.machineName.empty()) {
        patterns.push_back("@host=" + std::string(peer.machineName) + ".*");
        if (c.hostDatabase) {
            if (const auto entry = c.hostDatabase->lookup(peer.machineName)) {
                if (!entry->aliasView().empty()) {
                    patterns.push_back("@host=" + std::string(entry->aliasView()) + ".*");
                }
                patterns.push_back("@host=" + std::to_string(entry->number()) + ".*");
            }
        }
    }
    // A pid of 0 is the default and counts as not given. A service with pid 1234 yields
    // "@pid=1234.*".
    if (c.registerPidPattern && peer.isService && peer.pid != 0) {
        patterns.push_back("@pid=" + std::to_string(peer.pid) + ".*");
    }
    // Comes after logonPublisher, so the engine knows this publisher before it gets patterns for
    // it.
    for (const std::string &pattern : patterns) {
        c.engine->registerPublisher(this, moxu::Symbol(pattern), moqip::PublisherProperties());
    }
}

void PubSub2::stop(bool graceful)
{
    const SessionConfig &c = config();
    // The manager's subscriber was logged on by start in addition to this object, so it needs a
    // logoff of its own.
    if (d_resolvedModelManager.subscriber) {
        c.engine->logoffSubscriber(d_resolvedModelManager.subscriber);
    }
    c.engine->logoffSubscriber(this);
    c.engine->logoffPublisher(this, graceful);
    if (c.monitor) {
        // Taken only after the logoffs: a callback the engine makes during them, such as
        // onSubscriberEvent, may need this non-recursive lock itself.
        std::lock_guard<std::mutex> guard(d_lock);
        for (const auto &[id, entry] : d_subscriptions) {
            c.monitor->subscriptionRemoved(entry.handle);
        }
        d_subscriptions.clear();  // so that no later call releases a handle twice
        d_pendingSubscribes.clear();
    }
}

int PubSub2::registerModelName(const moqmsg::ModelNameRegistration &registration)
{
    const SessionConfig        &c = config();
    moqip::PublisherProperties properties;
    properties.priority = registration.priorityGroup();
    if (c.computeDataCenter) {
        const std::string_view peer = d_session_p->peerDescription();
        // Cuts the port off the peer description: "alpha:8000" gives "alpha". Without a colon find
        // returns npos and substr keeps the whole text.
        const std::string      host(peer.substr(0, peer.find(':')));
        properties.dataCenter = SessionFactoryUtil::dataCenterOf(c.hostDatabase, host);
        if (c.machineStateManager) {
            c.machineStateManager->getMachineState(host);
            properties.machine = std::make_shared<const std::string>(host);
        }
    }
    // Only a broker's own statement of distance counts, with 1 when it gives none. Any other peer
    // is put at distance 0, whatever the registration says.
    if (c.peerFeatures.isBroker) {
        properties.publisherDistance = registration.publisherDistance().value_or(1);
    }
    else {
        properties.publisherDistance = 0;
    }
    return c.engine->registerPublisher(this, moxu::Symbol(registration.modelName()), properties);
}

// ---- Requests from the peer

void PubSub2::forward(kyrma::ManagedPtr<moqit::PublisherRequest> request)
{
    // With a manager the peer's requests go to it and not directly to the engine. The request is
    // moved on, so a caller must not touch it afterwards.
    if (d_resolvedModelManager.publisher) {
        d_resolvedModelManager.publisher->processRequest(std::move(request));
    }
    else {
        static_cast<moqip::Publisher2 *>(config().engine)->processRequest(std::move(request));
    }
}

// Returns 0 when the session took the message. processRequest and onSubscribeResponse depend on
// this code to undo or answer what the peer will not see; the other callers ignore it.
int PubSub2::write(const moqmsg::ControlMessage &message)
{
    return d_session_p->sendControlMessage(message);
}

// Answers the peer directly, without the engine learning of the request. Subscribe and resubscribe
// differ only in the kind of answer. The result is -1 even if the answer could not be written, so
// callers can return it as their own failure code.
template <class MESSAGE>
int PubSub2::rejectSubscription(const MESSAGE &message, const std::string &description)
{
    MessageScratch         scratch;
    moqmsg::ControlMessage answer(&scratch);
    moqmsg::Error         *error;
    if constexpr (std::is_same_v<MESSAGE, moqmsg::Subscribe>) {
        moqmsg::SubscribeResponse &response = answer.makeSubscribeResponse();
        response.requestId()                = message.requestId();
        error                               = &response.error().emplace(&scratch);
    }
    else {
        moqmsg::ResubscribeResponse &response = answer.makeResubscribeResponse();
        response.requestId()                  = message.requestId();
        error                                 = &response.error().emplace(&scratch);
    }
    error->code()        = moqmsg::ErrorCode::e_UNKNOWN;
    error->description() = description;
    // The same request would be refused again, so the peer is told not to retry.
    error->retryable()   = false;
    write(answer);
    return -1;
}

// Fills what subscribe and resubscribe have in common. On -1 the peer has already been sent the
// rejection, so the caller only has to return; its pooled request is released when the pointer
// goes out of scope.
template <class MESSAGE>
int PubSub2::fillRequest(moqit::PublisherRequest *request,
                         const MESSAGE           &message,
                         const Identity          *identity,
                         const char              *warning)
{
    request->subscriber     = this;
    request->requestId      = message.requestId();
    request->subscriptionId = message.subscriptionId();
    copyModel(&request->model, message.model());
    // A peer may send the reserved k_NO_ID value in place of leaving the field out; both mean that
    // no recap is asked for.
    if (message.recapRequestId() && *message.recapRequestId() != moqit::PublisherRequest::k_NO_ID) {
        request->recapRequestId = *message.recapRequestId();
    }
    // An identity sent with the message takes precedence over the session's. If there is neither,
    // the model name is forwarded as it came, placeholders included.
    if (!identity && config().identity) {
        identity = &*config().identity;
    }
    if (identity) {
        // The identity has to be in the tags before the substitution, which takes its values from
        // them.
        moqu::ModelNameUtil::applyIdentity(&request->model.tags, *identity);
        if (!moqu::ModelNameUtil::substituteVariables(&request->model.name, request->model.tags)) {
            MessageScratch         scratch;
            // The request is copied into a control message because that is the type the log stream
            // prints.
            moqmsg::ControlMessage printed(&scratch);
            if constexpr (std::is_same_v<MESSAGE, moqmsg::Subscribe>) {
                printed.makeSubscribe() = message;
            }
            else {
                printed.makeResubscribe() = message;
            }
            KIVL_LOG_WARN << warning << "  Request: " << printed;
            return rejectSubscription(message, "Couldn't replace all system value placeholders in modelName");
        }
    }
    return 0;
}

// Each refusal comes before the monitor and the engine are involved, so a rejected subscribe
// leaves nothing behind to undo.
int PubSub2::receiveSubscribe(const moqmsg::Subscribe &message, const Identity *identity)
{
    const SessionConfig &c       = config();
    auto                 request = c.publisherRequestPool->getObject();
    request->type                = moqit::PublisherRequest::e_SUBSCRIBE;
    if (fillRequest(request.get(), message, identity,
                    "Rejecting subscription because not all system value "
                    "placeholders in modelName could be replaced.")) {
        return -1;
    }
    if (c.subscriptionAuthorizer) {
        std::string error;
        if (!c.subscriptionAuthorizer(&error, c.peerFeatures, message.model())) {
            return rejectSubscription(message, error);
        }
    }
    copyFields(&request->fields, message.fieldList());
    request->distance = message.distance();
    // Recorded before the request is forwarded, because the answer may come back at once and
    // onSubscribeResponse looks these entries up. The lock ends with this block, since that answer
    // would take it again.
    if (c.monitor) {
        std::lock_guard<std::mutex> guard(d_lock);
        // The engine's answer is matched by request id, while the entries are kept by subscription
        // id; this map leads from one to the other.
        d_pendingSubscribes[message.requestId()] = message.subscriptionId();
        SubscriptionEntry &entry = d_subscriptions.try_emplace(message.subscriptionId()).first->second;
        const Features    &peer  = c.peerFeatures;
        entry.handle = c.monitor->subscriptionAdded(peer.machineNumber, peer.task, peer.pid, request->model, -1,
                                                    this, message.subscriptionId());
        // Keeps a copy of the model, as the monitor wants it again when the model id is assigned
        // and the request has been moved away by then.
        entry.model  = request->model;
    }
    forward(std::move(request));
    return 0;
}

// Adds nothing to the monitor's bookkeeping: an entry that an earlier subscribe made under the
// same subscription id stays as it is.
int PubSub2::receiveResubscribe(const moqmsg::Resubscribe &message, const Identity *identity)
{
    auto request  = config().publisherRequestPool->getObject();
    request->type = moqit::PublisherRequest::e_RESUBSCRIBE;
    if (fillRequest(request.get(), message, identity,
                    "Rejecting resubscription because not all system "
                    "value placeholders in modelName could be replaced.")) {
        return -1;
    }
    copyFields(&request->fields, message.fieldList());
    forward(std::move(request));
    return 0;
}

// The caller must hold d_lock and have checked that there is a monitor. An unknown id does
// nothing, so an unsubscribe that follows a lost publisher does not release the handle a second
// time.
void PubSub2::removeSubscriptionLocked(std::uint64_t subscriptionId)
{
    const auto found = d_subscriptions.find(subscriptionId);
    if (found != d_subscriptions.end()) {
        config().monitor->subscriptionRemoved(found->second.handle);
        d_subscriptions.erase(found);
    }
}

int PubSub2::receiveUnsubscribe(const moqmsg::Unsubscribe &message)
{
    const SessionConfig &c       = config();
    auto                 request = newRequest(c, moqit::PublisherRequest::e_UNSUBSCRIBE, this);
    request->subscriptionId = message.subscriptionId();
    if (c.monitor) {
        std::lock_guard<std::mutex> guard(d_lock);
        // If the subscribe is still unanswered, its pending entry stays. The late answer then
        // finds no subscription and assigns no model id.
        removeSubscriptionLocked(message.subscriptionId());
    }
    forward(std::move(request));
    return 0;
}

int PubSub2::receiveRecapRequest(const moqmsg::RecapRequest &message)
{
    // The request id travels with the recap: the data that answers it carries the id in its
    // header, where receiveRecap reads it.
    auto request = newRequest(config(), moqit::PublisherRequest::e_RECAP_REQUEST, this);
    request->requestId      = message.requestId();
    request->subscriptionId = message.subscriptionId();
    request->beginSeqId     = message.beginSeqId();
    request->endSeqId       = message.endSeqId();
    copyFields(&request->fields, message.fields());
    forward(std::move(request));
    return 0;
}

int PubSub2::receiveUpdateSubscription(const moqmsg::UpdateSubscription &message)
{
    auto request = newRequest(config(), moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION, this);
    request->subscriptionId = message.subscriptionId();
    request->distance       = message.distance();
    forward(std::move(request));
    return 0;
}

int PubSub2::receiveSetModelNamePriorityGroup(const moqmsg::SetModelNamePriorityGroup &message)
{
    // Only the priority is set here; the other properties keep the values they are constructed
    // with.
    moqip::PublisherProperties properties;
    properties.priority = message.priorityGroup();
    return config().engine->updatePublisher(this, moxu::Symbol(message.modelName()), properties);
}

int PubSub2::receiveSetLoad(const moqmsg::SetLoad &message)
{
    moqip::PublisherProperties properties;
    properties.load = message.load();
    // Load concerns the peer as a whole and not one model name, so it is applied under the name
    // that stands for all its patterns.
    return config().engine->updatePublisher(this, everyPattern(), properties);
}

int PubSub2::receiveSetPublisherDistance(const moqmsg::SetPublisherDistance &message)
{
    // The same rule as in registerModelName, where a peer that is not a broker stays at distance
    // 0. Nothing reaches the engine in this case.
    if (!config().peerFeatures.isBroker) {
        KIVL_LOG_WARN << "[MOQ WARNING] " << "Received 'SetPublisherDistance' message from "
                      << "non-broker.  Dropping message." << "  Peer: " << d_session_p->peerDescription();
        return -1;
    }
    moqip::PublisherProperties properties;
    properties.publisherDistance = message.publisherDistance();
    return config().engine->updatePublisher(this, moxu::Symbol(message.modelName()), properties);
}

// ---- Answers, events and data from the peer

int PubSub2::receiveModelEvent(const moqmsg::ModelEvent &message)
{
    moqit::SubscriberEventType::Value type;
    switch (message.code()) {
      case moqmsg::ModelEventCode::e_PUBLISHER_NOT_FOUND:
        type = moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND;
        break;
      case moqmsg::ModelEventCode::e_PUBLISHER_LOST:
        type = moqit::SubscriberEventType::e_PUBLISHER_LOST;
        break;
      // Leaves before an event is taken from the pool, and with 0, since an event that is not
      // passed on is no error.
      default:
        return 0;  // BAD_MODELNAME and PUBLISHER_CHANGED mean nothing here
    }
    auto event            = config().subscriberEventPool->getObject();
    event->publisher      = this;
    event->subscriptionId = message.subscriptionId();
    event->type           = type;
    // Flags are optional on the wire. onSubscriberEvent leaves them out when they are 0, so an
    // absent value and 0 come to the same.
    if (message.flags()) {
        event->flags = std::uint32_t(*message.flags());
    }
    config().engine->onSubscriberEvent(std::move(event));
    return 0;
}

// Turns either kind of answer into the engine's response; `type` tells the engine which kind it
// was.
template <class ANSWER>
kyrma::ManagedPtr<moqit::SubscriberResponse> PubSub2::responseOf(const ANSWER &message, int type)
{
    auto response       = config().subscriberResponsePool->getObject();
    response->type      = moqit::SubscriberResponse::Type(type);
    response->publisher = this;
    response->requestId = message.requestId();
    response->modelId   = message.modelId();
    // An error answer carries no usable sequence id, field map or groups, so none of these is
    // filled and the retry flag alone picks the status.
    if (message.error()) {
        response->status      = message.error()->retryable() ? moqit::SubscriberResponse::e_ERROR_RETRYABLE
                                                             : moqit::SubscriberResponse::e_ERROR_NONRETRYABLE;
        response->errorString = message.error()->description();
        return response;
    }
    response->status     = moqit::SubscriberResponse::e_SUCCESS;
    response->sequenceId = message.seqId();
    // A new map for each response, owned through a shared pointer, so it can live on after the
    // pooled response has been given back.
    auto map             = std::make_shared<moqit::FieldMap>(d_allocator_p);
    for (const moqmsg::FieldMapping &mapping : message.fieldMap().mappings()) {
        map->emplace(moxu::Symbol(mapping.name()), std::int32_t(mapping.id()));
    }
    response->fieldMap = std::move(map);
    response->groupIds.clear();
    // No group list means the single group 0, while a list that is present but empty gives no
    // groups at all. A list of 3 and 5 gives exactly these two.
    if (message.groups()) {
        for (std::uint32_t group : message.groups()->groups()) {
            response->groupIds.push_back(int(group));
        }
    }
    else {
        response->groupIds.push_back(0);
    }
    return response;
}

int PubSub2::receiveSubscribeResponse(const moqmsg::SubscribeResponse &message)
{
    config().engine->onSubscribeResponse(responseOf(message, moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE));
    return 0;
}

int PubSub2::receiveResubscribeResponse(const moqmsg::ResubscribeResponse &message)
{
    config().engine->onResubscribeResponse(
        responseOf(message, moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE));
    return 0;
}

int PubSub2::receiveResolveResponse(const moqmsg::ResolveResponse &message)
{
    const SessionConfig &c = config();
    kyrma::ManagedPtr<moqit::ResolveResponse> response;
    // This pool is optional. Without it the response is built in memory from d_allocator_p, and
    // the managed pointer is given the same allocator so that it can destroy and free the object.
    if (c.resolveResponsePool) {
        response = c.resolveResponsePool->getObject();
    }
    else {
        void *memory = d_allocator_p->allocate(sizeof(moqit::ResolveResponse));
        response     = kyrma::ManagedPtr<moqit::ResolveResponse>(
            new (memory) moqit::ResolveResponse(d_allocator_p), d_allocator_p);
    }
    response->publisher      = this;
    response->requestId      = message.requestId();
    response->subscriptionId = message.subscriptionId();
    const int status         = message.status();
    // 1 and 2 pass through by number; any other value is taken as e_SUCCESS.
    response->status = status == 1 || status == 2 ? moqit::ResolveResponse::Status(status)
                                                  : moqit::ResolveResponse::e_SUCCESS;
    copyModel(&response->model, message.resolvedModel());
    c.engine->onResolveResponse(std::move(response));
    return 0;
}

int PubSub2::receiveUpdate(const kuwb::Blob &message)
{
    moqmsg::UpdateHeader header;
    // Only the header is decoded, for the model id. The message itself is passed on whole, so its
    // payload is not parsed here.
    if (const int rc = moqmsg::HeaderUtil::loadUpdateHeader(&header, message)) {
        return warnBadHeader(rc, message);
    }
    auto data = config().subscriberDataPool->getObject();
    fillData(&*data, moqit::SubscriberData::e_UPDATE, header.modelId, this, message);
    config().engine->onUpdate(std::move(data));
    return 0;
}

int PubSub2::receiveRecap(const kuwb::Blob &message)
{
    moqmsg::RecapHeader header;
    if (const int rc = moqmsg::HeaderUtil::loadRecapHeader(&header, message)) {
        return warnBadHeader(rc, message);
    }
    auto data = config().subscriberDataPool->getObject();
    fillData(&*data, moqit::SubscriberData::e_RECAP, header.modelId, this, message);
    // Ties the recap to the request that asked for it; this is the one thing that sets it apart
    // from the handling of an update.
    data->recapRequestId = header.requestId;
    config().engine->onRecap(std::move(data));
    return 0;
}

// ---- Requests toward the peer

void PubSub2::processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request)
{
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    // The request is owned by this function until it returns, so the reference stays good for the
    // failure answer below as well.
    const moqit::PublisherRequest &r = *request;
    switch (r.type) {
      case moqit::PublisherRequest::e_SUBSCRIBE: {
        moqmsg::Subscribe &s = message.makeSubscribe();
        s.requestId()        = r.requestId;
        s.subscriptionId()   = r.subscriptionId;
        copyModel(&s.model(), r.model);
        // The reserved id is not put on the wire; the field is left out, which fillRequest at the
        // other end reads as no recap.
        if (r.recapRequestId != moqit::PublisherRequest::k_NO_ID) {
            s.recapRequestId() = r.recapRequestId;
        }
        copyFields(&s.fieldList(), r.fields);
        s.distance() = r.distance;
      } break;
      case moqit::PublisherRequest::e_RESUBSCRIBE: {
        moqmsg::Resubscribe &s = message.makeResubscribe();
        s.requestId()          = r.requestId;
        s.subscriptionId()     = r.subscriptionId;
        copyModel(&s.model(), r.model);
        if (r.recapRequestId != moqit::PublisherRequest::k_NO_ID) {
            s.recapRequestId() = r.recapRequestId;
        }
        copyFields(&s.fieldList(), r.fields);
      } break;
      case moqit::PublisherRequest::e_UNSUBSCRIBE:
        message.makeUnsubscribe().subscriptionId() = r.subscriptionId;
        break;
      case moqit::PublisherRequest::e_RECAP_REQUEST: {
        moqmsg::RecapRequest &s = message.makeRecapRequest();
        s.requestId()           = r.requestId;
        s.subscriptionId()      = r.subscriptionId;
        copyFields(&s.fields(), r.fields);
        s.beginSeqId() = r.beginSeqId;
        s.endSeqId()   = r.endSeqId;
      } break;
      case moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION: {
        moqmsg::UpdateSubscription &s = message.makeUpdateSubscription();
        s.subscriptionId()            = r.subscriptionId;
        s.distance()                  = r.distance;
      } break;
      default:
        return;  // a request without a type has no message
    }
    // Nothing more to do on success: the peer's answer comes back later through
    // receiveSubscribeResponse or receiveResubscribeResponse.
    if (write(message) == 0) {
        return;
    }
    const bool subscribe   = r.type == moqit::PublisherRequest::e_SUBSCRIBE;
    const bool resubscribe = r.type == moqit::PublisherRequest::e_RESUBSCRIBE;
    // The other request types have no response prepared here, so a failed send ends quietly for
    // them.
    if (!subscribe && !resubscribe) {
        return;
    }
    // Stands in for the answer the peer can no longer give. Without it the subscriber would wait
    // for a request that never left; the retryable status tells it that another attempt may work.
    auto response         = config().subscriberResponsePool->getObject();
    response->type        = subscribe ? moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE
                                      : moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE;
    response->status      = moqit::SubscriberResponse::e_ERROR_RETRYABLE;
    response->errorString = "Send Failed";
    response->requestId   = r.requestId;
    response->publisher   = this;
    if (subscribe) {
        config().engine->onSubscribeResponse(std::move(response));
    }
    else {
        config().engine->onResubscribeResponse(std::move(response));
    }
}

// ---- Deliveries toward the peer

void PubSub2::onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event)
{
    const SessionConfig   &c = config();
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    moqmsg::ModelEvent    &modelEvent = message.makeModelEvent();
    modelEvent.subscriptionId()       = event->subscriptionId;
    switch (event->type) {
      case moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND:
        modelEvent.code() = moqmsg::ModelEventCode::e_PUBLISHER_NOT_FOUND;
        break;
      case moqit::SubscriberEventType::e_PUBLISHER_LOST:
        modelEvent.code() = moqmsg::ModelEventCode::e_PUBLISHER_LOST;
        // The entry is dropped before the event is written, so the monitor is up to date even if
        // the peer cannot be reached. An event for a publisher that was not found leaves the entry
        // in place.
        if (c.monitor) {
            std::lock_guard<std::mutex> guard(d_lock);
            removeSubscriptionLocked(event->subscriptionId);
        }
        break;
      // Returns without writing, so a half-filled event is never sent.
      default:
        return;
    }
    if (event->flags != 0) {
        modelEvent.flags() = std::int32_t(event->flags);
    }
    write(message);
}

// The reverse of responseOf, shared by both kinds of answer. An error does not end it early: the
// sequence id and the rest are still written, and responseOf stops reading at the error.
template <class ANSWER>
void PubSub2::writeAnswer(ANSWER *answer, const moqit::SubscriberResponse &response)
{
    answer->requestId() = response.requestId;
    answer->modelId()   = response.modelId;
    if (response.status != moqit::SubscriberResponse::e_SUCCESS) {
        moqmsg::Error &error = answer->error().emplace(answer->get_allocator());
        error.code()         = moqmsg::ErrorCode::e_UNKNOWN;
        error.description()  = response.errorString;
        error.retryable()    = response.status == moqit::SubscriberResponse::e_ERROR_RETRYABLE;
    }
    answer->seqId()      = response.sequenceId;
    answer->recappable() = true;
    // The field map may be null, for instance in a response made after a failed send.
    if (response.fieldMap) {
        for (const auto &[field, id] : *response.fieldMap) {
            moqmsg::FieldMapping &mapping = answer->fieldMap().mappings().emplace_back();
            mapping.name()                = field.str();
            mapping.id()                  = std::uint32_t(id);
        }
    }
    // An empty list is left out, and responseOf reads a missing list as group 0. Groups 3 and 5
    // are written and read back unchanged.
    if (!response.groupIds.empty()) {
        auto &groups = answer->groups().emplace(answer->get_allocator()).groups();
        for (int group : response.groupIds) {
            groups.push_back(std::uint32_t(group));
        }
    }
}

void PubSub2::onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    const SessionConfig   &c = config();
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    writeAnswer(&message.makeSubscribeResponse(), *response);
    if (c.monitor) {
        std::lock_guard<std::mutex> guard(d_lock);
        // All ones stands for no subscription: if the request id is not pending, the lookup below
        // is meant to find nothing.
        std::uint64_t subscriptionId = ~std::uint64_t(0);
        const auto    pending        = d_pendingSubscribes.find(response->requestId);
        if (pending != d_pendingSubscribes.end()) {
            subscriptionId = pending->second;
            d_pendingSubscribes.erase(pending);  // its answer is on its way now
        }
        const auto found = d_subscriptions.find(subscriptionId);
        if (found != d_subscriptions.end()) {
            c.monitor->subscriptionModelIdAssigned(found->second.handle, found->second.model, response->modelId);
            // The byte counter is fetched from the monitor only for the first subscription on a
            // model. If two subscriptions are both answered with model 7, references goes to 1 and
            // fetches it, then to 2 and reuses it.
            ModelCounter &counter = d_modelCounters[response->modelId];
            if (++counter.references == 1) {
                counter.bytes = c.monitor->modelByteCounter(response->modelId);
            }
        }
    }
    if (write(message) == 0) {
        return;
    }
    // The peer never received the answer and so cannot unsubscribe by itself. The engine is asked
    // to drop the subscription instead, identified by the request id.
    auto request = newRequest(c, moqit::PublisherRequest::e_UNSUBSCRIBE, this);
    request->requestId = response->requestId;
    static_cast<moqip::Publisher2 *>(c.engine)->processRequest(std::move(request));
}

void PubSub2::onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    writeAnswer(&message.makeResubscribeResponse(), *response);
    write(message);
}

void PubSub2::onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response)
{
    const SessionConfig &c = config();
    // The monitor entry goes whatever the status of the response, and before the answer is
    // written.
    if (c.monitor) {
        std::lock_guard<std::mutex> guard(d_lock);
        removeSubscriptionLocked(response->subscriptionId);
    }
    MessageScratch           scratch;
    moqmsg::ControlMessage   message(&scratch);
    moqmsg::ResolveResponse &resolve = message.makeResolveResponse();
    resolve.requestId()              = response->requestId;
    resolve.subscriptionId()         = std::uint32_t(response->subscriptionId);
    const int status                 = response->status;
    resolve.status() = status == 1 || status == 2 ? moqmsg::ResolveStatus::Value(status)
                                                  : moqmsg::ResolveStatus::e_SUCCESS;
    copyModel(&resolve.resolvedModel(), response->model);
    write(message);
}

void PubSub2::onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    if (config().monitor) {
        std::lock_guard<std::mutex> guard(d_lock);
        const auto found = d_modelCounters.find(data->modelId);
        // A model has a counter only once a recorded subscription was answered with its id. The
        // pointer is checked too, as the monitor may have given none.
        if (found != d_modelCounters.end() && found->second.bytes) {
            // Counts the length before options are removed, so a peer without option support may
            // be sent fewer bytes than are counted.
            found->second.bytes->fetch_add(std::uint64_t(data->message.length()));
        }
    }
    sendData(data->message);
}

void PubSub2::onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    // A recap takes the path of an update: its bytes go to the same model counter, and its request
    // id is already inside the message.
    onUpdate(std::move(data));
}

void PubSub2::sendData(const kuwb::Blob &message)
{
    const SessionConfig &c = config();
    // A peer that understands options gets the message untouched, which spares the rewrite.
    if (c.peerFeatures.supportsOptions) {
        d_session_p->sendMessage(message);
        return;
    }
    // The factory for option removal is preferred if one is configured; otherwise the general one
    // supplies the buffers.
    kuwb::BlobBufferFactory *factory =
        c.optionBlobBufferFactory ? c.optionBlobBufferFactory : c.blobBufferFactory;
    moqmsg::BufferSource source(factory, d_allocator_p);
    // The shortened copy goes into a blob of its own, because the message is const here.
    kuwb::Blob           stripped(factory, d_allocator_p);
    const int            rc = moqmsg::WriteUtil::removeOptions(&source, &stripped, message);
    if (rc == 0) {
        d_session_p->sendMessage(stripped);
        return;
    }
    // The message is dropped here, since the peer could not read the options still in it.
    reportOptionRemovalFailure(rc, message);
}

// Logs one failure per period and counts the rest. With five failures in one period the first is
// logged and four are silent. The next failure, at least 10 s after the period began, finds count
// 5, reports 4 skipped, lowers the count to 0 and is then logged as the first of the new period.
void PubSub2::reportOptionRemovalFailure(int rc, const kuwb::Blob &message)
{
    const std::int64_t now   = nowOf(config());
    std::int64_t       start = d_optionErrorPeriodStart.load();
    if (now - start >= k_THROTTLE_PERIOD) {
        const std::int64_t count = d_optionErrorCount.load();
        // Of several threads that see the period end, only the one whose exchange succeeds resets
        // the count and reports.
        if (d_optionErrorPeriodStart.compare_exchange_strong(start, now)) {
            // Subtracts the count that was read and does not store 0, so failures added by other
            // threads in the meantime are kept.
            d_optionErrorCount.fetch_sub(count);
            if (count > k_THROTTLE_BURST) {
                KIVL_LOG_INFO << "THROTTLED_ACTION - resetting throttling " << "counter '"
                              << "d_optionRemovalErrorThrottle" << "' (" << count - k_THROTTLE_BURST
                              << " actions skiped).";
            }
        }
    }
    // fetch_add returns the old value, so adding 1 gives this failure its own place in the period,
    // and two threads cannot both be first.
    if (d_optionErrorCount.fetch_add(1) + 1 <= k_THROTTLE_BURST) {
        KIVL_LOG_WARN << "[MOQ ERROR] " << "Message dropped because removing options failed." << "  Ret: " << rc
                      << ", Message: " << PubSubHexPrint{message};
    }
}

// ---- Bookkeeping

std::size_t PubSub2::numSubscriptions() const
{
    // Stays 0 without a monitor, since entries are made only when there is one.
    std::lock_guard<std::mutex> guard(d_lock);
    return d_subscriptions.size();
}

std::size_t PubSub2::numPendingSubscribes() const
{
    // Counts subscribes that were forwarded and not yet answered; like the subscriptions, they are
    // recorded only for a monitor.
    std::lock_guard<std::mutex> guard(d_lock);
    return d_pendingSubscribes.size();
}

std::size_t PubSub2::numModelCounters() const
{
    // Counts model ids and not references: two subscriptions on model 7 count once.
    std::lock_guard<std::mutex> guard(d_lock);
    return d_modelCounters.size();
}

}  // namespace moqtcp
