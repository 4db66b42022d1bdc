#ifndef INCLUDED_MOQMSG_VALUEUTIL
#define INCLUDED_MOQMSG_VALUEUTIL

// The value encoding of MOQ messages: a header byte (type << 4 | length
// code), an optional length extension and the content, every integer
// big-endian.
//
//   length code 0..13: the content length itself (header 1 byte)
//   length code 14:    the next byte is the length   (header 2 bytes)
//   length code 15:    the next two bytes are it     (header 3 bytes)
//
// Writers use the shortest form; readers accept any.  A content is at most
// 65535 bytes.  Dates travel as year * 10000 + month * 100 + day, times as
// hour * 10000000 + minute * 100000 + second * 1000 + millisecond with an
// optional microsecond field (0 to 999); a time of exactly 24:00:00.000 is
// valid.  This component holds the numbers, the big-endian helpers and the
// field conversions that the writers and the readers share.
//
// Thread safety: pure functions.
//
//   char header[3];
//   int  n = moqmsg::ValueUtil::putHeader(header, moqmsg::ValueType::e_STRING, 14);
//   // n == 2: 0x6E 0x0E

#include <cstdint>
#include <cstring>

namespace kemd { class Datum; }
namespace kemt { class Date; class Time; }

namespace moqmsg {

// The type nibble of a value's header byte.
struct ValueType {
    enum Value {
        e_NIL               = 0,
        e_INTEGER           = 1,
        e_DOUBLE            = 2,
        e_DATE              = 3,
        e_TIME              = 4,
        e_DATETIME          = 5,
        e_STRING            = 6,
        e_BOOLEAN           = 7,
        e_ERROR             = 8,
        e_DATETIME_INTERVAL = 9
    };
    static constexpr int k_NUM_TYPES = 10;   // 10 to 15 are invalid
};

// What a reader finds at a value (moqmsg::HeaderUtil::valueKind).
struct ValueKind {
    enum Value {
        e_NIL         = 0,
        e_INT32       = 1,   // INTEGER of 4 content bytes
        e_INT64       = 2,   // INTEGER of any other length
        e_DOUBLE      = 3,
        e_DATE_TZ     = 4,
        e_TIME_TZ     = 5,
        e_DATETIME_TZ = 6,
        e_STRING      = 7,
        e_BOOL        = 8,
        e_ERROR       = 9,
        e_INTERVAL    = 10
    };
};

struct ValueUtil {
    static constexpr int k_MAX_CONTENT_LENGTH = 65535;
    static constexpr int k_MAX_HEADER_LENGTH  = 3;
    static constexpr int k_MAX_MICROSECOND    = 999;

    // The header length of the shortest form for `contentLength`.
    static int headerLength(int contentLength)
    {
        return contentLength < 14 ? 1 : contentLength < 256 ? 2 : 3;
    }

    // Writes the shortest header of a `type` value of `contentLength`
    // (0 .. 65535) bytes at `out` (room for 3) and returns its length.
    static int putHeader(char *out, int type, int contentLength)
    {
        if (contentLength < 14) {
            out[0] = char(type << 4 | contentLength);
            return 1;
        }
        if (contentLength < 256) {
            out[0] = char(type << 4 | 14);
            out[1] = char(contentLength);
            return 2;
        }
        out[0] = char(type << 4 | 15);
        putU16(out + 1, std::uint16_t(contentLength));
        return 3;
    }

    // Big-endian fields.
    static void putU16(char *out, std::uint16_t value)
    {
        value = __builtin_bswap16(value);
        std::memcpy(out, &value, 2);
    }
    static void putU32(char *out, std::uint32_t value)
    {
        value = __builtin_bswap32(value);
        std::memcpy(out, &value, 4);
    }
    static void putU64(char *out, std::uint64_t value)
    {
        value = __builtin_bswap64(value);
        std::memcpy(out, &value, 8);
    }
    static std::uint16_t getU16(const char *in)
    {
        std::uint16_t value;
        std::memcpy(&value, in, 2);
        return __builtin_bswap16(value);
    }
    static std::uint32_t getU32(const char *in)
    {
        std::uint32_t value;
        std::memcpy(&value, in, 4);
        return __builtin_bswap32(value);
    }
    static std::uint64_t getU64(const char *in)
    {
        std::uint64_t value;
        std::memcpy(&value, in, 8);
        return __builtin_bswap64(value);
    }

    // year * 10000 + month * 100 + day.
    static std::uint32_t dateField(const kemt::Date &date);

    // The time field of `time` (24:00 gives 240000000) and its microsecond
    // within the millisecond.
    static std::uint32_t timeField(const kemt::Time &time);
    static int microsecondField(const kemt::Time &time);

    // 0 and `*date` for a date field naming a valid date of the base
    // calendar (years 1 to 9999); -1 otherwise, `*date` untouched.
    static int toDate(kemt::Date *date, std::uint32_t field);

    // 0 and `*time` for a time field with hour 0..23, minute and second
    // 0..59, or exactly 240000000, and a microsecond of 0..999 (none at
    // 24:00); -1 otherwise, `*time` untouched.
    static int toTime(kemt::Time *time, std::uint32_t field, int microsecond);

    // The value type a datum is written as (INTEGER for INTEGER and
    // INTEGER64), or -1 for the kinds that have none (USERDEFINED, ARRAY,
    // MAP, BINARY, DECIMAL64).
    static int valueTypeOf(const kemd::Datum &datum);
};

}  // namespace moqmsg

#endif
