/*
 * Carries a data-model session over either a client session or the request context of a peer.
 * send, which write forwards to, copies the transport pointers under d_lock and uses the copies
 * after releasing it, so a concurrent closeChannel or disconnect cannot destroy the transport in
 * mid-send. closeChannel takes the pointers away and closes what they named, while disconnect only
 * drops them; after either, send returns -1.
 */
#include <moqhud_session.h>

#include <hudp_clientsession.h>
#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>
#include <hudt_messageelement.h>
#include <hudt_request.h>

#include <kuwb_blob.h>

namespace moqhud {

Session::Session(const moqtcp::SessionConfig                 &config,
                 const std::shared_ptr<hudp::ClientSession>  &client,
                 const std::shared_ptr<hudp::RequestContext> &context,
                 std::int64_t                                 firstRequestId,
                 kyrma::Allocator                            *allocator)
: SessionPartialImp(config, allocator)
, d_client(client)
, d_context(context)
, d_nextRequestId(firstRequestId)
, d_name(displayName(config.peerFeatures))
{}

Session::~Session()
{
    if (!isStopping()) {
        // Stopped here, while this class's members and overrides still exist; from the base
        // destructor a virtual call would no longer reach closeChannel.
        terminate();
    }
}

// The machine number counts only when there is no machine name. Task t, pid 5, no name and number
// 7 give "t(5) on 7"; with the name box it is "t(5) on box".
std::string Session::displayName(const moqtcp::Features &features)
{
    std::string name(features.task);
    if (features.pid != 0) {
        name += "(" + std::to_string(features.pid) + ")";
    }
    if (!features.machineName.empty()) {
        name += " on ";
        name += features.machineName;
    }
    else if (features.machineNumber > 0) {
        name += " on " + std::to_string(features.machineNumber);
    }
    return name;
}

int Session::send(const kuwb::Blob &message)
{
    std::shared_ptr<hudp::ClientSession>  client;
    std::shared_ptr<hudp::RequestContext> context;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        client  = d_client;
        context = d_context;
    }
    hudt::Request request;
    // fetch_add returns the value before the increment, so the first message bears firstRequestId.
    // An id is used up even when the message leaves as a response, which carries no correlator.
    request.correlator = hudt::Correlator(d_nextRequestId.fetch_add(1));
    request.doNotReply = true;
    request.message.payload().emplace_back("raw", message);
    if (client) {
        return client->sendRequest(request);
    }
    if (context) {
        context->sendResponse(request.message, false);
        return 0;
    }
    return -1;
}

void Session::disconnect()
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_client.reset();
    d_context.reset();
}

void Session::terminate()
{
    stop("Connection terminated", stopState(), true);
}

bool Session::isStopping() const
{
    return stopState()->load() != e_RUNNING;
}

int Session::write(const kuwb::Blob &message)
{
    return send(message);
}

void Session::closeChannel()
{
    std::shared_ptr<hudp::ClientSession>  client;
    std::shared_ptr<hudp::RequestContext> context;
    {
        // Swapping with empty pointers makes a second call find nothing, so the transport is
        // closed once by this session.
        std::lock_guard<std::mutex> guard(d_lock);
        client.swap(d_client);
        context.swap(d_context);
    }
    // Closed outside the lock: the transport may tell the peer at once.
    if (client) {
        client->close();
    }
    if (context) {
        if (std::shared_ptr<hudp::ServerSession> server = context->serverSession()) {
            server->setCorrelator(hudt::Correlator());   // it held this session
            server->close();
        }
        context->close();
    }
}

std::string_view Session::peerDescription() const
{
    // The view points into d_name, which is set at construction and not changed later; it is valid
    // as long as the session is.
    return d_name;
}

}  // namespace moqhud
