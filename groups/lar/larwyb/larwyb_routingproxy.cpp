/*
 * Carries messages between a router and one peer session. Router messages enter at `handleMessage`
 * and wire messages at `onWireMessage`; both pass `checkMessage`, which lets ordinary traffic
 * through and filters commands by kind. `start` attaches the session before it logs on to the
 * router, and `release` decides which call of `detach` or `stop` does the log-off. The session
 * pointer is guarded by `d_lock`, the response counters are atomic, and the validator holds back
 * destruction while a receive runs.
 */
#include <larwyb_routingproxy.h>

#include <larwyb_commsession.h>

#include <ephwyb_routerutil.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybr_routermanager.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <moxu_atomicvalidator.h>

#include <sstream>
#include <string_view>
#include <vector>

KIVL_LOG_SET_CATEGORY("larwyb.rpx");

namespace larwyb {
namespace {

std::string printed(const kuwb::Blob &message)
{
    std::ostringstream stream;
    wybp::MessageUtil::print(stream, message, 2);
    return stream.str();
}

}  // close unnamed namespace

RoutingProxy::RoutingProxy(wybip::WybHandler       *router,
                           kuwb::BlobBufferFactory *factory,
                           kyrma::Allocator        *basicAllocator)
: d_router_p(router)
, d_factory_p(factory)
, d_name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_validator(std::make_shared<moxu::AtomicValidator>())
{
}

RoutingProxy::~RoutingProxy()
{
    {
        // The lock is dropped before the wait below: a receive in progress may lead the router to
        // call `handleMessage`, which needs this lock, so waiting with it held could deadlock.
        std::lock_guard<std::mutex> guard(d_lock);
        if (d_session_p) {
            d_session_p->setCloseCallback({});
            d_session_p->setReceiveCallback({});
        }
    }
    // A receive on the session's thread may still be on its way into the
    // router: were our log-off to overtake it, the router would route it,
    // and name us, after we are gone.
    d_validator->invalidate();
    stop();
}

int RoutingProxy::start(CommSession *session)
{
    KIVL_LOG_DEBUG << "starting!";
    int rc = 0;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_session_p = session;
        session->setAppendIdentity(d_appendIdentity);
        // The lambda owns a share of the validator, so a copy of the callback that the session
        // runs late can still test it; `this` is touched only while the guard is valid.
        session->setReceiveCallback([this, validator = d_validator](kuwb::Blob *message) {
            const moxu::AtomicValidatorGuard guard(validator.get());
            if (guard.isValid()) {
                onWireMessage(message);
            }
        });
        rc = session->start();
        if (rc != 0) {
            KIVL_LOG_ERROR << "Failed to read from comm session";
        }
        // A failed read start does not end the method: the proxy still takes the name and joins
        // the router. The name comes first because the logon carries it.
        std::string name;
        session->name(&name);
        d_name.assign(name.data(), name.size());
    }
    // The router answers the logon below.
    ++d_pendingToRouter;
    // The count is raised before this call, since the answer may arrive before `logon` returns.
    ephwyb::RouterUtil::logon(d_factory_p, false, "", this, d_router_p);
    if (d_registerAsLink) {
        // A router that is no `RouterManager` gives null here, and the proxy then has no fallback
        // role.
        if (auto *manager = dynamic_cast<wybr::RouterManager *>(d_router_p)) {
            manager->setFallbackHandler(this);
        }
    }
    if (d_forwardLogon) {
        // Through this proxy's own filter to the peer.
        ephwyb::RouterUtil::logon(d_factory_p, true, "", this, this);
    }
    return rc;
}

bool RoutingProxy::release(bool close)
{
    CommSession *session = nullptr;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // The pointer is read and cleared in one locked step, so of several calls only one gets
        // true and the router sees one log-off per attachment.
        session     = d_session_p;
        d_session_p = nullptr;
    }
    // Closed without the lock: a channel may report its end at once, and
    // that report comes back to `detach`, which then finds nothing.
    if (session && close) {
        session->close();
    }
    return session != nullptr;
}

void RoutingProxy::leaveRouter()
{
    if (d_registerAsLink) {
        if (auto *manager = dynamic_cast<wybr::RouterManager *>(d_router_p)) {
            manager->setFallbackHandler(nullptr);
        }
    }
    ephwyb::RouterUtil::logoff(this, d_router_p, d_factory_p, "session closed");
}

void RoutingProxy::detach()
{
    KIVL_LOG_DEBUG << "session got closed";
    if (release(false)) {
        leaveRouter();
    }
}

void RoutingProxy::stop()
{
    KIVL_LOG_DEBUG << "stopping proxy.";
    if (release(true)) {
        leaveRouter();
    }
}

int RoutingProxy::handleMessage(wybip::WybHandler *, kuwb::Blob *message)
{
    if (message->length() < 100) {
        std::ostringstream dump;
        kuwb::BlobUtil::hexDump(dump, *message);
        KIVL_LOG_TRACE << "forwarding message from router... " << message->length() << "\n"
                       << dump.str();
    }
    else {
        KIVL_LOG_TRACE << "forwarding message from router... " << message->length();
    }
    // A blocked message returns 0, so the router does not take the block for a failed delivery.
    if (!checkMessage(*message, true)) {
        return 0;
    }
    // Held through the write, so `release` cannot let the session go while a message is being
    // written.
    std::lock_guard<std::mutex> guard(d_lock);
    return d_session_p ? d_session_p->write(*message) : -1;
}

void RoutingProxy::onWireMessage(kuwb::Blob *message)
{
    KIVL_LOG_TRACE << "got wire message...";
    std::vector<char> warning;
    if (1 == ephwyb::RouterUtil::findWarning(*message, &warning, d_factory_p)) {
        KIVL_LOG_WARN << "GOT A WARNING ON THE WIRE: "
                      << std::string_view(warning.data(), warning.size());
    }
    // No lock is held here, so the router may answer through `handleMessage` on this same thread.
    if (checkMessage(*message, false)) {
        d_router_p->handleMessage(this, message);
    }
}

bool RoutingProxy::checkMessage(const kuwb::Blob &message, bool fromRouter)
{
    const char       *direction = fromRouter ? "router" : "wire";
    // Each direction raises one counter and lowers the other. A registration from the wire takes
    // `d_pendingToRouter` from 0 to 1, and the router's response brings it back to 0.
    std::atomic<int> &forward   = fromRouter ? d_pendingToPeer : d_pendingToRouter;
    std::atomic<int> &response  = fromRouter ? d_pendingToRouter : d_pendingToPeer;
    const bool        logonMayPass = fromRouter && d_forwardLogon;

    wybp::MessageHeader header;
    int                 rc = wybp::MessageUtil::loadHeader(&header, message);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to load wyb message header: rc " << rc;
        return false;
    }
    // Only a message with both ids 0 is a command; session 0 with request 5 passes undecoded.
    if (header.sessionId != 0 || header.requestId != 0) {
        KIVL_LOG_TRACE << "...and proxy forwards it";
        return true;
    }
    KIVL_LOG_TRACE << "...which is a command...";
    wybi::RouterCommand command;
    rc = wybi::CommandUtil::decodeCommand(&command, message);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to read wyb command: rc: " << rc;
        return false;
    }
    if (command.isLogonValue() && logonMayPass) {
        ++forward;
        KIVL_LOG_TRACE << "...and proxy forwards logon";
        return true;
    }
    if (command.isRegisterAsUrlHandlerValue()) {
        ++forward;
        KIVL_LOG_TRACE << "...and proxy forwards register";
        return true;
    }
    if (command.isUnregisterAsUrlHandlerValue()) {
        ++forward;
        KIVL_LOG_TRACE << "...and proxy forwards unregister";
        return true;
    }
    if (command.isRegisterAsUrlHandlerResponseValue() || command.isSuccessValue()
        || command.isFailureValue()) {
        // After `start` the count is 1: a first response makes it 0 quietly, a second makes it -1
        // and is warned about. Both are blocked.
        if (--response < 0) {
            KIVL_LOG_WARN << "Received extra router command response " << "from " << direction
                          << ":" << "\n"
                          << printed(message);
        }
    }
    else {
        KIVL_LOG_INFO << "Received unsupported router command from " << direction << ":"
                      << "\n"
                      << printed(message);
    }
    KIVL_LOG_TRACE << "...and proxy blocks it";
    return false;
}

const char *RoutingProxy::name() const
{
    return d_name.c_str();
}

}  // namespace larwyb
