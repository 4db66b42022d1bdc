/*
 * Implements the event value: its constructors reduce either kind of allocator argument to a
 * `kyrma::Allocator`, which both datums then share. Copies clone the datums, while moves hand them
 * to the datum holder's own move. An assigned-to event keeps its own allocator. Printing and
 * equality cover the same four attributes.
 */
#include <meft_subscriptionevent.h>

#include <kemd_datum.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace meft {
namespace {

kyrma::Allocator *basicAllocatorOf(
                       const std::pmr::polymorphic_allocator<char> &allocator)
{
    // The cast gives null for a resource that is not a `kyrma::Allocator`, such as the standard
    // new/delete resource, and `orDefault` then supplies the default allocator.
    return kyrma::DefaultAllocator::orDefault(
                         dynamic_cast<kyrma::Allocator *>(allocator.resource()));
}

}  // namespace

SubscriptionEvent::SubscriptionEvent(kyrma::Allocator *basicAllocator)
: d_value(basicAllocator)
, d_subscriptionId(0)
, d_eventType(e_DATA)
, d_info(basicAllocator)
{
}

SubscriptionEvent::SubscriptionEvent(const allocator_type &allocator)
: SubscriptionEvent(basicAllocatorOf(allocator))
{
}

// A plain copy passes null here, so its clones come from the default allocator and not from that
// of `original`.
SubscriptionEvent::SubscriptionEvent(const SubscriptionEvent &original,
                                     kyrma::Allocator        *basicAllocator)
: d_value(original.d_value, basicAllocator)
, d_subscriptionId(original.d_subscriptionId)
, d_eventType(original.d_eventType)
, d_info(original.d_info, basicAllocator)
{
}

SubscriptionEvent::SubscriptionEvent(const SubscriptionEvent &original,
                                     const allocator_type    &allocator)
: SubscriptionEvent(original, basicAllocatorOf(allocator))
{
}

// First builds an empty event on the requested allocator, then move-assigns, so the target
// allocator is fixed before any datum arrives.
SubscriptionEvent::SubscriptionEvent(SubscriptionEvent    &&original,
                                     const allocator_type &allocator)
: SubscriptionEvent(basicAllocatorOf(allocator))
{
    *this = std::move(original);
}

SubscriptionEvent &SubscriptionEvent::operator=(const SubscriptionEvent &rhs)
{
    // Self-assignment is skipped, since `assign` would otherwise be given the very datum it is
    // replacing.
    if (this != &rhs) {
        d_value.assign(rhs.d_value.datum());
        d_info.assign(rhs.d_info.datum());
        d_subscriptionId = rhs.d_subscriptionId;
        d_eventType      = rhs.d_eventType;
    }
    return *this;
}

SubscriptionEvent &SubscriptionEvent::operator=(SubscriptionEvent &&rhs)
{
    d_value          = std::move(rhs.d_value);
    d_info           = std::move(rhs.d_info);
    d_subscriptionId = rhs.d_subscriptionId;
    d_eventType      = rhs.d_eventType;
    return *this;
}

const char *SubscriptionEvent::typeName(int eventType)
{
    // The position in this table is the event type's number, so the order must follow `EventType`.
    static const char *const k_NAMES[] = {"DATA", "STARTED", "PARTIALDATA",
                                          "STARTFAILED", "TERMINATED"};
    // The range check comes first because any int can be stored as a type: 4 gives "TERMINATED", 5
    // and -1 give "".
    return eventType >= 0 && eventType < 5 ? k_NAMES[eventType] : "";
}

std::ostream &SubscriptionEvent::print(std::ostream &stream) const
{
    stream << "eventType: " << d_eventType
           << ", subscriptionId: " << d_subscriptionId << ", value: ";
    // Level 0 with -1 spaces per level keeps the datum on the current line.
    d_value.datum().print(stream, 0, -1);
    stream << ", info: ";
    d_info.datum().print(stream, 0, -1);
    return stream;
}

SubscriptionEvent::allocator_type SubscriptionEvent::get_allocator() const
{
    return allocator_type(d_value.allocator());
}

bool operator==(const SubscriptionEvent &lhs, const SubscriptionEvent &rhs)
{
    return lhs.subscriptionId() == rhs.subscriptionId()
        && lhs.eventType() == rhs.eventType() && lhs.value() == rhs.value()
        && lhs.info() == rhs.info();
}

std::ostream &operator<<(std::ostream &stream, const SubscriptionEvent &event)
{
    return event.print(stream);
}

}  // namespace meft
