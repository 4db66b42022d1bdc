#include <kemb_numericformatutil.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace kemb {
namespace {

// Writes `magnitude` backwards ending before `end`, with '-' in front when
// `negative`; returns the first character.
char *writeBackwards(char *end, std::uint64_t magnitude, bool negative)
{
    char *p = end;
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative) {
        *--p = '-';
    }
    return p;
}

std::uint64_t magnitudeOf(std::int64_t value)
{
    // Unsigned negation, so that the most negative value has a magnitude.
    return value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
}


// Powers of ten that bound the integers printed without `to_chars`.
constexpr double k_WHOLE_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,
                                            1e5,  1e6,  1e7,  1e8,  1e9,
                                            1e10, 1e11, 1e12, 1e13, 1e14,
                                            1e15};

// The same powers as integers, for the decimals of the short fast path.
constexpr std::uint64_t k_WHOLE_INTEGER_POWERS_OF_TEN[] = {1, 10, 100, 1000, 10000};

// Whether `value` (0 <= value < 1e15, or NaN) has no fraction: as
// `value == floor(value)`, by a round trip through an integer, which takes
// two instructions where `floor` takes a library call on the baseline
// instruction set.
bool isWhole(double value)
{
    return double(static_cast<long long>(value)) == value;
}

// The number of decimal digits of `value` (1 for 0).
int digitCount(std::uint64_t value)
{
    int count = 1;
    for (; value >= 10; value /= 10) {
        ++count;
    }
    return count;
}

// Writes the `count` lowest digits of `value` backwards, ending just
// before `end`; returns where they begin.  The digits go straight to
// their place: gathered in a scratch array and copied, the copy's wide
// loads would wait for the byte stores just made.
char *writeDigitsBefore(char *end, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        *--end = char('0' + value % 10);
        value /= 10;
    }
    return end;
}

// Writes the digits of `value` (not negative) at `buffer`; returns the end.
char *writeUnsigned(char *buffer, std::uint64_t value)
{
    char *const end = buffer + digitCount(value);
    writeDigitsBefore(end, value, int(end - buffer));
    return end;
}

// Writes `digits` (> 0) with a decimal point `decimals` places from the
// right, as %g writes it: trailing zeros of the fraction dropped, and
// "0." and leading zeros before a fraction only.  Returns the length.
int writeDecimal(char *buffer, bool negative, std::uint64_t digits,
                 int decimals)
{
    while (decimals > 0 && digits % 10 == 0) {
        digits /= 10;
        --decimals;
    }
    const int n   = digitCount(digits);
    char     *out = buffer;
    if (negative) {
        *out++ = '-';
    }
    if (n > decimals) {
        // The whole part, then the point and the fraction when there is one.
        char *const end = out + n + (decimals > 0 ? 1 : 0);
        char       *p   = writeDigitsBefore(end, digits, decimals);
        if (decimals > 0) {
            *--p = '.';
        }
        writeDigitsBefore(p, digits / k_WHOLE_INTEGER_POWERS_OF_TEN[decimals], n - decimals);
        return int(end - buffer);
    }
    // "0.", the zeros the fraction starts with, then the digits.
    *out++ = '0';
    *out++ = '.';
    for (int i = n; i < decimals; ++i) {
        *out++ = '0';
    }
    char *const end = out + n;
    writeDigitsBefore(end, digits, n);
    return int(end - buffer);
}

}  // namespace

char *NumericFormatUtil::formatInt(char *buffer, int value, int endPosition)
{
    return writeBackwards(buffer + endPosition, magnitudeOf(value),
                          value < 0);
}

char *NumericFormatUtil::formatInt64(char         *buffer,
                                     std::int64_t  value,
                                     int           endPosition)
{
    return writeBackwards(buffer + endPosition, magnitudeOf(value),
                          value < 0);
}

int NumericFormatUtil::formatIntToField(char *destination, int value)
{
    enum { k_FIELD_SIZE = 10, k_SCRATCH_SIZE = 16 };

    char        scratch[k_SCRATCH_SIZE];
    const char *begin  = formatInt(scratch, value, k_SCRATCH_SIZE);
    const int   length = int(scratch + k_SCRATCH_SIZE - begin);
    if (length < k_FIELD_SIZE) {
        std::memcpy(destination, begin, length);
        destination[length] = '\0';
    }
    else {
        std::memcpy(destination, begin, k_FIELD_SIZE);
    }
    return length;
}

int NumericFormatUtil::formatDouble(char *buffer, double value, int precision)
{
    if (precision < 0) {
        precision = 6;
    }
    else if (precision == 0) {
        precision = 1;
    }
    else if (precision > k_MAX_DOUBLE_PRECISION) {
        precision = k_MAX_DOUBLE_PRECISION;
    }

    // An integer of at most `precision` digits prints as its digits in
    // both forms of %g: the common case, without the general algorithm.
    const double limit = precision < 15 ? k_WHOLE_POWERS_OF_TEN[precision]
                                        : k_WHOLE_POWERS_OF_TEN[15];
    const double magnitude = std::fabs(value);
    if (magnitude < limit && isWhole(magnitude)) {
        char *p = buffer;
        if (std::signbit(value)) {
            *p++ = '-';   // -0.0 prints as -0, as in C
        }
        return int(writeUnsigned(p, std::uint64_t(magnitude)) - buffer);
    }

    // A value of at most four decimals whose digits fit the precision (the
    // common case of prices, scores and ratios), up to 15 digits: it lies
    // within a part in 2^53 of those digits, closer than half a unit of
    // the precision's last digit, so %g rounds it to exactly them, in its
    // fixed form.  Written directly, without the general algorithm.
    if (precision <= 15 && magnitude < limit) {
        for (int decimals = 1; decimals <= 4; ++decimals) {
            const double scaled = magnitude * k_WHOLE_POWERS_OF_TEN[decimals];
            if (scaled >= limit) {
                break;
            }
            if (scaled >= 1 && isWhole(scaled)) {
                return writeDecimal(buffer, std::signbit(value),
                                    std::uint64_t(scaled), decimals);
            }
        }
    }

    // `to_chars` with a precision is defined as printf's %.*g.
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + k_DOUBLE_BUFFER_SIZE, value,
                      std::chars_format::general, precision);
    return int(result.ptr - buffer);
}

}  // namespace kemb
