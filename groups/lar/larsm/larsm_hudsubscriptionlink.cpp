/*
 * Sends subscription commands to the host over one session and hands the batches that come back to
 * an event handler. A command goes through `prepare`, which takes the next correlator and a copy
 * of the session under `d_lock`; building and sending follow without the lock. Incoming traffic
 * enters through the callbacks wired in the constructor: `onResponse` drops acknowledgements and
 * passes the rest, directly or through the managed dispatcher, to `handleMessage`, which checks
 * the generation, parses and calls the handler. `setEventHandler` has to come before the first
 * command, and again after `stop`, which clears the handler.
 */
#include <larsm_hudsubscriptionlink.h>

#include <ephb_simplehudeventhandler.h>
#include <lazu_subscriptionmessages.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>
#include <mefm_managedeventdispatcher.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <vector>

namespace larsm {
namespace {

KIVL_LOG_SET_CATEGORY("larsm.bli");

const char k_URL[] = "local://subman";

}  // close unnamed namespace

HudSubscriptionLink::HudSubscriptionLink(std::string_view         sessionTag,
                                         hudp::Interface         *interface,
                                         kuwb::BlobBufferFactory *factory,
                                         mefp::EventDispatcher   *dispatcher,
                                         kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_sessionTag(sessionTag)
, d_interface_p(interface)
, d_dispatcher_p(dispatcher)
{
    // The lambdas hold a bare `this`, so the requester that fires them must be released before the
    // members they use.
    d_handler = std::make_unique<ephb::SimpleHudEventHandler>(
        [this](const hudt::Event &e) { onResponse(e); },
        [this](const hudt::Event &e) { onSessionClosed(e); },
        [this](const hudt::Event &e) { onRequestClosed(e); },
        d_allocator_p);
    d_requester = d_interface_p->createRequester(d_handler->callback());
}

HudSubscriptionLink::~HudSubscriptionLink()
{
    // No delivery may start once the link is going.
    d_requester.reset();
    // Taken after the requester is released, not around it: a callback still running then takes
    // this lock itself, and the two could wait on each other.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_managedDispatcher.reset();
    d_session.reset();
}

// Works in two locked steps and opens the session between them, so a callback arriving meanwhile
// can take the lock. The generation stays as it is: after a second `start` without `stop`,
// messages of the first session still pass the check in `handleMessage`.
void HudSubscriptionLink::start()
{
    std::shared_ptr<mefm::ManagedEventDispatcher> managed;
    if (d_dispatcher_p) {
        managed = std::allocate_shared<mefm::ManagedEventDispatcher>(
            std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(d_allocator_p),
            d_dispatcher_p, d_allocator_p);
    }
    hudt::Request request;
    std::int64_t  generation;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        generation         = d_generation;
        // Taken before the open, so the number is used up even when no session results: the first
        // start takes 197 and leaves 198.
        request.correlator = hudt::Correlator(d_requestCounter++);
        // In place before the session opens, so that its first message already goes through the
        // dispatcher.
        if (managed) {
            d_managedDispatcher = managed;
        }
    }
    kyrma::ManagedPtr<hudp::ClientSession> opened;
    // The session carries the generation as its correlator; `onResponse` reads it back from the
    // event to tell old sessions from the current one.
    d_requester->openSession(&opened, hudt::Correlator(generation), k_URL);
    std::shared_ptr<hudp::ClientSession> session =
        kyrma::SharedPtrUtil::toShared(std::move(opened), d_allocator_p);
    lazu::SubscriptionMessages::buildStartMessage(&request.message, d_sessionTag, d_factory_p);
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_session = session;
    }
    if (session) {
        session->sendRequest(request);
    }
}

// Changes the shared state in one locked step and closes the session afterwards. A `handleMessage`
// that copied the handler just before may still call it after this returns.
void HudSubscriptionLink::stop()
{
    std::shared_ptr<hudp::ClientSession> session;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        session.swap(d_session);
        // From here a message tagged 43 meets generation 44 in `handleMessage` and is dropped.
        ++d_generation;
        d_eventHandler = EventHandler();
        if (d_managedDispatcher) {
            mefm::ManagedEventDispatcher::detach(d_managedDispatcher->data().get());
            d_managedDispatcher.reset();
        }
    }
    // Closing may call back into the routing layer: outside the lock.
    if (session) {
        session->close();
    }
}

std::shared_ptr<hudp::ClientSession> HudSubscriptionLink::prepare(hudt::Request *request)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // Both are required, and the test comes before the counter moves, so a dropped request uses no
    // correlator.
    if (!d_eventHandler || !d_session) {
        return nullptr;
    }
    request->correlator = hudt::Correlator(d_requestCounter++);
    // The returned copy keeps the session alive for the caller even if `stop` drops the member
    // before the send.
    return d_session;
}

void HudSubscriptionLink::subscribe(const Identities &request)
{
    hudt::Request message;
    const std::shared_ptr<hudp::ClientSession> session = prepare(&message);
    if (!session) {
        return;
    }
    lazu::SubscriptionMessages::buildSubscribeMessage(lazu::SubscriptionMessages::e_SUBSCRIBE,
                                                      &message.message, request, d_factory_p);
    session->sendRequest(message);
}

// Returns 0 for a dropped request as well as a sent one, so the result does not tell whether
// anything went out.
int HudSubscriptionLink::resubscribe(const Identities &request)
{
    hudt::Request message;
    const std::shared_ptr<hudp::ClientSession> session = prepare(&message);
    if (!session) {
        return 0;
    }
    lazu::SubscriptionMessages::buildSubscribeMessage(lazu::SubscriptionMessages::e_RESUBSCRIBE,
                                                      &message.message, request, d_factory_p);
    session->sendRequest(message);
    return 0;
}

int HudSubscriptionLink::cancel(const Ids &request)
{
    hudt::Request message;
    const std::shared_ptr<hudp::ClientSession> session = prepare(&message);
    if (!session) {
        return 0;
    }
    const std::vector<std::int64_t> ids(request.begin(), request.end());
    lazu::SubscriptionMessages::buildCancelMessage(&message.message, ids, d_factory_p);
    session->sendRequest(message);
    return 0;
}

int HudSubscriptionLink::cancelAll()
{
    hudt::Request message;
    const std::shared_ptr<hudp::ClientSession> session = prepare(&message);
    if (!session) {
        return 0;
    }
    lazu::SubscriptionMessages::buildCancelAllMessage(&message.message, d_factory_p);
    session->sendRequest(message);
    return 0;
}

void HudSubscriptionLink::setEventHandler(const EventHandler &handler)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_eventHandler = handler;
}

std::int64_t HudSubscriptionLink::generation() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_generation;
}

std::int64_t HudSubscriptionLink::nextRequest() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_requestCounter;
}

void HudSubscriptionLink::onResponse(const hudt::Event &event)
{
    // The generation is read as an integer below, so an event without a session or with another
    // kind of correlator cannot be placed.
    if (!event.session || !event.session->correlator().isInteger()) {
        return;
    }
    if (event.type == hudt::EventType::e_RESPONSE_MESSAGE) {
        KIVL_LOG_TRACE << "just an ACK to a command";
        return;
    }
    const std::int64_t generation = event.session->correlator().integer();
    std::shared_ptr<mefm::ManagedEventDispatcher> managed;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        managed = d_managedDispatcher;
    }
    if (!managed) {
        handleMessage(generation, event.message);
        return;
    }
    // The message's blobs are shared, so the copy is cheap.
    const hudt::Message message = event.message;
    // The generation is captured on arrival but compared on delivery, so a `stop` while the
    // message is queued still rejects it.
    managed->dispatch([this, generation, message] { handleMessage(generation, message); });
}

void HudSubscriptionLink::handleMessage(std::int64_t generation, const hudt::Message &message)
{
    EventHandler handler;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (generation != d_generation) {
            return;  // a message of an older session
        }
        handler = d_eventHandler;
    }
    if (!handler) {
        return;
    }
    // Declared before `events`, which uses its memory and so must be destroyed first. The handler
    // sees the batch for the length of the call and has to copy what it keeps.
    kemma::LocalSequentialAllocator<4096> arena(d_allocator_p);
    Events                                events(&arena);
    if (!lazu::SubscriptionMessages::parseEvents(&events, &arena, message)) {
        KIVL_LOG_ERROR << "error parsing response message";
        return;
    }
    // Called without the lock, so the handler may itself call `subscribe` or `cancel`, which lock
    // in `prepare`.
    handler(events);
}

// Unlike `stop`, keeps the handler and the managed dispatcher, so a later `start` resumes delivery
// without a new `setEventHandler`.
void HudSubscriptionLink::onSessionClosed(const hudt::Event &)
{
    KIVL_LOG_DEBUG << "session got closed from remote host";
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_session.reset();
    ++d_generation;
}

void HudSubscriptionLink::onRequestClosed(const hudt::Event &)
{
    KIVL_LOG_DEBUG << "request got closed from remote host";
}

}  // namespace larsm
