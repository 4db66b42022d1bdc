/*
 * Turns subscription identities and events into nested arguments on a writer. Each nested array or
 * object is a managed pointer whose scope bounds it, so the order of the blocks matters as much as
 * the order of the calls.
 */
#include <meji_subscriptioncallrecords.h>

#include <tucp_argumentwriter.h>

#include <kyrma_managedptr.h>

namespace meji {
namespace {

void writeStrings(tucp::ArgumentWriter                     *writer,
                  const char                               *name,
                  const std::pmr::vector<std::pmr::string> &strings)
{
    // Begun even for an empty list, which gives an array without elements. Being local, it is
    // released before the caller starts its next field.
    kyrma::ManagedPtr<tucp::ArgumentWriter> array = writer->beginArray(name);
    for (const std::pmr::string &s : strings) {
        array->writeString("", s);
    }
}

}  // close unnamed namespace

const char *SubscriptionCallRecords::typeName(int eventType)
{
    // Looked up in the event class, so this code holds no second table to keep in step.
    return meft::SubscriptionEvent::typeName(eventType);
}

void SubscriptionCallRecords::writeSubscriptions(tucp::ArgumentWriter *writer,
                                                 const Identities &identities)
{
    kyrma::ManagedPtr<tucp::ArgumentWriter> array =
                                            writer->beginArray(k_SUBSCRIPTIONS);
    for (const meft::SubscriptionIdentity &identity : identities) {
        // Declared inside the loop so that it is released before the next element begins, and
        // before `array`.
        kyrma::ManagedPtr<tucp::ArgumentWriter> object =
                                                      array->beginObject("");
        object->writeInt64("id", identity.subscriptionId)
            .writeInt64("groupId", identity.groupId)
            .writeString("topic", identity.topic);
        writeStrings(object.get(), "options", identity.options);
        writeStrings(object.get(), "fields", identity.fields);
    }
}

void SubscriptionCallRecords::writeEvents(tucp::ArgumentWriter *writer,
                                          const Events         &events)
{
    // The argument's name, not the call name `k_EVENTS`.
    kyrma::ManagedPtr<tucp::ArgumentWriter> array =
                                          writer->beginArray(k_EVENTS_ARGUMENT);
    for (const meft::SubscriptionEvent &event : events) {
        kyrma::ManagedPtr<tucp::ArgumentWriter> object =
                                                      array->beginObject("");
        object->writeInt64("id", event.subscriptionId())
            .writeString("type", typeName(event.eventType()))
            .writeDatum("data", event.value())
            .writeDatum("info", event.info());
    }
}

}  // namespace meji
