#ifndef INCLUDED_KOFTZO_ZONEINFO
#define INCLUDED_KOFTZO_ZONEINFO

// One time zone as a list of UTC transitions, each naming the local-time
// rules (offset, daylight-saving flag, abbreviation) that hold from that
// instant until the next one.  Transitions share their descriptors through
// an ordered set, so a zone with thousands of transitions keeps a handful
// of abbreviation strings.
//
// Invariants after every operation: transitions strictly ascending by time;
// every transition's descriptor lies in the set; every descriptor in the set
// is referenced by at least one transition.  Not thread-safe while being
// changed; a zone that nobody changes may be read by any number of threads.
//
//   koftzo::Zoneinfo zone;
//   zone.addTransition(-62135596800LL,
//                      koftzo::LocalTimeDescriptor(-18000, false, "EST"));
//   const koftzo::ZoneinfoTransition &t = zone.findTransitionForUtcTime(dt);

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }
namespace kemt { class Datetime; }

namespace koftzo {

// One set of local-time rules.
class LocalTimeDescriptor {
  public:
    // Lets the zone's descriptor set give its own allocator to the copies
    // it stores.
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    explicit LocalTimeDescriptor(kyrma::Allocator *allocator = nullptr);
    LocalTimeDescriptor(int               utcOffset,
                        bool              isDst,
                        const char       *abbreviation,
                        kyrma::Allocator *allocator = nullptr);
    LocalTimeDescriptor(const LocalTimeDescriptor &original,
                        kyrma::Allocator          *allocator = nullptr);
    LocalTimeDescriptor(const LocalTimeDescriptor &original,
                        const allocator_type      &allocator);
    LocalTimeDescriptor(int                   utcOffset,
                        bool                  isDst,
                        const char           *abbreviation,
                        const allocator_type &allocator);
    LocalTimeDescriptor &operator=(const LocalTimeDescriptor &) = default;

    // Seconds to add to UTC to get local time.
    int utcOffset() const { return d_utcOffset; }
    bool isDst() const { return d_isDst; }
    const std::pmr::string &abbreviation() const { return d_abbreviation; }

    void setUtcOffset(int value) { d_utcOffset = value; }
    void setIsDst(bool value) { d_isDst = value; }
    void setAbbreviation(std::string_view value);

    friend bool operator==(const LocalTimeDescriptor &lhs,
                           const LocalTimeDescriptor &rhs);

  private:
    int              d_utcOffset;
    bool             d_isDst;
    std::pmr::string d_abbreviation;
};

// The descriptor set's order: offset, then abbreviation (unsigned bytes, a
// proper prefix first), then the daylight-saving flag (false first).
struct LocalTimeDescriptorLess {
    bool operator()(const LocalTimeDescriptor &lhs,
                    const LocalTimeDescriptor &rhs) const;
};

// One change of local-time rules at `utcTime` (seconds since 1970-01-01).
class ZoneinfoTransition {
  public:
    ZoneinfoTransition(std::int64_t utcTime,
                       const LocalTimeDescriptor *descriptor)
    : d_utcTime(utcTime), d_descriptor_p(descriptor) {}

    std::int64_t utcTime() const { return d_utcTime; }
    const LocalTimeDescriptor &descriptor() const { return *d_descriptor_p; }

  private:
    friend class Zoneinfo;
    std::int64_t               d_utcTime;
    const LocalTimeDescriptor *d_descriptor_p;   // in the zone's set
};

class Zoneinfo {
  public:
    typedef std::pmr::set<LocalTimeDescriptor, LocalTimeDescriptorLess>
                                                       DescriptorSet;
    typedef std::pmr::vector<ZoneinfoTransition>       Transitions;
    typedef Transitions::const_iterator                TransitionConstIterator;

    explicit Zoneinfo(kyrma::Allocator *allocator = nullptr);
    // Copies rebuild the transitions over their own descriptor set.
    Zoneinfo(const Zoneinfo &original, kyrma::Allocator *allocator = nullptr);
    Zoneinfo &operator=(const Zoneinfo &rhs);
    ~Zoneinfo();

    void setIdentifier(std::string_view identifier);

    // Adds a transition at `utcTime`, or, when one is there already,
    // replaces its descriptor and drops the old descriptor from the set
    // when no transition refers to it any more.
    void addTransition(std::int64_t utcTime,
                       const LocalTimeDescriptor &descriptor);

    // The transition in force at `utcTime` (whole seconds): the last one not
    // after it, or the first when it precedes every transition.  Requires at
    // least one transition.
    const ZoneinfoTransition &findTransitionForUtcTime(
                                      const kemt::Datetime &utcTime) const;
    const ZoneinfoTransition &findTransitionForUtcTime(
                                      std::int64_t utcSeconds) const;
    TransitionConstIterator findTransitionIteratorForUtcTime(
                                      std::int64_t utcSeconds) const;

    void setTzInformation(std::string_view text);

    const std::pmr::string &identifier() const { return d_identifier; }
    const std::pmr::string &tzInformation() const { return d_tzInformation; }
    const DescriptorSet &descriptors() const { return d_descriptors; }
    const Transitions &transitions() const { return d_transitions; }
    TransitionConstIterator beginTransitions() const
    {
        return d_transitions.begin();
    }
    TransitionConstIterator endTransitions() const
    {
        return d_transitions.end();
    }
    std::size_t numTransitions() const { return d_transitions.size(); }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    void swap(Zoneinfo &other);

  private:
    std::pmr::string  d_identifier;
    DescriptorSet     d_descriptors;
    Transitions       d_transitions;
    std::pmr::string  d_tzInformation;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace koftzo

#endif
