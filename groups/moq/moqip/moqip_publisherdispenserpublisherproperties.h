#ifndef INCLUDED_MOQIP_PUBLISHERDISPENSERPUBLISHERPROPERTIES
#define INCLUDED_MOQIP_PUBLISHERDISPENSERPUBLISHERPROPERTIES

// The view of one registration that a router keeps while it uses a
// publisher it was dispensed: the registered pattern and distance, and the
// count of the registration's outstanding subscriptions, whose watermarks
// block the registration (it is not dispensed) and unblock it again.
//
// Thread safety: implementations count with atomics; any thread.
//
//   if (properties->addOutstanding()) { /* now blocked */ }
//   ...
//   properties->removeOutstanding();

#include <moxu_symbol.h>

#include <cstdint>

namespace moqip {

class PublisherDispenserPublisherProperties {
  public:
    virtual ~PublisherDispenserPublisherProperties();

    // One more outstanding subscription; true for the call that makes the
    // registration reach its high watermark (it becomes blocked).
    virtual bool addOutstanding() = 0;

    // One fewer; true for the call that brings a blocked registration down
    // to its low watermark (it becomes unblocked).
    virtual bool removeOutstanding() = 0;

    // The registered pattern.
    virtual const moxu::Symbol &pattern() const = 0;

    // The registration's publisher distance.
    virtual std::int32_t distance() const = 0;
};

}  // namespace moqip

#endif
