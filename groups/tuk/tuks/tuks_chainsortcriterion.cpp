#include <tuks_chainsortcriterion.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tuks {

ChainSortCriterion_Cache::ChainSortCriterion_Cache(int               numSlots,
                                                   kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_slots(std::size_t(numSlots), nullptr, d_allocator_p)
{}

ChainSortCriterion_Cache::~ChainSortCriterion_Cache()
{
    for (SortCriterionCache *slot : d_slots) {
        SortCriterionCache::destroy(slot, d_allocator_p);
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
        const SortCriterionCache *slotA =
            a && i < a->d_slots.size() ? a->d_slots[i] : nullptr;
        const SortCriterionCache *slotB =
            b && i < b->d_slots.size() ? b->d_slots[i] : nullptr;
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
        cache = kyrma::ManagedPtrUtil::make<ChainSortCriterion_Cache>(
                    allocator, numCriteria(),
                    kyrma::DefaultAllocator::orDefault(allocator))
                    .release()
                    .first;
    }
    auto *chainCache = static_cast<ChainSortCriterion_Cache *>(cache);
    const std::size_t slots =
        std::min(chainCache->d_slots.size(), d_criteria.size());
    for (std::size_t i = 0; i < slots; ++i) {
        d_criteria[i]->updateCache(chainCache->d_slots[i], columns, row,
                                   chainCache->d_allocator_p);
    }
}

void ChainSortCriterion::collectColumns(std::pmr::vector<int> *columns) const
{
    kemma::LocalSequentialAllocator<128> scratch;
    std::pmr::vector<int>                gathered(&scratch);
    for (const auto &criterion : d_criteria) {
        criterion->collectColumns(&gathered);
    }
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()),
                   gathered.end());
    columns->insert(columns->end(), gathered.begin(), gathered.end());
}

}  // namespace tuks
