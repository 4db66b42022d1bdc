#include <tukx_columnselectiontransformer.h>

#include <tukx_storageholder.h>
#include <tukx_storagetabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>

#include <tukb_basictable.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <cstdint>
#include <typeinfo>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.ColumnSelectionTransformer");

}  // namespace

// ---------------------------------------------------------------------------
// ColumnSelectionTransformer_Entry

ColumnSelectionTransformer_Entry::ColumnSelectionTransformer_Entry(
    kyrma::Allocator *basicAllocator)
: reference(basicAllocator)
, info(basicAllocator)
{
}

ColumnSelectionTransformer_Entry::ColumnSelectionTransformer_Entry(
    const ColumnSelectionTransformer_Entry &original,
    kyrma::Allocator                       *basicAllocator)
: reference(original.reference, basicAllocator)
, info(original.info, basicAllocator)
, missing(original.missing)
, ownColumn(original.ownColumn)
{
}

// ---------------------------------------------------------------------------
// ColumnSelectionTransformer

ColumnSelectionTransformer::ColumnSelectionTransformer(
    kyrma::ManagedPtr<tukp::Table> base,
    kyrma::Allocator              *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_storage_p(nullptr)
, d_basic_p(nullptr)
, d_entries(allocator())
, d_nameIndex(allocator())
, d_nil(kemd::Datum::createNull())
{
    d_base->appendObserver(this);
    const tukp::Table &table = *d_base;
    if (const StorageHolder *holder = dynamic_cast<const StorageHolder *>(&table)) {
        d_storage_p          = holder->heldStorage();
        d_readTally.reader   = &tableStatistics();
        d_writeCursor.writer = &tableStatistics();
        d_storage_p->addReadTally(&d_readTally);
    }
    // Only the exact type: a derived table may read its cells otherwise.
    else if (typeid(table) == typeid(tukb::BasicTable)) {
        d_basic_p = static_cast<const tukb::BasicTable *>(&table);
    }
}

ColumnSelectionTransformer::~ColumnSelectionTransformer()
{
    if (d_storage_p) {
        // A held write may count for this view: handed over while it lives.
        d_storage_p->settleWrites();
        d_storage_p->removeReadTally(&d_readTally);
    }
    d_base->removeObserver(this);
    d_base.reset();
}

void ColumnSelectionTransformer::addColumn(std::string_view baseColumnName,
                                           std::string_view viewColumnName)
{
    Entry &entry    = d_entries.emplace_back();
    entry.reference = tukp::ColumnId(baseColumnName, allocator());
    entry.reference.resolve(*d_base);
    entry.missing   = entry.reference.resolvedIndex() < 0;
    bindInPlace(&entry);
    entry.info.name = viewColumnName;
    entry.info.type = tukp::ColumnType::e_UNKNOWN;
    // The first column of a name wins, as columnIndex promises.
    d_nameIndex.emplace(std::pmr::string(viewColumnName, allocator()),
                        int(d_entries.size()) - 1);
}

void ColumnSelectionTransformer::bindInPlace(Entry *entry) const
{
    const int base   = entry->baseColumn();
    entry->ownColumn = d_storage_p && base >= 0 ? d_storage_p->ownColumnAt(base) : nullptr;
}

bool ColumnSelectionTransformer::isInRange(int row, int column) const
{
    return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
}

// This and `valuePtr` start on a cache line: an algorithm's pass calls each
// once a cell, and their speed was seen to move by a twentieth with where
// unrelated code before them ended.
[[gnu::aligned(64)]] void ColumnSelectionTransformer::setValue(int                row,
                                          int                column,
                                          const kemd::Datum &value)
{
    // The next cell of a pass the storage holds for this view: written
    // here, handed over with the pass.
    if (d_writeCursor.take(row, column, value)) [[likely]] {
        return;
    }
    const Entry &entry = d_entries[column];
    if (entry.ownColumn) {
        // Bound in place only while resolved: not missing.  The storage
        // counts the write for this view too.
        d_storage_p->setOwnCell(&d_writeCursor, column, entry.ownColumn, row,
                                entry.reference.resolvedIndex(), value);
        return;
    }
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    const int base = entry.baseColumn();
    if (base >= 0) {
        d_base->setValue(row, base, value);
    }
}

int ColumnSelectionTransformer::setValueChecked(tukp::TableError  *error,
                                                int                row,
                                                int                column,
                                                const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!isInRange(row, column)) {
        return -1;
    }
    const int base = d_entries[column].baseColumn();
    if (base < 0) {
        return 0;
    }
    return d_base->setValueChecked(error, row, base, value);
}

int ColumnSelectionTransformer::numRows() const { return d_base->numRows(); }

int ColumnSelectionTransformer::numColumns() const
{
    return int(d_entries.size());
}

void ColumnSelectionTransformer::getValue(kemd::ManagedDatum *result,
                                          int                 row,
                                          int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    const int base = d_entries[column].baseColumn();
    if (base < 0) {
        result->clear();
        return;
    }
    d_base->getValue(result, row, base);
}

int ColumnSelectionTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                int                 row,
                                                int column) const
{
    return tukp::TableUtil::getValueIfInRange(
        *this, isInRange(row, column), result, row, column,
        &tableStatistics().getValueCount);
}

[[gnu::aligned(64)]] const kemd::Datum *ColumnSelectionTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    // The column read in place last, while the storage keeps its array.
    if (column == d_readTally.column) [[likely]] {
        const kemd::Datum &cell = d_readTally.cells[row];
        if (cell.pointer() != d_readTally.marker) [[likely]] {
            ++d_readTally.pending;
            return &cell;
        }
    }
    // The column read from a basic base last, while bound the same.
    if (column == d_basicColumn) {
        tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
        return &d_basic_p->storedValue(row, d_basicIndex);
    }
    return valuePtrOf(buffer, row, column);
}

const kemd::Datum *ColumnSelectionTransformer::valuePtrOf(kemd::ManagedDatum *buffer,
                                                          int                 row,
                                                          int                 column) const
{
    const Entry &entry = d_entries[column];
    if (entry.ownColumn) {
        // Tallied once for this view and the storage.
        return &d_storage_p->tallyOwnCellValue(&d_readTally, *entry.ownColumn, row, column);
    }
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    const int base = entry.baseColumn();
    if (base < 0) {
        return &d_nil;
    }
    if (d_basic_p) {
        d_basicColumn = column;
        d_basicIndex  = base;
        return &d_basic_p->storedValue(row, base);
    }
    return d_base->valuePtr(buffer, row, base);
}

const kemd::Datum *ColumnSelectionTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    return tukp::TableUtil::valuePtrIfInRange(
        *this, isInRange(row, column), buffer, row, column,
        &tableStatistics().valuePtrCount);
}

const tukp::TableStatistics *ColumnSelectionTransformer::statistics() const
{
    if (d_storage_p) {
        d_storage_p->settleWrites();
        d_storage_p->countReads(&d_readTally);
    }
    return TableTransformerPartialImp::statistics();
}

const tukp::ColumnInfo &ColumnSelectionTransformer::columnInfo(int column) const
{
    return d_entries[column].info;
}

int ColumnSelectionTransformer::columnIndex(std::string_view name) const
{
    const auto found = d_nameIndex.find(name);
    return found == d_nameIndex.end() ? -1 : found->second;
}

void ColumnSelectionTransformer::rebind(
    const tukt::TableEvent            &event,
    std::pmr::vector<tukt::CellRange> *updates,
    kyrma::Allocator                  *scratch)
{
    // Where each base column of now was before the event (-1: new), so
    // that a re-bound column whose cells are still the same stays quiet.
    const int       baseColumns = d_base->numColumns();
    tukxi::IndexMap map(baseColumns - event.columnCountChange(), scratch);
    map.removeRanges(event.columnDeletes);
    if (event.version == 1) {
        map.applyRangeOrder(event.columnMoveRanges);
    }
    else {
        map.applyMoves(event.columnMoves);
    }
    map.insertRanges(event.columnInserts);
    std::pmr::vector<int> oldOf(scratch);
    map.toIndexes(&oldOf);

    const int rows = d_base->numRows();
    for (int i = 0; i < int(d_entries.size()); ++i) {
        Entry    &entry  = d_entries[i];
        const int before = entry.baseColumn();
        entry.reference.resolve(*d_base);
        const int now = entry.reference.resolvedIndex();
        entry.missing = now < 0;
        bindInPlace(&entry);
        const bool same =
            (now < 0 && before < 0)
            || (now >= 0 && now < int(oldOf.size()) && before >= 0
                && oldOf[now] == before);
        if (!same && rows > 0) {
            updates->push_back(tukt::CellRange{0, rows, i, 1});
        }
    }
}

void ColumnSelectionTransformer::processEvent(const tukp::Table *,
                                              const tukt::TableEvent &event)
{
    setPending(false);
    // The columns may be bound anew.
    d_readTally.column = -1;
    d_basicColumn      = -1;
    if (isEventUnseen() && !event.changesColumns()) {
        // A stage's own output selection, which nobody observes, is told
        // of every pass of the stages after it: its event would go to
        // nobody, so it is not made.  Uninstrumented, nothing logged and
        // no clock read, the event's count is all that the scope of its
        // processing would leave.  Column changes still re-bind.
        tableStatistics().addEvent(event);
        dropUnseenEvent();
        return;
    }
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, event);
    if (event.rowDeletes.empty() && event.rowInserts.empty() && event.rowMoveRanges.empty()
        && event.rowMoves.empty() && !event.changesColumns()) {
        // Most events update cells only: the view's event is its cells,
        // without a builder's copies of the empty parts.
        std::pmr::vector<tukt::CellRange> updates(&scratch);
        addViewCellUpdates(event, &updates);
        tukxi::CellUpdateUtil::normalize(&updates, &scratch);
        tukt::TableEvent out(event.version);
        out.cellUpdates = updates;
        emitProcessEvent(out);
        return;
    }

    tukt::TableEventBuilder builder(event.version, &scratch);
    builder.setRowChanges(event);
    if (event.changesColumns()) {
        rebind(event, &builder.cellUpdates, &scratch);
    }
    addViewCellUpdates(event, &builder.cellUpdates);
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    emitProcessEvent(out);
}

void ColumnSelectionTransformer::addViewCellUpdates(
    const tukt::TableEvent &event, std::pmr::vector<tukt::CellRange> *updates) const
{
    for (const tukt::CellRange &rectangle : event.cellUpdates) {
        const int end = rectangle.columnStart + rectangle.columnCount;
        for (int i = 0; i < int(d_entries.size()); ++i) {
            const int base = d_entries[i].baseColumn();
            if (base >= rectangle.columnStart && base < end) {
                updates->push_back(tukt::CellRange{rectangle.rowStart, rectangle.rowCount, i, 1});
            }
        }
    }
}

}  // namespace tukx
