#ifndef INCLUDED_MOQMSG_VALUEWRITER
#define INCLUDED_MOQMSG_VALUEWRITER

// A growable byte buffer that MOQ values (and the raw 32-bit fields around
// them) are written into, in the shortest encoding of moqmsg_valueutil.h:
// the writers build a group's record map, deletes and columns and an
// option's content in these and copy the finished bytes into blobs.
// `clear` keeps the memory, so a buffer reused from group to group
// allocates only while it grows; the first 56 bytes need no allocation at
// all.
//
// A string or error value whose content would exceed 65535 bytes is
// refused (-1) and nothing is written.
//
// Thread safety: one thread at a time.
//
//   moqmsg::ValueWriter column;
//   column.writeU32(recordIndex);
//   column.writeInt32(42);          // 14 00 00 00 2A

#include <moqmsg_valueutil.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace kemd { class Datum; }
namespace kemt { class Date; class Time; class Datetime; class DatetimeInterval; }
namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }

namespace moqmsg {

class ValueWriter {
  public:
    explicit ValueWriter(kyrma::Allocator *basicAllocator = nullptr);
    ValueWriter(ValueWriter &&other) noexcept;
    ValueWriter &operator=(ValueWriter &&other) noexcept;
    ValueWriter(const ValueWriter &) = delete;
    ValueWriter &operator=(const ValueWriter &) = delete;
    ~ValueWriter();

    const char *data() const { return d_data_p; }
    char *data() { return d_data_p; }
    int size() const { return d_size; }
    bool empty() const { return d_size == 0; }

    // Forgets the bytes, keeping the memory.
    void clear() { d_size = 0; }

    // Makes room for `n` more bytes without growing again.
    void reserve(int n)
    {
        if (d_capacity - d_size < n) {
            reserveExactly(n);
        }
    }

    // Cuts the bytes back to the first `size` (<= size()).
    void truncate(int size) { d_size = size; }

    // `n` more bytes at the end, which become part of the size, for the
    // caller to write.
    char *extend(int n) { return grow(n); }

    void writeRaw(const char *bytes, int length)
    {
        std::memcpy(grow(length), bytes, std::size_t(length));
    }
    void writeU32(std::uint32_t value) { ValueUtil::putU32(grow(4), value); }

    // The values.
    void writeNull() { *grow(1) = char(ValueType::e_NIL << 4); }
    void writeInt32(int value)
    {
        char *out = grow(5);
        out[0]    = char(ValueType::e_INTEGER << 4 | 4);
        ValueUtil::putU32(out + 1, std::uint32_t(value));
    }
    void writeInt64(std::int64_t value)
    {
        char *out = grow(9);
        out[0]    = char(ValueType::e_INTEGER << 4 | 8);
        ValueUtil::putU64(out + 1, std::uint64_t(value));
    }
    void writeDouble(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        char *out = grow(9);
        out[0]    = char(ValueType::e_DOUBLE << 4 | 8);
        ValueUtil::putU64(out + 1, bits);
    }
    void writeBool(bool value)
    {
        char *out = grow(2);
        out[0]    = char(ValueType::e_BOOLEAN << 4 | 1);
        out[1]    = char(value ? 1 : 0);
    }
    int writeString(std::string_view value)
    {
        if (value.size() > std::size_t(ValueUtil::k_MAX_CONTENT_LENGTH)) {
            return -1;
        }
        const int length = int(value.size());
        char      header[ValueUtil::k_MAX_HEADER_LENGTH];
        const int n   = ValueUtil::putHeader(header, ValueType::e_STRING, length);
        char     *out = grow(n + length);
        std::memcpy(out, header, std::size_t(n));
        std::memcpy(out + n, value.data(), value.size());
        return 0;
    }
    void writeDate(const kemt::Date &date, int offset = 0);
    // The microsecond field only when it is not 0.
    void writeTime(const kemt::Time &time, int offset = 0);
    void writeDatetime(const kemt::Datetime &datetime, int offset = 0);
    void writeInterval(const kemt::DatetimeInterval &interval);
    // -1 (nothing written) when 4 + the message exceeds 65535 bytes.
    int writeError(int code, std::string_view message);

    // The value of a datum (moqmsg_valueutil.h's mapping): 0; -1 for a kind
    // without a value type; -2 for a string or error that is too long.
    // Nothing is written on failure.
    int writeDatum(const kemd::Datum &datum);

    // Appends the bytes to `blob`'s data (buffers from its factory).
    void appendTo(kuwb::Blob *blob) const;

    // Hands the bytes over as a shared block (freed through the allocator
    // when the last holder lets go) and becomes empty.  No copy unless the
    // bytes were held inline.
    std::shared_ptr<char> share();

  private:
    // Room for `n` more bytes at the end, which become part of the size.
    char *grow(int n)
    {
        if (d_capacity - d_size < n) {
            reserveMore(n);
        }
        char *out = d_data_p + d_size;
        d_size += n;
        return out;
    }
    void reserveMore(int n);
    void reserveExactly(int n);
    void moveTo(char *data, int capacity);
    bool isInline() const { return d_data_p == d_inline; }

    static constexpr int k_INLINE = 56;

    kyrma::Allocator *d_allocator_p;
    char             *d_data_p;
    int               d_size;
    int               d_capacity;
    char              d_inline[k_INLINE];
};

}  // namespace moqmsg

#endif
