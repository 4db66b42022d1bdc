#include <ephtun_tunnelproxy.h>

#include <ephwyb_routerutil.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_payloaditerator.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <moxu_atomicvalidator.h>
#include <moxu_blobposition.h>
#include <kyrma_defaultallocator.h>

KIVL_LOG_SET_CATEGORY("EPHTUN.TUNNELPROXY");

namespace ephtun {
namespace {

const char k_PROXY_PREFIX[]    = "TunnelProxy-";
const char k_ENDPOINT_PREFIX[] = "TunnelEndpoint-";

bool isCommand(const wybp::MessageHeader &header)
{
    return (header.opcode == wybp::MessageHeader::e_REQUEST && !header.url.empty()
            && header.url[0] == '.')
           || (header.opcode == wybp::MessageHeader::e_RESPONSE && header.sessionId == 0
               && header.requestId == 0);
}

}  // close unnamed namespace

TunnelProxy::TunnelProxy(wybip::WybHandler       *router,
                         kuwb::BlobBufferFactory *factory,
                         std::string_view         url,
                         const kuwb::Blob        *firstPayload,
                         kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_router_p(router)
, d_endpoint(
      [this](wybip::WybHandler *source, kuwb::Blob *message) {
          return onEndpointMessage(source, message);
      },
      std::string(k_ENDPOINT_PREFIX) + std::string(url), basicAllocator)
{
    d_name = k_PROXY_PREFIX;
    d_name.append(url.data(), url.size());
    ephwyb::RouterUtil::logon(d_factory_p, false, "", this, d_router_p);
    ephwyb::RouterUtil::logon(d_factory_p, false, "", &d_endpoint, d_router_p);

    kuwb::Blob options(factory, basicAllocator), payloads(factory, basicAllocator);
    kuwb::Blob opening(factory, basicAllocator);
    const kuwb::Blob empty(factory, basicAllocator);
    int rc = wybp::MessageUtil::appendPayload(&payloads, 0, firstPayload ? *firstPayload : empty);
    if (rc == 0) {
        rc = wybp::MessageUtil::buildMessage(&opening, wybp::MessageHeader::e_REQUEST, 1, 1, url,
                                             0, wybp::MessageHeader::e_NEW_SESSION, options,
                                             payloads);
    }
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to build the opening request: rc " << rc;
        return;
    }
    d_router_p->handleMessage(&d_endpoint, &opening);
}

TunnelProxy::~TunnelProxy()
{
    close("destroyed");
}

const char *TunnelProxy::name() const
{
    return d_name.c_str();
}

int TunnelProxy::handleMessage(wybip::WybHandler *source, kuwb::Blob *message)
{
    wybp::MessageHeader header;
    const int           rc = wybp::MessageUtil::loadHeader(&header, *message);
    if (rc != 0) {
        KIVL_LOG_WARN << "Failed to load header for message to proxy.";
        return rc;
    }
    if (isCommand(header)) {
        KIVL_LOG_DEBUG << "Dropping command message.";
        return 0;
    }
    const std::uint32_t requestId = std::uint32_t(d_nextRequestId.fetch_add(1));
    kuwb::Blob options(d_factory_p), payloads(d_factory_p), wrapped(d_factory_p);
    int        built = wybp::MessageUtil::appendPayload(&payloads, 0, *message);
    if (built == 0) {
        built = wybp::MessageUtil::buildMessage(&wrapped, wybp::MessageHeader::e_REQUEST, 1,
                                                requestId, "", 0, 0, options, payloads);
    }
    if (built != 0) {
        KIVL_LOG_WARN << "Failed to wrap message for the tunnel: rc " << built;
        return built;
    }
    return source->handleMessage(&d_endpoint, &wrapped);
}

int TunnelProxy::onEndpointMessage(wybip::WybHandler *source, kuwb::Blob *message)
{
    wybp::MessageHeader header;
    const int           rc = wybp::MessageUtil::loadHeader(&header, *message);
    if (rc != 0) {
        KIVL_LOG_WARN << "Failed to load header for message to tunnel.";
        return rc;
    }
    if (isCommand(header)) {
        KIVL_LOG_DEBUG << "Dropping command message.";
        return 0;
    }
    switch (header.opcode) {
      case wybp::MessageHeader::e_REQUEST:
        KIVL_LOG_WARN << "'Request' messages not supported.";
        return -1;
      case wybp::MessageHeader::e_RESPONSE:
        return onResponse(source, message, header.status, header.flags);
      case wybp::MessageHeader::e_CANCEL_REQUEST:
        KIVL_LOG_WARN << "'Cancel Request' messages not supported.";
        return -1;
      case wybp::MessageHeader::e_CANCEL_RESPONSE:
        if (header.sessionId == 1 && header.requestId == 1) {
            KIVL_LOG_WARN << "Failed to establish connection with the service.";
            close("Failed to connect to tunnel service");
        }
        return 0;
      default:
        KIVL_LOG_WARN << "Unknown message op code: " << int(header.opcode);
        return -1;
    }
}

int TunnelProxy::onResponse(wybip::WybHandler *source,
                            kuwb::Blob        *message,
                            int                status,
                            int                flags)
{
    if (flags & wybp::MessageHeader::e_CLOSE_SESSION) {
        KIVL_LOG_INFO << "Tunnel session closed by remote peer: ";
        close("Tunnel session closed by remote peer.");
        return -1;
    }
    switch (status) {
      case wybp::MessageHeader::e_SUCCESS: {
        wybp::PayloadIterator it;
        kuwb::Blob            unwrapped(d_factory_p);
        if (it.init(*message) != 0 || !it.hasCurrent()
            || moxu::BlobPositionUtil::append(&unwrapped, *message, it.contentPosition(),
                                              it.contentLength())
                   != 0) {
            KIVL_LOG_WARN << "Failed to unpack tunneled message.";
            return -1;
        }
        const moxu::AtomicValidatorGuard sending(&d_unwrapping);
        if (!sending.isValid()) {
            // Closed: nothing more goes out as ours.
            KIVL_LOG_DEBUG << "Tunnel closed: a reply is dropped.";
            return 0;
        }
        return source->handleMessage(this, &unwrapped);
      }
      case wybp::MessageHeader::e_SERVICE_NOT_FOUND:
        KIVL_LOG_WARN << "Tunnel service not found: ";
        break;
      case wybp::MessageHeader::e_SERVICE_UNRESPONSIVE:
        KIVL_LOG_WARN << "Tunnel service not responsive: ";
        break;
      default:
        KIVL_LOG_WARN << "Unknown response status type '" << status << "' from: ";
        break;
    }
    close("Lost connection with tunnel service.");
    return -1;
}

void TunnelProxy::close(std::string_view reason)
{
    if (d_active.exchange(0) != 1) {
        return;
    }
    // The endpoint stays logged on until after our log-off, and what reaches
    // it meanwhile (or is on its way in on another thread) would go out as
    // ours behind the log-off: routed, and named, after we may be gone.
    d_unwrapping.invalidate();
    ephwyb::RouterUtil::logoff(this, d_router_p, d_factory_p, reason);
    ephwyb::RouterUtil::logoff(&d_endpoint, d_router_p, d_factory_p, reason);
}

}  // namespace ephtun
