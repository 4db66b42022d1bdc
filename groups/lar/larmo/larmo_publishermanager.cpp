/*
 * Keeps one session per publisher id and sends publish and update messages over it. start, update
 * and stop look up the table under the lock, take a shared pointer out, and do the sending or
 * closing after the lock is released; the shared pointer keeps the session alive if another thread
 * removes the entry meanwhile. Answers come back through the event handler, where they are only
 * logged, while a closed session takes its entry out of the table.
 */
#include <larmo_publishermanager.h>

#include <lazu_processlaunchermessages.h>
#include <lazu_stdmessageutil.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <string>

namespace larmo {

namespace {

KIVL_LOG_SET_CATEGORY("larmo.pma");

const char k_TERMINAL_STATUS_URL[] = "local://terminalstatusservice/a";

// A shared pointer that keeps the managed one (and so the session) alive.
std::shared_ptr<hudp::ClientSession> shareSession(kyrma::ManagedPtr<hudp::ClientSession> session)
{
    // Taken before the move below empties `session`. The returned pointer shares ownership of the
    // holder but points at the session itself, so get() can be compared with the pointer an event
    // carries.
    hudp::ClientSession *raw    = session.get();
    auto                 holder = std::make_shared<kyrma::ManagedPtr<hudp::ClientSession>>(
        std::move(session));
    return std::shared_ptr<hudp::ClientSession>(holder, raw);
}

}  // namespace

// Members are built in declaration order, with the requester last, so the handler, lock and table
// exist before an event can arrive.
PublisherManager::PublisherManager(hudp::Interface         *interface,
                                   kuwb::BlobBufferFactory *factory,
                                   kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_handler([this](const hudt::Event &event) { onResponse(event); },
            [this](const hudt::Event &event) { onSessionClosed(event); },
            ephb::SimpleHudEventHandler::EventFunction(),
            d_allocator_p)
, d_requester(interface->createRequester(d_handler.callback()))
{
}

PublisherManager::~PublisherManager()
{
    d_requester.reset();
}

int PublisherManager::start(int id, const Fields &fields)
{
    std::shared_ptr<hudp::ClientSession> session;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // Inserts a null entry for a new id. The lock stays held until it is filled, so two
        // threads starting the same id share one session.
        std::shared_ptr<hudp::ClientSession> &entry = d_publishers[std::int64_t(id)];
        if (!entry) {
            kyrma::ManagedPtr<hudp::ClientSession> opened;
            // The id travels as the session's correlator, which is how onSessionClosed finds the
            // entry again.
            d_requester->openSession(&opened, hudt::Correlator(std::int64_t(id)),
                                     k_TERMINAL_STATUS_URL);
            entry = shareSession(std::move(opened));
        }
        session = entry;
    }
    // An id that is already started is published again on its existing session. The 0 returned
    // says that the message was handed over, not that the host accepted it; a refusal reaches only
    // the log, through onResponse.
    send(session.get(), lazu::ProcessLauncherMessages::e_PUBLISH, fields);
    return 0;
}

int PublisherManager::update(int id, const Fields &fields)
{
    std::shared_ptr<hudp::ClientSession> session;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        const auto found = d_publishers.find(std::int64_t(id));
        if (found == d_publishers.end()) {
            KIVL_LOG_ERROR << "Publisher not registered";
            return -1;
        }
        session = found->second;
    }
    send(session.get(), lazu::ProcessLauncherMessages::e_UPDATE, fields);
    return 0;
}

int PublisherManager::stop(int id)
{
    std::shared_ptr<hudp::ClientSession> session;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        const auto found = d_publishers.find(std::int64_t(id));
        if (found == d_publishers.end()) {
            KIVL_LOG_ERROR << "Publisher never started";
            return -1;
        }
        // The entry goes before the close, so a closing event that follows finds nothing to
        // remove, and the id can be started anew at once.
        session = std::move(found->second);
        d_publishers.erase(found);
    }
    session->close();
    return 0;
}

void PublisherManager::send(hudp::ClientSession *session, int operation, const Fields &fields)
{
    // The empty correlator suffices, as onResponse does not look for the request it answers.
    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    lazu::ProcessLauncherMessages::buildPublishMessage(&request.message, operation, fields,
                                                       d_factory_p);
    session->sendRequest(request);
}

void PublisherManager::onResponse(const hudt::Event &event)
{
    int         status = 0;
    std::string text;
    if (!lazu::StdMessageUtil::parseStatus(&status, &text, event.message)) {
        KIVL_LOG_ERROR << "Response parse failed";
        return;
    }
    if (status != 0) {
        KIVL_LOG_ERROR << "Server: error publishing";
    }
}

void PublisherManager::onSessionClosed(const hudt::Event &event)
{
    if (!event.session || !event.session->correlator().isInteger()) {
        return;
    }
    // Locals are destroyed in reverse order: the guard lets go first, then this pointer, so a
    // session whose last owner is here is destroyed without the lock.
    std::shared_ptr<hudp::ClientSession> released;  // after the lock
    kyrmt::LockGuard<kyrmt::Mutex>       guard(&d_lock);
    const auto found = d_publishers.find(event.session->correlator().integer());
    // Only the session the event is about: a newer one of the same id stays.
    if (found != d_publishers.end() && found->second.get() == event.session) {
        released = std::move(found->second);
        d_publishers.erase(found);
    }
}

}  // namespace larmo
