#ifndef INCLUDED_KVOCRASHMON_KOFL_RECORD
#define INCLUDED_KVOCRASHMON_KOFL_RECORD

// One log record: when, by which process and thread, where in the source,
// in which category, at which severity, the message and extra user fields.
// Every dynamic allocation of the record (file name, category, message,
// user fields) goes through its own `CountingAllocator`, so that
// `totalSize()` tells the memory it holds.  Records are recycled by a pool
// (`reset` cleans one that comes back): a message buffer of at most 256
// bytes is kept for the next message, a larger one is released.
//
// The message is written through `messageStreamBuf()` (or `setMessage`);
// `message()` makes sure a NUL follows the written text and returns it; a
// NUL written as the last character is not part of the text.
//
// Thread safety: none; a record is filled by one thread and read-only once
// published.
//
//   kvocrashmon::kofl::Record record(allocator);
//   record.setMessage("Starting");
//   std::ostream(record.messageStreamBuf()) << " kvocrashmon";

#include <kvocrashmon/kofl/kofl_countingallocator.h>
#include <kvocrashmon/kofl/kofl_userfieldvalue.h>

#include <kemsb_memoutstreambuf.h>
#include <kemt_datetime.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

namespace kvocrashmon {
namespace kofl {

class Record {
  public:
    // The capacity of a message buffer that a recycled record keeps.
    static constexpr std::size_t k_KEPT_MESSAGE_CAPACITY = 256;

    explicit Record(kyrma::Allocator *basicAllocator = nullptr);
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record();

    // Destroys the user fields and rewinds the message, releasing its
    // buffer when it holds more than 256 bytes; the other fields stay.
    void reset();

    void setTimestamp(const kemt::Datetime &timestamp) { d_timestamp = timestamp; }
    void setProcessId(int processId) { d_processId = processId; }
    void setThreadId(std::uint64_t threadId) { d_threadId = threadId; }
    void setFileName(std::string_view fileName) { d_fileName.assign(fileName); }
    void setLineNumber(int lineNumber) { d_lineNumber = lineNumber; }
    void setCategory(std::string_view category) { d_category.assign(category); }
    void setSeverity(int severity) { d_severity = severity; }

    // Rewinds the message and writes the characters of `text`.
    void setMessage(std::string_view text);

    // The buffer the message is written through.
    std::streambuf *messageStreamBuf() { return &*d_message; }

    const kemt::Datetime &timestamp() const { return d_timestamp; }
    int processId() const { return d_processId; }
    std::uint64_t threadId() const { return d_threadId; }
    const char *fileName() const { return d_fileName.c_str(); }
    int lineNumber() const { return d_lineNumber; }
    const char *category() const { return d_category.c_str(); }
    int severity() const { return d_severity; }

    // The message, NUL-terminated (a NUL is written behind the text first
    // when none follows it).
    const char *message() const;

    // The message text: what was written, less a last NUL.
    std::string_view messageText() const;

    // The message buffer's capacity in bytes.
    std::size_t messageCapacity() const { return d_message->capacity(); }

    UserFields &userFields() { return d_userFields; }
    const UserFields &userFields() const { return d_userFields; }

    // The record's own allocator and the memory it holds: the record
    // object and the bytes its allocator has in use.
    CountingAllocator &allocator() { return d_allocator; }
    int totalSize() const { return int(sizeof(Record)) + d_allocator.numBytesInUse(); }

  private:
    CountingAllocator                              d_allocator;
    kemt::Datetime                                 d_timestamp;
    int                                            d_processId;
    std::uint64_t                                  d_threadId;
    std::pmr::string                               d_fileName;
    int                                            d_lineNumber;
    std::pmr::string                               d_category;
    int                                            d_severity;
    mutable std::optional<kemsb::MemOutStreamBuf>  d_message;
    UserFields                                     d_userFields;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
