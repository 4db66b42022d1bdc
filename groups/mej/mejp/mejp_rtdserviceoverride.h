#ifndef INCLUDED_MEJP_RTDSERVICEOVERRIDE
#define INCLUDED_MEJP_RTDSERVICEOVERRIDE

// A stand-in for the real-time-data service (a replay or a test service):
// it makes the subscription managers of the environments created while it
// is installed.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `createSubscriptionManager`.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<mefp::SubscriptionManager> manager =
//                      override->createSubscriptionManager(model->nodeId());

#include <kyrma_managedptr.h>

namespace mefp {
class SubscriptionManager;
}

namespace mejp {

class RtdServiceOverride {
  public:
    virtual ~RtdServiceOverride();

    // A new subscription manager for the environment of the node `nodeId`.
    virtual kyrma::ManagedPtr<mefp::SubscriptionManager>
    createSubscriptionManager(int nodeId) = 0;
};

}  // namespace mejp

#endif
