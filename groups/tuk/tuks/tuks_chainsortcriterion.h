#ifndef INCLUDED_TUKS_CHAINSORTCRITERION
#define INCLUDED_TUKS_CHAINSORTCRITERION

// The chain of first-generation sort criteria, in priority order: the
// first criterion that separates two rows decides; 0 when none does (the
// view then breaks the tie by row index).  Its cache holds one slot per
// chained criterion; criteria are never added once caches exist.
//
// Thread safety: one thread at a time.
//
//   tuks::ChainSortCriterion chain(allocator);
//   chain.addCriterion(std::move(byPrice));
//   chain.addCriterion(std::move(byName));

#include <tuks_sortcriterion.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace tuks {

// The cache of a chain: one owned cache per chained criterion (null until
// that criterion fills it), destroyed through the chain cache's allocator.
// The slots live in the cache's own block, right after it: comparing two
// rows then reads one block per row before the chained caches, which
// matters once the caches no longer fit the processor's caches.
class ChainSortCriterion_Cache : public SortCriterionCache {
  public:
    // A cache of `numSlots` null slots in one block from `allocator`, to
    // be destroyed by `SortCriterionCache::destroy` with it.
    static ChainSortCriterion_Cache *create(int               numSlots,
                                            kyrma::Allocator *allocator);

    ChainSortCriterion_Cache(const ChainSortCriterion_Cache &) = delete;
    ChainSortCriterion_Cache &operator=(const ChainSortCriterion_Cache &) =
        delete;
    ~ChainSortCriterion_Cache() override;

    int numSlots() const { return d_numSlots; }

    SortCriterionCache *&slot(int index) { return slots()[index]; }
    const SortCriterionCache *slot(int index) const { return slots()[index]; }

    kyrma::Allocator *d_allocator_p;

  private:
    ChainSortCriterion_Cache(int numSlots, kyrma::Allocator *allocator);

    SortCriterionCache **slots() const
    {
        return reinterpret_cast<SortCriterionCache **>(
            const_cast<ChainSortCriterion_Cache *>(this) + 1);
    }

    int d_numSlots;
};

class ChainSortCriterion : public SortCriterion {
  public:
    explicit ChainSortCriterion(kyrma::Allocator *basicAllocator = nullptr);
    ChainSortCriterion(const ChainSortCriterion &)            = delete;
    ChainSortCriterion &operator=(const ChainSortCriterion &) = delete;
    ~ChainSortCriterion() override;

    // Takes ownership of `criterion` and appends it, last in priority.
    void addCriterion(kyrma::ManagedPtr<SortCriterion> criterion);

    int numCriteria() const { return int(d_criteria.size()); }

    void resolve(const tukp::Table &table) override;
    int  compare(const tukp::RowRef       &rowA,
                 const tukp::RowRef       &rowB,
                 const SortCriterionCache *cacheA,
                 const SortCriterionCache *cacheB) const override;
    void updateCache(SortCriterionCache       *&cache,
                     const tukp::IndexRangeSet *columns,
                     const tukp::RowRef        &row,
                     kyrma::Allocator          *allocator) const override;
    void collectColumns(std::pmr::vector<int> *columns) const override;

    // The words of the chained criteria in chain order, as far as each
    // gives them and room remains: where the words before a criterion's
    // are equal, the criteria before it tie and it decides.
    int keyPrefix(const SortCriterionCache *cache,
                  std::uint64_t            *words,
                  int                       room,
                  bool                     *complete) const override;

  private:
    std::pmr::vector<std::shared_ptr<SortCriterion>> d_criteria;
};

}  // namespace tuks

#endif
