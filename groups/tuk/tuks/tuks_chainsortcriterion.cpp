/*
 * Orders rows by a list of criteria and keeps, per row, one memory block with a slot for each
 * criterion's own cache. Once the criteria are added and resolved against a table, updateCache
 * fills a row's slots, and compare and keyPrefix hand slot i to criterion i. Criteria and slots
 * therefore have to stay in the same order. The cache owns what its slots point to and frees it
 * through the allocator it remembers.
 */
#include <tuks_chainsortcriterion.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>

namespace tuks {

static_assert(sizeof(ChainSortCriterion_Cache) % alignof(SortCriterionCache *)
                  == 0,
              "the slots follow the cache without padding");

ChainSortCriterion_Cache::ChainSortCriterion_Cache(int               numSlots,
                                                   kyrma::Allocator *allocator)
: d_allocator_p(allocator)
, d_numSlots(numSlots)
{
    // The slots are raw memory until this loop runs. They must start null because a criterion
    // takes a null slot as the sign to make its cache, and the destructor passes on whatever a
    // slot holds.
    for (int i = 0; i < numSlots; ++i) {
        slots()[i] = nullptr;
    }
}

ChainSortCriterion_Cache *
ChainSortCriterion_Cache::create(int numSlots, kyrma::Allocator *allocator)
{
    kyrma::Allocator *a     = kyrma::DefaultAllocator::orDefault(allocator);
    // With two criteria and 8-byte pointers the block is the object plus 16 bytes; slots() finds
    // those bytes at this + 1.
    void             *block = a->allocate(sizeof(ChainSortCriterion_Cache)
                                          + std::size_t(numSlots)
                                                * sizeof(SortCriterionCache *));
    if (!block) {
        throw std::bad_alloc();
    }
    return new (block) ChainSortCriterion_Cache(numSlots, a);
}

ChainSortCriterion_Cache::~ChainSortCriterion_Cache()
{
    for (int i = 0; i < d_numSlots; ++i) {
        SortCriterionCache::destroy(slots()[i], d_allocator_p);
    }
}

ChainSortCriterion::ChainSortCriterion(kyrma::Allocator *basicAllocator)
: d_criteria(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

ChainSortCriterion::~ChainSortCriterion() = default;

void ChainSortCriterion::addCriterion(kyrma::ManagedPtr<SortCriterion> criterion)
{
    // The shared pointer keeps the managed pointer's deleter.
    const auto released = criterion.release();
    // The control block comes from the vector's memory resource too, not from the global heap.
    d_criteria.emplace_back(std::shared_ptr<SortCriterion>(
        released.first, released.second,
        std::pmr::polymorphic_allocator<char>(
            d_criteria.get_allocator().resource())));
}

void ChainSortCriterion::resolve(const tukp::Table &table)
{
    for (const auto &criterion : d_criteria) {
        criterion->resolve(table);
    }
}

int ChainSortCriterion::compare(const tukp::RowRef       &rowA,
                                const tukp::RowRef       &rowB,
                                const SortCriterionCache *cacheA,
                                const SortCriterionCache *cacheB) const
{
    const auto *a = static_cast<const ChainSortCriterion_Cache *>(cacheA);
    const auto *b = static_cast<const ChainSortCriterion_Cache *>(cacheB);
    for (std::size_t i = 0; i < d_criteria.size(); ++i) {
        const int                 slot  = int(i);
        // A row without a cache, or with fewer slots than there are criteria, passes null on, and
        // the criterion decides what that means; the partition criterion treats it as a tie.
        const SortCriterionCache *slotA =
            a && slot < a->numSlots() ? a->slot(slot) : nullptr;
        const SortCriterionCache *slotB =
            b && slot < b->numSlots() ? b->slot(slot) : nullptr;
        if (const int order = d_criteria[i]->compare(rowA, rowB, slotA, slotB)) {
            return order;
        }
    }
    return 0;
}

void ChainSortCriterion::updateCache(SortCriterionCache       *&cache,
                                     const tukp::IndexRangeSet *columns,
                                     const tukp::RowRef        &row,
                                     kyrma::Allocator          *allocator) const
{
    if (!cache) {
        // The allocator argument counts only here. Later fills use the one the cache kept, which
        // its destructor also needs to free the slots.
        cache = ChainSortCriterion_Cache::create(numCriteria(), allocator);
    }
    auto *chainCache = static_cast<ChainSortCriterion_Cache *>(cache);
    const int slots = std::min(chainCache->numSlots(), numCriteria());
    for (int i = 0; i < slots; ++i) {
        d_criteria[std::size_t(i)]->updateCache(chainCache->slot(i), columns,
                                                row, chainCache->d_allocator_p);
    }
}

int ChainSortCriterion::keyPrefix(const SortCriterionCache *cache,
                                  std::uint64_t            *words,
                                  int                       room,
                                  bool                     *complete) const
{
    const auto *chain = static_cast<const ChainSortCriterion_Cache *>(cache);
    *complete         = chain != nullptr;
    int written       = 0;
    for (std::size_t i = 0; *complete && i < d_criteria.size(); ++i) {
        // Room is checked before a criterion's turn, not after it: two one-word criteria with room
        // for two end complete, while with room for one the second turn finds written equal to
        // room and the prefix is reported incomplete.
        if (written == room || int(i) >= chain->numSlots()) {
            *complete = false;
            break;
        }
        // The next criterion speaks only after complete words of this one.
        bool whole = false;
        written += d_criteria[i]->keyPrefix(chain->slot(int(i)), words + written,
                                            room - written, &whole);
        *complete = whole;
    }
    return written;
}

void ChainSortCriterion::collectColumns(std::pmr::vector<int> *columns) const
{
    kemma::LocalSequentialAllocator<128> scratch;
    std::pmr::vector<int>                gathered(&scratch);
    for (const auto &criterion : d_criteria) {
        criterion->collectColumns(&gathered);
    }
    // The work happens in a separate vector because columns may already hold entries that must
    // keep their place. std::unique removes only neighbours, so the sort comes first: 3, 1, 3 is
    // appended as 1, 3.
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()),
                   gathered.end());
    columns->insert(columns->end(), gathered.begin(), gathered.end());
}

}  // namespace tuks
