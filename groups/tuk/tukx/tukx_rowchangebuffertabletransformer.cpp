/*
 * Passes a base table through until buffering starts, then shows a copy whose row order stays
 * frozen while cell and column changes still come through. startBuffering takes the copy, and
 * processEvent hands later base events to translate, which updates the copy and two records of the
 * row changes. The range map yields the row event at the end; the item mapping finds the view row
 * of a base row and back. releaseBuffer sends the gathered row changes as one event and returns to
 * passing. If translation fails, the copy is retaken or dropped, the latter leaving no rows shown.
 */
#include <tukx_rowchangebuffertabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_moveformutil.h>
#include <tukxi_recoveryutil.h>
#include <tukxi_rowpermutation.h>

#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_attribute.h>
#include <kivl_log.h>
#include <meft_kivlscopedattributecontainer.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace tukx {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.RowChangeBufferTableTransformer");

}  // namespace

// ---------------------------------------------------------------------------
// RowChangeBufferTableTransformerItemInfoFactory

RowChangeBufferTableTransformerItemInfoFactory::
    RowChangeBufferTableTransformerItemInfoFactory(
        kyrma::Allocator *basicAllocator)
: d_pools(4, basicAllocator)
{
}

RowChangeBufferTableTransformerItemInfoFactory::
    ~RowChangeBufferTableTransformerItemInfoFactory() = default;

// The record is constructed in place in pool storage, so it has to go back through destroyItem of
// this same factory and not through a plain delete.
tukxi::BaseViewMappingItemInfo *
RowChangeBufferTableTransformerItemInfoFactory::createItem(int baseIndex,
                                                           int viewIndex)
{
    void *memory = d_pools.allocate(sizeof(tukxi::BaseViewMappingItemInfo));
    return new (memory) tukxi::BaseViewMappingItemInfo(baseIndex, viewIndex);
}

void RowChangeBufferTableTransformerItemInfoFactory::destroyItem(
    tukxi::BaseViewMappingItemInfo *item)
{
    if (item) {
        // The pool takes back raw storage only, so the destructor is run by hand first.
        item->~BaseViewMappingItemInfo();
        d_pools.deallocate(item);
    }
}

// ---------------------------------------------------------------------------
// RowChangeBufferTableTransformer

RowChangeBufferTableTransformer::RowChangeBufferTableTransformer(
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TableTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_buffering(false)
, d_store(allocator())
, d_rowMap(allocator())
, d_factory(allocator())
, d_mapping(0, &d_factory, allocator())
{
    // After this check d_base is never null, so the other methods use it without testing.
    // d_nullBase is a member and goes away with this object, so the handle must not destroy it.
    if (!d_base) {
        KIVL_LOGF_ERROR("a row-change buffer view was given no base table: "
                        "it shows none");
        d_base = kyrma::ManagedPtr<tukp::Table>(&d_nullBase, nullptr, nullptr);
    }
    d_base->appendObserver(this);
}

RowChangeBufferTableTransformer::~RowChangeBufferTableTransformer()
{
    // Unregistering comes first, so no base event can arrive while the mapping and the base are
    // being taken down.
    d_base->removeObserver(this);
    dropMapping();
    d_base.reset();
}

void RowChangeBufferTableTransformer::dropMapping()
{
    // Records of rows deleted while buffering left the base order but are
    // still in the view order: return them here, the rest through reset.
    for (tukxi::BaseViewMappingItemInfo *item : d_mapping.viewItems()) {
        if (item->baseIndex < 0) {
            d_factory.destroyItem(item);
        }
    }
    // Emptied before the reset, so that the view order keeps no pointer to a record destroyed
    // above.
    d_mapping.viewItems().clear();
    d_mapping.reset(0);
}

void RowChangeBufferTableTransformer::startBuffering()
{
    // A second start is ignored: copying again would lose the frozen order that observers still
    // rely on.
    if (d_buffering) {
        return;
    }
    const int rows = d_base->numRows();
    try {
        d_store.assignFromTable(*d_base);
        d_rowMap.clear();
        // At the start view row r is base row r, in the range map and in the item mapping alike.
        // Both must then receive the same deletes, moves and inserts, or the release event would
        // disagree with the lookups.
        d_rowMap.assignIdentity(rows);
        d_mapping.reset(rows);
    }
    catch (...) {
        // The view still passes: a copy it failed to finish is never read,
        // and would hold its cells until the next start.
        releaseCopy();
        throw;
    }
    // Set last: until here readers still go to the base, so a throw above leaves the view as it
    // was. No event is needed, as the copy shows the same cells.
    d_buffering = true;
}

void RowChangeBufferTableTransformer::releaseCopy()
{
    dropMapping();
    d_rowMap.clear();
    d_store.clear();
}

void RowChangeBufferTableTransformer::releaseBuffer()
{
    if (!d_buffering) {
        return;
    }
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    instrumentor()->begin("releaseBuffer");
    tukp::InstrumentorGuard scope(instrumentor());
    if (d_outOfStep) {
        // The copy was dropped after a failure: the view shows no row, and
        // passing again it shows every base row.
        d_buffering = false;
        d_outOfStep = false;
        releaseCopy();
        // Observers were already told of zero rows, so only an insertion is sent: a base of 5 rows
        // gives 0 deleted, 5 inserted. An empty base changes nothing for them.
        if (d_base->numRows() > 0) {
            emitReplacement(tukt::TableEvent(movesVersion()), 0, d_base->numRows());
        }
        return;
    }
    // The event is made while the view still buffers: a failure then
    // leaves it buffering, its observers in step.  It lives in the scratch,
    // so the copy can go before it goes out.
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukxi::RowPermutation                 permutation(&scratch);
    // Takes the net difference between the frozen rows and the base rows. With rows A B C, where B
    // was deleted and X appended meanwhile, observers hear of one delete at 1 and one insert at 2.
    permutation.setMappingFromRanges(d_rowMap);
    tukt::TableEventBuilder builder(movesVersion(), &scratch);
    permutation.addRowChanges(&builder);
    // The switch to passing precedes the event, because observers that read during it must find
    // the base's rows, which the event describes.
    d_buffering = false;
    releaseCopy();
    if (!builder.isEmpty()) {
        tukt::TableEvent event;
        builder.event(&event);
        emitProcessEvent(event);
    }
}

void RowChangeBufferTableTransformer::processEvent(const tukp::Table *,
                                                   const tukt::TableEvent &event)
{
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    meft::KivlScopedAttributeContainer    attributes(&scratch);
    attributes.addAttribute(kivl_Attribute(
        "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(this))));
    // Messages logged while the event is handled carry this object's address, which tells several
    // views apart.
    attributes.addToContext();
    tableStatistics().addEvent(event);
    setPending(false);
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    // While passing, view and base rows are the same, so the event is valid for observers as it
    // stands.
    if (!d_buffering) {
        emitProcessEvent(event);
        return;
    }
    tukp::OptionalInstrumentorGuard<> scope(
        beginEventScope("processEvent", event));

    // The copy and the mappings change before the view's event goes out:
    // a failure then leaves them partly updated, so the copy is taken anew
    // from the base.  A failure after it is an observer's, the view being
    // in step.
    const int previousRows = d_store.numRows();
    // The row count was read beforehand because a half-done translation may already have altered
    // the copy, while recovery must delete exactly the rows observers know. d_emitted is set just
    // before each emission, which separates a failed update from an exception thrown by an
    // observer.
    tukxi::RecoveryUtil::handle(
        &d_emitted, d_outOfStep, [&] { translate(event); },
        [&] { resynchronize(event, previousRows); },
        [&] { dropCopy(event, previousRows); });
}

void RowChangeBufferTableTransformer::resynchronize(const tukt::TableEvent &event,
                                                    int previousRows)
{
    // The old records go first, then copy and mappings are rebuilt as in startBuffering. The
    // frozen order is given up here: rows deleted from the base vanish and inserted ones appear at
    // once.
    dropMapping();
    const int rows = d_base->numRows();
    d_store.assignFromTable(*d_base);
    d_rowMap.clear();
    d_rowMap.assignIdentity(rows);
    d_mapping.reset(rows);
    d_outOfStep = false;
    // Sent once copy, mappings and flag agree, since observers may read at once. With 3 rows shown
    // and 5 now in the base, it deletes 3 and inserts 5.
    emitReplacement(event, previousRows, rows);
}

void RowChangeBufferTableTransformer::dropCopy(const tukt::TableEvent &event,
                                               int                     previousRows)
{
    releaseCopy();
    // d_buffering stays true, so the view reads the emptied copy and reports no rows. A later
    // resynchronize or releaseBuffer clears the flag.
    d_outOfStep = true;
    // With no rows shown before and the columns unchanged, observers have nothing to learn. Column
    // changes must still go out, because columnInfo answers from the base.
    if (previousRows > 0 || event.changesColumns()) {
        emitReplacement(event, previousRows, 0);
    }
}

void RowChangeBufferTableTransformer::emitReplacement(const tukt::TableEvent &event,
                                                      int                     deleted,
                                                      int                     inserted)
{
    // Held in a local so that the event's lists outlive the call that passes them on.
    const tukxi::RecoveryUtil::RowsReplaced out(event, deleted, inserted);
    d_emitted = true;
    emitProcessEvent(out.event());
}

void RowChangeBufferTableTransformer::translate(const tukt::TableEvent &incoming)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               triples(0, &scratch);
    tukt::TableEvent                      event;
    // Moves are brought into triple form first, since the copy and both row mappings apply them
    // one after another.
    tukxi::MoveFormUtil::toTripleForm(incoming, &triples, &event);

    // The copy's columns (deletes are listed from the highest position).
    for (const tukt::IndexRange &range : event.columnDeletes) {
        // Going from the highest position down keeps the remaining positions valid: removing
        // column 5 before column 2 leaves 2 where it was.
        if (range.count > 0) {
            d_store.removeColumns(range);
        }
    }
    for (const tukt::IndexMove &move : event.columnMoves) {
        d_store.moveColumns(move);
    }
    for (const tukt::IndexRange &range : event.columnInserts) {
        if (range.count > 0) {
            d_store.insertColumns(range);
        }
    }

    // Where the base rows are now; the view rows stay.
    d_rowMap.removeRanges(event.rowDeletes);
    // The record of a deleted base row stays in the view order with a negative baseIndex, so the
    // copy can go on showing the row.
    d_mapping.removeBaseRows(event.rowDeletes, true);
    d_rowMap.applyMoves(event.rowMoves);
    d_mapping.moveBaseRows(event.rowMoves);
    d_rowMap.insertRanges(event.rowInserts);
    // Records inserted here have a negative viewIndex, as the frozen view has no row for them. All
    // row changes must be applied before the cell updates below, whose row numbers count in the
    // changed base.
    d_mapping.insertBaseRows(event.rowInserts);

    tukt::TableEventBuilder builder(incoming.version, &scratch);
    // Only column changes are taken over from the incoming event. Its row changes are held back in
    // d_rowMap until release.
    builder.setColumnChanges(incoming);
    kemd::ManagedDatum buffer(&scratch);
    for (const tukt::CellRange &range : event.cellUpdates) {
        for (int r = range.rowStart; r < range.rowStart + range.rowCount; ++r) {
            if (r < 0 || r >= d_mapping.numItems()) {
                continue;
            }
            // After base row 0 of three is deleted, an update of base row 1 lands on view row 2.
            const int view = d_mapping.item(r)->viewIndex;
            if (view < 0) {
                continue;  // inserted since the start: not shown
            }
            for (int c = range.columnStart;
                 c < range.columnStart + range.columnCount; ++c) {
                if (c >= 0 && c < d_store.numColumns()) {
                    d_store.set(view, c, *d_base->valuePtr(&buffer, r, c));
                }
            }
            // One rectangle per row, because neighbouring base rows may lie far apart in the view
            // once the base has moved rows.
            builder.cellUpdates.push_back(
                {view, 1, range.columnStart, range.columnCount});
        }
    }
    tukxi::CellUpdateUtil::normalize(&builder.cellUpdates, &scratch);
    // Walking the base order can yield view rows out of order, such as 2 before 0, so the
    // rectangles are sorted by row, then column.
    std::stable_sort(builder.cellUpdates.begin(), builder.cellUpdates.end(),
                     [](const tukt::CellRange &a, const tukt::CellRange &b) {
                         return a.rowStart != b.rowStart
                                    ? a.rowStart < b.rowStart
                                    : a.columnStart < b.columnStart;
                     });
    tukt::TableEvent out;
    builder.event(&out);
    // The event goes out even with empty lists, for instance after a pure row insert, and still
    // carries the incoming version.
    d_emitted = true;
    emitProcessEvent(out);
}

// ---- the table protocol

int RowChangeBufferTableTransformer::numRows() const
{
    // After dropCopy the emptied copy makes this 0, whatever the base holds.
    return d_buffering ? d_store.numRows() : d_base->numRows();
}

void RowChangeBufferTableTransformer::setValue(int                row,
                                               int                column,
                                               const kemd::Datum &value)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!d_buffering) {
        d_base->setValue(row, column, value);
        return;
    }
    if (!isStored(row, column)) {
        return;
    }
    // The caller's row counts in the frozen order and must be turned into the base's current row.
    const int baseRow = d_mapping.viewItems()[std::size_t(row)]->baseIndex;
    if (baseRow >= 0) {
        // The copy is not written here: it follows when the base's event comes back through
        // processEvent.
        d_base->setValue(baseRow, column, value);
        return;
    }
    // The base row is gone: the value lives in the copy until release.
    d_store.set(row, column, value);
    kemma::LocalSequentialAllocator<256> scratch(allocator());
    tukt::TableEventBuilder              builder(movesVersion(), &scratch);
    // No base event will report this write, so the view announces the cell itself.
    builder.cellUpdates.push_back({row, 1, column, 1});
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

int RowChangeBufferTableTransformer::setValueChecked(tukp::TableError  *error,
                                                     int                row,
                                                     int                column,
                                                     const kemd::Datum &value)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF,
                                timingStatistics());
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!d_buffering) {
        return d_base->setValueChecked(error, row, column, value);
    }
    // Only the row is checked, as it indexes the view order below; the column is left to the base.
    // Unlike setValue, this never writes into the copy.
    if (row < 0 || row >= d_store.numRows()) {
        return -1;
    }
    // A deleted base row goes as -1, which the base refuses.
    const int baseRow = d_mapping.viewItems()[std::size_t(row)]->baseIndex;
    return d_base->setValueChecked(error, baseRow, column, value);
}

void RowChangeBufferTableTransformer::getValue(kemd::ManagedDatum *result,
                                               int                 row,
                                               int column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (!d_buffering) {
        d_base->getValue(result, row, column);
        return;
    }
    // Unchecked: row and column must lie within the copy. getValueChecked tests them and returns
    // -1 instead.
    result->assign(d_store.cell(row, column));
}

int RowChangeBufferTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                                     int                 row,
                                                     int column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (!d_buffering) {
        return d_base->getValueChecked(result, row, column);
    }
    if (!isStored(row, column)) {
        return -1;
    }
    result->assign(d_store.cell(row, column));
    return 0;
}

const kemd::Datum *RowChangeBufferTableTransformer::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (!d_buffering) {
        return d_base->valuePtr(buffer, row, column);
    }
    // Points straight into the copy and leaves `buffer` unused. The pointer must not be kept past
    // the next base event or release, which change or drop the cells.
    return &d_store.cell(row, column);
}

const kemd::Datum *RowChangeBufferTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (!d_buffering) {
        return d_base->valuePtrChecked(buffer, row, column);
    }
    return isStored(row, column) ? &d_store.cell(row, column) : nullptr;
}

const tukp::ColumnInfo &
RowChangeBufferTableTransformer::columnInfo(int column) const
{
    // The base answers even while buffering, because translate applies column changes to the copy
    // as they arrive. Only row changes are held back.
    return d_base->columnInfo(column);
}

int RowChangeBufferTableTransformer::columnIndex(std::string_view name) const
{
    return d_base->columnIndex(name);
}

}  // namespace tukx
