#ifndef INCLUDED_LARSM_STATSSERVICE
#define INCLUDED_LARSM_STATSSERVICE

// The subscription statistics service: a network-interface service that
// answers every request, whatever it holds, with one final JSON response
// {"totalTicks": n, "managerCount": m} taken from a subscription
// environment at that moment.  It refuses sessions.  Once the environment
// is gone it answers nothing and reports -1 for the request.
//
// Thread safety: called on the interface's delivery threads; no lock of
// its own (the environment's `getStats` is thread-safe).
//
//   auto stats = std::make_shared<larsm::StatsService>(environment, &factory);
//   guard.registerService(interface, url, stats);

#include <hudp_service.h>

#include <memory>

namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace lazp {
class SubscriptionEnv;
}

namespace larsm {

class StatsService : public hudp::Service {
  public:
    // Reports on `environment` (held weakly); `factory` (not owned, it
    // outlives this object) makes the payloads.
    StatsService(const std::weak_ptr<lazp::SubscriptionEnv> &environment,
                 kuwb::BlobBufferFactory                     *factory,
                 kyrma::Allocator                            *basicAllocator = nullptr);

    // Nothing to do.
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override;
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // Refuses `session`: -1.
    int openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // Answers with the statistics as the final response: 0; -1 without an
    // environment (nothing is sent).
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view                        url,
                      const hudt::Message                    &message) override;

  private:
    std::weak_ptr<lazp::SubscriptionEnv> d_environment;
    kuwb::BlobBufferFactory             *d_factory_p;
    kyrma::Allocator                    *d_allocator_p;
};

}  // namespace larsm

#endif
