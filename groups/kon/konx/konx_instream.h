#ifndef INCLUDED_KONX_INSTREAM
#define INCLUDED_KONX_INSTREAM

// The reading half of KONX (see konx_OutStream for the byte forms): the
// mirror getters over a stream buffer.  Input is outside data, so every
// get is checked: too few bytes, a date, time or zone offset out of range
// or an unknown version makes the stream invalid, after which every get
// does nothing and leaves its target as it was.
//
// Memory: a get never allocates more than the data it has already read
// justifies.  Strings and byte arrays grow piece by piece as bytes arrive,
// so a short stream that announces a huge length fails after its data runs
// out instead of reserving what it announced.
//
// Requires: the stream buffer outlives the stream.  Thread safety: none.
//
//   konx::InStream in(&streamBuffer);
//   int value;  std::string text;
//   in.getInt32(value).getString(text);
//   if (!in.isValid()) { /* short or bad input */ }

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace kemt {
class Date;
class Time;
class Datetime;
class DatetimeTz;
class DateTz;
class TimeTz;
}  // namespace kemt

namespace konx {

class InStream {
  public:
    // The bytes of a string or byte array read in one step at most.
    static constexpr int k_CHUNK = 65536;

    // A valid stream reading from `streamBuffer` (null: invalid at once).
    explicit InStream(std::streambuf *streamBuffer);

    InStream(const InStream &)            = delete;
    InStream &operator=(const InStream &) = delete;

    bool isValid() const { return d_valid; }
    explicit operator bool() const { return d_valid; }

    // Makes the stream invalid for good.
    void invalidate() { d_valid = false; }

    std::streambuf *streamBuffer() const { return d_streamBuf_p; }

    // Fixed widths, big-endian, sign-extended for the signed forms.
    InStream &getInt8(signed char &value);
    InStream &getInt8(char &value);
    InStream &getUint8(unsigned char &value);
    InStream &getInt16(short &value);
    InStream &getInt24(int &value);
    InStream &getInt32(int &value);
    InStream &getInt64(std::int64_t &value);
    InStream &getUint64(std::uint64_t &value);
    InStream &getFloat32(float &value);
    InStream &getFloat64(double &value);

    // One byte when its top bit is clear, else four bytes minus 2^31.
    InStream &getLength(int &length);

    // A length, then that many bytes (replacing the string's contents).
    template <class STRING>
    InStream &getString(STRING &value);

    // `count` elements back to back into `values`; on a short read the
    // elements before it are filled and the rest untouched.
    InStream &getArrayInt8(char *values, int count);
    InStream &getArrayInt16(short *values, int count);
    InStream &getArrayInt32(int *values, int count);
    InStream &getArrayInt64(std::int64_t *values, int count);
    InStream &getArrayUint64(std::uint64_t *values, int count);
    InStream &getArrayFloat32(float *values, int count);
    InStream &getArrayFloat64(double *values, int count);

    // The time types, checked: serial day 1 .. 3652061, time of day at
    // most 24:00 (version 1: milliseconds, version 2: microseconds), zone
    // offsets -1439 .. 1439 and no offset other than 0 at 24:00.
    InStream &getDate(kemt::Date &value);
    InStream &getTime(kemt::Time &value, int version = 1);
    InStream &getDatetime(kemt::Datetime &value, int version = 1);
    InStream &getDateTz(kemt::DateTz &value);
    InStream &getTimeTz(kemt::TimeTz &value, int version = 1);
    InStream &getDatetimeTz(kemt::DatetimeTz &value, int version = 1);

    // Exactly `size` raw bytes into `data`; false (and the stream
    // invalid) when fewer arrive.
    bool getBytes(void *data, std::int64_t size);

    // Appends `size` bytes to `*target` piece by piece (see Memory).
    template <class CONTAINER>
    InStream &appendBytes(CONTAINER *target, std::int64_t size);

  private:
    // The next `width` bytes as a big-endian unsigned number.
    bool getBigEndian(std::uint64_t *value, int width);

    std::streambuf *d_streamBuf_p;
    bool            d_valid;
};

template <class CONTAINER>
InStream &InStream::appendBytes(CONTAINER *target, std::int64_t size)
{
    std::int64_t remaining = size;
    while (d_valid && remaining > 0) {
        const std::int64_t piece =
                              remaining < k_CHUNK ? remaining : k_CHUNK;
        const std::size_t  at    = target->size();
        target->resize(at + std::size_t(piece));
        if (!getBytes(&(*target)[at], piece)) {
            target->resize(at);
            break;
        }
        remaining -= piece;
    }
    return *this;
}

template <class STRING>
InStream &InStream::getString(STRING &value)
{
    int length = 0;
    if (!getLength(length).isValid()) {
        return *this;
    }
    STRING result(value.get_allocator());
    appendBytes(&result, length);
    if (d_valid) {
        value.swap(result);
    }
    return *this;
}

}  // namespace konx

#endif
