/*
 * Starts the message iterators from blob positions or from a loaded group, and takes the steps the
 * inline code gives up on, such as a header split over two buffers or a malformed length. A group
 * iterator keeps its decoded operations header, the load status and the bytes of its body's
 * buffer, and the record-map, deletes and column iterators made from it start from that state
 * without decoding the header again. A move of the position has to be followed by a fresh lookup
 * of the buffer's bytes and a load of the item there, since the inline steps work from those
 * cached values.
 */
#include <moqmsg_iterators.h>

#include <moqmsg_blobbytes.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_valueutil.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>

#include <algorithm>
#include <climits>

KIVL_LOG_SET_CATEGORY("MOQ.MSG");

namespace moqmsg {
namespace {

using moxu::BlobPosition;
using moxu::BlobPositionUtil;

// The position `skip` bytes after `from`: 0, or the code of
// checkedAdvance (-1 for a skip outside 0 .. INT_MAX).
int skipped(BlobPosition *out, const kuwb::Blob &blob, BlobPosition from, long long skip)
{
    // The callers add lengths as long long and the range is checked here, before the narrowing to
    // int. A 16-byte header plus a record map of 2147483647 bytes gives 2147483663, which would
    // turn negative as an int.
    if (skip < 0 || skip > INT_MAX) {
        return -1;
    }
    // `from` is a local copy that a refused step leaves unchanged, so the full advance below still
    // starts at the original position.
    if (BlobBytes::stepWithin(&from, blob, int(skip))) {
        *out = from;
        return 0;
    }
    return BlobPositionUtil::checkedAdvance(out, blob, from, int(skip));
}

[[gnu::cold]] void logCreation(const char        *what,
                               int                rc,
                               BlobPosition       position,
                               const kuwb::Blob  &blob)
{
    KIVL_LOG_ERROR << "Tried getting " << what << " iterator in bad message.  Ret: " << rc
                   << ", Pos: " << position << ", Blob: " << BlobDump{blob};
}

[[gnu::cold]] void logBadRecords(const char *detail, BlobPosition position,
                                 const kuwb::Blob &blob)
{
    KIVL_LOG_ERROR << "RecordIterator iterating over bad blob.  " << detail
                   << ", Pos: " << position << ", Blob: " << BlobDump{blob};
}

// Where the part of a group that lies `extra` bytes after the record map's
// start begins: the operations header must have loaded.
int partStart(BlobPosition            *out,
              const kuwb::Blob        &blob,
              BlobPosition             operations,
              const OperationsHeader  &header,
              int                      status,
              long long                extra)
{
    // A failed header load is handed on unscaled, and `header` is not read in that case.
    if (status) {
        return status;
    }
    const int rc = skipped(out, blob, operations, (long long)header.headerSize + extra);
    // Scaling keeps the code of the failed advance and marks the step in the last digit: -1
    // becomes -12.
    return rc ? rc * 10 - 2 : 0;
}

}  // namespace

// ValueIterator

bool ValueIterator::nextSlow()
{
    if (!isValid()) {
        return false;
    }
    // The size has to be read before `advance` moves the position. A value whose size cannot be
    // told counts as 1 byte, so a range of garbage still runs out: 3 such bytes take at most 3
    // steps.
    const int  size  = HeaderUtil::valueSize(*d_blob_p, d_position);
    const bool valid = advance(size > 0 ? size : 1);
    // The held run and lengths still describe the old position; without this lookup the next
    // inline step would move by the previous value's size.
    locate();
    return valid;
}

// OptionsIterator

OptionsIterator::OptionsIterator(const kuwb::Blob &blob, ScratchStore *store)
: d_store_p(store)
{
    d_blob_p = &blob;
    CommonHeader common;
    int          rc = HeaderUtil::loadCommonHeader(&common, blob);
    // The length becomes the remaining byte count, where a negative number would pass for a failed
    // step without being logged.
    if (rc == 0 && common.optionsLength < 0) {
        rc = -2;
    }
    BlobPosition start;
    // With no options the start is not computed: the iterator ends up empty with a default
    // position, and nothing is logged.
    if (rc == 0 && common.optionsLength > 0) {
        rc = skipped(&start, blob, BlobPosition(), common.headerLength);
        rc = rc ? rc * 10 - 3 : 0;
    }
    if (rc) {
        KIVL_LOG_ERROR << "Tried getting options iterator in bad message.  Ret: " << rc
                       << ", Blob: " << BlobDump{blob};
        fail();
        return;
    }
    d_position  = start;
    d_remaining = common.optionsLength;
    load();
}

void OptionsIterator::load()
{
    if (!isValid()) {
        return;
    }
    int rc = HeaderUtil::loadOptionHeader(&d_header, *d_blob_p, d_position);
    // The sum is formed in long long and must lie in 1 .. INT_MAX, which lets `next` add the two
    // as ints and be sure to move. A header of 8 with no content passes as 8; 0 and 0 is refused.
    if (rc == 0 && (d_header.contentLength < 0
                    || (long long)d_header.headerSize + d_header.contentLength <= 0
                    || (long long)d_header.headerSize + d_header.contentLength > INT_MAX)) {
        rc = -2;
    }
    if (rc == 0) {
        rc = skipped(&d_contentPosition, *d_blob_p, d_position, d_header.headerSize) ? -3 : 0;
    }
    if (rc) {
        KIVL_LOG_ERROR << "OptionsIterator iterating over bad blob.  Ret: " << rc
                       << ", Pos: " << d_position << ", Blob: " << BlobDump{*d_blob_p};
        fail();
    }
}

bool OptionsIterator::next()
{
    // Relies on `load` having checked the sum of the current option; an iterator that has failed
    // or run out is left as it is.
    if (isValid() && advance(d_header.headerSize + d_header.contentLength)) {
        load();
    }
    return isValid();
}

// GroupIterator

GroupIterator::GroupIterator(const kuwb::Blob  &blob,
                             moxu::BlobPosition bodyPosition,
                             int                numGroups,
                             bool               version0)
: BlobIterator(&blob, bodyPosition, numGroups, false)
, d_version0(version0)
{
    // The group and operations headers are decoded with the help of the common header, so without
    // it no group is loaded and `d_operationsStatus` stays -1.
    if (HeaderUtil::loadCommonHeader(&d_common, blob)) {
        fail();
        return;
    }
    load();
}

int GroupIterator::partAt(BlobPosition *out,
                          const char  **run,
                          int          *available,
                          long long     skip) const
{
    // `skip` counts from the start of the operations header, so callers include that header's size
    // in it.
    if (d_operationsStatus) {
        return d_operationsStatus;
    }
    // The comparison is strict, so a run that is handed out holds at least 1 byte. With 100 bytes
    // available, a skip of 40 leaves 60, while a skip of 100 takes the full step into the next
    // buffer.
    if (d_bodyRun && skip >= 0 && skip < d_bodyAvailable) {
        *out       = BlobPosition(d_bodyPosition.buffer, d_bodyPosition.byte + int(skip));
        *run       = d_bodyRun + skip;
        *available = d_bodyAvailable - int(skip);
        return 0;
    }
    *run = nullptr;
    // `partStart` adds the header size again, hence the subtraction: a skip of 40 with a 12-byte
    // header passes 28 and ends at 40. The null run set above tells the caller to look up the
    // buffer itself.
    return partStart(out, *d_blob_p, d_bodyPosition, d_operations, d_operationsStatus,
                     skip - d_operations.headerSize);
}

void GroupIterator::loadSlow()
{
    // A version-0 body starts directly with the operations header, so the body position is the
    // group position and the header is reset to clear old values.
    if (d_version0) {
        d_header       = GroupHeader();
        d_bodyPosition = d_position;
    }
    else {
        int rc = HeaderUtil::loadGroupHeader(&d_header, *d_blob_p, d_position, d_common);
        // `next` moves by the group length, so it must cover the header and be at least 1, even if
        // the header size reads as 0. A length of 10 with a 16-byte header fails here.
        if (rc == 0 && d_header.groupLength < std::max(d_header.headerSize, 1)) {
            rc = -10;
        }
        if (rc == 0 && skipped(&d_bodyPosition, *d_blob_p, d_position, d_header.headerSize)) {
            rc = -20;
        }
        if (rc) {
            KIVL_LOG_ERROR << "GroupIterator iterating over bad blob.  Ret: " << rc
                           << ", GroupLength: " << d_header.groupLength
                           << ", HeaderSize: " << d_header.headerSize << ", Pos: " << d_position
                           << ", Blob: " << BlobDump{*d_blob_p};
            fail();
            return;
        }
    }
    // A failure here does not end the iteration: the group can still be stepped over by its
    // length. The status is kept, and iterators made from this group report it and stay empty.
    d_operationsStatus =
        HeaderUtil::loadOperationsHeader(&d_operations, *d_blob_p, d_bodyPosition, d_common);
    d_bodyRun = BlobBytes::run(&d_bodyAvailable, *d_blob_p, d_bodyPosition);
}

bool GroupIterator::nextSlow()
{
    // A version-0 group has no length to move by; the step of 0 uses up one of the counted groups
    // and leaves the position alone.
    if (isValid() && advance(d_version0 ? 0 : d_header.groupLength)) {
        load();
    }
    return isValid();
}

std::shared_ptr<const std::vector<moxu::BlobPosition>> GroupIterator::recordIdPositions()
{
    // Copies taken after the first call share the list; a copy taken earlier fills its own. `load`
    // only drops this iterator's reference, so a list a caller holds survives the step to the next
    // group.
    if (!d_recordIds) {
        auto positions = std::make_shared<std::vector<BlobPosition>>();
        // An invalid iterator yields an empty list, not a null pointer.
        if (isValid()) {
            for (RecordMapIterator id(*this); id.isValid(); id.next()) {
                positions->push_back(id.position());
            }
        }
        d_recordIds = std::move(positions);
    }
    return d_recordIds;
}

// RecordMapIterator and DeletesIterator

RecordMapIterator::RecordMapIterator(const kuwb::Blob &blob, moxu::BlobPosition operationsPosition)
{
    OperationsHeader operations;
    const int        status = HeaderUtil::loadOperationsHeader(&operations, blob, operationsPosition);
    BlobPosition     start;
    // On failure `reset` is not reached, so the iterator keeps a null blob and a remaining count
    // of 0.
    if (const int rc = partStart(&start, blob, operationsPosition, operations, status, 0)) {
        logCreation("record map", rc, operationsPosition, blob);
        return;
    }
    reset(&blob, start, operations.recordMapLength, true);
    locate();
}

void RecordMapIterator::start(const GroupIterator &group)
{
    // Reached from the inline constructor when the map does not start in the body's buffer or the
    // group is invalid; an invalid group gives an empty iterator without a log line.
    if (!group.isValid()) {
        return;
    }
    BlobPosition start;
    const char  *run       = nullptr;
    int          available = 0;
    if (const int rc = group.partAt(&start, &run, &available, group.operations().headerSize)) {
        logCreation("record map", rc, group.bodyPosition(), *group.blob());
        return;
    }
    resetAt(group.blob(), start, group.operations().recordMapLength, run, available);
    // With a null run `resetAt` has held nothing, so the buffer is looked up from the new
    // position.
    if (!run) {
        locate();
    }
}

DeletesIterator::DeletesIterator(const kuwb::Blob &blob, moxu::BlobPosition operationsPosition)
{
    OperationsHeader operations;
    const int        status = HeaderUtil::loadOperationsHeader(&operations, blob, operationsPosition);
    BlobPosition     start;
    // The deletes follow the record map, so its length is the extra distance; `partStart` adds the
    // header size itself.
    if (const int rc = partStart(&start, blob, operationsPosition, operations, status,
                                 operations.recordMapLength)) {
        logCreation("deletes", rc, operationsPosition, blob);
        return;
    }
    reset(&blob, start, operations.deletesBytes(), true);
    locate();
}

DeletesIterator::DeletesIterator(const GroupIterator &group)
{
    if (!group.isValid()) {
        return;
    }
    const OperationsHeader &operations = group.operations();
    BlobPosition            start;
    const char             *run       = nullptr;
    int                     available = 0;
    // Unlike `partStart`, `partAt` needs the header size in the sum. The cast makes the addition
    // long long, so large lengths cannot overflow an int.
    if (const int rc = group.partAt(&start, &run, &available,
                                    (long long)operations.headerSize
                                        + operations.recordMapLength)) {
        logCreation("deletes", rc, group.bodyPosition(), *group.blob());
        return;
    }
    resetAt(group.blob(), start, operations.deletesBytes(), run, available);
    if (!run) {
        locate();
    }
}

// ColumnIterator

ColumnIterator::ColumnIterator(const kuwb::Blob &blob, moxu::BlobPosition operationsPosition)
{
    OperationsHeader operations;
    const int        status = HeaderUtil::loadOperationsHeader(&operations, blob, operationsPosition);
    start(blob, operationsPosition, operations, status);
}

void ColumnIterator::start(const GroupIterator &group)
{
    if (!group.isValid()) {
        return;
    }
    const OperationsHeader &operations = group.operations();
    BlobPosition            first;
    // The run goes straight into the members; the `reset` below sets only the base class's fields
    // and leaves them intact.
    if (const int rc = group.partAt(&first, &d_run, &d_available,
                                    (long long)operations.headerSize
                                        + operations.recordMapLength
                                        + operations.deletesBytes())) {
        logCreation("column", rc, group.bodyPosition(), *group.blob());
        return;
    }
    // The remaining count is in columns, not bytes, so a step takes off 1 whatever the column's
    // length.
    reset(group.blob(), first, operations.numColumns, false);
    if (!d_run) {
        locate();
    }
    // True also when there are no columns. False means the header is split, or its length is below
    // 8 or above INT_MAX; `load` then reads it by position and logs what it refuses.
    if (!loadInBuffer()) {
        load();
    }
}

void ColumnIterator::start(const kuwb::Blob       &blob,
                           moxu::BlobPosition      operationsPosition,
                           const OperationsHeader &operations,
                           int                     status)
{
    BlobPosition first;
    if (const int rc = partStart(&first, blob, operationsPosition, operations, status,
                                 (long long)operations.recordMapLength
                                     + operations.deletesBytes())) {
        logCreation("column", rc, operationsPosition, blob);
        return;
    }
    reset(&blob, first, operations.numColumns, false);
    locate();
    if (!loadInBuffer()) {
        load();
    }
}

void ColumnIterator::load()
{
    if (!isValid()) {
        return;
    }
    char        scratch[HeaderSizes::k_COLUMN];
    const char *bytes = BlobBytes::at(scratch, *d_blob_p, d_position, HeaderSizes::k_COLUMN);
    if (!bytes) {
        logBadRecords("Couldn't read column header", d_position, *d_blob_p);
        fail();
        return;
    }
    d_columnLength = int(ValueUtil::getU32(bytes));
    d_fieldId      = int(ValueUtil::getU32(bytes + 4));
    // A wire length above INT_MAX is negative after the cast, so this one test refuses it together
    // with 0 .. 7. A length of exactly 8 is a valid column without entries.
    if (d_columnLength < HeaderSizes::k_COLUMN) {
        logBadRecords("Column shorter than its header", d_position, *d_blob_p);
        fail();
    }
}

ColumnIterator ColumnIterator::startedAt(const GroupIterator &group)
{
    ColumnIterator column;
    column.start(group);
    return column;
}

ColumnIterator ColumnIterator::loadedAt(ColumnIterator column)
{
    column.load();
    return column;
}

ColumnIterator ColumnIterator::steppedSlow(ColumnIterator column)
{
    column.nextSlow();
    return column;
}

bool ColumnIterator::nextSlow()
{
    if (isValid() && advance(d_columnLength)) {
        // `load` reads by position and does not set the run, yet the inline `next` and
        // `RecordIterator` work from it, so it is refreshed here.
        locate();
        load();
    }
    return isValid();
}

// RecordIterator

RecordIterator RecordIterator::startedAt(ColumnIterator column)
{
    // As the constructor leaves it before the full step: at the column.
    RecordIterator entry;
    // If the start then fails, the entry still reports the blob and the position of the column it
    // was made for.
    entry.reset(column.blob(), column.position(), HeaderSizes::k_COLUMN, true);
    entry.start(column);
    return entry;
}

RecordIterator RecordIterator::loadedAt(RecordIterator entry)
{
    entry.load();
    return entry;
}

RecordIterator RecordIterator::steppedSlow(RecordIterator entry)
{
    entry.nextSlow();
    return entry;
}

void RecordIterator::start(const ColumnIterator &column)
{
    BlobPosition first;
    if (BlobPositionUtil::checkedAdvance(&first, *column.blob(), column.position(),
                                         HeaderSizes::k_COLUMN)) {
        logBadRecords("Column past the data", column.position(), *column.blob());
        fail();
        return;
    }
    // The column length includes its header: 30 leaves 22 bytes of entries, and 8 leaves 0, an
    // empty iterator for which `load` does nothing.
    reset(column.blob(), first, column.columnLength() - HeaderSizes::k_COLUMN, true);
    load();
}

void RecordIterator::load()
{
    if (!isValid()) {
        return;
    }
    int         available = 0;
    const char *run       = BlobBytes::run(&available, *d_blob_p, d_position);
    if (run && available >= 4) {
        d_recordIndex   = ValueUtil::getU32(run);
        // When the index takes the last 4 bytes of the buffer, the value begins at byte 0 of the
        // next one, not one past the end of this one.
        d_valuePosition = available > 4 ? BlobPosition(d_position.buffer, d_position.byte + 4)
                                        : BlobPosition(d_position.buffer + 1, 0);
        int         held = 0;
        const char *at   = BlobBytes::run(&held, *d_blob_p, d_valuePosition);
        // If the value does not lie whole in this buffer, `hold` sets its header size to 0, which
        // sends the next step to `nextSlow`.
        d_value.hold(at, held);
        return;
    }
    char scratch[4];
    // The index is split over buffers, say 3 bytes in one and 1 in the next, so it is gathered in
    // `scratch` before decoding.
    if (BlobPositionUtil::copyOutExactly(scratch, *d_blob_p, d_position, 4)
        || BlobPositionUtil::advance(&d_valuePosition, *d_blob_p, d_position, 4)) {
        logBadRecords("Couldn't read record index", d_position, *d_blob_p);
        fail();
        return;
    }
    d_recordIndex    = ValueUtil::getU32(scratch);
    int         held = 0;
    const char *at   = BlobBytes::run(&held, *d_blob_p, d_valuePosition);
    d_value.hold(at, held);
}

bool RecordIterator::nextSlow()
{
    if (!isValid()) {
        return false;
    }
    const int size = HeaderUtil::valueSize(*d_blob_p, d_valuePosition);
    // An entry is its 4-byte index plus the value, so a value of 6 bytes moves 10. An unreadable
    // value counts as 1 byte, giving 5, which keeps the walk moving.
    if (advance(size > 0 ? 4 + size : 5)) {
        load();
    }
    return isValid();
}

}  // namespace moqmsg
