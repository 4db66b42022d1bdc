#ifndef INCLUDED_EPHB_SIMPLEHUDEVENTHANDLER
#define INCLUDED_EPHB_SIMPLEHUDEVENTHANDLER

// Turns the event lists a network interface delivers to a requester into
// calls of three plain functions: a message arrived (RESPONSE_MESSAGE or
// SESSION_MESSAGE), a session closed (SESSION_CLOSED), a request closed
// (REQUEST_CLOSED).  RECEIVED and RECEIVED_FAILURE are ignored, and so is
// an event whose function is empty.  Host-service objects embed one and
// hand `callback()` to `hudp::Interface::createRequester`.
//
// Thread safety: `handleEvents` may run on any thread (the interface's
// delivery threads) and adds no lock; the functions must be safe there.
//
//   ephb::SimpleHudEventHandler handler(onMessage, nullptr, onClosed);
//   auto requester = interface->createRequester(handler.callback());

#include <functional>
#include <vector>

namespace hudt {
struct Event;
}
namespace kyrma {
class Allocator;
}

namespace ephb {

class SimpleHudEventHandler {
  public:
    typedef std::function<void(const hudt::Event &)> EventFunction;

    // Copies the three functions; any may be empty.  `allocator` (null:
    // the default) is kept for the owner's use.
    SimpleHudEventHandler(const EventFunction &onMessage,
                          const EventFunction &onSessionClosed,
                          const EventFunction &onRequestClosed,
                          kyrma::Allocator    *allocator = nullptr);

    // Dispatches each event of `events` in list order (see above).
    void handleEvents(const std::vector<hudt::Event> &events) const;

    // `handleEvents` bound to this handler, which must outlive every call.
    std::function<void(const std::vector<hudt::Event> &)> callback() const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    EventFunction     d_onMessage;
    EventFunction     d_onSessionClosed;
    EventFunction     d_onRequestClosed;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace ephb

#endif
