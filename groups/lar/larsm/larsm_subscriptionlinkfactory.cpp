/*
 * Defines the link factory protocol's destructor, which is protected and non-virtual.
 */
#include <larsm_subscriptionlinkfactory.h>

namespace larsm {

SubscriptionLinkFactory::~SubscriptionLinkFactory() = default;

}  // namespace larsm
