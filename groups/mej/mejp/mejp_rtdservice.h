#ifndef INCLUDED_MEJP_RTDSERVICE
#define INCLUDED_MEJP_RTDSERVICE

// The real-time-data service of a context: it places a model's new
// environment in a holder that runs its compute passes, and takes an
// override (a replay or test service) that makes the subscription managers
// of later environments.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `createEnvironment`, `setOverride`.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<mejp::Disposable> holder = rtd->createEnvironment(
//                                          environment, identity, nodeId());

#include <kyrma_managedptr.h>

#include <memory>

namespace mejt {
struct SubscriptionIdentity;
}
namespace tuzz {
class LumoEnvironment;
}

namespace mejp {

class Disposable;
class RtdServiceOverride;

class RtdService {
  public:
    virtual ~RtdService();

    // The holder of `environment` for the node `nodeId`, whose
    // subscriptions use `identity` (null: none).
    virtual kyrma::ManagedPtr<Disposable> createEnvironment(
                   const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                   const mejt::SubscriptionIdentity             *identity,
                   int                                           nodeId) = 0;

    // Installs `serviceOverride` (not owned; null: none).
    virtual void setOverride(RtdServiceOverride *serviceOverride) = 0;
};

}  // namespace mejp

#endif
