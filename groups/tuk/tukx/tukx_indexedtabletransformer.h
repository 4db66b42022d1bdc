#ifndef INCLUDED_TUKX_INDEXEDTABLETRANSFORMER
#define INCLUDED_TUKX_INDEXEDTABLETRANSFORMER

// A view that adds an index column of stable row ids to its base table:
// every row gets an id (1, 2, 3 ... in the order the view first sees the
// rows) that stays with it while rows around it are inserted, deleted or
// moved; ids are never reused.  Rows and the other columns are the base's,
// in base order.  When the base has a column named like the index column,
// the index column takes its place and hides it; otherwise it is appended
// after the last base column.  Base column changes that make the name
// appear or disappear move the index column between the two places, and
// the view reports that as a move of the column.
//
// The index column refuses writes: the checked write returns -2 ("Unable to
// set cell at (r, c) in this IndexedView since this is the index
// column!"), the unchecked one is ignored.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  A failure while it handles a base event, before its own
// event goes out (no memory, say), makes the records anew from the base
// with fresh ids and replaces the view's rows in one event; when that fails
// too, the view shows no row until the next base event makes them.  Thread
// safety: one thread at a time, the base's.
//
//   tukx::IndexedTableTransformer view("rowId", std::move(base), allocator);
//   int row = view.rowIndex(7);   // -1 once the row of id 7 is gone

#include <tukxi_baseviewmapping.h>

#include <tukb_nulltable.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace tukx {

// The record of one base row.
class IndexedViewItemInfo : public tukxi::BaseViewMappingItemInfo {
  public:
    IndexedViewItemInfo(int base, int view, int rowId);
    ~IndexedViewItemInfo() override;

    int id;
};

// Makes the records with fresh ids, from a multipool of its own.
class IndexedViewItemInfoFactory : public tukxi::BaseViewMappingItemInfoFactory {
  public:
    explicit IndexedViewItemInfoFactory(kyrma::Allocator *basicAllocator =
                                            nullptr);
    ~IndexedViewItemInfoFactory() override;

    tukxi::BaseViewMappingItemInfo *createItem(int baseIndex,
                                               int viewIndex) override;
    void destroyItem(tukxi::BaseViewMappingItemInfo *item) override;

    // The last id given (0 before the first).
    int lastId() const { return d_lastId; }

  private:
    int                       d_lastId;
    kemma::MultipoolAllocator d_pools;
};

class IndexedTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    // Takes over `base` (null: an empty table, logged), observes it and
    // gives its rows the ids 1 to numRows in base order.  On
    // `basicAllocator` (null: the default allocator).
    IndexedTableTransformer(std::string_view               indexColumnName,
                            kyrma::ManagedPtr<tukp::Table> base,
                            kyrma::Allocator *basicAllocator = nullptr);

    ~IndexedTableTransformer() override;

    // The row of the row with id `id`, -1 when no row has it.
    int rowIndex(int id) const;

    // The id of row `row` (in range).
    int rowId(int row) const;

    // The index column's position, and whether it hides a base column.
    int  indexColumn() const { return d_indexPosition; }
    bool isReplacing() const { return d_replacing; }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override { return d_outOfStep ? 0 : d_base->numRows(); }
    int  numColumns() const override { return d_viewColumnCount; }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int column) const override;
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    bool isInRange(int row, int column) const
    {
        return row >= 0 && row < numRows() && column >= 0
               && column < d_viewColumnCount;
    }

    // Finds the index column's place in the base's current columns.
    void resolveIndexColumn();

    // The body of `processEvent`: the view follows `event` and emits its
    // own event.
    void processBaseEvent(const tukt::TableEvent &event);

    // Makes every record anew from the base (fresh ids: ids are never
    // reused), then emits the whole view replaced (`emitReplacement`).
    void resynchronize(const tukt::TableEvent &event,
                       int                     previousRows,
                       int                     previousColumns);

    // Frees every record and shows no row until the next base event makes
    // them (`d_outOfStep`), emitting the `previousRows` rows deleted and a
    // change of columns (nothing when both are empty); allocates nothing
    // of its own.
    void dropRows(const tukt::TableEvent &event,
                  int                     previousRows,
                  int                     previousColumns);

    // Emits view rows [0, previousRows) deleted and every row shown now
    // inserted; when `event` changes columns, the `previousColumns`
    // columns deleted and every column now inserted too.
    void emitReplacement(const tukt::TableEvent &event,
                         int                     previousRows,
                         int                     previousColumns);

    tukb::NullTable                d_nullBase;  // stands in for none
    kyrma::ManagedPtr<tukp::Table> d_base;
    std::pmr::string               d_indexColumnName;
    bool                           d_replacing;
    IndexedViewItemInfoFactory     d_factory;
    tukxi::BaseViewMapping         d_mapping;
    tukp::ColumnInfo               d_indexColumnInfo;
    int                            d_viewColumnCount;
    int                            d_indexPosition;
    // Whether the event of the base event in hand went out, and whether a
    // failed event left no records (`dropRows`).
    bool                           d_emitted   = false;
    bool                           d_outOfStep = false;
};

}  // namespace tukx

#endif
