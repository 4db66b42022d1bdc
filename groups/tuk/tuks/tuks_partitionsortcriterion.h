#ifndef INCLUDED_TUKS_PARTITIONSORTCRITERION
#define INCLUDED_TUKS_PARTITIONSORTCRITERION

// The partition first-generation sort criterion: rows ranked by which of
// two configured value lists their cell is in.  With L leading and T
// trailing values, the leading values rank 0 to L-1 in their configured
// order, every other value ranks L (the others index), the trailing values
// rank L+1 to L+T.  Values are matched by datum equality
// (tukt_datumequalityvisitor.h), first listing first, so a value in both
// lists takes its leading rank.  There is no direction.  An unresolved
// column gives every row the others rank.
//
// Thread safety: one thread at a time.
//
//   tuks::PartitionSortCriterion criterion(allocator);
//   criterion.setColumn("state");
//   criterion.setPartitions(leading, trailing);

#include <tuks_sortcriterion.h>

#include <tukp_columnid.h>

#include <kemd_manageddatum.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}

namespace tuks {

// The ranks both generations of partition criteria share.
struct PartitionRanks {
    typedef std::pmr::vector<kemd::ManagedDatum> Values;

    // Inserts copies of `leading` at `*othersIndex` of `*values`, adds
    // their number to `*othersIndex`, then inserts copies of `trailing` at
    // the new `*othersIndex`; the copies live in `allocator`.
    static void insert(Values                                *values,
                       int                                   *othersIndex,
                       const std::vector<kemd::ManagedDatum> &leading,
                       const std::vector<kemd::ManagedDatum> &trailing,
                       kyrma::Allocator                      *allocator);

    // The rank of `value`: i for the first equal element i below
    // `othersIndex`, i + 1 for one at or above it, `othersIndex` for none.
    static int rank(const Values &values, int othersIndex,
                    const kemd::Datum &value);
};

// The column and the two value lists both generations of partition
// criteria are configured with; a criterion derives its setters from it.
class PartitionSettings {
  public:
    void setColumn(std::string_view name);
    void setColumn(int index);

    void setPartitions(const std::vector<kemd::ManagedDatum> &leading,
                       const std::vector<kemd::ManagedDatum> &trailing);

    int othersIndex() const { return d_othersIndex; }

  protected:
    explicit PartitionSettings(kyrma::Allocator *basicAllocator);
    PartitionSettings(const PartitionSettings &)            = delete;
    PartitionSettings &operator=(const PartitionSettings &) = delete;
    ~PartitionSettings();

    tukp::ColumnId         d_column;
    PartitionRanks::Values d_values;
    int                    d_othersIndex = 0;
};

class PartitionSortCriterion : public SortCriterion, public PartitionSettings {
  public:
    explicit PartitionSortCriterion(kyrma::Allocator *basicAllocator = nullptr);
    PartitionSortCriterion(const PartitionSortCriterion &)            = delete;
    PartitionSortCriterion &operator=(const PartitionSortCriterion &) = delete;
    ~PartitionSortCriterion() override;

    // The rank of `value`, and of the cell of `row` (others while the
    // column is unresolved).
    int partitionIndex(const kemd::Datum &value) const;
    int rowPartitionIndex(const tukp::RowRef &row) const;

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
};

}  // namespace tuks

#endif
