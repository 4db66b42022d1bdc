#ifndef INCLUDED_EPHTUN_TUNNELPROXY
#define INCLUDED_EPHTUN_TUNNELPROXY

// Carries routing messages through one session with a tunnel service.  The
// proxy ("TunnelProxy-" + the service URL) and its endpoint
// ("TunnelEndpoint-" + the URL) log on to the router; the endpoint opens
// session 1 at the service with request 1 (NEW_SESSION, the first payload
// as its one raw payload).  Each message the router routes to the proxy is
// wrapped whole as the raw payload of a further request on session 1
// (request ids 2, 3, ...); each SUCCESS response of the service carries a
// wrapped message back, which is unwrapped and handed to the router as the
// proxy's own.  Router commands are dropped both ways.  A refused opening,
// a session closed by the service or a failed response closes the proxy:
// both handlers log off, once.  A closed proxy still wraps what reaches it,
// but hands nothing more to the router as its own: the close first waits
// for such a hand-over in progress on another thread, then logs off.
//
// Thread safety: both handlers may be called on router threads at the same
// time; request ids are taken atomically and the close happens once.
//
//   ephtun::TunnelProxy tunnel(&router, &buffers, "hv://tunnel", &first);
//   // routed messages for "TunnelProxy-hv://tunnel" now cross the tunnel

#include <wybi_simplewybhandler.h>
#include <wybip_wybhandler.h>

#include <moxu_atomicvalidator.h>

#include <atomic>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma { class Allocator; }

namespace ephtun {

class TunnelProxy : public wybip::WybHandler {
  public:
    // Logs both handlers on to `router` and opens the tunnel session at
    // `url`, with `firstPayload` (null: empty) as the opening payload.
    TunnelProxy(wybip::WybHandler       *router,
                kuwb::BlobBufferFactory *factory,
                std::string_view         url,
                const kuwb::Blob        *firstPayload,
                kyrma::Allocator        *basicAllocator = nullptr);
    TunnelProxy(const TunnelProxy &) = delete;
    TunnelProxy &operator=(const TunnelProxy &) = delete;

    // `close` with the reason "destroyed".
    ~TunnelProxy() override;

    // Router to tunnel: wraps `message` into the next request on session
    // 1 and hands it to `source` from the endpoint; `source`'s result, 0
    // for a dropped command, or the header's failure code.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;
    using wybip::WybHandler::handleMessage;

    // Tunnel to router: the endpoint's callback for the service's replies.
    int onEndpointMessage(wybip::WybHandler *source, kuwb::Blob *message);

    // Logs both handlers off with `reason`, the first time only.
    void close(std::string_view reason);

    // "TunnelProxy-" + the service URL.
    const char *name() const override;

    bool isActive() const { return d_active.load() == 1; }

    const wybip::WybHandler &endpoint() const { return d_endpoint; }

  private:
    int onResponse(wybip::WybHandler *source, kuwb::Blob *message, int status, int flags);

    kuwb::BlobBufferFactory *d_factory_p;
    std::pmr::string         d_name;
    std::atomic<int>         d_active{1};
    wybip::WybHandler       *d_router_p;
    wybi::SimpleWybHandler   d_endpoint;
    std::atomic<int>         d_nextRequestId{2};
    moxu::AtomicValidator    d_unwrapping;   // replies handed on as ours
};

}  // namespace ephtun

#endif
