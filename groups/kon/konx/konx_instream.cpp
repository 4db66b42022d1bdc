/*
 * Decodes big-endian numbers, lengths, arrays and date and time values from a stream buffer. All
 * reading goes through getBytes, which clears d_valid on a short read; getBigEndian builds numbers
 * on top of it, and the date and time getters build on the number getters. Because a get on an
 * invalid stream does nothing, calls can be chained and checked once at the end. Checked values
 * are read into locals first, so a rejected one never reaches the caller's variable, though its
 * bytes are already consumed.
 */
#include <konx_instream.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cstring>

namespace konx {
namespace {

constexpr int           k_MIN_READ_SERIAL      = 1;
constexpr int           k_MAX_READ_SERIAL      = 3652061;
constexpr int           k_MAX_OFFSET      = 1439;
// Both day lengths serve as inclusive upper limits, so 24:00 itself is accepted.
constexpr std::int64_t  k_MICROS_PER_DAY  = 86400000000LL;
constexpr std::int64_t  k_MILLIS_PER_DAY  = 86400000LL;

bool isValidSerial(int serial)
{
    return k_MIN_READ_SERIAL <= serial && serial <= k_MAX_READ_SERIAL;
}

bool isValidOffset(int offset)
{
    return -k_MAX_OFFSET <= offset && offset <= k_MAX_OFFSET;
}

}  // namespace

// A null buffer starts the stream as invalid, and getBytes tests that before it uses the pointer.
InStream::InStream(std::streambuf *streamBuffer)
: d_streamBuf_p(streamBuffer)
, d_valid(streamBuffer != nullptr)
{
}

bool InStream::getBytes(void *data, std::int64_t size)
{
    if (!d_valid) {
        return false;
    }
    // Nothing to read counts as success and leaves the buffer alone, so an empty array does not
    // invalidate the stream.
    if (size <= 0) {
        return true;
    }
    const std::streamsize got =
                   d_streamBuf_p->sgetn(static_cast<char *>(data), size);
    // On a short read the bytes that did arrive stay in the caller's memory; only the stream's
    // state tells that they are incomplete.
    if (got != size) {
        d_valid = false;
    }
    return d_valid;
}

bool InStream::getBigEndian(std::uint64_t *value, int width)
{
    // Room for the widest number, so width must not exceed 8.
    unsigned char bytes[8];
    if (!getBytes(bytes, width)) {
        return false;
    }
    std::uint64_t result = 0;
    for (int i = 0; i < width; ++i) {
        // The first byte ends up highest: 01 then 02 gives 0x01, then 0x0102.
        result = result << 8 | bytes[i];
    }
    *value = result;
    return true;
}

InStream &InStream::getInt8(signed char &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 1)) {
        // Narrowing to 8 bits before the signed conversion brings out the sign: FF becomes -1, not
        // 255.
        value = static_cast<signed char>(std::int8_t(std::uint8_t(raw)));
    }
    return *this;
}

InStream &InStream::getInt8(char &value)
{
    // Whether plain char is signed depends on the platform, so the byte is read as signed char and
    // then converted.
    signed char result;
    if (getInt8(result).isValid()) {
        value = char(result);
    }
    return *this;
}

InStream &InStream::getUint8(unsigned char &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 1)) {
        value = static_cast<unsigned char>(raw);
    }
    return *this;
}

InStream &InStream::getInt16(short &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 2)) {
        value = short(std::int16_t(std::uint16_t(raw)));
    }
    return *this;
}

// Shifting left by 8 moves bit 23 into the sign bit, and the shift back copies it downwards: FF FF
// FE becomes 0xFFFFFE00 and then -2.
InStream &InStream::getInt24(int &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 3)) {
        // Sign-extend bit 23.
        value = int(std::int32_t(std::uint32_t(raw) << 8) >> 8);
    }
    return *this;
}

InStream &InStream::getInt32(int &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 4)) {
        value = int(std::int32_t(std::uint32_t(raw)));
    }
    return *this;
}

InStream &InStream::getInt64(std::int64_t &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 8)) {
        value = std::int64_t(raw);
    }
    return *this;
}

InStream &InStream::getUint64(std::uint64_t &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 8)) {
        value = raw;
    }
    return *this;
}

InStream &InStream::getFloat32(float &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 4)) {
        const std::uint32_t bits = std::uint32_t(raw);
        // Copies the bit pattern as it stands; a cast would convert the integer's numeric value
        // instead.
        std::memcpy(&value, &bits, sizeof bits);
    }
    return *this;
}

InStream &InStream::getFloat64(double &value)
{
    std::uint64_t raw;
    if (getBigEndian(&raw, 8)) {
        std::memcpy(&value, &raw, sizeof raw);
    }
    return *this;
}

// The top bit of the first byte selects the form. 05 is the length 5; 80 00 00 80 is 0x80000080
// minus 0x80000000, or 128. The largest form, FF FF FF FF, gives 2147483647, so the result always
// fits an int and is never negative.
InStream &InStream::getLength(int &length)
{
    std::uint64_t first;
    if (!getBigEndian(&first, 1)) {
        return *this;
    }
    if (!(first & 0x80)) {
        length = int(first);
        return *this;
    }
    std::uint64_t rest;
    // If the three further bytes do not arrive, the length keeps its old value.
    if (getBigEndian(&rest, 3)) {
        length = int(((first << 24) | rest) - 0x80000000u);
    }
    return *this;
}

InStream &InStream::getArrayInt8(char *values, int count)
{
    // Single bytes have no byte order, so the array is read in one step.
    getBytes(values, count);
    return *this;
}

InStream &InStream::getArrayInt16(short *values, int count)
{
    // Testing d_valid ends the loop at the first failed element instead of running through the
    // remaining count. The other array getters below do the same.
    for (int i = 0; i < count && d_valid; ++i) {
        getInt16(values[i]);
    }
    return *this;
}

InStream &InStream::getArrayInt32(int *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        getInt32(values[i]);
    }
    return *this;
}

InStream &InStream::getArrayInt64(std::int64_t *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        getInt64(values[i]);
    }
    return *this;
}

InStream &InStream::getArrayUint64(std::uint64_t *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        getUint64(values[i]);
    }
    return *this;
}

InStream &InStream::getArrayFloat32(float *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        getFloat32(values[i]);
    }
    return *this;
}

InStream &InStream::getArrayFloat64(double *values, int count)
{
    for (int i = 0; i < count && d_valid; ++i) {
        getFloat64(values[i]);
    }
    return *this;
}

InStream &InStream::getDate(kemt::Date &value)
{
    int serial = 0;
    if (!getInt24(serial).isValid()) {
        return *this;
    }
    // The 24 bits can hold negative and far larger numbers, so the range is checked before a date
    // is made from them.
    if (!isValidSerial(serial)) {
        d_valid = false;
        return *this;
    }
    value = kemt::Date::fromSerialDate(serial);
    return *this;
}

InStream &InStream::getTime(kemt::Time &value, int version)
{
    std::int64_t micros = 0;
    switch (version) {
      case 1: {
        int millis = 0;
        if (!getInt32(millis).isValid()) {
            return *this;
        }
        if (millis < 0 || millis > k_MILLIS_PER_DAY) {
            d_valid = false;
            return *this;
        }
        // Widened before multiplying: 86400000 milliseconds become 86400000000 microseconds, too
        // many for a 32-bit int.
        micros = std::int64_t(millis) * 1000;
      } break;
      case 2:
        if (!getInt64(micros).isValid()) {
            return *this;
        }
        if (micros < 0 || micros > k_MICROS_PER_DAY) {
            d_valid = false;
            return *this;
        }
        break;
      // An unknown version fails before any byte is read, since the width of the value is not
      // known.
      default:
        d_valid = false;
        return *this;
    }
    value = kemt::Time::fromMicrosecondsFromMidnight(micros);
    return *this;
}

InStream &InStream::getDatetime(kemt::Datetime &value, int version)
{
    switch (version) {
      case 1: {
        kemt::Date date;
        kemt::Time time;
        // If the date fails, getTime does nothing and the stream stays invalid, so one check
        // covers both.
        if (getDate(date).getTime(time, 1).isValid()) {
            value = kemt::Datetime::fromSerialAndMicroseconds(
                                               date.serialDate(),
                                               time.microsecondsFromMidnight());
        }
      } break;
      case 2: {
        std::uint64_t word = 0;
        if (!getUint64(word).isValid()) {
            break;
        }
        // The upper 27 bits hold the day counted from 0, the lower 37 the microseconds of the day.
        // A word of 2^37 + 5 gives day index 1, hence serial day 2, and 5 microseconds.
        const std::uint64_t dayIndex = word >> 37;
        const std::int64_t  micros   =
                          std::int64_t(word & ((std::uint64_t(1) << 37) - 1));
        // The index is one below the serial day, so its limit is too. It is compared at full width
        // before the cast to int, and the mask has already ruled out negative microseconds.
        if (dayIndex > std::uint64_t(k_MAX_READ_SERIAL - 1)
         || micros > k_MICROS_PER_DAY) {
            d_valid = false;
            break;
        }
        value = kemt::Datetime::fromSerialAndMicroseconds(int(dayIndex) + 1,
                                                          micros);
      } break;
      default:
        d_valid = false;
    }
    return *this;
}

InStream &InStream::getDateTz(kemt::DateTz &value)
{
    kemt::Date date;
    int        offset = 0;
    // The offset follows as four bytes, whichever version the time before it has.
    if (!getDate(date).getInt32(offset).isValid()) {
        return *this;
    }
    if (!isValidOffset(offset)) {
        d_valid = false;
        return *this;
    }
    value.setDateTz(date, offset);
    return *this;
}

InStream &InStream::getTimeTz(kemt::TimeTz &value, int version)
{
    kemt::Time time;
    int        offset = 0;
    if (!getTime(time, version).getInt32(offset).isValid()) {
        return *this;
    }
    // 24:00 is accepted only with offset 0; 24:00 with offset 60 makes the stream invalid.
    if (!isValidOffset(offset)
     || (offset != 0 && time.microsecondsFromMidnight() == k_MICROS_PER_DAY)) {
        d_valid = false;
        return *this;
    }
    value.setTimeTz(time, offset);
    return *this;
}

InStream &InStream::getDatetimeTz(kemt::DatetimeTz &value, int version)
{
    kemt::Datetime datetime;
    int            offset = 0;
    if (!getDatetime(datetime, version).getInt32(offset).isValid()) {
        return *this;
    }
    // The combination is judged by the type's own rule, and the target is set only after it
    // passes.
    if (!kemt::DatetimeTz::isValid(datetime, offset)) {
        d_valid = false;
        return *this;
    }
    value.setDatetimeTz(datetime, offset);
    return *this;
}

}  // namespace konx
