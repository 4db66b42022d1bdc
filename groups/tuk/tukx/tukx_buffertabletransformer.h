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

#include <kyrs_assert.h>

#include <tukt_cellrange.h>

#include <cstdint>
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

class BufferTableTransformer : public tukpi::TableTransformerPartialImp,
                               private tukb::StoredTable_CellHolder {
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

    bool isBuffering() const { return d_buffering & k_BUFFERING; }

    // The copy rows whose cell of one column the view left as it was, the
    // table below holding the current one (a filter's chain carries writes
    // so, `tukb::StoredTable_CellHolder`): for tests and diagnostics.
    int heldRowCount() const { return int(d_heldRows.size()); }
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
        settleHeldCells();
        setPending(false);
        d_rows.prefetchCell(row, column);  // as `processEvent` does
        CellUpdateScope processing(this);
        bool            kept;
        try {
            kept = readBackCell(row, column, source);
        }
        catch (...) {
            recoverCellCopy();
            throw;
        }
        if (kept) {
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

    using Basic = tukb::StoredTable<tukb::RowStore>;

    // The read-back of a write the filter carries through the chain to
    // copy cell (`row`, `column`), `value` read at cell (`baseRow`,
    // `baseColumn`) of the basic table `base`: true when the cell kept its
    // value.  While this view holds
    // the source's cells of its column, the write is compared with the old
    // cell its table kept (this write's: the filter takes each write of
    // its base as it comes), and the copy's cell is left as it was, the
    // row marked as one whose cell below is current (`d_heldRows`): a
    // write then touches no line of the copy.  Else as `storeReadBack`,
    // and the hold begins.
    [[gnu::always_inline]] bool holdReadBack(int                row,
                                             int                column,
                                             const kemd::Datum &value,
                                             Basic             *base,
                                             int                baseRow,
                                             int                baseColumn)
    {
        // A hold of this table is always of the chain's column: only the
        // filter's carry begins one, and the filter settles its base's
        // holder before it keeps a chain of another column or shown index.
        if (base == d_heldBase_p) [[likely]] {
            KYRS_ASSERT(column == d_heldShown && baseColumn == d_heldColumn);
            markHeld(row, baseRow);
            bool same = false;
            if (comparesHeldIntegers(value, base, &same)) {
                return same;
            }
            // By its word: the old cell is made again there, not stored
            // in this frame for the call.
            return isEqualHeldOther(base->lastHeldWrite().oldWord, value, base);
        }
        return storeAndHold(row, column, value, base, baseColumn);
    }

    // For the filter's usual carried write: whether `value`, read for the
    // held write of `base` (which this view holds), and the old cell are
    // both plain integers, `*same` then whether they are equal.  Nothing
    // is marked: the caller marks the row (`markHeld`), as `holdReadBack`.
    [[gnu::always_inline]] bool comparesHeldIntegers(const kemd::Datum &value,
                                                     const Basic       *base,
                                                     bool              *same) const
    {
        const kemd::Datum before =
            kemd::Datum::fromRepresentation(base->lastHeldWrite().oldWord);
        if (value.isPlainInteger() && before.isPlainInteger()) [[likely]] {
            *same = before.word() == value.word();
            return true;
        }
        return false;
    }

    // Whether the copy's cell (`row`, `column`) is one left as it was.
    bool isHeld(int row, int column) const
    {
        return d_heldBase_p && column == d_heldShown && unsigned(row) < d_heldBitCount
               && (d_heldBits[unsigned(row) >> 6] >> (row & 63) & 1);
    }

    // Whether the view holds cells of `table`.
    bool holds(const tukp::Table *table) const { return d_heldBase_p == table; }

    // Marks copy row `row`, whose cell below is base row `baseRow`'s.
    void markHeld(int row, int baseRow)
    {
        std::uint64_t      &word = d_heldBits[unsigned(row) >> 6];
        const std::uint64_t bit  = std::uint64_t(1) << (row & 63);
        if (!(word & bit)) {
            word |= bit;
            d_heldRows.push_back(HeldRow{row, baseRow});
        }
    }

    // The copy's held cells brought up to date and the hold ended, when
    // the view holds any: before anything reads or changes the copy.
    void settleHeldCells()
    {
        if (d_heldBase_p) {
            settleHeld(nullptr);
        }
    }

    // The same for the reads, which change no value the view shows.
    void settleHeldCells() const { const_cast<BufferTableTransformer *>(this)->settleHeldCells(); }

    // `tukb::StoredTable_CellHolder`: copies each held row's cell from the
    // table below (`untaken`'s old cell for its own) and ends the hold.
    void settleHeld(const tukb::StoredTable_HeldWrite *untaken) override;

    // `holdReadBack` when the view holds no cell of this write's table and
    // column yet: any other hold settled, the write read back into the
    // copy, and the hold of this one begun.
    [[gnu::noinline]] bool storeAndHold(int                row,
                                        int                column,
                                        const kemd::Datum &value,
                                        Basic             *base,
                                        int                baseColumn);

    // Makes room for a hold of `rows` copy rows: the bits, and the list's
    // room for every row, so that marking a row never asks for memory.
    // False, no hold to begin, when the memory is not there.
    [[gnu::noinline, gnu::cold]] bool makeHoldRoom(unsigned rows);

    // Whether the held write's `value` equals its old cell, the word
    // `oldWord` of a cell that holds no block, apart.  An equal value of
    // another form (another type, a zero of the other sign) leaves the
    // copy's cell as it was, which its base then no longer holds: the hold
    // is settled, this row's cell the old one, and none begins again.
    [[gnu::noinline]] bool isEqualHeldOther(std::uint64_t      oldWord,
                                            const kemd::Datum &value,
                                            Basic             *base);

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

    // `readBackThroughTable` of the basic table `base`'s own cell
    // (`baseRow`, `baseColumn`): its source made here, apart from the
    // carried write that seldom needs it.
    [[gnu::noinline]] bool readBackThroughTable(int    row,
                                                int    column,
                                                Basic *base,
                                                int    baseRow,
                                                int    baseColumn);

  protected:
    // Applies `event` to the copy; with smart updates on, the cells whose
    // value changed are appended to `*changed` (one cell each, in the order
    // read), and the answer tells whether they replace the event's cell
    // updates (some reported cell kept its value).
    bool applyToCopy(std::pmr::vector<tukt::CellRange> *changed,
                     const tukt::TableEvent            &event,
                     kyrma::Allocator                  *scratch);


    bool isInRange(int row, int column) const;

    // The copy made again from the base, and one event that replaces the
    // `rows` rows and `columns` columns observers last saw: after a failure
    // while applying an event to the copy, before the view's event went
    // out, and for the first event while out of step.  If the making fails
    // too, the copy is left empty (out of step), the event says so, and the
    // failure propagates.
    [[gnu::cold]] void recoverCopy(int rows, int columns);

    // `recoverCopy` after a cell's read-back into the copy failed (a long
    // text), however the cell came: before the view's event, so the rows
    // and columns observers saw are the copy's.
    [[gnu::cold, gnu::noinline]] void recoverCellCopy();

    // The copy made again from the base, any hold ended; out of step no more.
    void rebuildCopy();

    // The replacement event: the `rows` rows and `columns` columns
    // observers saw removed, and the copy's inserted.
    void emitReplacement(int rows, int columns);

    // Sets `*out` to `event`, its cell updates replaced by the cells of
    // `changed` (as disjoint rectangles) when `replace`: the event to emit.
    void buildApplied(tukt::TableEvent                  *out,
                      const tukt::TableEvent            &event,
                      bool                               replace,
                      std::pmr::vector<tukt::CellRange> *changed,
                      kyrma::Allocator                  *scratch);

    // Points the filter under a column select base at `d_rows`, when the
    // base is such a select (`d_filterBelow_p`).
    void tellFilterBelow();

    tukb::NullTable                d_nullBase;
    kyrma::ManagedPtr<tukp::Table> d_base;
    // `k_BUFFERING` while buffering; `k_OUT_OF_STEP` while the copy is
    // left empty after a failed rebuild, until the next base event (or the
    // flush) makes it again; `k_CHANGE_LOST` while buffering once a base
    // event could not be folded into `d_mapping` (which then tells nothing:
    // the flush makes the copy again).  Any bit turns the fast paths away.
    static constexpr std::uint8_t k_BUFFERING   = 1;
    static constexpr std::uint8_t k_OUT_OF_STEP = 2;
    static constexpr std::uint8_t k_CHANGE_LOST = 4;
    std::uint8_t                   d_buffering;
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

    // A copy row left as it was and the base row whose cell is current.
    struct HeldRow {
        int row;
        int baseRow;
    };

    // The table whose cells of column `d_heldColumn` this view holds
    // (`holdReadBack`), at copy column `d_heldShown`; a bit a copy row
    // (`d_heldBitCount` of them) and the rows marked, in mark order.
    Basic                          *d_heldBase_p   = nullptr;
    int                             d_heldColumn   = -1;
    int                             d_heldShown    = -1;
    unsigned                        d_heldBitCount = 0;
    std::pmr::vector<std::uint64_t> d_heldBits;
    std::pmr::vector<HeldRow>       d_heldRows;

    // Whether some cell of the copy keeps a value equal to its base's in
    // another form (an equal write left it as it was): a hold reads the
    // base's cells for the copy's, so none begins once this is so.
    bool                            d_copyDiffers  = false;
};

}  // namespace tukx

#endif
