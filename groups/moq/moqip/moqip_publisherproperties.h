#ifndef INCLUDED_MOQIP_PUBLISHERPROPERTIES
#define INCLUDED_MOQIP_PUBLISHERPROPERTIES

// The options a publisher registers a model-name pattern with
// (`moqip::PublisherRegistry`): how it ranks (priority, load, distance),
// where it runs (machine, data centre), which names under the pattern it
// does not serve, and the outstanding-subscription watermarks (low, high)
// between which it stops and starts being chosen.  Every member may be
// absent; the default leaves all absent but the data centre, which is 0.
//
// Thread safety: a value.
//
//   moqip::PublisherProperties p;
//   p.priority = 5;  p.excludedPatterns.emplace({moxu::Symbol("a.b*")});
//   registry->registerPublisher(publisher, moxu::Symbol("a.*"), p);

#include <moxu_symbol.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moqip {

struct PublisherProperties {
    std::optional<std::int32_t>                           priority;
    std::optional<double>                                 load;
    std::optional<std::int32_t>                           publisherDistance;
    std::shared_ptr<const std::string>                    machine;   // null: none
    std::optional<std::int32_t>                           dataCenter = 0;
    std::optional<std::vector<moxu::Symbol>>              excludedPatterns;
    std::optional<std::pair<std::int32_t, std::int32_t>> outstandingSubscriptionWatermarks;
};

}  // namespace moqip

#endif
