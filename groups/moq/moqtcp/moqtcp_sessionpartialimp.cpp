/*
 * Carries one session's messages between a channel and the endpoint object, and takes the session
 * through a single stop. Outgoing control calls build a message and pass through
 * sendControlMessage and sendMessage to the virtual write. Incoming blobs enter at receive, go to
 * processMessage directly or by way of a pool event and processQueueEvent, and control messages
 * then fan out in dispatchControlMessage. The atomic stop state turns sends, receives and observer
 * changes into no-ops once a stop begins, while the validator fences off events still queued.
 * d_lock guards the observer list and the heartbeat handle, and the two timestamps link the
 * traffic to checkHeartbeat.
 */
#include <moqtcp_sessionpartialimp.h>

#include <moqtcp_pubsub2.h>
#include <moqtcp_registrationhandler.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_messageutil.h>
#include <moqmsg_printutil.h>
#include <moqmsg_writeutil.h>
#include <moqmsg_buffersource.h>
#include <moqip_engine.h>
#include <moqu_printutil.h>
#include <moqu_threadutil.h>
#include <moxu_atomicvalidator.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <thread>

namespace moqtcp {
namespace {

KIVL_LOG_SET_CATEGORY("MOQ.TCP");

constexpr std::int64_t k_DROP_PERIOD     = 10000LL * 1000000LL;  // 10 s in ns
// Drops per period that print the full warning. With 1, the first drop warns and later ones in the
// same period are merely counted.
constexpr std::int64_t k_DROP_BURST      = 1;
constexpr std::int64_t k_NS_PER_SECOND   = 1000000000LL;
constexpr int          k_LOG_STRING_SIZE = 128;

// Arena for building or decoding one control message. Declare it before the message that uses it:
// locals are destroyed in reverse order, so the message then goes first, while its memory still
// exists.
typedef kemma::LocalSequentialAllocator<2048> MessageScratch;

// The session whose heartbeat check runs on this thread, if any: a stop
// that its channel close causes there must not wait for that very check.
thread_local const SessionPartialImp *t_heartbeatOf = nullptr;

// Selects the compact, length-limited printer for a log statement. It holds a reference, so build
// it inside the statement that streams it and do not keep it.
struct SessionControlPrint {
    const moqmsg::ControlMessage &message;
};

std::ostream &operator<<(std::ostream &stream, const SessionControlPrint &print)
{
    return moqmsg::PrintUtil::printControlMessage(stream, print.message, k_LOG_STRING_SIZE);
}

struct SessionBlobPrint {
    const kuwb::Blob &blob;
};

std::ostream &operator<<(std::ostream &stream, const SessionBlobPrint &print)
{
    return moqu::PrintUtil::printBlob(stream, print.blob, k_LOG_STRING_SIZE);
}

// The first matching flag wins: a peer with both isBroker and isService set prints as BROKER.
const char *kindOf(const Features &peer)
{
    return peer.isBroker ? "BROKER" : peer.isService ? "SERVICE" : peer.isQuintar ? "QUINTAR" : "UNKNOWN";
}

}  // namespace

const kuwb::Blob &SessionPartialImp::heartbeatMessage()
{
    // Built on first use and then shared by the sessions; initialization of a function-local
    // static is thread-safe, so concurrent first heartbeats build one blob.
    static const kuwb::Blob message = [] {
        // The array deleter is needed because shared_ptr<char> would otherwise release the array
        // with plain delete.
        std::shared_ptr<char> bytes(new char[8], std::default_delete<char[]>());
        const char header[8] = {0, 0, 0, 8, 1, char(moqmsg::MessageType::e_HEARTBEAT), 8, 0};
        std::copy(header, header + 8, bytes.get());
        kuwb::Blob blob(kyrma::DefaultAllocator::instance());
        blob.appendDataBuffer(kuwb::BlobBuffer(std::move(bytes), 8));
        return blob;
    }();
    return message;
}

SessionPartialImp::SessionPartialImp(const SessionConfig &config, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_config(config)
, d_lastSent(0)
, d_lastReceived(0)
{
    if (!d_config.blobBufferFactory) {
        kyrs::Assert::invokeViolationHandler("config.blobBufferFactory", __FILE__, __LINE__);
    }
    // Both clocks start at construction time rather than at zero; otherwise the first heartbeat
    // check would measure silence from the clock's origin and could close a fresh session for
    // inactivity.
    const std::int64_t start = now();
    d_lastSent.store(start, std::memory_order_relaxed);
    d_lastReceived.store(start, std::memory_order_relaxed);
    d_stopState = std::make_shared<std::atomic<int>>(e_RUNNING);
    d_endpoint  = std::make_shared<PubSub2>(this, d_allocator_p);
    d_validator = std::make_shared<moxu::AtomicValidator>();
}

// The scheduled callback holds a raw this, so the destructor waits for a running check to end
// before the members go. After a completed stop the handle is already reset and there is nothing
// to cancel.
SessionPartialImp::~SessionPartialImp()
{
    if (d_heartbeat && d_config.threadUtil) {
        d_config.threadUtil->scheduler().cancelRecurringEventAndWait(&*d_heartbeat);
    }
}

// A configured clock replaces the system timer for all the time checks here, so it must also count
// in nanoseconds: heartbeat and drop periods are computed from differences of these values.
std::int64_t SessionPartialImp::now() const
{
    return d_config.clock ? d_config.clock() : kyrs::HighResolutionTimer::nanoseconds();
}

// Kept apart from the constructor because it calls peerDescription, which the derived class
// supplies and which cannot be reached while the base is still being constructed.
void SessionPartialImp::start()
{
    d_endpoint->start();
    KIVL_LOG_INFO << "CREATE_SESSION[" << peerDescription() << "]";
    // The check is scheduled only if the peer negotiated heartbeats, both intervals are positive
    // and there is a scheduler to run it. Otherwise d_heartbeat stays empty and silence never
    // closes the session from here.
    if (d_config.peerFeatures.keepAliveHeartbeats && d_config.heartbeatInterval > 0
        && d_config.inactivityTimeout > 0 && d_config.threadUtil) {
        std::lock_guard<std::mutex> guard(d_lock);
        if (d_heartbeat) {
            d_config.threadUtil->scheduler().cancelRecurringEventAndWait(&*d_heartbeat);
        }
        // Checking at half the interval bounds how late a heartbeat can be: with an interval of 10
        // the check runs every 5 s, so an idle session sends one after roughly 10 to 15 s.
        d_heartbeat = d_config.threadUtil->scheduleRecurringEvent(d_config.heartbeatInterval / 2.0,
                                                                  [this] { checkHeartbeat(); });
    }
}

// Turns false when stop resets the handle. A check that cancels itself for inactivity leaves the
// handle in place, so this still returns true until the stop that follows.
bool SessionPartialImp::heartbeatScheduled() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_heartbeat.has_value();
}

// ---- Sending

int SessionPartialImp::sendControlMessage(const moqmsg::ControlMessage &message)
{
    if (d_stopState->load() != e_RUNNING) {
        return 0;
    }
    kuwb::Blob blob(d_config.blobBufferFactory, d_allocator_p);
    int rc = moqmsg::WriteUtil::writeControlMessage(&blob, message, d_config.blobBufferFactory);
    if (rc == 0) {
        rc = sendMessage(blob);
    }
    if (rc != 0) {
        KIVL_LOG_ERROR << "Could not send message to peer." << "  Peer: " << peerDescription()
                       << ", Reason: " << rc << ", Message: " << SessionControlPrint{message};
    }
    else {
        KIVL_LOG_DEBUG << "Sent message to peer." << "  Peer: " << peerDescription()
                       << ", Message: " << SessionControlPrint{message};
    }
    return rc;
}

int SessionPartialImp::sendMessage(const kuwb::Blob &message)
{
    if (d_stopState->load() != e_RUNNING) {
        return 0;
    }
    // Only an older peer costs a header parse. For protocol version 1 and up the blob goes out
    // untouched, even if its header is malformed; for a lower version a header that cannot be read
    // returns its error and nothing is written.
    if (d_config.peerFeatures.protocolVersion < 1) {
        moqmsg::CommonHeader header;
        if (const int rc = moqmsg::HeaderUtil::loadCommonHeader(&header, message)) {
            return rc;
        }
        // Messages already in layout version 0, and types other than update and recap, need no
        // conversion and fall through to the plain write below.
        if (header.version > 0
            && (header.type == moqmsg::MessageType::e_UPDATE || header.type == moqmsg::MessageType::e_RECAP)) {
            moqmsg::BufferSource source(d_config.blobBufferFactory, d_allocator_p);
            kuwb::Blob           converted(d_config.blobBufferFactory, d_allocator_p);
            if (const int rc = moqmsg::WriteUtil::convertToVersion0(&converted, d_config.blobBufferFactory,
                                                                    &source, message, nullptr)) {
                return rc;
            }
            // Any send pushes the next heartbeat back, since checkHeartbeat measures idle time
            // from this stamp.
            d_lastSent.store(now(), std::memory_order_relaxed);
            return write(converted);
        }
    }
    d_lastSent.store(now(), std::memory_order_relaxed);
    return write(message);
}

int SessionPartialImp::registerModelNames(const std::vector<moqmsg::ModelNameRegistration> &entries)
{
    if (d_stopState->load() != e_RUNNING) {
        return 0;
    }
    // An empty list is refused with 1 and no message is sent. The running check comes first, so a
    // stopped session returns 0 even for an empty list.
    if (entries.empty()) {
        return 1;
    }
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    auto                  &names = message.makeRegisterModelNames().modelNames();
    for (const moqmsg::ModelNameRegistration &entry : entries) {
        names.emplace_back(entry);
    }
    return sendControlMessage(message);
}

int SessionPartialImp::unregisterModelNames(const std::vector<std::string> &names)
{
    if (d_stopState->load() != e_RUNNING) {
        return 0;
    }
    if (names.empty()) {
        return 1;
    }
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    auto                  &list = message.makeUnregisterModelNames().modelNames();
    for (const std::string &name : names) {
        // Each list element is a record with a modelName field, not a bare string, so it is
        // appended empty and then filled in.
        list.emplace_back().modelName() = name;
    }
    return sendControlMessage(message);
}

int SessionPartialImp::unblacklistPublisher()
{
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    message.makeUnblacklistPublisher();
    return sendControlMessage(message);
}

int SessionPartialImp::setModelNamePriorityGroup(std::string_view modelName, int priorityGroup)
{
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    auto                  &set = message.makeSetModelNamePriorityGroup();
    set.modelName()            = modelName;
    set.priorityGroup()        = priorityGroup;
    return sendControlMessage(message);
}

int SessionPartialImp::setPublisherDistance(std::string_view modelName, int publisherDistance)
{
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    auto                  &set = message.makeSetPublisherDistance();
    set.modelName()            = modelName;
    set.publisherDistance()    = publisherDistance;
    return sendControlMessage(message);
}

int SessionPartialImp::setLoad(double load)
{
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    message.makeSetLoad().load() = load;
    return sendControlMessage(message);
}

int SessionPartialImp::sendError(int code, std::string_view description)
{
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    moqmsg::Error         &error = message.makeError();
    // A code with no matching enumerator does not block the report: it goes out as e_UNKNOWN, with
    // the description unchanged to carry the detail.
    if (moqmsg::ErrorCode::fromInt(&error.code(), code) != 0) {
        error.code() = moqmsg::ErrorCode::e_UNKNOWN;
    }
    error.description() = description;
    return sendControlMessage(message);
}

// ---- Observers and the rest of the protocol

void SessionPartialImp::addObserver(SessionEventObserver *observer)
{
    std::lock_guard<std::mutex> guard(d_lock);
    if (d_stopState->load() != e_RUNNING) {
        return;
    }
    // Adding the same observer twice keeps one entry, so it is called once per event and a single
    // removeObserver is enough.
    if (std::find(d_observers.begin(), d_observers.end(), observer) == d_observers.end()) {
        d_observers.push_back(observer);
    }
}

void SessionPartialImp::removeObserver(SessionEventObserver *observer)
{
    std::lock_guard<std::mutex> guard(d_lock);
    // Once a stop has begun, removal has no effect and the observer still gets onSessionStopped.
    // It must therefore stay alive until that call has returned.
    if (d_stopState->load() != e_RUNNING) {
        return;
    }
    const auto found = std::find(d_observers.begin(), d_observers.end(), observer);
    if (found != d_observers.end()) {
        d_observers.erase(found);
    }
}

// The copy lets callbacks run without d_lock, so an observer may add or remove observers from
// inside its callback without deadlock. The price is that one removed during a round can still
// receive that round's call.
std::vector<SessionEventObserver *> SessionPartialImp::copyObservers()
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_observers;
}

// Closes the channel and does not itself call stop; the state changes when the concrete session
// reports the end of its channel through stop.
void SessionPartialImp::close()
{
    KIVL_LOG_INFO << "User requested close of session with " << peerDescription();
    closeChannel();
}

const SessionConfig &SessionPartialImp::config() const
{
    return d_config;
}

// Publisher and subscriber are two interfaces of the same endpoint object. The session owns it, so
// callers must not delete the pointer.
moqip::Publisher2 *SessionPartialImp::publisher() const
{
    return d_endpoint.get();
}

moqip::Subscriber2 *SessionPartialImp::subscriber() const
{
    return d_endpoint.get();
}

// ---- Receiving

void SessionPartialImp::receive(const kuwb::Blob &received)
{
    if (d_stopState->load() != e_RUNNING) {
        return;
    }
    // A copy, because the size check takes the blob through a non-const pointer while the caller's
    // blob is const.
    kuwb::Blob message(received, d_allocator_p);
    if (moqmsg::MessageUtil::checkReceivedSize(peerDescription(), &message, d_allocator_p) != 0) {
        return;  // logged and discarded by the check
    }
    // Without a pool the message is handled to the end on the calling thread, observers included,
    // before receive returns.
    if (!d_config.queuePool) {
        moqmsg::CommonHeader header;
        if (const int rc = moqmsg::HeaderUtil::loadCommonHeader(&header, message)) {
            KIVL_LOG_ERROR << "Received bad message." << "  Ret: " << rc << ", Message:\n" << SessionBlobPrint{message};
            return;
        }
        processMessage(header, message);
        return;
    }
    ReceivePool::EventPtr event = d_config.queuePool->getEvent();
    QueueEvent           &work  = event->context;
    work.kind                   = QueueEvent::e_MESSAGE;
    work.blob                   = message;
    // The event shares ownership of the validator, so the guard can still be tested when the event
    // is reached after the session has stopped.
    work.validator              = d_validator;
    work.callback               = [this](QueueEvent &e) { processQueueEvent(e); };
    // The header is decoded into the event here, so a bad message never takes up a place in the
    // queue and the pool thread need not parse it again.
    if (const int rc = moqmsg::HeaderUtil::loadCommonHeader(&work.header, message)) {
        KIVL_LOG_ERROR << "Received bad message." << "  Ret: " << rc << ", Message:\n" << SessionBlobPrint{message};
        return;  // the event goes back to its pool
    }
    enqueue(std::move(event));
}

void SessionPartialImp::enqueue(ReceivePool::EventPtr event)
{
    // The pool's own per-event guard stays unset: a stop event that ran
    // inside it would wait for itself when it invalidates the validator.
    if (d_config.ownFeatures.isService) {
        if (d_config.queuePool->tryEnqueueEvent(std::move(event), d_config.queueId) != 0) {
            reportDrop();
        }
        return;
    }
    d_config.queuePool->enqueueEvent(std::move(event), d_config.queueId);
}

// Can run on several threads at once without a lock. Example: five drops in one period print the
// warning for the first and leave the count at 5. The next drop, at least 10 s after the period
// began, logs that 4 messages were dropped, takes the count back to 0, raises it to 1 and prints
// the warning again.
void SessionPartialImp::reportDrop()
{
    const std::int64_t time  = now();
    std::int64_t       start = d_dropPeriodStart.load();
    if (time - start >= k_DROP_PERIOD) {
        const std::int64_t count = d_dropCount.load();
        // Of several threads that see the period expire, one wins the exchange and reports. It
        // subtracts the count it read instead of storing zero, so drops counted by other threads
        // in the meantime are kept for the next summary.
        if (d_dropPeriodStart.compare_exchange_strong(start, time)) {
            d_dropCount.fetch_sub(count);
            if (count > k_DROP_BURST) {
                // One less than the count, because the first drop of the period was already
                // announced by the warning below.
                KIVL_LOG_INFO << count - 1 << " MOQ messages dropped since the last time this message was logged.";
            }
        }
    }
    if (d_dropCount.fetch_add(1) + 1 <= k_DROP_BURST) {
        static constexpr const char k_WARNING[] =
            "[MOQ_SDK_WARNING] [SLOW_CONSUMER] "
            "The maximum number of unprocessed MOQ messages allowed has been exceeded and will cause "
            "further messages to be dropped.";
        KIVL_LOG_ERROR << k_WARNING;
        std::fputs(k_WARNING, stderr);
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

void SessionPartialImp::processQueueEvent(QueueEvent &event)
{
    switch (event.kind) {
      case QueueEvent::e_MESSAGE: {
        if (!event.validator) {
            processMessage(event.header, event.blob);
            return;
        }
        // The guard is held for the whole of processMessage. invalidate in stop waits for it, so a
        // message is either finished before the endpoint is stopped or skipped because the
        // validator is no longer valid.
        moxu::AtomicValidatorGuard guard(event.validator.get());
        if (guard.isValid()) {
            processMessage(event.header, event.blob);
        }
      } break;
      // Runs outside the validator guard, since stop itself waits for held guards to be released.
      case QueueEvent::e_STOP:
        stop(event.reason, event.stopState, event.graceful);
        break;
      default:
        break;
    }
}

void SessionPartialImp::processMessage(const moqmsg::CommonHeader &header, const kuwb::Blob &message)
{
    // Stamped before the type is looked at, so a message that fails to decode or has an unknown
    // type still counts as a sign of life.
    d_lastReceived.store(now(), std::memory_order_relaxed);
    switch (header.type) {
      case moqmsg::MessageType::e_CONTROL:
      case moqmsg::MessageType::e_PREFIXED_CONTROL: {
        MessageScratch          scratch;
        // The decoded message and the identity live in this block only. Handlers and observers
        // receive references, so whatever they need later they must copy.
        moqmsg::ControlMessage  control(&scratch);
        Identity                identity;
        Identity *const         prefix = d_config.acceptIdentityPrefix ? &identity : nullptr;
        const int rc = moqmsg::HeaderUtil::readControlMessage(&control, prefix, message);
        if (rc != 0) {
            KIVL_LOG_ERROR << "Couldn't decode schema message." << "  Peer: " << peerDescription()
                           << ", Ret: " << rc << ", Message:\n" << SessionBlobPrint{message};
            return;
        }
        const bool prefixed = header.type == moqmsg::MessageType::e_PREFIXED_CONTROL;
        // The identity is passed on only when the message type really was the prefixed one. A
        // plain control message gives null, not a default-constructed identity that could be taken
        // for a real one.
        dispatchControlMessage(control, prefix && prefixed ? prefix : nullptr);
      } break;
      case moqmsg::MessageType::e_UPDATE:
        d_endpoint->receiveUpdate(message);
        break;
      case moqmsg::MessageType::e_RECAP:
        d_endpoint->receiveRecap(message);
        break;
      case moqmsg::MessageType::e_HEARTBEAT:
        // Nothing more to do: the timestamp above is the whole effect of a heartbeat.
        break;
      default:
        KIVL_LOG_ERROR << "Received message with unknown type from peer: " << peerDescription();
        break;
    }
}

// Routes one decoded message by its selection, then shows it to the observers, unhandled
// selections included. Of the handlers, just subscribe and resubscribe are given the identity; the
// others do not see it.
void SessionPartialImp::dispatchControlMessage(const moqmsg::ControlMessage &message, const Identity *identity)
{
    typedef moqmsg::ControlMessage M;
    KIVL_LOG_INFO << "Received message from peer." << "  Peer: " << peerDescription()
                  << ", Message: " << SessionControlPrint{message};
    switch (message.selectionId()) {
      case M::e_SELECTION_ID_MODEL_EVENT:
        d_endpoint->receiveModelEvent(message.modelEvent());
        break;
      case M::e_SELECTION_ID_REGISTER_MODEL_NAMES:
        RegistrationHandler::onRegisterModelNames(this, message.registerModelNames());
        break;
      case M::e_SELECTION_ID_REGISTER_MODEL_NAMES_RESPONSE:
        RegistrationHandler::onRegisterModelNamesResponse(this, message.registerModelNamesResponse());
        break;
      case M::e_SELECTION_ID_UNREGISTER_MODEL_NAMES:
        RegistrationHandler::onUnregisterModelNames(this, message.unregisterModelNames());
        break;
      case M::e_SELECTION_ID_UNREGISTER_MODEL_NAMES_RESPONSE:
        RegistrationHandler::onUnregisterModelNamesResponse(this, message.unregisterModelNamesResponse());
        break;
      case M::e_SELECTION_ID_SUBSCRIBE:
        d_endpoint->receiveSubscribe(message.subscribe(), identity);
        break;
      case M::e_SELECTION_ID_SUBSCRIBE_RESPONSE:
        d_endpoint->receiveSubscribeResponse(message.subscribeResponse());
        break;
      case M::e_SELECTION_ID_RESUBSCRIBE:
        d_endpoint->receiveResubscribe(message.resubscribe(), identity);
        break;
      case M::e_SELECTION_ID_RESUBSCRIBE_RESPONSE:
        d_endpoint->receiveResubscribeResponse(message.resubscribeResponse());
        break;
      case M::e_SELECTION_ID_UNSUBSCRIBE:
        d_endpoint->receiveUnsubscribe(message.unsubscribe());
        break;
      case M::e_SELECTION_ID_RECAP_REQUEST:
        d_endpoint->receiveRecapRequest(message.recapRequest());
        break;
      case M::e_SELECTION_ID_STOP_SESSION:
        // With a pool this code normally runs inside the validator guard, and stop waits for that
        // guard, so a direct call would wait for itself. The stop is queued as an event of its own
        // and runs after the guard is released.
        if (d_config.queuePool) {
            ReceivePool::EventPtr event = d_config.queuePool->getEvent();
            QueueEvent           &work  = event->context;
            work.kind                   = QueueEvent::e_STOP;
            work.reason                 = message.stopSession();
            work.validator              = d_validator;
            // The event takes the shared stop state along with the reason, because stop works on
            // the state it is given.
            work.stopState              = d_stopState;
            work.graceful               = true;
            work.callback               = [this](QueueEvent &e) { processQueueEvent(e); };
            enqueue(std::move(event));
        }
        else {
            // No validator guard is held on this path, so stopping in place is possible. The
            // observers then get onSessionStopped before the loop below shows them the message
            // that caused it.
            stop(message.stopSession(), d_stopState, true);
        }
        break;
      case M::e_SELECTION_ID_SET_MODEL_NAME_PRIORITY_GROUP: {
        const auto &set = message.setModelNamePriorityGroup();
        if (d_config.monitor) {
            d_config.monitor->modelNamePriorityGroupSet(d_config.sessionId, set.modelName(), set.priorityGroup());
        }
        d_endpoint->receiveSetModelNamePriorityGroup(set);
      } break;
      case M::e_SELECTION_ID_SET_LOAD:
        d_endpoint->receiveSetLoad(message.setLoad());
        break;
      case M::e_SELECTION_ID_SET_DATA_RATE_LIMITS:
        break;  // limits are for the peer's own publishers
      case M::e_SELECTION_ID_UNBLACKLIST_PUBLISHER:
        d_config.engine->unblacklistPublisher(d_endpoint.get());
        break;
      case M::e_SELECTION_ID_RESOLVE_RESPONSE:
        d_endpoint->receiveResolveResponse(message.resolveResponse());
        break;
      case M::e_SELECTION_ID_SET_PUBLISHER_DISTANCE:
        d_endpoint->receiveSetPublisherDistance(message.setPublisherDistance());
        break;
      case M::e_SELECTION_ID_UPDATE_SUBSCRIPTION:
        d_endpoint->receiveUpdateSubscription(message.updateSubscription());
        break;
      default:  // featureList, error, undefined
        KIVL_LOG_WARN << "Received unknown message from peer: " << peerDescription()
                      << ". Message: " << SessionControlPrint{message};
        break;
    }
    // Observers come after the handler, so the endpoint has already been given the message when
    // they are told of it.
    for (SessionEventObserver *observer : copyObservers()) {
        observer->onControlMessage(peerDescription(), message);
    }
}

// ---- Heartbeats

void SessionPartialImp::checkHeartbeat()
{
    if (d_stopState->load() != e_RUNNING) {
        return;
    }
    // Marks this thread as running this session's check, which stop reads to avoid waiting for
    // itself. The previous value is restored at the end instead of null, so a check nested inside
    // another session's check leaves the outer mark intact.
    const SessionPartialImp *outer = t_heartbeatOf;
    t_heartbeatOf                  = this;
    const std::int64_t time        = now();
    // The division drops fractions: with an interval of 10, an idle time of 9.9 s counts as 9 and
    // sends nothing, while 10.0 s sends.
    if ((time - d_lastSent.load(std::memory_order_relaxed)) / k_NS_PER_SECOND >= d_config.heartbeatInterval) {
        if (const int rc = write(heartbeatMessage())) {
            KIVL_LOG_WARN << "Failed sending heartbeat to peer." << "  Peer: " << peerDescription()
                          << ", Ret: " << rc;
        }
        else {
            // Stamped only after a successful write, so a failed heartbeat is tried again at the
            // next check.
            d_lastSent.store(now(), std::memory_order_relaxed);
        }
    }
    const std::int64_t silence = (time - d_lastReceived.load(std::memory_order_relaxed)) / k_NS_PER_SECOND;
    // Strictly greater, again in whole seconds: with a timeout of 60, a silence of 60.9 s counts
    // as 60 and is tolerated, and the session is closed from 61 s on.
    if (silence > d_config.inactivityTimeout) {
        KIVL_LOG_WARN << "Stopping session with " << peerDescription() << " [" << kindOf(d_config.peerFeatures)
                      << "] because we haven't received any messages from it " << "in " << silence << "s.";
        {
            std::lock_guard<std::mutex> guard(d_lock);
            if (d_heartbeat && d_config.threadUtil) {
                // Cancels without waiting, because this code is itself the event being cancelled.
                // It keeps later checks from closing the channel again.
                d_config.threadUtil->scheduler().cancelRecurringEvent(&*d_heartbeat);
            }
        }
        // Called after d_lock is released: closing may lead to stop on this same thread, and stop
        // takes the lock, which is not recursive.
        closeChannel();
    }
    t_heartbeatOf = outer;
}

// ---- Stop

void SessionPartialImp::stop(std::string_view reason, const StopState &stopState, bool graceful)
{
    int expected = e_RUNNING;
    // The exchange lets exactly one caller move the state from running to stopping and do the
    // work. The others wait here, so when their call returns the endpoint has been stopped, except
    // inside the heartbeat check, which returns at once.
    if (!stopState->compare_exchange_strong(expected, e_STOPPING)) {
        if (t_heartbeatOf == this) {
            return;  // the stop under way waits for this very check to end
        }
        while (stopState->load() != e_STOPPED) {
            std::this_thread::yield();
        }
        return;
    }
    // Comes before the endpoint is stopped: on return no pool thread is inside a guarded
    // processMessage, and queued messages will be skipped.
    d_validator->invalidate();
    KIVL_LOG_INFO << "Stopping session with peer: " << peerDescription() << ", reason: " << reason;
    {
        std::unique_lock<std::mutex> guard(d_lock);
        if (d_heartbeat && d_config.threadUtil) {
            kemmt::EventScheduler &scheduler = d_config.threadUtil->scheduler();
            if (t_heartbeatOf == this) {
                scheduler.cancelRecurringEvent(&*d_heartbeat);  // we are that check
            }
            else {
                // A copy, because d_heartbeat may not be read once the lock is released.
                kemmt::EventScheduler::RecurringHandle handle = *d_heartbeat;
                guard.unlock();  // the running check may need the lock to finish
                scheduler.cancelRecurringEventAndWait(&handle);
            }
        }
    }
    std::vector<SessionEventObserver *> observers;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // With the check cancelled, the empty handle makes heartbeatScheduled false and leaves the
        // destructor nothing to cancel.
        d_heartbeat.reset();
        d_endpoint->stop(graceful);
        if (d_config.monitor) {
            d_config.monitor->modelNameUnregistered(d_config.sessionId, std::string_view());
        }
        // Copied in the same locked section that ends the session, so the calls below can be made
        // without the lock.
        observers = d_observers;
        // Must precede closeChannel. If closing calls stop again on this thread, that call finds
        // the state stopped and returns; with the state still at stopping it would spin forever
        // while this thread holds the lock.
        stopState->store(e_STOPPED);
        closeChannel();
    }
    for (SessionEventObserver *observer : observers) {
        observer->onSessionStopped(peerDescription());
    }
}

}  // namespace moqtcp
