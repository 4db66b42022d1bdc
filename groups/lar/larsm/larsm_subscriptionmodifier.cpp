#include <larsm_subscriptionmodifier.h>

namespace larsm {

void SubscriptionModifierUtil::apply(const SubscriptionModifiers &modifiers,
                                     meft::SubscriptionIdentity  *identity)
{
    for (const SubscriptionModifier &modifier : modifiers) {
        modifier(identity);
    }
}

}  // namespace larsm
