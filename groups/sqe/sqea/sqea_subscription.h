#ifndef INCLUDED_SQEA_SUBSCRIPTION
#define INCLUDED_SQEA_SUBSCRIPTION

// The session's subscription record under its older name: the broker
// session keeps these records, so the type lives with it in sqei.

#include <sqei_subscription.h>

namespace sqea {

using Subscription = sqei::Subscription;

}  // namespace sqea

#endif
