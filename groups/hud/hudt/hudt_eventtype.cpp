/*
 * Maps event type values to their names, and streams an enumerator by that name.
 */
#include <hudt_eventtype.h>

#include <ostream>

namespace hudt {

// Takes an int rather than the enumeration, so values outside it can be passed; they match no case
// and drop to the final return.
const char *EventType::toString(int value)
{
    switch (value) {
      case e_RESPONSE_MESSAGE: return "RESPONSE_MESSAGE";
      case e_SESSION_MESSAGE:  return "SESSION_MESSAGE";
      case e_RECEIVED:         return "RECEIVED";
      case e_RECEIVED_FAILURE: return "RECEIVED_FAILURE";
      case e_SESSION_CLOSED:   return "SESSION_CLOSED";
      case e_REQUEST_CLOSED:   return "REQUEST_CLOSED";
    }
    return "(* UNKNOWN *)";
}

std::ostream &operator<<(std::ostream &stream, EventType::Enum value)
{
    return stream << EventType::toString(value);
}

}  // namespace hudt
