#ifndef INCLUDED_TUKS_V2PARTITIONSORTCRITERION
#define INCLUDED_TUKS_V2PARTITIONSORTCRITERION

// The partition second-generation sort criterion: the ranks of the
// first-generation partition criterion (tuks_partitionsortcriterion.h),
// computed once per row change into one INTEGER property and compared as
// a difference.  An unresolved column gives every row the others rank.
//
// Thread safety: one thread at a time.
//
//   tuks::v2::PartitionSortCriterion criterion(allocator);
//   criterion.setColumn("state");
//   criterion.setPartitions(leading, trailing);

#include <tuks_partitionsortcriterion.h>
#include <tuks_v2sortcriterion.h>

#include <tukp_columnid.h>

#include <string_view>
#include <vector>

namespace tuks {
namespace v2 {

// The setters and the settings are the first generation's
// (`tuks::PartitionSettings`).
class PartitionSortCriterion : public SortCriterion,
                               public PropertyUpdater,
                               public PartitionSettings {
  public:
    explicit PartitionSortCriterion(kyrma::Allocator *basicAllocator = nullptr);
    PartitionSortCriterion(const PartitionSortCriterion &)            = delete;
    PartitionSortCriterion &operator=(const PartitionSortCriterion &) = delete;
    ~PartitionSortCriterion() override;

    // SortCriterion
    void             resolve(const tukp::Table &table,
                             std::pmr::set<int> *columns) override;
    PropertyUpdater *propertyUpdater() override { return this; }
    int              compare(const RowView      &rowA,
                             const RowView      &rowB,
                             const PropertySpan &propertiesA,
                             const PropertySpan &propertiesB) override;

    // PropertyUpdater
    int  numProperties() const override { return 1; }
    bool affectsOtherRows() const override { return false; }
    void initProperties(const RowView &row, const PropertySpan &properties) override;
    void updateProperties(const RowView &row,
                          const PropertySpan &properties) override;
    void releaseProperties(const PropertySpan &) override {}
    void collectAffectedRows(tukp::IndexRangeSet *) override {}
};

}  // namespace v2
}  // namespace tuks

#endif
