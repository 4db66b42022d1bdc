/*
 * Converts in both directions: received message values become datums and table rows, and table
 * contents or events become outgoing records. `readValue` and `applyMessage` both read through
 * `readAt`, so a bad value takes the same path in either. `writeTable` and `writeEvent` ask the
 * provider for a writer before each row's record and keep a running estimate with `encodedSize`,
 * which the provider sees and may change through the pointer. A table column's index doubles as
 * the writer's field index, so writers must have their fields set up in column order. Nothing is
 * kept between calls.
 */
#include <a_moqme_messagedatumutil.h>

#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_messagewriter.h>
#include <moqmsg_scratchstore.h>
#include <moqmsg_valueutil.h>

#include <tukb_indexedtable.h>
#include <tukp_table.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>
#include <tukxi_cellupdateiterator.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kuwb_blob.h>

#include <vector>

namespace a_moqme {
namespace {

// Reads the value at `position` into `*out` (to be destroyed with
// `allocator`); strings may reference the blob or `store`.  The codes of
// `readValue`; "#MOQERR" on failure.
int readAt(kemd::Datum        *out,
           moqmsg::ScratchStore *store,
           const kuwb::Blob   &blob,
           moxu::BlobPosition  position,
           kyrma::Allocator   *allocator)
{
    int kind = 0;
    // The header is checked before the contents, so an unreadable kind or size gives -2 and
    // `readDatum` is never reached. -4 therefore means the header was readable and the contents
    // were not.
    if (moqmsg::HeaderUtil::valueKind(&kind, blob, position) != 0
        || moqmsg::HeaderUtil::valueSize(blob, position) < 0) {
        *out = kemd::Datum::createStringRef(MessageDatumUtil::k_UNREADABLE, allocator);
        return -2;
    }
    if (moqmsg::HeaderUtil::readDatum(out, store, blob, position, allocator) != 0) {
        return -4;   // `readDatum` left "#MOQERR"
    }
    return 0;
}

// One scratch datum, destroyed before it is reused.
class ScratchValue {
  public:
    ScratchValue(moqmsg::ScratchStore *store, kyrma::Allocator *allocator)
    : d_store_p(store)
    , d_allocator_p(allocator)
    {}
    ScratchValue(const ScratchValue &) = delete;
    ScratchValue &operator=(const ScratchValue &) = delete;
    ~ScratchValue() { kemd::Datum::destroy(d_datum, d_allocator_p); }

    // The returned reference is to the member, so it holds only until the next `read` on the same
    // object. The code of `readAt` is dropped on purpose of the callers' loop: a value that fails
    // has already become "#MOQERR" and is used like any other string.
    const kemd::Datum &read(const kuwb::Blob &blob, moxu::BlobPosition position)
    {
        kemd::Datum::destroy(d_datum, d_allocator_p);
        // Reset to null before reading, so that if `readAt` throws, the destructor finds a null
        // and does not destroy the old datum a second time.
        d_datum = kemd::Datum::createNull();
        readAt(&d_datum, d_store_p, blob, position, d_allocator_p);
        return d_datum;
    }

  private:
    moqmsg::ScratchStore *d_store_p;
    kyrma::Allocator     *d_allocator_p;
    kemd::Datum           d_datum = kemd::Datum::createNull();
};

// The rows the event inserts, in ascending final positions: the spans are
// listed from the highest position down, so each earlier-visited span
// shifts the ones after it.
std::vector<int> insertedPositions(tukt::Span<tukt::IndexRange> spans)
{
    // Walks the spans from the back, which is the lowest position first. Spans {5, 1} and {2, 2}
    // give 2 and 3 with shift 0, then 5 + 2 = 7, so the result is 2, 3, 7. `writeEvent` relies on
    // the ascending order for its merge.
    std::vector<int> positions;
    int              shift = 0;
    for (std::size_t i = spans.size(); i-- > 0;) {
        const tukt::IndexRange &span = spans[i];
        for (int k = 0; k < span.count; ++k) {
            positions.push_back(span.position + k + shift);
        }
        shift += span.count;
    }
    return positions;
}

}  // close unnamed namespace

// ---- Reading

int MessageDatumUtil::readValue(kemd::ManagedDatum *result, const moqmsg::ValueIterator &value)
{
    // The datum must come from the allocator of `result`, because `adopt` hands ownership over and
    // `result` later destroys it with that allocator.
    kyrma::Allocator *allocator = result->allocator();
    if (!value.isValid() || !value.blob()) {
        result->adopt(kemd::Datum::copyString(k_UNREADABLE, allocator));
        return -1;
    }
    // Declared before the datum and alive until the return, since a string read below may point
    // into it.
    moqmsg::ScratchStore store;
    kemd::Datum          datum = kemd::Datum::createNull();
    const int rc = readAt(&datum, &store, *value.blob(), value.position(), allocator);
    if (datum.type() == kemd::Datum::e_STRING) {
        // The string references the message (or `store`): keep a copy.
        result->assign(datum);
        kemd::Datum::destroy(datum, allocator);
    }
    else {
        // Other kinds are handed over as they are. The datum must not be destroyed here as well,
        // because `result` now owns it.
        result->adopt(datum);
    }
    return rc;
}

int MessageDatumUtil::applyMessage(int                  *unplaced,
                                   tukb::IndexedTable   *table,
                                   const kuwb::Blob     &message,
                                   const FieldColumnMap &fieldColumns,
                                   int                   groupColumn)
{
    // Set before the message is checked, so the caller finds 0 rather than a stale count even when
    // the call returns -1.
    if (unplaced) {
        *unplaced = 0;
    }
    kemma::LocalSequentialAllocator<1024> readerScratch;
    moqmsg::MessageReader                 reader(message, &readerScratch);
    const int type = reader.messageType();
    // This test comes before the first change to the table, which is what lets -1 mean that
    // nothing changed.
    if (!reader.isValid()
        || (type != moqmsg::MessageType::e_UPDATE && type != moqmsg::MessageType::e_RECAP)) {
        return -1;
    }
    // Done before `firstCreated` is taken: after a clear the mark is 0, so each row the message
    // then adds counts as created by it.
    if (reader.deleteAll() && table->numRows() > 0) {
        table->removeRows(tukt::IndexRange{0, table->numRows()});
    }

    kemma::LocalSequentialAllocator<51250> valueScratch;
    ScratchValue value(reader.scratchStore(), &valueScratch);
    ScratchValue recordId(reader.scratchStore(), &valueScratch);

    // Rows this message appended are the rows from `firstCreated` on: rows
    // are only ever appended, and removing an older row shifts the mark.
    int              firstCreated = table->numRows();
    std::vector<int> rowOfRecord;
    for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
        const int groupId = int(group.header().groupId);
        // A group's deletes run before its values. Row numbers cached in `rowOfRecord` thus stay
        // right for the whole group, as no row is removed once the first has been looked up.
        for (moqmsg::DeletesIterator deleted(group); deleted.isValid(); deleted.next()) {
            const int row = table->getRowNumber(value.read(message, deleted.position()));
            if (row >= 0) {
                table->removeRows(tukt::IndexRange{row, 1});
                // Only removing a row below the mark moves it. With three old rows the mark is 3;
                // deleting row 0 makes it 2, and the next new record lands at row 2 and is still
                // recognised as created. Without the step it would be taken for an old row.
                if (row < firstCreated) {
                    --firstCreated;
                }
            }
        }
        const auto recordIds = group.recordIdPositions();
        // Record indexes count within one group, so the cache starts again at -1, meaning not
        // looked up yet, for each group.
        rowOfRecord.assign(recordIds->size(), -1);
        for (moqmsg::ColumnIterator field(group); field.isValid(); field.next()) {
            const auto found = fieldColumns.find(std::uint32_t(field.fieldId()));
            // Counted once for each group that carries the field, not once per value.
            if (found == fieldColumns.end()) {
                if (unplaced) {
                    ++*unplaced;
                }
                continue;
            }
            const int column = found->second;
            // Checked when the field is reached, before any of its values is written. Deletes and
            // fields handled earlier stay in the table.
            if (column < 0 || column >= table->numColumns()) {
                return -2;
            }
            for (moqmsg::RecordIterator entry(field); entry.isValid(); entry.next()) {
                const std::uint32_t record = entry.recordIndex();
                // The index comes from the message and may lie beyond the group's list of record
                // ids. Such an entry is skipped, as it has no id to find a row by.
                if (record >= rowOfRecord.size()) {
                    continue;
                }
                int &row = rowOfRecord[record];
                // The row is looked up or appended at the record's first placed value and then
                // reused for its other fields. A record without a value in a mapped field
                // therefore adds no row.
                if (row < 0) {
                    bool added = false;
                    row = table->getAddRowNumber(recordId.read(message, (*recordIds)[record]),
                                                 &added);
                    // Written only when the row was just appended, so a row that existed keeps the
                    // group it first got, even if a later message sends the record in another
                    // group.
                    if (added && groupColumn >= 0 && groupColumn < table->numColumns()) {
                        table->setValueWithoutEvent(row, groupColumn,
                                                    kemd::Datum::createInteger(groupId));
                    }
                }
                const kemd::Datum &datum = value.read(message, entry.valuePosition());
                if (row >= firstCreated) {
                    table->setValueWithoutEvent(row, column, datum);
                }
                else {
                    table->setValue(row, column, datum);
                }
            }
        }
    }
    return 0;
}

// ---- Writing

int MessageDatumUtil::setRecordId(moqmsg::MessageWriter *writer, const kemd::Datum &datum)
{
    return writer->addRecord(datum);
}

int MessageDatumUtil::addDeletedRecordId(moqmsg::MessageWriter *writer, const kemd::Datum &datum)
{
    return writer->deleteRecord(datum) == 0 ? 0 : -1;
}

int MessageDatumUtil::setValue(moqmsg::MessageWriter *writer,
                               int                    record,
                               int                    field,
                               const kemd::Datum     &datum)
{
    // Null has its own writer call and always counts as supported, so it never reaches the kind
    // check below.
    if (datum.type() == kemd::Datum::e_NIL) {
        writer->setNull(record, field);
        return 0;
    }
    // A refused long value is logged by the writer and still counts as
    // supported; only kinds without a form are reported.
    writer->setValue(record, field, datum);
    return moqmsg::ValueUtil::valueTypeOf(datum) < 0 ? -1 : 0;
}

// Only an estimate for the provider's decision to start a new message. "abc" counts 3 + 5 = 8, an
// error with the text "oops" 4 + 9 = 13. A kind without a form adds 0 even though `setValue`
// writes a replacement string for it.
int MessageDatumUtil::encodedSize(const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_NIL:               return 5;
      case kemd::Datum::e_INTEGER:           return 9;
      case kemd::Datum::e_DOUBLE:            return 13;
      case kemd::Datum::e_INTEGER64:         return 13;
      case kemd::Datum::e_STRING:            return int(datum.theString().size()) + 5;
      case kemd::Datum::e_BOOLEAN:           return 6;
      case kemd::Datum::e_ERROR:             return int(datum.theError().message().size()) + 9;
      case kemd::Datum::e_DATE:              return 11;
      case kemd::Datum::e_TIME:              return 11;
      case kemd::Datum::e_DATETIME:          return 15;
      case kemd::Datum::e_DATETIME_INTERVAL: return 17;
      default:                               return 0;
    }
}

int MessageDatumUtil::writeTable(const WriterProvider &provider,
                                 const tukp::Table    &table,
                                 int                   keyColumn)
{
    int                    size   = 0;
    // A null current writer marks the opening call. If that gives null, there is nothing to finish
    // and no final call is made.
    moqmsg::MessageWriter *writer = provider(nullptr, &size, false);
    if (!writer) {
        return 0;
    }
    kemma::LocalSequentialAllocator<5120> scratch;
    kemd::ManagedDatum                    buffer(&scratch);
    int                                   unsupported = 0;
    const int                             numColumns  = table.numColumns();
    for (int row = 0; row < table.numRows(); ++row) {
        // Asked between rows only, so one row's cells are never split over two messages. The
        // writer may differ from the last one, which is why the record index is fetched anew for
        // each row.
        writer = provider(writer, &size, false);
        if (!writer) {
            return unsupported;
        }
        const kemd::Datum &key    = *table.valuePtr(&buffer, row, keyColumn);
        const int          record = setRecordId(writer, key);
        // A row whose key is refused counts as one unsupported value, whatever its cells hold,
        // because without a record there is nowhere to write them.
        if (record < 0) {
            ++unsupported;
            continue;
        }
        // The key is measured before the cells are fetched, as `key` may refer to `buffer`, which
        // the next `valuePtr` call is free to overwrite.
        size += encodedSize(key);
        // Starts at column 0 and does not skip `keyColumn`: the key is sent both as the record id
        // and as a field value.
        for (int column = 0; column < numColumns; ++column) {
            const kemd::Datum &cell = *table.valuePtr(&buffer, row, column);
            if (setValue(writer, record, column, cell) != 0) {
                ++unsupported;
            }
            else {
                size += encodedSize(cell);
            }
        }
    }
    provider(writer, &size, true);
    return unsupported;
}

int MessageDatumUtil::writeColumnChanges(moqmsg::MessageWriter  *writer,
                                         int                    *size,
                                         const tukp::Table      &table,
                                         int                     keyColumn,
                                         std::span<const int>    removedFieldIds,
                                         const tukt::TableEvent &event)
{
    // Without this return each row would get a record that carries no values.
    if (removedFieldIds.empty() && event.columnInserts.empty()) {
        return 0;
    }
    std::vector<int> removedIndexes;
    // Removed columns are no longer in the table, so they are addressed by field id through the
    // writer. Inserted columns use their final table position, as other cells do.
    for (const int fieldId : removedFieldIds) {
        removedIndexes.push_back(writer->fieldIndex(fieldId));
    }
    const std::vector<int> insertedColumns = insertedPositions(event.columnInserts);

    kemma::LocalSequentialAllocator<2048> scratch;
    kemd::ManagedDatum                    buffer(&scratch);
    int                                   unsupported = 0;
    // All rows go to the one writer passed in; the provider is not asked again until this step is
    // over.
    for (int row = 0; row < table.numRows(); ++row) {
        const kemd::Datum &key    = *table.valuePtr(&buffer, row, keyColumn);
        const int          record = setRecordId(writer, key);
        if (record < 0) {
            ++unsupported;
            continue;
        }
        for (const int index : removedIndexes) {
            writer->setNull(record, index);
            *size += 5;
        }
        for (const int column : insertedColumns) {
            const kemd::Datum &cell = *table.valuePtr(&buffer, row, column);
            if (setValue(writer, record, column, cell) != 0) {
                ++unsupported;
            }
            else {
                *size += encodedSize(cell);
            }
        }
    }
    return unsupported;
}

int MessageDatumUtil::writeEvent(const WriterProvider        &provider,
                                 const tukp::Table           &table,
                                 int                          keyColumn,
                                 std::span<const int>         removedFieldIds,
                                 const tukt::TableEvent      &event,
                                 std::span<const kemd::Datum> deletedRecordIds)
{
    int                    size   = 0;
    moqmsg::MessageWriter *writer = provider(nullptr, &size, false);
    if (!writer) {
        return 0;
    }
    int unsupported =
        writeColumnChanges(writer, &size, table, keyColumn, removedFieldIds, event);

    // Each step asks again, so a new message can begin after the column changes and after the
    // deletes. A null ends the conversion with the count reached so far.
    if (!(writer = provider(writer, &size, false))) {
        return unsupported;
    }
    for (const kemd::Datum &id : deletedRecordIds) {
        if (addDeletedRecordId(writer, id) != 0) {
            ++unsupported;
        }
        else {
            size += encodedSize(id);
        }
    }
    if (!(writer = provider(writer, &size, false))) {
        return unsupported;
    }

    kemma::LocalSequentialAllocator<5120> scratch;
    kemd::ManagedDatum                    buffer(&scratch);
    const int                             numColumns = table.numColumns();
    const std::vector<int>                inserted   = insertedPositions(event.rowInserts);
    std::size_t                           next       = 0;
    tukxi::CellUpdateIterator             cells(event.cellUpdates);
    // `nextRow` must run once before `row` is read, and its result says whether there is an update
    // at all.
    bool                                  cellsLeft  = cells.nextRow();
    while (next < inserted.size() || cellsLeft) {
        // Merges two ascending sequences. On a tie the insert wins, because the whole row contains
        // the updated cells. With inserts 3, 4 and updates in rows 4, 7 the order is insert 3,
        // insert 4, update 7.
        const bool insert = next < inserted.size() && (!cellsLeft || inserted[next] <= cells.row());
        const int  row    = insert ? inserted[next] : cells.row();
        if (!(writer = provider(writer, &size, false))) {
            return unsupported;
        }
        const kemd::Datum &key    = *table.valuePtr(&buffer, row, keyColumn);
        const int          record = setRecordId(writer, key);
        if (record < 0) {
            ++unsupported;
        }
        else {
            size += encodedSize(key);
        }
        if (insert) {
            // The test of `record` in the loop condition skips the cells of a refused key while
            // still falling through to the steps that advance both sequences.
            for (int column = 0; record >= 0 && column < numColumns; ++column) {
                const kemd::Datum &cell = *table.valuePtr(&buffer, row, column);
                if (setValue(writer, record, column, cell) != 0) {
                    ++unsupported;
                }
                else {
                    size += encodedSize(cell);
                }
            }
            while (cellsLeft && cells.row() == row) {   // covered by the whole row
                cellsLeft = cells.nextRow();
            }
            ++next;
        }
        else if (record < 0) {
            // Skips all updates of a row whose key was refused. Without moving on, the outer loop
            // would meet the same row forever.
            cellsLeft = cells.nextRow();
        }
        else {
            // Writes just the changed cells. `nextCell` can step into the next row, so the row is
            // compared after each step; a new row needs its own record and its own call to the
            // provider.
            do {
                const int          column = cells.column();
                const kemd::Datum &cell   = *table.valuePtr(&buffer, row, column);
                if (setValue(writer, record, column, cell) != 0) {
                    ++unsupported;
                }
                else {
                    size += encodedSize(cell);
                }
                cellsLeft = cells.nextCell();
            } while (cellsLeft && cells.row() == row);
        }
    }
    // The closing call, reached only when no earlier call returned null. It passes the last
    // estimate and lets the provider finish the message.
    provider(writer, &size, true);
    return unsupported;
}

}  // namespace a_moqme
