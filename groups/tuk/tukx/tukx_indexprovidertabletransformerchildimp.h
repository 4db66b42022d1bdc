#ifndef INCLUDED_TUKX_INDEXPROVIDERTABLETRANSFORMERCHILDIMP
#define INCLUDED_TUKX_INDEXPROVIDERTABLETRANSFORMERCHILDIMP

// A child table of an index provider (`tukx::IndexProviderTableTransformer`):
// the base rows whose value in one key column equals one key value, in base
// order, with all of the base's columns.  It keeps the ascending list of
// the base rows it shows and a view mapping; the provider keeps both up to
// date while it processes a base event, and when the provider passes the
// event on, the child emits the change accumulated in its mapping (also
// when it is empty).
//
// A child can outlive its provider: it then behaves as an empty table
// (0 rows, 0 columns; checked reads give -1 or null, checked writes -1,
// unchecked calls do nothing) and its release no longer calls back.
//
// Thread safety: one thread at a time, the provider's.

#include <tukx_indexprovidertabletransformerrowlist.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tukxi_viewmapping.h>

#include <tukp_columninfo.h>

#include <tukt_cellrange.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

class IndexProviderTableTransformer;

class IndexProviderTableTransformerChildImp final
: public tukpi::TableTransformerPartialImp {
  public:
    // An empty child of `provider`, which it observes, on `basicAllocator`
    // (null: the default allocator), its row list on `rowsAllocator` when
    // one is given (shared: the child may outlive the provider).
    explicit IndexProviderTableTransformerChildImp(
        IndexProviderTableTransformer    *provider,
        std::shared_ptr<kyrma::Allocator> rowsAllocator  = nullptr,
        kyrma::Allocator                 *basicAllocator = nullptr);

    // Stops observing the provider when there still is one.
    ~IndexProviderTableTransformerChildImp() override;

    // The provider, null once it was destroyed.
    IndexProviderTableTransformer *provider() const { return d_provider_p; }

    // Called by the provider's destructor.
    void detachProvider() { d_provider_p = nullptr; }

    // The base rows shown, ascending; the provider's to edit.  A short
    // list in a plain array, a long one in blocks: a row joining or
    // leaving a long child moves one block's worth of rows.
    IndexProviderTableTransformerRowList       &rowList() { return d_rows; }
    const IndexProviderTableTransformerRowList &rowList() const { return d_rows; }

    // The change not yet emitted, the provider's to add to in the order
    // of the mapping's cycle; each call marks the child as changed.  One
    // run of deleted or inserted rows or one cell range alone is held
    // apart from the mapping: it is the event the mapping would build.
    void applyColumnChanges(const tukt::TableEvent &event);
    void applyRowChanges(const tukt::TableEvent &event);
    void addCellUpdates(const tukt::TableEvent &event);

    // `applyRowChanges` of the one deleted (`deletes`) or inserted row
    // `row`, and `addCellUpdates` of the columns `columnStart` to
    // `columnStart + columnCount` (at least one) of row `row`: inline up
    // to the hold, which most of a write's changes end in.  The parts come
    // as ints and are stored one by one: a range built in memory by the
    // caller and copied whole would be read before its parts' stores
    // reached the cache, and wait for them.
    void applyRow(int row, bool deletes)
    {
        if (!d_mappingUsed && d_held == e_NOTHING) {
            d_mappingChanged    = true;
            d_held              = deletes ? e_DELETES : e_INSERTS;
            d_heldRows.position = row;
            d_heldRows.count    = 1;
            return;
        }
        applyRowToMapping(row, deletes);
    }
    void addCellsOfRow(int row, int columnStart, int columnCount)
    {
        if (!d_mappingUsed && d_held == e_NOTHING) {
            d_mappingChanged         = true;
            d_held                   = e_CELLS;
            d_heldCells.rowStart     = row;
            d_heldCells.rowCount     = 1;
            d_heldCells.columnStart  = columnStart;
            d_heldCells.columnCount  = columnCount;
            return;
        }
        addCellsOfRowToMapping(row, columnStart, columnCount);
    }

    // Starts a new change from the current rows and columns; the child
    // counts as changed.
    void resetChange();

    // The base row of child row `row` (inside the child).
    int baseRow(int row) const { return d_rows[row]; }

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
    // Runs of consecutive base rows, in one call of the provider's.
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    // Emits the change accumulated in the mapping and starts a new one.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // `setEventPending` and `processEvent` of a provider's event of
    // `version` (all the child reads of it), inline: the provider's walk
    // calls its children without the virtual calls, the version read once
    // for all of them.  The child's events there are steady (a constant
    // empty one, or the held change's in the frame of its emission), so
    // its only observer is called without a walk's count
    // (`announceSteadily`, `emitSteadyEvent`); the virtual calls keep the
    // counted ones.
    void takeProviderAnnouncement()
    {
        setPending(true);
        announceSteadily();
    }
    void takeProviderEvent(int version) { deliverProviderEvent<true>(version); }
    // The events of `takeTopProviderEvent`, by held kind: an empty one, or
    // the one range copied from the hold (the hold may change while the
    // event is delivered, these not).  Kept by the walk, one set for all
    // its children: it calls them one after the other, and a child dropped
    // during its own call leaves them intact.
    struct KeptEvents {
        tukt::IndexRange rows{0, 0};
        tukt::CellRange  cells{0, 0, 0, 0};
        tukt::TableEvent events[4];

        KeptEvents();
        KeptEvents(const KeptEvents &)            = delete;
        KeptEvents &operator=(const KeptEvents &) = delete;
    };
    // `takeProviderEvent` from the provider's walk outside any other (so
    // never while a delivery of `*kept` is under way): the event, empty
    // or the held change, is one of `*kept` chosen by the held kind
    // without a branch.  Most children of a write are untouched and one or
    // two at random are not: a branch on that mispredicts about once per
    // write and changed child.
    void takeTopProviderEvent(int version, KeptEvents *kept)
    {
        // One compare of the changed mark and the held kind together: a
        // change without a hold goes through the mapping.  Apart, the
        // compiler tests the mark alone first, the branch to avoid.
        const unsigned state = unsigned(d_mappingChanged) * 4 + unsigned(d_held);
        if (__builtin_expect((state == 4) | (unsigned(version) > 1), 0)) {
            takeProviderEventApart(version);
            return;
        }
        setPending(false);
        const Held held = d_held;
        kept->rows      = d_heldRows;
        kept->cells     = d_heldCells;
        // An untouched child keeps its start; a held change starts anew
        // from the current rows (`restartChange`: no held change changes
        // the columns).  The mask is opaque to the compiler, which would
        // make the choice a branch on the held kind again.
        const int rows = countRows();
        int       mask = -int(held != e_NOTHING);
        asm("" : "+r"(mask));
        d_startRows += (rows - d_startRows) & mask;
        d_mappingChanged = false;
        d_mappingUsed    = false;
        d_held           = e_NOTHING;
        tukt::TableEvent &out = kept->events[held];
        out.version           = version;
        emitSteadyEvent(out);
    }
    // `takeProviderEvent`, out of line: the rare ways of
    // `takeTopProviderEvent` keep its code small.
    [[gnu::noinline]] void takeProviderEventApart(int version);
    // `processEvent` of a provider's event of `version`, inline.
    void takeLoneProviderEvent(int version) { deliverProviderEvent<false>(version); }

  private:
    enum Held { e_NOTHING, e_DELETES, e_INSERTS, e_CELLS };

    // The events of the children an event did not concern, one per
    // version: made once, not per child and event.
    static constexpr tukt::TableEvent k_EMPTY_EVENTS[] = {tukt::TableEvent(0),
                                                          tukt::TableEvent(1)};

    // `processEvent` of a provider's event of `version`, its emissions
    // steady (`STEADY`: `emitSteadyEvent`) or counted (`emitProcessEvent`).
    template <bool STEADY>
    void deliverProviderEvent(int version)
    {
        setPending(false);
        if (!d_mappingChanged) {
            // The event did not concern this child: nothing to derive.
            if (unsigned(version) <= 1) {
                emitChange<STEADY>(k_EMPTY_EVENTS[version]);
                return;
            }
            emitEmptyOf(version);
            return;
        }
        if (d_held != e_NOTHING) {
            emitHeldChange<STEADY>(version);
            return;
        }
        emitMappingChange(version);
    }

    // Emits `event`, steady or counted as `deliverProviderEvent` does.
    template <bool STEADY>
    void emitChange(const tukt::TableEvent &event)
    {
        if constexpr (STEADY) {
            emitSteadyEvent(event);
        }
        else {
            emitProcessEvent(event);
        }
    }

    // Emits an event of `version` with every part empty.
    [[gnu::noinline]] void emitEmptyOf(int version);

    bool isInRange(int row, int column) const;

    // `resetChange` with `columns` the column count of the new start.  In
    // line: every emission of a held change makes it.
    void restartChange(int columns)
    {
        d_mappingChanged = true;
        d_mappingUsed    = false;
        d_held           = e_NOTHING;
        d_startRows      = countRows();
        d_startColumns   = columns;
    }

    // `numRows`, in line.
    int countRows() const { return d_provider_p ? d_rows.size() : 0; }

    // `applyRow` and `addCellsOfRow` past the hold: through the event of
    // the one range.
    [[gnu::noinline]] void applyRowToMapping(int row, bool deletes);
    [[gnu::noinline]] void addCellsOfRowToMapping(int row, int columnStart, int columnCount);

    // The mapping, reset to the start of the change if it is not yet,
    // holding the change held apart.
    tukxi::ViewMapping &usedMapping();

    // Emits the change held apart, or the one the mapping builds, as an
    // event of `version`, and starts a new change.  The mapping's is apart
    // from `processEvent`, whose usual paths then need no scratch.
    template <bool STEADY>
    void                   emitHeldChange(int version);
    [[gnu::noinline]] void emitMappingChange(int version);

    IndexProviderTableTransformer *d_provider_p;
    // Held while the row list is: it may hold the list's blocks.
    std::shared_ptr<kyrma::Allocator> d_rowsAllocator;
    IndexProviderTableTransformerRowList d_rows;
    tukxi::ViewMapping             d_mapping;
    tukp::ColumnInfo               d_noColumn;
    bool                           d_mappingChanged;
    // The mapping is reset when first used, to the counts of the start.
    bool                           d_mappingUsed;
    int                            d_startRows;
    int                            d_startColumns;
    Held                           d_held;
    tukt::IndexRange               d_heldRows;
    tukt::CellRange                d_heldCells;
};

}  // namespace tukx

#endif
