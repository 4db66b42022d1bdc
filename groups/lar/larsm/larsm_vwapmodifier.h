#ifndef INCLUDED_LARSM_VWAPMODIFIER
#define INCLUDED_LARSM_VWAPMODIFIER

// Rewrites the VWAP field names of a subscription so that the host takes
// them from its VWAP service: each of the twenty known names (exact,
// case-sensitive) becomes "//kvo/mktvwap/ticker/" followed by the name.  A
// subscription whose topic already names a service (it begins with "//")
// is left alone, and so are the other fields, the topic and the options.
//
// Thread safety: read-only after construction; any number of threads.
//
//   auto vwap = std::make_shared<larsm::VwapModifier>();
//   larsm::SubscriptionModifiers modifiers{larsm::VwapModifier::bind(vwap)};

#include <larsm_subscriptionmodifier.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace larsm {

class VwapModifier {
  public:
    // "//kvo/mktvwap/ticker/".
    static const std::string_view k_PREFIX;

    VwapModifier();

    // Edits `*identity` as described above.
    void operator()(meft::SubscriptionIdentity *identity) const;

    // Whether `field` is one of the twenty VWAP names.
    bool isVwapField(std::string_view field) const;

    // A subscription modifier that shares `modifier`.
    static SubscriptionModifier bind(const std::shared_ptr<VwapModifier> &modifier);

  private:
    std::set<std::string, std::less<>> d_fields;
};

}  // namespace larsm

#endif
