#ifndef INCLUDED_TUKP_COLUMNRUNSET
#define INCLUDED_TUKP_COLUMNRUNSET

// A mapping of a view's column positions onto base columns, kept as runs
// (target, source, count): target position t inside a run maps to source +
// (t - target).  The runs' target spans are disjoint; adding a run
// overwrites what the set held for its targets, joins neighbours of the same
// offset (source - target) and cuts those of another.  Views visit the base
// through one window per run (target column, source column, count), so that
// columns adjacent in both tables cost one window.  Nodes are pooled on the
// set's allocator.
//
// Thread safety: none; one thread at a time.
//
//   tukp::ColumnRunSet runs(allocator);
//   runs.add({0, 10, 4});
//   runs.add({1, 20, 1});   // (0, 10, 1) (1, 20, 1) (2, 12, 2)

#include <tukp_nodepool.h>

#include <cstddef>
#include <map>
#include <memory_resource>
#include <utility>

namespace kyrma {
class Allocator;
}

namespace tukp {

class ColumnRunSet {
  public:
    struct Run {
        int target = 0;
        int source = 0;
        int count  = 0;

        friend bool operator==(const Run &, const Run &) = default;
    };

  private:
    struct Mapped {
        int source;
        int count;
    };
    typedef std::pmr::map<int, Mapped> Runs;  // target -> source, count

  public:
    // Walks the runs in target order.
    class const_iterator {
      public:
        typedef Run value_type;

        const_iterator() = default;
        Run operator*() const
        {
            return Run{d_it->first, d_it->second.source, d_it->second.count};
        }
        const_iterator &operator++()
        {
            ++d_it;
            return *this;
        }
        bool operator==(const const_iterator &) const = default;

      private:
        friend class ColumnRunSet;
        explicit const_iterator(Runs::const_iterator it)
        : d_it(it)
        {}
        Runs::const_iterator d_it;
    };

    // Empty, on `basicAllocator` (null: the default allocator).
    explicit ColumnRunSet(kyrma::Allocator *basicAllocator = nullptr);

    ColumnRunSet(const ColumnRunSet &)            = delete;
    ColumnRunSet &operator=(const ColumnRunSet &) = delete;

    ~ColumnRunSet();

    // Maps the targets of `run` as it says, replacing what they mapped to;
    // a run of count 0 changes nothing.
    void add(const Run &run);

    void clear() { d_runs.clear(); }

    bool        empty() const { return d_runs.empty(); }
    std::size_t size() const { return d_runs.size(); }

    const_iterator begin() const { return const_iterator(d_runs.begin()); }
    const_iterator end() const { return const_iterator(d_runs.end()); }

  private:
    NodePool d_pool;
    Runs     d_runs;
};

}  // namespace tukp

#endif
