/*
 * Gives scripts a client for a message bus session. Script calls are checked, their correlators
 * and topics are turned into correlation ids and headers, and the session is then called; failures
 * are reported through the result datum. Session events take the opposite path: processEvent
 * queues them on the dispatcher, and handleEvent builds a script object from each and passes it to
 * the event callback. A service must have been opened, and its result event handled, before the
 * calls that use the default service work. Script objects used as correlators stay referenced by
 * the client until the last copy of their id is gone. Disposal detaches the dispatcher first, so
 * that queued work cannot reach a dead client.
 */
#include <a_zuksqe_mbusclient.h>

#include <sqei_eventtype.h>
#include <sqei_message.h>
#include <sqei_serviceimpl.h>

#include <sqep_brokermsgenum.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <gaxa_blob.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <sstream>
#include <utility>
#include <vector>

KIVL_LOG_SET_CATEGORY("GAX.A.MBUSCLIENT");

namespace a_zuksqe {

namespace {

// The record behind the correlation id of an open-service request.
struct OpenServiceCorrelationId {
    // The result event brings back this record alone, so it carries both what getService needs,
    // the url, and what the script expects to see again, its own correlator.
    std::string          d_serviceUrl;
    sqeat::CorrelationId d_correlationId;
};

// Lets an object correlator go on the script thread.
struct DispatchedDeleter {
    // The callback captures a raw client pointer. It is meant to run through the dispatcher, which
    // dispose() detaches before the client goes away.
    std::function<void(zukp::ScriptObject *)>     d_callback;
    zukp::ScriptObject                           *d_object_p;
    // Shared ownership keeps the dispatcher usable for ids that the session still holds after the
    // client has dropped its own reference.
    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;

    // Runs on whichever thread drops the last copy of the id. It deletes nothing, since the script
    // engine owns the object; it just posts the release.
    void operator()(void *)
    {
        std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher;
        // Swapping empties the member, so a second call would post nothing, and the dispatcher
        // reference is given up as soon as this call ends.
        dispatcher.swap(d_dispatcher);
        if (dispatcher) {
            dispatcher->dispatch([callback = d_callback, object = d_object_p] {
                callback(object);
            });
        }
    }
};

// The tag table of a service implementation.
class ServiceTagTable : public MBUSTagTable {
  public:
    explicit ServiceTagTable(const sqei::ServiceImpl *service) : d_service_p(service) {}

    // Translates the service's tag kind back into a wire type by trying the types from e_BYTE to
    // e_BLOB in ascending order. Where several types share a kind, the lowest is returned. An
    // unknown tag, or a kind that no type maps to, gives -1.
    int tagType(int tagId) const override
    {
        const int kind = d_service_p->tagKind(tagId);
        if (0 == kind) {
            return -1;
        }
        for (int type = sqep_brokermsg::TagType::e_BYTE; type <= sqep_brokermsg::TagType::e_BLOB;
             ++type) {
            if (sqei::ServiceImpl::kindOf(type) == kind) {
                return type;
            }
        }
        return -1;
    }
    std::string tagName(int tagId) const override { return d_service_p->tagName(tagId); }

  private:
    // Borrowed, so a table must not outlive the service implementation; convertMessages uses its
    // tables just while the subscription map holds the service.
    const sqei::ServiceImpl *d_service_p;
};

std::string idText(const sqeat::CorrelationId &id)
{
    std::ostringstream stream;
    stream << id;
    return stream.str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

MBUSClient::MBUSClient(zukp::Engine                     *engine,
                       mefp::EventDispatcher            *eventDispatcher,
                       moxsc::ChannelFactory            *channelFactory,
                       zukp::DisposablesRegistry        *registry,
                       const BlobAccessor               &blobAccessor,
                       zukp::ScriptObject               *eventCallback,
                       const std::optional<std::string> &suffix,
                       kuwb::BlobBufferFactory          *blobBufferFactory,
                       std::uint32_t                     serialNumber,
                       const std::string                &serviceUrl,
                       kyrma::Allocator                 *allocator)
: AdaptedObject(engine, registry, allocator)
, d_sessionStarted(false)
, d_serviceOpened(false)
, d_blobAccessor(blobAccessor)
, d_eventCallback_p(eventCallback)
{
    kyrma::Allocator *dispatcherAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_dispatcher");
    // Shared rather than owned outright, because the deleters of object correlators hold the
    // dispatcher as well.
    d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(dispatcherAllocator),
        eventDispatcher, dispatcherAllocator);

    std::string uri = serviceUrl;
    // A url "u" with suffix "test" gives "u.test"; an absent or empty suffix leaves "u" without a
    // trailing dot.
    if (suffix && !suffix->empty()) {
        uri += "." + *suffix;
    }
    // The options have to be complete before the session is made from them below.
    d_options.setBrokerURIs({uri});
    d_options.setReconnectInterval(5);
    d_options.setAsyncRequestTimeout(kyrs::TimeInterval(50, 0));
    d_options.setSerialNumber(serialNumber);
    d_options.setBlobBufferFactory(blobBufferFactory);
    d_options.setChannelFactory(channelFactory);

    // The session never deletes the client it reports to.
    kyrma::ManagedPtr<sqea::SessionEventHandler> handler(
        static_cast<sqea::SessionEventHandler *>(this), nullptr, nullptr);
    kyrma::Allocator *sessionAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "d_mbusSession_p");
    // The session is created but not started; the first open request starts it. No event is
    // therefore asked for while this constructor is still running.
    d_mbusSession_p = kyrma::ManagedPtrUtil::make<sqea::Session>(
        sessionAllocator, d_options, std::move(handler), sessionAllocator);
}

MBUSClient::~MBUSClient()
{
    // Safe to repeat after an explicit dispose(), which returns early the second time. The session
    // is then destroyed before the dispatcher is released, because processEvent, which the session
    // calls, uses the dispatcher.
    dispose();
    d_service = sqea::Service();
    d_mbusSession_p.reset();
    d_outstandingCorrelatorIds.clear();
    d_dispatcher.reset();
}

void MBUSClient::dispose()
{
    if (isDisposed()) {
        return;
    }
    // With the callback gone, handleEvent returns at once and getReferences stops reporting it.
    d_eventCallback_p = nullptr;
    // No event or correlator release runs from now on, queued ones
    // included.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    // Follows the detach, so that events caused by stopping do not reach the script.
    d_mbusSession_p->stopAsync();
    // The detached dispatcher will not run the pending releases, so the remaining correlator
    // objects have to be dropped here.
    d_outstandingCorrelatorIds.clear();
    AdaptedObject::dispose();
}

// Reports the script objects that the client holds by raw pointer. Without this, the engine could
// collect the callback, or a correlator object whose address the session still carries. An object
// type added to this class as a raw pointer needs reporting here too.
void MBUSClient::getReferences(std::pmr::vector<zukp::ScriptObject *> *refs)
{
    if (d_eventCallback_p) {
        refs->push_back(d_eventCallback_p);
    }
    for (zukp::ScriptObject *object : d_outstandingCorrelatorIds) {
        refs->push_back(object);
    }
}

// Undoes one insertion made by toCorrelationId. Each conversion of an object inserts it and
// creates a separate deleter, so erasing through the iterator takes out a single entry, where
// erasing by value would take out all equal ones. An object that is no longer listed is ignored.
void MBUSClient::releaseCorrelator(zukp::ScriptObject *object)
{
    zukp::EngineGuard guard(engine());
    auto              found = d_outstandingCorrelatorIds.find(object);
    if (found != d_outstandingCorrelatorIds.end()) {
        d_outstandingCorrelatorIds.erase(found);
    }
}

// ---------------------------------------------------------------------------
// Conversions

bool MBUSClient::toCorrelationId(kemd::ManagedDatum   *result,
                                 sqeat::CorrelationId *id,
                                 const zuku::Reader   &correlator)
{
    *id = sqeat::CorrelationId(std::int64_t(-1));
    // Both integer types end as a 64-bit id, so 7 gives the same id whichever type the engine
    // stored it in. Until a case succeeds, the id holds the placeholder -1.
    switch (correlator.type()) {
    case zuku::Reader::e_INT:
        *id = sqeat::CorrelationId(std::int64_t(correlator.asInt()));
        return true;
    case zuku::Reader::e_INT64:
        *id = sqeat::CorrelationId(correlator.asInt64());
        return true;
    default:
        break;
    }
    const kemd::Datum &value = correlator.value();
    // An undefined correlator is ruled out by its type before its value is examined. Strings, null
    // and other values that are not script objects end here too, with the error set and false
    // returned.
    if (zuku::Reader::e_UNDEFINED == correlator.type() || !zuku::DatumUtil::isScriptObject(value)) {
        zuku::CallUtil::setUnspecifiedError(result, "correlator must be an integer or an object");
        return false;
    }
    zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
    // The object is registered before its id exists, so it stays referenced for as long as any
    // copy of that id does. This holds for short-lived ids too: the one unsubscribe builds is
    // released through its own deleter.
    d_outstandingCorrelatorIds.insert(object);
    // The shared pointer is used for its address and its deleter, not for ownership. Two
    // conversions of one object carry the same address but separate reference counts, hence one
    // release for each conversion.
    DispatchedDeleter deleter{[this](zukp::ScriptObject *o) { releaseCorrelator(o); }, object,
                              d_dispatcher};
    *id = sqeat::CorrelationId(std::shared_ptr<void>(
        static_cast<void *>(object), std::move(deleter),
        std::pmr::polymorphic_allocator<char>(allocator())));
    return true;
}

// Writes every property of the script's topic object into the header as a tag. It stops at the
// first bad property, leaving the earlier tags in place, so callers must drop the header when this
// returns false.
bool MBUSClient::setTopicTags(kemd::ManagedDatum  *result,
                              const sqea::Service &service,
                              const zuku::Reader  &topic,
                              sqep::TopicBuffer   *header)
{
    // Names are stored in a local 1024-byte buffer first and in the client's allocator beyond
    // that. It is declared before the vector that uses it, so it is destroyed after it.
    kemma::LocalSequentialAllocator<1024> local(allocator());
    std::pmr::vector<std::pmr::string>    names(&local);
    topic.propertyNames(&names);
    const sqei::ServiceImpl *impl = service.impl().get();
    // A service handle without an implementation knows no tags; this check is also what catches an
    // unopened service for prepareHeader, which merely skips its defaults.
    if (!impl) {
        zuku::CallUtil::setUnspecifiedError(result, "service is not open");
        return false;
    }
    for (const std::pmr::string &name : names) {
        const int id = impl->tagId(name);
        // An id of 0 means the service does not know the name. Nothing is removed then, and setTag
        // below decides on the return code.
        if (0 != id) {
            const int index = sqep::ProtocolUtil::findTag(header->data(), id);
            if (index >= 0) {
                // A tag already in the header, such as a default from initHeader, is removed
                // first, so that the script's value replaces it instead of standing beside it.
                sqep::ProtocolUtil::removeTag(header->data(), index);
            }
        }
        const zuku::Reader value = topic.property(name);
        int                rc    = 0;
        // The type of the script value picks the setTag overload: 5 goes in as a 32-bit integer, a
        // 64-bit integer as such, and "5" as a string. Booleans, null, objects and other types are
        // refused by name.
        switch (value.type()) {
        case zuku::Reader::e_INT:
            rc = impl->setTag(header, name, std::int32_t(value.asInt()));
            break;
        case zuku::Reader::e_INT64:
            rc = impl->setTag(header, name, value.asInt64());
            break;
        case zuku::Reader::e_STRING:
            rc = impl->setTag(header, name, value.asString());
            break;
        default:
            zuku::CallUtil::setUnspecifiedError(
                result, "value for tag '" + std::string(name) + "' must be an " + "integer or string");
            return false;
        }
        if (0 != rc) {
            zuku::CallUtil::setUnspecifiedError(result,
                                                "bad value type for tag '" + std::string(name) + "'");
            return false;
        }
    }
    return true;
}

// Builds a topic header in a fixed order: clear it, set the header size, let the service add its
// defaults, then apply the script's tags. The tags come last because they must override the
// defaults.
bool MBUSClient::prepareHeader(kemd::ManagedDatum  *result,
                               const sqea::Service &service,
                               const zuku::Reader  &topic,
                               sqep::TopicBuffer   *header)
{
    header->reset(0);
    sqep::ProtocolUtil::setFixedHeaderSize(header->data(), 8);
    if (service.impl()) {
        service.impl()->initHeader(header);
    }
    return setTopicTags(result, service, topic, header);
}

// ---------------------------------------------------------------------------
// Script members

kemd::Datum MBUSClient::schema(zukt::CallContext *context)
{
    // Before any open the service is empty: an empty text.
    const std::string text = d_service.impl() ? d_service.impl()->schema() : std::string();
    // Copied into the caller's allocator, since the local string ends with this function.
    return kemd::Datum::copyString(text, context->allocator());
}

// Opens without a correlator of the script's choosing, so the result event reports the integer 1.
// Scripts that open several services at once need openServiceWithCorrelationId to tell the results
// apart.
void MBUSClient::openService(kemd::ManagedDatum *result, std::string_view url, int flags)
{
    openServiceWith(result, sqeat::CorrelationId(std::int64_t(1)), url, flags);
}

void MBUSClient::openServiceWithCorrelationId(kemd::ManagedDatum *result,
                                              const zuku::Reader &correlator,
                                              std::string_view    url,
                                              int                 flags)
{
    sqeat::CorrelationId id;
    // A correlator that cannot be converted leaves its error in the result, and the session is
    // neither started nor asked.
    if (toCorrelationId(result, &id, correlator)) {
        openServiceWith(result, id, url, flags);
    }
}

void MBUSClient::openServiceWith(kemd::ManagedDatum         *result,
                                 const sqeat::CorrelationId &id,
                                 std::string_view            url,
                                 int                         flags)
{
    // The session starts with the first open request. The flag is set after a successful start, so
    // a failed one is tried again by the next request.
    if (!d_sessionStarted) {
        if (const int rc = d_mbusSession_p->start()) {
            zuku::CallUtil::setUnspecifiedError(
                result, "mbus session start failed with result: " + std::to_string(rc));
            return;
        }
        d_sessionStarted = true;
    }
    auto record = std::allocate_shared<OpenServiceCorrelationId>(
        std::pmr::polymorphic_allocator<OpenServiceCorrelationId>(allocator()));
    record->d_serviceUrl    = std::string(url);
    record->d_correlationId = id;
    // The id given to the session wraps the record, not the caller's correlator. handleEvent casts
    // the pointer in every open result back to this record type without a check, so open requests
    // must not use another kind of shared pointer.
    const sqeat::CorrelationId openId{std::shared_ptr<void>(record)};
    // A result of 0 means that the request was accepted. The service counts as open later, when
    // handleEvent sees a result event with status 0.
    if (const int rc = d_mbusSession_p->openServiceAsync(openId, url, flags)) {
        zuku::CallUtil::setUnspecifiedError(
            result, "mbus open service failed with result: " + std::to_string(rc));
    }
}

// The common path of the four subscribe and resubscribe methods, with again choosing between them.
// The correlator is converted first, then the header is built; either one can fail, and then sets
// its error and ends the call before the session is asked.
void MBUSClient::subscribeOn(kemd::ManagedDatum  *result,
                             const sqea::Service &service,
                             const zuku::Reader  &topic,
                             const zuku::Reader  &correlator,
                             bool                 again)
{
    sqeat::CorrelationId id;
    if (!toCorrelationId(result, &id, correlator)) {
        return;
    }
    sqep::TopicBuffer header;
    if (!prepareHeader(result, service, topic, &header)) {
        return;
    }
    if (!again) {
        // A correlator names one subscription: the session takes a second
        // one for a contract violation, which a script must not reach.
        sqep::TopicBuffer subscribed;
        // Used as a test for an existing subscription; the topic it fills in is not needed.
        if (d_mbusSession_p->topic(&subscribed, id)) {
            KIVL_LOG_WARN << "subscribe: the correlator already has a subscription";
            zuku::CallUtil::setUnspecifiedError(result, "subscribe failed with result: -3");
            return;
        }
        // Stored before subscribing, so that the first data event already finds the service whose
        // tag names decode its topic.
        d_subscriptionServices[id] = service;
        if (const int rc = d_mbusSession_p->subscribe(id, header)) {
            zuku::CallUtil::setUnspecifiedError(
                result, "subscribe failed with result: " + std::to_string(rc));
        }
        return;
    }
    // The id keeps its subscription and gets a new topic. The entry in d_subscriptionServices is
    // left as it was, so messages are still decoded with the service recorded at subscribe time.
    if (const int rc = d_mbusSession_p->resubscribe(id, header)) {
        zuku::CallUtil::setUnspecifiedError(
            result, "resubscribe failed with result: " + std::to_string(rc));
    }
}

void MBUSClient::subscribe(kemd::ManagedDatum *result,
                           const zuku::Reader &topic,
                           const zuku::Reader &correlator)
{
    // Until an open result has been handled, d_service is empty. After several opens it is the
    // service whose successful result was handled last.
    if (!d_serviceOpened) {
        zuku::CallUtil::setUnspecifiedError(result, "Can't subscribe before service is opened.");
        return;
    }
    subscribeOn(result, d_service, topic, correlator, false);
}

void MBUSClient::subscribeWithService(kemd::ManagedDatum *result,
                                      const zuku::Reader &topic,
                                      const zuku::Reader &correlator,
                                      ServiceObject      *service)
{
    // A disposed service object returns null here, which must be caught before the dereference
    // below. The d_serviceOpened flag is not consulted, because the script names the service
    // itself.
    if (!service->object()) {
        zuku::CallUtil::setUnspecifiedError(result, "the service object was disposed");
        return;
    }
    subscribeOn(result, *service->object(), topic, correlator, false);
}

void MBUSClient::resubscribe(kemd::ManagedDatum *result,
                             const zuku::Reader &topic,
                             const zuku::Reader &correlator)
{
    if (!d_serviceOpened) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Can't resubscribe before service is opened.");
        return;
    }
    // Passing true skips the duplicate check, since a correlator that already has a subscription
    // is what this call needs.
    subscribeOn(result, d_service, topic, correlator, true);
}

void MBUSClient::resubscribeWithService(kemd::ManagedDatum *result,
                                        const zuku::Reader &topic,
                                        const zuku::Reader &correlator,
                                        ServiceObject      *service)
{
    if (!service->object()) {
        zuku::CallUtil::setUnspecifiedError(result, "the service object was disposed");
        return;
    }
    subscribeOn(result, *service->object(), topic, correlator, true);
}

void MBUSClient::unsubscribe(kemd::ManagedDatum *result, const zuku::Reader &correlator)
{
    // This also suits subscriptions made with a service object: the open result that hands such an
    // object to the script sets the flag as well.
    if (!d_serviceOpened) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Can't unsubscribe before service is opened.");
        return;
    }
    sqeat::CorrelationId id;
    if (!toCorrelationId(result, &id, correlator)) {
        return;
    }
    if (const int rc = d_mbusSession_p->unsubscribe(id)) {
        zuku::CallUtil::setUnspecifiedError(
            result, "unsubscribe failed with result: " + std::to_string(rc));
    }
    // Done whatever the session answered. A data event for this id that is handled later finds no
    // tag table, and the lookup in convertMessages returns null.
    d_subscriptionServices.erase(id);
}

// Takes the topic and the payload from one script object, and builds the header first, so a bad
// topic is reported before the payload is looked at.
void MBUSClient::publishOn(kemd::ManagedDatum  *result,
                           const sqea::Service &service,
                           const zuku::Reader  &event)
{
    sqep::TopicBuffer header;
    if (!prepareHeader(result, service, event.property("topic"), &header)) {
        return;
    }
    const zuku::Reader    payload = event.property("payload");
    zukp::ScriptObject   *object  = payload.asScriptObject();   // "object" when not
    // A managed pointer with no deleter merely lends the object to the accessor, whose signature
    // asks for one; the script engine keeps ownership.
    kyrma::ManagedPtr<zukp::ScriptObject> lent(object, nullptr, nullptr);
    kuwb::Blob *blob = d_blobAccessor(&lent);
    // The object exists but holds no blob. throwExpected leaves by exception, which the
    // dereference in the publish call below relies on.
    if (!blob) {
        payload.throwExpected("Blob");
    }
    if (const int rc = d_mbusSession_p->publish(header, *blob)) {
        zuku::CallUtil::setUnspecifiedError(
            result, "failed to publish event with result: " + std::to_string(rc));
    }
}

void MBUSClient::publish(kemd::ManagedDatum *result, const zuku::Reader &event)
{
    if (!d_serviceOpened) {
        zuku::CallUtil::setUnspecifiedError(result, "Can't publish before service is opened.");
        return;
    }
    publishOn(result, d_service, event);
}

void MBUSClient::publishWithService(kemd::ManagedDatum *result,
                                    const zuku::Reader &event,
                                    ServiceObject      *service)
{
    // As with subscribing, the null check stands in for the d_serviceOpened test, and the object's
    // own service supplies the tags.
    if (!service->object()) {
        zuku::CallUtil::setUnspecifiedError(result, "the service object was disposed");
        return;
    }
    publishOn(result, *service->object(), event);
}

// ---------------------------------------------------------------------------
// Events

void MBUSClient::processEvent(const sqea::Event &event)
{
    // The event is captured by value because the reference ends with this call, while the handler
    // runs later. The raw this is covered by dispose(), which detaches the dispatcher before the
    // client is destroyed.
    d_dispatcher->dispatch([this, event] { handleEvent(event); });
}

namespace {

// The script value of a correlator: the 64-bit integer of an Int64 id, the
// script object of an object id; false for any other kind.
bool correlatorValue(kemd::Datum *value, const sqeat::CorrelationId &id, kyrma::Allocator *a)
{
    if (sqeat::CorrelationId::e_INT64 == id.kind()) {
        *value = kemd::Datum::createInteger64(id.asInt64(), a);
        return true;
    }
    // The cast is right for ids made by toCorrelationId, whose pointer is a script object. The id
    // of an open request points to a record instead, so handleEvent must unwrap it before coming
    // here.
    if (sqeat::CorrelationId::e_SHARED_POINTER == id.kind()) {
        *value = zuku::DatumUtil::createScriptObject(
            static_cast<zukp::ScriptObject *>(id.asSharedPointer().get()));
        return true;
    }
    return false;
}

}  // namespace

// An id of another kind is logged and the entry left out, so the script still gets the event, but
// without a correlator.
void MBUSClient::putCorrelator(kemd::DatumMapBuilder *builder, const sqeat::CorrelationId &id)
{
    kemd::Datum value;
    if (correlatorValue(&value, id, allocator())) {
        builder->pushBack("correlator", value);
    }
    else {
        KIVL_LOG_ERROR << "Bad MBUS correlationId:" << idText(id);
    }
}

// Turns the messages of a data event into an array of script maps. The maps refer to storage they
// do not own: the tag names in converted and the blob objects in keep. The caller owns both and
// must hold them until the array is no longer used.
kemd::Datum MBUSClient::convertMessages(const sqea::Event                                  &event,
                                        std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> *keep,
                                        std::vector<MBUSMessage>                           *converted)
{
    kyrma::Allocator                             *a = allocator();
    // Held by unique_ptr so that the addresses handed to the converter stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<ServiceTagTable>> tables;
    std::vector<MBUSMessage>                     &messages = *converted;
    std::shared_ptr<sqei::MessageIterator>        iterator = event.messageIterator();
    // An event without an iterator yields an empty array rather than an error.
    if (iterator) {
        MBUSMessageUtil::convertMessages(
            &messages, iterator.get(),
            [this, &tables](const sqeat::CorrelationId &id) -> const MBUSTagTable * {
                // The table is chosen by the id the subscription was made with. Null is returned
                // for an id that is not recorded, or whose service has no implementation.
                auto found = d_subscriptionServices.find(id);
                if (found == d_subscriptionServices.end() || !found->second.impl()) {
                    return nullptr;
                }
                tables.push_back(std::make_unique<ServiceTagTable>(found->second.impl().get()));
                return tables.back().get();
            });
    }
    kemd::DatumArrayBuilder array(int(messages.size()), a);
    for (MBUSMessage &message : messages) {
        kemd::DatumArrayBuilder correlators(int(message.correlators.size()), a);
        for (const sqeat::CorrelationId &id : message.correlators) {
            kemd::Datum value;
            // Ids of an unsupported kind are skipped without a log entry, so the array can be
            // shorter than the message's list.
            if (correlatorValue(&value, id, a)) {
                correlators.append(&value, 1);
            }
        }
        kyrma::ManagedPtr<zukp::ScriptObject> blobObject;
        // Called with an empty managed pointer, the accessor is expected to supply a new script
        // object along with its blob, unlike in publishOn, where it gets an existing object.
        kuwb::Blob                           *blob = d_blobAccessor(&blobObject);
        if (blob) {
            kuwb::BlobUtil::append(blob, message.payload);
        }
        // Entries in key order.
        kemd::DatumMapBuilder map(4, a);
        map.pushBack("correlators", correlators.commit());
        if (message.encoding) {
            map.pushBack("encoding", kemd::Datum::createInteger(*message.encoding));
        }
        // The map gets a plain reference to the blob object; if the accessor supplied none, the
        // payload is null.
        map.pushBack("payload", blobObject ? zuku::DatumUtil::createScriptObject(blobObject.get())
                                           : kemd::Datum::createNull());
        // A message without a topic has no "topic" entry, which a script can tell from a topic
        // with no tags, given as an empty map.
        if (message.hasTopic) {
            kemd::DatumMapBuilder topic(int(message.topic.size()), a);
            for (const MBUSTopicTag &tag : message.topic) {
                switch (tag.kind) {
                case MBUSTopicTag::e_INTEGER:
                    topic.pushBack(tag.name, kemd::Datum::createInteger(int(tag.integer)));
                    break;
                case MBUSTopicTag::e_INT64:
                    topic.pushBack(tag.name, kemd::Datum::createInteger64(tag.integer, a));
                    break;
                case MBUSTopicTag::e_BYTES:
                    topic.pushBack(tag.name, kemd::Datum::copyString(tag.bytes, a));
                    break;
                }
            }
            map.pushBack("topic", topic.commit());
        }
        if (blobObject) {
            // Moving the owner out of the loop keeps the object alive; otherwise it would be
            // released at the end of this pass while the array still refers to it.
            keep->push_back(std::move(blobObject));
        }
        const kemd::Datum entry = map.commit();
        array.append(&entry, 1);
    }
    return array.commit();
}

void MBUSClient::handleEvent(const sqea::Event &event)
{
    // Covers an event whose handling begins after disposal has cleared the callback.
    if (!d_eventCallback_p) {
        return;
    }
    zukp::EngineGuard                                  guard(engine());
    kyrma::Allocator                                  *a = allocator();
    // Declared before the builder and outside the branches, so that the objects and the message
    // texts last until the callback has returned and the datum is destroyed.
    std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> keep;   // alive through the call
    std::vector<MBUSMessage> messages;   // the map keys of the topics point into it
    const int                                          type = event.type();
    kemd::DatumMapBuilder                              builder(8, a);
    builder.pushBack("type", kemd::Datum::createInteger(type));
    if (sqei::EventType::SQEI_SERVICEOPEN_RESULT == type) {
        const sqeat::CorrelationId &id = event.correlationId();
        std::shared_ptr<OpenServiceCorrelationId> record;
        if (sqeat::CorrelationId::e_SHARED_POINTER == id.kind()) {
            // Relies on openServiceWith putting nothing but OpenServiceCorrelationId records
            // behind these ids.
            record = std::static_pointer_cast<OpenServiceCorrelationId>(id.asSharedPointer());
        }
        if (record) {
            putCorrelator(&builder, record->d_correlationId);
        }
        // A failed open leaves the previous default service in place; the script still gets the
        // correlator, error code and description.
        if (record && 0 == event.statusCode()) {
            // The latest successful open becomes the default. After opening A and then B, plain
            // subscribe and publish use B, while A stays reachable through the service object
            // delivered with its result.
            d_service       = d_mbusSession_p->getService(record->d_serviceUrl);
            d_serviceOpened = true;
            if (d_service.impl()) {
                // The script object wraps its own copy of the service handle, so disposing of it
                // does not empty d_service.
                kyrma::ManagedPtr<zukp::ScriptObject> service = zuki::FactoryUtil::create(
                    engine(), kyrma::ManagedPtrUtil::make<ServiceObject>(
                                  a, kyrma::ManagedPtrUtil::make<sqea::Service>(a, d_service), a));
                builder.pushBack("service", zuku::DatumUtil::createScriptObject(service.get()));
                builder.pushBack("schema", kemd::Datum::copyString(d_service.impl()->schema(), a));
                keep.push_back(std::move(service));
            }
        }
    }
    else if (sqei::EventType::SQEI_SUBSCRIPTION_RESULT == type
             || sqei::EventType::SQEI_UNSUBSCRIPTION_RESULT == type) {
        // These ids were made straight from the script's correlator, so no record has to be
        // unwrapped.
        putCorrelator(&builder, event.correlationId());
    }
    if (sqei::EventType::SQEI_ERROR == type || sqei::EventType::SQEI_SUBSCRIPTION_RESULT == type
        || sqei::EventType::SQEI_SERVICEOPEN_RESULT == type
        || sqei::EventType::SQEI_VOTINGSTATUS == type) {
        builder.pushBack("errorCode", kemd::Datum::createInteger(event.statusCode()));
    }
    if (sqei::EventType::SQEI_SERVICEOPEN_RESULT == type) {
        // Added for successful opens too, so scripts should judge by errorCode, where 0 means
        // success, and not by the presence of a description.
        builder.pushBack("errorDescription", kemd::Datum::copyString(event.reason(), a));
    }
    if (sqei::EventType::SQEI_SUBSCRIPTION_DATA == type) {
        builder.pushBack("messages", convertMessages(event, &keep, &messages));
    }
    const kemd::Datum object = builder.commit();
    // The callback runs while the engine guard is held and may dispose of the client. The
    // allocator pointer was therefore fetched at the start and is reused for the cleanup below.
    zuku::CallUtil::callWithArgument(d_eventCallback_p, object);
    // Frees the map built above, but not the script objects it refers to; those are released when
    // keep goes out of scope.
    kemd::Datum::destroy(object, a);
}

// Binds the names that scripts see to the methods above. The strings are the script interface, so
// renaming a C++ method leaves scripts working as long as its string stays the same.
void MBUSClient::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("MBUSClient");
    blueprint->addAccessorProperty("schema", bindAdapterGetter(&MBUSClient::schema));
    blueprint->addMethod("openService", bindAdapterMethod(&MBUSClient::openService));
    blueprint->addMethod("openServiceWithCorrelationId",
                         bindAdapterMethod(&MBUSClient::openServiceWithCorrelationId));
    blueprint->addMethod("subscribe", bindAdapterMethod(&MBUSClient::subscribe));
    blueprint->addMethod("subscribeWithService",
                         bindAdapterMethod(&MBUSClient::subscribeWithService));
    blueprint->addMethod("resubscribe", bindAdapterMethod(&MBUSClient::resubscribe));
    blueprint->addMethod("resubscribeWithService",
                         bindAdapterMethod(&MBUSClient::resubscribeWithService));
    blueprint->addMethod("unsubscribe", bindAdapterMethod(&MBUSClient::unsubscribe));
    blueprint->addMethod("publish", bindAdapterMethod(&MBUSClient::publish));
    blueprint->addMethod("publishWithService", bindAdapterMethod(&MBUSClient::publishWithService));
}

}  // namespace a_zuksqe
