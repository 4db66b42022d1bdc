#ifndef INCLUDED_MOQIP_PUBLISHERDISPENSER
#define INCLUDED_MOQIP_PUBLISHERDISPENSER

// The protocol through which a router obtains the publisher for a model:
// given the requested name, the publishers not to use and the farthest
// distance acceptable, the dispenser names the publisher, the model name to
// ask it for, and the registration's view that the router keeps while it
// uses that publisher.
//
// Thread safety: called from the routers' threads; implementations lock
// internally.
//
//   moqip::PublisherDispenserRequest request;
//   request.requestedModelName = moxu::Symbol("prices.eq");
//   if (dispenser->dispensePublisher(request) == 0) {
//       send(request.publisher, request.modelName);
//   }

#include <moqip_publisherdispenserpublisherproperties.h>

#include <moxu_symbol.h>

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace moqip {

class Publisher2;

struct PublisherDispenserRequest {
    // Out: the chosen publisher (null when none), its registration's view
    // (shared with the dispenser and every other holder) and the model name
    // to ask it for.
    Publisher2                                             *publisher = nullptr;
    std::shared_ptr<PublisherDispenserPublisherProperties> properties;
    moxu::Symbol                                           modelName;

    // In.
    moxu::Symbol                   requestedModelName;
    std::unordered_set<Publisher2 *> excludedPublishers;
    std::int32_t                   maximumDistance = -1;   // negative: no limit
};

class PublisherDispenser {
  public:
    virtual ~PublisherDispenser();

    // 0 when a publisher was chosen, 1 when there is none.
    virtual std::int32_t dispensePublisher(PublisherDispenserRequest &request) = 0;
};

}  // namespace moqip

#endif
