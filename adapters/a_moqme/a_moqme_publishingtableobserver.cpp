/*
 * Publishes a keyed table to a model as messages: the whole table once a key column is there, then
 * one conversion per table event. An event arrives after the table has changed, so the keys of
 * deleted rows can no longer be read from it; `d_keyCache` keeps a copy of each row's key for that
 * purpose and has to follow the row changes of each event. MessageDatumUtil does the conversion
 * and asks `writerFor` for writers, which splits long output into several messages. In recap mode
 * the messages answer one request, and events are ignored once that recap is complete.
 */
#include <a_moqme_publishingtableobserver.h>

#include <a_moqme_messagedatumutil.h>

#include <moqmsg_messagewriter.h>
#include <moqsdk_model.h>

#include <tukp_table.h>
#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>
#include <tukxi_cellupdateiterator.h>
#include <tukxi_permutationutil.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <span>
#include <utility>

namespace a_moqme {

KIVL_LOG_SET_CATEGORY("MOQ.C.PUBTABLEOBSERVER");

// Keys and field map are set up before the first publish, because each writer takes its fields
// from `d_columnFieldIds`. If the table has no such key column, nothing is published until a
// column event brings one.
PublishingTableObserver::PublishingTableObserver(std::shared_ptr<tukp::Table>   table,
                                                 std::shared_ptr<moqsdk::Model> model,
                                                 const std::string             &keyColumnName,
                                                 const Fields                  &fields,
                                                 kyrma::Allocator              *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_table(std::move(table))
, d_model(std::move(model))
, d_keyColumn(keyColumnName, d_allocator_p)
, d_keyCache(d_allocator_p)
, d_columnFieldIds(d_allocator_p)
{
    refreshKeys();
    setFields(fields);
    d_table->appendObserver(this);
    if (keyColumnIndex() >= 0) {
        publishTable();
    }
}

// Answers one recap request, which the model must already hold when the constructor runs. Without
// a continuation, or with one that returns false at once, the table published here is the complete
// answer and later events are ignored; otherwise they are published as further parts of the recap.
PublishingTableObserver::PublishingTableObserver(std::shared_ptr<tukp::Table>   table,
                                                 std::shared_ptr<moqsdk::Model> model,
                                                 std::uint64_t                  beginSequenceId,
                                                 std::uint64_t                  endSequenceId,
                                                 std::uint32_t                  requestId,
                                                 ContinuationPredicate          continuation,
                                                 const std::string             &keyColumnName,
                                                 const Fields                  &fields,
                                                 kyrma::Allocator              *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_table(std::move(table))
, d_model(std::move(model))
, d_keyColumn(keyColumnName, d_allocator_p)
, d_keyCache(d_allocator_p)
, d_columnFieldIds(d_allocator_p)
, d_recap(true)
, d_beginSequenceId(beginSequenceId)
, d_endSequenceId(endSequenceId)
, d_requestId(requestId)
, d_continuation(std::move(continuation))
{
    refreshKeys();
    setFields(fields);
    d_table->appendObserver(this);
    KYRS_ASSERT(d_model->hasRecapRequest(d_requestId));
    if (keyColumnIndex() >= 0) {
        publishTable();
    }
}

// The table is shared and may live on, so the observer leaves it before giving up its own state. A
// writer still open is dropped unsent, and it goes before the model that started it.
PublishingTableObserver::~PublishingTableObserver()
{
    d_table->removeObserver(this);
    d_writer.reset();
    d_continuation = nullptr;
    d_model.reset();
    d_table.reset();
}

void PublishingTableObserver::setEventPending(const tukp::Table *)
{
    d_pending = true;
}

// Rebuilds the key copy from the table, entry i for row i. Without a key column the old entries
// stay, so a caller that loses the key has to clear them itself. The entries use the long-lived
// allocator, while the read buffer lives on the stack scratch.
void PublishingTableObserver::refreshKeys()
{
    d_keyColumn.resolve(*d_table);
    const int key = d_keyColumn.resolvedIndex();
    if (key < 0) {
        return;
    }
    const int numRows = d_table->numRows();
    d_keyCache.clear();
    d_keyCache.reserve(numRows);
    kemma::LocalSequentialAllocator<2048> scratch;
    kemd::ManagedDatum                    buffer(&scratch);
    for (int row = 0; row < numRows; ++row) {
        d_keyCache.emplace_back(d_allocator_p);
        d_keyCache.back().assign(*d_table->valuePtr(&buffer, row, key));
    }
}

// Publishes nothing by itself; the new mapping takes effect with the next writer that is started.
void PublishingTableObserver::setFields(const Fields &fields)
{
    d_fieldMap.clear();
    for (const auto &[fieldId, columnName] : fields) {
        d_fieldMap.emplace(fieldId, tukp::ColumnId(columnName, d_allocator_p));
    }
    rebuildColumnFieldIds();
}

// Turns the map from field id to column name into a list indexed by table column, -1 meaning not
// published. With 4 for "Bid", 5 for "Ask" and the columns Id, Ask, Bid the result is {-1, 5, 4}.
// A name the table lacks is skipped and looked up again at the next rebuild, so this has to run
// after column changes.
void PublishingTableObserver::rebuildColumnFieldIds()
{
    d_columnFieldIds.assign(std::size_t(d_table->numColumns()), -1);
    // Ascending field ids: of two ids on one column the larger stays.
    for (auto &[fieldId, column] : d_fieldMap) {
        column.resolve(*d_table);
        if (column.resolvedIndex() >= 0) {
            d_columnFieldIds[std::size_t(column.resolvedIndex())] = fieldId;
        }
    }
}

void PublishingTableObserver::sendCurrent(bool final)
{
    if (!d_writer) {
        return;
    }
    if (d_recap) {
        // The flag marks the end of the recap, so it needs both the last message of a conversion
        // and a finished continuation. A table split into three messages without a continuation
        // gives false, false, true; while the continuation holds, each of them gives false.
        d_model->publishRecap(std::move(d_writer), final && d_recapComplete, d_requestId, true);
    }
    else {
        d_model->publishUpdate(std::move(d_writer));
    }
}

// Callback of the conversion. It passes its current writer, or null at the start, and gets back
// the writer to go on with. Up to and including the size limit that is the same one; above it, the
// message is sent and a new one started. The limit is checked only when this is called, so a
// message can exceed it by what was written since the last call. With `final` the open message is
// sent and null returned.
moqmsg::MessageWriter *
PublishingTableObserver::writerFor(moqmsg::MessageWriter *writer, int *size, bool final)
{
    if (writer) {
        if (!final && *size <= k_MESSAGE_SIZE_LIMIT) {
            return writer;
        }
        sendCurrent(final);
    }
    if (final) {
        return nullptr;
    }
    std::shared_ptr<const moqsdk::Model::FieldTable> fieldTable;
    std::shared_ptr<const moqsdk::Model::FieldIds>   fieldIds;
    d_writer = d_recap ? d_model->startRecap(&fieldTable, &fieldIds, d_beginSequenceId,
                                             d_endSequenceId, d_requestId)
                       : d_model->startUpdate(&fieldTable, &fieldIds);
    // The model may give no writer; the null is then handed on to the conversion. The column list
    // has to be set on each new writer, as nothing carries over from the message before.
    if (d_writer) {
        d_writer->setFields(std::span<const int>(d_columnFieldIds.data(), d_columnFieldIds.size()));
    }
    *size = 0;
    return d_writer.get();
}

// Runs before a conversion, not after it, so that the last message of that same conversion can
// carry the end flag. Once the recap is complete the predicate is not called again.
void PublishingTableObserver::checkRecapContinuation()
{
    if (!d_recapComplete && !(d_continuation && d_continuation())) {
        d_recapComplete = true;
    }
}

void PublishingTableObserver::logUnsupported(int count) const
{
    if (count > 0) {
        KIVL_LOG_WARN << "Converted ME event with unsupported values " << "into MOQ message."
                      << "  NumUnsupportedValues: " << count;
    }
}

void PublishingTableObserver::publishTable()
{
    if (d_recap) {
        checkRecapContinuation();
    }
    const int unsupported = MessageDatumUtil::writeTable(
        [this](moqmsg::MessageWriter *w, int *size, bool final) {
            return writerFor(w, size, final);
        },
        *d_table, keyColumnIndex());
    d_writer.reset();   // a conversion that ended early leaves nothing open
    logUnsupported(unsupported);
}

// Removed fields and deleted records come in as separate lists because the table no longer has the
// columns and rows that the event's indexes refer to.
void PublishingTableObserver::publishEvent(const tukt::TableEvent              &event,
                                           const std::pmr::vector<int>         &removedFieldIds,
                                           const std::pmr::vector<kemd::Datum> &deletedRecordIds)
{
    if (d_recap) {
        checkRecapContinuation();
    }
    const int unsupported = MessageDatumUtil::writeEvent(
        [this](moqmsg::MessageWriter *w, int *size, bool final) {
            return writerFor(w, size, final);
        },
        *d_table, keyColumnIndex(),
        std::span<const int>(removedFieldIds.data(), removedFieldIds.size()), event,
        std::span<const kemd::Datum>(deletedRecordIds.data(), deletedRecordIds.size()));
    d_writer.reset();
    logUnsupported(unsupported);
}

// Used when the key column disappears: without keys the records cannot be named one by one, so a
// single message deletes them all. It uses a local writer and sets no fields, since no record is
// written.
void PublishingTableObserver::publishDeleteAll()
{
    std::shared_ptr<const moqsdk::Model::FieldTable> fieldTable;
    std::shared_ptr<const moqsdk::Model::FieldIds>   fieldIds;
    std::unique_ptr<moqmsg::MessageWriter> writer = d_model->startUpdate(&fieldTable, &fieldIds);
    if (writer) {
        writer->deleteAllRecords();
        d_model->publishUpdate(std::move(writer));
    }
}

// Repeats the event's row changes on the key copy in the order deletes, moves, inserts; each
// step's positions count on the ones before. `deleted` receives the keys of removed rows, and
// `inserted` one flag per row of the final order.
void PublishingTableObserver::applyRowChanges(const tukt::TableEvent               &event,
                                              std::pmr::vector<kemd::ManagedDatum> *deleted,
                                              std::pmr::vector<char>               *inserted)
{
    const int cached = int(d_keyCache.size());
    // Deleted keys, rows ascending; the ranges stand in descending order.
    for (std::size_t i = event.rowDeletes.size(); i-- > 0;) {
        const tukt::IndexRange &range = event.rowDeletes[i];
        for (int row = range.position; row < range.position + range.count; ++row) {
            if (row >= 0 && row < cached) {
                deleted->push_back(std::move(d_keyCache[std::size_t(row)]));
            }
        }
    }
    for (const tukt::IndexRange &range : event.rowDeletes) {
        // Clamping cuts off a range that reaches beyond the copy, so a mismatch cannot erase out
        // of bounds. The size check at the end of `processEvent` then catches a difference in
        // length.
        const int first = std::clamp(range.position, 0, int(d_keyCache.size()));
        const int last  = std::clamp(range.position + range.count, first, int(d_keyCache.size()));
        d_keyCache.erase(d_keyCache.begin() + first, d_keyCache.begin() + last);
    }
    if (!event.rowMoves.empty()) {
        if (tukt::TableEventUtil::exceedsMoveBudget(int(d_keyCache.size()), event.rowMoves)) {
            tukxi::PermutationUtil::applyMovesInOnePass(&d_keyCache, event.rowMoves,
                                                        d_allocator_p);
        }
        else {
            tukxi::PermutationUtil::applyMoves(&d_keyCache, event.rowMoves);
        }
    }
    // Range-encoded moves reorder the rows as well; left alone the copy
    // would name the wrong rows in later deletes.
    tukxi::PermutationUtil::applyRangeOrder(&d_keyCache, event.rowMoveRanges, 0);
    for (const tukt::IndexRange &range : event.rowInserts) {
        // Going from the highest position down leaves the lower ones valid. The new entries are
        // empty placeholders that keep the indexes in step; `processEvent` fills in the keys after
        // publishing.
        const int at = std::clamp(range.position, 0, int(d_keyCache.size()));
        for (int k = 0; k < range.count; ++k) {
            d_keyCache.emplace(d_keyCache.begin() + at, d_allocator_p);
        }
    }
    inserted->assign(d_keyCache.size(), 0);
    int shift = 0;
    // Converts insert positions into final rows by adding the counts of the lower ranges. For
    // {4,1}, {1,2} the backward loop marks rows 1 and 2, then 4 + 2 = 6.
    for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
        const tukt::IndexRange &range = event.rowInserts[i];
        for (int k = 0; k < range.count; ++k) {
            const std::size_t row = std::size_t(range.position + shift + k);
            if (row < inserted->size()) {
                (*inserted)[row] = 1;
            }
        }
        shift += range.count;
    }
}

// The order of steps matters: old column indexes are used before the columns are resolved again,
// the key copy is changed before the message is written, and placeholders get their keys last.
void PublishingTableObserver::processEvent(const tukp::Table *, const tukt::TableEvent &event)
{
    d_pending = false;
    if (d_recap && d_recapComplete) {
        return;
    }
    kemma::LocalSequentialAllocator<5120> scratch;

    std::pmr::vector<int> removedFieldIds(&scratch);
    // `d_columnFieldIds` still describes the columns before the event, which is what the delete
    // positions refer to. After the rebuild further down, these ids could no longer be found.
    for (std::size_t i = event.columnDeletes.size(); i-- > 0;) {
        const tukt::IndexRange &range = event.columnDeletes[i];
        for (int column = range.position; column < range.position + range.count; ++column) {
            if (column >= 0 && column < int(d_columnFieldIds.size())
                && d_columnFieldIds[std::size_t(column)] >= 0) {
                removedFieldIds.push_back(d_columnFieldIds[std::size_t(column)]);
            }
        }
    }

    // Still the index from the last resolve, so it tells whether the table had a key before this
    // event.
    const bool wasKeyed = keyColumnIndex() >= 0;
    if (event.changesColumns()) {
        d_keyColumn.resolve(*d_table);
        const bool isKeyed = keyColumnIndex() >= 0;
        // A key has just appeared. The current table is published whole and already contains the
        // other changes of this event, so handling them as well would send them twice.
        if (!wasKeyed && isKeyed) {
            refreshKeys();
            rebuildColumnFieldIds();
            publishTable();
            return;
        }
        if (wasKeyed && !isKeyed) {
            publishDeleteAll();
            d_keyCache.clear();
            return;
        }
        if (!isKeyed) {
            return;
        }
        rebuildColumnFieldIds();
    }
    if (!wasKeyed) {
        return;
    }
    // Read only after the columns were resolved again: a column inserted before the key has moved
    // its index.
    const int key = keyColumnIndex();

    std::pmr::vector<kemd::ManagedDatum> deletedKeys(&scratch);
    std::pmr::vector<char>               inserted(&scratch);
    applyRowChanges(event, &deletedKeys, &inserted);

    // Keys changed in place: the old key goes as deleted and the whole row
    // is written under the new one.
    kemd::ManagedDatum            buffer(&scratch);
    std::pmr::vector<tukt::CellRange> cells(&scratch);
    bool                          keyChanged = false;
    {
        tukxi::CellUpdateIterator it(event.cellUpdates);
        for (bool more = it.nextRow(); more; more = it.nextCell()) {
            const std::size_t row = std::size_t(it.row());
            // Only cells of the key column matter. Inserted rows are left out because they have no
            // old key to delete, and a row already handled has a nonzero flag as well.
            if (it.column() != key || row >= d_keyCache.size() || inserted[row]) {
                continue;
            }
            const kemd::Datum &now = *d_table->valuePtr(&buffer, int(row), key);
            // An update that leaves the key equal is no key change; without this test it would
            // delete the record and write it again.
            if (now == d_keyCache[row].datum()) {
                continue;
            }
            deletedKeys.push_back(std::move(d_keyCache[row]));
            d_keyCache[row] = kemd::ManagedDatum(d_allocator_p);
            d_keyCache[row].assign(now);
            inserted[row] = 2;   // written whole below
            keyChanged    = true;
        }
    }
    // A copy, because the event belongs to the caller. Its `cellUpdates` may be replaced by a span
    // over `cells`, which therefore has to stay alive and unchanged until `publishEvent` returns.
    tukt::TableEvent published = event;
    if (keyChanged) {
        const int       numColumns = d_table->numColumns();
        tukxi::CellUpdateIterator it(event.cellUpdates);
        // Rebuilds the update list. A row with a changed key becomes one range over all columns,
        // since its unchanged fields must also reach the new record, and its single cells are
        // skipped. Other cells are joined when they touch: row 3 with columns 1, 2 and 4 gives {3,
        // 1, 1, 2} and {3, 1, 4, 1}.
        for (bool more = it.nextRow(); more;) {
            const int row = it.row();
            if (std::size_t(row) < inserted.size() && inserted[std::size_t(row)] == 2) {
                cells.push_back(tukt::CellRange{row, 1, 0, numColumns});
                while (more && it.row() == row) {
                    more = it.nextCell();
                }
                continue;
            }
            if (!cells.empty() && cells.back().rowStart == row
                && cells.back().columnStart + cells.back().columnCount == it.column()) {
                ++cells.back().columnCount;
            }
            else {
                cells.push_back(tukt::CellRange{row, 1, it.column(), 1});
            }
            more = it.nextCell();
        }
        published.cellUpdates = tukt::Span<tukt::CellRange>(cells.data(), cells.size());
    }

    std::pmr::vector<kemd::Datum> deletedIds(&scratch);
    deletedIds.reserve(deletedKeys.size());
    // `deletedKeys` stays the owner of the values and has to outlive the publishing.
    for (const kemd::ManagedDatum &id : deletedKeys) {
        deletedIds.push_back(id.datum());
    }
    publishEvent(published, removedFieldIds, deletedIds);

    // Inserted rows take their keys now; the rows of a range are its start
    // plus the counts of the ranges after it in the list.
    int shift = 0;
    for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
        const tukt::IndexRange &range = event.rowInserts[i];
        for (int k = 0; k < range.count; ++k) {
            const int row = range.position + shift + k;
            // The row is checked against both the copy and the table, as the two can differ in
            // length when an event did not match the copy.
            if (row >= 0 && std::size_t(row) < d_keyCache.size() && row < d_table->numRows()) {
                d_keyCache[std::size_t(row)].assign(*d_table->valuePtr(&buffer, row, key));
            }
        }
        shift += range.count;
    }
    if (int(d_keyCache.size()) != d_table->numRows()) {
        KIVL_LOG_ERROR << "Key cache out of step with the table; reloaded."
                       << "  Cached: " << d_keyCache.size() << "  Rows: " << d_table->numRows();
        // Reloads the copy only, so that later deletes name the right records; no message is sent
        // for the difference.
        refreshKeys();
    }
}

}  // namespace a_moqme
