#ifndef INCLUDED_TUKX_FILTERTABLETRANSFORMER
#define INCLUDED_TUKX_FILTERTABLETRANSFORMER

// A live view of one base table that shows the base rows passing all of its
// filter criteria (`tukf::FilterCriterion`), in base order, with all of the
// base's columns.  Every event of the base becomes exactly one event of the
// view (an empty one when nothing of it concerns the view), and every
// change of the criteria one event that deletes the rows that no longer
// pass and inserts the rows that now pass (positions after the deletes).
// Without criteria the view passes its base through: same rows, same
// events.  It keeps no cells: reads and writes go to the base row a view
// row stands for.
//
// Criteria lists are compared as sets (by `isEqual` and `hash`): setting
// the same criteria again, in another order or with duplicates changes
// nothing; duplicates are dropped.  Added criteria are evaluated only on
// the rows in view (they can only remove rows), removed ones make only the
// rows out of view be evaluated again (they can only add rows).  A base
// event evaluates its inserted rows and the rows of cell updates that touch
// a column the criteria read; one that changes the columns re-binds the
// criteria and evaluates every row.  A row that starts to pass is reported
// as an insert, never as a cell update.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Allocation failures
// propagate as `std::bad_alloc`; `setFilterCriterion` then leaves the view
// as it was.  A base event that fails before the view's event goes out has
// the view rebuilt from its base and reported as one event that replaces
// every row; when memory is still short, the view shows no row (reported)
// until the next base event or criteria change rebuilds it.  Thread
// safety: one thread at a time, the base's.
//
//   tukx::FilterTableTransformer view(allocator, std::move(base));
//   const std::shared_ptr<tukf::FilterCriterion> criteria[] = {positive};
//   view.setFilterCriterion(criteria);

#include <tukxi_baseviewmapping.h>

#include <tukb_nulltable.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kemma_pool.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukf {
class FilterCriterion;
}

namespace tukx {

// The record of one base row: whether it passed the criteria when last
// evaluated (true for a new record).  A record not included has viewIndex
// -1.
class FilterTableTransformerItemInfo : public tukxi::BaseViewMappingItemInfo {
  public:
    FilterTableTransformerItemInfo(int baseIndex, int viewIndex)
    : BaseViewMappingItemInfo(baseIndex, viewIndex)
    , d_included(true)
    {}

    ~FilterTableTransformerItemInfo() override;

    bool d_included;
};

// Makes the records from a pool of fixed-size blocks on the view's
// allocator (chunks of 256, freed blocks reused).  A block that cannot be
// had throws `std::bad_alloc`: creation never returns null.
class FilterTableTransformerItemInfoFactory
: public tukxi::BaseViewMappingItemInfoFactory {
  public:
    explicit FilterTableTransformerItemInfoFactory(
                                    kyrma::Allocator *basicAllocator = nullptr);

    FilterTableTransformerItemInfoFactory(
        const FilterTableTransformerItemInfoFactory &) = delete;
    FilterTableTransformerItemInfoFactory &
    operator=(const FilterTableTransformerItemInfoFactory &) = delete;

    // Frees every chunk.
    ~FilterTableTransformerItemInfoFactory() override;

    tukxi::BaseViewMappingItemInfo *createItem(int baseIndex,
                                               int viewIndex) override;

    void destroyItem(tukxi::BaseViewMappingItemInfo *item) override;

  private:
    kemma::Pool d_pool;
};

class FilterTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    typedef std::shared_ptr<tukf::FilterCriterion> CriterionPtr;

    // A view of `base` (taken over) without criteria, on `basicAllocator`
    // (null: the default allocator).  A null base is logged and the view
    // shows an empty table.
    FilterTableTransformer(kyrma::Allocator              *basicAllocator,
                           kyrma::ManagedPtr<tukp::Table> base);

    // Stops observing the base, returns every record and destroys the base.
    ~FilterTableTransformer() override;

    // Replaces the criteria (the view co-owns them) and emits the change.
    void setFilterCriterion(tukt::Span<CriterionPtr> criteria);

    // The criteria in force, duplicates dropped.
    const std::pmr::vector<CriterionPtr> &filterCriteria() const
    {
        return d_criteria;
    }

    // The base columns the criteria read, ascending, without duplicates.
    const std::pmr::vector<int> &dependentColumns() const
    {
        return d_dependentColumns;
    }

    // The base row view row `row` stands for (inside the view).
    int baseRow(int row) const;

    // The view row of base row `row` (inside the base), -1 when the row is
    // filtered out.
    int viewRow(int row) const;

    tukp::Table *baseTable() const { return d_base.get(); }

    // The table protocol: rows translated to base rows, columns the base's.
    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override;
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    // The windows translated to runs of consecutive base rows, in one call
    // of the base's.
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Derives and emits the view's event of the base's `event`.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    typedef FilterTableTransformerItemInfo Item;

    bool  isInRange(int row, int column) const;
    Item *item(int baseIndex) const;

    // Whether base row `row` passes every criterion.
    bool evaluate(int row) const;

    // Binds the criteria to this view and collects their columns.
    void rebind();

    // Drops the criteria equal to one kept before them.
    void removeDuplicates(kyrma::Allocator *scratch);

    // The view items are the included records in base order; the others
    // get viewIndex -1.
    void rebuildViewItems();

    // The body of `setFilterCriterion` after the criteria were replaced:
    // updates the records and appends the view's row deletes and inserts
    // (ascending); false when the lists are equivalent (nothing to emit).
    bool applyCriteriaChange(std::pmr::vector<tukt::IndexRange> *deletes,
                             std::pmr::vector<tukt::IndexRange> *inserts,
                             const std::pmr::vector<CriterionPtr> &old,
                             kyrma::Allocator                    *scratch);

    // Brings the records back to `old` after a failure.
    void restoreCriteria(const std::pmr::vector<CriterionPtr> &old);

    // Evaluates every record, rebuilds the view order, numbers it and
    // counts the view rows.
    void reevaluateAll();

    // The body of `processEvent` inside its scopes: brings the records to
    // the base's new state and emits the view's event, setting `*emitting`
    // just before it goes out.
    void processBaseEvent(const tukt::TableEvent &event, bool *emitting);

    // After `event` failed midway: `resynchronize`, or when that fails
    // too (memory still short), `dropRecords`; the failure propagates.
    void recover(const tukt::TableEvent &event, int previousRows);

    // Rebuilds every record from the base and emits `event`'s column
    // changes with the whole view replaced: its `previousRows` rows
    // deleted, every passing row inserted.  Sets `*emitting` just before
    // the event goes out.
    void resynchronize(const tukt::TableEvent &event,
                       int                     previousRows,
                       bool                   *emitting);

    // Frees every record, shows no row until the next base event or
    // criteria change rebuilds them (`d_outOfStep`), and emits `event`'s
    // column changes with the `previousRows` rows deleted (nothing when
    // that is empty); allocates nothing of its own.
    void dropRecords(const tukt::TableEvent &event, int previousRows);

    // Emits `event`'s column parts with rows [0, deleted) deleted and
    // [0, inserted) inserted, setting `*emitting` first.
    void emitReplacement(const tukt::TableEvent &event,
                         int                     deleted,
                         int                     inserted,
                         bool                   *emitting);

    int                                   d_numRows;
    int                                   d_numColumns;
    tukb::NullTable                       d_nullBase;
    kyrma::ManagedPtr<tukp::Table>        d_base;
    std::pmr::vector<CriterionPtr>        d_criteria;
    std::pmr::vector<int>                 d_dependentColumns;
    FilterTableTransformerItemInfoFactory d_itemInfoFactory;
    tukxi::BaseViewMapping                d_mapping;
    bool                                  d_outOfStep;  // records dropped
};

}  // namespace tukx

#endif
