#include <mejx_moqpubtable.h>

#include <mejpi_callframe.h>

#include <mejp_tableeventutil.h>

#include <nyqt_functiontype.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <utility>

namespace mejx {

namespace {

// The rows of the insert ranges of `event` as the base numbers them after
// the event, in increasing order: the ranges are walked last to first and
// each start is moved by the counts of the ranges already walked.
template <class CALL>
void forEachInsertedRow(const tukt::TableEvent &event, const CALL &call)
{
    int total = 0;
    for (std::size_t i = event.rowInserts.size(); i > 0; --i) {
        const tukt::IndexRange &range = event.rowInserts[i - 1];
        const int               first = range.position + total;
        for (int row = first; row < first + range.count; ++row) {
            call(row);
        }
        total += range.count;
    }
}

}  // close unnamed namespace

// ---- RowTableVisitor

RowTableVisitor::RowTableVisitor(int               numColumns,
                                 kyrma::Allocator *valueAllocator,
                                 kyrma::Allocator *basicAllocator)
: d_valueAllocator_p(kyrma::DefaultAllocator::orDefault(valueAllocator))
, d_values(std::size_t(std::max(numColumns, 0)), kemd::Datum::createNull(),
           kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

RowTableVisitor::~RowTableVisitor()
{
    for (const kemd::Datum &value : d_values) {
        kemd::Datum::destroy(value, d_valueAllocator_p);
    }
}

void RowTableVisitor::store(int column, const kemd::Datum &value)
{
    if (column < 0 || std::size_t(column) >= d_values.size()) {
        kemd::Datum::destroy(value, d_valueAllocator_p);
        return;
    }
    kemd::Datum::destroy(d_values[std::size_t(column)], d_valueAllocator_p);
    d_values[std::size_t(column)] = value;
}

void RowTableVisitor::visitOwned(int, int column, const kemd::Datum &value)
{
    store(column, value);
}

void RowTableVisitor::visit(int, int column, const kemd::Datum &value)
{
    store(column, kemd::Datum::clone(value, d_valueAllocator_p));
}

// ---- MOQSlotTableTransformer

MOQSlotTableTransformer::MOQSlotTableTransformer(
                                      kyrma::ManagedPtr<tukp::Table> base,
                                      int                            objectId,
                                      kyrma::Allocator *basicAllocator)
: SlotTableTransformer(std::move(base), basicAllocator)
, d_recordingLevel(0)
, d_objectId(objectId)
, d_updateBegun(false)
, d_observersDetached(false)
, d_recordingSuppressed(false)
, d_observers(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

MOQSlotTableTransformer::~MOQSlotTableTransformer() = default;

void MOQSlotTableTransformer::setRecording(
                                       std::shared_ptr<tucp::Session> session,
                                       int                            level)
{
    d_session        = std::move(session);
    d_recordingLevel = level;
}

void MOQSlotTableTransformer::appendObserver(tukp::TableObserver *observer)
{
    SlotTableTransformer::appendObserver(observer);
    d_observers.push_back(observer);
}

void MOQSlotTableTransformer::removeObserver(tukp::TableObserver *observer)
{
    if (d_observersDetached) {
        return;
    }
    auto it = std::find(d_observers.begin(), d_observers.end(), observer);
    if (it != d_observers.end()) {
        d_observers.erase(it);
    }
    SlotTableTransformer::removeObserver(observer);
}

void MOQSlotTableTransformer::detachAllObservers()
{
    std::pmr::vector<tukp::TableObserver *> observers(
                                                 std::move(d_observers));
    d_observers.clear();
    for (tukp::TableObserver *observer : observers) {
        SlotTableTransformer::removeObserver(observer);
    }
    d_observersDetached = true;
}

void MOQSlotTableTransformer::recordMark(const char *label, int kind) const
{
    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId, label,
                           kind, allocator());
}

void MOQSlotTableTransformer::recordRow(const tukp::Table &table,
                                        const char        *label,
                                        int                row,
                                        int                startColumn,
                                        int                count,
                                        bool               withStartColumn) const
{
    kemma::LocalSequentialAllocator<2048> arena(allocator());
    RowTableVisitor                       visitor(count, &arena, &arena);
    const tukp::CellWindow window{0, row, 1, 0, startColumn, count};
    table.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&window, 1));

    mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId, label,
                           nyqt::FunctionType::e_FUNCTION, &arena);
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeInt("row", row);
        if (withStartColumn) {
            arguments->writer()->writeInt("startColumn", startColumn);
        }
        kyrma::ManagedPtr<tukp::InstrumentorArguments> values =
            arguments->beginArray("values");
        for (const kemd::Datum &value : visitor.values()) {
            values->writeDatum("", value);
        }
    }
}

void MOQSlotTableTransformer::recordEventAndRows(
                                        const tukp::Table      &table,
                                        const tukt::TableEvent &event,
                                        bool                    withUpdates) const
{
    {
        kemma::LocalSequentialAllocator<2048> arena(allocator());
        mejpi::CallFrame frame(d_recordingLevel, d_session, d_objectId,
                               "moqEvent", nyqt::FunctionType::e_FUNCTION,
                               &arena);
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            kemd::Datum map = mejp::TableEventUtil::tableEventToDatum(event,
                                                                      &arena);
            arguments->writeDatum("event", map);
            kemd::Datum::destroy(map, &arena);
        }
    }
    const int numColumns = table.numColumns();
    forEachInsertedRow(event, [&](int row) {
        recordRow(table, "moqRowInsert", row, 0, numColumns, false);
    });
    if (!withUpdates) {
        return;
    }
    for (const tukt::CellRange &cells : event.cellUpdates) {
        for (int row = cells.rowStart; row < cells.rowStart + cells.rowCount;
             ++row) {
            recordRow(table, "moqRowUpdate", row, cells.columnStart,
                      cells.columnCount, true);
        }
    }
}

void MOQSlotTableTransformer::setEventPending(const tukp::Table *table)
{
    if (!d_recordingSuppressed && !d_updateBegun) {
        recordMark("moqBeginUpdate", nyqt::FunctionType::e_TRANSACT_BEGIN);
        d_updateBegun = true;
    }
    SlotTableTransformer::setEventPending(table);
}

void MOQSlotTableTransformer::processEvent(const tukp::Table      *table,
                                           const tukt::TableEvent &event)
{
    if (!d_recordingSuppressed) {
        if (!d_updateBegun) {
            recordMark("moqBeginUpdate", nyqt::FunctionType::e_TRANSACT_BEGIN);
        }
        if (d_recordingLevel == 2 && d_session) {
            recordEventAndRows(*baseTable(), event, true);
        }
        recordMark("moqEndUpdate", nyqt::FunctionType::e_TRANSACT_END);
    }
    SlotTableTransformer::processEvent(table, event);
    d_updateBegun = false;
}

void MOQSlotTableTransformer::onBaseTableChanged(const tukp::Table      *newBase,
                                                 const tukt::TableEvent &event)
{
    if (d_recordingSuppressed || d_recordingLevel != 2 || !d_session) {
        return;
    }
    recordMark("moqBeginUpdate", nyqt::FunctionType::e_TRANSACT_BEGIN);
    recordEventAndRows(*newBase, event, false);
    recordMark("moqEndUpdate", nyqt::FunctionType::e_TRANSACT_END);
}

}  // namespace mejx
