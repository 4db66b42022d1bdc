/*
 * Defines the destructor of the interface behind the ghost.
 */
#include <larsm_subscriptionmanagerghostproxy.h>

namespace larsm {

SubscriptionManagerGhostProxy::~SubscriptionManagerGhostProxy() = default;

}  // namespace larsm
