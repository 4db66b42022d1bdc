#include <laripc_processlauncher.h>

#include <laripc_hudprocesshandle.h>

#include <lazu_processlaunchermessages.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <optional>

namespace laripc {

namespace {

KIVL_LOG_SET_CATEGORY("laripc.prl");

const char k_STATUS_URL[]  = "local://terminalstatusservice/a";
const char k_PROCESS_URL[] = "local://processmgr/l";
const char k_TOPIC[]       = "term.serverconfig";
const int  k_PRUNE_PERIOD  = 4;

// Whether `value` is a number that truncates to 1.
bool isOne(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        return value.theInteger() == 1;
      case kemd::Datum::e_INTEGER64:
        return value.theInteger64() == 1;
      case kemd::Datum::e_DOUBLE:
        return value.theDouble() >= 1.0 && value.theDouble() < 2.0;
      default:
        return false;
    }
}

std::shared_ptr<HudProcessHandle> handleOf(const hudp::ClientSession &session)
{
    const hudt::Correlator &correlator = session.correlator();
    if (!correlator.isObject()) {
        return nullptr;
    }
    return std::static_pointer_cast<HudProcessHandle>(correlator.object());
}

}  // namespace

ProcessLauncher::ProcessLauncher(hudp::Interface         *interface,
                                 kuwb::BlobBufferFactory *factory,
                                 kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_interface_p(interface)
, d_handler([this](const hudt::Event &event) { onMessage(event); },
            [this](const hudt::Event &event) { onSessionClosed(event); },
            ephb::SimpleHudEventHandler::EventFunction(),
            d_allocator_p)
{
    d_requester = d_interface_p->createRequester(d_handler.callback());
    hudt::Request request{hudt::Correlator(k_REGISTRATION), hudt::Message(d_allocator_p)};
    lazu::ProcessLauncherMessages::buildRegisterRequest(&request.message, k_TOPIC, d_factory_p);
    d_requester->sendRequest(k_STATUS_URL, request);
}

ProcessLauncher::~ProcessLauncher()
{
    std::list<std::weak_ptr<HudProcessHandle>> handles;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        handles.swap(d_handles);
    }
    for (const std::weak_ptr<HudProcessHandle> &weak : handles) {
        if (std::shared_ptr<HudProcessHandle> handle = weak.lock()) {
            handle->close();
        }
    }
    d_requester.reset();
}

int ProcessLauncher::launch(std::string_view process,
                            std::string_view arguments,
                            const Callback  &callback)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    if (!d_serverConfigReady) {
        d_queue.push_back({std::string(process), std::string(arguments), callback});
        return 0;
    }
    std::shared_ptr<HudProcessHandle> handle = std::allocate_shared<HudProcessHandle>(
        std::pmr::polymorphic_allocator<HudProcessHandle>(d_allocator_p), callback);
    d_handles.push_back(handle);

    kyrma::ManagedPtr<hudp::ClientSession> session;
    d_requester->openSession(&session, hudt::Correlator(std::shared_ptr<void>(handle)),
                             k_PROCESS_URL);
    // The handle's reference keeps the session alive: nothing can close it
    // before its first request is out, as the handle is not yet given out.
    hudp::ClientSession *const opened = session.get();
    handle->setSession(std::move(session));

    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    lazu::ProcessLauncherMessages::buildLaunchRequest(&request.message, process, arguments,
                                                      d_factory_p);
    opened->sendRequest(request);

    if (++d_launchCounter == k_PRUNE_PERIOD) {
        d_handles.remove_if([](const std::weak_ptr<HudProcessHandle> &weak) {
            return weak.expired();
        });
        d_launchCounter = 0;
    }
    return 0;
}

int ProcessLauncher::numHandles()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_handles.size());
}

void ProcessLauncher::onMessage(const hudt::Event &event)
{
    if (event.session) {
        onReport(event);
    }
    else {
        onStatus(event);
    }
}

void ProcessLauncher::onReport(const hudt::Event &event)
{
    const std::shared_ptr<HudProcessHandle> handle = handleOf(*event.session);
    if (!handle) {
        return;
    }
    int                         state = 0;
    int                         pid   = 0;
    std::optional<std::int64_t> exitCode;
    std::string                 text;
    if (lazu::ProcessLauncherMessages::parseProcessState(&state, &pid, &exitCode, &text,
                                                         event.message) != 0) {
        return;  // the parser has logged
    }
    if (state == 0) {
        KIVL_LOG_ERROR << "Process handle to invalid state" << ", pid=" << pid
                       << ", msg=" << text;
    }
    else {
        KIVL_LOG_DEBUG << "Process handle changed state=" << state << ", pid=" << pid
                       << ", msg=" << text;
    }
    handle->update(state, pid, exitCode);
    const HudProcessHandle::LaunchCallback callback = handle->launchCallback();
    if (callback) {
        callback(handle);
    }
}

void ProcessLauncher::onStatus(const hudt::Event &event)
{
    kemma::LocalSequentialAllocator<1024>   arena(d_allocator_p);
    lazu::ProcessLauncherMessages::Status   status;
    if (lazu::ProcessLauncherMessages::parseTerminalStatus(event.message, &status, &arena) != 0) {
        KIVL_LOG_ERROR << "Parse error!";
        return;
    }
    const auto found = status.find(k_TOPIC);
    if (found == status.end() || !isOne(found->second.datum())) {
        return;
    }
    releaseQueuedLaunches();
    d_requester->cancelRequest(hudt::Correlator(k_REGISTRATION));
}

void ProcessLauncher::releaseQueuedLaunches()
{
    std::vector<QueuedLaunch> queue;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (d_serverConfigReady) {
            return;  // a repeated report must not launch the queue twice
        }
        d_serverConfigReady = true;
        queue.swap(d_queue);
    }
    for (const QueuedLaunch &queued : queue) {
        launch(queued.process, queued.arguments, queued.callback);
    }
}

void ProcessLauncher::onSessionClosed(const hudt::Event &event)
{
    if (!event.session) {
        return;
    }
    if (const std::shared_ptr<HudProcessHandle> handle = handleOf(*event.session)) {
        // The host closed it: nothing to close, and our reference goes.
        handle->setSession(kyrma::ManagedPtr<hudp::ClientSession>());
    }
}

}  // namespace laripc
