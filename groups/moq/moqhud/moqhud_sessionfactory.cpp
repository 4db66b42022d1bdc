/*
 * Opens data-model sessions to URLs and serves the ones peers open, over one network interface.
 * Outgoing, connect records an entry per URL and openUrl sends the local feature list; the peer's
 * first payload is read as its features and turns the entry into a Session, which receives the
 * payloads after it. Incoming, handleRequest mirrors this and hangs the Session on the server
 * session's correlator. d_lock guards the entries and the served list, while user callbacks and
 * terminations are run after it is released. Once stop has set d_stopped, nothing new is opened.
 */
#include <moqhud_sessionfactory.h>

#include <moqi_resolvedmodelmanager.h>
#include <moqtcp_sessionfactoryutil.h>
#include <moqu_threadutil.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_writeutil.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudt_event.h>
#include <hudt_message.h>
#include <hudt_messageelement.h>
#include <hudt_request.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <utility>

namespace moqhud {

KIVL_LOG_SET_CATEGORY("MOQ.HUD.SF");

namespace {

// Turns a managed pointer into a shared one that still destroys the object with its original
// deleter.
template <class TYPE>
std::shared_ptr<TYPE> share(kyrma::ManagedPtr<TYPE> pointer)
{
    auto released = pointer.release();
    // Without this check an empty pointer would yield a shared pointer that calls the deleter on
    // null.
    if (!released.first) {
        return nullptr;
    }
    // The lambda is mutable because a captured deleter is const otherwise, and its call operator
    // may not be.
    return std::shared_ptr<TYPE>(released.first,
                                 [deleter = released.second](TYPE *p) mutable { deleter(p); });
}

// The default manager factory, used when the configuration names none.
moqtcp::ResolvedModelManagerHandle makeManager(moqip::Publisher2  *engine,
                                               moqip::Publisher2  *endpointPublisher,
                                               moqip::Subscriber2 *endpointSubscriber,
                                               kyrma::Allocator   *allocator)
{
    std::shared_ptr<moqi::ResolvedModelManager> manager =
        moqi::ResolvedModelManager::create(engine, endpointPublisher, endpointSubscriber, allocator);
    moqtcp::ResolvedModelManagerHandle handle;
    // Both sides of the handle name the same manager. get() has to come before the move below,
    // which leaves `manager` null.
    handle.subscriber = manager.get();
    handle.publisher  = std::move(manager);
    return handle;
}

void logRetry(const std::string &url)
{
    // The wait is written into the text and not taken from k_RETRY_SECONDS, so the two must be
    // changed together.
    KIVL_LOG_STREAM(kivl_Severity::e_WARN) << "Couldn't create ClientSession for URL: " << url
                                           << ".  Will retry in 30 seconds.";
}

}  // namespace

SessionFactory::SessionFactory(const SessionFactoryConfig &config, kyrma::Allocator *allocator)
: d_config(config)
, d_publisherRequestPool(allocator)
, d_subscriberDataPool(allocator)
, d_subscriberEventPool(allocator)
, d_subscriberResponsePool(allocator)
, d_resolveResponsePool(allocator)
, d_featureBlob(config.blobBufferFactory
                    ? config.blobBufferFactory
                    : config.sessionConfig.blobBufferFactory,
                allocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    // A reference into the factory's own copy of the configuration, so the defaults filled in
    // below reach the sessions made from it and leave the caller's object alone.
    moqtcp::SessionConfig &c = d_config.sessionConfig;
    // The feature blob falls back from the factory's buffer factory to the session's; this is the
    // opposite fallback, so setting either one serves both.
    if (!c.blobBufferFactory) {
        c.blobBufferFactory = d_config.blobBufferFactory;
    }
    if (!c.resolvedModelManagerFactory) {
        c.resolvedModelManagerFactory = &makeManager;
    }
    c.ownFeatures            = d_config.features;
    // Sessions get these pointers with their copy of the configuration, so the pools must live as
    // long as a session uses them.
    c.publisherRequestPool   = &d_publisherRequestPool;
    c.subscriberDataPool     = &d_subscriberDataPool;
    c.subscriberEventPool    = &d_subscriberEventPool;
    c.subscriberResponsePool = &d_subscriberResponsePool;
    c.resolveResponsePool    = &d_resolveResponsePool;
    // A counter passed in by the caller lets several factories draw ids from one sequence;
    // otherwise this factory numbers its own.
    if (!d_config.sessionCounter) {
        d_config.sessionCounter = &d_ownSessionCounter;
    }

    // Encoded once, here: openUrl and handleRequest send the same blob to each peer.
    moqmsg::ControlMessage message;
    moqtcp::SessionFactoryUtil::encodeFeatures(&message.makeFeatureList().features(),
                                               d_config.features);
    if (const int rc = moqmsg::WriteUtil::writeControlMessage(&d_featureBlob, message,
                                                              c.blobBufferFactory)) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Couldn't encode the local feature list.  Ret: " << rc;
    }
}

SessionFactory::~SessionFactory()
{
    // Comes first because it sets d_stopped and moves pending retries into d_canceledRetries,
    // which the next steps collect.
    stop();
    std::vector<kemmt::EventScheduler::Handle> retries;
    {
        std::lock_guard<std::recursive_mutex> guard(d_lock);
        // Taken out so that the wait below happens without d_lock. A retry in progress needs that
        // lock in openUrl, and waiting while holding it would deadlock.
        retries.swap(d_canceledRetries);
        if (d_registered && d_config.networkInterface) {
            d_config.networkInterface->unregisterService(static_cast<hudp::Service *>(this),
                                                         d_serviceUrl);
            d_registered = false;
        }
    }
    // A retry already running waits for the lock and then sees `stop`.
    if (d_config.sessionConfig.threadUtil && !d_config.retryScheduler) {
        for (kemmt::EventScheduler::Handle &handle : retries) {
            d_config.sessionConfig.threadUtil->scheduler().cancelEventAndWait(&handle);
        }
    }
    // The requester's event callback captures `this`, so it is let go while the members it uses
    // still exist.
    d_requester.reset();
}

// ---- moqtcp::SessionFactory

int SessionFactory::start(const std::string &address)
{
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    // A second start keeps the first registration and reports success, even when it names another
    // address.
    if (d_registered) {
        return 0;
    }
    if (!d_config.networkInterface) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR) << "No network interface to serve on.";
        return -1;
    }
    // Remembered because the destructor has to unregister under the same URL.
    d_serviceUrl = address.empty() ? d_config.url : address;
    // The interface does not own the factory: the deleter does nothing.
    kyrma::ManagedPtr<hudp::Service> service(static_cast<hudp::Service *>(this), nullptr, nullptr);
    d_config.networkInterface->registerService(d_serviceUrl, std::move(service));
    d_registered = true;
    return 0;
}

void SessionFactory::stop()
{
    std::vector<std::shared_ptr<Session>>             live;
    std::vector<std::shared_ptr<hudp::ClientSession>> clients;
    {
        std::lock_guard<std::recursive_mutex> guard(d_lock);
        // Set under the lock that connect, openUrl, onEvents and handleRequest hold when they test
        // it, so none of them can add an entry or a served session after the lists are emptied
        // here. The exchange lets only the first caller go on.
        if (d_stopped.exchange(true)) {
            return;
        }
        for (auto &[url, info] : d_sessions) {
            if (info->session) {
                live.push_back(info->session);
            }
            if (info->client) {
                clients.push_back(info->client);
            }
            // Must precede the clear: the retry handle lives in the entry, and the destructor
            // needs it to wait for a job already running.
            cancelRetry(info.get());
        }
        d_sessions.clear();
        live.insert(live.end(), d_served.begin(), d_served.end());
        d_served.clear();
    }
    // Closing alone would leave the sessions running: closed client
    // sessions send no events, so nothing else would ever stop them.
    for (const std::shared_ptr<Session> &session : live) {
        session->terminate();
    }
    // This also reaches clients still waiting for the peer's feature list, which have no session
    // to close them.
    for (const std::shared_ptr<hudp::ClientSession> &client : clients) {
        client->close();
    }
}

int SessionFactory::connect(std::vector<std::string> addresses, const SessionCallback &callback)
{
    {
        std::lock_guard<std::recursive_mutex> guard(d_lock);
        if (d_stopped || !d_config.networkInterface) {
            return 0;
        }
        // Created on the first connect and shared by all URLs; handleEvent sorts the events back
        // to their entries.
        if (!d_requester) {
            d_requester = d_config.networkInterface->createRequester(
                [this](const std::vector<hudt::Event> &events) { onEvents(events); });
        }
        for (const std::string &url : addresses) {
            std::shared_ptr<SessionInfo> &slot = d_sessions[url];
            if (slot) {
                // Retries find their entry by URL, so one left over from the replaced entry would
                // open the new one a second time.
                cancelRetry(slot.get());
            }
            slot           = std::make_shared<SessionInfo>();
            slot->url      = url;
            slot->callback = callback;
        }
    }
    // All entries exist before the first URL is opened, since openUrl ignores a URL without one.
    for (const std::string &url : addresses) {
        openUrl(url);
    }
    // A URL that could not be opened is not reported to the caller; openUrl logs it and hands it
    // to scheduleRetry.
    return 0;
}

void SessionFactory::configure(const std::string &) {}

void SessionFactory::openUrl(const std::string &url)
{
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    // A retry may get the lock only after stop; it then leaves without touching anything.
    if (d_stopped || !d_requester) {
        return;
    }
    const auto found = d_sessions.find(url);
    if (found == d_sessions.end()) {
        return;
    }
    SessionInfo *info = found->second.get();
    // When this call is the retry itself, its spent handle is cleared to make room for the next
    // one. cancelRetry must not wait for the job, as it may be running inside it.
    cancelRetry(info);

    kyrma::ManagedPtr<hudp::ClientSession> opened;
    int rc = d_requester->openSession(&opened, hudt::Correlator(), url);
    // Success with an empty pointer counts as a failure and leads to a retry.
    if (rc == 0 && opened) {
        std::shared_ptr<hudp::ClientSession> client = share(std::move(opened));
        info->client = client;   // before sending: the answer may come at once
        hudt::Request request;
        request.correlator = hudt::Correlator(std::int64_t(d_nextRequestId.fetch_add(1)));
        request.message.payload().emplace_back("raw", d_featureBlob);
        rc = client->sendRequest(request);
        if (rc == 0) {
            KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Created session for URL: " << url;
            return;
        }
        // The entry lets go before the close, so no later event of this client can match it.
        info->client.reset();
        client->close();
    }
    logRetry(url);
    scheduleRetry(info);
}

void SessionFactory::scheduleRetry(SessionInfo *info)
{
    moqu::ThreadUtil *threads = d_config.sessionConfig.threadUtil;
    // Without a thread utility there are no retries, even if a retryScheduler is configured.
    if (!threads || d_stopped) {
        return;
    }
    // Copied because the entry may be replaced or erased before the job runs; openUrl then looks
    // the URL up afresh.
    const std::string url = info->url;
    const auto        job = [this, url] { openUrl(url); };
    info->retry = d_config.retryScheduler ? d_config.retryScheduler(k_RETRY_SECONDS, job)
                                          : threads->scheduleEvent(k_RETRY_SECONDS, job);
}

// Expects d_lock to be held, as it changes both the entry and d_canceledRetries. An entry without
// a pending retry is left as it is.
void SessionFactory::cancelRetry(SessionInfo *info)
{
    if (!info->retry) {
        return;
    }
    // Handles given out by a configured retryScheduler do not belong to this scheduler, so they
    // are only forgotten.
    if (d_config.sessionConfig.threadUtil && !d_config.retryScheduler) {
        d_config.sessionConfig.threadUtil->scheduler().cancelEvent(&info->retry);
        d_canceledRetries.push_back(info->retry);   // the destructor waits for it
    }
    info->retry = kemmt::EventScheduler::Handle();
}

std::shared_ptr<Session>
SessionFactory::makeSession(const moqtcp::Features                      &peer,
                            const std::shared_ptr<hudp::ClientSession>  &client,
                            const std::shared_ptr<hudp::RequestContext> &context)
{
    // Each session gets its own copy, in which only the id and the peer's features differ from the
    // shared settings.
    moqtcp::SessionConfig config = d_config.sessionConfig;
    // Incremented before use: a counter at 0 gives the first session id 1. Both callers hold
    // d_lock.
    config.sessionId             = ++*d_config.sessionCounter;
    config.peerFeatures          = peer;
    // Read, not advanced. If the feature request took id 4, the counter stands at 5 and the
    // session numbers its messages from 6, above the request that opened it.
    return std::make_shared<Session>(config, client, context,
                                     std::int64_t(d_nextRequestId.load()) + 1, d_allocator_p);
}

// ---- Requester events

void SessionFactory::onEvents(const std::vector<hudt::Event> &events)
{
    // Jobs hold shared pointers to the sessions and clients they act on, so an entry erased by
    // handleEvent does not take them away before the job has run.
    std::vector<Job> after;
    {
        std::lock_guard<std::recursive_mutex> guard(d_lock);
        if (d_stopped) {
            return;
        }
        for (const hudt::Event &event : events) {
            handleEvent(event, &after);
        }
    }
    // Callbacks and stops may call back into the factory.
    for (const Job &job : after) {
        job();
    }
}

// Called with d_lock held. Whatever may run user code or end a session is added to `after` instead
// of being done here.
void SessionFactory::handleEvent(const hudt::Event &event, std::vector<Job> *after)
{
    if (!event.session) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN) << "Received event without session.  Ignoring.";
        return;
    }
    // Unexpected types are turned away before the search, so they are logged even when their
    // session matches no entry.
    switch (event.type) {
      case hudt::EventType::e_RESPONSE_MESSAGE:
      case hudt::EventType::e_SESSION_MESSAGE:
      case hudt::EventType::e_SESSION_CLOSED:
      case hudt::EventType::e_REQUEST_CLOSED:
        break;
      default:
        KIVL_LOG_STREAM(kivl_Severity::e_WARN)
            << "Received unexpected hud event." << "  Event: " << event;
        return;
    }
    // A shared pointer, because the cases below erase the entry from the map and go on using it,
    // its url included.
    std::shared_ptr<SessionInfo> info;
    // An event names only the client session while the map is keyed by URL, hence the linear
    // search.
    for (const auto &[url, entry] : d_sessions) {
        if (entry->client.get() == event.session) {
            info = entry;
            break;
        }
    }
    if (!info || info->dropped) {
        return;   // a session of an entry that is gone
    }
    switch (event.type) {
      case hudt::EventType::e_RESPONSE_MESSAGE:
      case hudt::EventType::e_SESSION_MESSAGE: {
        for (const hudt::MessageElement &element : event.message.payload()) {
            // Tested per element: if a fresh entry gets a message with three elements, the first
            // is read as the feature list and creates the session, and the other two are received
            // by it.
            if (info->session) {
                info->session->receive(element.data());
                continue;
            }
            moqtcp::Features peer;
            if (moqtcp::SessionFactoryUtil::readFeatureList(&peer, element.data(), "HUD") != 0) {
                KIVL_LOG_STREAM(kivl_Severity::e_WARN) << "Couldn't parse HUD features.";
                // A peer whose features cannot be read is given up: the entry goes and no retry is
                // scheduled.
                info->dropped = true;
                d_sessions.erase(info->url);
                std::shared_ptr<hudp::ClientSession> client = std::move(info->client);
                if (client) {
                    after->push_back([client] { client->close(); });
                }
                return;
            }
            info->session = makeSession(peer, info->client, nullptr);
            // Started before the callback is queued, so the callback is handed a session on which
            // start has been called.
            info->session->start();
            if (info->callback) {
                after->push_back([callback = info->callback, session = info->session] {
                    callback(session);
                });
            }
        }
        break;
      }
      case hudt::EventType::e_SESSION_CLOSED:
      case hudt::EventType::e_REQUEST_CLOSED: {
        // Once a session existed, its loss ends the entry and it takes a new connect to open the
        // URL again. A close before the feature list arrived counts as a failed attempt and is
        // retried.
        if (info->session) {
            after->push_back([session = info->session] { session->terminate(); });
            d_sessions.erase(info->url);
        }
        else {
            logRetry(info->url);
            // Dropped so that further events of the closed client match no entry; openUrl stores
            // the next client here.
            info->client.reset();
            scheduleRetry(info.get());
        }
        break;
      }
      default:
        break;   // refused above
    }
}

// ---- hudp::Service

std::shared_ptr<Session> SessionFactory::sessionOf(hudp::ServerSession &server)
{
    const hudt::Correlator correlator = server.correlator();
    // No object means that the peer's feature list has not been accepted yet, or that the session
    // has already been detached.
    if (!correlator.isObject()) {
        return nullptr;
    }
    // The cast back from void is valid because handleRequest stores a shared pointer to Session,
    // and nothing else, in this correlator.
    return std::static_pointer_cast<Session>(correlator.object());
}

void SessionFactory::serverSessionClosed(const std::shared_ptr<hudp::ServerSession> &server)
{
    if (!server) {
        return;
    }
    std::shared_ptr<Session> session = sessionOf(*server);
    if (!session) {
        return;
    }
    // Clearing it makes a second notice for the same server session, by cancellation or by close,
    // find no session. It also drops the reference that the server session held.
    server->setCorrelator(hudt::Correlator());
    {
        std::lock_guard<std::recursive_mutex> guard(d_lock);
        std::erase(d_served, session);
    }
    // Outside the lock, since stopping a session may lead back into the factory.
    session->terminate();
}

void SessionFactory::requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context)
{
    if (context) {
        serverSessionClosed(context->serverSession());
    }
}

void SessionFactory::sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session)
{
    serverSessionClosed(share(std::move(session)));
}

int SessionFactory::openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>)
{
    // Accepts the server session without recording it; handleRequest makes the Session once the
    // peer's features are known.
    return 0;
}

int SessionFactory::handleRequest(kyrma::ManagedPtr<hudp::RequestContext> managedContext,
                                  std::string_view                        url,
                                  const hudt::Message                     &message)
{
    KIVL_LOG_STREAM(kivl_Severity::e_TRACE)
        << "Received HUD request." << "  Url: " << url << ", Request: " << message;
    // Shared because the Session keeps the context and sends its later messages as further
    // responses on it.
    std::shared_ptr<hudp::RequestContext> context = share(std::move(managedContext));
    if (!context) {
        return -1;
    }
    std::shared_ptr<hudp::ServerSession> server = context->serverSession();
    if (!server) {
        return -1;
    }
    for (const hudt::MessageElement &element : message.payload()) {
        // Looked up for each element, since the first one may be the feature list that creates the
        // session for the rest.
        if (std::shared_ptr<Session> session = sessionOf(*server)) {
            session->receive(element.data());
            continue;
        }
        moqtcp::Features peer;
        if (moqtcp::SessionFactoryUtil::readFeatureList(&peer, element.data(), "HUD") != 0) {
            KIVL_LOG_STREAM(kivl_Severity::e_WARN) << "Couldn't parse HUD features.";
            server->close();
            return 0;
        }
        std::shared_ptr<Session> session;
        {
            std::lock_guard<std::recursive_mutex> guard(d_lock);
            // Tested under the lock that stop holds while it empties d_served, so a session is
            // either refused here or found by stop.
            if (d_stopped) {
                server->close();
                return 0;
            }
            hudt::Message answer;
            answer.payload().emplace_back("raw", d_featureBlob);
            // Sent before the session exists, because the peer takes the first payload it gets for
            // the feature list; a session message arriving earlier would be misread.
            context->sendResponse(answer, false);
            session = makeSession(peer, nullptr, context);
            d_served.push_back(session);
        }
        // Set before start, so that a close notice from then on finds the session. The session
        // owns the context and the correlator owns the session, a cycle that closeChannel and
        // serverSessionClosed break by clearing the correlator.
        server->setCorrelator(hudt::Correlator(std::static_pointer_cast<void>(session)));
        session->start();
    }
    return 0;
}

// ---- For tests

bool SessionFactory::hasEntry(const std::string &url) const
{
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    return d_sessions.count(url) != 0;
}

std::vector<std::shared_ptr<Session>> SessionFactory::servedSessions() const
{
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    // Returns a copy made under the lock, so the caller can walk it while sessions come and go;
    // the copy also keeps those sessions alive.
    return d_served;
}

int SessionFactory::numServedSessions() const
{
    std::lock_guard<std::recursive_mutex> guard(d_lock);
    return static_cast<int>(d_served.size());
}

}  // namespace moqhud
