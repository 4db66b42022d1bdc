/*
 * Numbers the kinds of session event and names them through a lookup that takes a plain int, so
 * values outside the enumeration can be printed too.
 */
#ifndef INCLUDED_SQEI_EVENTTYPE
#define INCLUDED_SQEI_EVENTTYPE

// The types of the session events of the message bus, with their printed
// names ("(* UNKNOWN *)" for any other value).
//
//   log << sqei::EventType::toAscii(sqei::EventType::SQEI_TIMEOUT);  // "TIMEOUT"

namespace sqei {

struct EventType {
    // Each value is also an index into the name table, so renumbering one means moving its name:
    // 23 must find "DATA_LOST".
    enum Value {
        SQEI_UNDEFINED                  = 0,
        SQEI_SUBSCRIPTION_DATA          = 1,
        SQEI_TIMEOUT                    = 2,
        SQEI_CONNECTED                  = 3,
        SQEI_CONNECTION_LOST            = 4,
        SQEI_SESSION_SHUTDOWN           = 5,
        SQEI_ERROR                      = 6,
        SQEI_SUBSCRIPTION_RESULT        = 7,
        SQEI_PUBLISHED_DATA             = 8,
        SQEI_PUBLISH_RATE_WARN          = 9,
        SQEI_PUBLISH_RATE_WARN_CLEAR    = 10,
        SQEI_PUBLISH_RATE_ERROR         = 11,
        SQEI_SERVICEOPEN_RESULT         = 12,
        SQEI_VOTINGSTATUS               = 13,
        SQEI_ELECTACTIVE                = 14,
        SQEI_ELECTINACTIVE              = 15,
        SQEI_SLOWCONSUMER_ERROR         = 16,
        SQEI_SLOWCONSUMER_NORMAL        = 17,
        SQEI_SLOWCONSUMER_HIGHWATERMARK = 18,
        SQEI_SLOWCONSUMER_QUEUEFULL     = 19,
        SQEI_RESUMED                    = 20,
        SQEI_RECONNECTED                = 21,
        SQEI_CONNECTION_REFUSED         = 22,
        SQEI_DATA_LOST                  = 23,
        SQEI_UNSUBSCRIPTION_RESULT      = 24
    };

    // One more than the highest value, 24, as numbering starts at 0 without gaps. It sizes the
    // name table and bounds the lookup, so raise it with each added type.
    static constexpr int k_NUM_TYPES = 25;

    static const char *toAscii(int type);
};

}  // namespace sqei

#endif
