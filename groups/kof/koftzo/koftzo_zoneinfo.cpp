/*
 * Keeps a time zone as a sorted vector of transitions whose descriptors live in an ordered set,
 * one element per distinct set of rules. addTransition keeps the two in step: it puts the
 * descriptor into the set, then inserts or repoints the transition, and last drops a descriptor
 * that has lost its final user. Lookups are binary searches on the vector. Since transitions hold
 * raw pointers into the set, copying goes back through addTransition, and assignment is a copy
 * followed by a swap.
 */
#include <koftzo_zoneinfo.h>

#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace koftzo {

LocalTimeDescriptor::LocalTimeDescriptor(kyrma::Allocator *allocator)
: d_utcOffset(0)
, d_isDst(false)
, d_abbreviation(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// A null abbreviation is stored as the empty string, because building a string from a null pointer
// is undefined.
LocalTimeDescriptor::LocalTimeDescriptor(int               utcOffset,
                                         bool              isDst,
                                         const char       *abbreviation,
                                         kyrma::Allocator *allocator)
: d_utcOffset(utcOffset)
, d_isDst(isDst)
, d_abbreviation(abbreviation ? abbreviation : "",
                 kyrma::DefaultAllocator::orDefault(allocator))
{
}

LocalTimeDescriptor::LocalTimeDescriptor(const LocalTimeDescriptor &original,
                                         kyrma::Allocator          *allocator)
: d_utcOffset(original.d_utcOffset)
, d_isDst(original.d_isDst)
, d_abbreviation(original.d_abbreviation,
                 kyrma::DefaultAllocator::orDefault(allocator))
{
}

// The form that pmr containers call when they copy an element in: they append their own allocator,
// so the string's memory comes from the same source as the element.
LocalTimeDescriptor::LocalTimeDescriptor(const LocalTimeDescriptor &original,
                                         const allocator_type      &allocator)
: d_utcOffset(original.d_utcOffset)
, d_isDst(original.d_isDst)
, d_abbreviation(original.d_abbreviation, allocator)
{
}

// Lets a pmr vector build an element in place from the three values, as emplace_back in the binary
// reader does, with the vector's allocator added as the last argument.
LocalTimeDescriptor::LocalTimeDescriptor(int                   utcOffset,
                                         bool                  isDst,
                                         const char           *abbreviation,
                                         const allocator_type &allocator)
: d_utcOffset(utcOffset)
, d_isDst(isDst)
, d_abbreviation(abbreviation ? abbreviation : "", allocator)
{
}

void LocalTimeDescriptor::setAbbreviation(std::string_view value)
{
    d_abbreviation.assign(value.data(), value.size());
}

bool operator==(const LocalTimeDescriptor &lhs, const LocalTimeDescriptor &rhs)
{
    return lhs.utcOffset() == rhs.utcOffset() && lhs.isDst() == rhs.isDst()
        && lhs.abbreviation() == rhs.abbreviation();
}

// Compares the same three fields as operator==, so the set treats two descriptors as one exactly
// when they are equal. Leaving a field out would merge different rules into one element.
bool LocalTimeDescriptorLess::operator()(const LocalTimeDescriptor &lhs,
                                         const LocalTimeDescriptor &rhs) const
{
    if (lhs.utcOffset() != rhs.utcOffset()) {
        return lhs.utcOffset() < rhs.utcOffset();
    }
    // std::char_traits<char>::compare compares as unsigned char, and a
    // proper prefix orders first.
    const int c = lhs.abbreviation().compare(rhs.abbreviation());
    if (c != 0) {
        return c < 0;
    }
    // Equal flags give false both ways round, as a strict weak order needs.
    return !lhs.isDst() && rhs.isDst();
}

Zoneinfo::Zoneinfo(kyrma::Allocator *allocator)
: d_identifier(kyrma::DefaultAllocator::orDefault(allocator))
, d_descriptors(kyrma::DefaultAllocator::orDefault(allocator))
, d_transitions(kyrma::DefaultAllocator::orDefault(allocator))
, d_tzInformation(kyrma::DefaultAllocator::orDefault(allocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// The delegated constructor first sets up empty members on the new allocator. The transitions
// cannot be copied as they are, since their pointers lead into the original's set; adding them one
// by one fills this zone's own set. They arrive in ascending order, so each insertion is at the
// end.
Zoneinfo::Zoneinfo(const Zoneinfo &original, kyrma::Allocator *allocator)
: Zoneinfo(allocator)
{
    d_identifier = original.d_identifier;
    d_tzInformation = original.d_tzInformation;
    d_transitions.reserve(original.d_transitions.size());
    for (const ZoneinfoTransition &t : original.d_transitions) {
        addTransition(t.utcTime(), t.descriptor());
    }
}

Zoneinfo &Zoneinfo::operator=(const Zoneinfo &rhs)
{
    if (this != &rhs) {
        // The copy is complete before anything here changes, so an exception while copying leaves
        // this zone as it was. It is built on this zone's allocator to meet the condition that
        // swap asserts.
        Zoneinfo copy(rhs, d_allocator_p);
        swap(copy);
    }
    return *this;
}

Zoneinfo::~Zoneinfo() = default;

void Zoneinfo::swap(Zoneinfo &other)
{
    // Swapping pmr containers whose allocators are unequal is undefined.
    KYRS_ASSERT(d_allocator_p == other.d_allocator_p);
    d_identifier.swap(other.d_identifier);
    d_descriptors.swap(other.d_descriptors);   // set nodes keep addresses
    d_transitions.swap(other.d_transitions);
    d_tzInformation.swap(other.d_tzInformation);
}

void Zoneinfo::setIdentifier(std::string_view identifier)
{
    d_identifier.assign(identifier.data(), identifier.size());
}

void Zoneinfo::setTzInformation(std::string_view text)
{
    d_tzInformation.assign(text.data(), text.size());
}

void Zoneinfo::addTransition(std::int64_t               utcTime,
                             const LocalTimeDescriptor &descriptor)
{
    // insert hands back the element already there when an equal one exists. Its address can be
    // kept, as std::set does not move its elements on later inserts or erasures.
    const LocalTimeDescriptor *shared =
                                &*d_descriptors.insert(descriptor).first;

    Transitions::iterator it = std::lower_bound(
        d_transitions.begin(), d_transitions.end(), utcTime,
        [](const ZoneinfoTransition &t, std::int64_t time) {
            return t.d_utcTime < time;
        });
    if (it == d_transitions.end() || it->d_utcTime != utcTime) {
        d_transitions.insert(it, ZoneinfoTransition(utcTime, shared));
        return;                                                       // RETURN
    }

    const LocalTimeDescriptor *old = it->d_descriptor_p;
    it->d_descriptor_p = shared;
    if (old == shared) {
        return;                                                       // RETURN
    }
    // The replaced transition already points to the new descriptor, so a match here is another
    // transition that still needs the old one.
    for (const ZoneinfoTransition &t : d_transitions) {
        if (t.d_descriptor_p == old) {
            return;                                                   // RETURN
        }
    }
    // The order covers all three fields, so erasing by value removes exactly this element.
    d_descriptors.erase(*old);
}

Zoneinfo::TransitionConstIterator
Zoneinfo::findTransitionIteratorForUtcTime(std::int64_t utcSeconds) const
{
    // Without a transition the search would give the end iterator, which findTransitionForUtcTime
    // dereferences.
    KYRS_ASSERT(!d_transitions.empty());
    // Finds the first transition later than the given time; the one before it is in force. With
    // transitions at 100, 200 and 300, time 250 finds 300 and steps back to 200, time 200 also
    // gives 200, and time 50 finds the first, which has nothing before it and is returned itself.
    TransitionConstIterator it = std::upper_bound(
        d_transitions.begin(), d_transitions.end(), utcSeconds,
        [](std::int64_t time, const ZoneinfoTransition &t) {
            return time < t.d_utcTime;
        });
    return it == d_transitions.begin() ? it : it - 1;
}

const ZoneinfoTransition &
Zoneinfo::findTransitionForUtcTime(std::int64_t utcSeconds) const
{
    return *findTransitionIteratorForUtcTime(utcSeconds);
}

const ZoneinfoTransition &
Zoneinfo::findTransitionForUtcTime(const kemt::Datetime &utcTime) const
{
    return findTransitionForUtcTime(kemt::EpochUtil::convertToSeconds(utcTime));
}

}  // namespace koftzo
