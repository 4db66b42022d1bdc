#ifndef INCLUDED_LAZP_SUBSCRIPTIONENV
#define INCLUDED_LAZP_SUBSCRIPTIONENV

// The protocol of a subscription environment: its counters and the making
// of subscription managers.
//
// Thread safety: as each implementation states.
//
//   lazp::SubscriptionStats stats;
//   env->getStats(&stats);
//   auto manager = env->createSubscriptionManager("quotes");

#include <memory>
#include <string_view>

namespace mefp {
class SubscriptionManager;
}

namespace lazp {

struct SubscriptionStats;

class SubscriptionEnv {
  public:
    SubscriptionEnv() = default;
    SubscriptionEnv(const SubscriptionEnv &) = delete;
    SubscriptionEnv &operator=(const SubscriptionEnv &) = delete;

    virtual ~SubscriptionEnv();

    // Fills `*stats`: 0, or non-zero on failure.
    virtual int getStats(SubscriptionStats *stats) = 0;

    // A new manager named `name`, or an empty pointer.
    virtual std::shared_ptr<mefp::SubscriptionManager>
    createSubscriptionManager(std::string_view name) = 0;
};

}  // namespace lazp

#endif
