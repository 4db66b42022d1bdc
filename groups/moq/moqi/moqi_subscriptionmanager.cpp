#include <moqi_subscriptionmanager.h>

namespace moqi {

// Compiles every member once for a pointer target with plain payloads.
template class SubscriptionManager<const void *, int, int, int>;

}  // namespace moqi
