#ifndef INCLUDED_TUKXI_BASEVIEWMAPPING
#define INCLUDED_TUKXI_BASEVIEWMAPPING

// The per-row records of a view that keeps state for every row of its base
// table (whether it passes a filter, its sort key, its buffered change),
// held twice: in base order (`items`, entry i has baseIndex i), so that base
// events apply to them, and in the view's own order (`viewItems`, filled
// and reordered by the view), so that the view answers reads and derives
// its own event.  Each view derives its record class from
// `tukxi::BaseViewMappingItemInfo` and supplies a factory that makes and
// destroys them.
//
// A view handles a base event in this order: `removeBaseRows`, then
// `reorderBaseRows` (range moves, version 1) or `moveBaseRows` (triples,
// version 0), then `insertBaseRows`; then it rebuilds `viewItems` by its
// own rule and `takeViewChanges` maps the new view positions to the
// previous ones (-1 for newly shown records), ready for a
// `tukxi::RowPermutation` to derive its row deletes, moves and inserts.
//
// Records in `items` are owned through the factory; `viewItems` only
// refers to them (a record kept after its base row was deleted, baseIndex
// -1, is the view's to dispose of).  The event lists must match the base
// table's size.  Factory exceptions propagate; an insert that fails leaves
// the mapping as it was.  Thread safety: none; the view's thread.
//
//   tukxi::BaseViewMapping mapping(base.numRows(), &factory, allocator);
//   mapping.removeBaseRows(event.rowDeletes, false);
//   mapping.insertBaseRows(event.rowInserts);
//   rebuild(&mapping.viewItems());
//   tukxi::IndexMap map(allocator);  mapping.takeViewChanges(&map);

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukt {
struct TableEvent;
}

namespace tukxi {

class IndexMap;

// The record of one base row: where it stands in the base (-1 once its
// base row is deleted while the record is kept) and in the view as of the
// last numbering (-1 for a record not shown yet).
class BaseViewMappingItemInfo {
  public:
    BaseViewMappingItemInfo(int base, int view)
    : baseIndex(base)
    , viewIndex(view)
    {}

    virtual ~BaseViewMappingItemInfo();

    int baseIndex;
    int viewIndex;
};

// Makes and destroys the records of one kind of view.
class BaseViewMappingItemInfoFactory {
  public:
    virtual ~BaseViewMappingItemInfoFactory();

    // A record with these indexes; allocation failure propagates.
    virtual BaseViewMappingItemInfo *createItem(int baseIndex, int viewIndex) = 0;

    // Destroys a record made by `createItem`.
    virtual void destroyItem(BaseViewMappingItemInfo *item) = 0;
};

class BaseViewMapping {
  public:
    typedef BaseViewMappingItemInfo       Item;
    typedef std::pmr::vector<Item *>      Items;

    // `reset(n)` with `factory` (not owned), vectors on `basicAllocator`
    // (null: the default allocator).
    BaseViewMapping(int                             n,
                    BaseViewMappingItemInfoFactory *factory,
                    kyrma::Allocator               *basicAllocator = nullptr);

    BaseViewMapping(const BaseViewMapping &)            = delete;
    BaseViewMapping &operator=(const BaseViewMapping &) = delete;

    // `reset(0)`.
    ~BaseViewMapping();

    // Destroys every record of `items`, empties both vectors and makes one
    // record (i, i) per base row, in both vectors; the view size is `n`.
    void reset(int n);

    // Applies a row-delete list (descending positions) to `items` in one
    // pass; the records of deleted rows get baseIndex -1 when
    // `keepRecords`, else they are destroyed.  Survivors are renumbered.
    void removeBaseRows(tukt::Span<tukt::IndexRange> deletes, bool keepRecords);

    // Applies a range-encoded order (version 1) to `items` and renumbers
    // the part that moved.
    void reorderBaseRows(tukt::Span<tukt::IndexRange> order);

    // Applies triple moves (version 0) to `items`, in one pass when they are
    // heavy (`tukt::TableEventUtil::exceedsMoveBudget`), else one rotation
    // each, and renumbers the part they touched.
    void moveBaseRows(tukt::Span<tukt::IndexMove> moves);

    // Applies a row-insert list (descending positions counted before the
    // inserts) in one pass: each inserted row gets a new record (its base
    // index, -1); records are renumbered from the smallest insert on.
    void insertBaseRows(tukt::Span<tukt::IndexRange> inserts);

    // The row changes of `event` in that order, the records of deleted
    // rows destroyed: the moves as a range order for version 1, else as
    // triples.
    void applyBaseRowChanges(const tukt::TableEvent &event);

    // Numbers the current `viewItems` (each record's viewIndex becomes its
    // position) and appends to `*map` (empty) one run per block of records
    // whose previous viewIndex values are consecutive (or all -1), based at
    // the block's first previous viewIndex; the map's base size is the
    // previous view size, and the view size becomes the number of view
    // items.
    void takeViewChanges(IndexMap *map);

    // Numbers the view items without producing a map.
    void renumberView();

    const Items &items() const { return d_items; }
    Items       &viewItems() { return d_viewItems; }
    const Items &viewItems() const { return d_viewItems; }
    int          viewSize() const { return d_viewSize; }
    int          numItems() const { return int(d_items.size()); }
    Item        *item(int baseIndex) const { return d_items[baseIndex]; }

    BaseViewMappingItemInfoFactory *factory() const { return d_factory_p; }

  private:
    // baseIndex = position for the items of [from, to).
    void renumberBase(int from, int to);

    BaseViewMappingItemInfoFactory *d_factory_p;
    Items                           d_items;
    Items                           d_viewItems;
    int                             d_viewSize;
    kyrma::Allocator               *d_allocator_p;
};

}  // namespace tukxi

#endif
