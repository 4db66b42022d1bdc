#ifndef INCLUDED_MEJX_FILTERVIEW
#define INCLUDED_MEJX_FILTERVIEW

// The script class "FilterView": the rows of one base table for which every
// criterion of a list holds, in base order, with all of the base's columns,
// through a `tukx::FilterTableTransformer`.  The criteria are strings of
// the expression language given to the write-only "criteria": by default
// each becomes a `tuzx::EquationFilterCriterion` in an environment of its
// own from the view's environment factory; after "useFilterUtil" one
// environment serves the whole list and `tuzx::FilterUtil` builds the
// cheapest criterion of each string (a true constant is dropped).
//
// Over an index-provider base (a `tukx::IndexProviderTableTransformer`)
// rows are not evaluated: the only criteria accepted are none or a single
// equality of a column and a literal ("a == 3", "3 = a"); it shows the
// provider's child of that key through `SubsetSlotTableTransformer`,
// whose swaps delete only the rows that leave and insert only those that
// enter.  Anything else is refused with "The base of this table is an
// IndexProviderView and it does not support the new criteria!" and
// changes nothing.  The chain: base, (subset slot,) filter transformer.
//
// "baseToView" refuses a row outside the base with the bounds text,
// "viewToBase" one outside the view with the bounds text (a blank before
// "Bounds"); a filtered-out row maps to -1.  The view keeps its
// environment factory's script object alive (`getReferences`).
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <tukx_slottabletransformer.h>

#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class EnvironmentFactory;
}
namespace tukt {
struct TableEvent;
}
namespace tukx {
class FilterTableTransformer;
class IndexProviderTableTransformer;
class IndexProviderTableTransformerChildImp;
}
namespace zukt {
class Blueprint;
}
namespace zuku {
class Reader;
}

namespace mejx {

class FilterView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "FilterView";
    static constexpr const char k_UNSUPPORTED[] =
        "The base of this table is an IndexProviderView and it does not "
        "support the new criteria!";

    // The change from one ascending row list to another: delete spans
    // (start, count) and insert spans (position, new index, count), each
    // list from the last span to the first; applied deletes first, they
    // turn the old list into the new one.
    struct InsertSpan {
        int d_position;
        int d_newIndex;
        int d_count;
    };
    struct SubsetChange {
        explicit SubsetChange(kyrma::Allocator *allocator = nullptr)
        : d_deletes(kyrma::DefaultAllocator::orDefault(allocator))
        , d_inserts(kyrma::DefaultAllocator::orDefault(allocator))
        {
        }
        std::pmr::vector<tukt::IndexRange> d_deletes;
        std::pmr::vector<InsertSpan>       d_inserts;
    };

    // The slot between an index-provider base and the filter: the whole
    // provider table, or one child of it.
    class SubsetSlotTableTransformer : public tukx::SlotTableTransformer {
      public:
        SubsetSlotTableTransformer(kyrma::ManagedPtr<tukp::Table> provider,
                                   kyrma::Allocator *basicAllocator = nullptr);
        ~SubsetSlotTableTransformer() override;

        // Holds `table` instead of the table in the slot and emits the row
        // event of `change` when it has any span.
        void swapSubset(const SubsetChange             &change,
                        kyrma::ManagedPtr<tukp::Table>  table);
    };

    // A view over `base` whose criteria compile in environments of
    // `environments` (both not null).
    FilterView(zukp::Engine              *engine,
               mejgc::Context            *context,
               mejgc::Model              *model,
               std::string_view           name,
               mejgc::Table              *base,
               mejgc::EnvironmentFactory *environments,
               kyrma::Allocator          *basicAllocator = nullptr);
    ~FilterView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // The change from `oldRows` to `newRows` (both ascending).
    static void computeSubsetChange(SubsetChange           *change,
                                    tukt::Span<int>   oldRows,
                                    tukt::Span<int>   newRows);

    // ---- script members
    const kemd::Datum &baseToView(kemd::ManagedDatum *result, int baseRow);
    void               useFilterUtil();
    const kemd::Datum &viewToBase(kemd::ManagedDatum *result, int viewRow);
    void setCriteria(kemd::ManagedDatum *result, const zuku::Reader &criteria);

    // Clears the typed pointers, then releases.
    // The environment factory's script object (every later expression is
    // compiled in an environment it makes), then the common references.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    void releaseTable() override;

    tukx::FilterTableTransformer *transformer() const { return d_filter_p; }
    SubsetSlotTableTransformer   *subset() const { return d_subset_p; }
    bool                          isSubsetActive() const { return d_subsetActive; }

  private:
    void setOrdinaryCriteria(const std::pmr::vector<std::pmr::string> &texts);
    void setProviderCriteria(kemd::ManagedDatum                       *result,
                             const std::pmr::vector<std::pmr::string> &texts);

    // After a failed swap: the subset flag set by the table the slot holds.
    void settleSubsetFlag();

    // The child shown in the slot (subset active), else null.
    const tukx::IndexProviderTableTransformerChildImp *activeChild() const;

    int baseRowCount() const;

    // The index provider's table, to hand back to the slot.
    kyrma::ManagedPtr<tukp::Table> providerTable() const;

    mejgc::Table                        *d_base_p;
    mejgc::EnvironmentFactory           *d_environments_p;
    tukx::FilterTableTransformer        *d_filter_p;
    tukx::IndexProviderTableTransformer *d_provider_p;
    SubsetSlotTableTransformer          *d_subset_p;
    bool                                 d_subsetActive;
    bool                                 d_useFilterUtil;
};

}  // namespace mejx

#endif
