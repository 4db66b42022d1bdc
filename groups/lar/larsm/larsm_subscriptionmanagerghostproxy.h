#ifndef INCLUDED_LARSM_SUBSCRIPTIONMANAGERGHOSTPROXY
#define INCLUDED_LARSM_SUBSCRIPTIONMANAGERGHOSTPROXY

// The real subscription manager behind a `larsm::SubscriptionManagerGhost`:
// a manager that also learns when its subscriber let go of the ghost.  The
// engine-based `larsm::SubscriptionManager` and the link-based
// `larsm::SubscriptionManagerProxy` implement it.
//
// Thread safety: as each implementation states.
//
//   std::shared_ptr<larsm::SubscriptionManagerGhostProxy> real = ...;
//   auto ghost = std::make_shared<larsm::SubscriptionManagerGhost>(real);

#include <mefp_subscriptionmanager.h>

namespace larsm {

class SubscriptionManagerGhostProxy : public mefp::SubscriptionManager {
  public:
    ~SubscriptionManagerGhostProxy() override;

    // The subscriber dropped its ghost: the manager winds down.
    virtual void ghostReleased() = 0;
};

}  // namespace larsm

#endif
