#include <wybr_routeridowners.h>

namespace wybr {

RouterIdOwners::RouterIdOwners()
: d_entries(new std::atomic<std::uint64_t>[2 * k_ENTRIES])
{
    // Id 0 is never handed out, so an entry of 0 matches no id.
    for (int i = 0; i < 2 * k_ENTRIES; ++i) {
        d_entries[i].store(0, std::memory_order_relaxed);
    }
}

RouterIdOwners::~RouterIdOwners() = default;

}  // namespace wybr
