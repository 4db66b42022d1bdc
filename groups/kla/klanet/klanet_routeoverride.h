#ifndef INCLUDED_KLANET_ROUTEOVERRIDE
#define INCLUDED_KLANET_ROUTEOVERRIDE

// Where the HTTP client asks its requests to be routed: a machine and an
// instance, whether the choice is only advisory, and an optional group.
//
// A value; thread safety as for any value.
//
//   klanet::RouteOverride route;        // 0, 0, not advisory, no group
//   route.machine = 12;

#include <cstdint>
#include <optional>

namespace klanet {

struct RouteOverride {
    std::uint32_t                machine    = 0;
    std::uint32_t                instance   = 0;
    bool                         isAdvisory = false;
    std::optional<std::uint32_t> groupId;

    friend bool operator==(const RouteOverride &,
                           const RouteOverride &) = default;
};

}  // namespace klanet

#endif
