#include <tukpi_tablepartialimp.h>

#include <tukpi_cellsource.h>
#include <tukpi_chainshape.h>

#include <tukpi_tableobserverpartialimp.h>
#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_instrumentorutil.h>
#include <tukp_mutabletable.h>
#include <tukp_processingtimer.h>
#include <tukp_table.h>
#include <tukp_tableobserver.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>
#include <kyrs_highresolutiontimer.h>

namespace tukpi {

template <class BASE>
TablePartialImp<BASE>::TablePartialImp(kyrma::Allocator *basicAllocator)
: d_sentinel{reinterpret_cast<std::uintptr_t>(&d_sentinel), &d_sentinel, nullptr}
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_observerCount(0)
, d_walkDepth(0)
, d_walkEnd(0)
, d_pendingAnnounced(false)
, d_mappingInUse(false)
, d_cellRoute(e_DROP_CELL)
, d_transactionDepth(0)
, d_soleObserver_p(nullptr)
, d_viewMapping(d_allocator_p)
, d_movesVersion(0)
, d_instrumentor_p(&d_defaultInstrumentor)
, d_instrumented(false)
, d_transactionTimed(false)
, d_transactionStart(0)
, d_cellEventRange{0, 1, 0, 1}
, d_cellEvent()
, d_offerTarget_p(nullptr)
, d_cellView_p(nullptr)
{
    d_cellEvent.cellUpdates = tukt::Span<tukt::CellRange>(&d_cellEventRange, 1);
}

template <class BASE>
TablePartialImp<BASE>::~TablePartialImp()
{
    ObserverNode *node = d_sentinel.next;
    while (node != &d_sentinel) {
        ObserverNode *next = node->next;
        d_allocator_p->deallocate(node);
        node = next;
    }
}

template <class BASE>
void TablePartialImp<BASE>::beginTransaction()
{
    if (d_transactionDepth++ != 0) {
        return;
    }
    if (beginsTakenTransaction()) {
        beginTakenTransaction();
        return;
    }
    d_offerTarget_p = nullptr;
    d_soleObserver_p = nullptr;
    setCellView(nullptr);
    // "beginTransaction" for this call, or "transaction" until the end.
    tukp::OptionalInstrumentorGuard<> call(
        d_instrumented
            ? tukp::InstrumentorUtil::beginTransactionScope(d_instrumentor_p)
            : nullptr);
    tukp::TableStatistics::add(&d_statistics.transactionCount, 1);
    d_transactionTimed = d_instrumented;
    d_transactionStart =
        d_instrumented ? kyrs::HighResolutionTimer::nanoseconds() : 0;
    stopFollowing();
    if (d_observerCount != 0) {
        // The reset is owed, not made: a transaction of one cell update
        // never needs it (`holdCellUpdate`).  The route is set once, when
        // it is known: the counts' reads write no cell.
        d_startRows    = this->numRows();
        d_startColumns = this->numColumns();
        d_mappingOwed  = true;
        d_mappingInUse = true;
        updateCellRoute();
        announceEventPending();
        return;
    }
    updateCellRoute();
}

template <class BASE>
inline void TablePartialImp<BASE>::beginTakenTransaction()
{
    d_offerTarget_p  = nullptr;
    d_soleObserver_p = nullptr;
    setCellView(nullptr);
    tukp::TableStatistics::add(&d_statistics.transactionCount, 1);
    d_transactionTimed = false;
    d_transactionStart = 0;
    d_cellHeld         = false;
    // The reset owed, the route that of a held cell, as on the general
    // path with one observer.
    d_startRows    = this->numRows();
    d_startColumns = this->numColumns();
    d_mappingOwed  = true;
    d_mappingInUse = true;
    d_cellRoute    = e_HOLD_CELL;
    d_viewMapping.setOwnRoute(e_HOLD_CELL, false);
    // `announceEventPending` of the one live entry outside a walk.
    d_pendingAnnounced = true;
    WalkGuard guard(this);
    d_sentinel.next->observer->setEventPending(this);
}

template <class BASE>
inline void TablePartialImp<BASE>::endTakenTransaction()
{
    // The refreshes of the general path, their tests settled: one live
    // entry, the depth at 0, uninstrumented.
    tukp::TableObserver *const only = d_sentinel.next->observer;
    d_offerTarget_p  = (d_walkEnd & k_OFFERS_CELLS) ? only : nullptr;
    d_soleObserver_p = d_walkEnd == 0 ? only : nullptr;
    setCellView(d_observerTakesCells ? static_cast<TableTransformerPartialImp *>(only) : nullptr);
    d_cellRoute = e_DELIVER_CELL;
    d_viewMapping.setOwnRoute(e_DELIVER_CELL, false);
    // `deliverTransactionEvent` of the held cell, handed over; taken
    // before the delivery, which may open a transaction.
    const tukt::CellRange cells = d_heldCell;
    d_mappingOwed               = false;
    d_cellHeld                  = false;
    d_pendingAnnounced          = false;
    bool taken;
    {
        WalkGuard guard(this);
        taken = d_cellTaker_p->takeTransactionCell(this, cells.rowStart, cells.columnStart);
    }
    if (!taken) {
        deliverOneRectangle(cells);
    }
    finishTransaction();
}

template <class BASE>
void TablePartialImp<BASE>::foldAfterHeldCell(int row, int column)
{
    settleMapping();
    d_viewMapping.addCellUpdate(row, column);
}

template <class BASE>
void TablePartialImp<BASE>::settleMapping()
{
    // Nothing owed or held before the reset: one that fails leaves the
    // mapping failed for the rest of the transaction, not reset again by
    // the next edit.
    const bool held = d_cellHeld;
    d_mappingOwed   = false;
    d_cellHeld      = false;
    updateCellRoute();
    d_viewMapping.reset(d_startRows, d_startColumns);
    if (held) {
        d_viewMapping.addCellUpdate(d_heldCell.rowStart, d_heldCell.columnStart);
    }
}

template <class BASE>
void TablePartialImp<BASE>::updateCellRoute()
{
    if (d_observerCount == 0) {
        d_cellRoute = e_DROP_CELL;
    }
    else if (d_transactionDepth > 0) {
        d_cellRoute = !d_mappingInUse ? e_DROP_CELL
                      : d_mappingOwed ? e_HOLD_CELL
                                      : e_FOLD_CELL;
    }
    else {
        d_cellRoute = e_DELIVER_CELL;
    }
    d_viewMapping.setOwnRoute(d_cellRoute, d_cellRoute == e_FOLD_CELL);
}

template <class BASE>
void TablePartialImp<BASE>::endTransaction()
{
    KYRS_ASSERT(d_transactionDepth > 0);
    if (d_transactionDepth <= 0) {
        return;  // an unpaired end: the depth stays at 0
    }
    if (--d_transactionDepth != 0) {
        return;
    }
    if (endsTakenTransaction()) {
        endTakenTransaction();
        return;
    }
    // Delivered with the depth at 0 already, as before.
    refreshOfferTarget();
    refreshSoleObserver();
    updateCellRoute();
    // "endTransaction" for this call, or the "transaction" scope.
    tukp::OptionalInstrumentorGuard<> call(
        d_instrumented
            ? tukp::InstrumentorUtil::endTransactionScope(d_instrumentor_p)
            : nullptr);
    if (d_observerCount != 0 && d_mappingInUse) {
        deliverTransactionEvent();
    }
    finishTransaction();
}

template <class BASE>
void TablePartialImp<BASE>::finishTransaction()
{
    stopFollowing();
    if (d_transactionDepth > 0) {
        // A transaction opened during the delivery, not closed: its writes
        // go nowhere now.  Otherwise the route, with the depth at 0, does
        // not depend on the mapping's use, and every change of the
        // observers during the delivery has set it already.
        updateCellRoute();
    }
    if (d_transactionTimed) {
        d_transactionTimed = false;
        tukp::TableStatistics::add(&d_statistics.totalProcessingTimeSelf,
                                   kyrs::HighResolutionTimer::nanoseconds()
                                       - d_transactionStart);
    }
}

template <class BASE>
void TablePartialImp<BASE>::deliverTransactionEvent()
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    tukt::CellRange cells;
    if (d_mappingOwed) {
        if (d_cellHeld) {
            // The one cell update, held: what the mapping would give.
            // Taken before the delivery, which may open a transaction.
            cells         = d_heldCell;
            d_mappingOwed = false;
            d_cellHeld    = false;
            deliverHeldCell(cells);
            return;
        }
        settleMapping();
    }
    if (d_viewMapping.isOneRectangle(&cells)) {
        // Most transactions write one cell or one rectangle: the event the
        // builder would lend, made here, with the mark it would be given.
        deliverOneRectangle(cells);
        return;
    }
    deliverBuiltEvent();
}

template <class BASE>
void TablePartialImp<BASE>::deliverOneRectangle(const tukt::CellRange &cells)
{
    tukt::TableEvent event(d_movesVersion);
    event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    event.markCellBand();
    emitProcessEvent(event);
}

template <class BASE>
void TablePartialImp<BASE>::deliverHeldCell(const tukt::CellRange &cells)
{
    // The only observer, outside a walk, the table not instrumented: the
    // event would go to it alone, told no announcement.
    TableObserverPartialImp *taker = d_cellTaker_p;
    if (taker && d_walkDepth == 0 && !d_instrumented && d_movesVersion == 0) {
        d_pendingAnnounced = false;
        bool taken;
        {
            WalkGuard guard(this);
            taken = taker->takeTransactionCell(this, cells.rowStart, cells.columnStart);
        }
        if (taken) {
            return;
        }
    }
    deliverOneRectangle(cells);
}

template <class BASE>
void TablePartialImp<BASE>::deliverBuiltEvent()
{
    // Here, apart from the usual transaction's path, which stays as small.
    if (d_viewMapping.failed()) {
        deliverReplacement();
        return;
    }
    if (handHeldCells()) {
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(d_allocator_p);
    tukt::TableEventBuilder               builder(d_movesVersion, &scratch);
    bool                                  band;
    try {
        band = d_viewMapping.buildEvent(&builder);
    }
    catch (...) {
        // The depth is 0 already: the observers hear the change now or
        // never.
        deliverReplacement();
        throw;
    }
    tukt::TableEvent event;
    builder.event(&event);
    if (band) {
        event.markCellBand();
    }
    emitProcessEvent(event);
}

template <class BASE>
void TablePartialImp<BASE>::deliverReplacement()
{
    // Two ranges a part at most: the scratch's own bytes hold them.
    kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
    tukt::TableEventBuilder               builder(d_movesVersion, &scratch);
    d_viewMapping.buildReplacement(&builder, d_startRows, d_startColumns, this->numRows(),
                                   this->numColumns());
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

template <class BASE>
bool TablePartialImp<BASE>::isTransactionActive() const
{
    return d_transactionDepth > 0;
}

template <class BASE>
void TablePartialImp<BASE>::appendObserver(tukp::TableObserver *observer)
{
    appendObserverNode(observer, false);
}

template <class BASE>
void TablePartialImp<BASE>::appendObserverNode(tukp::TableObserver *observer,
                                               bool                 direct)
{
    ObserverNode *node = static_cast<ObserverNode *>(
        d_allocator_p->allocate(sizeof(ObserverNode)));
    node->link = reinterpret_cast<std::uintptr_t>(d_sentinel.previous())
                 | std::uintptr_t(direct);
    node->next              = &d_sentinel;
    node->observer          = observer;
    d_sentinel.previous()->next = node;
    d_sentinel.setPrevious(node);
    ++d_observerCount;
    refreshOfferTarget();
    refreshCellView();
    refreshSoleObserver();
    if (d_transactionDepth > 0 && !d_mappingInUse) {
        // The transaction began unobserved: follow it from here on.  Its
        // state set first: a reset that fails leaves the mapping failed.
        d_mappingInUse = true;
        d_mappingOwed  = false;
        d_cellHeld     = false;
        d_startRows    = this->numRows();
        d_startColumns = this->numColumns();
        updateCellRoute();
        d_viewMapping.reset(d_startRows, d_startColumns);
        return;
    }
    updateCellRoute();
}

template <class BASE>
void TablePartialImp<BASE>::removeObserver(tukp::TableObserver *observer)
{
    for (ObserverNode *node = d_sentinel.next; node != &d_sentinel;
         node               = node->next) {
        if (node->observer == observer) {
            --d_observerCount;
            updateCellRoute();
            setCellView(nullptr);  // until the entry is unlinked
            d_observerTakesCells = false;
            d_cellTaker_p        = nullptr;
            if (d_walkDepth > 0) {
                // A walk may hold this entry or its neighbour: unlink later.
                node->observer    = nullptr;
                d_walkEnd |= k_REMOVED_NODES;
                refreshSoleObserver();
                return;
            }
            node->previous()->next = node->next;
            node->next->setPrevious(node->previous());
            d_allocator_p->deallocate(node);
            refreshOfferTarget();
            refreshCellView();
            refreshSoleObserver();
            return;
        }
    }
}

template <class BASE>
void TablePartialImp<BASE>::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginCellVisit(windows.size()));
    kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
    kemd::ManagedDatum                    buffer(&scratch);
    for (const tukp::CellWindow &window : windows) {
        for (int i = 0; i < window.rowCount; ++i) {
            for (int j = 0; j < window.columnCount; ++j) {
                const kemd::Datum *value = this->valuePtr(
                    &buffer, window.row + i, window.column + j);
                visitor->visit(window.targetRow + i, window.targetColumn + j,
                               *value);
            }
        }
    }
}

template <class BASE>
tukp::Instrumentor *TablePartialImp<BASE>::beginCellVisit(
    std::uint32_t windows) const
{
    countCellVisit(windows);
    if (!d_instrumented) {
        return nullptr;
    }
    d_instrumentor_p->begin("visitCellValues");
    return d_instrumentor_p;
}

template <class BASE>
tukp::Instrumentor *TablePartialImp<BASE>::beginTranslatedCellVisit(
    std::uint32_t windowsIn) const
{
    tukp::TableStatistics::add(&d_statistics.visitCellValuesCount, 1);
    tukp::TableStatistics::add(&d_statistics.windowsInCount, windowsIn);
    if (!d_instrumented) {
        return nullptr;
    }
    d_instrumentor_p->begin("visitCellValues");
    return d_instrumentor_p;
}

template <class BASE>
tukp::Instrumentor *
TablePartialImp<BASE>::beginEventScope(const char             *operation,
                                       const tukt::TableEvent &event) const
{
    if (!d_instrumented) {
        return nullptr;
    }
    d_instrumentor_p->beginEvent(operation, event);
    return d_instrumentor_p;
}

template <class BASE>
const tukp::TableStatistics *TablePartialImp<BASE>::statistics() const
{
    return &d_statistics;
}

template <class BASE>
void TablePartialImp<BASE>::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    // A view's instrumentation is part of a chain's shape.
    ChainShape::Change change;
    d_instrumentor_p = instrumentor ? instrumentor : &d_defaultInstrumentor;
    d_instrumented   = d_instrumentor_p != &d_defaultInstrumentor
                     && !NullInstrumentorUtil::isNull(d_instrumentor_p);
    refreshOfferTarget();
    refreshSoleObserver();
}

template <class BASE>
void TablePartialImp<BASE>::refreshSoleObserver()
{
    const bool plain = d_transactionDepth <= 0 && !d_instrumented;
    // Without silenced entries the one live observer is the first; a table
    // that offers cells has none (both are in `d_walkEnd`).
    d_soleObserver_p = d_observerCount == 1 && d_walkEnd == 0 && plain
                           ? d_sentinel.next->observer
                           : nullptr;
    // The one observer, known to be such a view: no cast to look again.
    setCellView(plain && d_observerTakesCells
                    ? static_cast<TableTransformerPartialImp *>(d_sentinel.next->observer)
                    : nullptr);
}

template <class BASE>
void TablePartialImp<BASE>::refreshOfferTarget()
{
    d_offerTarget_p = (d_walkEnd & k_OFFERS_CELLS) && d_observerCount == 1 && d_walkDepth == 0
                              && d_transactionDepth <= 0 && !d_instrumented
                          ? d_sentinel.next->observer
                          : nullptr;
}

template <class BASE>
void TablePartialImp<BASE>::refreshCellView()
{
    TableTransformerPartialImp *view =
        d_observerCount == 1 && !(d_walkEnd & k_REMOVED_NODES)
            ? dynamic_cast<TableTransformerPartialImp *>(d_sentinel.next->observer)
            : nullptr;
    d_observerTakesCells = view && view->takesBaseCells();
    TableObserverPartialImp *taker =
        d_observerCount == 1 && !(d_walkEnd & k_REMOVED_NODES)
            ? dynamic_cast<TableObserverPartialImp *>(d_sentinel.next->observer)
            : nullptr;
    d_cellTaker_p = taker && taker->takesTransactionCells() ? taker : nullptr;
    setCellView(d_observerTakesCells && d_transactionDepth <= 0 && !d_instrumented ? view
                                                                                  : nullptr);
}

template <class BASE>
void TablePartialImp<BASE>::emitFoldedOrTimed(const tukt::TableEvent &event)
{
    if (d_transactionDepth > 0) {
        if (d_mappingInUse) {
            if (d_mappingOwed) {
                settleMapping();
            }
            // Most edits are cell writes: the structure parts are skipped
            // when they are empty.
            if (!(event.columnDeletes.empty() && event.columnMoveRanges.empty()
                  && event.columnMoves.empty() && event.columnInserts.empty())) {
                d_viewMapping.applyColumnChanges(event);
            }
            if (!(event.rowDeletes.empty() && event.rowMoveRanges.empty()
                  && event.rowMoves.empty() && event.rowInserts.empty())) {
                d_viewMapping.applyRowChanges(event);
            }
            d_viewMapping.addCellUpdates(event);
        }
        return;
    }
    if (!d_instrumented) {
        notifyObservers(event);
        return;
    }
    tukp::InstrumentorGuard scope(beginEventScope("emitProcessEvent", event));
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_OBSERVERS,
                                &d_statistics);
    notifyObservers(event);
}

template <class BASE>
void TablePartialImp<BASE>::emitCellUpdate(int row, int column)
{
    if (foldCellUpdate(row, column)) {
        return;
    }
    // `deliverCellUpdate`'s test for the view path, first: a view passing
    // a cell on to a view makes one call for it.
    if (d_cellView_p && d_walkDepth == 0) {
        deliverToCellView(row, column);
        return;
    }
    deliverCellUpdate(row, column);
}

template <class BASE>
void TablePartialImp<BASE>::offerCellUpdate(int row, int column)
{
    if (foldCellUpdate(row, column)) {
        return;
    }
    // The open run, if any, did not take this cell: only the offer is left.
    tukp::TableObserver *only = d_offerTarget_p;
    if (only && only->takesCellUpdates() && only->takeCellUpdate(this, row, column)) {
        d_pendingAnnounced = false;
        return;
    }
    deliverCellUpdate(row, column);
}

template <class BASE>
void TablePartialImp<BASE>::deliverCellUpdate(int row, int column)
{
    if (d_walkDepth != 0 || d_instrumented) {
        emitOwnCellEvent(row, column);
        return;
    }
    if (d_cellView_p) {
        deliverToCellView(row, column);
        return;
    }
    storeCellRange(&d_cellEventRange, row, column);
    tukp::TableObserver *only = d_sentinel.next->observer;
    if (d_observerCount == 1 && only) {
        // `notifyObservers` of one observer, without its loop: outside a
        // walk every entry is live, and one observer is told no
        // announcement.
        d_pendingAnnounced = false;
        WalkGuard guard(this);
        only->processEvent(this, d_cellEvent);
        return;
    }
    notifyObservers(d_cellEvent);
}

template <class BASE>
void TablePartialImp<BASE>::deliverToCellView(int row, int column)
{
    // Spent as `offerToCellView` spends it, before the view's call.
    d_pendingAnnounced = false;
    d_cellView_p->takeOwnBaseCell(row, column, this, &offerOwnCellOf);
}

template <class BASE>
void TablePartialImp<BASE>::offerOwnCell(int row, int column)
{
    offerToCellView(row, column, CellSource::at(this, row, column, d_readCell));
}

template <class BASE>
void TablePartialImp<BASE>::offerOwnCellOf(tukp::Table *table, int row, int column)
{
    static_cast<TablePartialImp *>(table)->offerOwnCell(row, column);
}

template <class BASE>
void TablePartialImp<BASE>::offerEmptyEvent()
{
    // As the one-observer path of `emitProcessEvent`, but no event is
    // delivered unless the view declines.
    d_pendingAnnounced = false;
    WalkGuard guard(this);
    if (d_cellView_p->takeEmptyEvent()) {
        return;
    }
    d_sentinel.next->observer->processEvent(this, k_EMPTY_EVENT);
}

template <class BASE>
void TablePartialImp<BASE>::emitOwnCellEvent(int row, int column)
{
    const tukt::CellRange cells{row, 1, column, 1};
    tukt::TableEvent      event;
    event.cellUpdates = tukt::Span<tukt::CellRange>(&cells, 1);
    emitProcessEvent(event);
}

template <class BASE>
void TablePartialImp<BASE>::announceToObservers()
{
    const tukp::Table *self = this;
    walkObservers([self](const ObserverNode &node) {
        node.observer->setEventPending(self);
    });
}

template <class BASE>
void TablePartialImp<BASE>::notifyObservers(const tukt::TableEvent &event)
{
    notifyObserversWith(event, VirtualCalls{this});
}

template <class BASE>
void TablePartialImp<BASE>::purgeRemovedObservers()
{
    d_walkEnd &= std::uint8_t(~k_REMOVED_NODES);
    for (ObserverNode *node = d_sentinel.next; node != &d_sentinel;) {
        ObserverNode *next = node->next;
        if (!node->observer) {
            node->previous()->next = node->next;
            node->next->setPrevious(node->previous());
            d_allocator_p->deallocate(node);
        }
        node = next;
    }
    refreshCellView();
    refreshSoleObserver();
}

template <class BASE>
void TablePartialImp<BASE>::finishWalk()
{
    if (d_walkEnd & k_REMOVED_NODES) {
        purgeRemovedObservers();
    }
    if (d_walkEnd & k_OFFERS_CELLS) {
        refreshOfferTarget();
    }
}

template <class BASE>
bool TablePartialImp<BASE>::handHeldCells()
{
    // The conditions of a held cell's hand-over (`deliverHeldCell`), and
    // cells only, all held as they came: the observer merges them itself
    // if it takes them, and no event is built.
    TableObserverPartialImp    *taker = d_cellTaker_p;
    tukt::Span<tukt::CellRange> cells;
    if (!taker || !taker->takesTransactionCellLists() || d_walkDepth != 0 || d_instrumented
        || d_movesVersion != 0 || !d_viewMapping.heldCellsOnly(&cells)) {
        return false;
    }
    d_pendingAnnounced = false;
    WalkGuard guard(this);
    return taker->takeTransactionCells(this, cells);
}

template class TablePartialImp<tukp::Table>;
template class TablePartialImp<tukp::MutableTable>;

}  // namespace tukpi
