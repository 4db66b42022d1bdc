/*
 * Runs a client's session with a message broker over a channel that is handed in when it is up.
 * Requests go out under an id with a timer; `processPacket` matches the answers and runs their
 * callbacks, and results reach the user as events in one queue. Services, subscriptions and voting
 * groups stay in tables across a lost channel, from which they are sent again. Locks nest in the
 * order channel, services, subscriptions, with groups also after channel. Request callbacks run
 * with the request table unlocked, because they take these locks themselves.
 */
#include <sqei_brokersession.h>

#include <sqei_message.h>

#include <sqec_topicstringparser.h>
#include <sqeat_topicutil.h>
#include <sqep_brokermsgenum.h>
#include <sqep_channelutil.h>
#include <sqep_protocolutil.h>

#include <moxsc_channel.h>
#include <moxsc_status.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>
#include <kyrmt_timedsemaphore.h>
#include <moxu_blobposition.h>
#include <sqeat_electorresult.h>
#include <sqeat_topicutil.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>

namespace sqei {

KIVL_LOG_SET_CATEGORY("SQE.I.SESSION");

namespace {

namespace msg = sqep_brokermsg;

// Bounds the ids listed in one log record: a request with 50 subscriptions prints 20 of them and
// then "30 more items".
const int k_REQUEST_LIST_LIMIT = 20;

// A subscription's state once the broker confirmed its unsubscription (-1
// while the request is out, 0 otherwise).
const int k_UNSUBSCRIBED = -2;

// A bounded hex dump of a received packet: at most `limit` bytes, then how
// many were left out of the total.
struct BrokerSessionDump {
    // Held by reference, so the dump object may not outlive the packet; it is built inside the log
    // statement that prints it.
    const kuwb::Blob &d_blob;
    int               d_limit;
};

std::ostream &operator<<(std::ostream &stream, const BrokerSessionDump &dump)
{
    // A packet of 5000 bytes with a limit of 1024 prints 1024 bytes and then "3976 more bytes,
    // total 5000"; one within the limit prints in full without the trailer.
    const int length = dump.d_blob.length();
    kuwb::BlobUtil::hexDump(stream, dump.d_blob, 0,
                            length < dump.d_limit ? length : dump.d_limit);
    if (length > dump.d_limit) {
        stream << "\n    [ ... " << (length - dump.d_limit)
               << " more bytes, total " << length << "]";
    }
    return stream;
}

std::chrono::nanoseconds brokerSessionDuration(const kyrs::TimeInterval &t)
{
    return std::chrono::seconds(t.seconds()) +
           std::chrono::nanoseconds(t.nanoseconds());
}

// The text of a request for its "Requesting " record.
template <class REQUEST>
void brokerSessionRequestText(std::ostream &stream, const REQUEST &request)
{
    // Serves the request types that print in full; for the two subscription requests the
    // non-template overloads below are preferred by overload resolution and cut the list short.
    stream << request;
}

void brokerSessionRequestText(std::ostream                    &stream,
                              const msg::UrlSubscribeRequest &request)
{
    const auto &list = request.subscriptions();
    const int   n    = int(list.size());
    for (int i = 0; i < n && i < k_REQUEST_LIST_LIMIT; ++i) {
        stream << "\n    [subscriptionId: " << list[i].subscriptionId()
               << ", topic: " << list[i].topic() << "]";
    }
    if (n > k_REQUEST_LIST_LIMIT) {
        stream << "\n    [ ... " << (n - k_REQUEST_LIST_LIMIT)
               << " more items.]";
    }
}

void brokerSessionRequestText(std::ostream                   &stream,
                              const msg::UnsubscribeRequest &request)
{
    const auto &list = request.subscriptions();
    const int   n    = int(list.size());
    for (int i = 0; i < n && i < k_REQUEST_LIST_LIMIT; ++i) {
        stream << "\n    [subscriptionId: " << list[i] << "]";
    }
    if (n > k_REQUEST_LIST_LIMIT) {
        stream << "\n    [ ... " << (n - k_REQUEST_LIST_LIMIT)
               << " more items.]";
    }
}

}  // namespace

// Leaves the session idle: no timer or thread runs before `start()`. `d_pendingOpens` begins at 1,
// a placeholder that keeps an ordinary service open from being mistaken for the last re-open of a
// new connection. The store of unacknowledged sequence numbers has a capacity above 0 just with
// persistence and a positive limit; at 0, `onSubscriptionData` records none.
BrokerSession::BrokerSession(const EventHandler        &eventHandler,
                             kuwb::BlobBufferFactory   *blobBufferFactory,
                             const BrokerSessionConfig &config,
                             kyrma::Allocator          *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_isStarted(false)
, d_wasOnceConnected(false)
, d_disconnectCount(0)
, d_blobBufferFactory_p(blobBufferFactory)
, d_config(config)
, d_eventHandler(eventHandler)
, d_threadDone(false)
, d_connectResponse(d_allocator_p)
, d_scheduler(kyrs::SystemClockType::e_REALTIME, d_allocator_p)
, d_requestIdCounter(0)
, d_subscriptionIdCounter(0)
, d_subscriptionManager(d_allocator_p)
, d_publishingBlocked(false)
, d_pendingOpens(1)
, d_lastAckSent(-1)
, d_pendingAckCapacity(config.usePersistence && config.maxUnackedMessages > 0
                           ? std::size_t(config.maxUnackedMessages)
                           : 0)
, d_eventQueue(d_allocator_p)
{
    // Without a positive low watermark the queue keeps its own default limits, and the other two
    // settings are not looked at.
    if (d_config.dataQueueLowWatermark > 0) {
        d_eventQueue.configure(unsigned(d_config.dataQueueLowWatermark),
                               unsigned(d_config.dataQueueHighWatermark),
                               unsigned(d_config.dataQueueMaxSize));
    }
}

BrokerSession::~BrokerSession()
{
    // Returns at once when the session is not started, which is also the case after a bare
    // `disconnect()`; the thread is therefore checked separately below.
    stop();
    if (d_eventHandlerThread.joinable()) {
        // Left running by `disconnect` alone: end it before the members go.
        postShutdown();
        d_eventHandlerThread.join();
    }
    // Timer callbacks hold `this`, so the scheduler stops before the members they use are
    // destroyed.
    d_scheduler.stop();
}

// ---------------------------------------------------------------- lifecycle

int BrokerSession::start()
{
    // Done before this run reads the high-resolution timer, which the throttling of failure
    // records and the timed dumps rely on.
    kyrs::HighResolutionTimer::calibrate();
    // Assigning a new thread over one that is still joinable would terminate the process, so the
    // old one is told to end and joined first.
    if (d_eventHandlerThread.joinable()) {
        // A thread of an earlier run that `disconnect` left behind.
        postShutdown();
        d_eventHandlerThread.join();
    }
    // From here to the scheduler's start the state of an earlier run is wiped: ids restart at 1
    // and the tables are emptied. The old event thread is joined by now, so it cannot read any of
    // it.
    d_isStarted = false;
    d_requestIdCounter      = 0;
    d_subscriptionIdCounter = 0;
    d_publishingBlocked     = false;
    d_pendingOpens          = 1;
    d_lastAckSent           = -1;
    {
        std::lock_guard<std::mutex> guard(d_pendingAckLock);
        d_pendingAck.clear();
    }
    clearTables();
    clearGroups();
    resetPublishingState();
    {
        std::lock_guard<std::mutex> guard(d_requestsLock);
        d_pendingRequests.clear();
    }
    d_eventQueue.reset();
    {
        // The routing table is separate from the records that `clearTables` empties. Left filled,
        // it would map old topics to subscription ids that are about to be handed out again.
        std::lock_guard<std::mutex> guard(d_subscriptionsLock);
        d_subscriptionManager.clear();
    }
    // On failure `d_isStarted` is still false, so a later `stop()` has nothing to do.
    const int rc = d_scheduler.start();
    if (0 != rc) {
        KIVL_LOG_ERROR << "Failed to start scheduler [rc: " << rc << "]";
        return rc;
    }
    d_isStarted = true;
    // Without a handler no thread is made, and the user pulls the events through `nextEvent`.
    if (d_eventHandler) {
        KIVL_LOG_INFO << "Starting the event handler thread";
        KYRS_ASSERT_OPT(!d_eventHandlerThread.joinable());
        {
            std::lock_guard<std::mutex> guard(d_threadLock);
            d_threadDone = false;
        }
        try {
            d_eventHandlerThread = std::thread([this] { eventHandlerLoop(); });
        }
        catch (const std::system_error &e) {
            KIVL_LOG_ERROR << "Unable to start event handler thread "
                           << "[rc: " << e.code().value() << "]";
            // The caller must see a failure, so an error code whose value is 0 is reported as -1.
            return e.code().value() ? e.code().value() : -1;
        }
    }
    return 0;
}

// Body of the event thread: hands the events to the user's handler one at a time, in queue order.
// The shutdown event is delivered like the others and then ends the loop, so everything queued
// before it has been handled by that time.
void BrokerSession::eventHandlerLoop()
{
    for (;;) {
        std::shared_ptr<Event> event = d_eventQueue.popFront();
        // Read before the handler gets the event and before the reference is dropped.
        const bool             last =
            EventType::SQEI_SESSION_SHUTDOWN == event->type();
        d_eventHandler(event);
        // Dropped here and not at the next assignment, because `popFront` may block for long and
        // letting go of an unsubscription result is what removes its record.
        event.reset();
        if (last) {
            break;
        }
    }
    // Set under the lock `stop()` waits with, so the wake-up cannot fall between its test of the
    // flag and its wait.
    std::lock_guard<std::mutex> guard(d_threadLock);
    d_threadDone = true;
    d_threadCondition.notify_all();
}

std::shared_ptr<Event> BrokerSession::nextEvent(
    const kyrs::TimeInterval &timeout)
{
    // A zero interval means to wait without limit, not to poll.
    if (timeout == kyrs::TimeInterval()) {
        return d_eventQueue.popFront();
    }
    return d_eventQueue.timedPopFront(timeout);
}

// For events that carry just a type and a status; those with a reason, a group or a correlation id
// are built where they are posted.
void BrokerSession::post(EventType::Value type, int status)
{
    std::shared_ptr<Event> event = d_eventQueue.getEvent();
    event->setType(type);
    event->setStatusCode(status);
    d_eventQueue.pushBack(event);
}

// Reports the end of the run to both kinds of user: the event ends the event thread, or reaches
// the caller of `nextEvent`, and the counter wakes a `stop()` that has no thread to join. Counting
// under the lock keeps an end that comes before `stop()` begins to wait from being missed.
void BrokerSession::postShutdown()
{
    post(EventType::SQEI_SESSION_SHUTDOWN);
    std::lock_guard<std::mutex> guard(d_disconnectLock);
    ++d_disconnectCount;
    d_disconnectCondition.notify_all();
}

// Picks one of three events: RECONNECTED when an earlier connection of the run was announced;
// otherwise RESUMED when the broker sent persistent state and CONNECTED when it did not.
void BrokerSession::postConnectionEvent()
{
    if (d_wasOnceConnected) {
        post(EventType::SQEI_RECONNECTED);
        return;
    }
    d_wasOnceConnected = true;
    bool persistent;
    {
        // `channelUp` replaces the response under the exclusive lock. The flag is copied out so
        // that the event is posted with the lock released.
        std::shared_lock<std::shared_mutex> guard(d_channelLock);
        persistent = d_connectResponse.persistentState().has_value();
    }
    post(persistent ? EventType::SQEI_RESUMED : EventType::SQEI_CONNECTED);
}

// Takes over a new connection: stores the channel, restores what the broker persisted, re-opens
// the closed services and announces the connection. The announcement waits for the re-opens, so a
// user who reacts to it finds the services ready or failed, not half open.
void BrokerSession::channelUp(
                         const std::shared_ptr<moxsc::Channel> &channel,
                         const sqep_brokermsg::ConnectResponse &response)
{
    const bool persistent = response.persistentState().has_value();
    KIVL_LOG_INFO << "Channel is SET [wasOnceConnected: "
                  << (d_wasOnceConnected ? "yes" : "no")
                  << ", hasPersistentState: " << (persistent ? "yes" : "no")
                  << "]";
    {
        // Channel and response change together under the exclusive lock, so a sender cannot pair
        // the new channel with the packet limit of the old connection.
        std::unique_lock<std::shared_mutex> guard(d_channelLock);
        d_channel         = channel;
        d_connectResponse = response;
    }
    // Just on the first connection: after that the session's own tables are the newer state. The
    // restored services come out as OPEN, so the re-open step below passes them over.
    if (persistent && !d_wasOnceConnected) {
        restorePersistentState(*response.persistentState());
    }
    // Drops the placeholder, so that the count is exactly the number of re-opens in flight and the
    // one that brings it to 0 can tell it is the last.
    d_pendingOpens = 0;
    int reopened;
    {
        // Held until every re-open is sent. An early answer has to wait for the services lock in
        // `onServiceOpenResponse`, so it cannot bring the count to 0 while later services are
        // still to be counted.
        const ChannelLock           channelGuard(this);
        std::lock_guard<std::mutex> guard(d_servicesLock);
        reopened = reopenServices();
    }
    if (reopened > 0) {
        return;  // the last re-open posts the connection event
    }
    // Nothing had to be re-opened: the placeholder goes back and the connection is announced here.
    d_pendingOpens = 1;
    postConnectionEvent();
}

void BrokerSession::serviceOpenCompleted(bool channelLost)
{
    // `fetch_sub` gives the value before the decrement. With two re-opens the first answer sees 2
    // and returns, the second sees 1 and goes on. While connected, an ordinary open moves the
    // count from 1 to 2 and back, sees 2, and announces nothing.
    if (1 != d_pendingOpens.fetch_sub(1)) {
        return;
    }
    d_pendingOpens = 1;
    if (channelLost) {
        // The groups stay recorded and are rejoined after the next
        // connection; a connection that is already gone is not announced.
        return;
    }
    // Groups go out after the last re-open has ended, because they refer to services, and before
    // the event is posted.
    rejoinGroups();
    postConnectionEvent();
}

// Takes the channel away and brings every table in line with its loss. The connection-lost event
// is queued before the events that follow from it, such as inactive groups, so the user meets the
// cause first. Services are closed before the requests end, so callbacks run by `endAllRequests`
// already see the closed state.
void BrokerSession::channelDown()
{
    // Counts this call as in progress until the very end and, being the one that ends the channel,
    // then clears the close request and wakes `waitForChannelGone`.
    const ChannelScope scope(this, true);
    if (d_isStarted) {
        KIVL_LOG_INFO << "Channel is RESET";
    }
    std::shared_ptr<moxsc::Channel> gone;   // released unlocked
    {
        std::unique_lock<std::shared_mutex> guard(d_channelLock);
        // Swapped out under the exclusive lock: from here on senders find no channel, and whoever
        // was sending under the shared lock has finished.
        gone.swap(d_channel);
    }
    gone.reset();
    post(EventType::SQEI_CONNECTION_LOST);
    closeServices();
    markGroupsInactive();
    endAllRequests(CHANNEL_DOWN);
    endAckWaiters();
    // `disconnect()` clears `d_isStarted` first, so a loss after that also ends the run: the
    // broker's answer can no longer arrive over this channel.
    if (!d_isStarted) {
        postShutdown();
    }
}

// Passes the broker's refusal text on as the reason of the event; no table is changed.
void BrokerSession::connectionRefused(const sqep_brokermsg::ErrorInfo &error)
{
    std::shared_ptr<Event> event = d_eventQueue.getEvent();
    event->setType(EventType::SQEI_CONNECTION_REFUSED);
    event->setReason(error.errorMessage());
    d_eventQueue.pushBack(event);
}

// Ends every pending request with `code`. The table is swapped out under its lock and the
// callbacks run unlocked, because they take the services and subscriptions locks and may send new
// requests. A timer that fires in between finds no entry in `requestTimedOut` and does nothing.
void BrokerSession::endAllRequests(ResponseCode code)
{
    RequestMap ended;
    {
        std::lock_guard<std::mutex> guard(d_requestsLock);
        for (auto &entry : d_pendingRequests) {
            d_scheduler.cancelEvent(entry.second->d_timerHandle);
        }
        ended.swap(d_pendingRequests);
    }
    // There is no packet behind these endings: callbacks get an empty header and a null response,
    // and must test the code before they read the response.
    const sqep::PacketHeader none;
    for (auto &entry : ended) {
        entry.second->d_callback(code, none, nullptr);
    }
}

// Begins the end of the run without waiting for it. When the request goes out, the shutdown event
// is left to `onDisconnectResponse` or `channelDown`; without a channel, or after a failed write,
// no answer can come and it is posted here.
void BrokerSession::disconnect()
{
    // Cleared first, so that a channel that goes down from here on is treated as the end of the
    // run and not as a loss to recover from.
    d_isStarted = false;
    endAllRequests(CANCELED);
    const ChannelLock guard(this);
    if (d_channel) {
        msg::Disconnect request(d_allocator_p);
        request.makeDisconnectRequest();
        if (0 == sendPacket(sqep::PacketType::e_DISCONNECT_REQ, request,
                            "Disconnect")) {
            return;
        }
    }
    postShutdown();
}

// Disconnects and waits for the end, at most `stopTimeout` for the broker's part. It has to be
// called from a thread other than the event thread, which it joins; a second call returns at once.
void BrokerSession::stop()
{
    if (!d_isStarted) {
        return;
    }
    {
        // Forgets ends of earlier runs before `disconnect()` is called, which may post the new one
        // before it returns.
        std::lock_guard<std::mutex> guard(d_disconnectLock);
        d_disconnectCount = 0;
    }
    disconnect();
    const auto limit = brokerSessionDuration(d_config.stopTimeout);
    if (d_eventHandlerThread.joinable()) {
        std::unique_lock<std::mutex> guard(d_threadLock);
        // The loop reports its end through `d_threadDone`, so this also waits for the handler to
        // work off the events queued before the shutdown.
        if (!d_threadCondition.wait_for(guard, limit,
                                        [this] { return d_threadDone; })) {
            guard.unlock();
            KIVL_LOG_WARN << "Timeout while waiting for disconnect Response";
            // Nobody answered: end the run here so the thread can end.
            postShutdown();
        }
        else {
            // The loop takes this lock to report its end, so it is let go before the join; held
            // across it, neither thread could go on.
            guard.unlock();
        }
        // Not bounded by the time-out: a handler call that is still running is waited for.
        d_eventHandlerThread.join();
        return;
    }
    std::unique_lock<std::mutex> guard(d_disconnectLock);
    if (!d_disconnectCondition.wait_for(guard, limit, [this] {
            return d_disconnectCount > 0;
        })) {
        KIVL_LOG_WARN << "Timeout while waiting for disconnect Response";
    }
    else {
        --d_disconnectCount;
    }
}

// The broker agreed to the end of the session. The shutdown event is queued before the channel is
// closed, so a `stop()` that waits need not depend on the channel reporting its end.
void BrokerSession::onDisconnectResponse()
{
    KIVL_LOG_INFO << "Received a DISCONNECT_RSP packet";
    postShutdown();
    closeChannelUnlocked();
    // Makes the next connection count as a first one again: persistent state is restored, and
    // CONNECTED or RESUMED is posted instead of RECONNECTED.
    d_wasOnceConnected = false;
    if (d_config.usePersistence) {
        const std::size_t left = numSubscriptions();
        if (left > 0) {
            KIVL_LOG_ERROR << "This session is using persistence, but "
                           << "there are still active subscriptions (" << left
                           << ") during its clean "
                           << "shutdown. Please make sure to call "
                           << "session::unsubscribeAll() before "
                           << "stopping the session !";
        }
    }
}

bool BrokerSession::hasChannel() const
{
    std::shared_lock<std::shared_mutex> guard(d_channelLock);
    return nullptr != d_channel;
}

std::size_t BrokerSession::numPendingRequests() const
{
    std::lock_guard<std::mutex> guard(d_requestsLock);
    return d_pendingRequests.size();
}

// A copy of the store in order of arrival. An entry is the positive sequence number until it is
// acknowledged, and negative while it waits for earlier ones.
std::vector<std::int64_t> BrokerSession::pendingAcks() const
{
    std::lock_guard<std::mutex> guard(d_pendingAckLock);
    return std::vector<std::int64_t>(d_pendingAck.begin(), d_pendingAck.end());
}

// ----------------------------------------------------------------- sending

kuwb::Blob BrokerSession::makeBlob() const
{
    return kuwb::Blob(d_blobBufferFactory_p, d_allocator_p);
}

// Writes to the current channel and closes it on a hard failure. Callers hold the channel lock,
// since `d_channel` is read here without taking it.
int BrokerSession::write(const kuwb::Blob &packet)
{
    if (!d_channel) {
        KIVL_LOG_ERROR << "Failed writting to the channel: "
                       << "[status: " << moxsc::Status::toAscii(
                                             moxsc::Status::e_CONNECTION)
                       << "]";
        return -1;
    }
    moxsc::Status status;
    const int     rc =
        d_channel->write(&status, packet, d_config.writeHighWatermark);
    // Reaching the write limit counts as sent: the channel stays open, and a request whose answer
    // does not come ends by its time-out.
    if (0 == rc || moxsc::Status::e_LIMIT == status.category) {
        return 0;
    }
    KIVL_LOG_ERROR << "Failed writting to the channel: "
                   << "[status: " << moxsc::Status::toAscii(status.category)
                   << "]";
    // Closing may call `channelDown` on this thread, which needs the channel lock exclusively and
    // would wait for this thread's own shared lock. With a lock held, the close is therefore
    // handed to it and happens on release.
    if (ChannelLock *lock = ChannelLock::held(this)) {
        lock->closeOnRelease(d_channel);
    }
    else {
        closeChannel(d_channel);
    }
    return -1;
}

void BrokerSession::registerRequest(
    int requestId, const std::shared_ptr<RequestContext> &context)
{
    {
        std::lock_guard<std::mutex> guard(d_requestsLock);
        d_pendingRequests[requestId] = context;
    }
    // In the table before its timer exists, so a time-out always finds it.
    kyrs::TimeInterval when = kyrs::SystemTime::nowRealtimeClock();
    when += context->d_timeoutInterval;
    // The timer carries the id and not the context, so one that fires after the answer finds no
    // entry and has no effect.
    const int handle = d_scheduler.scheduleEvent(
        when, [this, requestId] { requestTimedOut(requestId); });
    // Written under the lock because `completeRequest` and `endAllRequests` read the handle under
    // it to cancel the timer.
    std::lock_guard<std::mutex> guard(d_requestsLock);
    context->d_timerHandle = handle;
}

// Encodes, logs, registers and writes one request; the caller holds the channel lock. The outcome
// is reported through `callback` alone: after a failed write the request stays registered and ends
// by its time-out or with the channel. `expectedType` and a non-negative `expectedSelection` say
// which answer may end it, and the callback relies on that when it casts the response.
template <class REQUEST>
void BrokerSession::sendRequest(int                       packetType,
                                const char               *name,
                                const REQUEST            &request,
                                int                       requestId,
                                const ResponseCallback   &callback,
                                const kyrs::TimeInterval &timeout,
                                kivl_Severity::Level      severity,
                                int                       expectedType,
                                int                       expectedSelection)
{
    kuwb::Blob packet = makeBlob();
    if (0 != sqep::ChannelUtil::encode(&packet, request,
                                       sqep::PacketHeader(packetType))) {
        KIVL_LOG_ERROR << "Failed to format request "
                       << "[packetType: "
                       << sqep::PacketType::toAscii(packetType)
                       << "]: " << request;
        KYRS_ASSERT_OPT(false && "Failed to format request");
    }
    KIVL_LOG_STREAM(severity) << "Requesting " << name << " (" << requestId
                              << "->): ";
    // The list text is put together just when the record would be published at this severity.
    if (kivl_Log::isCallSiteEnabled(&KIVL_LOG_HOLDER, KIVL_LOG_NAME,
                                    severity)) {
        std::ostringstream text;
        brokerSessionRequestText(text, request);
        KIVL_LOG_STREAM(severity) << text.str();
    }
    // The context and its reference count come from the session's allocator.
    auto context = std::allocate_shared<RequestContext>(
        std::pmr::polymorphic_allocator<RequestContext>(d_allocator_p));
    context->d_callback          = callback;
    context->d_expectedType      = expectedType;
    context->d_expectedSelection = expectedSelection;
    context->d_timeoutInterval   = timeout;
    // Registered before the write: the answer may arrive on another thread before `write` returns,
    // and it must find the request.
    registerRequest(requestId, context);
    write(packet);
}

// Sends a packet that has no pending request: no id, no timer, no callback. The result of the
// write is returned so that `disconnect()` can tell whether to expect an answer. A null `name`
// sends without a log record.
template <class MESSAGE>
int BrokerSession::sendPacket(int            packetType,
                              const MESSAGE &message,
                              const char    *name)
{
    kuwb::Blob packet = makeBlob();
    if (0 != sqep::ChannelUtil::encode(&packet, message,
                                       sqep::PacketHeader(packetType))) {
        KIVL_LOG_ERROR << "Failed to format packet "
                       << "[packetType: "
                       << sqep::PacketType::toAscii(packetType)
                       << "]: " << message;
        KYRS_ASSERT_OPT(false && "Failed to format packet");
    }
    if (name) {
        KIVL_LOG_INFO << "Sending " << name;
    }
    return write(packet);
}

// The template bodies live in this file, so other source files can link just to the message types
// listed here; a new request type needs a line of its own.
template void BrokerSession::sendRequest(int, const char *,
                                         const msg::ServiceOpenRequest &, int,
                                         const ResponseCallback &,
                                         const kyrs::TimeInterval &,
                                         kivl_Severity::Level, int, int);
template void BrokerSession::sendRequest(int, const char *,
                                         const msg::UrlSubscribeRequest &, int,
                                         const ResponseCallback &,
                                         const kyrs::TimeInterval &,
                                         kivl_Severity::Level, int, int);
template void BrokerSession::sendRequest(int, const char *,
                                         const msg::UnsubscribeRequest &, int,
                                         const ResponseCallback &,
                                         const kyrs::TimeInterval &,
                                         kivl_Severity::Level, int, int);
template void BrokerSession::sendRequest(int, const char *,
                                         const msg::ElectRequest &, int,
                                         const ResponseCallback &,
                                         const kyrs::TimeInterval &,
                                         kivl_Severity::Level, int, int);
template int BrokerSession::sendPacket(int, const msg::Disconnect &,
                                       const char *);
template int BrokerSession::sendPacket(int, const msg::MessageAck &,
                                       const char *);

// ---------------------------------------------------------------- requests

namespace {

// Whether an answer of `type` may end a request expecting `expected`: both
// subscribe answers carry the same body.
bool brokerSessionAnswers(int expected, int type)
{
    // Matches both subscribe answers, so a request that expects the re-subscribe answer also
    // accepts the plain one, and the other way round; an unsubscribe answer fits neither.
    const auto subscribe = [](int t) {
        return sqep::PacketType::e_SUBSCRIBE_RSP == t ||
               sqep::PacketType::e_RESUBSCRIBE_RSP == t;
    };
    return expected == type || (subscribe(expected) && subscribe(type));
}

}  // namespace

// Runs when a request's timer fires. Removing the entry under the lock decides the race with an
// answer or the channel's end: whoever removes it runs the callback, so the callback runs once. It
// is called unlocked.
void BrokerSession::requestTimedOut(int requestId)
{
    std::shared_ptr<RequestContext> context;
    {
        std::lock_guard<std::mutex> guard(d_requestsLock);
        auto found = d_pendingRequests.find(requestId);
        if (found != d_pendingRequests.end()) {
            KIVL_LOG_ERROR << "Request has timed out "
                           << "[requestId: " << requestId << "]";
            context = found->second;
            d_pendingRequests.erase(found);
        }
    }
    if (!context) {
        KIVL_LOG_DEBUG << "Request timed out after being processed"
                       << " [requestId: " << requestId << "]";
        return;
    }
    context->d_callback(TIMEOUT, sqep::PacketHeader(), nullptr);
}

// Ends the request that `requestId` names, provided the packet is of the kind it expects.
// `response` belongs to the caller and is valid during the callback alone.
void BrokerSession::completeRequest(int                       requestId,
                                    const sqep::PacketHeader &header,
                                    const void               *response,
                                    int                       selection)
{
    std::shared_ptr<RequestContext> context;
    {
        std::lock_guard<std::mutex> guard(d_requestsLock);
        auto found = d_pendingRequests.find(requestId);
        if (found != d_pendingRequests.end()) {
            const RequestContext &c = *found->second;
            // The callbacks cast the untyped response by what they asked for, so a packet of
            // another kind with a matching id must not reach them. For elector answers the packet
            // type is shared and the selection is compared too: a known-peers answer does not end
            // a request that waits for "available".
            if (!brokerSessionAnswers(c.d_expectedType, header.type()) ||
                (c.d_expectedSelection >= 0 &&
                 c.d_expectedSelection != selection)) {
                // Left pending: it ends by its time-out.
                KIVL_LOG_ERROR
                    << "Received a response of an unexpected type "
                    << "[requestId: " << requestId << ", type: "
                    << sqep::PacketType::toAscii(header.type())
                    << ", expected: "
                    << sqep::PacketType::toAscii(c.d_expectedType) << "]";
                return;
            }
            d_scheduler.cancelEvent(found->second->d_timerHandle);
            // The entry's context is kept by this reference, so the callback can run after the
            // entry is erased and the lock released.
            context = found->second;
            d_pendingRequests.erase(found);
        }
    }
    if (!context) {
        KIVL_LOG_DEBUG << "Received a response for a non existent request"
                       << " [requestId: " << requestId << "]";
        return;
    }
    context->d_callback(RESPONSE, header, response);
}

// ---------------------------------------------------------------- receiving

namespace {

// Decodes a response body of `packet`; logs the failure as `what`.
template <class RESPONSE>
bool brokerSessionDecode(RESPONSE           *response,
                         sqep::PacketHeader *header,
                         const kuwb::Blob   &packet,
                         const char         *what,
                         bool                withRc,
                         kyrma::Allocator   *allocator)
{
    // Fills the header too, so `completeRequest` gets the type that came with this body.
    const int rc = sqep::ChannelUtil::decode(response, header, packet,
                                             allocator);
    if (0 == rc) {
        return true;
    }
    if (withRc) {
        KIVL_LOG_ERROR << what << " packet decode error "
                       << "[length: " << packet.length() << ", rc: " << rc
                       << "]\n"
                       << BrokerSessionDump{packet, 1024};
    }
    else {
        KIVL_LOG_ERROR << what << " packet decode error ["
                       << "length: " << packet.length() << "]\n"
                       << BrokerSessionDump{packet, 1024};
    }
    return false;
}

}  // namespace

// Entry point for each packet from the channel. Answers are decoded on the stack and passed to
// `completeRequest`; message data is queued undecoded; the rest goes to a handler of its own. A
// packet that cannot be decoded is logged and dropped, and a request it may have answered ends by
// its time-out.
void BrokerSession::processPacket(const kuwb::Blob &packet)
{
    // Counts the call as in progress, so `waitForChannelGone` does not report the channel gone
    // while a packet is still being worked on.
    const ChannelScope scope(this, false);
    // The header is copied out next and needs its full size; an empty or cut packet ends here.
    if (packet.length() < sqep::PacketHeader::k_SIZE) {
        KIVL_LOG_ERROR << "Invalid packet [blobLength: " << packet.length()
                       << "]";
        return;
    }
    sqep::PacketHeader header;
    kuwb::BlobUtil::copyOut(header.data(), packet, sqep::PacketHeader::k_SIZE);
    const int type = header.type();
    switch (type) {
      case sqep::PacketType::e_SUBSCRIBE_RSP:
      case sqep::PacketType::e_RESUBSCRIBE_RSP: {
        msg::SubscribeResponse response(d_allocator_p);
        if (brokerSessionDecode(&response, &header, packet,
                                "(Re)Subscribe response", true,
                                d_allocator_p)) {
            KIVL_LOG_INFO << "Received (Re)Subscribe ("
                          << response.requestId() << "<-): " << response;
            completeRequest(response.requestId(), header, &response);
        }
      } break;
      case sqep::PacketType::e_UNSUBSCRIBE_RSP: {
        msg::UnsubscribeResponse response(d_allocator_p);
        if (brokerSessionDecode(&response, &header, packet,
                                "UnSubscribe response", true, d_allocator_p)) {
            KIVL_LOG_INFO << "Received UnSubscribe (" << response.requestId()
                          << "<-): " << response;
            completeRequest(response.requestId(), header, &response);
        }
      } break;
      // Persistent data differs by a sequence number in front, which is why the type is passed on.
      case sqep::PacketType::e_SUBSCRIPTION_DATA:
      case sqep::PacketType::e_PERSISTENT_SUBSCRIPTION_DATA:
        onSubscriptionData(packet, type);
        break;
      case sqep::PacketType::e_DISCONNECT_RSP:
        onDisconnectResponse();
        break;
      case sqep::PacketType::e_CLIENT_COMMAND:
        processClientCommand(packet);
        break;
      case sqep::PacketType::e_ERROR_ADVISORY:
        onErrorAdvisory(packet);
        break;
      case sqep::PacketType::e_ELECT_RSP:
        processElectResponse(packet);
        break;
      case sqep::PacketType::e_ACKED_PUBLISH_RSP: {
        msg::AckedPublishResponse response(d_allocator_p);
        if (brokerSessionDecode(&response, &header, packet,
                                "AckedPublishResponse", false,
                                d_allocator_p)) {
            processAckedPublishResponse(response);
        }
      } break;
      case sqep::PacketType::e_SERVICEOPEN_RSP: {
        msg::ServiceOpenResponse response(d_allocator_p);
        if (brokerSessionDecode(&response, &header, packet,
                                "ServiceOpen response", true, d_allocator_p)) {
            KIVL_LOG_INFO << "Received ServiceOpen (" << response.requestId()
                          << "<-): " << response;
            completeRequest(response.requestId(), header, &response);
        }
      } break;
      // An unknown type is logged with a dump of at most 128 bytes and skipped; the channel stays
      // up.
      default:
        KIVL_LOG_ERROR << "Received message of *unknown* type "
                       << "[type: " << type << ", length: " << packet.length()
                       << "]\n"
                       << BrokerSessionDump{packet, 128};
        break;
    }
}

// Queues one packet of messages as one event. Persistent packets also give the sequence number of
// their first message, and each of their messages is recorded as unacknowledged for `acknowledge`.
// It is recorded before the event is queued, so a quick consumer finds the number.
void BrokerSession::onSubscriptionData(const kuwb::Blob &packet, int type)
{
    dumpIfEnabled(d_receivedDump, packet, false);
    // -1 stands for a packet without sequence numbers.
    std::int64_t first = -1;
    if (sqep::PacketType::e_PERSISTENT_SUBSCRIPTION_DATA == type) {
        // The number occupies bytes 8 to 15, so a shorter packet cannot hold it and is dropped.
        if (packet.length() < 16) {
            KIVL_LOG_ERROR << "Invalid packet [blobLength: " << packet.length()
                           << "]";
            return;
        }
        unsigned char bytes[8];
        kuwb::BlobUtil::copyOut(reinterpret_cast<char *>(bytes), packet, 8, 8);
        std::uint64_t value = 0;
        // Most significant byte first: six zero bytes followed by 01 02 give 258.
        for (unsigned char b : bytes) {
            value = value << 8 | b;
        }
        first = std::int64_t(value);
        if (d_pendingAckCapacity > 0) {
            const unsigned count = EventQueue::countMessages(packet);
            std::lock_guard<std::mutex> guard(d_pendingAckLock);
            if (d_pendingAck.size() + count > d_pendingAckCapacity) {
                KIVL_LOG_ERROR << "Too many unacknowledged messages "
                               << "[pending: " << d_pendingAck.size()
                               << ", received: " << count << ", capacity: "
                               << d_pendingAckCapacity
                               << "]: the oldest are replaced";
            }
            // The messages of a packet are numbered consecutively from `first`. When the store is
            // full the oldest entry makes room: with capacity 3 and 5, 6, 7 pending, a packet with
            // 8 and 9 leaves 7, 8, 9. Acknowledging 5 then returns -3.
            for (unsigned i = 0; i < count; ++i) {
                if (d_pendingAck.size() == d_pendingAckCapacity) {
                    d_pendingAck.pop_front();
                }
                d_pendingAck.push_back(first + std::int64_t(i));
            }
        }
    }
    std::shared_ptr<Event> event = d_eventQueue.getEvent();
    event->setType(EventType::SQEI_SUBSCRIPTION_DATA);
    event->setFirstMessageSeqNo(first);
    event->setData(packet);
    // A packet can hold messages of several topics, so the event gets a way to look the
    // correlators up instead of a list. The callback uses this session, which must still exist
    // whenever it runs.
    event->setCorrelationCallback(
        [this](std::vector<sqeat::CorrelationId> *result,
               const sqep::TopicBuffer          &topic) {
            correlationIds(result, topic);
        });
    d_eventQueue.pushBack(event);
}

// The broker gave up on this consumer. The delay is just logged; this method starts no timer for a
// reconnection.
void BrokerSession::onSlowConsumerShutdown(int reconnectSeconds)
{
    KIVL_LOG_ERROR << "The broker failed to send a message to your "
                   << "service, which probably means that it is too "
                   << "slow at consuming messages. THE CONNECTION TO "
                   << "THE BROKER HAS BEEN STOPPED. The session will "
                   << "attempt to reconnect to the broker in "
                   << reconnectSeconds << " seconds."
                   << " Ask the bus operators for help if it repeats.";
    // Dropped before the close, so that the connection-lost event is not queued behind a backlog
    // of data.
    d_eventQueue.purgeDataEvents();
    closeChannelUnlocked();
}

void BrokerSession::closeChannelUnlocked()
{
    // Closing may report the channel's end at once, on this thread, to
    // `channelDown`, which takes the channel lock exclusively: the lock is
    // not held across the close.
    std::shared_ptr<moxsc::Channel> channel;
    {
        // The copy keeps the channel object alive after the lock is released, even when
        // `channelDown` clears the member during the close.
        std::shared_lock<std::shared_mutex> guard(d_channelLock);
        channel = d_channel;
    }
    closeChannel(channel);
}

void BrokerSession::closeChannel(const std::shared_ptr<moxsc::Channel> &channel)
{
    if (channel) {
        // Set before the call: `close()` may run `channelDown` at once, whose scope clears the
        // flag at its end. Set afterwards, it would stay on with no channel left to end. A null
        // channel is ignored.
        d_closeRequested = true;
        channel->close();
    }
}

// ------------------------------------------------------------ channel lock

thread_local BrokerSession::ChannelLock *BrokerSession::ChannelLock::s_innermost =
    nullptr;

// Takes the channel lock shared and then links itself into this thread's chain of held locks,
// through which `write` finds it. The constructor may block in the initializer list, before the
// chain is touched.
BrokerSession::ChannelLock::ChannelLock(BrokerSession *session)
: d_session_p(session)
, d_lock(session->d_channelLock)
, d_outer_p(s_innermost)
{
    s_innermost = this;
}

// A close that `write` put off happens here, after the unlock. Guards of a function are destroyed
// in reverse order, so a `ChannelLock` declared before the services and subscriptions guards
// closes with those released as well. `channelDown` needs these locks, so a new method must keep
// that order of declaration.
BrokerSession::ChannelLock::~ChannelLock()
{
    d_lock.unlock();
    s_innermost = d_outer_p;
    if (d_toClose) {
        d_session_p->closeChannel(d_toClose);
    }
}

BrokerSession::ChannelLock *BrokerSession::ChannelLock::held(
    const BrokerSession *session)
{
    // The outermost: the lock is free only once that one is released.
    ChannelLock *found = nullptr;
    // Walks from the innermost lock outwards and keeps the last match. One thread may hold locks
    // of several sessions, so each link's session is compared.
    for (ChannelLock *lock = s_innermost; lock; lock = lock->d_outer_p) {
        if (lock->d_session_p == session) {
            found = lock;
        }
    }
    return found;
}

// Works through the notifications of one advisory in their order and turns them into events. Of
// the publish limits just the hard one stops publishing: `publish` then returns -101 until a
// low-watermark notification, or the next `start()`, lifts it.
void BrokerSession::onErrorAdvisory(const kuwb::Blob &packet)
{
    msg::ErrorAdvisory advisory(d_allocator_p);
    sqep::PacketHeader header;
    if (!brokerSessionDecode(&advisory, &header, packet, "ErrorAdvisory",
                             false, d_allocator_p)) {
        return;
    }
    KIVL_LOG_INFO << "Received ErrorAdvisory (<-): " << advisory;
    if (!advisory.errorDescription().empty()) {
        KIVL_LOG_WARN << advisory.errorDescription();
        if (advisory.dumpToStdOut()) {
            std::cerr << advisory.errorDescription() << "\n";
        }
    }
    // Shared by the two notifications that report the hard limit, a publish error of that class
    // and the limit notification itself.
    const auto hardLimit = [this](const auto &value) {
        std::ostringstream alarm;
        alarm << "RUZIDUVO [PUBLISH::HARD_LIMIT]: MBUS publish rate"
              << "HARD limit reached [" << value << "]. "
              << "MBUS session will NO longer send ANY messages !";
        std::cerr << alarm.str() << std::endl;
        KIVL_LOG_ERROR << alarm.str();
        post(EventType::SQEI_PUBLISH_RATE_ERROR);
        d_publishingBlocked = true;
    };
    for (const msg::AdvisoryNotification &n : advisory.notifications()) {
        KIVL_LOG_INFO << "Received ErrorAdvisoryMessage: " << n;
        if (n.isPublishErrorValue()) {
            const msg::PublishError &e = n.publishError();
            const int errorClass       = e.result().errorClass();
            if (msg::ErrorClass::e_SOFT_PUBLISH_RATE_VIOLATION == errorClass) {
                KIVL_LOG_WARN << "Soft Publish rate Violation [" << e;
                // A soft violation is a warning: publishing goes on, and the status code of the
                // event carries the id of the request concerned.
                post(EventType::SQEI_PUBLISH_RATE_WARN, e.requestId());
            }
            else if (msg::ErrorClass::e_HARD_PUBLISH_RATE_VIOLATION ==
                     errorClass) {
                hardLimit(e);
            }
            else {
                KIVL_LOG_WARN << "Unexepected Error Code in Publish Error "
                              << "Advisory [" << e << "]";
            }
        }
        else if (n.isClientStatusErrorValue()) {
            KIVL_LOG_WARN << "ErrorAdvisoryMessage ClientStatusError received:"
                          << " " << n.clientStatusError();
        }
        else if (n.isPublishLowWatermarkReachedValue()) {
            KIVL_LOG_WARN << "Publish rate LOW WATERMARK reached ["
                          << n.publishLowWatermarkReached();
            // Clears the block whether or not one was set, then tells the user that the warning is
            // over.
            d_publishingBlocked = false;
            post(EventType::SQEI_PUBLISH_RATE_WARN_CLEAR);
        }
        else if (n.isPublishHighWatermarkReachedValue()) {
            KIVL_LOG_WARN << "Publish rate HIGH WATERMARK reached ["
                          << n.publishHighWatermarkReached();
            // The high watermark is reported with the same event as the hard limit, but publishing
            // is not blocked by it.
            post(EventType::SQEI_PUBLISH_RATE_ERROR);
        }
        else if (n.isPublishHardLimitReachedValue()) {
            hardLimit(n.publishHardLimitReached());
        }
        else if (n.isSlowConsumerDataLostValue()) {
            KIVL_LOG_WARN << "Publish rate SLOW CONSUMER data lost ["
                          << n.slowConsumerDataLost();
            post(EventType::SQEI_SLOWCONSUMER_ERROR);
        }
        else if (n.isDeprecatedSdkValue()) {
            KIVL_LOG_WARN << "This version of the libsqe has been deprecated,"
                          << " please relink and redeploy your task. ["
                          << n.deprecatedSdk() << "]";
        }
        else if (n.isSlowConsumerShutdownValue()) {
            // Closes the channel from within the loop; notifications after this one are still
            // handled.
            onSlowConsumerShutdown(
                n.slowConsumerShutdown().reconnectTimeInterval());
        }
        else if (n.isDataLostValue()) {
            KIVL_LOG_WARN << "ErrorAdvisoryMessage DataLost received:" << " "
                          << n.dataLost();
            std::shared_ptr<Event> event = d_eventQueue.getEvent();
            event->setType(EventType::SQEI_DATA_LOST);
            // The number of messages the broker reports as lost travels in the event.
            event->setMessageCount(n.dataLost().msgCount());
            d_eventQueue.pushBack(event);
        }
        else {
            KIVL_LOG_ERROR << "Received an unknown ErrorAdvisoryMessage: "
                           << n;
        }
    }
}

// ------------------------------------------------------ lifecycle steps

int BrokerSession::reopenServices()
{
    // Called with the channel and services locks held. The returned count tells `channelUp`
    // whether an answer will announce the connection later.
    return reopenClosedServices();
}

void BrokerSession::restorePersistentState(
    const sqep_brokermsg::PersistentState &state)
{
    // Services come first, because a restored subscription looks up the service of its topic and
    // is skipped when there is none. Waiting callers are told last, so an open that returns finds
    // the subscriptions in place.
    restoreServices(state.services().data(), state.services().size());
    restoreSubscriptions(state.subscriptions().data(),
                         state.subscriptions().size());
    notifyRestoredServices();
}

void BrokerSession::clearTables()
{
    clearServicesAndSubscriptions();
}

// ------------------------------------- publishing and acknowledgements

namespace {

// Failures logged per period; `allowFailedPublishRecord` counts the others and reports their
// number when the period ends.
const int          k_FAILED_PUBLISH_RECORDS  = 2;
// Published data may fill the channel's write buffer to 4 MiB below the limit that `write` uses,
// which leaves that room to requests and acknowledgements.
const int          k_DATA_WRITE_MARGIN       = 4 * 1024 * 1024;
// The leading bytes that `ackedPublish` copies and rewrites: the packet type is in bytes 4 and 5,
// the acknowledgement id in bytes 8 and 9.
const int          k_ACK_HEAD_SIZE           = 12;
// A service key is the major version above 26 bits of service id. For major 2 and id 5 the key is
// 134217733; the mask gives 5 and the shift by 26 gives 2.
const std::uint32_t k_SERVICE_ID_MASK        = (1u << 26) - 1;

}  // namespace

// Decides whether a failed publish may be logged. Seven failures in one period log the first two;
// the first failure after the period reports the other five and opens a new period. It works on
// atomics alone, without a lock.
bool BrokerSession::allowFailedPublishRecord()
{
    const std::int64_t interval =
        d_config.failedPublishRecordPeriod.seconds() * 1000000000LL +
        d_config.failedPublishRecordPeriod.nanoseconds();
    const std::int64_t now  = kyrs::HighResolutionTimer::nanoseconds();
    std::int64_t       last = d_failedPublishReset.load();
    if (now - last >= interval) {
        const int seen = d_failedPublishCount.load();
        // Several threads may see the period end; the exchange lets one of them reset the counter
        // and write the summary.
        if (d_failedPublishReset.compare_exchange_strong(last, now)) {
            // Subtracts what was seen instead of storing 0, so failures counted by other threads
            // in the meantime are kept.
            d_failedPublishCount -= seen;
            if (seen > k_FAILED_PUBLISH_RECORDS) {
                KIVL_LOG_INFO << "THROTTLED_ACTION - resetting throttling "
                              << "counter '"
                              << "d_throttledFailedPublishPackets"
                              << "' (" << (seen - k_FAILED_PUBLISH_RECORDS)
                              << " actions skiped).";
            }
        }
    }
    return ++d_failedPublishCount <= k_FAILED_PUBLISH_RECORDS;
}

void BrokerSession::resetPublishingState()
{
    {
        std::lock_guard<std::mutex> guard(d_ackedPublishLock);
        d_ackIdCounter = 0;
        d_ackWaiters.clear();
    }
    // Both dump states return to off, so a dump the broker switched on in an earlier run does not
    // carry over.
    for (DumpState *state : {&d_publishedDump, &d_receivedDump}) {
        state->d_count   = 0;
        state->d_endTime = 0;
        state->d_mode    = msg::DumpActionType::e_OFF;
    }
}

void BrokerSession::endAckWaiters()
{
    // The entries point into the stack frames of the waiting `ackedPublish` calls. Those take this
    // lock once more before they return, so the pointers stay valid while it is held here.
    std::lock_guard<std::mutex> guard(d_ackedPublishLock);
    for (auto &entry : d_ackWaiters) {
        *entry.second.d_result_p = -5;
        // Posted after the result is stored, so the thread that wakes reads -5 and not its initial
        // 0.
        entry.second.d_semaphore_p->post();
    }
    d_ackWaiters.clear();
}

// Sends one packet of messages, slowed down to the service's rate when throttling is on. Returns
// 0, or -4 without a channel, -100 above the packet limit, -101 while blocked, -3 for a packet
// that cannot be scanned or belongs to no known limiter, and -102 for a refused write. Unlike
// `write`, it does not close the channel on a failure.
int BrokerSession::publish(const kuwb::Blob &packet)
{
    // Exclusive, unlike the other senders: publishers take turns, so reserving, waiting, writing
    // and submitting belong to one packet at a time. The lock is also held through the throttling
    // sleep, during which other users of the channel wait.
    std::unique_lock<std::shared_mutex> channelGuard(d_channelLock);
    if (!d_channel) {
        return -4;
    }
    // A limit of 0 or less from the broker means no limit.
    const int maxPacketSize = d_connectResponse.maxPacketSize() > 0
                                  ? d_connectResponse.maxPacketSize()
                                  : 0x7FFFFFFF;
    if (packet.length() > maxPacketSize) {
        if (allowFailedPublishRecord()) {
            KIVL_LOG_ERROR << "Failed to publish packet: PACKET IS TOO BIG ["
                           << "packetSize: " << packet.length()
                           << ", maxPacketSize: " << maxPacketSize << "]";
        }
        return -100;
    }
    if (d_publishingBlocked) {
        if (allowFailedPublishRecord()) {
            KIVL_LOG_ERROR << "Failed to publish packet: "
                           << "HARD LIMIT RATE REACHED!";
        }
        return -101;
    }
    dumpIfEnabled(d_publishedDump, packet, true);

    std::shared_ptr<sqeu::Limiter> limiter;
    std::int64_t                   messages = 0;
    std::int64_t                   bytes    = 0;
    std::uint32_t                  key      = 0;
    if (d_config.isThrottled) {
        // Counts the packet's messages and bytes and finds its service key, the three values the
        // limiter needs.
        if (!sqep::ProtocolUtil::scanPublishPacket(&messages, &bytes, &key,
                                                   packet)) {
            return -3;
        }
        limiter = this->limiter(key);
        // Limiters are made when a service opens or is restored, so a packet for any other service
        // is refused here.
        if (!limiter) {
            return -3;
        }
        // Reserved before the waiting time is asked for. Each reservation is settled below, by
        // `cancel` after a failed write or by `submit` after a good one.
        limiter->reserve(std::uint64_t(messages), std::uint64_t(bytes));
        const kyrs::TimeInterval wait =
            limiter->timeToSubmit(kyrs::SystemTime::nowMonotonicClock());
        if (wait > kyrs::TimeInterval()) {
            // Rounded up, so that the sleep is not shorter than asked: 1500 nanoseconds become 2
            // microseconds, and a whole 2000 become 3.
            const std::int64_t micros =
                (wait.seconds() * 1000000000LL + wait.nanoseconds()) / 1000 +
                1;
            KIVL_LOG_DEBUG << "Putting thread to sleep of serviceId "
                           << (key & k_SERVICE_ID_MASK) << ":" << (key >> 26)
                           << " for " << micros << " microseconds";
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
        }
    }
    // A full buffer is a failure here: the caller gets -102 and can publish again, whereas `write`
    // reports the same condition as success.
    const int rc = d_channel->write(
        nullptr, packet, d_config.writeHighWatermark - k_DATA_WRITE_MARGIN);
    if (0 != rc) {
        if (allowFailedPublishRecord()) {
            KIVL_LOG_ERROR << "Failed to publish packet";
        }
        if (limiter) {
            limiter->cancel(std::uint64_t(messages), std::uint64_t(bytes));
        }
        return -102;
    }
    if (limiter) {
        KIVL_LOG_DEBUG << "[Service = " << (key & k_SERVICE_ID_MASK)
                       << "]: Submitting " << messages << " messages, "
                       << bytes << " bytes.";
        limiter->submit(std::uint64_t(messages), std::uint64_t(bytes));
    }
    return 0;
}

// Publishes a packet and blocks until the broker confirms it. The packet is sent as a copy with
// another type and an id, and the id leads the answer back to this call. Returns 0, -2 on
// time-out, -3 for a packet that is too short, -5 when the channel goes down, or a failure code of
// `publish`.
int BrokerSession::ackedPublish(const kuwb::Blob         &packet,
                                const kyrs::TimeInterval &timeout)
{
    kyrmt::TimedSemaphore semaphore(kyrs::SystemClockType::e_REALTIME);
    int                   result = 0;
    int                   ackId;
    {
        // Registered and sent under one lock: an answer that arrives at once has to wait in
        // `processAckedPublishResponse` until the publish has returned, so it finds either a
        // complete entry or none.
        std::unique_lock<std::mutex> guard(d_ackedPublishLock);
        ackId = ++d_ackIdCounter;  // 16 bits: 65,535 wraps to 0
        d_ackWaiters[ackId] = AckWaiter{&semaphore, &result};
        if (packet.length() < k_ACK_HEAD_SIZE) {
            d_ackWaiters.erase(ackId);
            return -3;
        }
        char head[k_ACK_HEAD_SIZE];
        kuwb::BlobUtil::copyOut(head, packet, k_ACK_HEAD_SIZE);
        head[4] = char(sqep::PacketType::e_ACKED_PUBLISH_REQ >> 8);
        head[5] = char(sqep::PacketType::e_ACKED_PUBLISH_REQ & 0xFF);
        // Most significant byte first: id 258 is written as 01 02.
        head[8] = char(ackId >> 8);
        head[9] = char(ackId & 0xFF);
        kuwb::Blob acked = makeBlob();
        kuwb::BlobUtil::appendBytes(&acked, head, k_ACK_HEAD_SIZE);
        // The rest follows unchanged from byte 12 on; the caller's packet is not modified.
        kuwb::BlobUtil::append(&acked, packet, k_ACK_HEAD_SIZE,
                               packet.length() - k_ACK_HEAD_SIZE);
        const int rc = publish(acked);
        if (0 != rc) {
            d_ackWaiters.erase(ackId);
            return rc;
        }
    }
    // A zero time-out stands for one day.
    const kyrs::TimeInterval wait = timeout == kyrs::TimeInterval()
                                        ? kyrs::TimeInterval(86400, 0)
                                        : timeout;
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    deadline += wait;
    const bool timedOut = 0 != semaphore.timedWait(deadline);
    std::lock_guard<std::mutex> guard(d_ackedPublishLock);
    // The semaphore may time out just before an answer, or the channel's end, gets this lock. The
    // entry is gone in that case and the result already set, so that result is returned and not
    // -2.
    if (timedOut && d_ackWaiters.count(ackId)) {
        // Still registered: nobody answered (nor did the channel go down).
        KIVL_LOG_ERROR << "AckedPublished TimedOut" << " [timeout: " << timeout
                       << "]";
        result = -2;
    }
    // The entry holds pointers to this call's local variables and must not outlive it. Erasing one
    // that was already removed does nothing.
    d_ackWaiters.erase(ackId);
    return result;
}

void BrokerSession::processAckedPublishResponse(
    const sqep_brokermsg::AckedPublishResponse &response)
{
    std::lock_guard<std::mutex> guard(d_ackedPublishLock);
    // An id that is not found belongs to a call that has timed out or ended otherwise; the answer
    // is dropped.
    auto found = d_ackWaiters.find(response.ackId());
    if (found == d_ackWaiters.end()) {
        KIVL_LOG_DEBUG << "No acknowledged publish waits for [ackId: "
                       << response.ackId() << "]";
        return;
    }
    *found->second.d_result_p = 0;
    found->second.d_semaphore_p->post();
    // Removed here so that a repeated answer cannot post it twice.
    d_ackWaiters.erase(found);
}

// Acknowledges a received message. The broker is told cumulatively, by the last number covered and
// how many messages that makes. `exclusive` acknowledges this message alone, so the telling may
// have to wait for earlier ones; otherwise all earlier ones are covered with it. Returns 0, -4
// without a channel, or -3 for a number that is not pending.
int BrokerSession::acknowledge(std::int64_t sequenceNumber, bool exclusive)
{
    const ChannelLock                   channelGuard(this);
    if (!d_channel) {
        return -4;
    }
    if (sequenceNumber <= 0) {
        return -3;
    }
    if (sequenceNumber <= d_lastAckSent) {
        return 0;  // already covered
    }
    msg::MessageAck ack(d_allocator_p);
    {
        std::lock_guard<std::mutex> guard(d_pendingAckLock);
        std::size_t index    = 0;
        bool        mustWait = false;
        // With 5, 6, 7 pending, an exclusive 6 leaves 5, -6, 7 and sends nothing. An exclusive 5
        // then covers 5 and 6: it sends number 6 with count 2 and leaves 7. A first call for 6
        // that is not exclusive would send the same at once.
        for (; index < d_pendingAck.size(); ++index) {
            if (d_pendingAck[index] == sequenceNumber) {
                break;
            }
            // Positive means not yet acknowledged; negative entries in front do not hold this one
            // back.
            if (exclusive && d_pendingAck[index] > 0) {
                mustWait = true;
            }
        }
        // Also reached when the message was acknowledged before and still waits, since its entry
        // is negative by then.
        if (index == d_pendingAck.size()) {
            return -3;
        }
        d_pendingAck[index] = -sequenceNumber;
        if (mustWait) {
            return 0;  // told once every earlier message is acknowledged
        }
        std::size_t last = index;
        // Later messages acknowledged out of order are picked up, as far as they follow without a
        // gap.
        while (last + 1 < d_pendingAck.size() && d_pendingAck[last + 1] < 0) {
            ++last;
        }
        // Each entry up to `last` leaves the store at once, so the count sent equals the number of
        // entries removed.
        const std::int64_t covered = -d_pendingAck[last];
        const std::size_t  removed = last + 1;
        d_pendingAck.erase(d_pendingAck.begin(),
                           d_pendingAck.begin() + std::ptrdiff_t(removed));
        d_lastAckSent   = covered;
        ack.seqNo()     = covered;
        ack.msgCount()  = int(removed);
    }
    sendPacket(sqep::PacketType::e_MESSAGE_ACK, ack);
    return 0;
}

// ------------------------------------------------------- voting groups

namespace {

std::ostream &operator<<(std::ostream                                &stream,
                         const sqei::BrokerSession::ElectorInfo &info)
{
    return stream << info.serviceName << ":" << info.serviceMajor;
}

}  // namespace

// For group "voters" and service "quotes" of major 2 the key is "voters:quotes.2"; the minor
// version is not part of it. `onElectAvailableResponse` and `processElectResponse` build the same
// text by hand, so a change of the format has to be made in all three places.
std::string BrokerSession::groupKey(
    const std::string                     &groupName,
    const sqep_brokermsg::ServiceIdentity &service)
{
    return groupName + ":" + std::string(service.name()) + "." +
           std::to_string(service.major());
}

void BrokerSession::clearGroups()
{
    std::lock_guard<std::mutex> guard(d_groupsLock);
    // The options go with the groups; `leaveGroup`, by contrast, keeps them for a later join.
    d_groups.clear();
    d_electorOptions.clear();
}

// Records the group and asks the broker to let the session take part. SUCCESS means that the
// request was recorded, not that the broker agreed: the outcome follows as a voting-status event,
// and a refusal or a time-out removes the group again. Without a channel just the record is made,
// and `rejoinGroups` sends it later.
int BrokerSession::joinGroup(const std::string                     &groupName,
                             const sqep_brokermsg::ServiceIdentity &service,
                             int                                    priority)
{
    KIVL_LOG_INFO << "Joining Group" << " [group: " << groupName
                  << ", service: " << service.name() << ":" << service.major()
                  << ", priority: " << priority << "]";
    if (groupName.empty()) {
        KIVL_LOG_ERROR << "Voting group name cannot be empty";
        return sqeat::ElectorResult::INVALID_ARGUMENT;
    }
    if (std::string::npos != groupName.find('@')) {
        KIVL_LOG_ERROR << "Voting group name cannot contain the '@' character"
                       << " [groupName: " << groupName << "]";
        return sqeat::ElectorResult::INVALID_ARGUMENT;
    }
    if (priority < 0 || priority > 100) {
        KIVL_LOG_ERROR << "Invalid priority: must be >= 0 and <= 100 "
                       << "[group: " << groupName
                       << ", service: " << service.name() << ":"
                       << service.major() << ", priority: " << priority
                       << "]";
        return sqeat::ElectorResult::INVALID_ARGUMENT;
    }
    // The service table's key includes the minor version, as in "quotes:2.17", unlike the key of
    // the group.
    const std::string serviceKey = std::string(service.name()) + ":" +
                                   std::to_string(service.major()) + "." +
                                   std::to_string(service.minor());
    // Takes and releases the services lock on its own, before the channel and groups locks are
    // taken below. The result is -1 for a service that is not in the table.
    const int flags = serviceFlags(serviceKey);
    if (flags < 0) {
        KIVL_LOG_ERROR << "Unable to join group '" << groupName
                       << "' [reason: service '" << serviceKey
                       << "' not found]";
        return sqeat::ElectorResult::INVALID_ARGUMENT;
    }
    // Bit 4 is the elector intent that was given when the service was opened.
    if (0 == (flags & 4)) {
        KIVL_LOG_ERROR << "Unable to join group '" << groupName
                       << "' [reason: service '" << serviceKey
                       << "' was not opened with vote intent]";
        return sqeat::ElectorResult::WRONG_SERVICE_INTENT;
    }
    const std::string key = groupKey(groupName, service);
    const ChannelLock                   channelGuard(this);
    std::lock_guard<std::mutex>         guard(d_groupsLock);
    auto found = d_groups.find(key);
    if (found != d_groups.end()) {
        // Joining twice with the same priority sends nothing. Another priority is stored and sent
        // as a new request.
        if (found->second.priority == priority) {
            KIVL_LOG_INFO << "Attempt to join same voting group with same"
                          << " priority (ignored) " << "[group: " << groupName
                          << ", service: " << service.name() << ":"
                          << service.major() << ", priority: " << priority
                          << "]";
            return sqeat::ElectorResult::SUCCESS;
        }
        found->second.priority = priority;
    }
    else {
        ElectorInfo info;
        info.groupName    = groupName;
        info.priority     = priority;
        info.serviceName  = service.name();
        info.serviceMajor = service.major();
        found = d_groups.emplace(key, info).first;
    }
    // Creates default options when none were set. They are sent with the join, which is why
    // `setElectorOptions` has to come before it.
    const ElectorOptions &options = d_electorOptions[key];
    if (d_channel) {
        sendElectAvailable(found->second, options);
    }
    else {
        KIVL_LOG_DEBUG << "Channel is not up."
                       << " Group will be joined once connection is up.";
    }
    return sqeat::ElectorResult::SUCCESS;
}

// Sends the request to take part in one group; the callers hold the channel and groups locks. The
// callback gets a copy of `info`, because the table entry may be changed or erased before the
// answer comes. The request has a fixed limit of 30 seconds, whatever the configured one is.
void BrokerSession::sendElectAvailable(const ElectorInfo    &info,
                                       const ElectorOptions &options)
{
    msg::ElectRequest request(d_allocator_p);
    msg::ElectAvailableRequest &available = request.makeAvailable();
    const int requestId            = nextRequestId();
    available.requestId()          = requestId;
    available.groupName()          = info.groupName;
    available.priority()           = info.priority;
    available.serviceName()        = info.serviceName;
    available.serviceMajor()       = info.serviceMajor;
    available.maxFailoverTimems()  = options.maxFailoverTimems;
    available.publishPeriodms()    = options.publishPeriodms;
    available.initialDelayms()     = options.initialDelayms;
    sendRequest(sqep::PacketType::e_ELECT_REQ, "ElectAvailable", request,
                requestId,
                [this, info](ResponseCode code, const sqep::PacketHeader &,
                             const void *response) {
                    onElectAvailableResponse(code, response, info);
                },
                kyrs::TimeInterval(30, 0), kivl_Severity::e_INFO,
                sqep::PacketType::e_ELECT_RSP,
                msg::ElectResponse::e_SELECTION_ID_AVAILABLE);
}

void BrokerSession::onElectAvailableResponse(ResponseCode       code,
                                             const void        *response,
                                             const ElectorInfo &info)
{
    // The group name is passed in because a time-out has no answer to take it from.
    const auto post = [this](int status, std::string_view group) {
        std::shared_ptr<Event> event = d_eventQueue.getEvent();
        event->setType(EventType::SQEI_VOTINGSTATUS);
        event->setStatusCode(status);
        event->setGroupName(group);
        d_eventQueue.pushBack(event);
    };
    // After a failure the group must leave the table, or the next connection would join it again.
    const auto forget = [this, &info] {
        std::lock_guard<std::mutex> guard(d_groupsLock);
        d_groups.erase(info.groupName + ":" + info.serviceName + "." +
                       std::to_string(info.serviceMajor));
    };
    // The record is kept and no event is posted: the group is joined again on a later connection.
    if (CHANNEL_DOWN == code || CANCELED == code) {
        KIVL_LOG_DEBUG << "Disconnected while joining group " << "'"
                       << info.groupName << "'";
        return;
    }
    if (TIMEOUT == code) {
        KIVL_LOG_ERROR << "Failed joining group " << "[group: "
                       << info.groupName << ", service: " << info
                       << ", priority: " << info.priority
                       << ", reason: TIMEOUT" << "]";
        post(-1, info.groupName);
        forget();
        return;
    }
    // The cast and the access hold because `completeRequest` lets just an "available" answer
    // through to this callback.
    const msg::ElectAvailableResponse &answer =
        static_cast<const msg::ElectResponse *>(response)->available();
    KIVL_LOG_INFO << "Received Availability (" << answer.requestId()
                  << "<-): " << answer;
    if (0 != answer.status().errorCode()) {
        KIVL_LOG_ERROR << "Failed joining group " << "[group: "
                       << info.groupName << ", service: " << info
                       << ", priority: " << info.priority
                       << ", rc: " << answer.status().errorCode()
                       << ", reason: " << answer.status().errorMessage()
                       << "]";
        post(answer.status().errorCode(), answer.groupName());
        forget();
        return;
    }
    KIVL_LOG_INFO << "Completed Group Availability [" << "requestId: "
                  << answer.requestId() << ", group: " << answer.groupName()
                  << ", service: " << info << "]";
    // Says that the session takes part, not that it is active; that comes later in a message of
    // its own, which `processElectResponse` handles.
    post(0, answer.groupName());
}

// Leaves a group. It returns 0 even for a group that was not joined, and without a channel the
// removal from the table is all that happens. The broker's answer follows as a voting-status
// event.
int BrokerSession::leaveGroup(const std::string                     &groupName,
                              const sqep_brokermsg::ServiceIdentity &service)
{
    KIVL_LOG_INFO << "Leaving Group" << " [group: " << groupName
                  << ", service: " << service.name() << ": "
                  << service.major() << "]";
    if (std::string::npos != groupName.find('@')) {
        kyrs::Assert::invokeViolationHandler(
            "kyr::string::npos == groupName.find('@')", __FILE_NAME__,
            __LINE__);
    }
    ElectorInfo info;
    {
        std::lock_guard<std::mutex> guard(d_groupsLock);
        auto found = d_groups.find(groupKey(groupName, service));
        if (found == d_groups.end()) {
            KIVL_LOG_WARN << "Attempting to leave non existing group "
                          << "[group: " << groupName
                          << ", service: " << service.name() << ": "
                          << service.major() << "]";
            return 0;
        }
        info = found->second;
        // Removed before the request goes out, so the group is not joined again on a later
        // connection, whatever the broker answers.
        d_groups.erase(found);
    }
    // Taken after the groups lock was released, because elsewhere the channel lock comes first.
    const ChannelLock                   channelGuard(this);
    if (!d_channel) {
        KIVL_LOG_DEBUG << "Channel is not up. Nothing to do";
        return 0;
    }
    msg::ElectRequest            request(d_allocator_p);
    msg::ElectUnavailableRequest &leave = request.makeUnavailable();
    const int requestId  = nextRequestId();
    leave.requestId()    = requestId;
    leave.groupName()    = info.groupName;
    leave.urgency()      = msg::Urgency::e_IMMEDIATE;
    leave.serviceName()  = info.serviceName;
    leave.serviceMajor() = info.serviceMajor;
    // The broker answers a leave with the same "available" body as a join, hence the selection
    // expected here and the cast in the callback.
    sendRequest(sqep::PacketType::e_ELECT_REQ, "ElectUnAvailable", request,
                requestId,
                [this, info](ResponseCode code, const sqep::PacketHeader &,
                             const void *response) {
                    onElectUnavailableResponse(code, response, info);
                },
                d_config.requestTimeout, kivl_Severity::e_INFO,
                sqep::PacketType::e_ELECT_RSP,
                msg::ElectResponse::e_SELECTION_ID_AVAILABLE);
    return 0;
}

// Reports the result of a leave. Unlike the answer to a join it does not touch the table, from
// which `leaveGroup` already removed the group.
void BrokerSession::onElectUnavailableResponse(ResponseCode       code,
                                               const void        *response,
                                               const ElectorInfo &info)
{
    const auto post = [this](int status, std::string_view group) {
        std::shared_ptr<Event> event = d_eventQueue.getEvent();
        event->setType(EventType::SQEI_VOTINGSTATUS);
        event->setStatusCode(status);
        event->setGroupName(group);
        d_eventQueue.pushBack(event);
    };
    if (CHANNEL_DOWN == code || CANCELED == code) {
        KIVL_LOG_DEBUG << "Disconnected while leaving group" << "'"
                       << info.groupName << "'";
        return;
    }
    if (TIMEOUT == code) {
        KIVL_LOG_ERROR << "Failed leaving group " << "[group: "
                       << info.groupName << ", priority: " << info.priority
                       << ", reason: TIMEOUT" << "]";
        post(-1, info.groupName);
        return;
    }
    const msg::ElectAvailableResponse &answer =
        static_cast<const msg::ElectResponse *>(response)->available();
    if (0 != answer.status().errorCode()) {
        KIVL_LOG_ERROR << "Failed leaving group " << "[group: "
                       << info.groupName << ", priority: " << info.priority
                       << ", rc: " << answer.status().errorCode()
                       << ", reason: " << answer.status().errorMessage()
                       << "]";
        post(answer.status().errorCode(), answer.groupName());
        return;
    }
    KIVL_LOG_INFO << "Completed Group UnAvailability [" << "requestId: "
                  << answer.requestId() << ", group: " << answer.groupName()
                  << "]";
    post(0, answer.groupName());
}

int BrokerSession::setElectorOptions(
    const std::string                     &groupName,
    const sqep_brokermsg::ServiceIdentity &service,
    const ElectorOptions                  &options)
{
    const std::string           key = groupKey(groupName, service);
    std::lock_guard<std::mutex> guard(d_groupsLock);
    // The options travel with a join request, so a change after the join would not reach the
    // broker. The group has to be left first.
    if (d_groups.count(key)) {
        KIVL_LOG_ERROR << "Unable to change elector options for group "
                       << groupName
                       << " [reason: group has already been joined]";
        return sqeat::ElectorResult::INVALID_ARGUMENT;
    }
    d_electorOptions[key] = options;
    return sqeat::ElectorResult::SUCCESS;
}

// Asks the broker how many peers take part in a joined group and blocks for the answer. `*count`
// is written on success alone. The answer is delivered through `processPacket`, so the thread that
// runs it must not make this call: it would wait for its own work until the time-out.
int BrokerSession::knownPeers(int                                   *count,
                              const std::string                     &groupName,
                              const sqep_brokermsg::ServiceIdentity &service,
                              const kyrs::TimeInterval              &timeout)
{
    const std::string key = groupKey(groupName, service);
    msg::ElectRequest request(d_allocator_p);
    {
        // Ends before the channel lock is taken, to keep to the order channel before groups.
        std::lock_guard<std::mutex> guard(d_groupsLock);
        auto found = d_groups.find(key);
        if (found == d_groups.end()) {
            KIVL_LOG_ERROR << "Unable to query knownPeers for group "
                           << groupName
                           << " [reason: group has not been joined]";
            return sqeat::ElectorResult::UNKNOWN_GROUP;
        }
        msg::ElectKnownPeersRequest &query = request.makeKnownPeers();
        query.groupName()                  = groupName;
        query.serviceName()                = found->second.serviceName;
        query.serviceMajor()               = found->second.serviceMajor;
    }
    const int requestId = nextRequestId();
    request.knownPeers().requestId() = requestId;

    // Shared with the callback, which may run after a wait that failed.
    struct Outcome {
        kyrmt::TimedSemaphore semaphore{kyrs::SystemClockType::e_REALTIME};
        int                   result = sqeat::ElectorResult::SUCCESS;
        int                   count  = 0;
        std::string           text;
    };
    auto outcome = std::make_shared<Outcome>();
    {
        // The channel lock ends with this block. Held through the wait below, it would keep
        // `channelDown` from taking the channel away, and with it the DISCONNECTED result that
        // ends the wait.
        const ChannelLock                   channelGuard(this);
        if (!d_channel) {
            KIVL_LOG_WARN << "KnownPeers: Connection lost when about to"
                          << " query known peers.";
            return sqeat::ElectorResult::NOT_CONNECTED;
        }
        sendRequest(
            sqep::PacketType::e_ELECT_REQ, "ElectKnownPeers", request,
            requestId,
            [outcome](ResponseCode code, const sqep::PacketHeader &,
                      const void *response) {
                if (TIMEOUT == code) {
                    KIVL_LOG_WARN << "KnownPeers request timedout";
                    outcome->result = sqeat::ElectorResult::TIMEOUT;
                    outcome->text   = "TIMEOUT";
                }
                else if (RESPONSE != code) {
                    // A lost channel and a canceled request both become DISCONNECTED.
                    KIVL_LOG_DEBUG << "Disconnected while querying known peers";
                    outcome->result = sqeat::ElectorResult::DISCONNECTED;
                    outcome->text   = "DISCONNECTED";
                }
                else {
                    const msg::ElectResponse &answer =
                        *static_cast<const msg::ElectResponse *>(response);
                    if (!answer.isKnownPeersValue()) {
                        kyrs::Assert::invokeViolationHandler(
                            "response->isKnownPeersValue()", __FILE_NAME__,
                            __LINE__);
                    }
                    const msg::ElectKnownPeersResponse &peers =
                        answer.knownPeers();
                    if (0 != peers.status().errorCode()) {
                        KIVL_LOG_DEBUG << "Received error from querying "
                                       << "known peers [" << answer << "]";
                        outcome->result = sqeat::ElectorResult::INTERNAL_ERROR;
                        outcome->text   = peers.status().errorMessage();
                    }
                    else {
                        outcome->count = peers.count();
                    }
                }
                // Posted on every path, failures included, and after the outcome is filled in.
                outcome->semaphore.post();
            },
            timeout == kyrs::TimeInterval() ? d_config.requestTimeout
                                            : timeout,
            kivl_Severity::e_DEBUG, sqep::PacketType::e_ELECT_RSP,
            msg::ElectResponse::e_SELECTION_ID_KNOWN_PEERS);
    }
    outcome->semaphore.wait();  // the request's own time-out bounds it
    if (sqeat::ElectorResult::SUCCESS != outcome->result) {
        KIVL_LOG_ERROR << "Error while querying knownPeers for group "
                       << groupName << " [status: "
                       << sqeat::ElectorResult::toAscii(outcome->result)
                       << ", reason: " << outcome->text << "]";
    }
    else {
        *count = outcome->count;
    }
    return outcome->result;
}

int BrokerSession::groupPriority(
    const std::string                     &groupName,
    const sqep_brokermsg::ServiceIdentity &service) const
{
    std::lock_guard<std::mutex> guard(d_groupsLock);
    auto found = d_groups.find(groupKey(groupName, service));
    // -1 cannot be a real priority: `joinGroup` accepts 0 to 100.
    return found == d_groups.end() ? -1 : found->second.priority;
}

int BrokerSession::groupStatus(
    const std::string                     &groupName,
    const sqep_brokermsg::ServiceIdentity &service) const
{
    std::lock_guard<std::mutex> guard(d_groupsLock);
    auto found = d_groups.find(groupKey(groupName, service));
    if (found == d_groups.end()) {
        // Three results: -101 for a group that was not joined, 100 for a joined but inactive one,
        // 101 for an active one.
        return -101;
    }
    return found->second.active ? 101 : 100;
}

void BrokerSession::rejoinGroups()
{
    const ChannelLock                   channelGuard(this);
    std::lock_guard<std::mutex>         guard(d_groupsLock);
    // The connection may have been lost again since the last service answered; the groups stay
    // recorded for the next one.
    if (!d_channel) {
        return;
    }
    // Each group is sent with its recorded priority and options, so the user does not have to join
    // again.
    for (const auto &entry : d_groups) {
        KIVL_LOG_INFO << "Rejoining Group '" << entry.first << "'";
        sendElectAvailable(entry.second, d_electorOptions[entry.first]);
    }
}

void BrokerSession::markGroupsInactive()
{
    std::lock_guard<std::mutex> guard(d_groupsLock);
    for (auto &entry : d_groups) {
        // Just groups that were active get an event, so one that was inactive all along does not
        // report the change twice.
        if (entry.second.active) {
            entry.second.active = false;
            std::shared_ptr<Event> event = d_eventQueue.getEvent();
            event->setType(EventType::SQEI_ELECTINACTIVE);
            event->setGroupName(entry.second.groupName);
            d_eventQueue.pushBack(event);
        }
    }
}

// Sorts the elector messages. "Available" and "known peers" answer a request and go to
// `completeRequest`; "active" and "inactive" come unasked and change the state of a group. An
// error message carries no request to end here, so it is just logged.
void BrokerSession::processElectResponse(const kuwb::Blob &packet)
{
    msg::ElectResponse response(d_allocator_p);
    sqep::PacketHeader header;
    if (!brokerSessionDecode(&response, &header, packet, "ElectResponse",
                             false, d_allocator_p)) {
        return;
    }
    // The activity of a group: marked when the group is known, announced
    // in any case.
    const auto activity = [this](const auto &state, bool active) {
        // Has to match the text of `groupKey`, or the state would be looked up under a key that
        // does not exist.
        const std::string key = std::string(state.groupName()) + ":" +
                                std::string(state.serviceName()) + "." +
                                std::to_string(state.serviceMajor());
        {
            std::lock_guard<std::mutex> guard(d_groupsLock);
            auto found = d_groups.find(key);
            if (found != d_groups.end()) {
                found->second.active = active;
            }
            else if (active) {
                KIVL_LOG_ERROR << "Received ElectResponse (active) for"
                               << " a non existent group '" << key << "' !";
            }
            else {
                KIVL_LOG_INFO << "Received ElectResponse (inactive) for"
                              << " a non existent group '" << key << "' !";
            }
        }
        std::shared_ptr<Event> event = d_eventQueue.getEvent();
        event->setType(active ? EventType::SQEI_ELECTACTIVE
                              : EventType::SQEI_ELECTINACTIVE);
        event->setGroupName(state.groupName());
        d_eventQueue.pushBack(event);
    };
    if (response.isAvailableValue()) {
        KIVL_LOG_INFO << "Processing ElectResponse - Available "
                      << "[requestId: " << response.available().requestId()
                      << "] -" << response.available();
        // The selection goes along because both answers share one packet type, and the request has
        // to be able to tell them apart.
        completeRequest(response.available().requestId(), header, &response,
                        response.selectionId());
    }
    else if (response.isActiveValue()) {
        KIVL_LOG_INFO << "Processing ElectResponse - Active "
                      << response.active();
        activity(response.active(), true);
    }
    else if (response.isInactiveValue()) {
        KIVL_LOG_INFO << "Processing ElectResponse - InActive "
                      << response.inactive();
        activity(response.inactive(), false);
    }
    else if (response.isErrorValue()) {
        KIVL_LOG_ERROR << "Processing ElectResponse (error): "
                       << response.error();
    }
    else if (response.isKnownPeersValue()) {
        KIVL_LOG_DEBUG << "Processing ElectResponse - KnownPeers "
                       << "[requestId: " << response.knownPeers().requestId()
                       << "] -" << response.knownPeers();
        completeRequest(response.knownPeers().requestId(), header, &response,
                        response.selectionId());
    }
    else {
        KIVL_LOG_ERROR << "Processing ElectResponse (*unknown*): "
                       << response;
    }
}

// ------------------------------------------ client commands and dumps

void BrokerSession::processClientCommand(const kuwb::Blob &packet)
{
    msg::ClientCommand command(d_allocator_p);
    sqep::PacketHeader header;
    if (!brokerSessionDecode(&command, &header, packet, "ClientCommand",
                             false, d_allocator_p)) {
        return;
    }
    KIVL_LOG_INFO << "Received ClientCommand (<-): " << command;
    // Debug messages are the one command that is carried out; any other is logged and ignored.
    if (command.isDebugMessageValue()) {
        applyDebugMessage(command.debugMessage());
        return;
    }
    KIVL_LOG_ERROR << "Received an unknown ClientCommand: " << command;
}

// Switches the dump of published or received messages on the broker's request. An unknown message
// kind or an action out of range changes nothing.
void BrokerSession::applyDebugMessage(const sqep_brokermsg::DebugMessage &m)
{
    DumpState *state = nullptr;
    if (msg::DumpMessageType::e_PUBLISHED_MESSAGES == m.msgTypeToDump()) {
        state = &d_publishedDump;
    }
    else if (msg::DumpMessageType::e_SUBSCRIBED_MESSAGES == m.msgTypeToDump()) {
        state = &d_receivedDump;
    }
    const int action = m.dumpActionType();
    if (!state || action < msg::DumpActionType::e_ON ||
        action > msg::DumpActionType::e_TIME_IN_SECONDS) {
        KIVL_LOG_ERROR << "Received an invalid debug message: " << m;
        return;
    }
    // The value goes first, so whoever sees the new mode sees its value
    // (every access of the state is sequentially consistent).
    if (msg::DumpActionType::e_MESSAGE_COUNT == action) {
        state->d_count.store(m.dumpActionValue());
    }
    else if (msg::DumpActionType::e_TIME_IN_SECONDS == action) {
        // The span is turned into an end on the high-resolution timer: a value of 30 ends the dump
        // 30,000,000,000 nanoseconds from now.
        state->d_endTime.store(kyrs::HighResolutionTimer::nanoseconds() +
                               std::int64_t(m.dumpActionValue()) *
                                   1000000000LL);
    }
    state->d_mode.store(action);
}

// Called for each packet in either direction, so it reads atomics alone and takes no lock while
// dumps are off.
void BrokerSession::dumpIfEnabled(DumpState        &state,
                                  const kuwb::Blob &packet,
                                  bool              published)
{
    const int mode = state.d_mode.load();
    switch (mode) {
      case msg::DumpActionType::e_ON:
        dump(packet, published);
        break;
      case msg::DumpActionType::e_MESSAGE_COUNT:
        if (state.d_count.load() > 0) {
            dump(packet, published);
            // The value before the decrement is 1 for the last packet to be dumped: with a count
            // of 3 the third one switches the mode off.
            if (1 == state.d_count.fetch_sub(1)) {
                state.d_mode.store(msg::DumpActionType::e_OFF);
            }
        }
        break;
      case msg::DumpActionType::e_TIME_IN_SECONDS:
        if (state.d_endTime.load() > kyrs::HighResolutionTimer::nanoseconds()) {
            dump(packet, published);
        }
        else {
            // No timer ends the dump; the first packet after the end time switches it off.
            state.d_mode.store(msg::DumpActionType::e_OFF);
        }
        break;
      default:
        break;
    }
}

// Formats the messages of a packet into one log record. It looks up correlators and so takes the
// subscriptions lock, which the caller must not hold.
void BrokerSession::dump(const kuwb::Blob &packet, bool published)
{
    const int k_PAYLOAD_BOUND = 256;
    std::ostringstream text;
    text << (published ? "Dumping a published message event.\n"
                       : "Dumping a received message event.\n");
    // A packet that is only being dumped needs no sequence numbers, hence the -1.
    MessageIterator it(
        packet,
        [this](std::vector<sqeat::CorrelationId> *result,
               const sqep::TopicBuffer          &topic) {
            correlationIds(result, topic);
        },
        -1, d_allocator_p);
    for (int n = 1; it.next(); ++n) {
        const Message &message = *it.message();
        text << "Message #" << n << " : ";
        sqeat::TopicUtil::printDetailed(text, message.topic());
        text << ", CorrelationIDs: [ ";
        for (int i = 0; i < message.numCorrelationIds(); ++i) {
            text << (i ? ", " : "") << message.correlationId(i);
        }
        text << " ], First " << k_PAYLOAD_BOUND
             << "-byte hex dump of the payload: [\n";
        kuwb::Blob data(d_allocator_p);
        if (message.getData(&data)) {
            moxu::BlobPositionUtil::printRange(text, data, k_PAYLOAD_BOUND);
        }
        else {
            text << "** Failed to extract msg **";
        }
        text << "\n]\n";
    }
    KIVL_LOG_INFO << text.str();
}

// ---------------------------------------------- for the session facade

int BrokerSession::recorrelate(const sqeat::CorrelationId &oldId,
                               const sqeat::CorrelationId &newId)
{
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    const auto refuse = [&](const char *reason, int rc) {
        KIVL_LOG_WARN << "Unable to recorrelate from '" << oldId << "' to '"
                      << newId << "' [" << reason << "]";
        return rc;
    };
    Subscription *found = findByCorrelationId(oldId);
    if (!found) {
        return refuse("oldCorrelation not found", -100);
    }
    // Frees the new correlator when its holder is already unsubscribed at the broker and merely
    // waits for its result event to be let go.
    releaseUnsubscribed(newId);
    if (findByCorrelationId(newId)) {
        return refuse("newCorrelation already in use", -101);
    }
    // A copy, because removing the record destroys what `found` points to.
    Subscription copy = *found;
    registerSubscription(copy.subscriptionId(), false, nullptr);
    removeSubscriptionRecord(copy.subscriptionId());
    copy.setCorrelationId(newId);
    // Entered again under the same subscription id, so the broker need not be told: the change is
    // local to the two maps and the routing table.
    const int rc = addSubscription(copy);
    if (0 != rc) {
        KIVL_LOG_WARN << "Unable to recorrelate from '" << oldId << "' to '"
                      << newId << "' [failed to insert in TwoKeyMap: " << rc
                      << "]";
        return -1;
    }
    registerSubscription(copy.subscriptionId(), true, &copy.topic());
    return 0;
}

// Appends to `result` the subscriptions that are neither being unsubscribed (-1) nor confirmed as
// such (-2).
void BrokerSession::activeCorrelationIds(
    std::vector<sqeat::CorrelationId> *result) const
{
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    for (const auto &entry : d_subscriptions) {
        if (entry.second.state() >= 0) {
            result->push_back(entry.second.correlationId());
        }
    }
}

// ------------------------------------------------------------- services

namespace {

// A synchronous open without a time-out waits for at most one day.
const kyrs::TimeInterval k_SYNC_OPEN_DEFAULT_WAIT(86400, 0);

std::string brokerSessionServiceKey(std::string_view name, int major,
                                    int minor)
{
    // Name "quotes", major 2, minor 17 give "quotes:2.17". Services are stored and looked up under
    // this text.
    std::string key(name);
    key += ':';
    key += std::to_string(major);
    key += '.';
    key += std::to_string(minor);
    return key;
}

double brokerSessionWindow(double limit, double full, double span)
{
    // Falls in a straight line from 0.5 to 0.1 as the limit rises. With `full` 10000 and `span`
    // 9000, a limit of 1000 gives 0.5, 5500 gives 0.3 and 10000 gives 0.1; the result is cut to
    // that range outside it.
    const double w = 0.1 + (full - limit) * (0.5 - 0.1) / span;
    return w < 0.1 ? 0.1 : w > 0.5 ? 0.5 : w;
}

// The printed form of a topic in log records.
struct BrokerSessionTopic {
    const sqep::TopicBuffer &d_topic;
};

std::ostream &operator<<(std::ostream &stream, const BrokerSessionTopic &t)
{
    return sqeat::TopicUtil::print(stream, t.d_topic);
}

const void *brokerSessionSubscriber(int subscriptionId)
{
    // The id itself is stored in the pointer, which is not to be dereferenced; `correlationIds`
    // casts it back.
    return reinterpret_cast<const void *>(std::intptr_t(subscriptionId));
}

// The routing key of `topic`: its topic-id word replaced by the service
// key (major << 26) | topic id.
sqep::TopicBuffer brokerSessionRoutingKey(const sqep::TopicBuffer &topic)
{
    sqep::TopicBuffer key(topic);
    if (key.isValid()) {
        // Puts the major version into the key: topic id 5 of major 2 becomes 134217733.
        // Registering and looking up must both use this form, or messages find no subscriber. An
        // invalid topic is returned as it is.
        sqep::ProtocolUtil::setTopicId(
            key.data(), sqec::SubscriptionManager::serviceKey(topic));
    }
    return key;
}

}  // namespace

const char *ServiceResult::toAscii(int value)
{
    switch (value) {
      case e_SUCCESS:          return "SUCCESS";
      case e_ALREADY_OPEN:     return "ALREADY_OPEN";
      case e_INTERNAL_ERROR:   return "INTERNAL_ERROR";
      case e_TIMEOUT:          return "TIMEOUT";
      case e_INVALID_ARGUMENT: return "INVALID_ARGUMENT";
      case e_DISCONNECTED:     return "DISCONNECTED";
      case e_INVALID_URL:      return "INVALID_URL";
      case e_SERVICE_NOT_OPEN: return "SERVICE_NOT_OPEN";
      default:                 return "(* UNKNOWN *)";
    }
}

// Opens a service and waits for the outcome. The wait object is shared with the waiter stored in
// the session, so an answer that comes after this call has returned still finds valid memory. A
// service that is already open counts as success.
int BrokerSession::openService(std::string_view          url,
                               int                       flags,
                               const kyrs::TimeInterval &timeout)
{
    auto wait = std::allocate_shared<ServiceOpenWait>(
        std::pmr::polymorphic_allocator<ServiceOpenWait>(d_allocator_p));
    ServiceWaiter waiter;
    waiter.d_target = wait;
    const int rc    = open(url, flags, waiter);
    if (ServiceResult::e_ALREADY_OPEN == rc) {
        return 0;
    }
    if (0 != rc) {
        return rc;
    }
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    deadline += timeout == kyrs::TimeInterval() ? k_SYNC_OPEN_DEFAULT_WAIT
                                                : timeout;
    if (0 == wait->d_semaphore.timedWait(deadline)) {
        // `notify` writes the status under the services lock, so it is read under it too.
        std::lock_guard<std::mutex> guard(d_servicesLock);
        return wait->d_status;
    }
    std::lock_guard<std::mutex> guard(d_servicesLock);
    if (0 == wait->d_semaphore.tryWait()) {
        return wait->d_status;  // told just after the wait ended
    }
    std::ostringstream text;
    timeout.print(text);
    KIVL_LOG_ERROR << "OpenService timed out" << " [service: " << url
                   << ", flags: " << flags << ", timeout: " << text.str()
                   << "]";
    // Tells `notify` to leave the wait object alone from now on. The open itself goes on, and the
    // service can still be found once it succeeds.
    wait->d_withdrawn = true;
    return ServiceResult::e_TIMEOUT;
}

// Returns 0 when the open is under way; its result then arrives as an event with `correlationId`.
// For a service that is already open the code ALREADY_OPEN is the whole answer, and no event
// follows.
int BrokerSession::openServiceAsync(const sqeat::CorrelationId &correlationId,
                                    std::string_view            url,
                                    int                         flags)
{
    ServiceWaiter waiter;
    waiter.d_target = correlationId;
    return open(url, flags, waiter);
}

// Common part of both opens: finds or creates the table entry, then sends a request or, without a
// channel, stores the waiter in the entry until a later connection settles it.
int BrokerSession::open(std::string_view     url,
                        int                  flags,
                        const ServiceWaiter &waiter)
{
    const ChannelLock                   channelGuard(this);
    std::lock_guard<std::mutex>         guard(d_servicesLock);
    const bool                          up = nullptr != d_channel;
    KIVL_LOG_INFO << "Opening Service "
                  << (std::holds_alternative<sqeat::CorrelationId>(
                          waiter.d_target)
                          ? "(ASYNC)"
                          : "(SYNC)")
                  << " [serviceURL: " << url << ", flags: " << flags
                  << ", sessionConnected: " << (up ? "yes" : "no") << "]";
    // A string of its own, because the parser keeps views into it until the end of this function.
    const std::string      text(url);
    sqec::TopicStringParser parser(text);
    if (!parser.isValid()) {
        KIVL_LOG_ERROR << "OpenService failed "
                       << "[reason: Invalid serviceURL (" << url << ")]";
        return ServiceResult::e_INVALID_URL;
    }
    const std::string key = brokerSessionServiceKey(
        parser.topic(), parser.majorVersion(), parser.minorVersion());
    auto found = d_services.find(key);
    if (found != d_services.end()) {
        ServiceInfo &info = *found->second;
        // True when every intent asked for is already held: flags 7 cover a request for 2, flags 1
        // do not cover 3.
        if ((info.d_flags & flags) == flags) {
            KIVL_LOG_INFO << "OpenService (skipped): Service '" << url
                          << "' is already open/being opened "
                          << "with compatible flags [flags: " << info.d_flags
                          << ", newFlags: " << flags << "]";
            if (ServiceInfo::OPEN == info.d_state && info.d_service) {
                return ServiceResult::e_ALREADY_OPEN;
            }
            if (up) {
                // Still being opened: another request is sent, so that this caller gets an answer
                // of its own.
                sendServiceOpen(info, flags, waiter);
            }
            else {
                info.d_waiters.push_back(waiter);
            }
            return 0;
        }
        if (up) {
            // More intents than before: the entry keeps its old flags until the broker agrees, so
            // a refusal leaves the service as it was.
            sendServiceOpen(info, flags, waiter);  // merged on the answer
        }
        else {
            KIVL_LOG_DEBUG << "Channel is not up." << " Service '" << key
                           << "' " << "will be opened once connection is up.";
            // Merged at once here, because the request after the next connection is built from the
            // flags of the entry.
            info.d_flags |= flags;
            info.d_waiters.push_back(waiter);
        }
        return 0;
    }
    auto info     = std::make_unique<ServiceInfo>();
    info->d_key   = key;
    info->d_name  = std::string(parser.topic());
    info->d_major = parser.majorVersion();
    info->d_minor = parser.minorVersion();
    info->d_flags = flags;
    // Taken before the pointer moves into the table. The object stays where it is on the heap, so
    // the reference remains valid.
    ServiceInfo &added = *info;
    d_services.emplace(key, std::move(info));
    if (up) {
        sendServiceOpen(added, flags, waiter);
    }
    else {
        KIVL_LOG_DEBUG << "Channel is not up." << " Service '" << key << "' "
                       << "will be opened once connection is up.";
        added.d_waiters.push_back(waiter);
    }
    return 0;
}

// Sends one open request; the callers hold the channel and services locks.
void BrokerSession::sendServiceOpen(ServiceInfo         &info,
                                    int                  flags,
                                    const ServiceWaiter &waiter)
{
    // A service that is open and merely gets more intents stays OPEN: subscriptions go on being
    // sent for it, and `failOpen` can tell a failed extension from a failed first open.
    if (ServiceInfo::OPEN != info.d_state) {
        info.d_state = ServiceInfo::OPENING;
    }
    msg::ServiceOpenRequest request(d_allocator_p);
    const int               requestId = nextRequestId();
    request.requestId()               = requestId;
    request.service().name()          = info.d_name;
    request.service().major()         = info.d_major;
    request.service().minor()         = info.d_minor;
    // The flag bits are 1 for publishing, 2 for subscribing and 4 for voting; 6 asks to subscribe
    // and vote.
    request.publishIntent()           = 0 != (flags & 1);
    request.subscribeIntent()         = 0 != (flags & 2);
    request.electorIntent()           = 0 != (flags & 4);
    // Counted before the request goes out, so that its completion cannot be subtracted first.
    ++d_pendingOpens;
    // The callback gets the key and not a reference to the entry, which `failOpen` may erase
    // before the answer comes.
    const std::string key = info.d_key;
    sendRequest(sqep::PacketType::e_SERVICEOPEN_REQ, "ServiceOpen", request,
                requestId,
                [this, key, flags, waiter](ResponseCode code,
                                           const sqep::PacketHeader &,
                                           const void *response) {
                    onServiceOpenResponse(code, response, key, flags, waiter);
                },
                d_config.serviceOpenTimeout, kivl_Severity::e_INFO,
                sqep::PacketType::e_SERVICEOPEN_RSP);
}

// Ends one open request in the table and then, with the locks released, counts it off through
// `serviceOpenCompleted`. That call comes on every path, failures included; without it a new
// connection would not be announced.
void BrokerSession::onServiceOpenResponse(ResponseCode         code,
                                          const void          *response,
                                          const std::string   &key,
                                          int                  flags,
                                          const ServiceWaiter &waiter)
{
    {
        const ChannelLock                   channelGuard(this);
        std::lock_guard<std::mutex>         guard(d_servicesLock);
        auto         found = d_services.find(key);
        ServiceInfo *info  = found == d_services.end() ? nullptr
                                                       : found->second.get();
        if (!info) {
            // Dropped meanwhile (a failed first open of another request):
            // only this request's caller is left to tell.
            notify(waiter, ServiceResult::e_INTERNAL_ERROR, "service closed");
        }
        else if (CHANNEL_DOWN == code || CANCELED == code) {
            KIVL_LOG_DEBUG << "Disconnected while opening service" << " '"
                           << key << "'";
            // The entry stays in the table, so the service is opened again on the next connection
            // although these callers are told DISCONNECTED.
            notifyWaiters(*info, &waiter, ServiceResult::e_DISCONNECTED,
                          std::string());
        }
        else if (TIMEOUT == code) {
            failOpen(*info, &waiter, ServiceResult::e_TIMEOUT, "TIMEOUT");
        }
        else {
            const auto &r = *static_cast<const msg::ServiceOpenResponse *>(
                response);
            if (0 != r.result().errorCode()) {
                std::string text(r.result().errorMessage());
                text += " [" + std::to_string(r.result().errorCode()) + "]";
                failOpen(*info, &waiter, ServiceResult::e_INTERNAL_ERROR,
                         text);
            }
            else if (ServiceInfo::OPEN == info->d_state && info->d_service) {
                // The answer to an extension: the service object is kept and takes over the
                // current id and the merged flags.
                info->d_service->setTopicId(r.service().id());
                info->d_flags |= flags;
                info->d_service->setOpenFlags(info->d_flags);
                d_serviceNames[r.service().id()] = info->d_name;
                notifyWaiters(*info, &waiter, 0, std::string());
            }
            else {
                info->d_flags |= flags;
                // Also the path after a reconnection, when the entry is no longer OPEN. The answer
                // is copied because `makeServiceObject` fills in its metadata.
                makeServiceObject(*info, msg::ServiceOpenResponse(r, d_allocator_p));
                // Subscriptions are sent again before the waiting callers are told that the
                // service is open.
                announceOpen(*info, nullptr != d_channel);
                notifyWaiters(*info, &waiter, 0, std::string());
            }
        }
    }
    serviceOpenCompleted(CHANNEL_DOWN == code || CANCELED == code);
}

// Brings an entry into the OPEN state from a broker answer or from restored state: the service
// object, the limiter and the id-to-name table are all set here, with the services lock held.
void BrokerSession::makeServiceObject(ServiceInfo                &info,
                                      msg::ServiceOpenResponse    response)
{
    msg::ServiceDescription &metadata = response.metadata();
    // The identity is copied into the metadata, from which the service object and the limiter key
    // below take it.
    metadata.serviceHeader().name()         = response.service().name();
    metadata.serviceHeader().id()           = response.service().id();
    metadata.serviceHeader().majorVersion() = response.service().major();
    metadata.serviceHeader().minorVersion() = response.service().minor();
    // An existing object is updated instead of replaced, so handles the user got before a
    // reconnection see the new id.
    if (info.d_service) {
        info.d_service->setTopicId(response.service().id());
        info.d_service->setOpenFlags(info.d_flags);
    }
    else {
        info.d_service = std::allocate_shared<ServiceImpl>(
            std::pmr::polymorphic_allocator<ServiceImpl>(d_allocator_p),
            metadata, info.d_flags, d_allocator_p);
    }
    if (d_config.isThrottled) {
        const std::int64_t m  = metadata.rates().maxMessageRate();
        const std::int64_t b  = metadata.rates().maxDataRate();
        const double       wm = brokerSessionWindow(double(m), 10000, 9000);
        const double       wb = brokerSessionWindow(double(b), 512000, 486400);
        // The smaller of the two windows is used for both limits. With 5500 messages and 512000
        // bytes per second the windows are 0.3 and 0.1, so 0.1 is taken and the window holds 550
        // messages and 51200 bytes.
        const double       w  = wm < wb ? wm : wb;
        const std::int64_t messages = std::int64_t(double(m) * w);
        const std::int64_t bytes    = std::int64_t(double(b) * w);
        // The same layout as the key that `publish` gets from scanning a packet and looks the
        // limiter up with.
        const std::uint32_t limiterKey =
            std::uint32_t(metadata.serviceHeader().majorVersion()) << 26 |
            std::uint32_t(metadata.serviceHeader().id());
        const kyrs::TimeInterval now = kyrs::SystemTime::nowMonotonicClock();
        std::shared_ptr<sqeu::Limiter> existing = limiter(limiterKey);
        if (existing) {
            // Reset in place, so that the table keeps one limiter per key after a service is
            // opened again.
            existing->reset(m, b, messages, bytes, now);
        }
        else {
            KIVL_LOG_INFO << "Creating limiter for service '"
                          << metadata.serviceHeader()
                          << "' with bytes soft limit: '" << b
                          << "', and messages soft limit: '" << m
                          << "', with window size: '" << w << "'";
            auto created = std::make_shared<sqeu::Limiter>(m, b, messages,
                                                           bytes, now);
            std::lock_guard<std::mutex> guard(d_limitersLock);
            d_limiters.emplace_back(limiterKey, std::move(created));
        }
    }
    d_serviceNames[response.service().id()] = info.d_name;
    info.d_state                            = ServiceInfo::OPEN;
}

// Returns null for a service without a limiter. The result is shared, so the publisher can go on
// using it with the lock released.
std::shared_ptr<sqeu::Limiter> BrokerSession::limiter(
    std::uint32_t serviceKey) const
{
    std::lock_guard<std::mutex> guard(d_limitersLock);
    for (const auto &entry : d_limiters) {
        if (entry.first == serviceKey) {
            return entry.second;
        }
    }
    return nullptr;
}

void BrokerSession::announceOpen(ServiceInfo &info, bool channelUp)
{
    KIVL_LOG_INFO << "Service '" << info.d_key << "' is now fully opened.";
    if (channelUp) {
        // Needs a channel; without one the subscriptions stay recorded until the service is opened
        // on a later connection.
        resubscribeService(info);
    }
    else {
        KIVL_LOG_DEBUG << "Channel is not up. Subscriptions will be "
                       << "performed once connection is up.";
    }
}

// Tells everyone who waits for the service and, unless it was already open, drops it together with
// its subscriptions. `info` must not be used after the call, since it may have been destroyed.
void BrokerSession::failOpen(ServiceInfo         &info,
                             const ServiceWaiter *bound,
                             int                  status,
                             const std::string   &text)
{
    KIVL_LOG_ERROR << "Failed opening service" << " [service: " << info.d_key
                   << ", status: " << ServiceResult::toAscii(status)
                   << ", reason: " << text << "]";
    notifyWaiters(info, bound, status, text);
    if (ServiceInfo::OPEN == info.d_state) {
        return;  // a failed extension: the service stays open
    }
    {
        std::lock_guard<std::mutex> guard(d_subscriptionsLock);
        // Collected first, because removing a record while walking the map would invalidate the
        // iterator.
        std::vector<int>            ids;
        for (const auto &entry : d_subscriptions) {
            if (entry.second.service() == &info) {
                ids.push_back(entry.first);
            }
        }
        for (int id : ids) {
            const Subscription &s = d_subscriptions.at(id);
            // Each subscription recorded for this service gets a failed result, so the user learns
            // that it is gone. The event is posted before the record with its correlator is
            // removed.
            postSubscriptionEvent(EventType::SQEI_SUBSCRIPTION_RESULT, -1,
                                  s.correlationId());
            registerSubscription(id, false, nullptr);
            removeSubscriptionRecord(id);
        }
    }
    // Copied out, because erasing the entry destroys `info` and the key text inside it.
    const std::string key = info.d_key;
    d_services.erase(key);  // `info` is gone from here
}

void BrokerSession::notifyWaiters(ServiceInfo         &info,
                                  const ServiceWaiter *bound,
                                  int                  status,
                                  const std::string   &text)
{
    std::vector<ServiceWaiter> waiters;
    // Emptied before anyone is told, so each stored waiter hears once. They are told before the
    // one whose request was answered.
    waiters.swap(info.d_waiters);
    for (const ServiceWaiter &w : waiters) {
        notify(w, status, text);
    }
    if (bound) {
        notify(*bound, status, text);
    }
}

// Delivers an outcome to one caller: a blocked open gets its status and is woken, an asynchronous
// one gets an event. Runs with the services lock held, which guards the status and the withdrawn
// mark.
void BrokerSession::notify(const ServiceWaiter &waiter,
                           int                  status,
                           const std::string   &text)
{
    if (const auto *wait =
            std::get_if<std::shared_ptr<ServiceOpenWait>>(&waiter.d_target)) {
        // The caller gave up after a time-out and no longer reads the status.
        if (!(*wait)->d_withdrawn) {
            (*wait)->d_status = status;
            (*wait)->d_semaphore.post();
        }
        return;
    }
    if (const auto *id = std::get_if<sqeat::CorrelationId>(&waiter.d_target)) {
        std::shared_ptr<Event> event = d_eventQueue.getEvent();
        event->setType(EventType::SQEI_SERVICEOPEN_RESULT);
        event->setStatusCode(status);
        event->setReason(text);
        event->setCorrelationId(*id);
        d_eventQueue.pushBack(event);
        return;
    }
    // No target: a re-open after a reconnection has no caller of its own.
}

// Looks a service up under its key, with the services lock held by the caller. `quiet` leaves out
// the log records for callers that merely ask whether it is open.
int BrokerSession::service(Service           *result,
                           const std::string &key,
                           bool               quiet)
{
    auto found = d_services.find(key);
    if (found == d_services.end()) {
        if (!quiet) {
            KIVL_LOG_ERROR << "GetService failed: " << "service: '" << key
                           << "' has not been opened in this session.";
        }
        return ServiceResult::e_SERVICE_NOT_OPEN;
    }
    // Tests the service object and not the state, so a service that was open is still found while
    // the channel is down.
    if (!found->second->d_service) {
        if (!quiet) {
            KIVL_LOG_ERROR << "GetService failed: " << "service: '" << key
                           << "' is not yet fully opened.";
        }
        return ServiceResult::e_SERVICE_NOT_OPEN;
    }
    *result = Service(found->second->d_service);
    return 0;
}

int BrokerSession::serviceById(Service       *result,
                               int            serviceId,
                               int            major,
                               int            minor,
                               bool           quiet)
{
    std::lock_guard<std::mutex> guard(d_servicesLock);
    // Ids are given by the broker, so the name is found first and the key is then built from it
    // with the version.
    auto                        name = d_serviceNames.find(serviceId);
    if (name == d_serviceNames.end()) {
        if (!quiet) {
            KIVL_LOG_ERROR << "GetService failed "
                           << "[reason: Invalid serviceId (" << serviceId
                           << ")]";
        }
        return ServiceResult::e_INVALID_ARGUMENT;
    }
    return service(result,
                   brokerSessionServiceKey(name->second, major, minor), quiet);
}

int BrokerSession::serviceByUrl(Service         *result,
                                std::string_view url,
                                const char      *what,
                                bool             quiet)
{
    const std::string       text(url);
    sqec::TopicStringParser parser(text);
    if (!parser.isValid()) {
        // Logged even for a quiet lookup: a string that cannot be parsed is a mistake of the
        // caller, not a service that happens to be closed.
        KIVL_LOG_ERROR << what << " failed "
                       << "[reason: Invalid serviceURL (" << url << ")]";
        return ServiceResult::e_INVALID_URL;
    }
    std::lock_guard<std::mutex> guard(d_servicesLock);
    return service(result,
                   brokerSessionServiceKey(parser.topic(),
                                           parser.majorVersion(),
                                           parser.minorVersion()),
                   quiet);
}

int BrokerSession::getService(Service       *result,
                              int            serviceId,
                              int            major,
                              int            minor)
{
    return serviceById(result, serviceId, major, minor, false);
}

int BrokerSession::getService(Service *result, std::string_view url)
{
    return serviceByUrl(result, url, "GetService", false);
}

int BrokerSession::getServiceIfOpen(Service       *result,
                                    int            serviceId,
                                    int            major,
                                    int            minor)
{
    // The quiet form: the result code alone says that the service is not open.
    return serviceById(result, serviceId, major, minor, true);
}

int BrokerSession::getServiceIfOpen(Service         *result,
                                    std::string_view url)
{
    return serviceByUrl(result, url, "GetServiceIfOpen", true);
}

int BrokerSession::serviceFlags(std::string_view key) const
{
    // Takes the services lock itself, so it must not be called with that lock held.
    std::lock_guard<std::mutex> guard(
        const_cast<std::mutex &>(d_servicesLock));
    auto found = d_services.find(std::string(key));
    return found == d_services.end() ? -1 : found->second->d_flags;
}

ServiceInfo *BrokerSession::serviceOfTopic(const sqep::TopicBuffer &topic)
{
    // Through the id -> name table, which survives reconnections, so that
    // a topic of a service that was open finds it while the channel is
    // down (its service object's id is then -1).
    auto name = d_serviceNames.find(int(topic.topicId()));
    if (name == d_serviceNames.end()) {
        return nullptr;
    }
    // The starting values, 1.0, are the version the topic string parser gives when none is
    // written.
    int major = 1;
    int minor = 0;
    sqep::ProtocolUtil::version(topic.data(), &major, &minor);
    auto found = d_services.find(
        brokerSessionServiceKey(name->second, major, minor));
    // An entry that was not opened yet has no service object and counts as unknown, so `subscribe`
    // refuses its topics.
    if (found == d_services.end() || !found->second->d_service) {
        return nullptr;
    }
    return found->second.get();
}

int BrokerSession::reopenClosedServices()
{
    int count = 0;
    for (auto &entry : d_services) {
        ServiceInfo &info = *entry.second;
        // Just services that lost their connection are sent. They ask for all intents collected so
        // far and have no waiter of their own, while callers stored in the entry are told when the
        // answer comes.
        if (ServiceInfo::CLOSED == info.d_state) {
            KIVL_LOG_INFO << "Reopening Service '" << info.d_key << "'";
            sendServiceOpen(info, info.d_flags, ServiceWaiter());
            ++count;
        }
    }
    return count;
}

void BrokerSession::closeServices()
{
    std::lock_guard<std::mutex> guard(d_servicesLock);
    for (auto &entry : d_services) {
        if (entry.second->d_service) {
            // The object stays in the entry, so the user's handles remain usable; -1 marks that it
            // has no id at the broker for now.
            entry.second->d_service->setTopicId(-1);
        }
        entry.second->d_state = ServiceInfo::CLOSED;
    }
}

void BrokerSession::restoreServices(const msg::PersistentService *services,
                                    std::size_t                   count)
{
    std::lock_guard<std::mutex> guard(d_servicesLock);
    for (std::size_t i = 0; i < count; ++i) {
        const msg::PersistentService &p      = services[i];
        const msg::ServiceHeader     &header =
            p.serviceDescription().serviceHeader();
        const std::string key = brokerSessionServiceKey(
            header.name(), header.majorVersion(), header.minorVersion());
        // Creates an empty slot for a new service but keeps the entry of one the user asked for
        // before the connection, including its waiting callers.
        std::unique_ptr<ServiceInfo> &slot = d_services[key];
        if (!slot) {
            slot = std::make_unique<ServiceInfo>();
        }
        ServiceInfo &info = *slot;
        info.d_key        = key;
        info.d_name       = std::string(header.name());
        info.d_major      = header.majorVersion();
        info.d_minor      = header.minorVersion();
        // Added to the flags already there, so intents asked for locally are not lost. Publish and
        // vote intent together, for example, give 1 | 4 = 5.
        info.d_flags |= (p.publishIntent() ? 1 : 0) |
                        (p.subscribeIntent() ? 2 : 0) |
                        (p.electIntent() ? 4 : 0);
        info.d_isElectorOnly = p.isElectorOnly();
        // Restored data is put into the form of an open answer, so that both ways of opening a
        // service share `makeServiceObject`.
        msg::ServiceOpenResponse response(d_allocator_p);
        response.service().name()  = header.name();
        response.service().id()    = header.id();
        response.service().major() = header.majorVersion();
        response.service().minor() = header.minorVersion();
        response.metadata()        = p.serviceDescription();
        makeServiceObject(info, std::move(response));
    }
}

void BrokerSession::notifyRestoredServices()
{
    std::lock_guard<std::mutex> guard(d_servicesLock);
    for (auto &entry : d_services) {
        // These services are open without a request of this run, so nothing else would wake a
        // caller that waits for them.
        if (ServiceInfo::OPEN == entry.second->d_state &&
            entry.second->d_service) {
            notifyWaiters(*entry.second, nullptr, 0, std::string());
        }
    }
}

void BrokerSession::clearServicesAndSubscriptions()
{
    std::lock_guard<std::mutex> servicesGuard(d_servicesLock);
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    // Subscriptions hold pointers to service entries and so go first. Both locks are held
    // throughout, so no thread sees a subscription whose service is gone.
    d_subscriptions.clear();
    d_subscriptionsByCorrelationId.clear();
    d_services.clear();
}

// --------------------------------------------------------- subscriptions

void BrokerSession::restoreSubscriptions(
    const msg::TopicSubscription *subscriptions,
    std::size_t                   count)
{
    std::lock_guard<std::mutex> servicesGuard(d_servicesLock);
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    for (std::size_t i = 0; i < count; ++i) {
        const msg::TopicSubscription &p = subscriptions[i];
        sqep::TopicBuffer             topic;
        const int rc = sqeat::TopicUtil::fromString(&topic, p.topic());
        if (0 != rc || !topic.isValid()) {
            // What the broker persisted is outside input: skipped, never
            // trusted.
            KIVL_LOG_ERROR << "Can't restore subscription "
                           << "[subscriptionId: " << p.subscriptionId()
                           << ", topic: " << p.topic()
                           << ", reason: INVALID TOPIC (" << rc << ")]";
            continue;
        }
        // Works because `restoreServices` has already filled the id-to-name table.
        ServiceInfo *service = serviceOfTopic(topic);
        if (!service) {
            KIVL_LOG_ERROR << "Can't restore subscription "
                           << "[subscriptionId: " << p.subscriptionId()
                           << ", topic: " << p.topic()
                           << ", reason: UNKNOWN SERVICE]";
            continue;
        }
        // Restored subscriptions get automatic correlators. The user can find them through
        // `subscriptions()` and replace them through `recorrelate`.
        const sqeat::CorrelationId id(sqeat::CorrelationId::AutoValue::next());
        const int added = addSubscription(
            Subscription(p.subscriptionId(), id, topic, service, 0));
        if (0 != added) {
            KIVL_LOG_ERROR << "Can't subscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: FAILED ADDING TO THE MAP (" << added
                           << ")]";
            continue;
        }
        registerSubscription(p.subscriptionId(), true, &topic);
        int counter = d_subscriptionIdCounter.load();
        // Raises the counter to the highest restored id, so new ids do not collide: with the
        // counter at 4 and a restored 9 the next subscription gets 10. A failed exchange reloads
        // `counter`, and the loop ends when another thread went higher.
        while (counter < p.subscriptionId() &&
               !d_subscriptionIdCounter.compare_exchange_weak(
                   counter, p.subscriptionId())) {
        }
    }
}

int BrokerSession::addSubscription(const Subscription &record)
{
    // Both maps are checked before either is changed, so a refused record leaves them in step.
    // Returns 1 for a used subscription id and 2 for a used correlator.
    if (d_subscriptions.count(record.subscriptionId())) {
        return 1;
    }
    if (d_subscriptionsByCorrelationId.count(record.correlationId())) {
        return 2;
    }
    d_subscriptions.emplace(record.subscriptionId(), record);
    d_subscriptionsByCorrelationId.emplace(record.correlationId(),
                                           record.subscriptionId());
    return 0;
}

void BrokerSession::releaseUnsubscribed(const sqeat::CorrelationId &id)
{
    // Looked up in the map itself, as `addSubscription` does:
    // `findByCorrelationId` asserts on an unset id, which no caller of
    // this has checked.
    auto found = d_subscriptionsByCorrelationId.find(id);
    if (found == d_subscriptionsByCorrelationId.end()) {
        return;
    }
    const int subscriptionId = found->second;
    auto      record         = d_subscriptions.find(subscriptionId);
    // A holder in any other state keeps its correlator, and `addSubscription` will then refuse the
    // new record with 2.
    if (record == d_subscriptions.end() ||
        k_UNSUBSCRIBED != record->second.state()) {
        return;
    }
    // Its result event is still held somewhere: its completion will find
    // the record gone.
    registerSubscription(subscriptionId, false, nullptr);
    removeSubscriptionRecord(subscriptionId);
    KIVL_LOG_TRACE << "Correlator of unsubscribed subscriptionId "
                   << subscriptionId << " taken by a new subscription";
}

void BrokerSession::removeSubscriptionRecord(int subscriptionId)
{
    auto found = d_subscriptions.find(subscriptionId);
    if (found == d_subscriptions.end()) {
        return;
    }
    // The index entry goes first, because its key is read from the record that the next line
    // destroys.
    d_subscriptionsByCorrelationId.erase(found->second.correlationId());
    d_subscriptions.erase(found);
}

// The pointer is valid while the caller holds the subscriptions lock and the record is not
// removed. An unknown correlator gives null; an unset one is a broken precondition.
Subscription *BrokerSession::findByCorrelationId(
    const sqeat::CorrelationId &id)
{
    if (sqeat::CorrelationId::e_UNSET == id.kind()) {
        KYRS_ASSERT_OPT(false && "Unknown Correlation ID value type !");
        return nullptr;
    }
    auto found = d_subscriptionsByCorrelationId.find(id);
    return found == d_subscriptionsByCorrelationId.end()
               ? nullptr
               : &d_subscriptions.at(found->second);
}

const Subscription *BrokerSession::findByCorrelationId(
    const sqeat::CorrelationId &id) const
{
    return const_cast<BrokerSession *>(this)->findByCorrelationId(id);
}

// Keeps the routing table in step with the records: callers pair each call with adding, changing
// or removing a record. `topic` is read just when adding, so removals pass null.
void BrokerSession::registerSubscription(int                      subscriptionId,
                                         bool                     add,
                                         const sqep::TopicBuffer *topic)
{
    if (add) {
        d_subscriptionManager.addSubscription(
            brokerSessionSubscriber(subscriptionId),
            brokerSessionRoutingKey(*topic), subscriptionId);
        return;
    }
    if (!d_subscriptionManager.removeById(
            brokerSessionSubscriber(subscriptionId), subscriptionId)) {
        KIVL_LOG_WARN << "Unable to remove subscription '" << subscriptionId
                      << "' from subscription manager";
    }
}

std::size_t BrokerSession::batchBudget() const
{
    const int max = d_connectResponse.maxPacketSize();
    // Half of the largest packet, which leaves the other half to the encoding around the entries:
    // a limit of 65536 gives 32768. Without a limit it is half of the largest int. Callers hold
    // the channel lock, which guards the response.
    return std::size_t(max > 0 ? max : 2147483647) / 2;
}

// Subscribes a list of topics, each entry on its own: a refused one is logged and skipped while
// the others go on. The returned code is that of the last entry that failed, 0 if none did. It
// covers the local checks; the broker's result for each subscription arrives as an event.
int BrokerSession::subscribe(const sqeat::CorrelationId *const *correlationIds,
                             const sqep::TopicBuffer *const    *topics,
                             int                                count)
{
    const ChannelLock                   channelGuard(this);
    std::lock_guard<std::mutex>         servicesGuard(d_servicesLock);
    std::lock_guard<std::mutex>         guard(d_subscriptionsLock);
    const bool                          up = nullptr != d_channel;
    SubscriptionBatch                   batch{{}, 0, batchBudget(), false};
    int                                 result = 0;
    for (int i = 0; i < count; ++i) {
        const sqep::TopicBuffer &topic = *topics[i];
        if (!topic.isValid()) {
            result = -100;
            KIVL_LOG_ERROR << "Can't subscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: INVALID TOPIC]";
            continue;
        }
        ServiceInfo *service = serviceOfTopic(topic);
        if (!service) {
            // A caller error: nothing subscribed, a code instead of an
            // abort.
            result = -101;
            KIVL_LOG_ERROR << "Can't subscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: SERVICE NOT OPEN]";
            continue;
        }
        // Bit 2 is the intent to subscribe, given when the service was opened.
        if (0 == (service->d_flags & 2)) {
            result = -102;
            KIVL_LOG_ERROR << "Can't subscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: Service: " << service->d_name << ":"
                           << service->d_major << "." << service->d_minor
                           << " was not opened with subscribe intent]";
            continue;
        }
        // A correlator whose unsubscription the broker confirmed may be used again at once, even
        // while the user still holds the result event.
        releaseUnsubscribed(*correlationIds[i]);
        const int id = ++d_subscriptionIdCounter;
        const int rc = addSubscription(
            Subscription(id, *correlationIds[i], topic, service, 0));
        if (2 == rc) {
            KIVL_LOG_ERROR << "Can't subscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: CORRELATION ID MUST BE UNIQUE]";
            KYRS_ASSERT_OPT(false && "CorrelationId must be unique");
        }
        else if (0 != rc) {
            KIVL_LOG_ERROR << "Can't subscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: FAILED ADDING TO THE MAP (" << rc
                           << ")]";
            KYRS_ASSERT_OPT(false && "Failed adding subscription to map");
        }
        if (0 != rc) {
            // Nothing recorded: nothing registered or sent either.
            result = -3;
            continue;
        }
        // Registered before the request goes out, so that the first messages already find their
        // subscriber.
        registerSubscription(id, true, &topic);
        // A service that is not open yet needs nothing here: once it opens, `resubscribeService`
        // sends every subscription recorded for it.
        if (up && ServiceInfo::OPEN == service->d_state) {
            addToBatch(&batch, topic, id);
        }
        else {
            KIVL_LOG_TRACE << "Channel is not up: "
                           << "will subscribe once connection is up.";
        }
    }
    // Sends what is left below the budget; an empty batch sends nothing.
    flushBatch(&batch);
    return result;
}

// Gives existing subscriptions new topics under the same subscription ids and correlators. Entries
// are handled one by one as in `subscribe`, and the code returned is again that of the last
// failure.
int BrokerSession::resubscribe(
    const sqeat::CorrelationId *const *correlationIds,
    const sqep::TopicBuffer *const    *topics,
    int                                count)
{
    const ChannelLock                   channelGuard(this);
    std::lock_guard<std::mutex>         servicesGuard(d_servicesLock);
    std::lock_guard<std::mutex>         guard(d_subscriptionsLock);
    const bool                          up = nullptr != d_channel;
    SubscriptionBatch                   batch{{}, 0, batchBudget(), true};
    int                                 result = 0;
    for (int i = 0; i < count; ++i) {
        const sqep::TopicBuffer &topic = *topics[i];
        if (!topic.isValid()) {
            result = -100;
            KIVL_LOG_ERROR << "Can't ReSubscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: INVALID TOPIC]";
            continue;
        }
        Subscription *s = findByCorrelationId(*correlationIds[i]);
        if (!s) {
            result = -101;
            KIVL_LOG_ERROR << "Can't ReSubscribe to topic" << " '"
                           << BrokerSessionTopic{topic} << "'"
                           << " [reason: CorrelationId '" << *correlationIds[i]
                           << "' not found]";
            continue;
        }
        // The routing entry belongs to the old topic, so it is taken out before the topic changes
        // and entered again under the new one.
        registerSubscription(s->subscriptionId(), false, nullptr);
        s->setTopic(topic);
        // When the service of the new topic is not known, the subscription keeps the service it
        // had.
        if (ServiceInfo *service = serviceOfTopic(topic)) {
            s->setService(service);
        }
        registerSubscription(s->subscriptionId(), true, &topic);
        const ServiceInfo *service = s->service();
        if (up && service && ServiceInfo::OPEN == service->d_state) {
            addToBatch(&batch, topic, s->subscriptionId());
        }
        else {
            KIVL_LOG_TRACE << "Channel is not up: "
                           << "will subscribe once connection is up.";
        }
    }
    flushBatch(&batch);
    return result;
}

void BrokerSession::addToBatch(SubscriptionBatch       *batch,
                               const sqep::TopicBuffer &topic,
                               int                      subscriptionId)
{
    std::string text;
    sqeat::TopicUtil::toString(&text, topic);
    batch->bytes += text.size();
    batch->entries.emplace_back(std::move(text), subscriptionId);
    // Tested after adding, so a batch can exceed the budget by its last topic. With a budget of
    // 100 and texts of 40 bytes the third brings it to 120 and all three are sent.
    if (batch->bytes > batch->budget) {
        flushBatch(batch);
    }
}

void BrokerSession::flushBatch(SubscriptionBatch *batch)
{
    // Makes the final flush harmless when nothing was collected, or when the last topic had just
    // filled a batch.
    if (!batch->entries.empty()) {
        sendSubscription(batch->entries, batch->isResubscribe);
        batch->entries.clear();
        batch->bytes = 0;
    }
}

void BrokerSession::sendSubscription(const std::vector<TopicEntry> &batch,
                                     bool isResubscribe)
{
    msg::UrlSubscribeRequest request(d_allocator_p);
    const int                requestId = nextRequestId();
    request.requestId()                = requestId;
    // Kept for the callback, because a time-out brings no response that would list the ids.
    auto ids = std::make_shared<std::vector<int>>();
    for (const TopicEntry &entry : batch) {
        msg::TopicSubscription &s = request.subscriptions().emplace_back();
        s.topic()                 = entry.first;
        s.subscriptionId()        = entry.second;
        ids->push_back(entry.second);
    }
    sendRequest(isResubscribe ? sqep::PacketType::e_URLRESUBSCRIBE_REQ
                              : sqep::PacketType::e_URLSUBSCRIBE_REQ,
                isResubscribe ? "ReSubscription" : "Subscription", request,
                requestId,
                [this, isResubscribe, ids](ResponseCode code,
                                           const sqep::PacketHeader &,
                                           const void *response) {
                    onSubscribeResponse(code, response, isResubscribe, ids);
                },
                d_config.requestTimeout, kivl_Severity::e_INFO,
                isResubscribe ? sqep::PacketType::e_RESUBSCRIBE_RSP
                              : sqep::PacketType::e_SUBSCRIBE_RSP);
}

void BrokerSession::postSubscriptionEvent(
    EventType::Value                     type,
    int                                  status,
    const sqeat::CorrelationId          &id,
    std::vector<std::shared_ptr<Event>> *keep)
{
    std::shared_ptr<Event> event = d_eventQueue.getEvent();
    event->setType(type);
    event->setStatusCode(status);
    event->setCorrelationId(id);
    d_eventQueue.pushBack(event);
    // Gives the caller a second reference, so that the event is not let go while the caller holds
    // the subscriptions lock.
    if (keep) {
        keep->push_back(std::move(event));
    }
}

// Turns the outcome of a subscribe request into one event per subscription found in the table.
// Failed and timed-out ones are removed after their event; after a lost channel they stay
// recorded, without an event, and are sent again when the service re-opens.
void BrokerSession::onSubscribeResponse(
    ResponseCode                             code,
    const void                              *response,
    bool                                     isResubscribe,
    const std::shared_ptr<std::vector<int>> &ids)
{
    (void)isResubscribe;
    std::vector<int> timedOut;
    {
        std::lock_guard<std::mutex> guard(d_subscriptionsLock);
        if (TIMEOUT == code) {
            for (int id : *ids) {
                auto found = d_subscriptions.find(id);
                if (found == d_subscriptions.end()) {
                    KIVL_LOG_DEBUG << "Failed to find Subscription for "
                                   << "subscriptionId '" << id << "'";
                    continue;
                }
                postSubscriptionEvent(EventType::SQEI_SUBSCRIPTION_RESULT, -1,
                                      found->second.correlationId());
                registerSubscription(id, false, nullptr);
                removeSubscriptionRecord(id);
                timedOut.push_back(id);
            }
        }
        else if (CHANNEL_DOWN == code || CANCELED == code) {
            KIVL_LOG_DEBUG << "Disconnected while Subscribing.";
        }
        else {
            const auto &r =
                *static_cast<const msg::SubscribeResponse *>(response);
            const int rid = r.requestId();
            // The broker answers each subscription separately, so a single request can bring both
            // results and failures.
            for (const msg::SubscriptionResult &result : r.results()) {
                const int id    = result.subscriptionId();
                auto      found = d_subscriptions.find(id);
                if (!result.error()) {
                    // The record may be gone since the request was sent, for example by an
                    // unsubscribe; there is no correlator left to report to.
                    if (found == d_subscriptions.end()) {
                        KIVL_LOG_DEBUG << "Failed to find Subscription"
                                       << " [requestId: " << rid
                                       << ", subscriptionId " << id << "]";
                        continue;
                    }
                    postSubscriptionEvent(EventType::SQEI_SUBSCRIPTION_RESULT,
                                          0, found->second.correlationId());
                    continue;
                }
                KIVL_LOG_ERROR << "Failed to Subscribe [requestId: " << rid
                               << ", subscriptionId: " << id << "]";
                if (found == d_subscriptions.end()) {
                    KIVL_LOG_DEBUG << "Failed to find Subscription"
                                   << " [requestId: " << rid
                                   << ", subscriptionId '" << id << "]";
                    continue;
                }
                postSubscriptionEvent(EventType::SQEI_SUBSCRIPTION_RESULT,
                                      result.error()->errorCode(),
                                      found->second.correlationId());
                registerSubscription(id, false, nullptr);
                removeSubscriptionRecord(id);
            }
        }
    }
    // Done after the block above has released the subscriptions lock, because the channel lock has
    // to be taken before it.
    if (!timedOut.empty()) {
        // The broker may have subscribed what it did not confirm in time.
        const ChannelLock                   channelGuard(this);
        if (d_channel) {
            sendUnsubscription(timedOut);
        }
    }
}

// Ends subscriptions in one of two ways. With a channel they are marked and the broker is asked,
// and the record stays until it has answered. Without one there is nobody to ask, so the record
// goes at once and the event reports success.
int BrokerSession::unsubscribe(
    const sqeat::CorrelationId *const *correlationIds,
    int                                count)
{
    std::vector<std::shared_ptr<Event>> posted;  // released unlocked
    const ChannelLock                   channelGuard(this);
    std::unique_lock<std::mutex>        guard(d_subscriptionsLock);
    const bool                          up     = nullptr != d_channel;
    const std::size_t                   budget = batchBudget();
    std::vector<int>                    batch;
    int                                 result = 0;
    for (int i = 0; i < count; ++i) {
        const sqeat::CorrelationId &c = *correlationIds[i];
        Subscription               *s = findByCorrelationId(c);
        if (!s) {
            std::ostringstream text;
            if (sqeat::CorrelationId::e_UNSET != c.kind()) {
                text << c;
            }
            KIVL_LOG_ERROR << "Trying to UnSubscribe from a subscription "
                           << "I am not subscribed to "
                           << " [CorrelationId: " << text.str() << "]";
            result = -101;
            continue;
        }
        // -1 is waiting for the broker and -2 is confirmed; both are skipped without changing the
        // result.
        if (s->state() < 0) {
            KIVL_LOG_DEBUG << "Trying to unsubscribe a subscription = [ "
                           << *s << " ] " << " that is"
                           << " already in the process of unsubscription."
                           << "Skipping it.";
            continue;
        }
        s->setState(-1);
        if (up) {
            batch.push_back(s->subscriptionId());
            // Each id counts as four bytes against the budget: a budget of 32768 sends a batch
            // after 8193 ids.
            if (batch.size() * 4 > budget) {
                sendUnsubscription(batch);
                batch.clear();
            }
            continue;
        }
        const int id = s->subscriptionId();
        registerSubscription(id, false, nullptr);
        removeSubscriptionRecord(id);
        postSubscriptionEvent(EventType::SQEI_UNSUBSCRIPTION_RESULT, 0, c,
                              &posted);
    }
    if (!batch.empty()) {
        sendUnsubscription(batch);
    }
    guard.unlock();
    return result;
}

void BrokerSession::sendUnsubscription(const std::vector<int> &ids)
{
    msg::UnsubscribeRequest request(d_allocator_p);
    const int               requestId = nextRequestId();
    request.requestId()               = requestId;
    // `ids` is copied into the request here and into the callback below, since the caller clears
    // its batch for further use.
    request.subscriptions().assign(ids.begin(), ids.end());
    {
        std::ostringstream text;
        const std::size_t  n     = ids.size();
        const std::size_t  limit = k_REQUEST_LIST_LIMIT;
        for (std::size_t i = 0; i < n && i < limit; ++i) {
            text << "\n    [subscriptionId: " << ids[i] << "]";
        }
        if (n > limit) {
            text << "    [ ... " << (n - limit) << " more items.]";
        }
        KIVL_LOG_INFO << "UnSubscribing from " << n
                      << " subscriptions [requestId: " << requestId << "]:"
                      << text.str();
    }
    sendRequest(sqep::PacketType::e_UNSUBSCRIBE_REQ, "UnSubscription", request,
                requestId,
                [this, ids](ResponseCode code, const sqep::PacketHeader &,
                            const void *response) {
                    onUnsubscribeResponse(ids, code, response);
                },
                d_config.requestTimeout, kivl_Severity::e_DEBUG,
                sqep::PacketType::e_UNSUBSCRIBE_RSP);
}

// Applies the broker's answer to an unsubscribe request. Confirmed subscriptions become free for
// reuse but keep their records until the user lets go of the event; after a time-out or a lost
// channel they count as subscribed again.
void BrokerSession::onUnsubscribeResponse(const std::vector<int> &ids,
                                          ResponseCode            code,
                                          const void             *response)
{
    // Letting go of the last reference runs `removeSubscription`, which takes the subscriptions
    // lock. The events are therefore kept here until that lock is released, even if the consumer
    // has already finished with them.
    std::vector<std::shared_ptr<Event>> posted;  // released unlocked
    std::unique_lock<std::mutex>        guard(d_subscriptionsLock);
    if (RESPONSE == code) {
        const auto &r = *static_cast<const msg::UnsubscribeResponse *>(response);
        const int   rid = r.requestId();
        for (const msg::SubscriptionResult &result : r.results()) {
            const int id = result.subscriptionId();
            if (result.error()) {
                KIVL_LOG_WARN << "Failed to UnSubscribe "
                              << "[requestId: " << rid
                              << ", subscriptionId: " << id
                              << ", reason: " << *result.error() << "]";
                continue;
            }
            auto found = d_subscriptions.find(id);
            if (found == d_subscriptions.end()) {
                continue;
            }
            // Unsubscribed at the broker: the record stays until its result
            // event is let go, but its correlator is free for a new
            // subscription from here on (whoever lets go last).
            found->second.setState(k_UNSUBSCRIBED);
            std::shared_ptr<Event> event = d_eventQueue.getEvent();
            event->setType(EventType::SQEI_UNSUBSCRIPTION_RESULT);
            event->setStatusCode(0);
            event->setCorrelationId(found->second.correlationId());
            // The record has to outlive the event, because the user can still ask for its
            // correlator while holding it; this callback removes it afterwards.
            event->setCompletionCallback(
                [this, rid, id] { removeSubscription(rid, id); });
            if (!d_eventQueue.pushBack(event)) {
                // The queue did not take the event, so nobody will consume it. The callback is
                // taken off, because the record is removed right here.
                event->setCompletionCallback(nullptr);
                registerSubscription(id, false, nullptr);
                removeSubscriptionRecord(id);
                KIVL_LOG_TRACE << "Succesfully Unsubscribed [requestId: "
                               << rid << ", subscriptionId: " << id << "]";
            }
            posted.push_back(std::move(event));
        }
        KIVL_LOG_TRACE << "Pending Unsubscription "
                       << "[requestId: " << rid << "]";
        guard.unlock();
        return;
    }
    if (TIMEOUT == code) {
        KIVL_LOG_ERROR << "Failed UnSubscribing  [reason: TIMEOUT]";
    }
    else {
        KIVL_LOG_DEBUG << "Disconnected while UnSubscribing.";
    }
    for (int id : ids) {
        auto found = d_subscriptions.find(id);
        if (found == d_subscriptions.end()) {
            continue;
        }
        // Back to subscribed, so the user can try again; the event with -1 says that the
        // unsubscription did not happen.
        found->second.setState(0);
        postSubscriptionEvent(EventType::SQEI_UNSUBSCRIPTION_RESULT, -1,
                              found->second.correlationId(), &posted);
    }
    guard.unlock();
}

// Runs when an unsubscription event is let go, on whichever thread does so. The record may be gone
// by then, since a new subscription can have taken its correlator through `releaseUnsubscribed`.
void BrokerSession::removeSubscription(int requestId, int subscriptionId)
{
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    if (!d_subscriptions.count(subscriptionId)) {
        KIVL_LOG_TRACE << "Already Unsubscribed [requestId: " << requestId
                       << ", subscriptionId: " << subscriptionId << "]";
        return;
    }
    registerSubscription(subscriptionId, false, nullptr);
    removeSubscriptionRecord(subscriptionId);
    KIVL_LOG_TRACE << "Succesfully Unsubscribed [requestId: " << requestId
                   << ", subscriptionId: " << subscriptionId << "]";
}

// Sends all subscriptions of one service, in batches, after it has opened. The ids stay the same,
// so routing entries and correlators need no change. The caller holds the channel lock, which the
// batch budget and the sending need.
void BrokerSession::resubscribeService(const ServiceInfo &service)
{
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    SubscriptionBatch           batch{{}, 0, batchBudget(), false};
    for (const auto &entry : d_subscriptions) {
        // Compared by address: each service has one entry, which keeps its place in memory while
        // subscriptions point to it.
        if (entry.second.service() == &service) {
            addToBatch(&batch, entry.second.topic(), entry.first);
        }
    }
    flushBatch(&batch);
}

// Appends the correlators of every subscription that matches `topic`. Takes the subscriptions
// lock, so it must not be called with that lock held.
void BrokerSession::correlationIds(std::vector<sqeat::CorrelationId> *result,
                                   const sqep::TopicBuffer &topic) const
{
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    std::vector<sqec::SubscriptionManager::Subscriber> found;
    // The manager's lookup reuses its own buffers; it is serialised here.
    const_cast<sqec::SubscriptionManager &>(d_subscriptionManager)
        .lookup(&found, brokerSessionRoutingKey(topic));
    for (sqec::SubscriptionManager::Subscriber subscriber : found) {
        auto s = d_subscriptions.find(
            int(reinterpret_cast<std::intptr_t>(subscriber)));
        // A subscriber without a record is passed over instead of being reported with an empty
        // correlator.
        if (s != d_subscriptions.end()) {
            result->push_back(s->second.correlationId());
        }
    }
}

bool BrokerSession::topic(sqep::TopicBuffer          *result,
                          const sqeat::CorrelationId &correlationId) const
{
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    const Subscription         *s = findByCorrelationId(correlationId);
    if (!s || k_UNSUBSCRIBED == s->state()) {
        return false;  // a confirmed unsubscription names no subscription
    }
    // The caller may pass the record's own topic as the target, which is then left as it is.
    if (result != &s->topic()) {
        *result = s->topic();  // header-length bytes, or the invalid mark
    }
    return true;
}

// Returns a copy of the records taken under the lock, so the walk is not disturbed by later
// changes and does not show them either.
std::shared_ptr<SubscriptionIterator> BrokerSession::subscriptions() const
{
    std::lock_guard<std::mutex>         guard(d_subscriptionsLock);
    SubscriptionIterator::Subscriptions records;
    records.reserve(d_subscriptions.size());
    for (const auto &entry : d_subscriptions) {
        records.push_back(entry.second);
    }
    return std::make_shared<SubscriptionIterator>(std::move(records));
}

std::size_t BrokerSession::numSubscriptions() const
{
    std::lock_guard<std::mutex> guard(d_subscriptionsLock);
    return d_subscriptions.size();
}


// ------------------------------------------------------- channel's end

BrokerSession::ChannelScope::ChannelScope(BrokerSession *session,
                                          bool           endsChannel)
: d_session_p(session)
, d_endsChannel(endsChannel)
{
    // Counted up front, so that a waiter cannot see 0 while this call is still running.
    ++d_session_p->d_channelCallsInProgress;  // no lock on the receive path
}

BrokerSession::ChannelScope::~ChannelScope()
{
    if (d_endsChannel) {
        // Cleared before the waiters are woken, so they see the channel's end as complete.
        d_session_p->d_closeRequested = false;
    }
    // Under the lock: a waiter can neither miss the last end nor see it
    // (and destroy the session) before this is done with the session.
    std::lock_guard<std::mutex> guard(d_session_p->d_downLock);
    // The value before the decrement is 1 for the last call in progress. The end of the channel
    // wakes the waiters too, because their condition also depends on the close request.
    if (1 == d_session_p->d_channelCallsInProgress.fetch_sub(1) ||
        d_endsChannel) {
        d_session_p->d_downCondition.notify_all();
    }
}

// Waits until no channel call is running and no requested close is outstanding, and returns false
// when the time-out comes first. The owner can use it before destroying the session.
bool BrokerSession::waitForChannelGone(const kyrs::TimeInterval &timeout)
{
    std::unique_lock<std::mutex> guard(d_downLock);
    return d_downCondition.wait_for(
        guard, brokerSessionDuration(timeout),
        [this] {
            // A close request counts just while the channel is still set; once `channelDown` has
            // taken the channel away, its own scope holds the count until it is finished.
            return 0 == d_channelCallsInProgress &&
                   !(d_closeRequested && hasChannel());
        });
}

}  // namespace sqei
