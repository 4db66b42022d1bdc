#ifndef INCLUDED_TUZG_AGGREGATOR
#define INCLUDED_TUZG_AGGREGATOR

// How a bucket reaches the aggregation view that owns its tree: expanding
// and collapsing, dependency trackers, bucket ids, templates by name or id
// and the base table.  The aggregation view implements it.
//
// Slots: [0] destructor, [1] `expandNode`, [2] `collapseNode`, [3]
// `acquireDependencyTracker`, [4] `releaseDependencyTracker`, [5]
// `nextBucketId`, [6] `templateByName`, [7] `templateById`, [8]
// `baseTable`.
//
// Thread safety: the script thread.

#include <string_view>
#include <vector>

namespace tukp {
class Table;
}

namespace tuzg {

class BucketDescriptor;
class ColumnDependencyTracker;

class Aggregator {
  public:
    virtual ~Aggregator();

    virtual void expandNode(int bucketId, bool allChildren)   = 0;
    virtual void collapseNode(int bucketId, bool allChildren) = 0;

    // The tracker of the template path from the root (shared, counted).
    virtual ColumnDependencyTracker *acquireDependencyTracker(
                          const std::vector<BucketDescriptor *> &path) = 0;
    virtual void releaseDependencyTracker(ColumnDependencyTracker *tracker) = 0;

    // 1, 2, 3, ...: the root bucket has id 0.
    virtual int nextBucketId() = 0;

    virtual BucketDescriptor *templateByName(std::string_view name) = 0;
    virtual BucketDescriptor *templateById(int id)                 = 0;

    virtual const tukp::Table &baseTable() const = 0;
};

}  // namespace tuzg

#endif
