#ifndef INCLUDED_TUKPI_TABLEPARTIALIMP
#define INCLUDED_TUKPI_TABLEPARTIALIMP

// What every table does the same way, whatever holds its cells:
// transactions, the observer list, the delivery of events, the merging of
// a transaction's events into one, the default `visitCellValues`, the
// statistics and the instrumentor.  It is instantiated for `tukp::Table`
// (the base of the views) and for `tukp::MutableTable` (the base of the
// stored tables); a concrete table supplies the cell operations and
// announces every change through `emitProcessEvent`.
//
// Delivery: outside a transaction an event goes to the observers at once;
// with two or more observers each is first told `setEventPending`, with
// one it is not.  Inside a transaction the events are folded into the
// table's view mapping and the outermost `endTransaction` delivers one
// event for all of them (also an empty one) to every observer that was
// told `setEventPending` at the outermost `beginTransaction`.  A
// transaction on a table without observers delivers nothing.  An observer
// added while a transaction is open gets the merged event of the changes
// made after it was added.
//
// An observer may add or remove observers from inside `processEvent` or
// `setEventPending` (script observers do, and may dispose a view): a
// removal during a walk of the list only silences the entry, which is
// unlinked when the outermost walk ends; an observer added during a walk
// is not called by it and gets the next announcement or event.
//
// Instrumentation: a table given an instrumentor of its own (not the
// do-nothing one) reports its operations to it and times its processing
// into the statistics' two time counters.  Without one the event path
// makes no call to an instrumentor and reads no clock: the time counters
// then stay as they are.
//
// Requires: `beginTransaction` and `endTransaction` paired (the depth never
// goes below 0: a contract check).  Thread safety: one thread at a time.
//
//   class MyTable : public tukpi::TablePartialImp<tukp::MutableTable> {
//       void setValue(int row, int column, const kemd::Datum &v) override
//       { store(row, column, v); emitProcessEvent(oneCellEvent(row, column)); }
//   };

#include <tukpi_cellsource.h>
#include <tukpi_chainshape.h>
#include <tukpi_nullinstrumentor.h>

#include <tukp_instrumentabletable.h>
#include <tukp_mutabletable.h>
#include <tukp_table.h>
#include <tukp_tableobserver.h>
#include <tukp_tablestatistics.h>

#include <tukxi_viewmapping.h>

#include <tukt_cellrange.h>
#include <tukt_span.h>
#include <tukt_tableevent.h>

#include <kyrs_assert.h>

#include <cstdint>
#include <type_traits>

namespace kyrma {
class Allocator;
}

namespace tukp {
struct CellWindow;
class Instrumentor;
class TableObserver;
class TableValueVisitor;
}

namespace tukt {
struct TableEvent;
}

namespace tukpi {

class TableObserverPartialImp;
class TableTransformerPartialImp;

template <class BASE>
class TablePartialImp : public BASE, public tukp::InstrumentableTable {
  public:
    TablePartialImp(const TablePartialImp &)            = delete;
    TablePartialImp &operator=(const TablePartialImp &) = delete;

    // Frees the observer list and the view mapping; the observers are not
    // told.
    ~TablePartialImp() override;

    void beginTransaction() override;
    void endTransaction() override;
    bool isTransactionActive() const override;

    void appendObserver(tukp::TableObserver *observer) override;
    void removeObserver(tukp::TableObserver *observer) override;

    // Reads every cell through `valuePtr`.
    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override;

    const tukp::TableStatistics *statistics() const override;

    void setInstrumentor(tukp::Instrumentor *instrumentor) override;

    // A view that keeps some counts of the tables it hands cells to and
    // adds them later, in one go, for a run of writes: each such table
    // has it settle them before its counters are read and before its
    // observers change (when a view above may be going away).
    class CountsHolder {
      public:
        // Adds every count it keeps to the tables' counters.
        virtual void settleCounts() = 0;

      protected:
        ~CountsHolder() = default;
    };

    // The holder of some of a table's counts, if any, kept by the table's
    // own class (a member of this one would move the members of every
    // table, and with them the cache lines a write touches).
    class HeldCounts {
      public:
        // `holder` (null: none) from now on; one it replaces settles first.
        void holdBy(CountsHolder *holder)
        {
            if (d_holder_p != holder) {
                settle();
                d_holder_p = holder;
            }
        }

        // The holder's counts added to the tables' counters.
        void settle() const
        {
            if (d_holder_p) {
                d_holder_p->settleCounts();
            }
        }

      private:
        CountsHolder *d_holder_p = nullptr;
    };

  protected:
    // No observers, no transaction, the do-nothing instrumentor, moves
    // version 0; the list and the view mapping on `basicAllocator` (null:
    // the default allocator).
    explicit TablePartialImp(kyrma::Allocator *basicAllocator = nullptr);

    // Announces `event`: folded into the transaction's event inside one
    // (dropped when the transaction has no observers), delivered at once
    // otherwise.  Inline up to the delivery: a view passing on an event
    // makes no call of its own for it.
    void emitProcessEvent(const tukt::TableEvent &event)
    {
        if (emitToSoleObserver(event)) {
            return;
        }
        if (d_transactionDepth <= 0 && !d_instrumented) {
            if (d_observerCount == 1 && d_walkDepth == 0) {
                // `notifyObservers` of one observer, which is told no
                // announcement: outside a walk every entry is live.
                d_pendingAnnounced = false;
                WalkGuard guard(this);
                d_sentinel.next->observer->processEvent(this, event);
                return;
            }
            notifyObservers(event);
            return;
        }
        emitFoldedOrTimed(event);
    }

    // `emitProcessEvent` of an event with every part empty (version 0): a
    // change that concerns none of the table's cells; the event is made
    // once, not cleared anew for each.  Outside a transaction, a delivery
    // and instrumentation it is first offered to the only observer when
    // that is a view that takes cells
    // (`TableTransformerPartialImp::takeEmptyEvent`): a write that a view
    // low in a chain does not show then passes the views above without an
    // event made at each.
    void emitEmptyEvent()
    {
        if (d_cellView_p && d_walkDepth == 0) {
            offerEmptyEvent();
            return;
        }
        // Another only observer in line too: a view low in a chain sends
        // the empty event for most of the writes it takes.
        if (emitToSoleObserver(k_EMPTY_EVENT)) {
            return;
        }
        emitProcessEvent(k_EMPTY_EVENT);
    }

    // Appends `observer` as `appendObserver` does, as one whose calls of a
    // walk `emitProcessEventDirect` and `emitCellUpdateDirect` make
    // through their `calls` argument: for a table that knows the type of
    // some of its observers (its own children) and calls them inline.
    void appendDirectObserver(tukp::TableObserver *observer)
    {
        appendObserverNode(observer, true);
    }

    // `emitProcessEvent` and `emitCellUpdate`, but a walk of the observers
    // calls those appended by `appendDirectObserver` through `calls`
    // (`calls.announce(observer)` for `setEventPending(this)`,
    // `calls.process(observer, event)` for `processEvent(this, event)`),
    // which must do what those virtual calls would; the others, and every
    // other path, as before.
    template <class CALLS>
    void emitProcessEventDirect(const tukt::TableEvent &event, const CALLS &calls)
    {
        if (d_transactionDepth <= 0 && !d_instrumented
            && !(d_observerCount == 1 && d_walkDepth == 0)) {
            notifyObserversWith(event, calls);
            return;
        }
        emitProcessEvent(event);
    }
    template <class CALLS>
    void emitCellUpdateDirect(int row, int column, const CALLS &calls)
    {
        if (d_transactionDepth > 0 || d_walkDepth != 0 || d_instrumented
            || d_observerCount < 2) {
            emitCellUpdate(row, column);
            return;
        }
        // Two or more observers: no cell view, and `deliverCellUpdate`
        // would notify them of its kept event.
        storeCellRange(&d_cellEventRange, row, column);
        notifyObserversWith(d_cellEvent, calls);
    }

    // `emitProcessEvent` of the event of the update of the one cell
    // (`row`, `column`): folded inside a transaction, else taken by the
    // only observer when that is a view that takes them
    // (`TableTransformerPartialImp::takeBaseCell`), or delivered through
    // an event the table keeps for it, unless a delivery is under
    // way (an observer writing back must not change the event the others
    // are yet to get) or the table is instrumented.
    void emitCellUpdate(int row, int column);

    // `emitCellUpdate` outside a transaction (after `foldCellUpdate` gave
    // false): no fold again, and no frame of its own on the usual path.
    void deliverCellUpdate(int row, int column);

    // `deliverCellUpdate` to the only observer, a view that may take the
    // cell (`d_cellView_p`): apart, so that the plain path keeps its small
    // frame (the view path holds the cell across the view's call).
    // First offered to the view whole (`takeOwnBaseCell`), with no frame
    // of this table's: most such views carry the cell up a chain they
    // know.
    [[gnu::noinline]] void deliverToCellView(int row, int column);

    // What `deliverToCellView` does when the view declines there: the
    // view asked `takeBaseCell` inside a walk, else sent the event.
    [[gnu::noinline]] void offerOwnCell(int row, int column);

    // `offerOwnCell` of `table`, one of this class: the decline the view
    // calls.
    static void offerOwnCellOf(tukp::Table *table, int row, int column);

    // `emitCellUpdate` of a cell this view took from its base and passes
    // on: a view taking it from this one reads it back at `source` (the
    // base's source, `CellSource::passedOn` by this view).  Apart from the
    // plain path, which keeps its code as it is.  Inline up to the view
    // above's call, in the view's own take of the cell: each hop then holds
    // one frame across the hops above it, not two.  Defined beside
    // `TableTransformerPartialImp`, which it calls.
    [[gnu::always_inline]] inline void emitTakenCell(int row, int column, const CellSource &source);

    // `emitCellUpdate` of this table's own cell, inline up to the view
    // above's call as `emitTakenCell` is: for a view that passes on a cell
    // of its own in its take of a base cell.  Defined beside
    // `TableTransformerPartialImp`.
    [[gnu::always_inline]] inline void emitCellUpdateInline(int row, int column);

    // The only observer, a view, asked to take the cell read at `source`,
    // else sent the cell's event: `deliverToCellView` and `emitTakenCell`.
    // Defined beside `TableTransformerPartialImp`, as `emitTakenCell`.
    [[gnu::always_inline]] inline void offerToCellView(int row, int column, const CellSource &source);

    // `emitEmptyEvent` to the only observer, a view (`d_cellView_p`): asked
    // to take the empty event, else sent it.  Apart, so that its callers
    // keep their frames.
    [[gnu::noinline]] void offerEmptyEvent();

    // Makes the sources of the one-cell updates this table hands to a view
    // (`deliverToCellView`) read the cell back through `read` (see
    // `CellSource::ReadCell`): for a table whose `visitCellValues` is a
    // read of its store that no class below overrides.  A change of the
    // shape of chains: a view above may have kept this table's read.
    void enableDirectCellReads(CellSource::ReadCell read)
    {
        d_readCell = read;
        ChainShape::advance();
    }

    // Makes this table one that offers its one-cell updates
    // (`emitOfferedCellUpdate`).  Only such a table keeps an offer target:
    // the others pay nothing for it on their deliveries.
    void enableCellOffers()
    {
        d_walkEnd |= k_OFFERS_CELLS;
        refreshOfferTarget();
        refreshSoleObserver();
    }

    // `emitCellUpdate`, but outside a transaction and a delivery, and
    // uninstrumented, first offered to the only observer's
    // `takeCellUpdate` when that observer takes them (a view writing into
    // a buffer that buffers), or taken into the run it holds open.  Inline
    // up to the delivery: such a pass of writes ends at the offer.  Stored tables, whose single observers
    // seldom take, keep to `emitCellUpdate`.
    void emitOfferedCellUpdate(int row, int column)
    {
        tukp::TableObserver *only = d_offerTarget_p;
        // The extension fails whenever the observer does not take cells.
        if (only && only->extendCellRun(this, row, column)) {
            // Taken as the delivery would have been, which clears the
            // announcement.
            d_pendingAnnounced = false;
            return;
        }
        offerCellUpdate(row, column);
    }

    // `emitOfferedCellUpdate` of the `count` cells from (`row`, `column`)
    // down when the only observer's open run ends just above them: taken
    // into it at once, and true; false, nothing done, otherwise (a table
    // that holds back the cells of a pass down a column hands them over
    // with it).
    bool extendOfferedCellRun(int row, int column, int count)
    {
        tukp::TableObserver *only = d_offerTarget_p;
        if (only && only->extendCellRunBy(this, row, column, count)) {
            d_pendingAnnounced = false;
            return true;
        }
        return false;
    }

    // `emitOfferedCellUpdate` of a cell the only observer's open run does
    // not take: apart, so that a pass extending the run makes no call.
    [[gnu::noinline]] void offerCellUpdate(int row, int column);

    // Inside a transaction, folds the update of the one cell (`row`,
    // `column`) as `emitProcessEvent` of an event of it alone would,
    // without making that event (most writes of a transaction are such),
    // and returns true; outside one returns false: the caller emits it.
    bool foldCellUpdate(int row, int column)
    {
        if (d_transactionDepth <= 0) {
            return false;
        }
        if (d_mappingInUse) {
            if (d_mappingOwed) {
                holdCellUpdate(row, column);
            }
            else {
                d_viewMapping.addCellUpdate(row, column);
            }
        }
        return true;
    }

    // `emitCellUpdate` of a table's own write of the one cell (`row`,
    // `column`), inside the table's counts: one read gives the mapping's
    // bit map while a followed transaction has it on (most writes of a
    // transaction), else the route, and one test tells which.
    void announceOwnCellUpdate(int row, int column)
    {
        const std::uintptr_t target = d_viewMapping.ownCellTarget();
        if (target >= k_FIRST_BITS_ADDRESS) {
            d_viewMapping.addOwnCellBit(target, row, column);
            return;
        }
        if (target == e_DELIVER_CELL) {
            // The sole observer outside a walk is the usual case: the
            // tests of `deliverCellUpdate` that it settles are not made
            // again.
            tukp::TableObserver *only = d_soleObserver_p;
            if (only && d_walkDepth == 0) {
                if (d_cellView_p) {
                    deliverToCellView(row, column);
                }
                else {
                    deliverToSoleObserver(only, row, column);
                }
                return;
            }
            deliverCellUpdate(row, column);
            return;
        }
        if (target == e_FOLD_CELL) {
            d_viewMapping.addCellUpdate(row, column);
        }
        else if (target == e_HOLD_CELL) {
            holdCellUpdate(row, column);
        }
    }

    // `deliverCellUpdate`'s one-observer path for `only`, the sole
    // observer, outside a walk and with no cell view: inline in the
    // table's write, so that the write stores no frame of a call of its
    // own.  Past the cache every store waits in line behind the cell's,
    // and fewer of them let more writes' misses overlap.
    void deliverToSoleObserver(tukp::TableObserver *only, int row, int column)
    {
        storeCellRange(&d_cellEventRange, row, column);
        // Read first: most deliveries find it clear and store nothing.
        if (d_pendingAnnounced) {
            d_pendingAnnounced = false;
        }
        // `SoleCall`'s count, its end written out: the guard's copy of the
        // table pointer was kept in the caller's frame, one store a write
        // more, and the end of a call that gives the count back as it found
        // it stores that value rather than a decrement of its own.
        ++d_walkDepth;
        try {
            only->processEvent(this, keptCellEvent());
        }
        catch (...) {
            endSoleCall();
            throw;
        }
        endSoleCall();
    }

    // Marks the pending event as announced and calls `setEventPending`
    // (this table) on every observer in list order: how a view passes its
    // base's announcement on.  One observer outside a walk is called
    // inline (most views have one).
    void announceEventPending()
    {
        d_pendingAnnounced = true;
        if (tukp::TableObserver *only = d_soleObserver_p; only && d_walkDepth == 0) {
            SoleCall call(this);
            only->setEventPending(this);
            return;
        }
        if (d_observerCount == 1 && d_walkDepth == 0) {
            WalkGuard guard(this);
            d_sentinel.next->observer->setEventPending(this);
            return;
        }
        // The walk would call no one and leave nothing to do (a view read
        // only by its owner).
        if (owesNoAnnouncement()) {
            return;
        }
        announceToObservers();
    }

    // Whether an announcement has no one to tell and no walk's end owed.
    bool owesNoAnnouncement() const { return d_observerCount == 0 && d_walkEnd == 0; }

    // `announceEventPending` when no observer is there and no walk's end
    // is owed: true, the pending event marked announced; false, nothing
    // done, otherwise.  For a view whose usual reader is its owner.
    bool announceToNobody()
    {
        if (!owesNoAnnouncement()) {
            return false;
        }
        d_pendingAnnounced = true;
        return true;
    }

    // `emitProcessEvent` and `announceEventPending` for a caller whose
    // event stays as it is while it is delivered (a constant one, or one in
    // the caller's frame): the only observer outside a walk is called
    // without a walk's count around the call.  The count keeps a walk's
    // entries linked and the kept one-cell event unchanged while an
    // observer writes back; a lone call of such an event holds neither, and
    // an observer that leaves, adds others or writes back meanwhile gets
    // what it would under the count.  Inline: a provider's walk over its
    // children makes these calls for every child on every event.
    void emitSteadyEvent(const tukt::TableEvent &event)
    {
        if (emitToSoleObserver<false>(event)) {
            return;
        }
        emitProcessEvent(event);
    }
    void announceSteadily()
    {
        if (tukp::TableObserver *only = d_soleObserver_p; only && d_walkDepth == 0) {
            d_pendingAnnounced = true;
            only->setEventPending(this);
            return;
        }
        announceEventPending();
    }

    bool hasObservers() const { return d_observerCount != 0; }

    // Whether an event emitted now would reach nobody: no observer, no
    // walk under way, no transaction to fold it into and no instrumentor
    // to show it to.  A view that passes its base's events on may then
    // skip making its own and call `dropUnseenEvent` in place of
    // `emitProcessEvent`: that is all the emission would have done.
    bool isEventUnseen() const
    {
        return d_observerCount == 0 && d_walkDepth == 0 && d_transactionDepth <= 0
               && !d_instrumented;
    }
    void dropUnseenEvent() { d_pendingAnnounced = false; }

    kyrma::Allocator   *allocator() const { return d_allocator_p; }
    tukp::Instrumentor *instrumentor() const { return d_instrumentor_p; }

    // Whether the table reports to an instrumentor of its own: neither the
    // embedded do-nothing one nor the process-wide one.
    bool isInstrumented() const { return d_instrumented; }

    // The instrumentor when the table is instrumented, else null (for
    // `tukp::OptionalInstrumentorGuard`).
    tukp::Instrumentor *activeInstrumentor() const
    {
        return d_instrumented ? d_instrumentor_p : nullptr;
    }

    // Opens the scope `operation`, which concerns `event`, on the
    // instrumentor of an instrumented table and returns that instrumentor,
    // whose scope the caller closes; null (no call) otherwise.
    tukp::Instrumentor *beginEventScope(const char             *operation,
                                        const tukt::TableEvent &event) const;

    // The counters, to be added to also by reads (diagnostics only).  A
    // read of them sees the counts a holder keeps only once they are
    // settled (`HeldCounts`).
    tukp::TableStatistics &tableStatistics() const { return d_statistics; }

    // The counters the processing timers add to: null (no timing, no clock
    // read) unless the table is instrumented.
    tukp::TableStatistics *timingStatistics() const
    {
        return d_instrumented ? &d_statistics : nullptr;
    }

    // Opens the "visitCellValues" scope on the instrumentor and counts a
    // visit of `windows` windows (in and out); returns the instrumentor,
    // whose scope the caller closes, or null when the table is not
    // instrumented (no scope opened).
    tukp::Instrumentor *beginCellVisit(std::uint32_t windows) const;

    // What `beginCellVisit` counts, alone: for a table that is not
    // instrumented (no scope to open) and reads one of its cells as such a
    // visit would.
    void countCellVisit(std::uint32_t windows) const
    {
        tukp::TableStatistics::add(&d_statistics.windowsOutCount, windows);
        tukp::TableStatistics::add(&d_statistics.visitCellValuesCount, 1);
        tukp::TableStatistics::add(&d_statistics.windowsInCount, windows);
    }

    // The same for a table that translates the windows it is given: counts
    // the visit and the `windowsIn` windows only (the caller counts the
    // windows it passes on).
    tukp::Instrumentor *beginTranslatedCellVisit(std::uint32_t windowsIn) const;

    // Makes every transaction take the general path, also one that a
    // path of its own would take: for a test that compares the two.
    void useGeneralTransactions() { d_generalTransactions = true; }

    // The moves encoding of the merged events this table delivers.
    int  movesVersion() const { return d_movesVersion; }
    void setMovesVersion(int version) { d_movesVersion = version; }

  private:
    static constexpr tukt::TableEvent k_EMPTY_EVENT = tukt::TableEvent();

    // Where an update of one cell goes: nowhere (no observers, or a
    // transaction not followed), into the view mapping (a transaction
    // followed for its observers), to the observers at once, or, while the
    // mapping of a followed transaction is owed its reset, into the held
    // cell (`holdCellUpdate`).
    enum CellRoute : unsigned char { e_DROP_CELL, e_FOLD_CELL, e_DELIVER_CELL, e_HOLD_CELL };

    // The least own-cell target that is the address of the mapping's bit
    // map, not a route: the map's words are aligned to 8 bytes.
    static constexpr std::uintptr_t k_FIRST_BITS_ADDRESS = 8;

    // The bits of `d_walkEnd`.
    static constexpr std::uint8_t k_REMOVED_NODES = 1;
    static constexpr std::uint8_t k_OFFERS_CELLS  = 2;

    // A followed transaction's first cell update, while the mapping is
    // owed its reset (`d_mappingOwed`): kept in `d_heldCell` when it is
    // the first, else the mapping is brought up to date
    // (`settleMapping`) and takes the cell.  Most transactions write one
    // cell: their event is then made from the held cell, with no reset of
    // the mapping and no search of it.
    // Inline up to the first: a table's write holds it with no call.
    void holdCellUpdate(int row, int column)
    {
        if (!d_cellHeld) {
            storeCellRange(&d_heldCell, row, column);
            d_cellHeld = true;
            return;
        }
        foldAfterHeldCell(row, column);
    }

    // `holdCellUpdate` of a cell after the held one: the mapping settled,
    // the cell folded into it.
    [[gnu::noinline]] void foldAfterHeldCell(int row, int column);

    // Pays the reset the mapping is owed, to the counts the transaction
    // began with, and folds the held cell into it: the mapping is then
    // what folding everything so far into it at once would have made.
    // Called before anything else reaches the mapping.
    [[gnu::noinline]] void settleMapping();

    // Stops following the transaction: nothing owed, nothing held.
    void stopFollowing()
    {
        d_mappingInUse = false;
        d_mappingOwed  = false;
        d_cellHeld     = false;
    }

    // Sets `d_cellRoute` from the observer count, the transaction depth
    // and the mapping's use, and gives it to the mapping as the route of
    // the own writes: called after each change of them.
    void updateCellRoute();

    // Counts a walk of the observer list for its scope; the outermost
    // unlinks the entries silenced meanwhile as it ends.  No one-cell
    // update is offered while a walk is under way.
    struct WalkGuard {
        TablePartialImp *table;
        explicit WalkGuard(TablePartialImp *t)
        : table(t)
        {
            enter(t);
        }
        ~WalkGuard() { leave(table); }
        WalkGuard(const WalkGuard &)            = delete;
        WalkGuard &operator=(const WalkGuard &) = delete;

        // The offer target cleared: a store, no test, as a table that
        // offers no cells never has one.
        [[gnu::always_inline]] static void enter(TablePartialImp *t)
        {
            ++t->d_walkDepth;
            t->d_offerTarget_p = nullptr;
        }
        // One test of both kinds of work at the outermost end.
        [[gnu::always_inline]] static void leave(TablePartialImp *t)
        {
            if (--t->d_walkDepth == 0 && t->d_walkEnd != 0) {
                t->finishWalk();
            }
        }
    };

    // `WalkGuard` always in line: the offer of a cell to a view holds it in
    // the frame of the take of the view below (the others are left to the
    // compiler, as they were).
    struct InlineWalkGuard {
        TablePartialImp *table;
        [[gnu::always_inline]] explicit InlineWalkGuard(TablePartialImp *t)
        : table(t)
        {
            WalkGuard::enter(t);
        }
        [[gnu::always_inline]] ~InlineWalkGuard() { WalkGuard::leave(table); }
        InlineWalkGuard(const InlineWalkGuard &)            = delete;
        InlineWalkGuard &operator=(const InlineWalkGuard &) = delete;
    };

    // The walk of `WalkGuard` for the call of `d_soleObserver_p` outside
    // a walk: the table offers no cells (nothing to clear or refresh), and
    // only the removals during the call are left to purge.
    struct SoleCall {
        TablePartialImp *table;
        explicit SoleCall(TablePartialImp *t)
        : table(t)
        {
            ++t->d_walkDepth;
        }
        ~SoleCall() { table->endSoleCall(); }
        SoleCall(const SoleCall &)            = delete;
        SoleCall &operator=(const SoleCall &) = delete;
    };

    // The end of `SoleCall`'s walk.
    void endSoleCall()
    {
        if (--d_walkDepth == 0 && (d_walkEnd & k_REMOVED_NODES)) {
            purgeRemovedObservers();
        }
    }

    // `emitProcessEvent`'s first path: `event` to `d_soleObserver_p`
    // outside a walk, told no announcement, without the checks that
    // `d_soleObserver_p` already made, and true; false, nothing done,
    // otherwise.  `k_COUNTED` false leaves out the walk's count around the
    // call, for an event that stays as it is (`emitSteadyEvent`).
    template <bool k_COUNTED = true>
    [[gnu::always_inline]] bool emitToSoleObserver(const tukt::TableEvent &event)
    {
        tukp::TableObserver *only = d_soleObserver_p;
        if (!only || d_walkDepth != 0) {
            return false;
        }
        d_pendingAnnounced = false;
        if constexpr (k_COUNTED) {
            SoleCall call(this);
            only->processEvent(this, event);
        }
        else {
            only->processEvent(this, event);
        }
        return true;
    }

    // Sets `d_cellView_p` to `view`.  A view's change of it away from a
    // view advances the `ChainShape` count: a view below that kept a
    // chain through this one tests only the walk depth (`chainsTo`).  A
    // mutable table's is not counted, so that its transactions advance
    // nothing: it is no hop of a kept chain, and tests its own at each
    // write.
    void setCellView(TableTransformerPartialImp *view)
    {
        if constexpr (std::is_same_v<BASE, tukp::Table>) {
            if (d_cellView_p && view != d_cellView_p) {
                ChainShape::advance();
            }
        }
        d_cellView_p = view;
    }

    // Sets `d_soleObserver_p` and `d_cellView_p` after a change of what
    // they depend on.
    void refreshSoleObserver();

    struct ObserverNode {
        // The node before, with the low bit set when this node's observer
        // is a direct one (`appendDirectObserver`): the node stays three
        // words, and the table's fields where they were.
        std::uintptr_t       link;
        ObserverNode        *next;
        tukp::TableObserver *observer;

        ObserverNode *previous() const
        {
            return reinterpret_cast<ObserverNode *>(link & ~std::uintptr_t(1));
        }
        bool direct() const { return link & 1; }
        void setPrevious(ObserverNode *node)
        {
            link = reinterpret_cast<std::uintptr_t>(node) | (link & 1);
        }
    };

    // The calls of `notifyObserversWith` for every observer: the virtual
    // ones.
    struct VirtualCalls {
        const tukp::Table *table;
        void announce(tukp::TableObserver *observer) const
        {
            observer->setEventPending(table);
        }
        void process(tukp::TableObserver *observer, const tukt::TableEvent &event) const
        {
            observer->processEvent(table, event);
        }
    };

    void appendObserverNode(tukp::TableObserver *observer, bool direct);

    // Announces when that is due, then calls `processEvent` on every
    // observer in list order.  Apart: its callers' one-observer paths keep
    // their small frames.
    [[gnu::noinline]] void notifyObservers(const tukt::TableEvent &event);

    // `notifyObservers`, the direct observers called through `calls`.
    template <class CALLS>
    void notifyObserversWith(const tukt::TableEvent &event, const CALLS &calls)
    {
        const VirtualCalls plain{this};
        if (!d_pendingAnnounced && d_observerCount > 1) {
            // `announceEventPending` of two or more: the walk.
            d_pendingAnnounced = true;
            walkObservers([&](const ObserverNode &node) {
                if (node.direct()) {
                    calls.announce(node.observer);
                }
                else {
                    plain.announce(node.observer);
                }
            });
        }
        d_pendingAnnounced = false;
        walkObservers([&](const ObserverNode &node) {
            if (node.direct()) {
                calls.process(node.observer, event);
            }
            else {
                plain.process(node.observer, event);
            }
        });
    }

    // `announceEventPending` after the mark: the walk.
    void announceToObservers();

    // `emitProcessEvent` inside a transaction or instrumented.
    [[gnu::noinline]] void emitFoldedOrTimed(const tukt::TableEvent &event);

    // `*range` set to the one cell (`row`, `column`) in one 16-byte store:
    // an observer copying the range at once (most keep it) then reads it
    // from that store, where a read over separate field stores would wait
    // for them to reach the cache.  In line: a table's own write makes it.
    static void storeCellRange(tukt::CellRange *range, int row, int column)
    {
        static_assert(sizeof(tukt::CellRange) == 4 * sizeof(int));
        typedef int Fields __attribute__((vector_size(16)));
        const Fields fields = {row, 1, column, 1};
        __builtin_memcpy(static_cast<void *>(range), &fields, sizeof fields);
    }

    // `d_cellEvent`, its one range known where it is used: an observer in
    // line then copies the range just stored, with no load of the span, no
    // loop and no spills for a longer copy.  Past the cache each such store
    // waits in line behind the cell's.
    const tukt::TableEvent &keptCellEvent() const
    {
        const tukt::Span<tukt::CellRange> &cells = d_cellEvent.cellUpdates;
        if (cells.data() != &d_cellEventRange || cells.size() != 1) {
            __builtin_unreachable();  // set at construction, never changed
        }
        return d_cellEvent;
    }

    // `emitProcessEvent` of a one-cell event of its own (the rare cases of
    // `emitCellUpdate`), apart so that the usual case needs no frame.
    [[gnu::noinline]] void emitOwnCellEvent(int row, int column);

    // Builds the merged event of the transaction and delivers it.
    void deliverTransactionEvent();

    // The merged event of a transaction that changed the one rectangle
    // `cells` and nothing else, delivered.
    void deliverOneRectangle(const tukt::CellRange &cells);

    // The merged event of a transaction whose one change is the update of
    // the cell `cells`: handed to the only observer as that cell when it
    // takes it so (`d_cellTaker_p`) and the moves version is 0, else
    // delivered.  No event is made for an observer that takes it.
    void deliverHeldCell(const tukt::CellRange &cells);

    // Whether the outermost `beginTransaction` may take the path of a
    // transaction for one observer that takes a transaction's one cell
    // (`d_cellTaker_p`): outside a walk and instrumentation.
    bool beginsTakenTransaction() const
    {
        return d_cellTaker_p && d_walkDepth == 0 && !d_instrumented && !d_generalTransactions;
    }

    // Whether the outermost `endTransaction` may end it on that path: its
    // one change the held cell, for such an observer, under the conditions
    // of `deliverHeldCell`'s hand-over, nothing timed.
    bool endsTakenTransaction() const
    {
        return d_cellHeld && d_mappingOwed && d_cellTaker_p && d_walkDepth == 0
               && !d_instrumented && !d_transactionTimed && d_movesVersion == 0
               && !d_generalTransactions;
    }

    // The outermost `beginTransaction` and `endTransaction` when those
    // tell it may: what the general path does then, without the tests its
    // conditions settle.  Most transactions of a table under one view write
    // one cell.
    void beginTakenTransaction();
    void endTakenTransaction();

    // What `endTransaction` does after the delivery, on both paths.
    void finishTransaction();

    // Hands the cells of a transaction of cell updates only, all held by
    // the mapping as they came (`tukxi::ViewMapping::heldCellsOnly`), to
    // the only observer when it takes them so, under the conditions of
    // `deliverHeldCell`: true when it took them (no event is made).
    bool handHeldCells();

    // `deliverTransactionEvent` through a builder (unless the only
    // observer takes the held cells, `handHeldCells`): apart, so that the
    // usual transaction keeps a small frame.
    [[gnu::noinline]] void deliverBuiltEvent();

    // The merged event of a transaction whose mapping failed (or could not
    // build it): every row replaced, the columns as the mapping can tell
    // (`tukxi::ViewMapping::buildReplacement`).
    [[gnu::noinline]] void deliverReplacement();

    // Calls `call` on the node of every live observer that is in the list
    // when the walk begins, in list order; removals meanwhile are deferred.
    template <class CALL>
    void walkObservers(const CALL &call)
    {
        ObserverNode *last = d_sentinel.previous();
        if (last == &d_sentinel) {
            return;
        }
        WalkGuard guard(this);
        // Entries stay linked during the walk, so `last` and every `next`
        // are valid; entries appended after `last` wait for the next walk.
        for (ObserverNode *node = d_sentinel.next;; node = node->next) {
            if (node->observer) {
                call(*node);
            }
            if (node == last) {
                break;
            }
        }
    }

    // Unlinks and frees the entries silenced during walks.
    [[gnu::noinline]] void purgeRemovedObservers();

    // What the outermost walk's end has to do by `d_walkEnd`: the silenced
    // entries purged, then the offer target refreshed.
    [[gnu::noinline]] void finishWalk();

    // Sets `d_offerTarget_p` after a change of what it depends on.
    void refreshOfferTarget();

    // Sets `d_observerTakesCells` and `d_cellView_p` after a change of the
    // observers.
    void refreshCellView();

    ObserverNode           d_sentinel;
    kyrma::Allocator      *d_allocator_p;
    std::uint32_t          d_observerCount;
    int                    d_walkDepth;        // nested observer walks
    // What the outermost walk's end has to do, one test for both:
    // `k_REMOVED_NODES` (entries silenced, still linked) and
    // `k_OFFERS_CELLS` (see `enableCellOffers`), whose target it refreshes.
    std::uint8_t           d_walkEnd;
    bool                   d_pendingAnnounced;
    bool                   d_mappingInUse;  // reset for this transaction
    CellRoute              d_cellRoute;     // from the flags around it
    int                    d_transactionDepth;
    // In a followed transaction, the mapping's reset not paid yet: it is
    // put off until something other than one cell update comes.
    bool                   d_mappingOwed = false;
    bool                   d_cellHeld    = false;  // `d_heldCell` is set
    // The only observer while an event or announcement may go to it with
    // no more than a test of the walk depth: one live entry, no
    // transaction, uninstrumented, no cell offers (whose walks clear and
    // refresh their target); else null.  Most views have one observer.
    // Beside the walk depth and the flags its calls write.
    tukp::TableObserver   *d_soleObserver_p;
    tukxi::ViewMapping     d_viewMapping;
    NullInstrumentor       d_defaultInstrumentor;
    int                    d_movesVersion;
    tukp::Instrumentor    *d_instrumentor_p;
    bool                   d_instrumented;
    bool                   d_transactionTimed;  // its start was read
    // Every transaction on the general path (`useGeneralTransactions`).
    bool                   d_generalTransactions = false;
    // The only observer is a view that takes one-cell updates, whatever the
    // transaction and the instrumentation (see `d_cellView_p`).
    bool                   d_observerTakesCells = false;
    mutable tukp::TableStatistics d_statistics;
    std::int64_t           d_transactionStart;
    tukt::CellRange        d_cellEventRange;  // the one cell of `d_cellEvent`
    tukt::TableEvent       d_cellEvent;       // a one-cell event, made once
    // The only observer while a one-cell update may be offered to it (one
    // observer, no walk, no transaction, uninstrumented), else null: one
    // read for the write that extends that observer's open run.
    tukp::TableObserver   *d_offerTarget_p;
    // The only observer when it is a view that takes one-cell updates
    // (`TableTransformerPartialImp::takeBaseCell`), while no transaction is
    // open and the table is not instrumented, else null: with the walk
    // depth, the one test a cell or an empty event handed to a view needs.
    // Set with `d_soleObserver_p`, on the same changes.
    TableTransformerPartialImp *d_cellView_p;
    // The sources' read of this table's cells (`enableDirectCellReads`),
    // else null.
    CellSource::ReadCell        d_readCell = nullptr;
    // The counts the mapping of the followed transaction starts from (its
    // reset, while owed; a replacement at its end, `deliverReplacement`),
    // and its one cell update held (`holdCellUpdate`).
    int                         d_startRows    = 0;
    int                         d_startColumns = 0;
    tukt::CellRange             d_heldCell{0, 1, 0, 1};
    // The only observer when it takes the one cell of a transaction
    // (`TableObserverPartialImp::takesTransactionCells`), else null.  Set
    // with `d_observerTakesCells`, on the same changes.
    TableObserverPartialImp    *d_cellTaker_p = nullptr;

  protected:
    // `emitTakenCell`, but when the only observer is a view of the class
    // VIEW (by `TableTransformerPartialImp::chainKind`, `VIEW::
    // k_CHAIN_KIND`) its `VIEW::takeChainedCell` is called in line, not
    // its virtual `takeBaseCell`: a chain of views that know the view above
    // them then takes a cell in one frame, each hop doing what
    // `offerToCellView` does.  Defined beside `TableTransformerPartialImp`.
    template <class VIEW>
    [[gnu::always_inline]] inline void emitChainedCell(int row, int column, const CellSource &source);

    // `emitChainedCell` of this table's own cell, as `emitCellUpdateInline`.
    template <class VIEW>
    [[gnu::always_inline]] inline void emitOwnChainedCell(int row, int column);

    // Whether `emitChainedCell<VIEW>` would now call the take of VIEW in
    // line: for a view that holds the hops above in a frame of its own.
    template <class VIEW>
    bool isChainedTo() const;

    // `emitChainedCell` of the source `source()` gives, called only where
    // the source is read.
    template <class VIEW, class SOURCE>
    [[gnu::always_inline]] inline void emitChainedCellFrom(int row, int column, const SOURCE &source);

    // `emitEmptyEvent`, but when the only observer is a view of the class
    // VIEW its `VIEW::takeChainedEmptyEvent` is called in line, as
    // `emitChainedCell` calls its take of a cell.  Defined beside
    // `TableTransformerPartialImp`.
    template <class VIEW>
    [[gnu::always_inline]] inline void emitChainedEmptyEvent();

  public:
    // What the hops of `emitChainedCell` read and do at this table, for a
    // view at the bottom of a chain whose shape it has checked and which
    // takes a cell through all of it in one routine (a filter under a
    // column select, buffer and unique view): each is what that hop does,
    // and no more.

    // The only observer when `emitChainedCell<VIEW>` would now call its
    // take in line, else null.
    template <class VIEW>
    VIEW *chainedView() const
    {
        return isChainedTo<VIEW>() ? static_cast<VIEW *>(d_cellView_p) : nullptr;
    }

    // Whether `emitChainedCell` would now hand a cell to `view` (not null)
    // with no walk: for a view below that found `view` of the class it
    // takes in line there before, and knows from `ChainShape` that no view
    // was made since (no other view can be at that address).
    // A view's cell view changes only with the `ChainShape` count
    // (`setCellView`), so the walk depth is all there is to test.
    bool chainsTo(const TableTransformerPartialImp *view) const
    {
        KYRS_ASSERT(d_cellView_p == view);
        static_cast<void>(view);
        return d_walkDepth == 0;
    }

    // The announcement spent by the cell the view above takes in line, as
    // `emitChainedCell` spends it before that take.
    void handOnChainedCell() { d_pendingAnnounced = false; }

    // The only observer when `emitEmptyEvent` would now hand the empty
    // event to it at once (no view that takes it, outside a walk), else
    // null.  `emitCellUpdate` would hand it a one-cell update at once as
    // well, as `deliverToSoleObserver` does: the sole observer is kept only
    // outside a transaction and instrumentation.
    tukp::TableObserver *directEmptyEventObserver() const
    {
        return d_cellView_p || d_walkDepth != 0 ? nullptr : d_soleObserver_p;
    }

    // `emitEmptyEvent` when `directEmptyEventObserver()` gave `only`.
    // The walk counted as `emitToSoleObserver` counts it, in line: such
    // an observer is only found on a table that offers no cells, where
    // the end of the walk has the same work.
    [[gnu::always_inline]] void emitEmptyEventTo(tukp::TableObserver *only)
    {
        d_pendingAnnounced = false;
        InlineWalkGuard call(this);
        only->processEvent(this, k_EMPTY_EVENT);
    }
};

}  // namespace tukpi

namespace tukpi {

extern template class TablePartialImp<tukp::Table>;
extern template class TablePartialImp<tukp::MutableTable>;

}  // namespace tukpi

#endif
