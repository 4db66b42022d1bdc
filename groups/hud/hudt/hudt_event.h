#ifndef INCLUDED_HUDT_EVENT
#define INCLUDED_HUDT_EVENT

// One delivery to a requester's event callback: what happened (`type`),
// whether it is the last for its request (`isFinal`), the options and
// payloads that came with it, the correlator the request was sent with
// (unset for session messages and for requests sent without one) and the
// client session it belongs to (null for sessionless requests).  The
// session is not owned: it is valid during the callback.
//
// Thread safety: a value; one thread at a time per object.
//
//   void onEvents(const std::vector<hudt::Event> &events)
//   {
//       for (const hudt::Event &e : events) { if (e.isFinal) done(e.correlator); }
//   }

#include <hudt_correlator.h>
#include <hudt_eventtype.h>
#include <hudt_message.h>

#include <iosfwd>

namespace hudp {
class ClientSession;
}

namespace hudt {

struct Event {
    bool                 isFinal = false;
    Message              message;
    Correlator           correlator;
    hudp::ClientSession *session = nullptr;
    EventType::Enum      type    = EventType::e_RESPONSE_MESSAGE;

    // Bracketed: "isFinal", "message", "requestId" (the correlator),
    // "session" (its address) and "type" (its name).
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

std::ostream &operator<<(std::ostream &stream, const Event &event);

}  // namespace hudt

#endif
