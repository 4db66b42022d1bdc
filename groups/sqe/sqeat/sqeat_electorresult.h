#ifndef INCLUDED_SQEAT_ELECTORRESULT
#define INCLUDED_SQEAT_ELECTORRESULT

// The int results of the voting-group operations of a message-bus session
// (join, leave, known-peers query), with their printed names ("(* UNKNOWN
// *)" for any other value).
//
//   KIVL_LOG_ERROR << "[status: " << sqeat::ElectorResult::toAscii(rc) << "]";

namespace sqeat {

struct ElectorResult {
    enum Value {
        SUCCESS              = 0,
        INTERNAL_ERROR       = -1,
        TIMEOUT              = -2,
        INVALID_ARGUMENT     = -3,
        NOT_CONNECTED        = -4,
        DISCONNECTED         = -5,
        UNKNOWN_GROUP        = -100,
        WRONG_SERVICE_INTENT = -101
    };

    static const char *toAscii(int value);
};

}  // namespace sqeat

#endif
