#ifndef INCLUDED_LARST_HUDSTATSSERVICE
#define INCLUDED_LARST_HUDSTATSSERVICE

// The network interface's own statistics service: every request, whatever
// it holds, is answered with one final "application/json" response that
// lists each registered service with its server sessions and the requests
// open on each, in the interface's order:
//
//   [{"description": ..., "serverSessions":
//       [{"uri": ..., "requestStats": [{"uri": ..., "requestId": n}]}]}]
//
// The answer is built on the interface's executor (the link's
// event-manager thread), never on the router thread that delivered the
// request.  Sessions are refused.  `startStatsService` registers one under
// "local://" + the link identity's text + ".hudstats/".
//
// Thread safety: no mutable state; the interface core serialises its
// statistics under its own lock.
//
//   ephb::HudServiceGuard guard;
//   larst::startStatsService(&guard, connector, &factory, allocator);

#include <hudp_service.h>

#include <memory>

namespace ephb {
class HudServiceGuard;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class Connector;
}
namespace wybhud {
class InterfaceCore;
}

namespace larst {

class HudStatsService : public hudp::Service {
  public:
    // Reports on `networkInterface`; both it and `factory` are not owned
    // and outlive this object.
    HudStatsService(wybhud::InterfaceCore   *networkInterface,
                    kuwb::BlobBufferFactory *factory,
                    kyrma::Allocator        *basicAllocator = nullptr);

    // Nothing to do: every answer is sent at once.
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override;
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // Refuses `session`: -1.
    int openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // Queues the answer to `context` on the interface's executor; 0.  The
    // request's payload is not read.
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view                        url,
                      const hudt::Message                    &message) override;

    // Sends the statistics as the final response of `context`; logs
    // "Error encoding JSON" and cancels the request when they cannot be
    // written.
    void processRequest(const std::shared_ptr<hudp::RequestContext> &context);

  private:
    wybhud::InterfaceCore   *d_interface_p;
    kuwb::BlobBufferFactory *d_factory_p;
    kyrma::Allocator        *d_allocator_p;
};

// Creates a statistics service over `connector`'s network interface and
// registers it through `guard` under the link's "hudstats" URL.  Returns
// the registration's result (0 on success); -1 with nothing registered
// when the interface is not a `wybhud::InterfaceCore`.
int startStatsService(ephb::HudServiceGuard   *guard,
                      lazp::Connector         *connector,
                      kuwb::BlobBufferFactory *factory,
                      kyrma::Allocator        *basicAllocator = nullptr);

}  // namespace larst

#endif
