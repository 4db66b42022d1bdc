/*
 * Ranks rows by which of a configured list of values their column holds: leading values first,
 * then every value not listed, then trailing values. The settings keep one flat value list plus
 * the index at which the unlisted values belong. resolve finds the column, updateCache stores a
 * row's rank in its cache, and compare looks at those ranks alone, so a cache has to be refreshed
 * when its row's value changes.
 */
#include <tuks_partitionsortcriterion.h>

#include <tukp_table.h>
#include <tukt_datumequalityvisitor.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

namespace tuks {
namespace {
namespace partition {

// The cache of a partition criterion: the row's rank.
class Cache : public SortCriterionCache {
  public:
    explicit Cache(int index)
    : d_index(index)
    {}

    int d_index;
};

// The cast is unchecked: the cache must be non-null and made by this criterion's updateCache, so
// compare tests for null first.
int rankOf(const SortCriterionCache *cache)
{
    return static_cast<const Cache *>(cache)->d_index;
}

}  // namespace partition
}  // namespace

void PartitionRanks::insert(Values                                *values,
                            int                                   *othersIndex,
                            const std::vector<kemd::ManagedDatum> &leading,
                            const std::vector<kemd::ManagedDatum> &trailing,
                            kyrma::Allocator                      *allocator)
{
    const auto copyAt = [values, allocator](
                            int at, const std::vector<kemd::ManagedDatum> &from) {
        int position = at;
        for (const kemd::ManagedDatum &value : from) {
            values->insert(values->begin() + position,
                           kemd::ManagedDatum(value, allocator));
            ++position;
        }
    };
    // The index moves past the leading values before the trailing ones go in, so each call nests
    // inside the earlier ones. After A leading and Z trailing, adding B and Y gives A, B, Y, Z
    // with the index going from 1 to 2.
    copyAt(*othersIndex, leading);
    *othersIndex += int(leading.size());
    copyAt(*othersIndex, trailing);
}

int PartitionRanks::rank(const Values      &values,
                         int                othersIndex,
                         const kemd::Datum &value)
{
    // The first match wins, so a repeated value keeps its earliest rank. For A, B, Y, Z with index
    // 2 the ranks are 0, 1, 3 and 4; the gap at 2 belongs to unlisted values.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (tukt::DatumEqualityVisitor::areEqual(value, values[i].datum())) {
            return int(i) < othersIndex ? int(i) : int(i) + 1;
        }
    }
    return othersIndex;
}

PartitionSettings::PartitionSettings(kyrma::Allocator *basicAllocator)
: d_column(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_values(d_column.allocator())
{}

PartitionSettings::~PartitionSettings() = default;

void PartitionSettings::setColumn(std::string_view name)
{
    d_column = tukp::ColumnId(name, d_column.allocator());
}

void PartitionSettings::setColumn(int index)
{
    d_column = tukp::ColumnId(index, d_column.allocator());
}

void PartitionSettings::setPartitions(
    const std::vector<kemd::ManagedDatum> &leading,
    const std::vector<kemd::ManagedDatum> &trailing)
{
    // Calling this again adds to the partitions already set and does not replace them.
    PartitionRanks::insert(&d_values, &d_othersIndex, leading, trailing,
                           d_column.allocator());
}

PartitionSortCriterion::PartitionSortCriterion(kyrma::Allocator *basicAllocator)
: PartitionSettings(basicAllocator)
{}

PartitionSortCriterion::~PartitionSortCriterion() = default;

int PartitionSortCriterion::partitionIndex(const kemd::Datum &value) const
{
    return PartitionRanks::rank(d_values, d_othersIndex, value);
}

int PartitionSortCriterion::rowPartitionIndex(const tukp::RowRef &row) const
{
    const int column = d_column.resolvedIndex();
    if (column < 0) {
        // Without a resolved column all rows get the same rank, so the criterion separates none of
        // them.
        return d_othersIndex;
    }
    // The value may live in the buffer, and the buffer in the scratch memory, so both must last
    // until the rank is known.
    kemma::LocalSequentialAllocator<512> scratch;
    kemd::ManagedDatum                   buffer(&scratch);
    return partitionIndex(*row.table->valuePtr(&buffer, row.row, column));
}

void PartitionSortCriterion::resolve(const tukp::Table &table)
{
    d_column.resolve(table);
}

int PartitionSortCriterion::compare(const tukp::RowRef &,
                                    const tukp::RowRef &,
                                    const SortCriterionCache *cacheA,
                                    const SortCriterionCache *cacheB) const
{
    if (!cacheA || !cacheB) {
        return 0;
    }
    const int a = partition::rankOf(cacheA), b = partition::rankOf(cacheB);
    return (a > b) - (a < b);
}

void PartitionSortCriterion::updateCache(SortCriterionCache       *&cache,
                                         const tukp::IndexRangeSet *,
                                         const tukp::RowRef        &row,
                                         kyrma::Allocator          *allocator) const
{
    if (!cache) {
        // Releasing the managed pointer leaves the caller's cache reference as the owner, so the
        // cache must later be destroyed with this same allocator.
        cache = kyrma::ManagedPtrUtil::make<partition::Cache>(allocator, d_othersIndex)
                    .release()
                    .first;
    }
    // The rank is worked out anew on every call, whichever columns are said to have changed.
    static_cast<partition::Cache *>(cache)->d_index = rowPartitionIndex(row);
}

void PartitionSortCriterion::collectColumns(std::pmr::vector<int> *columns) const
{
    // An unresolved column has a negative index, which must not reach the caller's list.
    if (d_column.resolvedIndex() >= 0) {
        columns->push_back(d_column.resolvedIndex());
    }
}

}  // namespace tuks
