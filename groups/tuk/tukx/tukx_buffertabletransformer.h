#ifndef INCLUDED_TUKX_BUFFERTABLETRANSFORMER
#define INCLUDED_TUKX_BUFFERTABLETRANSFORMER

// A view that keeps its own copy of its base table's cells and columns and
// can hold the base's changes back.  While it is not buffering it follows
// every base event at once: it applies the event to its copy (moves of both
// encodings) and passes it on.  While it is buffering it shows the copy as
// it was when buffering began, folds every base event into one pending
// change, refuses checked writes with -2 ("Unable to set the value at (r,
// c) since this BufferView is buffering!") and stays silent towards its
// observers, announcements included; disabling buffering applies the
// folded change to the copy and emits it as one event.  Buffering is a
// state, not a count: enabling twice, then disabling once, ends it (a
// flush per publication).  With smart updates on,
// the cell updates it passes on name only the cells whose value changed.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::BufferTableTransformer view(allocator, std::move(base));
//   view.setSmartUpdates(true);
//   view.enableBuffering();
//   ...                           // base edits: the view stays as it was
//   view.disableBuffering();      // one event with all of them

#include <tukxi_tablestoragesmartvisitor.h>
#include <tukxi_viewmapping.h>

#include <tukx_uniquetabletransformer.h>

#include <tukb_nulltable.h>
#include <tukb_rowstore.h>
#include <tukb_storedtable.h>

#include <tukpi_chainshape.h>
#include <tukpi_columnset.h>
#include <tukpi_tabletransformerpartialimp.h>

#include <kyrma_managedptr.h>

#include <tukt_cellrange.h>

#include <memory_resource>
#include <vector>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tukxi {
class CellUpdateSet;
}

namespace tukx {

class FilterTableTransformer;

class BufferTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    // Takes over `base` (null: an empty table, logged), copies its cells and
    // columns and observes it; not buffering, smart updates off.  On
    // `basicAllocator` (null: the default).
    BufferTableTransformer(kyrma::Allocator              *basicAllocator,
                           kyrma::ManagedPtr<tukp::Table> base);

    ~BufferTableTransformer() override;

    // Starts holding base changes back (nothing when already buffering).
    void enableBuffering();

    // Ends buffering and emits the folded change, if any arrived.
    void disableBuffering();

    bool isBuffering() const { return d_buffering; }
    bool changesPending() const { return d_changesPending; }
    bool smartUpdates() const { return d_smartUpdates; }
    // Part of a chain's shape: a view that passes every cell on takes none
    // in line.
    void setSmartUpdates(bool value)
    {
        d_smartUpdates = value;
        tukpi::ChainShape::advance();
    }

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
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Raises the pending flag; passes the announcement on only while not
    // buffering.
    void setEventPending(const tukp::Table *table) override;

    // Follows (or, while buffering, folds) the base's event.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // `processEvent` of the base's event of the one cell (`row`, `column`)
    // without that event (`tukpi::TableTransformerPartialImp`), with smart
    // updates on and not buffering; false, nothing done, otherwise (the
    // event then comes).
    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override;

    // The kind a column select view below this one knows it by
    // (`tukpi::TableTransformerPartialImp::chainKind`): its take of a cell
    // then calls `takeChainedCell` in line.
    static constexpr std::uint8_t k_CHAIN_KIND = 2;

    // `takeBaseCell` in line: the view above, a unique view, is called the
    // same way when it is one (`emitChainedCell`).
    [[gnu::always_inline]] bool takeChainedCell(int row, int column, const tukpi::CellSource &source)
    {
        if (isInstrumented() || !takesChainedCells()) {
            return false;
        }
        setPending(false);
        d_rows.prefetchCell(row, column);  // as `processEvent` does
        CellUpdateScope processing(this);
        if (readBackCell(row, column, source)) {
            emitChainedEmptyEvent<UniqueTableTransformer>();
        }
        else {
            emitOwnChainedCell<UniqueTableTransformer>(row, column);
        }
        return true;
    }

    // `processEvent` of the base's empty event without it: the event
    // passed on (`tukpi::TableTransformerPartialImp`); false, nothing done,
    // while the view buffers or is instrumented.
    bool takeEmptyEvent() override;

    // `takeEmptyEvent` in line, as `takeChainedCell`.
    [[gnu::always_inline]] bool takeChainedEmptyEvent()
    {
        if (isInstrumented() || d_buffering) {
            return false;
        }
        // What `processEvent` does, not buffering.
        passOnChainedEmptyEvent<UniqueTableTransformer>();
        return true;
    }

    // The counters, with what a filter below keeps of them added first.
    const tukp::TableStatistics *statistics() const override;

  private:
    // A filter under a column select below this view takes a cell through
    // it in the filter's one routine, with this view's hop in line there
    // (`FilterTableTransformer::takeCellThroughChain`).
    friend class FilterTableTransformer;

    // Whether `takeChainedCell` takes a cell, apart from the view's
    // instrumentation (which the select's chained view of it rules out).
    bool takesChainedCells() const { return d_smartUpdates && !d_buffering; }

    // Reads base cell (`row`, `column`) into the copy from where `source`
    // says it is; true when it kept its value.  Inline in the view's own
    // code, its only caller.
    [[gnu::always_inline]] bool readBackCell(int row, int column, const tukpi::CellSource &source)
    {
        // Its new value read as for any event, and compared with the copy's.
        // A cell read straight from the bottom table is compared and stored
        // without a visitor: what its visit would do, and no more.
        if (const kemd::Datum *value = countAndReadBack(source)) {
            return storeReadBack(row, column, *value);
        }
        return readBackThroughTable(row, column, source);
    }

    // Stores `value` into the copy's cell (`row`, `column`) unless the cell
    // equals it, and whether it did, as
    // `tukxi::TableStorageSmartVisitor::storeUnlessEqual`: two integers
    // (the usual cell of a write) compared and stored in line, any other
    // pair through it.
    [[gnu::always_inline]] bool storeReadBack(int row, int column, const kemd::Datum &value)
    {
        kemd::Datum &cell = d_rows.cellToWrite(row, column);
        if (value.isPlainInteger() && cell.isPlainInteger()) {
            if (cell.word() == value.word()) {
                return true;
            }
            cell = kemd::Datum::fromRepresentation(value.word());
            return false;
        }
        return storeOtherReadBack(row, column, value);
    }

    // `storeReadBack` of any other pair, apart.
    [[gnu::noinline]] bool storeOtherReadBack(int row, int column, const kemd::Datum &value);

    // `source.countAndRead()`, the hops counted in line and the read of a
    // basic table's cell, the usual bottom, made without its call.
    [[gnu::always_inline]] static const kemd::Datum *countAndReadBack(const tukpi::CellSource &source)
    {
        using Basic = tukb::StoredTable<tukb::RowStore>;
        const tukpi::CellSource *hop = &source;
        for (; hop->statistics; hop = hop->below) {
            tukpi::CellSource::countHopVisit(hop->statistics);
        }
        if (hop->read == &Basic::readVisitedCell) {
            return Basic::readVisitedCell(hop->table, hop->row, hop->column);
        }
        return hop->read ? hop->read(hop->table, hop->row, hop->column) : nullptr;
    }

    // `readBackCell` of a cell that `source` cannot hand over at once: a
    // visit of the bottom table.  Apart, so that the usual read-back makes
    // no frame of its own in its callers.
    [[gnu::noinline]] bool readBackThroughTable(int                      row,
                                                int                      column,
                                                const tukpi::CellSource &source);

  protected:
    // Applies `event` to the copy; with smart updates on, the cells whose
    // value changed are appended to `*changed` (one cell each, in the order
    // read), and the answer tells whether they replace the event's cell
    // updates (some reported cell kept its value).
    bool applyToCopy(std::pmr::vector<tukt::CellRange> *changed,
                     const tukt::TableEvent            &event,
                     kyrma::Allocator                  *scratch);

    // Emits `event`, its cell updates replaced by the cells of `changed`
    // (as disjoint rectangles) when `replace`.
    void emitApplied(const tukt::TableEvent            &event,
                     bool                               replace,
                     std::pmr::vector<tukt::CellRange> *changed,
                     kyrma::Allocator                  *scratch);

    bool isInRange(int row, int column) const;

    // Points the filter under a column select base at `d_rows`, when the
    // base is such a select (`d_filterBelow_p`).
    void tellFilterBelow();

    tukb::NullTable                d_nullBase;
    kyrma::ManagedPtr<tukp::Table> d_base;
    bool                           d_buffering;
    bool                           d_changesPending;
    bool                           d_smartUpdates;
    tukb::RowStore                 d_rows;
    tukpi::ColumnSet               d_columns;
    tukxi::ViewMapping             d_mapping;
    // The filter under the column select this view is built over, told of
    // `d_rows` (`FilterTableTransformer::setCopyAbove`); null otherwise.
    FilterTableTransformer        *d_filterBelow_p = nullptr;
    // The filter below that keeps some of the counters, if any.
    HeldCounts                     d_heldCounts;
};

}  // namespace tukx

#endif
