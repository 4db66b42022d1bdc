#ifndef INCLUDED_KONX_OUTSTREAM
#define INCLUDED_KONX_OUTSTREAM

// The writing half of KONX, the system's compact byte externalization:
// fixed-width big-endian integers (8, 16, 24, 32 and 64 bits), IEEE 754
// bit patterns for floats, a length field of one byte below 128 and
// otherwise four bytes with bit 31 set, length-prefixed strings, arrays of
// fixed-width values back to back, and versioned forms of the time types.
// Each put writes straight into the stream buffer.
//
// Validity: the stream starts valid.  A put that the buffer does not take
// completely makes it invalid, and once invalid every put does nothing, so
// a writer may put a whole value and test `isValid` once at the end.
//
// Requires: the stream buffer outlives the stream.  Thread safety: none.
//
//   konx::OutStream out(&streamBuffer);
//   out.putInt32(7).putString("abc");
//   if (!out.isValid()) { /* the buffer refused bytes */ }

#include <cstdint>
#include <streambuf>
#include <string_view>

namespace kemt {
class Date;
class Time;
class Datetime;
class DatetimeTz;
class DateTz;
class TimeTz;
}  // namespace kemt

namespace konx {

class OutStream {
  public:
    // A valid stream writing to `streamBuffer` (null: invalid at once).
    explicit OutStream(std::streambuf *streamBuffer);

    OutStream(const OutStream &)            = delete;
    OutStream &operator=(const OutStream &) = delete;

    bool isValid() const { return d_valid; }
    explicit operator bool() const { return d_valid; }

    // Makes the stream invalid for good.
    void invalidate() { d_valid = false; }

    std::streambuf *streamBuffer() const { return d_streamBuf_p; }

    // Fixed widths, most significant byte first (the low bytes of the
    // value for the narrower forms).
    OutStream &putInt8(int value);
    OutStream &putUint8(unsigned value) { return putInt8(int(value)); }
    OutStream &putInt16(int value);
    OutStream &putInt24(int value);
    OutStream &putInt32(int value);
    OutStream &putInt64(std::int64_t value);
    OutStream &putUint64(std::uint64_t value);
    OutStream &putFloat32(float value);
    OutStream &putFloat64(double value);

    // A count: one byte below 128, else four bytes with bit 31 set.  A
    // negative count makes the stream invalid.
    OutStream &putLength(int length);

    // The length, then the bytes.
    OutStream &putString(std::string_view value);

    // `count` elements back to back, no count written.
    OutStream &putArrayInt8(const char *values, int count);
    OutStream &putArrayInt16(const short *values, int count);
    OutStream &putArrayInt32(const int *values, int count);
    OutStream &putArrayInt64(const std::int64_t *values, int count);
    OutStream &putArrayUint64(const std::uint64_t *values, int count);
    OutStream &putArrayFloat32(const float *values, int count);
    OutStream &putArrayFloat64(const double *values, int count);

    // The time types.  Date: the 24-bit serial day (a serial outside
    // 1 .. 3652061 is reported as a contract violation and, when the
    // handler returns, written as it is).  Time: version 1, 32-bit
    // milliseconds since midnight; version 2, 64-bit microseconds.
    // Datetime: version 1, the date then the time; version 2, one 64-bit
    // word of day index (serial - 1) above bit 37 and microseconds below.
    // The zoned forms add the 32-bit offset in minutes.  Any other version
    // makes the stream invalid.
    OutStream &putDate(const kemt::Date &value);
    OutStream &putTime(const kemt::Time &value, int version = 1);
    OutStream &putDatetime(const kemt::Datetime &value, int version = 1);
    OutStream &putDateTz(const kemt::DateTz &value);
    OutStream &putTimeTz(const kemt::TimeTz &value, int version = 1);
    OutStream &putDatetimeTz(const kemt::DatetimeTz &value, int version = 1);

    // The raw bytes [data, data + size), no length.
    OutStream &putBytes(const void *data, std::int64_t size);

  private:
    // Puts the low `width` bytes of `value`, most significant first.
    OutStream &putBigEndian(std::uint64_t value, int width);

    std::streambuf *d_streamBuf_p;
    bool            d_valid;
};

}  // namespace konx

#endif
