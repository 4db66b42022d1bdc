/*
 * Forwards reads and writes to an owned base table and either relays the base's change events or
 * merges them into one mapping that is emitted later. A base change arrives as setEventPending and
 * then processEvent, or through takeCellUpdate when the base offers a single cell. d_buffering
 * picks between relaying and merging, and d_pending gathers the changes between startBuffering and
 * flush. Cells in an open run are older than whatever arrives next, so foldCellRun comes before
 * any other use of d_pending.
 */
#include <tukx_eventbuffertabletransformer.h>

#include <tukx_storagetabletransformer.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_instrumentorutil.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.EventBufferTableTransformer");

}  // namespace

EventBufferTableTransformer::EventBufferTableTransformer(
    kyrma::ManagedPtr<tukp::Table> base,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_storageBase_p(nullptr)
, d_pending(allocator())
, d_buffering(false)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("an event buffer view was given no base table: it "
                        "shows none");
        // d_nullBase is a member, so no deleter is passed for it, and being declared before d_base
        // it outlives it. From here on the other methods use d_base without a null check.
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_base->appendObserver(this);
    d_storageBase_p = dynamic_cast<const StorageTableTransformer *>(d_base.get());
}

EventBufferTableTransformer::~EventBufferTableTransformer()
{
    // Detached first, so that the base cannot call back into a half-destroyed view while it is
    // released below.
    d_base->removeObserver(this);
    // With the flag clear, startBuffering left its scope open for flush to end. No flush will come
    // now, so it is ended here.
    if (d_buffering && !tukp::InstrumentorUtil::isContextInstrumentation()) {
        instrumentor()->end();  // the "buffering" scope
    }
    d_base.reset();
}

void EventBufferTableTransformer::startBuffering()
{
    if (d_buffering) {
        return;
    }
    foldCellRun();
    const bool own = tukp::InstrumentorUtil::isContextInstrumentation();
    instrumentor()->begin(own ? "startBuffering" : "buffering");
    // Ends the scope on return when the flag is set; otherwise it guards nothing and "buffering"
    // stays open until flush. The flag must have the same value at both calls for begins and ends
    // to pair.
    tukp::OptionalInstrumentorGuard<> scope(own ? instrumentor() : nullptr);
    announceEventPending();
    d_pending.reset(d_base->numRows(), d_base->numColumns());
    d_buffering = true;
    setTakesCellUpdates(true);
}

void EventBufferTableTransformer::flush()
{
    if (!d_buffering) {
        return;
    }
    if (tukp::InstrumentorUtil::isContextInstrumentation()) {
        instrumentor()->begin("flush");
    }
    // Takes over the scope that is already open and ends it once the event is delivered.
    tukp::InstrumentorGuard scope(instrumentor());  // "flush" or "buffering"
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF,
                                  timingStatistics());
    foldCellRun();
    // The event lives for its delivery only: on the stack, unless it is
    // large, rather than one allocation and free for every pass.
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    tukt::TableEventBuilder               builder(movesVersion(), &scratch);
    d_pending.buildEvent(&builder);
    // Cleared before the event goes out, so an observer that calls startBuffering from its
    // callback is not ignored.
    d_buffering = false;
    setTakesCellUpdates(false);
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

void EventBufferTableTransformer::setEventPending(const tukp::Table *table)
{
    foldCellRun();
    if (d_buffering) {
        setPending(true);
        return;
    }
    TableTransformerPartialImp::setEventPending(table);
}

void EventBufferTableTransformer::processEvent(const tukp::Table *,
                                               const tukt::TableEvent &event)
{
    // The run's row numbers refer to the rows before this event, so its cells are merged before
    // the event can shift them.
    foldCellRun();
    tableStatistics().addEvent(event);
    setPending(false);
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    if (!d_buffering) {
        emitProcessEvent(event);
        return;
    }
    // Columns and rows go first, so the cell updates are added to a mapping that already has the
    // event's shape.
    d_pending.applyColumnChanges(event);
    d_pending.applyRowChanges(event);
    d_pending.addCellUpdates(event);
}

bool EventBufferTableTransformer::takeCellUpdate(const tukp::Table *table, int row, int column)
{
    // Instrumented, the event's own path times it.
    if (!d_buffering || isInstrumented()) {
        return false;
    }
    foldCellRun();
    tukp::TableStatistics &statistics = tableStatistics();
    tukp::TableStatistics::add(&statistics.eventsCount, 1);
    tukp::TableStatistics::add(&statistics.cellUpdatesCount, 1);
    setPending(false);
    d_pending.addCellUpdateJoined(row, column);
    // The cell itself is merged above and the run opens below it: after a write at (4, 2) it
    // starts at row 5 of column 2.
    openCellRun(table, row + 1, column, &statistics);
    return true;
}

void EventBufferTableTransformer::foldCellRun()
{
    // Settling comes before closing, because cells handed over later would miss the range read
    // here.
    if (d_storageBase_p) {
        d_storageBase_p->settleWrites();
    }
    int start, end, column;
    closeCellRun(&start, &end, &column);
    d_pending.addCellRunJoined(start, end, column);
}

const tukp::TableStatistics *EventBufferTableTransformer::statistics() const
{
    // The run is not closed here, so reading the counters does not cut a pass of writes.
    if (d_storageBase_p) {
        d_storageBase_p->settleWrites();
    }
    return TableTransformerPartialImp::statistics();
}

void EventBufferTableTransformer::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    foldCellRun();
    TableTransformerPartialImp::setInstrumentor(instrumentor);
}

// ---- the table protocol: the base's

void EventBufferTableTransformer::setValue(int                row,
                                           int                column,
                                           const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    d_base->setValue(row, column, value);
}

int EventBufferTableTransformer::setValueChecked(tukp::TableError  *error,
                                                 int                row,
                                                 int                column,
                                                 const kemd::Datum &value)
{
    // Counted before the base checks the position, so a refused write counts too.
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    return d_base->setValueChecked(error, row, column, value);
}

void EventBufferTableTransformer::getValue(kemd::ManagedDatum *result,
                                           int                 row,
                                           int                 column) const
{
    // Values are not held back with the events: while buffering, a read can show a change the
    // observers have yet to receive.
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    d_base->getValue(result, row, column);
}

int EventBufferTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                 int                 row,
                                                 int column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    return d_base->getValueChecked(result, row, column);
}

const kemd::Datum *EventBufferTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_base->valuePtr(buffer, row, column);
}

const kemd::Datum *EventBufferTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_base->valuePtrChecked(buffer, row, column);
}

const tukp::ColumnInfo &EventBufferTableTransformer::columnInfo(int column) const
{
    return d_base->columnInfo(column);
}

int EventBufferTableTransformer::columnIndex(std::string_view name) const
{
    return d_base->columnIndex(name);
}

}  // namespace tukx
