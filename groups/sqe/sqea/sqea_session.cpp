/*
 * Turns session options into a running broker session and forwards the public calls to it.
 * Construction copies the options, derives the connect request and broker settings from them,
 * picks or makes a channel factory and hands the lot to the implementation; start() and stop()
 * then drive that object. Calls reach the broker session through broker(), after local checks that
 * turn empty handles, unparsable topics and wrong event types into negative codes. Incoming events
 * are pulled with nextEvent(), or pushed through onEvent() when a handler was given. A
 * process-wide counter numbers the sessions, and a per-session throttle limits the records about
 * failed publishing.
 */
#include <sqea_session.h>

#include <sqei_event.h>
#include <sqei_eventtype.h>
#include <sqei_serviceimpl.h>
#include <sqei_session.h>

#include <sqeat_topicutil.h>

#include <sqep_eventformatter.h>

#include <moxskuq_channelfactory.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kuqso_resolveutil.h>

#include <kems_processutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace sqea {

KIVL_LOG_SET_CATEGORY("SQE.A");

// isTestBuild() scans the first string, so it must keep its prefix and three dotted numbers;
// otherwise it counts as a test build and start() can print the banner. The third string goes into
// the connect request.
const char *const Session::k_SQE_VERSION = "KVO_LIB_SQE_2.7.10";
const char *const Session::k_MOX_VERSION = "KVO_LIB_MOX_1.5.92";
const char *const Session::k_SDK_VERSION = "SQE_VERSION_2.7.10";

namespace {

// High mark of the channel's write queue when the options hold a negative one: 1,048,576 bytes.
const int k_ONE_MIB = 1024 * 1024;

// Sessions whose executable path was found: the second and later ones are
// told apart by "[n]".
std::atomic<int> g_sessionsWithPath{0};

// The warning of a development build: the words MBUS test build.
const char *const k_TEST_BUILD_LINES[] = {
    " __  __ ____  _   _ ____    _            _     _           _ _     _ ",
    "|  \\/  | __ )| | | / ___|  | |_ ___  ___| |_  | |__  _   _(_) | __| |",
    "| |\\/| |  _ \\| | | \\___ \\  | __/ _ \\/ __| __| | '_ \\| | | | | |/ _` |",
    "| |  | | |_) | |_| |___) | | ||  __/\\__ \\ |_  | |_) | |_| | | | (_| |",
    "|_|  |_|____/ \\___/|____/   \\__\\___||___/\\__| |_.__/ \\__,_|_|_|\\__,_|",
};

// The first session gets the bare path, the next ones a suffix: "/opt/app", then "/opt/app[2]",
// "/opt/app[3]". The counter never goes down, so sessions already destroyed still count, and a
// failed path lookup uses up no number.
std::string sessionProcessName()
{
    std::string path;
    if (0 != kems::ProcessUtil::executablePath(&path) || path.empty()) {
        return "UNKNOWN";
    }
    // The atomic increment gives sessions built at the same time on different threads different
    // numbers.
    const int n = ++g_sessionsWithPath;
    if (n >= 2) {
        path += "[" + std::to_string(n) + "]";
    }
    return path;
}

// A failed lookup and an empty name both become "UNKNOWN", so the connect request does not carry
// an empty host name.
std::string sessionHostName()
{
    std::string host;
    if (0 != kuqso_ResolveUtil::getLocalHostname(&host) || host.empty()) {
        return "UNKNOWN";
    }
    return host;
}

// The implementation's configuration made of `options` (steps 3 to 7 of
// the construction).
void sessionConfig(sqei::SessionConfig                 *config,
                   kuqmt_ChannelPoolConfiguration      *pool,
                   const SessionOptions                &options)
{
    config->brokerUris      = options.brokerAddresses();
    config->poolOptions.name = "brkr";
    // The option counts whole seconds and the second argument is the nanoseconds part, so an
    // interval of 4 becomes (4, 0).
    config->poolOptions.interval =
        kyrs::TimeInterval(options.reconnectInterval(), 0);

    // The options fill the pool first, so that the override below wins and the write mark read
    // further down is the final one.
    options.channelPoolConfiguration(pool);
    // Reached with a negative mark only when the constructor's contract check reported it and its
    // handler returned. The queue then gets marks 0 and 1 MiB.
    if (options.highWatermark() < 0) {
        pool->setWriteQueueWatermarks(0, k_ONE_MIB);
    }

    sqep_brokermsg::ConnectRequest &request = config->connectRequest;
    request.sdkVersion()        = Session::k_SDK_VERSION;
    request.applicationId()     = options.applicationId();
    request.serialNumber()      = int(options.serialNumber());
    request.persistencePolicy() = options.persistencePolicy();
    request.maxUnackedMsg()     = options.maxUnackedMessages();
    request.echoPublishedMsg()  = options.echoPublishedMessages();
    request.isThrottled()       = options.isThrottled();
    request.protocolVersion()   = options.protocolVersion();
    request.pid()               = int(::getpid());
    request.hostNumber()        = 0;
    request.hostName()          = sessionHostName();
    // This call has a side effect: it takes the next session number. Call it once per session, or
    // the numbers skip.
    request.processName()       = sessionProcessName();

    // Persistence needs a positive limit of unacknowledged messages. Without a policy the limit is
    // not checked, so 0 is accepted there.
    if (!options.persistencePolicy().empty()) {
        KYRS_ASSERT_OPT(options.maxUnackedMessages() > 0);
    }

    sqei::BrokerSessionConfig &broker = config->brokerSessionConfig;
    broker.requestTimeout         = options.asyncRequestTimeout();
    broker.dataQueueLowWatermark  = options.dataQueueLowWatermark();
    broker.dataQueueHighWatermark = options.dataQueueHighWatermark();
    broker.dataQueueMaxSize       = options.dataQueueMaxSize();
    // Taken from the pool and not from the options, so the broker session and the channel work
    // with the same mark. With -1 in the options this is 1,048,576.
    broker.writeHighWatermark     = pool->writeQueueHighWatermark();
    // There is no separate switch for persistence: a non-empty policy name turns it on.
    broker.usePersistence         = !options.persistencePolicy().empty();
    broker.maxUnackedMessages     = options.maxUnackedMessages();
    broker.isThrottled            = options.isThrottled();
    config->blobBufferFactory     = options.blobBufferFactory();
}

// The broker session's description of a service handle's service.
sqep_brokermsg::ServiceIdentity sessionServiceIdentity(const Service &service)
{
    // Dereferences the handle's implementation, so callers must have checked isValid() first.
    sqep_brokermsg::ServiceIdentity identity;
    identity.name()  = service.impl()->name();
    identity.id()    = service.impl()->topicId();
    identity.major() = service.impl()->majorVersion();
    identity.minor() = service.impl()->minorVersion();
    return identity;
}

}  // namespace

SessionEventHandler::~SessionEventHandler() = default;

AbstractSession::~AbstractSession() = default;

// Members are initialised in the order the header declares them, not in the order of this list.
// The allocator is declared before the options, which is why the options can be built with it
// here.
Session::Session(const SessionOptions                  &options,
                 kyrma::ManagedPtr<SessionEventHandler> handler,
                 kyrma::Allocator                      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_config(std::make_unique<sqei::SessionConfig>())
, d_options(options, d_allocator_p)
, d_throttledFailedPublishPackets_p(std::make_unique<Throttle>())
{
    // The mark must be at least 8,388,608 bytes: 9 MiB passes, -1 does not. If the violation
    // handler returns, construction goes on with the value as given.
    KYRS_ASSERT_OPT(options.highWatermark() >= 8 * 1024 * 1024);
    kuqmt_ChannelPoolConfiguration pool;
    sessionConfig(d_config.get(), &pool, d_options);

    // Stays empty when no handler was passed; the implementation receives the empty function and
    // events wait for nextEvent(). The lambda keeps `this`, which stays valid because a session
    // can't be copied or moved.
    sqei::Session::EventHandler onEvent;
    if (handler) {
        // Stored before the implementation exists, so no event can arrive while the handler is
        // still unset.
        d_eventHandler = std::move(handler);
        onEvent = [this](const std::shared_ptr<sqei::Event> &event) {
            this->onEvent(event);
        };
    }
    // With a caller's factory the pool settings build no channel factory here. They still matter,
    // because the write mark copied from them is already in the configuration.
    if (d_options.channelFactory()) {
        d_impl = std::make_unique<sqei::Session>(
            d_options.channelFactory(), *d_config, onEvent, d_allocator_p);
        return;
    }
    // Both branches make the same kind of factory; they differ in whether the caller's blob buffer
    // factory is passed on. Ownership then moves to the implementation.
    kyrma::ManagedPtr<moxsc::ChannelFactory> factory =
        d_options.blobBufferFactory()
            ? kyrma::ManagedPtrUtil::make<moxskuq::ChannelFactory>(
                  d_allocator_p, std::string("brkr"),
                  d_options.blobBufferFactory(), pool, d_allocator_p)
            : kyrma::ManagedPtrUtil::make<moxskuq::ChannelFactory>(
                  d_allocator_p, std::string("brkr"), pool, d_allocator_p);
    d_impl = std::make_unique<sqei::Session>(std::move(factory), *d_config,
                                             onEvent, d_allocator_p);
}

// Destroys the implementation by hand while the handler, the configuration and the options still
// exist. The default reverse order of declaration would destroy the options before it.
Session::~Session()
{
    d_throttledFailedPublishPackets_p.reset();
    d_impl.reset();
}

sqei::BrokerSession &Session::broker() const
{
    // The reference lives as long as the implementation, so it must not be kept past the session.
    return d_impl->brokerSession();
}

const sqei::SessionConfig &Session::configuration() const
{
    return *d_config;
}

// The scan must convert three numbers. "KVO_LIB_SQE_2.7" converts two and another prefix converts
// none, so both count as test builds; text after the third number is ignored. `version` must not
// be null.
bool Session::isTestBuild(const char *version)
{
    int major = 0, minor = 0, patch = 0;
    if (3 != std::sscanf(version, "KVO_LIB_SQE_%d.%d.%d", &major, &minor,
                         &patch)) {
        return true;
    }
    return 99 == major && 99 == minor && 99 == patch;
}

int Session::start()
{
    // The records are written before the implementation is asked to start, so a start that fails,
    // or a repeated one, is logged as well.
    KIVL_LOG_INFO << "Starting Session"
                  << (d_options.isThrottled() ? " [THROTTLED] " : " ")
                  << "(Versions [sqe: " << k_SQE_VERSION
                  << ", mox: " << k_MOX_VERSION << "])";
    if (d_options.versionWarning() && isTestBuild(k_SQE_VERSION)) {
        // The banner is collected in one stream so that it goes out as a single record, with no
        // other thread's output between its lines.
        std::ostringstream text;
        text << "You are using an";
        for (const char *line : k_TEST_BUILD_LINES) {
            text << "\n    " << line;
        }
        text << "\n"
             << "\n    PLEASE DO NOT DEPLOY THIS TASK TO PRODUCTION!"
             << "\n";
        KIVL_LOG_WARN << text.str();
    }
    {
        std::ostringstream text;
        d_options.print(text);
        KIVL_LOG_INFO << "Session Options: " << text.str();
    }
    return d_impl->start();
}

void Session::stop()
{
    if (d_impl) {
        d_impl->stop();
    }
}

void Session::stopAsync()
{
    d_impl->stopAsync();
}

// ---------------------------------------------------------------- services

int Session::openService(std::string_view          url,
                         int                       flags,
                         const kyrs::TimeInterval &timeout)
{
    return broker().openService(url, flags, timeout);
}

int Session::openServiceAsync(const sqeat::CorrelationId &correlationId,
                              std::string_view            url,
                              int                         flags)
{
    return broker().openServiceAsync(correlationId, url, flags);
}

// The broker session's return code is dropped here. A caller learns of a failure by testing
// isValid() on the handle, which starts out empty.
Service Session::getService(int serviceId, int major, int minor)
{
    Service result;
    broker().getService(&result, serviceId, major, minor);
    return result;
}

Service Session::getService(std::string_view url)
{
    Service result;
    broker().getService(&result, url);
    return result;
}

// Success (0) and "not open" (-101) pass through unchanged and the other codes become -3, so
// callers have three results to tell apart. A -100 from the broker session, for example, is
// returned as -3.
int Session::getServiceIfOpen(Service *result, int serviceId, int major,
                              int minor)
{
    const int rc =
        broker().getServiceIfOpen(result, serviceId, major, minor);
    return 0 == rc || -101 == rc ? rc : -3;
}

int Session::getServiceIfOpen(Service *result, std::string_view url)
{
    const int rc = broker().getServiceIfOpen(result, url);
    return 0 == rc || -101 == rc ? rc : -3;
}

// ----------------------------------------------------------- subscriptions

namespace {

// The correlation ids and topics of an array of subscriptions, as the
// pointer lists the broker session takes.
struct SessionSubscriptionLists {
    std::vector<const sqeat::CorrelationId *> d_ids;
    std::vector<const sqep::TopicBuffer *>    d_topics;

    // Holds addresses into the caller's array and copies nothing, so the lists are good only while
    // that array stays unchanged. Entry i of both lists belongs to subscription i.
    SessionSubscriptionLists(const Subscription *subscriptions, int count)
    {
        for (int i = 0; i < count; ++i) {
            d_ids.push_back(&subscriptions[i].correlationId());
            d_topics.push_back(&subscriptions[i].topic());
        }
    }
};

}  // namespace

// The count is tested before the array is touched, so a null pointer with a count of 0 is accepted
// and gives 0.
int Session::subscribe(const Subscription *subscriptions, int count)
{
    if (count <= 0) {
        return 0;
    }
    SessionSubscriptionLists lists(subscriptions, count);
    return broker().subscribe(lists.d_ids.data(), lists.d_topics.data(),
                              count);
}

// Passes the addresses of two local pointers as lists of length one, so a single subscription
// takes the same broker call as an array.
int Session::subscribe(const sqeat::CorrelationId &correlationId,
                       const sqep::TopicBuffer    &topic)
{
    const sqeat::CorrelationId *id    = &correlationId;
    const sqep::TopicBuffer    *topics = &topic;
    return broker().subscribe(&id, &topics, 1);
}

// The string is parsed first. If that fails the result is -100 and the broker session is not
// asked; otherwise the overload for a parsed topic does the work.
int Session::subscribe(const sqeat::CorrelationId &correlationId,
                       std::string_view            topicString)
{
    sqep::TopicBuffer topic;
    if (0 != sqeat::TopicUtil::fromString(&topic, topicString)) {
        return -100;
    }
    return subscribe(correlationId, topic);
}

int Session::resubscribe(const Subscription *subscriptions, int count)
{
    if (count <= 0) {
        return 0;
    }
    SessionSubscriptionLists lists(subscriptions, count);
    return broker().resubscribe(lists.d_ids.data(), lists.d_topics.data(),
                                count);
}

int Session::resubscribe(const sqeat::CorrelationId &correlationId,
                         const sqep::TopicBuffer    &topic)
{
    const sqeat::CorrelationId *id     = &correlationId;
    const sqep::TopicBuffer    *topics = &topic;
    return broker().resubscribe(&id, &topics, 1);
}

// Parses as the string form of subscribe() does, with the same -100 for a string that is not a
// topic.
int Session::resubscribe(const sqeat::CorrelationId &correlationId,
                         std::string_view            topicString)
{
    sqep::TopicBuffer topic;
    if (0 != sqeat::TopicUtil::fromString(&topic, topicString)) {
        return -100;
    }
    return resubscribe(correlationId, topic);
}

// Subscriptions are matched by correlation id alone; the topics in the array are not passed on.
int Session::unsubscribe(const Subscription *subscriptions, int count)
{
    if (count <= 0) {
        return 0;
    }
    SessionSubscriptionLists lists(subscriptions, count);
    return broker().unsubscribe(lists.d_ids.data(), count);
}

int Session::unsubscribe(const sqeat::CorrelationId &correlationId)
{
    const sqeat::CorrelationId *id = &correlationId;
    return broker().unsubscribe(&id, 1);
}

// Works on a snapshot of the active ids. A subscription added by another thread after the snapshot
// is not cancelled by this call.
int Session::unsubscribeAll()
{
    std::vector<sqeat::CorrelationId> ids;
    broker().activeCorrelationIds(&ids);
    if (ids.empty()) {
        return 0;
    }
    // The pointers are collected only after `ids` is complete, since a vector that grows may move
    // its elements. `ids` must also stay alive until the call below returns.
    std::vector<const sqeat::CorrelationId *> pointers;
    for (const sqeat::CorrelationId &id : ids) {
        pointers.push_back(&id);
    }
    return broker().unsubscribe(pointers.data(), int(pointers.size()));
}

std::shared_ptr<sqei::SubscriptionIterator> Session::subscriptions()
{
    return broker().subscriptions();
}

int Session::recorrelate(const sqeat::CorrelationId &oldCorrelationId,
                         const sqeat::CorrelationId &newCorrelationId)
{
    return broker().recorrelate(oldCorrelationId, newCorrelationId);
}

void Session::correlationIds(std::vector<sqeat::CorrelationId> *result,
                             const sqep::TopicBuffer           &topic)
{
    broker().correlationIds(result, topic);
}

bool Session::topic(sqep::TopicBuffer          *result,
                    const sqeat::CorrelationId &correlationId)
{
    return broker().topic(result, correlationId);
}

// ------------------------------------------------------------------ events

Event Session::nextEvent(const kyrs::TimeInterval &timeout)
{
    return Event(broker().nextEvent(timeout));
}

// Splits the time into seconds and nanoseconds: 2500 gives 2 s and 500 * 1,000,000 = 500,000,000
// ns.
Event Session::nextEvent(unsigned milliseconds)
{
    return nextEvent(kyrs::TimeInterval(
        std::int64_t(milliseconds / 1000),
        std::int64_t(milliseconds % 1000) * 1000000));
}

int Session::pendingDataEvents()
{
    return int(broker().eventQueue().numDataEvents());
}

// Installed as the callback only when a handler was given, so the handler pointer is set here. An
// undefined event type is reported through the violation handler; if that returns, the event is
// still delivered.
void Session::onEvent(const std::shared_ptr<sqei::Event> &event)
{
    if (sqei::EventType::SQEI_UNDEFINED == event->type()) {
        kyrs::Assert::invokeViolationHandler(
            "sqei::EventType::SQEI_UNDEFINED != eventImpl->type()",
            __FILE_NAME__, __LINE__);
    }
    d_eventHandler->processEvent(Event(event));
}

// -------------------------------------------------------------- publishing

bool Session::allowFailedPublishRecord()
{
    // Counts calls in windows of 3,000,000,000 ns. Of five calls in one window the first two
    // return true and three return false. The first call after the window finds 5 seen, logs 3 as
    // skipped, brings the counter back to 0 and returns true.
    Throttle          &t    = *d_throttledFailedPublishPackets_p;
    const std::int64_t now  = kyrs::HighResolutionTimer::nanoseconds();
    std::int64_t       last = t.d_lastReset.load();
    if (now - last >= t.d_interval) {
        const int seen = t.d_count.load();
        // When several threads find the window over, the exchange lets one of them reset it. The
        // others go straight on to the counting.
        if (t.d_lastReset.compare_exchange_strong(last, now)) {
            // Subtracts what was seen instead of storing 0, so calls that other threads counted in
            // the meantime are kept for the new window.
            t.d_count -= seen;
            if (seen > t.d_maximum) {
                KIVL_LOG_INFO << "THROTTLED_ACTION - resetting throttling "
                              << "counter '"
                              << "(*d_throttledFailedPublishPackets_p)"
                              << "' (" << (seen - t.d_maximum)
                              << " actions skiped).";
            }
        }
    }
    // Refused calls are counted too; the number of skipped records is worked out from them at the
    // next reset.
    return ++t.d_count <= t.d_maximum;
}

int Session::publish(const Event &event)
{
    if (sqei::EventType::SQEI_PUBLISHED_DATA != event.type()) {
        return -3;
    }
    // The event already holds a finished packet, so it bypasses the formatter.
    return broker().publish(event.data());
}

// Wraps the bytes in a blob and uses the blob overload, so its topic check, throttled record and
// size limit apply here too.
int Session::publish(const sqep::TopicBuffer &topic, const char *data,
                     int length)
{
    kuwb::Blob blob(d_impl->blobBufferFactory(), d_allocator_p);
    kuwb::BlobUtil::appendBytes(&blob, data, length);
    return publish(topic, blob);
}

int Session::publish(const sqep::TopicBuffer &topic, const kuwb::Blob &data)
{
    const std::uint32_t id = topic.topicId();
    // Two ids mean that there is no topic: 0 and the protocol's invalid id. The test comes first,
    // so no packet is started for them.
    if (0 == id || sqep::ProtocolUtil::k_INVALID_TOPIC_ID == id) {
        // The throttle limits the log record only; the caller gets -3 on each failed call.
        if (allowFailedPublishRecord()) {
            std::ostringstream text;
            sqeat::TopicUtil::print(text, topic);
            KIVL_LOG_ERROR << "Failed to publish [reason: INVALID topic '"
                           << text.str() << "']";
        }
        return -3;
    }
    sqep::EventFormatter formatter(d_impl->blobBufferFactory(),
                                   d_allocator_p);
    // The header opens the message that the data then fills. If the data is refused, the
    // half-built packet is dropped with the formatter and nothing is sent.
    formatter.addMessageHeader(topic);
    if (0 != formatter.addMessageData(data)) {
        return -100;
    }
    return broker().publish(formatter.finish());
}

int Session::ackedPublish(const Event &event, const kyrs::TimeInterval &timeout)
{
    if (sqei::EventType::SQEI_PUBLISHED_DATA != event.type()) {
        return -3;
    }
    return broker().ackedPublish(event.data(), timeout);
}

kyrma::ManagedPtr<EventBuilder> Session::createEventBuilder()
{
    // The builder is given a pointer to the broker session, which the implementation owns, so
    // finish with the builder before the session is destroyed.
    return EventBuilder::create(d_impl->blobBufferFactory(), &broker(),
                                d_allocator_p);
}

int Session::acknowledge(const Message &message, bool exclusive)
{
    // -1 marks a message without a sequence number, so there is nothing the broker could be told
    // about it.
    const std::int64_t seqNo = message.sequenceNumber();
    if (-1 == seqNo) {
        return -3;
    }
    return broker().acknowledge(seqNo, exclusive);
}

// ----------------------------------------------------------- voting groups

int Session::joinGroup(const std::string &groupName, const Service &service,
                       int priority)
{
    // Must come before sessionServiceIdentity(), which dereferences the handle.
    if (!service.isValid()) {
        return -3;
    }
    return broker().joinGroup(groupName, sessionServiceIdentity(service),
                              priority);
}

int Session::leaveGroup(const std::string &groupName, const Service &service)
{
    if (!service.isValid()) {
        return -3;
    }
    return broker().leaveGroup(groupName, sessionServiceIdentity(service));
}

int Session::setElectorOptions(const std::string    &groupName,
                               const Service        &service,
                               const ElectorOptions &options)
{
    if (!service.isValid()) {
        return -3;
    }
    return broker().setElectorOptions(groupName,
                                      sessionServiceIdentity(service), options);
}

int Session::knownPeers(const std::string &groupName, const Service &service,
                        kyrs::TimeInterval timeout)
{
    if (!service.isValid()) {
        return -3;
    }
    // The count comes back through a separate variable and a failure of any kind becomes -1, so an
    // error code can't be taken for a number of peers.
    int count = 0;
    if (0 != broker().knownPeers(&count, groupName,
                                 sessionServiceIdentity(service), timeout)) {
        return -1;
    }
    return count;
}

int Session::groupPriority(const std::string &groupName,
                           const Service     &service)
{
    // Answers -1 for an empty handle, where joining or leaving answers -3, because the result here
    // is a priority and not an operation's code.
    if (!service.isValid()) {
        return -1;
    }
    return broker().groupPriority(groupName, sessionServiceIdentity(service));
}

int Session::groupStatus(const std::string &groupName, const Service &service)
{
    // An empty handle gives -101 here, unlike the -3 of the operations that change a group.
    if (!service.isValid()) {
        return -101;
    }
    return broker().groupStatus(groupName, sessionServiceIdentity(service));
}

}  // namespace sqea
