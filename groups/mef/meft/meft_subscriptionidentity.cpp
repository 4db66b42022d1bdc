/*
 * Implements the identity value and its two output forms, a datum map and a bracketed text. The
 * constructors taking a `kyrma::Allocator` turn it into a polymorphic allocator and delegate to
 * their counterparts, so the members are set up in one place for each kind of construction. In
 * `toDatum`, the nested arrays and strings are made first with the result's allocator, and the
 * finished map is then adopted by the result.
 */
#include <meft_subscriptionidentity.h>

#include <kemb_printer.h>
#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace meft {
namespace {

std::pmr::polymorphic_allocator<char> pmrAllocatorOf(kyrma::Allocator *basic)
{
    // Null is replaced before the polymorphic allocator is built, because that class requires a
    // non-null resource.
    return std::pmr::polymorphic_allocator<char>(
                                   kyrma::DefaultAllocator::orDefault(basic));
}

// The strings as an ARRAY of STRING, ending at the first element that
// converts to an ERROR.
kemd::Datum toStringArray(const std::pmr::vector<std::pmr::string> &strings,
                    kyrma::Allocator                          *allocator)
{
    // The size is known up front, so it is given as the builder's initial capacity; fewer elements
    // may end up in the array.
    kemd::DatumArrayBuilder builder(int(strings.size()), allocator);
    for (const std::pmr::string &text : strings) {
        const kemd::Datum element = kemd::Datum::copyString(text, allocator);
        // An ERROR element is not handed to the builder, so it is destroyed here. With three
        // strings of which the second fails, the array has one element.
        if (element.type() == kemd::Datum::e_ERROR) {
            kemd::Datum::destroy(element, allocator);
            break;
        }
        builder.append(&element, 1);
    }
    return builder.commit();
}

}  // namespace

SubscriptionIdentity::SubscriptionIdentity(kyrma::Allocator *basicAllocator)
: SubscriptionIdentity(pmrAllocatorOf(basicAllocator))
{
}

SubscriptionIdentity::SubscriptionIdentity(const allocator_type &allocator)
: topic(allocator)
, options(allocator)
, fields(allocator)
{
}

SubscriptionIdentity::SubscriptionIdentity(
                                  const SubscriptionIdentity &original,
                                  kyrma::Allocator           *basicAllocator)
: SubscriptionIdentity(original, pmrAllocatorOf(basicAllocator))
{
}

// `original`'s allocator is not carried over: each member is copied into the given one, and the
// vectors pass it on to their strings.
SubscriptionIdentity::SubscriptionIdentity(
                                        const SubscriptionIdentity &original,
                                        const allocator_type       &allocator)
: subscriptionId(original.subscriptionId)
, groupId(original.groupId)
, topic(original.topic, allocator)
, options(original.options, allocator)
, fields(original.fields, allocator)
{
}

// Where the allocators are equal the members take over the storage of `original`; where they
// differ the standard containers move or copy element by element into new storage, so the result
// never refers to memory of the other allocator.
SubscriptionIdentity::SubscriptionIdentity(SubscriptionIdentity &&original,
                                           const allocator_type &allocator)
: subscriptionId(original.subscriptionId)
, groupId(original.groupId)
, topic(std::move(original.topic), allocator)
, options(std::move(original.options), allocator)
, fields(std::move(original.fields), allocator)
{
}

void SubscriptionIdentity::toDatum(kemd::ManagedDatum *result) const
{
    // Everything below must come from this allocator, because the result later destroys the whole
    // map with it.
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder builder(5, allocator);
    // The keys in byte order, so the map is sorted as built.
    builder.pushBack("fields", toStringArray(fields, allocator));
    // Made as INTEGER64 whatever the size of the id, so readers of the map can rely on one type
    // for small and large values.
    builder.pushBack("groupId",
                     kemd::Datum::createInteger64(groupId, allocator));
    builder.pushBack("options", toStringArray(options, allocator));
    builder.pushBack("subscriptionId",
                     kemd::Datum::createInteger64(subscriptionId, allocator));
    builder.pushBack("topic", kemd::Datum::copyString(topic, allocator));
    // The map is complete before it is adopted, so the result's previous value stays in place
    // until this point.
    result->adopt(builder.sortAndCommit());
}

std::ostream &SubscriptionIdentity::print(std::ostream &stream, int, int) const
{
    // The two unnamed parameters are ignored: level 0 and 4 spaces are fixed here, so the text is
    // the same for every caller.
    const kemb::Printer printer(&stream, 0, 4);
    printer.start();
    printer.printAttribute("subscriptionId", subscriptionId);
    printer.printAttribute("topic", topic);
    printer.printAttribute("options", options);
    printer.printAttribute("fields", fields);
    printer.end();
    return stream;
}

// Compares the group id too, which `print` leaves out, so two identities that print alike can
// still be unequal.
bool operator==(const SubscriptionIdentity &lhs,
                const SubscriptionIdentity &rhs)
{
    return lhs.subscriptionId == rhs.subscriptionId
        && lhs.groupId == rhs.groupId && lhs.topic == rhs.topic
        && lhs.options == rhs.options && lhs.fields == rhs.fields;
}

std::ostream &operator<<(std::ostream               &stream,
                         const SubscriptionIdentity &identity)
{
    return identity.print(stream);
}

}  // namespace meft
