#ifndef INCLUDED_LARSM_SUBSCRIPTIONMODIFIER
#define INCLUDED_LARSM_SUBSCRIPTIONMODIFIER

// Subscription modifiers: callables that edit a subscription's identity in
// place before it is sent (the VWAP modifier rewrites field names).  The
// environments keep a list and give every manager a copy.
//
// Thread safety: `apply` is reentrant; modifiers must be safe to call from
// several threads at once.
//
//   larsm::SubscriptionModifiers modifiers{larsm::VwapModifier::asModifier()};
//   larsm::SubscriptionModifierUtil::apply(modifiers, &identity);

#include <functional>
#include <vector>

namespace meft {
struct SubscriptionIdentity;
}

namespace larsm {

typedef std::function<void(meft::SubscriptionIdentity *)> SubscriptionModifier;
typedef std::vector<SubscriptionModifier>                 SubscriptionModifiers;

struct SubscriptionModifierUtil {
    // Runs every modifier of `modifiers` on `*identity`, in list order.
    static void apply(const SubscriptionModifiers &modifiers,
                      meft::SubscriptionIdentity  *identity);
};

}  // namespace larsm

#endif
