#ifndef INCLUDED_MOQAP_PUBLISHINGCONTEXT
#define INCLUDED_MOQAP_PUBLISHINGCONTEXT

// The protocol through which an application publisher writes one update or
// one recap of one model.  Field values go into the current record: the
// field's index comes from `fieldIndex`, the record from `addRecord` (which
// makes it current).  `publish` finishes the message and hands it on; an
// implementation's destructor sends what the context still holds.
//
// Thread safety: one thread at a time (the application's), from creation to
// `publish` or destruction.
//
//   const int bid = context->fieldIndex("bid");
//   context->addRecord(std::string_view("IBM"));
//   context->setDouble(bid, 101.5);
//   context->publish();

#include <cstdint>
#include <string_view>
#include <variant>

namespace kemt {
class Date;
class DateTz;
class Datetime;
class DatetimeInterval;
class DatetimeTz;
class Time;
class TimeTz;
}  // namespace kemt
namespace moqat { class KeyValueDataProperty; }

namespace moqap {

class PublishingContext {
  public:
    // A record's identifier: a string, a 32-bit or a 64-bit integer.
    typedef std::variant<std::string_view, std::int32_t, std::int64_t> RecordId;

    // Sends what the context still holds.
    virtual ~PublishingContext();

    // The field's index, -1 when the model has no such field.
    virtual std::int32_t fieldIndex(std::string_view field) = 0;

    virtual void setGroup(std::int32_t groupId) = 0;

    // The record's index; it becomes the current record.
    virtual std::int32_t addRecord(const RecordId &recordId) = 0;

    virtual void setString(std::int32_t field, std::string_view value) = 0;
    virtual void setBoolean(std::int32_t field, bool value) = 0;
    virtual void setInt(std::int32_t field, std::int32_t value) = 0;
    virtual void setDouble(std::int32_t field, double value) = 0;
    virtual void setInt64(std::int32_t field, std::int64_t value) = 0;
    virtual void setDate(std::int32_t field, const kemt::Date &value) = 0;
    virtual void setDateTz(std::int32_t field, const kemt::DateTz &value) = 0;
    virtual void setTime(std::int32_t field, const kemt::Time &value) = 0;
    virtual void setTimeTz(std::int32_t field, const kemt::TimeTz &value) = 0;
    virtual void setDatetime(std::int32_t field, const kemt::Datetime &value) = 0;
    virtual void setDatetimeTz(std::int32_t field, const kemt::DatetimeTz &value) = 0;
    virtual void setDatetimeInterval(std::int32_t field, const kemt::DatetimeInterval &value) = 0;
    virtual void setNull(std::int32_t field) = 0;

    virtual void addMarker(std::string_view key, const moqat::KeyValueDataProperty &value) = 0;
    virtual void deleteAllRecords() = 0;
    virtual void deleteRecord(const RecordId &recordId) = 0;

    // Finishes the message and hands it on.
    virtual void publish() = 0;

    // The model's current sequence number.
    virtual std::uint64_t sequenceId() = 0;

    // True for a recap context.
    virtual bool isRecap() = 0;

    // The recap's first and last sequence numbers.
    virtual std::uint64_t beginSeqId() = 0;
    virtual std::uint64_t endSeqId() = 0;
    virtual void          setSequenceRange(std::uint64_t begin, std::uint64_t end) = 0;

    // The size the message would have if finished now.
    virtual std::int32_t estimatedSize() = 0;
};

}  // namespace moqap

#endif
