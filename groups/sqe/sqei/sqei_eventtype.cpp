/*
 * Turns an event type number into its printed name by indexing a constant table.
 */
#include <sqei_eventtype.h>

namespace sqei {

const char *EventType::toAscii(int type)
{
    // Entries must follow the numbering of the enumeration. Because the size is fixed, an extra
    // name fails to compile, but a forgotten one leaves a null pointer at the end.
    static const char *const k_NAMES[k_NUM_TYPES] = {
        "UNDEFINED",
        "SUBSCRIPTION_DATA",
        "TIMEOUT",
        "CONNECTED",
        "CONNECTION_LOST",
        "SESSION_SHUTDOWN",
        "ERROR",
        "SUBSCRIPTION_RESULT",
        "PUBLISHED_DATA",
        "PUBLISH_RATE_WARN",
        "PUBLISH_RATE_WARN_CLEAR",
        "PUBLISH_RATE_ERROR",
        "SERVICEOPEN_RESULT",
        "VOTINGSTATUS",
        "ELECTACTIVE",
        "ELECTINACTIVE",
        "SLOWCONSUMER_ERROR",
        "SLOWCONSUMER_NORMAL",
        "SLOWCONSUMER_HIGHWATERMARK",
        "SLOWCONSUMER_QUEUEFULL",
        "RESUMED",
        "RECONNECTED",
        "CONNECTION_REFUSED",
        "DATA_LOST",
        "UNSUBSCRIPTION_RESULT"};
    if (type < 0 || type >= k_NUM_TYPES) {
        return "(* UNKNOWN *)";
    }
    return k_NAMES[type];
}

}  // namespace sqei
