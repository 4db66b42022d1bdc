/*
 * Turns scalar values into BER length and contents octets and back, and handles the identifier and
 * end-of-contents octets around them. Because the length goes out ahead of the contents, a writer
 * first settles how many octets the value needs and then sends them most significant first.
 * Readers get a length the caller has already read; it bounds the read and, for decimals, dates
 * and times, also selects the layout. The minimum sizes used in writing and the length thresholds
 * used in reading therefore have to change together. A failure partway leaves the stream where it
 * stopped, with nothing rolled back.
 */
#include <kofber_berutil.h>

#include <kofber_berencoderoptions.h>

#include <kemdfp_compactdecimalutil.h>
#include <kemdfp_decimal64.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_prolepticdateutil.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cstring>
#include <string>

namespace kofber {
namespace {

using Traits = std::streambuf::traits_type;

// The mask lets callers pass a wider shifted value and have just its low 8 bits written. The
// result is compared through the traits because an octet FF, written successfully, must not be
// taken for the end-of-file mark.
inline int putByte(std::streambuf *sb, unsigned value)
{
    return Traits::eq_int_type(sb->sputc(char(value & 0xFF)), Traits::eof())
               ? -1
               : 0;
}

// The next octet (0..255), or -1 at the end of the stream.
inline int getByte(std::streambuf *sb)
{
    // The end-of-file test has to come before the mask, which would otherwise turn the mark into
    // an ordinary octet value.
    const Traits::int_type c = sb->sbumpc();
    return Traits::eq_int_type(c, Traits::eof()) ? -1 : int(c & 0xFF);
}

// Like getByte, but the octet stays in the stream, so getSignedOctets can learn the sign first and
// then read the same octet as data.
inline int peekByte(std::streambuf *sb)
{
    const Traits::int_type c = sb->sgetc();
    return Traits::eq_int_type(c, Traits::eof()) ? -1 : int(c & 0xFF);
}

// Writes the low `n` octets of `value`, most significant first: 300 with n = 2 gives 01 2C. Higher
// bits are dropped, which is how negative numbers cast to unsigned come out as two's complement of
// the chosen width.
int putOctets(std::streambuf *sb, unsigned long long value, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        if (putByte(sb, unsigned(value >> (8 * i)))) {
            return -1;
        }
    }
    return 0;
}

// The binary epoch 2020-01-01 as a proleptic day number (0001-01-01 = 1).
constexpr int       k_EPOCH_SERIAL = 737425;
// Kept as long long so that a day count multiplied by it is computed in 64 bits; an int product
// would overflow after 24 days.
constexpr long long k_MS_PER_DAY   = 86400000LL;
constexpr int       k_MAX_OFFSET   = 1439;

// The largest day number dateFromCount accepts, computed on the first call and kept for later
// ones.
int maxProlepticSerial()
{
    static const int s = kemt::ProlepticDateUtil::ymdToSerial(9999, 12, 31);
    return s;
}

// Days from the epoch to the date's labels, counted proleptically.
long long dayCount(const kemt::Date &date)
{
    int y, m, d;
    date.getYearMonthDay(&y, &m, &d);
    // 2020-01-02 gives 737426 - 737425 = 1 and 2019-12-31 gives -1, so the count has to be encoded
    // as a signed integer.
    return kemt::ProlepticDateUtil::ymdToSerial(y, m, d) - k_EPOCH_SERIAL;
}

// The date `count` days from the epoch; fails outside 0001..9999 and on
// the days the system calendar does not have.
int dateFromCount(kemt::Date *result, long long count)
{
    // The range is checked in 64 bits before the narrowing to int below, because the count comes
    // from the input and need not be near a valid day.
    const long long serial = count + k_EPOCH_SERIAL;
    if (serial < 1 || serial > maxProlepticSerial()) {
        return -1;
    }
    int y, m, d;
    kemt::ProlepticDateUtil::serialToYmd(&y, &m, &d, int(serial));
    // The proleptic conversion can produce labels that the date type rejects, so its own check has
    // the last word.
    return result->setYearMonthDayIfValid(y, m, d) == 0 ? 0 : -1;
}

// The remainder folds 24:00 to 0, the same number as 00:00, and the division drops what is finer
// than a millisecond. The result lies in 0..86399999, which fits 4 signed octets.
long long timeMilliseconds(const kemt::Time &time)
{
    return time.microsecondsFromMidnight() % 86400000000LL / 1000;
}

// Accepts 0 to 86400000 inclusive, where the upper end stands for 24:00 rather than 00:00. For
// example 3723004 splits into 1 hour, 2 minutes, 3 seconds and 4 milliseconds.
int timeFromMilliseconds(kemt::Time *result, long long ms)
{
    if (ms < 0 || ms > k_MS_PER_DAY) {
        return -1;
    }
    if (ms == k_MS_PER_DAY) {
        *result = kemt::Time();  // 24:00:00.000
        return 0;
    }
    const int msi = int(ms);
    *result = kemt::Time(msi / 3600000, msi / 60000 % 60, msi / 1000 % 60,
                         msi % 1000);
    return 0;
}

// Splits signed milliseconds since the epoch into a day count and a time of day. Both parts are
// built in locals, so a failure leaves `*result` as it was.
int datetimeFromMilliseconds(kemt::Datetime *result, long long ms)
{
    long long days = ms / k_MS_PER_DAY;
    long long rem  = ms % k_MS_PER_DAY;
    // Division truncates toward zero, so instants before the epoch need a step back to the
    // previous day. For ms = -1 the pair (0, -1) becomes (-1, 86399999), that is 2019-12-31
    // 23:59:59.999. It also keeps the remainder below a full day, so 24:00 does not arise here.
    if (rem < 0) {
        rem += k_MS_PER_DAY;
        --days;
    }
    kemt::Date date;
    kemt::Time time;
    if (dateFromCount(&date, days) || timeFromMilliseconds(&time, rem)) {
        return -1;
    }
    *result = kemt::Datetime(date, time);
    return 0;
}

// The inverse of datetimeFromMilliseconds, except that 24:00 counts as 0 milliseconds of the same
// date and finer fractions are dropped.
long long datetimeMilliseconds(const kemt::Datetime &value)
{
    return dayCount(value.date()) * k_MS_PER_DAY
           + timeMilliseconds(value.time());
}

// Both ends are inclusive. Readers need this test because the 2-octet field can hold any value
// from -32768 to 32767.
bool validOffset(int offset)
{
    return offset >= -k_MAX_OFFSET && offset <= k_MAX_OFFSET;
}

// Tells 24:00 from 00:00, a difference that timeMilliseconds does not keep.
bool isMidnight24(const kemt::Time &time)
{
    return time.microsecondsFromMidnight() == 86400000000LL;
}

// Null options select the ISO 8601 text form.
bool binaryForm(const BerEncoderOptions *options)
{
    return options && options->encodeDateAndTimeTypesAsBinary();
}

// Without options the precision is 6 digits; otherwise the option is clamped to 0..6, so -1
// becomes 0 and 9 becomes 6.
kemt::Iso8601Configuration textConfiguration(const BerEncoderOptions *options)
{
    int precision = options ? options->datetimeFractionalSecondPrecision() : 6;
    // Larger values would be taken as other configuration bits.
    precision = precision < 0 ? 0 : precision > 6 ? 6 : precision;
    kemt::Iso8601Configuration config;
    config.setFractionalSecondPrecision(precision);
    return config;
}

// Takes the generator's return value as the text length, so the text needs no terminator. A
// negative length fails in putLength before anything is written.
int putText(std::streambuf *sb, const char *text, int length)
{
    if (BerUtil::putLength(sb, length)) {
        return -1;
    }
    return sb->sputn(text, length) == length ? 0 : -1;
}

// An integer (at least `minOctets` octets, sign-padded) after an optional
// 2-octet offset.
int putBinary(std::streambuf *sb, long long value, int minOctets, int offset,
              bool withOffset)
{
    // The minimum width lets the caller push a zoned value into the length range its reader
    // recognises as having an offset. Extra octets repeat the sign and leave the number unchanged.
    int n = BerUtil::numSignedOctets(value);
    if (n < minOctets) {
        n = minOctets;
    }
    // The length covers the offset and the integer together, so both sizes must be known here.
    if (BerUtil::putLength(sb, n + (withOffset ? 2 : 0))) {
        return -1;
    }
    // A negative offset is sign-extended by the cast and then cut to 2 octets: -300 goes out as FE
    // D4, which getSignedOctets reads back as -300.
    if (withOffset && putOctets(sb, (unsigned long long)(offset), 2)) {
        return -1;
    }
    return BerUtil::putSignedOctets(sb, value, n);
}

// Reads the optional offset and the signed integer of a binary date form.
int getBinary(std::streambuf *sb, long long *value, int *offset,
              int length, bool withOffset)
{
    *offset = 0;
    // Whether an offset is present is not marked in the octets; the caller infers it from the
    // length. Without one the offset reads as 0. The offset's range is left for the caller to
    // check.
    if (withOffset) {
        long long off;
        if (BerUtil::getSignedOctets(sb, &off, 2)) {
            return -1;
        }
        *offset = int(off);
        length -= 2;
    }
    // A remaining length below 1 or above 8 is refused there, which is how empty and
    // indefinite-length contents fail.
    return BerUtil::getSignedOctets(sb, value, length);
}

// Reads `length` characters of an ISO 8601 text and parses them.
template <class T, class PARSE>
int getText(std::streambuf *sb, T *value, int length, PARSE parse)
{
    if (length < 0) {
        return -1;
    }
    // Usual texts fit this buffer and need no allocation. Longer ones go through the string reader
    // below, which grows in bounded pieces rather than trusting the announced length.
    char buffer[32];
    if (length < int(sizeof buffer)) {
        if (sb->sgetn(buffer, length) != length) {
            return -1;
        }
        // The parser gets the exact length, since the buffer is not terminated.
        return parse(value, buffer, length) == 0 ? 0 : -1;
    }
    std::string text;
    if (BerUtil::getValue(sb, &text, length)) {
        return -1;
    }
    return parse(value, text.data(), length) == 0 ? 0 : -1;
}

}  // namespace

// Identifiers, lengths, end of contents

int BerUtil::putIdentifierOctets(std::streambuf *sb, int tagClass, int tagType,
                                 int tagNumber)
{
    if (tagNumber < 0) {
        return -1;
    }
    // Keeps the two class bits and the constructed bit; the low five bits are left free for the
    // tag number.
    const unsigned lead = unsigned(tagClass | tagType) & 0xE0;
    // 31 in the low five bits announces the multi-octet form, so 30 is the largest number that
    // fits in the first octet.
    if (tagNumber <= 30) {
        return putByte(sb, lead | unsigned(tagNumber));
    }
    if (putByte(sb, lead | 0x1F)) {
        return -1;
    }
    // Counts the 7-bit groups needed, so that no leading zero group is written. Five groups give
    // 35 bits, enough for any non-negative int.
    int groups = 1;
    while (groups < 5 && (unsigned(tagNumber) >> (7 * groups)) != 0) {
        ++groups;
    }
    // Groups go out most significant first, with the top bit set on all but the last. Tag number
    // 201 = 1 * 128 + 73 gives 81 49 after the lead octet.
    for (int i = groups - 1; i >= 0; --i) {
        const unsigned bits = unsigned(tagNumber) >> (7 * i) & 0x7F;
        if (putByte(sb, bits | (i ? 0x80 : 0))) {
            return -1;
        }
    }
    return 0;
}

// Below 128 the length is a single octet. Above that, the first octet is 80 plus the count of
// length octets that follow: 300 gives 82 01 2C.
int BerUtil::putLength(std::streambuf *sb, int length)
{
    if (length < 0) {
        return -1;
    }
    if (length < 128) {
        return putByte(sb, unsigned(length));
    }
    int n = 1;
    while (n < 4 && (unsigned(length) >> (8 * n)) != 0) {
        ++n;
    }
    if (putByte(sb, 0x80 | unsigned(n))) {
        return -1;
    }
    return putOctets(sb, unsigned(length), n);
}

// Contents opened this way have no stated size and must be closed with putEndOfContentOctets.
int BerUtil::putIndefiniteLengthOctet(std::streambuf *sb)
{
    return putByte(sb, 0x80);
}

int BerUtil::putEndOfContentOctets(std::streambuf *sb)
{
    return putByte(sb, 0) || putByte(sb, 0) ? -1 : 0;
}

int BerUtil::getIdentifierOctets(std::streambuf *sb, int *tagClass,
                                 int *tagType, int *tagNumber, int *consumed)
{
    const int first = getByte(sb);
    if (first < 0) {
        return -1;
    }
    // The caller sets `*consumed` beforehand, since it is only added to. Octets are counted as
    // they are read, so after a failure partway it includes those already taken.
    ++*consumed;
    *tagClass  = first & 0xC0;
    *tagType   = first & 0x20;
    *tagNumber = first & 0x1F;
    if (*tagNumber != 0x1F) {
        return 0;
    }
    unsigned number = 0;
    // The number ends at the first octet with a clear top bit. If the fifth octet still has it
    // set, the loop runs out and the read fails.
    for (int i = 0; i < 5; ++i) {
        const int octet = getByte(sb);
        if (octet < 0) {
            return -1;
        }
        ++*consumed;
        number = number << 7 | unsigned(octet & 0x7F);
        if ((octet & 0x80) == 0) {
            *tagNumber = int(number);
            return 0;
        }
    }
    return -1;
}

int BerUtil::getLength(std::streambuf *sb, int *length, int *consumed)
{
    const int first = getByte(sb);
    if (first < 0) {
        return -1;
    }
    // This test must precede the long form, where 80 would otherwise mean a length made of zero
    // octets.
    if (first == 0x80) {
        *length = BerConstants::k_INDEFINITE_LENGTH;
        ++*consumed;
        return 0;
    }
    if ((first & 0x80) == 0) {
        *length = first;
        ++*consumed;
        return 0;
    }
    const int n = first & 0x7F;
    if (n > 4) {
        return -1;
    }
    // Four octets can hold up to 2^32 - 1, so the value is gathered in 64 bits and then compared
    // with the int limit. Leading zeros are accepted: 82 00 05 reads as 5.
    unsigned long long value = 0;
    for (int i = 0; i < n; ++i) {
        const int octet = getByte(sb);
        if (octet < 0) {
            return -1;
        }
        value = value << 8 | unsigned(octet);
    }
    if (value > 0x7FFFFFFFULL) {
        return -1;  // would read as negative, even as the indefinite length
    }
    *length = int(value);
    *consumed += 1 + n;
    return 0;
}

int BerUtil::getEndOfContentOctets(std::streambuf *sb, int *consumed)
{
    // The second octet is not read if the stream ended at the first. On a mismatch the octets are
    // already gone from the stream, though `*consumed` has not changed.
    const int a = getByte(sb);
    const int b = a < 0 ? -1 : getByte(sb);
    if (a != 0 || b != 0) {
        return -1;
    }
    *consumed += 2;
    return 0;
}

// Integers

int BerUtil::numSignedOctets(long long value)
{
    // Finds the smallest n whose signed range holds the value: 127 and -128 take 1 octet, 128 and
    // -129 take 2. Stopping at 8 keeps the shift at 55 bits or less, and 8 octets hold any long
    // long.
    int n = 1;
    while (n < 8) {
        const long long limit = 1LL << (8 * n - 1);
        if (value >= -limit && value < limit) {
            break;
        }
        ++n;
    }
    return n;
}

// `n` must be at least numSignedOctets(value), or high bits are lost; a larger `n` up to 8 pads
// with the sign.
int BerUtil::putSignedOctets(std::streambuf *sb, long long value, int n)
{
    return putOctets(sb, (unsigned long long)value, n);
}

int BerUtil::getSignedOctets(std::streambuf *sb, long long *value, int length)
{
    if (length <= 0 || length > 8) {
        return -1;
    }
    const int first = peekByte(sb);
    if (first < 0) {
        return -1;
    }
    // Starting from all ones for a negative number makes the sign extension come out of the
    // shifting. FF 7F becomes ...FFFF7F, which is -129, and a full 8 octets push the starting bits
    // out entirely.
    unsigned long long bits = (first & 0x80) ? ~0ULL : 0;
    for (int i = 0; i < length; ++i) {
        const int octet = getByte(sb);
        if (octet < 0) {
            return -1;
        }
        bits = bits << 8 | unsigned(octet);
    }
    *value = (long long)bits;
    return 0;
}

int BerUtil::putSigned(std::streambuf *sb, long long value)
{
    const int n = numSignedOctets(value);
    return putLength(sb, n) || putSignedOctets(sb, value, n) ? -1 : 0;
}

// Writes the shortest form that still reads as non-negative: 127 gives 01 7F, 128 gives 02 00 80.
// A value with bit 63 set takes 9 contents octets.
int BerUtil::putUnsigned(std::streambuf *sb, unsigned long long value)
{
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) {
        ++n;
    }
    // A set top bit would read as negative: a leading 00 keeps it positive.
    const bool pad = (value >> (8 * n - 1) & 1) != 0;
    if (putLength(sb, n + (pad ? 1 : 0)) || (pad && putByte(sb, 0))) {
        return -1;
    }
    return putOctets(sb, value, n);
}

// `width` is the size of the target type. Refusing longer input guarantees that the caller's
// narrowing cast keeps the value, but it also refuses a small number padded beyond that size.
int BerUtil::getSigned(std::streambuf *sb, long long *value, int length,
                       int width)
{
    if (length > width) {
        return -1;
    }
    return getSignedOctets(sb, value, length);
}

// One octet more than the target's size is allowed for the 00 that putUnsigned puts before a set
// top bit. The remaining octets are taken as a plain magnitude, so no sign is applied.
int BerUtil::getUnsigned(std::streambuf *sb, unsigned long long *value,
                         int length, int width)
{
    if (length <= 0 || length > width + 1) {
        return -1;
    }
    if (length == width + 1) {
        if (getByte(sb) != 0) {  // only the sign-keeping 00 may lead
            return -1;
        }
        --length;
    }
    unsigned long long bits = 0;
    for (int i = 0; i < length; ++i) {
        const int octet = getByte(sb);
        if (octet < 0) {
            return -1;
        }
        bits = bits << 8 | unsigned(octet);
    }
    *value = bits;
    return 0;
}

// The leading 1 is the length octet; the contents are 01 for true and 00 for false.
int BerUtil::putValue(std::streambuf *sb, bool value)
{
    return putByte(sb, 1) || putByte(sb, value ? 1 : 0) ? -1 : 0;
}

// A char is carried as one raw octet rather than as a number. The octet C8 goes out as 01 C8,
// whereas an unsigned char of 200 goes out as 02 00 C8.
int BerUtil::putValue(std::streambuf *sb, char value)
{
    return putByte(sb, 1) || putByte(sb, (unsigned char)value) ? -1 : 0;
}

int BerUtil::putValue(std::streambuf *sb, signed char value)
{
    return putSigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, unsigned char value)
{
    return putUnsigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, short value)
{
    return putSigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, unsigned short value)
{
    return putUnsigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, int value)
{
    return putSigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, unsigned int value)
{
    return putUnsigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, long value)
{
    return putSigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, unsigned long value)
{
    return putUnsigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, long long value)
{
    return putSigned(sb, value);
}
int BerUtil::putValue(std::streambuf *sb, unsigned long long value)
{
    return putUnsigned(sb, value);
}

// Any nonzero octet reads as true, although the writer sends 01.
int BerUtil::getValue(std::streambuf *sb, bool *value, int length)
{
    if (length != 1) {
        return -1;
    }
    const int octet = getByte(sb);
    if (octet < 0) {
        return -1;
    }
    *value = octet != 0;
    return 0;
}

int BerUtil::getValue(std::streambuf *sb, char *value, int length)
{
    if (length != 1) {
        return -1;
    }
    const int octet = getByte(sb);
    if (octet < 0) {
        return -1;
    }
    *value = char(octet);
    return 0;
}


// The type's own size is the length limit, so the cast from long long cannot change the value. For
// long that limit follows the platform. `*value` is set on success alone.
#define KOFBER_SIGNED_GET(TYPE)                                              \
    int BerUtil::getValue(std::streambuf *sb, TYPE *value, int length)       \
    {                                                                        \
        long long v;                                                         \
        if (getSigned(sb, &v, length, int(sizeof(TYPE)))) {                  \
            return -1;                                                       \
        }                                                                    \
        *value = static_cast<TYPE>(v);                                      \
        return 0;                                                            \
    }
// Same scheme for unsigned types, where getUnsigned also admits the one leading 00; what is left
// after it fits the type.
#define KOFBER_UNSIGNED_GET(TYPE)                                            \
    int BerUtil::getValue(std::streambuf *sb, TYPE *value, int length)       \
    {                                                                        \
        unsigned long long v;                                                \
        if (getUnsigned(sb, &v, length, int(sizeof(TYPE)))) {                \
            return -1;                                                       \
        }                                                                    \
        *value = static_cast<TYPE>(v);                                      \
        return 0;                                                            \
    }

KOFBER_SIGNED_GET(signed char)
KOFBER_SIGNED_GET(short)
KOFBER_SIGNED_GET(int)
KOFBER_SIGNED_GET(long)
KOFBER_SIGNED_GET(long long)
KOFBER_UNSIGNED_GET(unsigned char)
KOFBER_UNSIGNED_GET(unsigned short)
KOFBER_UNSIGNED_GET(unsigned int)
KOFBER_UNSIGNED_GET(unsigned long)
KOFBER_UNSIGNED_GET(unsigned long long)

#undef KOFBER_SIGNED_GET
#undef KOFBER_UNSIGNED_GET

// REAL

int BerUtil::putValue(std::streambuf *sb, float value)
{
    // Every float is exactly representable as a double, so both types share one encoding.
    return putValue(sb, double(value));
}

// Writes the base-2 form of REAL: an octet of flags, the exponent, then the mantissa as an
// integer. 1.0 gives 03 80 00 01, meaning 1 * 2^0.
int BerUtil::putValue(std::streambuf *sb, double value)
{
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool     negative = (bits >> 63) != 0;
    const int      field    = int(bits >> 52 & 0x7FF);
    unsigned long long fraction = bits & ((1ULL << 52) - 1);

    // The single 0 is the length octet. The sign of a negative zero is not carried, and empty
    // contents read back as 0.0.
    if (field == 0 && fraction == 0) {
        return putByte(sb, 0);  // both zeros: no contents
    }
    // Infinities and NaN have no mantissa and are sent as one special octet. A NaN's sign and
    // payload are not kept.
    if (field == 0x7FF) {
        const unsigned special = fraction ? 0x42 : negative ? 0x41 : 0x40;
        return putByte(sb, 1) || putByte(sb, special) ? -1 : 0;
    }
    // Rewrites the value as mantissa * 2^exponent with an integer mantissa. The 1075 is the bias
    // 1023 plus the 52 fraction bits. Subnormals lack the implicit leading one and share the fixed
    // exponent -1074.
    unsigned long long mantissa;
    int                exponent;
    if (field) {
        mantissa = fraction | 1ULL << 52;
        exponent = field - 1075;
    }
    else {
        mantissa = fraction;
        exponent = -1074;
    }
    // Removing trailing zero bits gives the shortest mantissa: 1.0 starts as 2^52 * 2^-52 and ends
    // as 1 * 2^0. The mantissa cannot be zero here, which the bit count requires, because zeros
    // have returned above.
    const int shift = __builtin_ctzll(mantissa);
    mantissa >>= shift;
    exponent += shift;

    // The exponent now lies between -1074 and 1023, so two signed octets are enough.
    const int expOctets = exponent >= -128 && exponent <= 127 ? 1 : 2;
    int       manOctets = 1;
    while ((mantissa >> (8 * manOctets)) != 0) {
        ++manOctets;
    }
    // A mantissa with its top bit set gets a leading 00, so 255.0 ends in 00 FF. The reader takes
    // the mantissa as unsigned, so the extra octet does not alter the value.
    const bool pad = (mantissa >> (8 * manOctets - 1) & 1) != 0;
    const int  total = 1 + expOctets + manOctets + (pad ? 1 : 0);
    // 80 marks the binary form and 40 the minus sign. The base and scale bits stay 0 for base 2
    // without scaling, and the low bits hold the exponent's octet count less one.
    const unsigned first =
        0x80 | (negative ? 0x40 : 0) | (expOctets == 2 ? 0x01 : 0);
    if (putLength(sb, total) || putByte(sb, first)
        || putOctets(sb, (unsigned long long)(long long)exponent, expOctets)
        || (pad && putByte(sb, 0)) || putOctets(sb, mantissa, manOctets)) {
        return -1;
    }
    return 0;
}

int BerUtil::getValue(std::streambuf *sb, float *value, int length)
{
    double d;
    if (getValue(sb, &d, length)) {
        return -1;
    }
    *value = float(d);
    return 0;
}

// Accepts more than putValue writes: bases 8 and 16, a scale factor and longer exponents are all
// brought to a power of two before the double is assembled from its bits.
int BerUtil::getValue(std::streambuf *sb, double *value, int length)
{
    if (length < 0) {
        return -1;
    }
    if (length == 0) {
        *value = 0.0;
        return 0;
    }
    const int first = getByte(sb);
    if (first < 0) {
        return -1;
    }
    if (first == 0x40 || first == 0x41 || first == 0x42) {
        if (length != 1) {
            return -1;
        }
        *value = first == 0x42 ? __builtin_nan("")
                 : first == 0x40 ? __builtin_inf()
                                 : -__builtin_inf();
        return 0;
    }
    if ((first & 0x80) == 0) {
        return -1;  // the decimal forms are not supported
    }
    const bool negative = (first & 0x40) != 0;
    const int  base     = first >> 4 & 0x3;
    if (base == 3) {
        return -1;
    }
    const int scale     = first >> 2 & 0x3;
    // Codes 0 to 2 mean 1 to 3 exponent octets. Code 3 means that the next octet holds the count,
    // which then also comes off the remaining length.
    int       expOctets = (first & 0x3) + 1;
    int       remaining = length - 1;
    if (expOctets == 4) {
        const int n = getByte(sb);
        if (n < 0 || n == 0 || n > 8) {
            return -1;
        }
        expOctets = n;
        --remaining;
    }
    // What the exponent leaves over is the mantissa, which must have 1 to 8 octets to fit the
    // 64-bit accumulator.
    remaining -= expOctets;
    if (remaining <= 0 || remaining > 8) {
        return -1;
    }
    long long exponent;
    if (getSignedOctets(sb, &exponent, expOctets)) {
        return -1;
    }
    unsigned long long mantissa = 0;
    for (int i = 0; i < remaining; ++i) {
        const int octet = getByte(sb);
        if (octet < 0) {
            return -1;
        }
        mantissa = mantissa << 8 | unsigned(octet);
    }
    // Zero is written as empty contents, so a zero mantissa is refused; the leading-zero count
    // below is also undefined for 0.
    if (mantissa == 0) {
        return -1;
    }
    // Exponents far beyond a double's range: overflow fails, underflow
    // reads as zero; the bound also keeps the arithmetic below exact.
    constexpr long long k_FAR = 1LL << 20;
    if (exponent > k_FAR) {
        return -1;
    }
    if (exponent < -k_FAR) {
        *value = negative ? -0.0 : 0.0;
        return 0;
    }
    // Base 8 is 2^3 and base 16 is 2^4, so the exponent is multiplied by 3 or 4. The scale adds
    // further powers of two: base 16, exponent 2 and scale 1 give 2 * 4 + 1 = 9.
    exponent = exponent * (base == 1 ? 3 : base == 2 ? 4 : 1) + scale;

    // The leading one sits at bit 63 - lz, so the value's exponent is exponent + 63 - lz, and
    // adding the bias 1023 gives the 1086. For mantissa 1 and exponent 0, lz is 63 and the result
    // is 1023, the field of 1.0.
    const int          lz     = __builtin_clzll(mantissa);
    const long long    biased = exponent + 1086 - lz;
    unsigned long long bits;
    if (biased >= 2047) {
        return -1;  // beyond the largest double
    }
    if (biased >= 1) {
        // Moves the leading one to bit 52, where the mask then removes it, because a normal double
        // leaves that bit implied.
        const int top = 63 - lz;  // position of the leading one
        unsigned long long significand =
            top >= 52 ? mantissa >> (top - 52) : mantissa << (52 - top);
        bits = (unsigned long long)biased << 52
               | (significand & ((1ULL << 52) - 1));
    }
    else {
        const long long shift = exponent + 1074;
        bits = shift < 0 ? 0 : mantissa << shift;
    }
    if (negative) {
        bits |= 1ULL << 63;
    }
    std::memcpy(value, &bits, sizeof bits);
    return 0;
}

// Strings

int BerUtil::putStringValue(std::streambuf *sb, const char *data,
                            std::size_t length)
{
    // The size is checked before it is narrowed to int, since a larger one could turn into a wrong
    // or negative length.
    if (length > 0x7FFFFFFFu) {
        return -1;
    }
    return putValue(sb, data, int(length));
}

// Length 0 is valid and writes the single octet 00.
int BerUtil::putValue(std::streambuf *sb, const char *data, int length)
{
    if (putLength(sb, length)) {
        return -1;
    }
    return sb->sputn(data, length) == length ? 0 : -1;
}

// decimal64

int BerUtil::putValue(std::streambuf *sb, kemdfp::Decimal64 value)
{
    bool          negative;
    int           e;
    std::uint64_t c;
    const int kind = kemdfp::DecimalCore::unpack(&negative, &e, &c, value);
    // The large-coefficient form keeps the 8-octet form, whatever its value.
    const bool compact =
        kind == kemdfp::DecimalCore::e_FINITE
        && (value.raw() & 0x6000000000000000ULL) != 0x6000000000000000ULL;
    if (compact) {
        // 2 bits of exponent and 14 of coefficient: 1.23 held as 123 * 10^-2 becomes 1 << 14 |
        // 123, sent as 02 40 7B. There is no sign bit, so negative values skip this layout and the
        // next.
        if (!negative && e >= -3 && e <= 0 && c < (1ULL << 14)) {
            return putByte(sb, 2)
                           || putOctets(sb,
                                        (unsigned long long)(e + 3) << 14 | c,
                                        2)
                       ? -1
                       : 0;
        }
        // 3 bits of exponent, for -6 to 1, and 21 bits of coefficient fill the 24 bits.
        if (!negative && e >= -6 && e <= 1 && c < (1ULL << 21)) {
            return putByte(sb, 3)
                           || putOctets(sb,
                                        (unsigned long long)(e + 6) << 21 | c,
                                        3)
                       ? -1
                       : 0;
        }
        // From 4 octets on, the top bit is the sign and the next 5 bits hold the exponent plus 16.
        // The coefficient takes the remaining 26 bits, or 34 in the 5-octet layout.
        const unsigned long long s = negative ? 1 : 0;
        if (e >= -16 && e <= 15 && c < (1ULL << 26)) {
            return putByte(sb, 4)
                   || putOctets(sb,
                                s << 31 | (unsigned long long)(e + 16) << 26
                                    | c,
                                4)
                       ? -1
                       : 0;
        }
        if (e >= -16 && e <= 15 && c < (1ULL << 34)) {
            return putByte(sb, 5)
                   || putOctets(sb,
                                s << 39 | (unsigned long long)(e + 16) << 34
                                    | c,
                                5)
                       ? -1
                       : 0;
        }
    }
    // Whatever fits no compact layout, including infinities and NaN, goes out as the raw 64 bits.
    return putByte(sb, 8) || putOctets(sb, value.raw(), 8) ? -1 : 0;
}

int BerUtil::getValue(std::streambuf *sb, kemdfp::Decimal64 *value,
                      int length)
{
    // 0, 6 and 7 octets have no meaning; neither has the indefinite form.
    if (length <= 0 || length == 6 || length == 7 || length > 8) {
        return -1;
    }
    unsigned long long bits = 0;
    for (int i = 0; i < length; ++i) {
        const int octet = getByte(sb);
        if (octet < 0) {
            return -1;
        }
        bits = bits << 8 | unsigned(octet);
    }
    using kemdfp::CompactDecimalUtil;
    // The length alone selects the layout, and each case undoes the matching shifts in putValue.
    // The 1-octet layout is read but not written: its top bit chooses between tenths and
    // hundredths, so 85 is 5 * 10^-1.
    switch (length) {
      case 1:
        *value = CompactDecimalUtil::makeDecimal(false, bits & 0x7F,
                                                 (bits & 0x80) ? -1 : -2);
        break;
      case 2:
        *value = CompactDecimalUtil::makeDecimal(false, bits & 0x3FFF,
                                                 int(bits >> 14) - 3);
        break;
      case 3:
        *value = CompactDecimalUtil::makeDecimal(false, bits & 0x1FFFFF,
                                                 int(bits >> 21) - 6);
        break;
      case 4:
        *value = CompactDecimalUtil::makeDecimal((bits >> 31) != 0,
                                                 bits & 0x3FFFFFF,
                                                 int(bits >> 26 & 0x1F) - 16);
        break;
      case 5:
        *value = CompactDecimalUtil::makeDecimal(
            (bits >> 39) != 0, bits & 0x3FFFFFFFFULL,
            int(bits >> 34 & 0x1F) - 16);
        break;
      default:
        *value = kemdfp::Decimal64::fromRaw(bits);
    }
    return 0;
}

// Dates and times: writing

int BerUtil::putValue(std::streambuf *sb, const kemt::Date &value,
                      const BerEncoderOptions *options)
{
    // A day count of any date up to 9999 fits 3 octets, which keeps it below the 4 from which the
    // reader expects text.
    if (binaryForm(options)) {
        return putBinary(sb, dayCount(value), 1, 0, false);
    }
    char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    return putText(sb, buffer, kemt::Iso8601Util::generateDate(buffer, value));
}

int BerUtil::putValue(std::streambuf *sb, const kemt::Time &value,
                      const BerEncoderOptions *options)
{
    // Milliseconds of a day need at most 4 octets, and the reader takes 5 or more as text.
    if (binaryForm(options)) {
        return putBinary(sb, timeMilliseconds(value), 1, 0, false);
    }
    char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    return putText(sb, buffer,
                   kemt::Iso8601Util::generateTime(
                       buffer, value, textConfiguration(options)));
}

int BerUtil::putValue(std::streambuf *sb, const kemt::Datetime &value,
                      const BerEncoderOptions *options)
{
    if (binaryForm(options)) {
        const long long ms = datetimeMilliseconds(value);
        // Six signed octets reach 2^47 - 1 ms, some 4459 years past the epoch. Later values need 7
        // octets, and with the offset the total of 9 stays below the 10 from which the reader
        // expects text.
        if (numSignedOctets(ms) > 6) {
            // 7 or 8 octets would read as a zoned form: lead with offset 0.
            return putBinary(sb, ms, 1, 0, true);
        }
        return putBinary(sb, ms, 1, 0, false);
    }
    char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    return putText(sb, buffer,
                   kemt::Iso8601Util::generateDatetime(
                       buffer, value, textConfiguration(options)));
}

int BerUtil::putValue(std::streambuf *sb, const kemt::DateTz &value,
                      const BerEncoderOptions *options)
{
    // Checked ahead of both forms, so a refused offset leaves the stream untouched.
    if (!validOffset(value.offset())) {
        return -1;
    }
    if (binaryForm(options)) {
        // Offset 0 uses the shorter plain form, which the zoned reader accepts and reads back as
        // offset 0.
        if (value.offset() == 0) {
            return putValue(sb, value.localDate(), options);
        }
        // At least 2 octets of day count make the total 4 or 5, the range the reader takes as
        // zoned. 2020-01-02 at offset 60 is 04 00 3C 00 01; with a 1-octet count the total of 3
        // would read as a plain date.
        return putBinary(sb, dayCount(value.localDate()), 2, value.offset(),
                         true);
    }
    char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    return putText(sb, buffer,
                   kemt::Iso8601Util::generateDateTz(
                       buffer, value, textConfiguration(options)));
}

int BerUtil::putValue(std::streambuf *sb, const kemt::TimeTz &value,
                      const BerEncoderOptions *options)
{
    // An offset beyond the 2 octets' meaning would write what no reader
    // takes back.
    if (!validOffset(value.offset())) {
        return -1;
    }
    if (binaryForm(options)) {
        if (value.offset() == 0) {
            return putValue(sb, value.localTime(), options);
        }
        // The minimum of 3 octets makes the total 5 or 6, above the 4 of a plain time and below
        // the 7 from which the reader expects text.
        return putBinary(sb, timeMilliseconds(value.localTime()), 3,
                         value.offset(), true);
    }
    char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    return putText(sb, buffer,
                   kemt::Iso8601Util::generateTimeTz(
                       buffer, value, textConfiguration(options)));
}

int BerUtil::putValue(std::streambuf *sb, const kemt::DatetimeTz &value,
                      const BerEncoderOptions *options)
{
    if (!kemt::DatetimeTz::isValid(value.localDatetime(), value.offset())) {
        return -1;
    }
    if (binaryForm(options)) {
        if (value.offset() == 0) {
            return putValue(sb, value.localDatetime(), options);
        }
        // The minimum of 5 octets makes the total 7 to 9. Shorter contents read as a plain
        // datetime and 10 or more as text.
        return putBinary(sb, datetimeMilliseconds(value.localDatetime()), 5,
                         value.offset(), true);
    }
    char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    return putText(sb, buffer,
                   kemt::Iso8601Util::generateDatetimeTz(
                       buffer, value, textConfiguration(options)));
}

// Dates and times: reading

int BerUtil::getValue(std::streambuf *sb, kemt::Date *value, int length)
{
    // Up to 3 octets are a binary day count; longer contents are parsed as text.
    if (length > 3) {
        return getText(sb, value, length, &kemt::Iso8601Util::parseDate);
    }
    long long count;
    // getBinary needs somewhere to put an offset; with none present it is set to 0 and not used.
    int       offset;
    if (getBinary(sb, &count, &offset, length, false)) {
        return -1;
    }
    return dateFromCount(value, count);
}

int BerUtil::getValue(std::streambuf *sb, kemt::Time *value, int length)
{
    // A binary time has at most 4 octets, so 5 or more must be text.
    if (length >= 5) {
        return getText(sb, value, length, &kemt::Iso8601Util::parseTime);
    }
    long long ms;
    int       offset;
    if (getBinary(sb, &ms, &offset, length, false)) {
        return -1;
    }
    return timeFromMilliseconds(value, ms);
}

int BerUtil::getValue(std::streambuf *sb, kemt::Datetime *value, int length)
{
    if (length >= 10) {
        return getText(sb, value, length, &kemt::Iso8601Util::parseDatetime);
    }
    long long ms;
    int       offset;
    if (getBinary(sb, &ms, &offset, length, length > 7)) {
        return -1;
    }
    if (!validOffset(offset)) {
        *value = kemt::Datetime();
        return -1;
    }
    return datetimeFromMilliseconds(value, ms);  // the offset is ignored
}

int BerUtil::getValue(std::streambuf *sb, kemt::DateTz *value, int length)
{
    // Three ranges share this reader: up to 3 octets are a plain day count, 4 and 5 have an offset
    // in front, and 6 or more are text. They mirror the sizes putValue produces.
    if (length >= 6) {
        return getText(sb, value, length, &kemt::Iso8601Util::parseDateTz);
    }
    long long count;
    int       offset;
    if (getBinary(sb, &count, &offset, length, length >= 4)) {
        return -1;
    }
    // A refused offset resets `*value` to its default before failing, whereas a refused day count
    // below leaves it alone. Callers cannot count on the old value surviving a failure.
    if (!validOffset(offset)) {
        *value = kemt::DateTz();
        return -1;
    }
    kemt::Date date;
    if (dateFromCount(&date, count)) {
        return -1;
    }
    *value = kemt::DateTz(date, offset);
    return 0;
}

int BerUtil::getValue(std::streambuf *sb, kemt::TimeTz *value, int length)
{
    if (length >= 7) {
        return getText(sb, value, length, &kemt::Iso8601Util::parseTimeTz);
    }
    long long ms;
    int       offset;
    // 5 and 6 octets lead with an offset, while up to 4 are a plain time at offset 0.
    if (getBinary(sb, &ms, &offset, length, length >= 5)) {
        return -1;
    }
    if (!validOffset(offset)) {
        *value = kemt::TimeTz();
        return -1;
    }
    kemt::Time time;
    // 24:00 is accepted at offset 0 alone. The order matters, because `time` is meaningful once
    // the conversion has succeeded.
    if (timeFromMilliseconds(&time, ms)
        || (offset != 0 && isMidnight24(time))) {
        return -1;
    }
    *value = kemt::TimeTz(time, offset);
    return 0;
}

int BerUtil::getValue(std::streambuf *sb, kemt::DatetimeTz *value, int length)
{
    if (length >= 10) {
        return getText(sb, value, length,
                       &kemt::Iso8601Util::parseDatetimeTz);
    }
    long long ms;
    int       offset;
    // 7 to 9 octets lead with an offset. That includes the far-future datetimes written with an
    // explicit offset 0.
    if (getBinary(sb, &ms, &offset, length, length >= 7)) {
        return -1;
    }
    if (!validOffset(offset)) {
        *value = kemt::DatetimeTz();
        return -1;
    }
    kemt::Datetime datetime;
    // The pair is validated together after the conversion, as the same check guards the writer,
    // and `*value` is assigned once both parts hold.
    if (datetimeFromMilliseconds(&datetime, ms)
        || !kemt::DatetimeTz::isValid(datetime, offset)) {
        return -1;
    }
    *value = kemt::DatetimeTz(datetime, offset);
    return 0;
}

}  // namespace kofber
