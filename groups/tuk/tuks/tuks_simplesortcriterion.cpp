/*
 * Orders rows by the value of one column, from per-row caches rather than from the table.
 * `resolve` binds the column, `updateCache` then stores each row's cell in its cache, and
 * `compare` and `keyPrefix` read only those caches. A negative resolved index switches the whole
 * criterion off: no cache is filled, pairs tie and no key word is given. The direction is applied
 * last, by negating the comparator's answer or inverting the key word, so both paths must change
 * together.
 */
#include <tuks_simplesortcriterion.h>

#include <tukt_comparatorutil.h>

#include <tukp_table.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

namespace tuks {

// The comparator takes its allocator from `d_column`, so `d_column` must stay declared before
// `d_comparator`.
SimpleSortCriterion::SimpleSortCriterion(kyrma::Allocator *basicAllocator)
: d_column(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_comparator(tukt::ManagedDatumComparator::create(0, d_column.allocator()))
{}

SimpleSortCriterion::~SimpleSortCriterion() = default;

// Existing caches keep the former column's values, so `resolve` and then `updateCache` for each
// row must follow.
void SimpleSortCriterion::setColumn(std::string_view name)
{
    d_column = tukp::ColumnId(name, d_column.allocator());
}

void SimpleSortCriterion::setColumn(int index)
{
    d_column = tukp::ColumnId(index, d_column.allocator());
}

void SimpleSortCriterion::setComparatorType(int type)
{
    // If `create` throws, the pointer stays null, which `compare` and `keyPrefix` check for.
    d_comparator.reset();
    // Kept beside the comparator because `keyPrefix` passes the type itself to `numberPrefix`.
    // Caches hold plain cell values and survive a change of type, but key prefixes already taken
    // do not.
    d_comparatorType = type;
    d_comparator = tukt::ManagedDatumComparator::create(type,
                                                        d_column.allocator());
}

int SimpleSortCriterion::comparatorType() const { return d_comparatorType; }

const tukt::ManagedDatumComparator &SimpleSortCriterion::comparator() const
{
    return *d_comparator;
}

void SimpleSortCriterion::resolve(const tukp::Table &table)
{
    d_column.resolve(table);
}

int SimpleSortCriterion::compare(const tukp::RowRef &,
                                 const tukp::RowRef &,
                                 const SortCriterionCache *cacheA,
                                 const SortCriterionCache *cacheB) const
{
    if (d_column.resolvedIndex() < 0 || !d_comparator || !cacheA || !cacheB) {
        return 0;
    }
    // The casts rely on both caches having been made by this class's `updateCache`.
    const int order = d_comparator->compare(
        static_cast<const SimpleSortCriterion_Cache *>(cacheA)->d_value,
        static_cast<const SimpleSortCriterion_Cache *>(cacheB)->d_value);
    return d_ascending ? order : -order;
}

void SimpleSortCriterion::updateCache(SortCriterionCache       *&cache,
                                      const tukp::IndexRangeSet *,
                                      const tukp::RowRef        &row,
                                      kyrma::Allocator          *allocator) const
{
    const int column = d_column.resolvedIndex();
    if (column < 0) {
        return;
    }
    // The first refresh makes the cache and `release` hands it to the caller, who frees it with
    // `SortCriterionCache::destroy`; later refreshes reuse the object.
    if (!cache) {
        cache = kyrma::ManagedPtrUtil::make<SimpleSortCriterion_Cache>(
                    allocator, kyrma::DefaultAllocator::orDefault(allocator))
                    .release()
                    .first;
    }
    // `buffer` may hold the cell and lives on this stack memory, so the value has to be assigned
    // to the cache before returning. `scratch` is declared first so that it outlives `buffer`.
    kemma::LocalSequentialAllocator<256> scratch;
    kemd::ManagedDatum                   buffer(&scratch);
    const kemd::Datum *cell = row.table->valuePtr(&buffer, row.row, column);
    static_cast<SimpleSortCriterion_Cache *>(cache)->d_value.assign(*cell);
}

int SimpleSortCriterion::keyPrefix(const SortCriterionCache *cache,
                                   std::uint64_t            *words,
                                   int                       room,
                                   bool                     *complete) const
{
    *complete = false;
    if (room < 1 || d_column.resolvedIndex() < 0 || !d_comparator || !cache) {
        return 0;
    }
    const kemd::Datum &value =
        static_cast<const SimpleSortCriterion_Cache *>(cache)->d_value.datum();
    // A value without a number image gives no word, which leaves its pairs to `compare`.
    if (!tukt::ComparatorUtil::numberPrefix(value, d_comparatorType, words)) {
        return 0;
    }
    // Inverting the bits reverses unsigned order without overflow: 3 < 5, but ~3 > ~5. Equal words
    // stay equal, so ties survive.
    if (!d_ascending) {
        words[0] = ~words[0];
    }
    *complete = true;
    return 1;
}

void SimpleSortCriterion::collectColumns(std::pmr::vector<int> *columns) const
{
    // Appends without clearing, so several criteria can gather their columns in one vector.
    if (d_column.resolvedIndex() >= 0) {
        columns->push_back(d_column.resolvedIndex());
    }
}

}  // namespace tuks
