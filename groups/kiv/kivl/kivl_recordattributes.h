#ifndef INCLUDED_KIVL_RECORDATTRIBUTES
#define INCLUDED_KIVL_RECORDATTRIBUTES

// The fixed fields of a log record: when (UTC), which process and thread,
// where in the source, which category, how severe, and the message text.
// The message is a growable character buffer (kemsb::MemOutStreamBuf) that
// the stream form of a log statement writes into directly.  All variable
// storage comes from the allocator given at construction (a record's
// counting allocator), so the record buffer can charge it.
//
// The message is kept NUL-terminated beyond its length by `message()`:
// the terminator is not counted in `messageLength()`.  A record being built
// belongs to one thread; once published it is only read, and `message()`
// then reads without writing (the logger terminates every record before it
// is published).
//
// Thread safety: as a plain value; see above for `message()`.
//
//   kivl_RecordAttributes attributes(&countingAllocator);
//   attributes.setMessage("disk full");
//   std::puts(attributes.message());                     // "disk full"

#include <kemsb_memoutstreambuf.h>
#include <kemt_datetime.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

class kivl_RecordAttributes {
  public:
    // Default fields: the default Datetime (0001-01-01 24:00:00.000000),
    // zero numbers, empty texts; memory from `basicAllocator` (null: the
    // default allocator).
    explicit kivl_RecordAttributes(kyrma::Allocator *basicAllocator = nullptr);
    kivl_RecordAttributes(const kivl_RecordAttributes &) = delete;
    kivl_RecordAttributes &operator=(const kivl_RecordAttributes &) = delete;
    ~kivl_RecordAttributes();

    // Setters.
    void setTimestamp(const kemt::Datetime &value) { d_timestamp = value; }
    void setProcessID(int value) { d_processID = value; }
    void setThreadID(std::uint64_t value) { d_threadID = value; }
    void setFileName(std::string_view value) { d_fileName.assign(value); }
    void setLineNumber(int value) { d_lineNumber = value; }
    void setCategory(std::string_view value) { d_category.assign(value); }
    void setSeverity(int value) { d_severity = value; }

    // The write position of the message returns to 0 and the characters of
    // the NUL-terminated `text` are written (no terminator stored).
    void setMessage(const char *text);

    // Clears the message for the record's next use: a buffer of 256 bytes
    // or less keeps its storage (write position 0); a larger one returns
    // its storage to the allocator and becomes empty.
    void clearMessage();

    // The buffer the stream form of a log statement writes into.
    kemsb::MemOutStreamBuf &messageStreamBuf() { return d_message; }

    // Getters.
    const kemt::Datetime &timestamp() const { return d_timestamp; }
    int processID() const { return d_processID; }
    std::uint64_t threadID() const { return d_threadID; }
    const std::pmr::string &fileName() const { return d_fileName; }
    int lineNumber() const { return d_lineNumber; }
    const std::pmr::string &category() const { return d_category; }
    int severity() const { return d_severity; }

    // The message as NUL-terminated text.  When the written text already
    // ends in NUL it is returned as it is; otherwise a terminator is put
    // after it without counting it (written only when not already there).
    const char *message() const;

    // The written characters (a NUL that the text itself ends in included,
    // the terminator of `message()` not).
    std::string_view messageRef() const
    {
        return std::string_view(d_message.data() ? d_message.data() : "",
                                d_message.length());
    }
    int messageLength() const { return static_cast<int>(d_message.length()); }

    kyrma::Allocator *allocator() const { return d_message.allocator(); }

  private:
    kemt::Datetime                 d_timestamp;
    int                            d_processID;
    std::uint64_t                  d_threadID;
    std::pmr::string               d_fileName;
    int                            d_lineNumber;
    std::pmr::string               d_category;
    int                            d_severity;
    mutable kemsb::MemOutStreamBuf d_message;
};

#endif
