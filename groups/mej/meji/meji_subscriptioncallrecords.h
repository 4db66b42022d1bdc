#ifndef INCLUDED_MEJI_SUBSCRIPTIONCALLRECORDS
#define INCLUDED_MEJI_SUBSCRIPTIONCALLRECORDS

// The call records of an environment's subscription traffic, as the
// subscription recorder writes them and the replay service reads them
// back: the four call names, the names of the event types, and the two
// arguments.
//
// | call             | argument                                          |
// |------------------|---------------------------------------------------|
// | "monStart"       | none, at every level                              |
// | "monSubscribe"   | "subscriptions": [{"id", "groupId", "topic",      |
// | "monResubscribe" |                    "options", "fields"}]          |
// | "monEvents"      | "events": [{"id", "type", "data", "info"}]        |
//
// Keys are written in the order shown; "id" and "groupId" are 64-bit
// integers, "options" and "fields" arrays of strings in order, "type" the
// event type's name (0 "DATA", 1 "STARTED", 2 "PARTIALDATA", 3
// "STARTFAILED", 4 "TERMINATED", "" for any other number), "data" and
// "info" the event's datums.  Each object and array is closed before the
// next begins.
//
// Thread safety: stateless; the writer's thread.
//
//   meji::SubscriptionCallRecords::writeSubscriptions(writer, identities);

#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <memory_resource>
#include <vector>

namespace tucp {
class ArgumentWriter;
}

namespace meji {

struct SubscriptionCallRecords {
    typedef std::pmr::vector<meft::SubscriptionIdentity> Identities;
    typedef std::pmr::vector<meft::SubscriptionEvent>    Events;

    static constexpr const char k_START[]       = "monStart";
    static constexpr const char k_SUBSCRIBE[]   = "monSubscribe";
    static constexpr const char k_RESUBSCRIBE[] = "monResubscribe";
    static constexpr const char k_EVENTS[]      = "monEvents";

    static constexpr const char k_SUBSCRIPTIONS[] = "subscriptions";
    static constexpr const char k_EVENTS_ARGUMENT[] = "events";

    // The recorded name of `eventType`; "" outside 0..4.
    static const char *typeName(int eventType);

    // Writes the argument "subscriptions" of `identities` through `writer`.
    static void writeSubscriptions(tucp::ArgumentWriter *writer,
                                   const Identities     &identities);

    // Writes the argument "events" of `events` through `writer`.
    static void writeEvents(tucp::ArgumentWriter *writer,
                            const Events         &events);
};

}  // namespace meji

#endif
