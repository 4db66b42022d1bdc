#ifndef INCLUDED_LAZP_SUBSCRIPTIONSTATS
#define INCLUDED_LAZP_SUBSCRIPTIONSTATS

// Counters of the subscription service: how many managers exist and how
// many ticks they delivered in all.
//
// Thread safety: a value type.
//
//   lazp::SubscriptionStats stats;
//   stats.managerCount = 2;  stats.totalTicks = 1000;
//   kemd::Datum map = lazt::DatumUtil::toDatum(stats, allocator);

#include <cstdint>

namespace lazp {

struct SubscriptionStats {
    int          managerCount = 0;
    std::int64_t totalTicks   = 0;
};

}  // namespace lazp

#endif
