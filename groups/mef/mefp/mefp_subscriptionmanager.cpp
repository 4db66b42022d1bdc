#include <mefp_subscriptionmanager.h>

namespace mefp {

SubscriptionManager::~SubscriptionManager() = default;

}  // namespace mefp
