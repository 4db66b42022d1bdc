#ifndef INCLUDED_TUKX_ROWCHANGEBUFFERTABLETRANSFORMER
#define INCLUDED_TUKX_ROWCHANGEBUFFERTABLETRANSFORMER

// A view over one base table that can hold its row set and row order
// still.  Passing (the initial state), reads go to the base and base events
// are re-emitted unchanged.  Between `startBuffering` and `releaseBuffer`
// the view keeps the rows it had at the start, in that order, with a copy
// of their values: base row deletes, moves and inserts are not shown, but
// column changes and cell updates of rows still shown are applied to the
// copy and emitted at once, at the rows' frozen positions.
// `releaseBuffer` emits one event that brings the rows in line with the
// base.
//
// A failure while buffering, before the view's event of a base event goes
// out (no memory, say), takes the copy anew from the base, the rows frozen
// as they stand then, and replaces the view's rows in one event; when that
// fails too, the view shows no row until the next base event takes the copy
// again (or `releaseBuffer` shows every base row).
//
// The view owns its base and observes it until destruction.  Thread
// safety: one thread at a time.
//
//   tukx::RowChangeBufferTableTransformer view(allocator, std::move(base));
//   view.startBuffering();     // the rows stand still
//   view.releaseBuffer();      // one event: the base's row changes

#include <tukpi_tabletransformerpartialimp.h>

#include <tukxi_baseviewmapping.h>
#include <tukxi_indexmap.h>

#include <tukb_nulltable.h>
#include <tukb_rowstore.h>

#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

namespace tukx {

// Makes the plain {base row, view row} records of the view's mapping from
// a multipool of its own, released at once when the factory goes.
class RowChangeBufferTableTransformerItemInfoFactory
: public tukxi::BaseViewMappingItemInfoFactory {
  public:
    explicit RowChangeBufferTableTransformerItemInfoFactory(
        kyrma::Allocator *basicAllocator = nullptr);
    ~RowChangeBufferTableTransformerItemInfoFactory() override;

    tukxi::BaseViewMappingItemInfo *createItem(int baseIndex,
                                               int viewIndex) override;
    void destroyItem(tukxi::BaseViewMappingItemInfo *item) override;

  private:
    kemma::MultipoolAllocator d_pools;
};

class RowChangeBufferTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    // Takes over `base` (null: an empty table, logged) and observes it.
    RowChangeBufferTableTransformer(kyrma::Allocator              *basicAllocator,
                                    kyrma::ManagedPtr<tukp::Table> base);
    ~RowChangeBufferTableTransformer() override;

    // Nothing when buffering; otherwise copies the base's cells and
    // freezes the rows.  No event.  A failure (no memory, say) leaves the
    // view passing, holding no copy.
    void startBuffering();

    // Nothing when not buffering; otherwise emits the row deletes, moves
    // and inserts since `startBuffering` (nothing when there are none) and
    // passes again.  A failure before the event goes out leaves the view
    // buffering as it was.
    void releaseBuffer();

    bool isBuffering() const { return d_buffering; }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    int  numRows() const override;
    int  numColumns() const override { return d_base->numColumns(); }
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
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    bool isStored(int row, int column) const
    {
        return row >= 0 && row < d_store.numRows() && column >= 0
               && column < d_store.numColumns();
    }

    // What `processEvent` does while buffering.
    void translate(const tukt::TableEvent &incoming);

    // Empties the mapping, returning the records of deleted rows too.
    void dropMapping();

    // Frees the copy and empties the mappings; allocates nothing.
    void releaseCopy();

    // Takes the copy anew from the base, the rows frozen as they stand now,
    // then emits `event`'s column changes with the whole view replaced: its
    // `previousRows` rows deleted, every row shown now inserted.
    void resynchronize(const tukt::TableEvent &event, int previousRows);

    // Frees the copy and the mappings and shows no row until the next base
    // event takes the copy again (`d_outOfStep`), emitting `event`'s column
    // changes with the `previousRows` rows deleted (nothing when both are
    // empty); allocates nothing of its own.
    void dropCopy(const tukt::TableEvent &event, int previousRows);

    // Emits `event`'s column parts with view rows [0, deleted) deleted and
    // [0, inserted) inserted; allocates nothing of its own.
    void emitReplacement(const tukt::TableEvent &event, int deleted, int inserted);

    tukb::NullTable                                d_nullBase;
    kyrma::ManagedPtr<tukp::Table>                 d_base;
    bool                                           d_buffering;
    tukb::RowStore                                 d_store;
    tukxi::IndexMap                                d_rowMap;
    RowChangeBufferTableTransformerItemInfoFactory d_factory;
    tukxi::BaseViewMapping                         d_mapping;
    // Whether the event of the base event in hand went out, and whether a
    // failed event left no copy while buffering (`dropCopy`).
    bool                                           d_emitted   = false;
    bool                                           d_outOfStep = false;
};

}  // namespace tukx

#endif
