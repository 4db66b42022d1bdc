#ifndef INCLUDED_TUKP_INDEXRANGESET
#define INCLUDED_TUKP_INDEXRANGESET

// A set of row or column positions kept as disjoint index ranges, so that a
// block of positions costs one entry.  The stored ranges never overlap and
// never touch (one's position + count is never another's position); adding
// a range joins it with every range it overlaps or touches, removing one
// cuts it out of the ranges it overlaps.  Iteration is in position order.
// The ranges live in a balanced tree whose nodes are pooled on the set's
// allocator.
//
// Thread safety: none; one thread at a time.
//
//   tukp::IndexRangeSet rows(allocator);
//   rows.add({0, 2});  rows.add({5, 2});  rows.add({2, 3});   // (0, 7)
//   rows.remove({3, 2});                                      // (0, 3) (5, 2)

#include <tukp_nodepool.h>

#include <tukt_indexrange.h>

#include <cstddef>
#include <map>
#include <memory_resource>

namespace kyrma {
class Allocator;
}

namespace tukp {

class IndexRangeSet {
    typedef std::pmr::map<int, int> Ranges;  // position -> count

  public:
    // Walks the stored ranges in position order.
    class const_iterator {
      public:
        typedef tukt::IndexRange value_type;

        const_iterator() = default;
        tukt::IndexRange operator*() const
        {
            return tukt::IndexRange{d_it->first, d_it->second};
        }
        const_iterator &operator++()
        {
            ++d_it;
            return *this;
        }
        bool operator==(const const_iterator &) const = default;

      private:
        friend class IndexRangeSet;
        explicit const_iterator(Ranges::const_iterator it)
        : d_it(it)
        {}
        Ranges::const_iterator d_it;
    };

    // Empty, on `basicAllocator` (null: the default allocator).
    explicit IndexRangeSet(kyrma::Allocator *basicAllocator = nullptr);

    IndexRangeSet(const IndexRangeSet &)            = delete;
    IndexRangeSet &operator=(const IndexRangeSet &) = delete;

    ~IndexRangeSet();

    // Adds the positions of `range`, joining every stored range it overlaps
    // or touches into one; returns the entry that now holds them (`end()`
    // for a range of count 0 that meets no stored range, which is not
    // stored).
    const_iterator add(const tukt::IndexRange &range);

    // Removes the positions of `range`; stored ranges that only touch it
    // stay whole.
    void remove(const tukt::IndexRange &range);

    void clear() { d_ranges.clear(); }

    bool        empty() const { return d_ranges.empty(); }
    std::size_t size() const { return d_ranges.size(); }

    const_iterator begin() const { return const_iterator(d_ranges.begin()); }
    const_iterator end() const { return const_iterator(d_ranges.end()); }

  private:
    // The first stored range that is not before `range` (its end reaches
    // `range.position`) and the first that lies after it.
    Ranges::iterator firstMet(const tukt::IndexRange &range);
    Ranges::iterator firstAfter(const tukt::IndexRange &range);

    NodePool d_pool;
    Ranges   d_ranges;
};

}  // namespace tukp

#endif
