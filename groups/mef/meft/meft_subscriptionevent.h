#ifndef INCLUDED_MEFT_SUBSCRIPTIONEVENT
#define INCLUDED_MEFT_SUBSCRIPTIONEVENT

// One event that a `mefp::SubscriptionManager` delivers for a subscription:
// the data it carries (`value`, NIL when none), the subscription's id, the
// event type (0 DATA, 1 STARTED, 2 PARTIALDATA, 3 STARTFAILED, 4
// TERMINATED; the numbers are stored and compared) and additional
// information (`info`, for example why a start failed).
//
// An event owns its two datums, made with its allocator: destroying it (so
// destroying a `std::pmr::vector<SubscriptionEvent>`, which hands its
// allocator to its elements) destroys them with that allocator; copying
// clones them into the copy's allocator.
//
// Thread safety: a value; one thread at a time.
//
//   meft::SubscriptionEvent event(allocator);
//   event.setSubscriptionId(12);
//   event.adoptValue(kemd::Datum::copyString("a price", allocator));

#include <kemd_manageddatum.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>

namespace kyrma {
class Allocator;
}

namespace meft {

class SubscriptionEvent {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    enum EventType {
        e_DATA        = 0,
        e_STARTED     = 1,
        e_PARTIALDATA = 2,
        e_STARTFAILED = 3,
        e_TERMINATED  = 4
    };

    // NIL value and info, id 0, type DATA; datums from `basicAllocator`
    // (null: the default allocator).  An `allocator_type` whose resource is
    // not a `kyrma::Allocator` means the default allocator.
    explicit SubscriptionEvent(kyrma::Allocator *basicAllocator = nullptr);
    explicit SubscriptionEvent(const allocator_type &allocator);

    // A copy of `original` whose datums are clones in the given allocator.
    SubscriptionEvent(const SubscriptionEvent &original,
                      kyrma::Allocator        *basicAllocator = nullptr);
    SubscriptionEvent(const SubscriptionEvent &original,
                      const allocator_type    &allocator);

    // Takes `original`'s datums (cloned when the allocators differ).
    SubscriptionEvent(SubscriptionEvent &&original) noexcept = default;
    SubscriptionEvent(SubscriptionEvent &&original,
                      const allocator_type &allocator);

    SubscriptionEvent &operator=(const SubscriptionEvent &rhs);
    SubscriptionEvent &operator=(SubscriptionEvent &&rhs);

    // The name of `eventType` ("DATA" .. "TERMINATED"), "" for any other.
    static const char *typeName(int eventType);

    const kemd::Datum &value() const { return d_value.datum(); }
    const kemd::Datum &info() const { return d_info.datum(); }
    std::int64_t       subscriptionId() const { return d_subscriptionId; }
    int                eventType() const { return d_eventType; }

    // Takes ownership of `value` (or `info`), made with this event's
    // allocator; the previous one is destroyed.
    void adoptValue(const kemd::Datum &value) { d_value.adopt(value); }
    void adoptInfo(const kemd::Datum &info) { d_info.adopt(info); }

    // Stores a clone of `value` (or `info`) in this event's allocator.
    void setValue(const kemd::Datum &value) { d_value.assign(value); }
    void setInfo(const kemd::Datum &info) { d_info.assign(info); }

    void setSubscriptionId(std::int64_t id) { d_subscriptionId = id; }
    void setEventType(int eventType) { d_eventType = eventType; }

    // Writes, on one line without a line feed, "eventType: " and the type as
    // a number, ", subscriptionId: " and the id, ", value: " and the value
    // datum on one line, ", info: " and the info datum on one line.
    std::ostream &print(std::ostream &stream) const;

    kyrma::Allocator *allocator() const { return d_value.allocator(); }
    allocator_type    get_allocator() const;

  private:
    kemd::ManagedDatum d_value;
    std::int64_t       d_subscriptionId;
    int                d_eventType;
    kemd::ManagedDatum d_info;
};

// Same id, type, and equal datums.
bool operator==(const SubscriptionEvent &lhs, const SubscriptionEvent &rhs);

// `event.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const SubscriptionEvent &event);

}  // namespace meft

#endif
