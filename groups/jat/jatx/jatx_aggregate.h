#ifndef INCLUDED_JATX_AGGREGATE
#define INCLUDED_JATX_AGGREGATE

// Keyed entries as a value: the protocol behind the evaluation-only kind
// 104.  An aggregate travels as a USERDEFINED datum whose pointer is the
// object; the datum never owns it, and objects made in an evaluation
// allocator are never destroyed one by one.
//
// `jatx::DatumMapAggregate` views the entries of a MAP datum without
// copying them: a lookup is a binary search when the map is flagged
// sorted, else a linear one.  The map must outlive the view.
//
// Thread safety: the view's operations are reentrant; other
// implementations say what they allow.
//
//   jatx::DatumMapAggregate view(map.theMap());
//   kemd::Datum price;
//   view.get(&price, "price", allocator);   // "#N/A!" when absent

#include <kemd_datum.h>

#include <memory_resource>
#include <optional>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace jatx {

// One entry listed by `jatx::Aggregate::entries`.
struct AggregateEntry {
    std::string_view key;
    kemd::Datum      value;
};

class DatumMapAggregate;

class Aggregate {
  public:
    typedef std::pmr::vector<AggregateEntry> Entries;

    virtual ~Aggregate();

    // The aggregate an aggregate value (effective type 104) points to, or
    // a view of a MAP made in `*storage`; null for any other value.
    // Nothing is allocated.
    static const Aggregate *
    of(const kemd::Datum &value, std::optional<DatumMapAggregate> *storage);

    // Writes the value of `key` into `*result`, any storage it needs taken
    // from `allocator`; error 4 ("#N/A!") when there is none.
    virtual void get(kemd::Datum      *result,
                     std::string_view  key,
                     kyrma::Allocator *allocator) const = 0;

    // Replaces the contents of `*entries` by every entry, in the
    // aggregate's own order, any storage they need taken from `allocator`.
    virtual void entries(Entries *entries, kyrma::Allocator *allocator) const
                                                                          = 0;

    // The number of entries.
    virtual int size() const = 0;
};

class DatumMapAggregate : public Aggregate {
  public:
    explicit DatumMapAggregate(const kemd::DatumMapRef &map)
    : d_entries_p(map.data())
    , d_size(map.size())
    , d_sorted(map.isSorted())
    , d_ownsKeys(map.size() > 0 && map.ownsKeys())
    {}

    void get(kemd::Datum      *result,
             std::string_view  key,
             kyrma::Allocator *allocator) const override;

    // The map's entries in storage order (plain copies of the values).
    void entries(Entries *entries, kyrma::Allocator *allocator) const override;

    int size() const override;

    bool isSorted() const { return d_sorted; }
    bool ownsKeys() const { return d_ownsKeys; }

  private:
    kemd::DatumMapRef map() const;

    const kemd::DatumMapEntry *d_entries_p;
    int                        d_size;
    bool                       d_sorted;
    bool                       d_ownsKeys;
};

}  // namespace jatx

#endif
