#ifndef INCLUDED_BENCHSUPPORT_BUCKETOWNER
#define INCLUDED_BENCHSUPPORT_BUCKETOWNER

// The aggregator the buckets of the aggregation benchmarks belong to: no
// view around them, so it expands nothing, tracks no dependencies and knows
// one template at the most (id 1, the group template, when given); it
// numbers new buckets and hands out the base table.
//
// Requires: the program links tuzg; `table` (and `group`) outlive it.
//
//   benchsupport::BucketOwner owner(&table, &groupTemplate);

#include <tuzg_aggregator.h>

#include <tukp_table.h>

#include <string_view>
#include <vector>

namespace benchsupport {

class BucketOwner : public tuzg::Aggregator {
  public:
    explicit BucketOwner(const tukp::Table *table, tuzg::BucketDescriptor *group = nullptr)
    : d_table_p(table)
    , d_group_p(group)
    {
    }
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    tuzg::ColumnDependencyTracker *
    acquireDependencyTracker(const std::vector<tuzg::BucketDescriptor *> &) override
    {
        return nullptr;
    }
    void releaseDependencyTracker(tuzg::ColumnDependencyTracker *) override {}
    int  nextBucketId() override { return ++d_next; }
    tuzg::BucketDescriptor *templateByName(std::string_view) override { return nullptr; }
    tuzg::BucketDescriptor *templateById(int id) override
    {
        return id == 1 ? d_group_p : nullptr;
    }
    const tukp::Table &baseTable() const override { return *d_table_p; }

  private:
    const tukp::Table      *d_table_p;
    tuzg::BucketDescriptor *d_group_p;
    int                     d_next = 0;
};

}  // namespace benchsupport

#endif
