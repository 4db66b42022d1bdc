/*
 * Builds one update or recap message: record ids and deletes of the current group collect in two
 * byte streams, field values in one column per field, and ending the group puts them behind an
 * operations header in the body. Version 1 can carry several groups, while version 0 gathers
 * everything into a single group written by `finish`. Callers get a field index from `fieldIndex`
 * and a record index from `addRecord` and pass both to the setters; field indexes last for the
 * whole message, record indexes only for the group. `finish` assembles headers, options and body
 * once, and `restartUpdate` readies the writer for another update while keeping its memory.
 */
#include <moqmsg_messagewriter.h>

#include <moqmsg_valueutil.h>
#include <moqmsg_writeutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <kivl_logstream.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstring>
#include <memory>
#include <memory_resource>

KIVL_LOG_SET_CATEGORY("MOQ.MSG");

namespace moqmsg {
namespace {

// Written by `setValue` in place of a datum that has no value type; the call still returns -1.
const char k_BAD_DATUM[]          = "#BAD_MOQ_DATUM";

// The header buffers of one message, carved from one block of this size
// (the largest layout, a version-1 recap, takes 48 with its alignment).
const int k_HEADER_CHUNK = 64;

// The limit itself is allowed: a text of exactly `k_MAX_CONTENT_LENGTH` bytes passes, one byte
// more does not.
bool tooLong(std::string_view text)
{
    return text.size() > std::size_t(ValueUtil::k_MAX_CONTENT_LENGTH);
}

// A contract violation with its note; false so that callers return.
bool violated(const char *text, int line)
{
    kyrs::Assert::invokeViolationHandler(text, __FILE_NAME__, line);
    return false;
}

}  // namespace

// Starts an update with group id -1, meaning that no group was chosen; records added without
// `setGroup` are then written as group 0.
MessageWriter::MessageWriter(kuwb::BlobBufferFactory *factory,
                             std::uint32_t            modelId,
                             std::int64_t,
                             int                      version,
                             kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_source(k_HEADER_CHUNK, d_allocator_p)
, d_groupId(-1)
, d_body(d_allocator_p)
, d_message(factory, d_allocator_p)
, d_fieldIds(d_allocator_p)
, d_fieldIndexes(d_allocator_p)
, d_indexStale(false)
, d_columns(d_allocator_p)
, d_columnsInUse(0)
, d_recordMap(d_allocator_p)
, d_deletes(d_allocator_p)
, d_numRecords(0)
, d_deleteAll(false)
, d_options(d_allocator_p)
, d_optionsLength(0)
, d_finished(false)
, d_finishResult(false)
{
    startUpdateHeaders(modelId, version);
}

// Runs the update constructor first and then turns the headers into those of a recap. `d_update`
// is reset because it was filled with the model id, and from here on the type decides which of the
// two headers is counted in and written.
MessageWriter::MessageWriter(kuwb::BlobBufferFactory *factory,
                             std::uint32_t            modelId,
                             std::uint64_t            beginSequenceId,
                             std::uint64_t            endSequenceId,
                             std::uint32_t            requestId,
                             int                      version,
                             kyrma::Allocator        *basicAllocator)
: MessageWriter(factory, modelId, std::int64_t(0), version, basicAllocator)
{
    d_common.type           = MessageType::e_RECAP;
    d_update                = UpdateHeader();
    d_recap.headerSize      = version == 0 ? HeaderSizes::k_RECAP_V0_BODY : HeaderSizes::k_RECAP_V1;
    d_recap.modelId         = modelId;
    d_recap.requestId       = requestId;
    d_recap.beginSequenceId = beginSequenceId;
    d_recap.endSequenceId   = endSequenceId;
}

MessageWriter::~MessageWriter() = default;

// Shared by construction and restart, so both begin from default headers. Every version but 0 gets
// the version 1 sizes here; a version other than 0 and 1 is turned down only when a group is to be
// written.
void MessageWriter::startUpdateHeaders(std::uint32_t modelId, int version)
{
    d_common              = CommonHeader();
    d_update              = UpdateHeader();
    d_recap               = RecapHeader();
    d_common.version      = version;
    d_common.type         = MessageType::e_UPDATE;
    d_common.headerLength = version == 0 ? HeaderSizes::k_COMMON_V0 : HeaderSizes::k_COMMON_V1;
    d_update.headerSize   = version == 0 ? HeaderSizes::k_UPDATE_V0_BODY : HeaderSizes::k_UPDATE_V1;
    d_update.modelId      = modelId;
}

// Makes the writer an update again, even if it was a recap. The field ids are forgotten, so
// indexes handed out before no longer hold and the fields must be registered anew.
void MessageWriter::restartUpdate(std::uint32_t modelId, int version)
{
    startUpdateHeaders(modelId, version);
    d_groupId = -1;
    d_body.clear();
    // Drops the message's shares of `d_block`. While they exist the writer is not the block's sole
    // holder, and `blockFor` would allocate a new block for the next message.
    d_message.removeAll();
    d_fieldIds.clear();
    d_fieldIndexes.clear();
    d_indexStale = false;
    resetGroup();   // the columns stay, none in use, for the next fields
    d_deleteAll = false;
    d_options.clear();
    d_optionsLength = 0;
    d_finished      = false;
    d_finishResult  = false;
}

// ---- Fields

void MessageWriter::setFields(std::span<const int> fieldIds)
{
    // The fields can be replaced only while no column holds values, since a column in use already
    // contains its field id and would no longer match its index. `violated` returns false, so if
    // the handler comes back the call is dropped.
    if (d_columnsInUse != 0 && !violated("d_columns.empty()", __LINE__)) {
        return;
    }
    d_fieldIds.assign(fieldIds.begin(), fieldIds.end());
    // No column is in use: those made for earlier fields serve these, with
    // the memory they grew to, and only the missing ones are made (a writer
    // restarted per update makes none).
    d_columns.reserve(fieldIds.size());
    makeColumns();
    // The map still describes the earlier fields at this point; the flag makes the next
    // `fieldIndex` rebuild it before looking anything up, and a writer that never asks is spared
    // the work.
    d_indexStale = true;
}

void MessageWriter::rebuildIndex()
{
    d_fieldIndexes.clear();
    for (int i = 0; i < int(d_fieldIds.size()); ++i) {
        d_fieldIndexes.emplace(d_fieldIds[std::size_t(i)], i);
    }
    d_indexStale = false;
}

// Returns the index of a known field or registers a new one. A negative field id gets an index as
// well, but `fieldStream` drops the values set for it.
int MessageWriter::fieldIndex(int fieldId)
{
    if (d_indexStale) {
        rebuildIndex();
    }
    const auto found = d_fieldIndexes.find(fieldId);
    if (found != d_fieldIndexes.end()) {
        return found->second;
    }
    // The count before the push is the new index, so asking for 11 and then 12 on a fresh writer
    // gives 0 and 1. Ids, columns and map must grow together, as the setters use the index for
    // both ids and columns.
    const int index = int(d_fieldIds.size());
    d_fieldIds.push_back(fieldId);
    makeColumns();
    d_fieldIndexes.emplace(fieldId, index);
    return index;
}

// ---- Groups and records

void MessageWriter::setGroup(int groupId)
{
    // A negative id or the current one changes nothing. Otherwise the pending group is ended
    // before the id changes, because `writeGroup` reads `d_groupId`: records added before the
    // first `setGroup(4)` go out as group 0. In version 0 only the id changes. Returning to an
    // earlier id starts another group with that id.
    if (groupId >= 0 && groupId != d_groupId) {
        endGroup(false);
        d_groupId = groupId;
    }
}

void MessageWriter::refuseString(const char *what, std::string_view value) const
{
    const long long length = (long long)value.size();
    KIVL_LOG_ERROR << "MOQ only supports strings of up to 64KB.  Tried " << what
                   << ".  Length: " << length
                   << ", Too long by: " << length - ValueUtil::k_MAX_CONTENT_LENGTH
                   << ", String: " << value;
}

void MessageWriter::refuseError(int code, std::string_view message) const
{
    // The error code takes 4 bytes of the value's content, so it counts towards the length; this
    // matches the limit in `setError`.
    const long long length = (long long)message.size() + 4;
    KIVL_LOG_ERROR << "MOQ only supports values of up to 64KB.  Tried setting a longer error "
                      "value.  Length: "
                   << length << ", Too long by: " << length - ValueUtil::k_MAX_CONTENT_LENGTH
                   << ", ErrorCode: " << code << ", ErrorMessage: " << message;
}

// Appends the id to the group's record map and returns its position there, counted from 0 in each
// group. The position is valid until the group ends; after that the same number means a record of
// the next group.
int MessageWriter::addRecord(int recordId)
{
    d_recordMap.writeInt32(recordId);
    return d_numRecords++;
}

int MessageWriter::addRecord(std::int64_t recordId)
{
    d_recordMap.writeInt64(recordId);
    return d_numRecords++;
}

int MessageWriter::addRecord(double recordId)
{
    d_recordMap.writeDouble(recordId);
    return d_numRecords++;
}

int MessageWriter::addRecord(std::string_view recordId)
{
    // Checked before anything is written, so a refused id uses up no index. The -1 can be passed
    // on to the setters, which ignore values for a negative record index.
    if (tooLong(recordId)) {
        refuseString("using a longer string as recordId", recordId);
        return -1;
    }
    d_recordMap.writeString(recordId);
    return d_numRecords++;
}

int MessageWriter::addRecord(bool recordId)
{
    d_recordMap.writeBool(recordId);
    return d_numRecords++;
}

int MessageWriter::addRecord(const kemt::DatetimeInterval &recordId)
{
    d_recordMap.writeInterval(recordId);
    return d_numRecords++;
}

// Shared by adding and deleting, with `target` choosing the stream. Returns 0 when the id was
// written; errors, datums without a value type and overlong strings are refused before the stream
// is touched.
int MessageWriter::addRecordDatum(const kemd::Datum &recordId, ValueWriter *target)
{
    if (recordId.type() == kemd::Datum::e_ERROR || ValueUtil::valueTypeOf(recordId) < 0) {
        return -1;
    }
    if (recordId.type() == kemd::Datum::e_STRING && tooLong(recordId.theString())) {
        refuseString("using a longer string as recordId", recordId.theString());
        return -1;
    }
    return target->writeDatum(recordId);
}

int MessageWriter::addRecord(const kemd::Datum &recordId)
{
    if (addRecordDatum(recordId, &d_recordMap)) {
        return -1;
    }
    return d_numRecords++;
}

// ---- Field values

ValueWriter *MessageWriter::fieldStream(int recordIndex, int fieldIndex)
{
    // A negative index, such as the -1 of a refused record, is skipped quietly, whereas an index
    // that is too large is a contract violation. Either way the setters get null, write nothing
    // and return 0.
    if (recordIndex < 0 || fieldIndex < 0) {
        return nullptr;
    }
    if (!(recordIndex < d_numRecords)
        && !violated("recordIndex < d_numRecords (Did you set the recordId?)", __LINE__)) {
        return nullptr;
    }
    if (!(std::size_t(fieldIndex) < d_fieldIds.size())
        && !violated("((size_t)fieldIndex) < d_columns.size() "
                     "(Are you obtaining the fieldIndex correctly?)",
                     __LINE__)) {
        return nullptr;
    }
    const int fieldId = d_fieldIds[std::size_t(fieldIndex)];
    if (fieldId < 0) {
        return nullptr;
    }
    Column &column = d_columns[std::size_t(fieldIndex)];
    // The first value of a field in this group. The bytes may still be those of an earlier group
    // or message, since `resetGroup` only lowers the flag, so they are cleared here and keep their
    // capacity.
    if (!column.inUse) {
        column.inUse = true;
        // Must stay equal to the number of raised flags: it is written as the column count and
        // decides whether the records are worth a group.
        ++d_columnsInUse;
        column.bytes.clear();
        // The length (written when the group ends), the field id and the
        // record index, in one step.
        char *const out = column.bytes.extend(12);
        ValueUtil::putU32(out, 0);
        ValueUtil::putU32(out + 4, std::uint32_t(fieldId));
        ValueUtil::putU32(out + 8, std::uint32_t(recordIndex));
        return &column.bytes;
    }
    // Later entries need just their record index before the value. Two int32 values of 5 bytes
    // each make a column of 12 + 5 + 4 + 5 = 26 bytes. Setting the same record and field twice
    // appends a second entry and does not replace the first.
    column.bytes.writeU32(std::uint32_t(recordIndex));
    return &column.bytes;
}

int MessageWriter::setNull(int recordIndex, int fieldIndex)
{
    // By the time a stream is returned the record index is already in it, so exactly one value
    // must follow; otherwise a reader would take the next index for a value. The other setters
    // rely on the same rule.
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeNull();
    }
    return 0;
}

int MessageWriter::setInt32(int recordIndex, int fieldIndex, int value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeInt32(value);
    }
    return 0;
}

int MessageWriter::setInt64(int recordIndex, int fieldIndex, std::int64_t value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeInt64(value);
    }
    return 0;
}

int MessageWriter::setDouble(int recordIndex, int fieldIndex, double value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeDouble(value);
    }
    return 0;
}

int MessageWriter::setString(int recordIndex, int fieldIndex, std::string_view value)
{
    // Refused before `fieldStream` is called, because that call already appends the record index
    // and would leave an entry without a value.
    if (tooLong(value)) {
        refuseString("setting a longer string", value);
        return -1;
    }
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeString(value);
    }
    return 0;
}

int MessageWriter::setBool(int recordIndex, int fieldIndex, bool value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeBool(value);
    }
    return 0;
}

int MessageWriter::setDate(int recordIndex, int fieldIndex, const kemt::Date &value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeDate(value);
    }
    return 0;
}

// Writes the local date together with its offset. The overload for a plain date passes no offset,
// and such a value prints with +0000. Times and datetimes are split the same way.
int MessageWriter::setDate(int recordIndex, int fieldIndex, const kemt::DateTz &value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeDate(value.localDate(), value.offset());
    }
    return 0;
}

int MessageWriter::setTime(int recordIndex, int fieldIndex, const kemt::Time &value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeTime(value);
    }
    return 0;
}

int MessageWriter::setTime(int recordIndex, int fieldIndex, const kemt::TimeTz &value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeTime(value.localTime(), value.offset());
    }
    return 0;
}

int MessageWriter::setDatetime(int recordIndex, int fieldIndex, const kemt::Datetime &value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeDatetime(value);
    }
    return 0;
}

int MessageWriter::setDatetime(int recordIndex, int fieldIndex, const kemt::DatetimeTz &value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeDatetime(value.localDatetime(), value.offset());
    }
    return 0;
}

int MessageWriter::setInterval(int recordIndex, int fieldIndex,
                               const kemt::DatetimeInterval &value)
{
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeInterval(value);
    }
    return 0;
}

int MessageWriter::setError(int recordIndex, int fieldIndex, int code, std::string_view message)
{
    // The code occupies 4 bytes of the content, so the message may be at most
    // `k_MAX_CONTENT_LENGTH - 4` bytes long.
    if (message.size() > std::size_t(ValueUtil::k_MAX_CONTENT_LENGTH - 4)) {
        refuseError(code, message);
        return -1;
    }
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeError(code, message);
    }
    return 0;
}

int MessageWriter::setValue(int recordIndex, int fieldIndex, const kemd::Datum &value)
{
    // Strings and errors go through their own setters because those check the length; the
    // remaining types are written straight from the datum.
    switch (value.type()) {
      case kemd::Datum::e_STRING:
        return setString(recordIndex, fieldIndex, value.theString());
      case kemd::Datum::e_ERROR: {
        const kemd::DatumError error = value.theError();
        return setError(recordIndex, fieldIndex, error.code(), error.message());
      }
      default:
        break;
    }
    // The field is not left empty here: it receives the marker text, and the -1 tells the caller
    // that the real value was not written.
    if (ValueUtil::valueTypeOf(value) < 0) {
        setString(recordIndex, fieldIndex, k_BAD_DATUM);
        return -1;
    }
    if (ValueWriter *out = fieldStream(recordIndex, fieldIndex)) {
        out->writeDatum(value);
    }
    return 0;
}

// ---- Deletes

int MessageWriter::deleteRecord(std::string_view recordId)
{
    // Deletes belong to the current group and need no record or field index. They are enough to
    // have the group written, but are left out when the whole message deletes all records.
    if (tooLong(recordId)) {
        refuseString("deleting a record with a longer string as recordId", recordId);
        return -1;
    }
    d_deletes.writeString(recordId);
    return 0;
}

int MessageWriter::deleteRecord(int recordId)
{
    d_deletes.writeInt32(recordId);
    return 0;
}

int MessageWriter::deleteRecord(std::int64_t recordId)
{
    d_deletes.writeInt64(recordId);
    return 0;
}

int MessageWriter::deleteRecord(double recordId)
{
    d_deletes.writeDouble(recordId);
    return 0;
}

int MessageWriter::deleteRecord(bool recordId)
{
    d_deletes.writeBool(recordId);
    return 0;
}

int MessageWriter::deleteRecord(const kemt::Date &recordId)
{
    d_deletes.writeDate(recordId);
    return 0;
}

int MessageWriter::deleteRecord(const kemt::Time &recordId)
{
    d_deletes.writeTime(recordId);
    return 0;
}

int MessageWriter::deleteRecord(const kemt::Datetime &recordId)
{
    d_deletes.writeDatetime(recordId);
    return 0;
}

int MessageWriter::deleteRecord(const kemt::DatetimeInterval &recordId)
{
    d_deletes.writeInterval(recordId);
    return 0;
}

int MessageWriter::deleteRecord(const kemd::Datum &recordId)
{
    return addRecordDatum(recordId, &d_deletes) ? -1 : 0;
}

// ---- Options and the end

void MessageWriter::addOption(const kuwb::Blob &option)
{
    // The option's length is added up now, so the option must be complete when it is passed.
    // Options belong to the message, not to a group, and have to be added before `finish`.
    d_options.emplace_back(option, d_allocator_p);
    d_optionsLength += option.length();
}

int MessageWriter::pendingGroupSize() const
{
    // Record ids without any field value are not worth a group, while deletes are. Delete-all
    // alone needs one just in version 0; in version 1 the update or recap header carries the flag.
    const bool write = (!d_recordMap.empty() && d_columnsInUse > 0) || !d_deletes.empty()
                       || (d_common.version == 0 && d_deleteAll);
    if (!write) {
        return 0;
    }
    // Must agree byte for byte with what `writeGroup` writes, since the caller provides exactly
    // this much room. Any part added there has to be counted here under the same condition.
    int size = (d_common.version == 1 ? HeaderSizes::k_GROUP : 0) + HeaderSizes::k_OPERATIONS
               + d_recordMap.size() + (d_deleteAll ? 0 : d_deletes.size());
    for (const Column &column : liveColumns()) {
        if (column.inUse) {
            size += column.bytes.size();
        }
    }
    return size;
}

// Empties the group but leaves the fields, the group id and delete-all, which apply beyond it. The
// loop covers all columns, including ones kept from earlier messages, so that none comes back with
// its flag still raised.
void MessageWriter::resetGroup()
{
    d_recordMap.clear();
    d_deletes.clear();
    for (Column &column : d_columns) {
        column.inUse = false;
    }
    d_columnsInUse = 0;
    d_numRecords   = 0;
}

// Returns the bytes the pending group needs, 0 if there is nothing to write, or -1 if it had to be
// dropped. In the last two cases the group is already reset; with a positive size the caller must
// go on to `writeGroup`, which resets it.
int MessageWriter::groupToWrite()
{
    const int size = pendingGroupSize();
    if (size == 0) {
        resetGroup();
        return 0;
    }
    const int version = d_common.version;
    const int groupId = d_groupId < 0 ? 0 : d_groupId;
    if (version != 0 && version != 1) {
        KIVL_LOG_ERROR << "Couldn't allocate operations header.  Dropping group.  Group: "
                       << groupId << ", Ret: " << -1;
        resetGroup();
        return -1;
    }
    // The limit holds for version 1 updates; `numGroups` counts the groups already written, so the
    // check comes before this one is added.
    if (version == 1 && d_common.type == MessageType::e_UPDATE
        && d_update.numGroups >= HeaderSizes::k_MAX_V1_UPDATE_GROUPS) {
        KIVL_LOG_ERROR << "Couldn't add group: an update carries at most "
                       << HeaderSizes::k_MAX_V1_UPDATE_GROUPS << " groups.  Dropping group.  Group: "
                       << groupId;
        resetGroup();
        return -1;
    }
    return size;
}

void MessageWriter::writeGroup(char *out, int size)
{
    // Every length is known: the headers go first, then the parts.
    const int        version = d_common.version;
    OperationsHeader operations;
    operations.headerSize      = HeaderSizes::k_OPERATIONS;
    operations.recordMapLength = d_recordMap.size();
    operations.numRecords      = d_numRecords;
    // Zero under delete-all, in step with the skipped copy below; a length without its bytes would
    // make a reader take the columns for deletes.
    operations.deletesLength   = d_deleteAll ? 0 : d_deletes.size();
    operations.deleteAll       = d_deleteAll;
    operations.numColumns      = d_columnsInUse;
    if (version == 1) {
        WriteUtil::putGroupHeader(out, std::uint32_t(d_groupId < 0 ? 0 : d_groupId), size);
        out += HeaderSizes::k_GROUP;
    }
    WriteUtil::putOperationsHeader(out, operations, version);
    out += HeaderSizes::k_OPERATIONS;
    copyBytes(out, d_recordMap.data(), std::size_t(d_recordMap.size()));
    out += d_recordMap.size();
    if (!d_deleteAll) {
        copyBytes(out, d_deletes.data(), std::size_t(d_deletes.size()));
        out += d_deletes.size();
    }
    for (Column &column : liveColumns()) {
        if (column.inUse) {
            // The length goes into the copy: stored into the column first,
            // it would hold up the copy's wide loads of those bytes until
            // the store left for the cache.
            copyBytes(out, column.bytes.data(), std::size_t(column.bytes.size()));
            // The length covers the whole column with its own 4 bytes: a single int32 value gives
            // 12 + 5 = 17.
            ValueUtil::putU32(out, std::uint32_t(column.bytes.size()));
            out += column.bytes.size();
        }
    }
    // Counted only once the bytes are written, so dropped groups never show in the header. Whoever
    // writes the header has to do so after this call.
    if (d_common.type == MessageType::e_UPDATE) {
        ++d_update.numGroups;
    }
    else {
        ++d_recap.numGroups;
    }
    resetGroup();
}

// In version 0 a change of group ends nothing, so records from all groups pile up until `finish`
// passes true. Returns 0 when the group was written or there was nothing to write, and -1 when it
// was dropped.
int MessageWriter::endGroup(bool final)
{
    if (d_common.version == 0 && !final) {
        return 0;
    }
    const int size = groupToWrite();
    if (size <= 0) {
        return size;
    }
    // The first group (most messages have one) takes just the room it
    // needs; later ones grow the body by doubling.
    if (d_body.empty()) {
        d_body.reserve(size);
    }
    // `size` comes from `pendingGroupSize`, and `writeGroup` fills that room completely, so no
    // unset byte is left in the body.
    writeGroup(d_body.extend(size), size);
    return 0;
}

bool MessageWriter::finishVersion1()
{
    const bool update    = d_common.type == MessageType::e_UPDATE;
    // The last group skips `d_body` and is written directly into the final block, which saves a
    // copy. A dropped group gives -1, which counts as no bytes.
    const int  lastGroup = groupToWrite();
    const int  last      = lastGroup > 0 ? lastGroup : 0;
    d_common.optionsLength = d_optionsLength;
    d_finished             = true;
    // The block: the common header, the update or recap header and the
    // body back to back, so that a reader finds them in one run of memory
    // although the message cuts the header around its ids.
    const int headerSize = update ? HeaderSizes::k_UPDATE_V1 : HeaderSizes::k_RECAP_V1;
    const int bodyAt     = HeaderSizes::k_COMMON_V1 + headerSize;
    const int bodyLength = d_body.size() + last;
    // The block of the last message when nobody holds that message any
    // more: a writer restarted per update writes every update into one
    // block, whose count of holders is back to one by then.
    char *const bytes = blockFor(bodyAt + bodyLength);
    char *const body  = bytes + bodyAt;
    std::memcpy(body, d_body.data(), std::size_t(d_body.size()));
    if (last) {
        writeGroup(body + d_body.size(), last);   // counts the group
    }
    WriteUtil::putVersion1CommonHeader(bytes, d_common.type, d_optionsLength, headerSize,
                                       bodyLength);
    // The header is cut 0-3, 4-7 (model or request id), 8-15 for an
    // update; 8-23, 24-27 (model id), 28-31 more for a recap.
    if (update) {
        // Written after `writeGroup`, which may have raised `numGroups` for the last group; taken
        // earlier, the header would announce one group too few.
        d_update.deleteAll = d_deleteAll;
        WriteUtil::putVersion1Header(bytes + HeaderSizes::k_COMMON_V1, d_update);
    }
    else {
        d_recap.deleteAll = d_deleteAll;
        WriteUtil::putVersion1Header(bytes + HeaderSizes::k_COMMON_V1, d_recap);
    }
    // The message: shares of the block, the options between; the writer
    // keeps its own share for the next message.
    auto part = [this, bytes](int at, int length) {
        return kuwb::BlobBuffer(std::shared_ptr<char>(d_block, bytes + at), length);
    };
    int optionBuffers = 0;
    for (const kuwb::Blob &option : d_options) {
        optionBuffers += option.numDataBuffers();
    }
    d_message.removeAll();
    // Counts the buffers: common header, three header pieces and body make 5 for an update; a
    // recap has five header pieces and so 7. Without a body one place stays spare.
    d_message.reserveBuffers((update ? 5 : 7) + optionBuffers);
    d_message.appendDataBuffer(part(0, HeaderSizes::k_COMMON_V1));
    // The options belong between the common header and the update or recap header, although those
    // two are neighbours in the block.
    for (const kuwb::Blob &option : d_options) {
        kuwb::BlobUtil::append(&d_message, option);
    }
    const int at = HeaderSizes::k_COMMON_V1;
    d_message.appendDataBuffer(part(at, 4));
    d_message.appendDataBuffer(part(at + 4, 4));
    if (update) {
        d_message.appendDataBuffer(part(at + 8, 8));
    }
    else {
        d_message.appendDataBuffer(part(at + 8, 16));
        d_message.appendDataBuffer(part(at + 24, 4));
        d_message.appendDataBuffer(part(at + 28, 4));
    }
    if (bodyLength > 0) {
        d_message.appendDataBuffer(part(bodyAt, bodyLength));
    }
    d_common.totalLength = d_message.length();
    // True if the message has something to say: delete-all, an option or a group. An update whose
    // only group was dropped gives false, though its headers are still assembled.
    return d_finishResult = d_deleteAll || d_optionsLength > 0 || bodyLength > 0;
}

bool MessageWriter::finish()
{
    // A second call repeats the first result and builds nothing, so values set after `finish` do
    // not reach the message.
    if (d_finished) {
        return d_finishResult;
    }
    if (d_common.version == 1 && d_optionsLength >= 0
        && (d_common.type == MessageType::e_UPDATE || d_common.type == MessageType::e_RECAP)) {
        return finishVersion1();
    }
    endGroup(true);
    d_common.optionsLength = d_optionsLength;
    // Set before the headers are written, so that a failure is final: further calls return false
    // until `restartUpdate`.
    d_finished             = true;
    const std::span<const kuwb::Blob> options(d_options.data(), d_options.size());
    // The body in one buffer of just its bytes.
    const int  bodyLength = d_body.size();
    kuwb::Blob body(d_allocator_p);
    if (bodyLength > 0) {
        body.appendDataBuffer(kuwb::BlobBuffer(d_body.share(), bodyLength));
    }
    if (d_common.type == MessageType::e_UPDATE) {
        d_update.deleteAll = d_deleteAll;
        if (const int rc = WriteUtil::writeUpdateHeaders(&d_source, &d_message, d_common,
                                                         d_update, options, body)) {
            KIVL_LOG_ERROR << "Couldn't write final message blob.  Ret: " << rc;
            return d_finishResult = false;
        }
    }
    else {
        d_recap.deleteAll = d_deleteAll;
        if (const int rc = WriteUtil::writeRecapHeaders(&d_source, &d_message, d_common,
                                                        d_recap, options, body)) {
            KIVL_LOG_ERROR << "Couldn't write final recap blob.  Ret: " << rc;
            return d_finishResult = false;
        }
    }
    d_common.totalLength = d_message.length();
    return d_finishResult = d_deleteAll || d_optionsLength > 0 || bodyLength > 0;
}

// Exact once the message is finished; before that it adds the pending group to the groups already
// in the body, without ending it.
int MessageWriter::estimatedSize() const
{
    if (d_finished) {
        return d_message.length();
    }
    const bool update = d_common.type == MessageType::e_UPDATE;
    const int  body   = d_body.size() + pendingGroupSize();
    if (d_common.version == 0) {
        const int header = update ? HeaderSizes::k_UPDATE_V0 : HeaderSizes::k_RECAP_V0;
        // The version 0 header size already includes the operations header, which
        // `pendingGroupSize` counts as well, so it is taken off once. An empty body leaves the
        // header size alone.
        return header + (body > HeaderSizes::k_OPERATIONS ? body - HeaderSizes::k_OPERATIONS : 0);
    }
    return HeaderSizes::k_COMMON_V1 + d_optionsLength
           + (update ? HeaderSizes::k_UPDATE_V1 : HeaderSizes::k_RECAP_V1) + body;
}

// Returns at least `size` writable bytes, reusing the last block when no message shares it any
// more. The content is left over or uninitialised, so the caller has to write every byte it hands
// out.
char *MessageWriter::blockFor(int size)
{
    const bool back = d_block && kuwb::BlobBuffer::isSoleHolder(d_block);
    if (back && size <= d_blockSize) {
        return d_block.get();
    }
    // A message still held keeps its block, and the next gets one of just
    // its size; a writer whose messages come back grows its one block with
    // room to spare, so that a slightly longer message fits next time.
    const int capacity = back && size <= 0x7FFFFFFF - 255 ? (size + 255) & ~255 : size;
    std::pmr::polymorphic_allocator<char> allocator(d_allocator_p);
    std::shared_ptr<char[]>               block =
        std::allocate_shared_for_overwrite<char[]>(allocator, std::size_t(capacity));
    char *const bytes = block.get();
    // `bytes` was read before the move empties `block`. The assignment gives up the writer's share
    // of the previous block; messages that still hold it keep it alive.
    d_block           = std::shared_ptr<char>(std::move(block), bytes);
    d_blockSize       = capacity;
    return bytes;
}

}  // namespace moqmsg
