#ifndef INCLUDED_MOQMSG_MESSAGEWRITER
#define INCLUDED_MOQMSG_MESSAGEWRITER

// Composes one MOQ update or recap from records, field values, deletes and
// options, in layout version 0 or 1.  A publisher names the fields it
// publishes (`setFields`, `fieldIndex`), starts groups (`setGroup`), adds
// records (`addRecord`, which gives the record index) and sets their field
// values by record and field index; `deleteRecord` and `deleteAllRecords`
// remove records; `addOption` carries a finished option.  The owner then
// stamps the sequence id (updates) or the final and empty flags (recaps)
// and calls `finish`, which writes the headers and leaves the whole message
// in `message()`.
//
// Layout: each group is written as its record map, its deletes and one
// column per field that got values, columns in field-index order, entries
// in the order they were set.  A group is written only when it has records
// and a column, or deletes, or (version 0) delete-all is set; otherwise it
// is dropped.  Version 0 puts every record into its one group.  A version-1
// update carries at most 65535 groups: a group beyond that is refused.
//
// Values are limited to 65535 content bytes: a longer string (record id,
// field value, delete) or error value is refused with an ERROR record under
// "MOQ.MSG" and -1, and nothing is written.  Misuse (a record index that was
// not handed out, a field index that does not exist) is a contract
// violation; when the violation handler returns, nothing is written.
//
// Thread safety: one thread at a time.
//
//   moqmsg::MessageWriter writer(&factory, modelId, 0, 1);
//   const int price = writer.fieldIndex(7);
//   const int row   = writer.addRecord("IBM");
//   writer.setDouble(row, price, 123.5);
//   writer.updateHeader().sequenceId = 42;
//   if (writer.finish()) { send(writer.message()); }

#include <moqmsg_buffersource.h>
#include <moqmsg_headers.h>
#include <moqmsg_valuewriter.h>

#include <kuwb_blob.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kemd { class Datum; }
namespace kemt {
class Date; class Time; class Datetime; class DatetimeInterval;
class DateTz; class TimeTz; class DatetimeTz;
}
namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }

namespace moqmsg {

class MessageWriter {
  public:
    // An update of `modelId` in layout `version` (sequence id 0; the
    // 64-bit argument is not used).
    MessageWriter(kuwb::BlobBufferFactory *factory,
                  std::uint32_t            modelId,
                  std::int64_t             unused,
                  int                      version,
                  kyrma::Allocator        *basicAllocator = nullptr);

    // A recap of `modelId` answering `requestId`.
    MessageWriter(kuwb::BlobBufferFactory *factory,
                  std::uint32_t            modelId,
                  std::uint64_t            beginSequenceId,
                  std::uint64_t            endSequenceId,
                  std::uint32_t            requestId,
                  int                      version,
                  kyrma::Allocator        *basicAllocator = nullptr);

    MessageWriter(const MessageWriter &) = delete;
    MessageWriter &operator=(const MessageWriter &) = delete;
    ~MessageWriter();

    // Makes this writer what the update constructor made with `modelId`
    // and `version` (its factory and allocator stay), keeping the memory
    // its lists and buffers have grown: a publisher that writes update
    // after update reuses one writer instead of building one per update.
    // The message it finished before stays with whoever copied it; this
    // writer lets go of its own, and writes into that message's block again
    // only once nobody holds it.
    void restartUpdate(std::uint32_t modelId, int version);

    // ---- Fields

    // Replaces the field table: field index i is `fieldIds[i]`; a negative
    // id marks a field that is not published.  Contract: no column in use.
    void setFields(std::span<const int> fieldIds);

    // The index of `fieldId`, appended to the table when it is new.
    int fieldIndex(int fieldId);

    int numFields() const { return int(d_fieldIds.size()); }

    // ---- Groups and records

    // Ends the current group and makes `groupId` current, when it is not
    // negative and differs from the current one.
    void setGroup(int groupId);

    // Appends a record id to the current group's record map; returns its
    // record index, or -1 (nothing written) for a string longer than 65535
    // bytes and a datum of kind ERROR or without a value type.
    int addRecord(int recordId);
    int addRecord(std::int64_t recordId);
    int addRecord(double recordId);
    int addRecord(std::string_view recordId);
    int addRecord(const char *recordId) { return addRecord(std::string_view(recordId)); }
    int addRecord(bool recordId);
    int addRecord(const kemt::DatetimeInterval &recordId);
    int addRecord(const kemd::Datum &recordId);

    // The number of records of the current group.
    int numRecords() const { return d_numRecords; }

    // ---- Field values, by record index and field index.  A negative index
    // or a field that is not published does nothing; -1 for a refused
    // value (too long, or a datum without a value type, which writes
    // "#BAD_MOQ_DATUM" instead); otherwise 0.

    int setNull(int recordIndex, int fieldIndex);
    int setInt32(int recordIndex, int fieldIndex, int value);
    int setInt64(int recordIndex, int fieldIndex, std::int64_t value);
    int setDouble(int recordIndex, int fieldIndex, double value);
    int setString(int recordIndex, int fieldIndex, std::string_view value);
    int setBool(int recordIndex, int fieldIndex, bool value);
    int setDate(int recordIndex, int fieldIndex, const kemt::Date &value);
    int setDate(int recordIndex, int fieldIndex, const kemt::DateTz &value);
    int setTime(int recordIndex, int fieldIndex, const kemt::Time &value);
    int setTime(int recordIndex, int fieldIndex, const kemt::TimeTz &value);
    int setDatetime(int recordIndex, int fieldIndex, const kemt::Datetime &value);
    int setDatetime(int recordIndex, int fieldIndex, const kemt::DatetimeTz &value);
    int setInterval(int recordIndex, int fieldIndex, const kemt::DatetimeInterval &value);
    int setError(int recordIndex, int fieldIndex, int code, std::string_view message);
    int setValue(int recordIndex, int fieldIndex, const kemd::Datum &value);

    // ---- Deletes

    // Appends a record id to the current group's deletes: 0, or -1 as for
    // `addRecord`.
    int deleteRecord(std::string_view recordId);
    int deleteRecord(const char *recordId) { return deleteRecord(std::string_view(recordId)); }
    int deleteRecord(int recordId);
    int deleteRecord(std::int64_t recordId);
    int deleteRecord(double recordId);
    int deleteRecord(bool recordId);
    int deleteRecord(const kemt::Date &recordId);
    int deleteRecord(const kemt::Time &recordId);
    int deleteRecord(const kemt::Datetime &recordId);
    int deleteRecord(const kemt::DatetimeInterval &recordId);
    int deleteRecord(const kemd::Datum &recordId);

    // Marks the message as deleting all records before its groups apply.
    void deleteAllRecords() { d_deleteAll = true; }

    // ---- Options and the end

    // Carries a finished option (moqmsg::OptionsWriter::blob(), shared).
    void addOption(const kuwb::Blob &option);

    // Writes the current group (see above) and starts the next; 0, or -1
    // when the group was refused or could not be written (logged).  In
    // version 0 only a final call writes.
    int endGroup(bool final);

    // Ends the last group and writes the headers into `message()`; returns
    // whether there is anything to send (delete-all, options or groups).
    // False, logged, when the headers cannot be written.
    bool finish();

    // After `finish` the message's length; before it the length it would
    // have if finished now.
    int estimatedSize() const;

    const kuwb::Blob &message() const { return d_message; }
    kuwb::Blob &message() { return d_message; }

    UpdateHeader &updateHeader() { return d_update; }
    RecapHeader &recapHeader() { return d_recap; }
    const CommonHeader &commonHeader() const { return d_common; }

  private:
    struct Column {
        explicit Column(kyrma::Allocator *allocator) : bytes(allocator) {}
        ValueWriter bytes;
        bool        inUse = false;
    };

    // The columns of the fields (the list may hold more, made for earlier
    // fields and never in use).
    std::span<Column> liveColumns() { return {d_columns.data(), d_fieldIds.size()}; }
    std::span<const Column> liveColumns() const { return {d_columns.data(), d_fieldIds.size()}; }

    // A column for every field, made when the list has none for it.
    void makeColumns()
    {
        while (d_columns.size() < d_fieldIds.size()) {
            d_columns.emplace_back(d_allocator_p);
        }
    }

    // The current group's column of the field, started when needed; null
    // when nothing is to be written.
    ValueWriter *fieldStream(int recordIndex, int fieldIndex);

    // The size the current group would take if written, 0 when it would be
    // dropped.
    int pendingGroupSize() const;

    // The size of the current group when it is to be written; 0 when it
    // is dropped (nothing in it), -1 when it is refused (logged); the
    // group is reset unless it is to be written.
    int groupToWrite();

    // Writes the current group's `size` bytes at `out`, counts it and
    // resets it.
    void writeGroup(char *out, int size);

    // `finish` for version 1: the headers, the groups written so far and
    // the last group written once, into one block.
    bool finishVersion1();

    // `size` bytes for a version-1 message: the last message's block when
    // nobody holds that message any more and it is large enough, else a
    // new one.
    char *blockFor(int size);

    // Copies `n` bytes from `in` to `out` (apart): the runs of a group,
    // mostly a few dozen bytes, in a few wide moves each instead of a
    // library call.
    static void copyBytes(char *out, const char *in, std::size_t n)
    {
        if (n > 64) {
            std::memcpy(out, in, n);
        }
        else if (n >= 16) {
            for (std::size_t i = 0; i + 16 < n; i += 16) {
                std::memcpy(out + i, in + i, 16);
            }
            std::memcpy(out + n - 16, in + n - 16, 16);
        }
        else if (n >= 8) {
            std::uint64_t head, tail;
            std::memcpy(&head, in, 8);
            std::memcpy(&tail, in + n - 8, 8);
            std::memcpy(out, &head, 8);
            std::memcpy(out + n - 8, &tail, 8);
        }
        else if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, in, 4);
            std::memcpy(&tail, in + n - 4, 4);
            std::memcpy(out, &head, 4);
            std::memcpy(out + n - 4, &tail, 4);
        }
        else if (n > 0) {
            out[0]     = in[0];
            out[n / 2] = in[n / 2];
            out[n - 1] = in[n - 1];
        }
    }

    // Logs a refused string.
    void refuseString(const char *what, std::string_view value) const;
    void refuseError(int code, std::string_view message) const;

    int  addRecordDatum(const kemd::Datum &recordId, ValueWriter *target);
    void rebuildIndex();
    void resetGroup();

    // The headers of a new update of `modelId` in layout `version`.
    void startUpdateHeaders(std::uint32_t modelId, int version);

    kyrma::Allocator                     *d_allocator_p;
    BufferSource                          d_source;
    CommonHeader                          d_common;
    UpdateHeader                          d_update;
    RecapHeader                           d_recap;
    int                                   d_groupId;
    ValueWriter                           d_body;      // the groups written
    kuwb::Blob                            d_message;
    std::pmr::vector<int>                 d_fieldIds;
    std::pmr::unordered_map<int, int>     d_fieldIndexes;
    bool                                  d_indexStale;
    std::pmr::vector<Column>              d_columns;   // at least one per field
    int                                   d_columnsInUse;
    ValueWriter                           d_recordMap;
    ValueWriter                           d_deletes;
    int                                   d_numRecords;
    bool                                  d_deleteAll;
    std::pmr::vector<kuwb::Blob>          d_options;
    int                                   d_optionsLength;
    bool                                  d_finished;
    bool                                  d_finishResult;
    std::shared_ptr<char>                 d_block;        // the last version-1 message's
    int                                   d_blockSize = 0;
};

}  // namespace moqmsg

#endif
