/*
 * Turns values into big-endian bytes and hands them to a `std::streambuf`. The integer, float and
 * time forms reduce to `putBigEndian`, and all output ends in `putBytes`, the one place that
 * touches the buffer. `d_valid` is the shared state: a short write, a negative or oversized length
 * or an unknown version clears it, and `putBytes` then drops whatever follows, so composite puts
 * chain their parts without testing in between. Bytes accepted before a failure stay in the
 * buffer.
 */
#include <konx_outstream.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kyrs_assert.h>

#include <cstring>

namespace konx {
namespace {

constexpr int k_MIN_SERIAL = 1;
// 3652061 is 37 B9 DD and fits in 22 bits, so a valid serial never sets the sign bit of the 24-bit
// form.
constexpr int k_MAX_SERIAL = 3652061;

// The contract of the 24-bit date form; the value is written whatever the
// handler decides, so a returning handler gets the bytes it asked for.
void checkSerial(int serial)
{
    if (serial < k_MIN_SERIAL || serial > k_MAX_SERIAL) {
        // Both bounds are themselves valid: 0 and 3652062 are reported, 1 and 3652061 are not.
        kyrs::Assert::invokeViolationHandler(
            "Date::isValidSerial(d_serialDate)", __FILE_NAME__, __LINE__);
    }
}

}  // namespace

// A null buffer is never dereferenced, because `putBytes` tests `d_valid` first.
OutStream::OutStream(std::streambuf *streamBuffer)
: d_streamBuf_p(streamBuffer)
, d_valid(streamBuffer != nullptr)
{
}

OutStream &OutStream::putBytes(const void *data, std::int64_t size)
{
    // An empty string or array ends here: nothing is written and validity stays as it was.
    if (!d_valid || size <= 0) {
        return *this;
    }
    const std::streamsize written = d_streamBuf_p->sputn(
                                    static_cast<const char *>(data), size);
    // The buffer may take only part of the data. That part cannot be withdrawn, so the stream is
    // marked invalid instead.
    if (written != size) {
        d_valid = false;
    }
    return *this;
}

// Fills the array from its end while shifting the value down. For 0x1234 and width 2, `bytes[1]`
// gets 0x34, then `bytes[0]` gets 0x12. `width` must lie in 1 .. 8, the size of the array.
OutStream &OutStream::putBigEndian(std::uint64_t value, int width)
{
    unsigned char bytes[8];
    for (int i = width - 1; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
    return putBytes(bytes, width);
}

OutStream &OutStream::putInt8(int value)
{
    // Only the low byte survives, so -2 becomes FE and `putUint8` can share this path.
    return putBigEndian(std::uint64_t(std::uint8_t(value)), 1);
}

OutStream &OutStream::putInt16(int value)
{
    return putBigEndian(std::uint64_t(std::uint16_t(value)), 2);
}

OutStream &OutStream::putInt24(int value)
{
    // There is no 24-bit type to cast to, so the mask cuts the value: -2 becomes FF FF FE.
    // Anything outside 24 bits loses its upper part silently.
    return putBigEndian(std::uint64_t(std::uint32_t(value)) & 0xFFFFFFu, 3);
}

OutStream &OutStream::putInt32(int value)
{
    return putBigEndian(std::uint64_t(std::uint32_t(value)), 4);
}

OutStream &OutStream::putInt64(std::int64_t value)
{
    return putBigEndian(std::uint64_t(value), 8);
}

OutStream &OutStream::putUint64(std::uint64_t value)
{
    return putBigEndian(value, 8);
}

OutStream &OutStream::putFloat32(float value)
{
    std::uint32_t bits;
    // Copying the bits avoids any conversion of the number: 1.0f goes out as 3F 80 00 00.
    std::memcpy(&bits, &value, sizeof bits);
    return putBigEndian(bits, 4);
}

OutStream &OutStream::putFloat64(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return putBigEndian(bits, 8);
}

OutStream &OutStream::putLength(int length)
{
    if (length < 0) {
        d_valid = false;
        return *this;
    }
    if (length < 128) {
        return putInt8(length);
    }
    // An int length leaves bit 31 free, so it can mark the long form: 128 becomes 80 00 00 80. A
    // short length is below 0x80, so the first byte alone tells the forms apart.
    return putBigEndian(std::uint32_t(length) | 0x80000000u, 4);
}

OutStream &OutStream::putString(std::string_view value)
{
    // Tested before the cast to int below, which a larger size would not survive.
    if (value.size() > 0x7FFFFFFFu) {
        d_valid = false;
        return *this;
    }
    putLength(int(value.size()));
    return putBytes(value.data(), std::int64_t(value.size()));
}

OutStream &OutStream::putArrayInt8(const char *values, int count)
{
    // Single bytes have no order to change, so the block goes out in one call.
    return putBytes(values, count);
}

OutStream &OutStream::putArrayInt16(const short *values, int count)
{
    // Stops at the first failed element; the elements before it stay written. With a count of 0 or
    // less, `values` is not read.
    for (int i = 0; i < count && d_valid; ++i) {
        putInt16(values[i]);
    }
    return *this;
}

OutStream &OutStream::putArrayInt32(const int *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        putInt32(values[i]);
    }
    return *this;
}

OutStream &OutStream::putArrayInt64(const std::int64_t *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        putInt64(values[i]);
    }
    return *this;
}

OutStream &OutStream::putArrayUint64(const std::uint64_t *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        putUint64(values[i]);
    }
    return *this;
}

OutStream &OutStream::putArrayFloat32(const float *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        putFloat32(values[i]);
    }
    return *this;
}

OutStream &OutStream::putArrayFloat64(const double *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        putFloat64(values[i]);
    }
    return *this;
}

OutStream &OutStream::putDate(const kemt::Date &value)
{
    checkSerial(value.serialDate());
    return putInt24(value.serialDate());
}

OutStream &OutStream::putTime(const kemt::Time &value, int version)
{
    switch (version) {
      case 1:
        // The division drops the microsecond part: 1500000 becomes 1500 (05 DC). Even 24:00, at
        // 86400000 milliseconds, fits in 32 bits.
        return putInt32(int(value.microsecondsFromMidnight() / 1000));
      case 2:
        return putInt64(value.microsecondsFromMidnight());
      default:
        d_valid = false;
        return *this;
    }
}

OutStream &OutStream::putDatetime(const kemt::Datetime &value, int version)
{
    const int serial = value.serialDate();
    // The version is settled before the serial is checked or anything is written, so an unknown
    // version leaves no bytes and calls no handler.
    switch (version) {
      case 1:
        checkSerial(serial);
        putInt24(serial);
        return putInt32(int(value.microsecondsOfDay() / 1000));
      case 2:
        checkSerial(serial);
        // A day has 86400000000 microseconds, less than 2^37, so the two parts never overlap.
        // Serial 2 at 1.5 seconds gives 00 00 00 20 00 16 E3 60.
        return putUint64(
                (std::uint64_t(std::uint32_t(serial - 1)) << 37)
                | std::uint64_t(value.microsecondsOfDay()));
      default:
        d_valid = false;
        return *this;
    }
}

OutStream &OutStream::putDateTz(const kemt::DateTz &value)
{
    putDate(value.localDate());
    return putInt32(value.offset());
}

OutStream &OutStream::putTimeTz(const kemt::TimeTz &value, int version)
{
    // When the version is unknown this call makes the stream invalid, and the offset put after it
    // writes nothing.
    putTime(value.localTime(), version);
    return putInt32(value.offset());
}

OutStream &OutStream::putDatetimeTz(const kemt::DatetimeTz &value,
                                    int                     version)
{
    putDatetime(value.localDatetime(), version);
    return putInt32(value.offset());
}

}  // namespace konx
