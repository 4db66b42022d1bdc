#ifndef INCLUDED_MEFT_SUBSCRIPTIONIDENTITY
#define INCLUDED_MEFT_SUBSCRIPTIONIDENTITY

// The identity of one data subscription as the host's subscription service
// sees it: the subscription's id (unique per manager), its group's id, the
// topic, the request options and the requested fields.  Every producer and
// consumer of subscriptions exchanges these, in vectors, through
// `mefp::SubscriptionManager`.
//
// Allocator-aware: the strings use the allocator given at construction; a
// `std::pmr::vector<SubscriptionIdentity>` gives its elements its own.
// Thread safety: a value; one thread at a time.
//
//   meft::SubscriptionIdentity identity(allocator);
//   identity.subscriptionId = 12;  identity.topic = "IBM US Equity";
//   identity.fields.emplace_back("LAST_PRICE");

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace meft {

struct SubscriptionIdentity {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // Ids 0, everything empty; strings from `basicAllocator` (null: the
    // default allocator).
    explicit SubscriptionIdentity(kyrma::Allocator *basicAllocator = nullptr);
    explicit SubscriptionIdentity(const allocator_type &allocator);

    SubscriptionIdentity(const SubscriptionIdentity &original,
                         kyrma::Allocator           *basicAllocator = nullptr);
    SubscriptionIdentity(const SubscriptionIdentity &original,
                         const allocator_type       &allocator);
    SubscriptionIdentity(SubscriptionIdentity &&original) noexcept = default;
    SubscriptionIdentity(SubscriptionIdentity &&original,
                         const allocator_type &allocator);

    SubscriptionIdentity &operator=(const SubscriptionIdentity &) = default;
    SubscriptionIdentity &operator=(SubscriptionIdentity &&) = default;

    // Writes into `*result` (its previous value destroyed) a sorted MAP of
    // exactly five entries, keys in byte order: "fields" (ARRAY of STRING),
    // "groupId" (INTEGER64), "options" (ARRAY of STRING), "subscriptionId"
    // (INTEGER64), "topic" (STRING), all made with the result's allocator.
    // An array ends at the first element whose conversion is an ERROR.
    void toDatum(kemd::ManagedDatum *result) const;

    // Writes "[", then "subscriptionId = ", "topic = " (in double quotes),
    // "options = " and "fields = " (each list bracketed) one a line indented
    // by 4 spaces, then "]", each line ending in a line feed.  The printing
    // starts at level 0 with 4 spaces per level whatever `level` and
    // `spacesPerLevel` say; `groupId` is not printed.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    allocator_type get_allocator() const { return topic.get_allocator(); }

    std::int64_t                       subscriptionId = 0;
    std::int64_t                       groupId        = 0;
    std::pmr::string                   topic;
    std::pmr::vector<std::pmr::string> options;
    std::pmr::vector<std::pmr::string> fields;
};

bool operator==(const SubscriptionIdentity &lhs,
                const SubscriptionIdentity &rhs);

// `print(stream)`.
std::ostream &operator<<(std::ostream              &stream,
                         const SubscriptionIdentity &identity);

}  // namespace meft

#endif
