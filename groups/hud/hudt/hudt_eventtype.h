#ifndef INCLUDED_HUDT_EVENTTYPE
#define INCLUDED_HUDT_EVENTTYPE

// What a network-interface event reports.  RECEIVED and RECEIVED_FAILURE
// belong to the vocabulary; the routing implementation never produces them.
//
//   std::cout << hudt::EventType::toString(event.type);   // "SESSION_MESSAGE"

#include <iosfwd>

namespace hudt {

struct EventType {
    enum Enum {
        e_RESPONSE_MESSAGE = 0,  // a response to a request arrived
        e_SESSION_MESSAGE  = 1,  // the server sent a message on the session
        e_RECEIVED         = 2,
        e_RECEIVED_FAILURE = 3,
        e_SESSION_CLOSED   = 4,  // closed by the server, refused, or no service
        e_REQUEST_CLOSED   = 5   // ended without a final response
    };

    // The name of `value` ("RESPONSE_MESSAGE" ...), "(* UNKNOWN *)" for
    // any other value.
    static const char *toString(int value);
};

std::ostream &operator<<(std::ostream &stream, EventType::Enum value);

}  // namespace hudt

#endif
