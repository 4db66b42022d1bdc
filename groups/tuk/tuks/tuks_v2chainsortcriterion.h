#ifndef INCLUDED_TUKS_V2CHAINSORTCRITERION
#define INCLUDED_TUKS_V2CHAINSORTCRITERION

// The chain of second-generation sort criteria, in priority order.  Each
// chained criterion with a property facet gets its own sub-span of the
// row's properties, at an offset that grows by each facet's count in the
// order the criteria were added; criteria without a facet get the entry
// {offset 0, count 0}.  The chain's own facet (null when no chained
// criterion has one) fans each property call out to the chained facets;
// it affects other rows when any of them does.  Criteria are never added
// once the chain is installed: the offsets would no longer match.
//
// Thread safety: one thread at a time.
//
//   tuks::v2::ChainSortCriterion chain(allocator);
//   chain.addCriterion(std::move(byPrice));
//   chain.addCriterion(std::move(byState));   // partition: offset 0, count 1

#include <tuks_v2sortcriterion.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace tuks {
namespace v2 {

class ChainSortCriterion : public SortCriterion, public PropertyUpdater {
  public:
    struct Entry {
        std::shared_ptr<SortCriterion> criterion;
        int                            offset;
        int                            count;
    };

    struct Updater {
        PropertyUpdater *updater;
        int              offset;
        int              count;
    };

    explicit ChainSortCriterion(kyrma::Allocator *basicAllocator = nullptr);
    ChainSortCriterion(const ChainSortCriterion &)            = delete;
    ChainSortCriterion &operator=(const ChainSortCriterion &) = delete;
    ~ChainSortCriterion() override;

    // Takes ownership of `criterion` and appends it, last in priority.
    void addCriterion(kyrma::ManagedPtr<SortCriterion> criterion);

    const std::pmr::vector<Entry>   &entries() const { return d_entries; }
    const std::pmr::vector<Updater> &updaters() const { return d_updaters; }
    int totalProperties() const { return d_totalProperties; }

    // SortCriterion
    void             resolve(const tukp::Table &table,
                             std::pmr::set<int> *columns) override;
    PropertyUpdater *propertyUpdater() override;
    int              compare(const RowView      &rowA,
                             const RowView      &rowB,
                             const PropertySpan &propertiesA,
                             const PropertySpan &propertiesB) override;

    // PropertyUpdater
    int  numProperties() const override { return d_totalProperties; }
    bool affectsOtherRows() const override { return d_affectsOtherRows; }
    void initProperties(const RowView &row, const PropertySpan &properties) override;
    void updateProperties(const RowView &row,
                          const PropertySpan &properties) override;
    void releaseProperties(const PropertySpan &properties) override;
    void collectAffectedRows(tukp::IndexRangeSet *rows) override;

  private:
    std::pmr::vector<Entry>   d_entries;
    std::pmr::vector<Updater> d_updaters;
    int                       d_totalProperties  = 0;
    bool                      d_affectsOtherRows = false;
};

}  // namespace v2
}  // namespace tuks

#endif
