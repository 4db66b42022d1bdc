#ifndef INCLUDED_MEJX_SORTVIEW
#define INCLUDED_MEJX_SORTVIEW

// The script class "SortView": the rows of one base table in sorted order,
// on one of two sort transformers chosen at creation: the first generation
// (`tukx::SortTableTransformer`: a criterion and, apart, a path grouping)
// or the second (`tukx::v2::SortTableTransformer`: one effective criterion
// into which the view folds the grouping path).
//
// Members after the common ones: "criteria" and "groupingPath" (setters
// only), "useEmitMoves2" (recorded, no effect), "setCriteriaAndGrouping",
// "baseToView", "viewToBase".  A failed setter leaves the installed order
// as it was, in both generations.  `setCriteriaAndGrouping` on a first
// generation view converts both values first, then runs the two
// first-generation installations in turn.
//
// Criterion descriptions (the conversions below, shared by the fuzz
// harness): { column, direction, type } (nothing else allowed; every
// property tested, the last bad one named: "'dir' is not a valid
// property!"), or { partition, leading, trailing } (other keys ignored).
// Every element message gets the prefix "criteria[i]: " once.  The first
// generation always builds a chain; the second builds none (0 elements),
// the element itself (1) or a chain.  A grouping path is null (none), an
// integer >= 0 or a string.  Each failure leaves one message in the result
// and builds nothing.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <tukp_columnid.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <optional>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tuks {
class ChainSortCriterion;
class PathSortGrouping;
class SortCriterion;
namespace v2 {
class SortCriterion;
}
}
namespace tukx {
class SortTableTransformer;
namespace v2 {
class SortTableTransformer;
}
}
namespace zukt {
class Blueprint;
}
namespace zuku {
class Reader;
}

namespace mejx {

class SortView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "SortView";

    typedef std::shared_ptr<tuks::v2::SortCriterion> V2Criterion;
    typedef std::optional<tukp::ColumnId>            GroupingColumn;

    // One converted criterion of either generation (exactly one is set
    // after a success, none after a failure).
    struct Criterion {
        kyrma::ManagedPtr<tuks::SortCriterion>     d_first;
        kyrma::ManagedPtr<tuks::v2::SortCriterion> d_second;
    };

    // An unsorted view over `base` (not null), on the second generation
    // when `secondGeneration`.
    SortView(zukp::Engine     *engine,
             mejgc::Context   *context,
             mejgc::Model     *model,
             std::string_view  name,
             mejgc::Table     *base,
             bool              secondGeneration,
             kyrma::Allocator *basicAllocator = nullptr);
    ~SortView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- conversions (failures: one message in `*result`, nothing built)
    static Criterion convertSimpleCriterion(kemd::ManagedDatum *result,
                                            const zuku::Reader &object,
                                            bool                second,
                                            kyrma::Allocator   *allocator);
    static Criterion convertPartitionCriterion(kemd::ManagedDatum *result,
                                               const zuku::Reader &object,
                                               bool                second,
                                               kyrma::Allocator   *allocator);
    // Element `index` of the criteria array, its messages prefixed.
    static Criterion convertCriterion(kemd::ManagedDatum *result,
                                      const zuku::Reader &element,
                                      int                 index,
                                      bool                second,
                                      kyrma::Allocator   *allocator);
    // Second generation: none, the one element, or a chain; false on a
    // failure.
    static bool convertCriteria(V2Criterion        *criteria,
                                kemd::ManagedDatum *result,
                                const zuku::Reader &array,
                                kyrma::Allocator   *allocator);
    // First generation: always a chain; null on a failure.
    static std::shared_ptr<tuks::SortCriterion> convertFirstGenerationCriteria(
                                                kemd::ManagedDatum *result,
                                                const zuku::Reader &array,
                                                kyrma::Allocator   *allocator);
    // The grouping column (none for null); false on a failure.
    static bool convertGroupingPath(GroupingColumn     *column,
                                    kemd::ManagedDatum *result,
                                    const zuku::Reader &value,
                                    kyrma::Allocator   *allocator);
    // The second generation's effective criterion of `criteria` and
    // `grouping` (possibly null).
    static kyrma::ManagedPtr<tuks::v2::SortCriterion> effectiveCriterion(
                                               const V2Criterion    &criteria,
                                               const GroupingColumn &grouping,
                                               kyrma::Allocator     *allocator);

    // ---- script members
    void setCriteria(kemd::ManagedDatum *result, const zuku::Reader &criteria);
    void setGroupingPath(kemd::ManagedDatum *result, const zuku::Reader &path);
    void useEmitMoves2();
    void setCriteriaAndGrouping(kemd::ManagedDatum *result,
                                const kemd::Datum  &criteria,
                                const kemd::Datum  &groupingPath);
    const kemd::Datum &baseToView(kemd::ManagedDatum *result, int baseRow);
    const kemd::Datum &viewToBase(kemd::ManagedDatum *result, int viewRow);

    // Drops the criteria and both transformer pointers, then releases.
    void releaseTable() override;

    bool isSecondGeneration() const { return d_second_p != nullptr; }
    tukx::SortTableTransformer     *firstTransformer() const { return d_first_p; }
    tukx::v2::SortTableTransformer *secondTransformer() const
    {
        return d_second_p;
    }
    const V2Criterion    &criteria() const { return d_criteria; }
    const GroupingColumn &groupingPath() const { return d_groupingPath; }

  private:
    // The row count of the underlying table (none: 0), not recorded.
    int rowCount() const;

    // The work of the setters, inside their frames.
    void applyCriteria(kemd::ManagedDatum *result, const zuku::Reader &criteria);
    void applyGroupingPath(kemd::ManagedDatum *result, const zuku::Reader &path);
    void applyBoth(kemd::ManagedDatum *result,
                   const zuku::Reader &criteria,
                   const zuku::Reader &path);

    // Second generation: installs the effective criterion of both and
    // keeps them.
    void installSortState(V2Criterion criteria, GroupingColumn grouping);

    // First generation: installs `grouping` unless nothing would change.
    void installFirstGrouping(const GroupingColumn &grouping);

    V2Criterion                     d_criteria;
    GroupingColumn                  d_groupingPath;
    tukx::SortTableTransformer     *d_first_p;
    tukx::v2::SortTableTransformer *d_second_p;
};

}  // namespace mejx

#endif
