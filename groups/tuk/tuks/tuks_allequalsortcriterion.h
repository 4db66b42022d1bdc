#ifndef INCLUDED_TUKS_ALLEQUALSORTCRITERION
#define INCLUDED_TUKS_ALLEQUALSORTCRITERION

// The second-generation criterion that separates no rows: where a
// criterion is required but no order is wanted (the inner criterion of a
// prefix criterion without configured criteria), rows keep the order of
// the view's tie-break.  One shared instance, stateless, handed out by a
// managed pointer whose deleter does nothing.
//
// Thread safety: the instance holds no state; any thread may use it.
//
//   kyrma::ManagedPtr<tuks::v2::SortCriterion> none =
//       tuks::AllEqualSortCriterion::instance();

#include <tuks_v2sortcriterion.h>

#include <kyrma_managedptr.h>

namespace tuks {

class AllEqualSortCriterion : public v2::SortCriterion {
  public:
    // The shared instance, made on first use and kept to program exit.
    static kyrma::ManagedPtr<v2::SortCriterion> instance();

    void                 resolve(const tukp::Table &,
                                 std::pmr::set<int> *) override {}
    PropertyUpdater     *propertyUpdater() override { return nullptr; }
    int                  compare(const v2::RowView &,
                                 const v2::RowView &,
                                 const PropertySpan &,
                                 const PropertySpan &) override
    {
        return 0;
    }
};

}  // namespace tuks

#endif
