#ifndef INCLUDED_TUKS_SORTCRITERION
#define INCLUDED_TUKS_SORTCRITERION

// The first-generation sort criterion protocol: what the sort view asks to
// order two rows of its base table.  Before rows are compared the view
// refreshes each row's cache from its cells (`updateCache`); `compare`
// then reads only the caches (the chain passes rows and caches on).  The
// view keeps one cache pointer per row, owns the caches and destroys them
// through the allocator it passed to `updateCache`.
//
// Lifecycle: configured, then installed (`resolve`, `collectColumns`, then
// `updateCache` for each row), then only resolved, cached and compared.
//
// The answers of `compare` need not form a strict weak order (see
// tukt_comparatorutil.h): sort with tuks_mergesort.h, never `std::sort`.
//
// Thread safety: one thread at a time, the owning view's.
//
//   tuks::SortCriterionCache *cacheA = 0, *cacheB = 0;
//   criterion.updateCache(cacheA, &columns, {&table, 0}, allocator);
//   criterion.updateCache(cacheB, &columns, {&table, 1}, allocator);
//   int order = criterion.compare({&table, 0}, {&table, 1}, cacheA, cacheB);

#include <tukp_rowref.h>

#include <cstdint>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class IndexRangeSet;
class Table;
}

namespace tuks {

// The per-row cache of a criterion; each criterion has its own kind.
class SortCriterionCache {
  public:
    virtual ~SortCriterionCache();

    // Destroys `cache` (may be null), which was made in `allocator`.
    static void destroy(SortCriterionCache *cache,
                        kyrma::Allocator   *allocator);
};

class SortCriterion {
  public:
    virtual ~SortCriterion();

    // Binds the column references to the current columns of `table`.
    virtual void resolve(const tukp::Table &table) = 0;

    // Negative when row A sorts first, positive when row B does, 0 when
    // the criterion does not separate them.
    virtual int compare(const tukp::RowRef           &rowA,
                        const tukp::RowRef           &rowB,
                        const SortCriterionCache     *cacheA,
                        const SortCriterionCache     *cacheB) const = 0;

    // Creates `cache` in `allocator` when null and stores the current
    // value(s) of `row` in it.  `columns` (the columns being refreshed) is
    // the view's; only the chain passes it on.
    virtual void updateCache(SortCriterionCache        *&cache,
                             const tukp::IndexRangeSet  *columns,
                             const tukp::RowRef         &row,
                             kyrma::Allocator           *allocator) const = 0;

    // Appends the indexes of the base columns that the criterion reads.
    virtual void collectColumns(std::pmr::vector<int> *columns) const = 0;

    // An order-preserving summary of the key in `cache`, for sorts that
    // compare summaries first and ask `compare` only when they cannot
    // decide (a sort then reads no cache for most of its questions): writes
    // up to `room` words to `words`, returns how many (0: none for this
    // row) and sets `*complete` to whether they are the whole of the
    // criterion's order for the row.  Word j speaks for the rows whose
    // words before j are equal: for two rows that both have a word j, a
    // smaller word j means that `compare` puts that row first, and equal
    // words that the criterion ties them as far as those words go (so that
    // the next word speaks; after equal complete words, the criterion ties
    // the rows).  By default there are none.
    virtual int keyPrefix(const SortCriterionCache *cache,
                          std::uint64_t            *words,
                          int                       room,
                          bool                     *complete) const;
};

}  // namespace tuks

#endif
