#include <lazp_subscriptionenv.h>

namespace lazp {

SubscriptionEnv::~SubscriptionEnv() = default;

}  // namespace lazp
