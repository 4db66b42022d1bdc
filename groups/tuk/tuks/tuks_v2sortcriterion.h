#ifndef INCLUDED_TUKS_V2SORTCRITERION
#define INCLUDED_TUKS_V2SORTCRITERION

// The second-generation sort criterion protocol: the second sort view
// compares row views (tuks_propertyupdater.h) directly or through per-row
// properties that a criterion's `PropertyUpdater` facet keeps.
//
// Lifecycle: configured, installed (`resolve`, then `propertyUpdater` to
// size each row's properties, then `initProperties` per row), then
// compared at any time between property updates.
//
// The answers of `compare` need not form a strict weak order (see
// tukt_comparatorutil.h): sort with tuks_mergesort.h, never `std::sort`.
//
// Thread safety: one thread at a time, the owning view's.
//
//   std::pmr::set<int> columns(allocator);
//   criterion.resolve(table, &columns);
//   int order = criterion.compare(rowA, rowB, propertiesA, propertiesB);

#include <tuks_propertyupdater.h>

#include <memory_resource>
#include <set>

namespace tukp {
class Table;
}

namespace tuks {
namespace v2 {

class SortCriterion {
  public:
    virtual ~SortCriterion();

    // Binds the column references to `table` and inserts the index of
    // every base column the criterion reads into `columns`.
    virtual void resolve(const tukp::Table &table,
                         std::pmr::set<int> *columns) = 0;

    // The property facet, or null when the criterion keeps no properties.
    virtual PropertyUpdater *propertyUpdater() = 0;

    // Negative when row A sorts first, positive when row B does, 0 when
    // the criterion does not separate them (any magnitude).  Not const:
    // a criterion may reorganise its own state (the prefix criterion sorts
    // its groups lazily).
    virtual int compare(const RowView      &rowA,
                        const RowView      &rowB,
                        const PropertySpan &propertiesA,
                        const PropertySpan &propertiesB) = 0;

    // Whether `compare` is a strict weak order over the rows whose value
    // of the one column the criterion reads is, for each row, a `value`
    // this answers true for; false when the criterion cannot tell (this
    // default).  A view whose keys all pass may search its sorted order by
    // any method, every one finding what a binary search finds.
    virtual bool isWeakOrderOver(const kemd::Datum &value) const;

    // 1 when `compare` orders rows as the strict datum order
    // (tukt_datumorderingvisitor.h) orders their values of the one column
    // the criterion reads, -1 when it orders them the other way round, 0
    // (this default) otherwise or when the criterion cannot tell.  Not 0,
    // a view may order the plain numbers of that column itself, without a
    // call a comparison.
    virtual int strictOrderDirection() const;
};

}  // namespace v2
}  // namespace tuks

#endif
