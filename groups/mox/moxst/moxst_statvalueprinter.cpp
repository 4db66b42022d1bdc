/*
 * Turns a count into short text by picking the largest unit it reaches, splitting it into a whole
 * part and a fraction, and writing both through one shared formatter. Times walk a table of
 * unequal factors, while sizes shift by ten bits per unit. The length functions repeat the split
 * or the digit count without printing, so a change to a printed form has to be made in its length
 * function too.
 */
#include <moxst_statvalueprinter.h>

#include <kyrs_stopwatch.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace moxst {
namespace {

const char *const k_TIME_UNITS[] = {"ns", "us", "ms", "s", "m", "h", "d", "w"};
// Entry i leads from unit i to unit i + 1, so the last unit has no upper limit.
const std::int64_t k_TIME_FACTORS[] = {1000, 1000, 1000, 60, 60, 24, 7};
const int k_NUM_TIME_FACTORS = sizeof k_TIME_FACTORS / sizeof *k_TIME_FACTORS;

const char *const k_SIZE_UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};

struct Scaled {
    std::int64_t integer;
    std::int64_t divisor;
    int          unit;
};

Scaled scaleTime(std::int64_t nanoseconds)
{
    Scaled result{0, 1, 0};
    for (int i = 0; i < k_NUM_TIME_FACTORS; ++i) {
        // For 90 s the divisor climbs to 60,000,000,000 (unit 4, m) and stops because an hour is
        // more than the count. A negative count is below the first limit, so it breaks at once
        // with divisor 1 and stays in ns.
        if (nanoseconds < result.divisor * k_TIME_FACTORS[i]) {
            break;
        }
        result.divisor *= k_TIME_FACTORS[i];
        result.unit = i + 1;
    }
    result.integer = nanoseconds / result.divisor;
    return result;
}

// floor(remainder / divisor * 10^precision) in double precision; a negative
// precision scales down.
long long fractionDigits(double remainder, double divisor, int precision)
{
    const double scale = std::pow(10.0, precision);
    const long long digits = static_cast<long long>(std::floor(remainder / divisor * scale));
    // A remainder within double rounding of the divisor would read as a
    // whole unit more ("7.10 EB"): keep the digits below the next unit.
    const long long limit = static_cast<long long>(scale);
    // For INT64_MAX bytes the remainder 2^60 - 1 becomes 2^60 as a double, so one decimal would
    // come out as 10; the limit makes it 9, for "7.9 EB".
    return precision > 0 && digits >= limit ? limit - 1 : digits;
}

// Writes "integer[.fraction] unit" through a 64-byte buffer.
std::ostream &writeScaled(std::ostream &stream, long long integer, bool withFraction,
                          long long fraction, int precision, const char *unit)
{
    char buffer[64];
    int  length = std::snprintf(buffer, sizeof buffer, "%lld", integer);
    if (withFraction) {
        // The precision pads with zeros, so fraction 0 at precision 2 gives ".00". At precision 0
        // a zero fraction prints no digits, which leaves the bare point of "1. h".
        length += std::snprintf(buffer + length, sizeof buffer - length, ".%.*lld",
                                precision < 0 ? 0 : precision, fraction);
    }
    std::snprintf(buffer + length, sizeof buffer - length, " %s", unit);
    return stream << buffer;
}

int digitCount(std::int64_t value)
{
    // Negating as unsigned also works for INT64_MIN, whose magnitude 2^63 has no int64_t form.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    int digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits;
}

}  // close unnamed namespace

std::ostream &StatValuePrinter::printTimeInterval(std::ostream &stream,
                                                  std::int64_t  nanoseconds,
                                                  int           precision)
{
    const Scaled scaled = scaleTime(nanoseconds);
    const double remainder =
        static_cast<double>(nanoseconds - scaled.integer * scaled.divisor);
    return writeScaled(stream, scaled.integer, scaled.unit != 0,
                       fractionDigits(remainder, static_cast<double>(scaled.divisor), precision),
                       precision, k_TIME_UNITS[scaled.unit]);
}

int StatValuePrinter::printedTimeIntervalLength(std::int64_t nanoseconds, int precision)
{
    const Scaled scaled = scaleTime(nanoseconds);
    const int unitLength = static_cast<int>(std::strlen(k_TIME_UNITS[scaled.unit]));
    // The base unit adds only the space; the others add space, point and decimals, so "1.50 ms"
    // counts 2 + 1 + 4 = 7.
    return unitLength + printedLength(scaled.integer) + (scaled.unit == 0 ? 1 : precision + 2);
}

std::ostream &StatValuePrinter::printScaled(std::ostream &stream, std::int64_t bytes, int precision)
{
    const std::uint64_t magnitude = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes)
                                              : static_cast<std::uint64_t>(bytes);
    int highestBit = 0;
    for (std::uint64_t rest = magnitude; rest > 1; rest >>= 1) {
        ++highestBit;
    }
    // Ten bits make one unit: 1,536 has highest bit 10, so k is 1, the integer 1 and the remainder
    // 512, five tenths of 1,024.
    int k = highestBit / 10;
    if (k > 6) {
        k = 6;
    }
    const std::uint64_t integer = magnitude >> (10 * k);
    const double divisor = std::ldexp(1.0, 10 * k);
    const double remainder = static_cast<double>(magnitude - (integer << (10 * k)));
    // The sign returns on the integer, which is at least 1 whenever a fraction follows, so it
    // can't vanish in a zero.
    const long long signedInteger =
        bytes < 0 ? -static_cast<long long>(integer) : static_cast<long long>(integer);
    return writeScaled(stream, signedInteger, k != 0, fractionDigits(remainder, divisor, precision),
                       precision, k_SIZE_UNITS[k]);
}

std::ostream &StatValuePrinter::printWithSeparators(std::ostream &stream, std::int64_t value)
{
    char  buffer[72];
    char *end = buffer + sizeof buffer;
    char *p = end;
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    int position = 0;
    do {
        // Digits are made from the last one backwards, with a comma before the fourth, the seventh
        // and so on.
        if (position != 0 && position % 3 == 0) {
            *--p = ',';
        }
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++position;
    } while (magnitude != 0);
    if (value < 0) {
        *--p = '-';
    }
    return stream.write(p, end - p);
}

int StatValuePrinter::printedLength(std::int64_t value)
{
    return digitCount(value) + (value < 0 ? 1 : 0);
}

int StatValuePrinter::printedLengthWithSeparators(std::int64_t value)
{
    const int digits = digitCount(value);
    return digits + (digits - 1) / 3 + (value < 0 ? 1 : 0);
}

std::ostream &StatValuePrinter::printCentred(std::ostream &stream, std::string_view text)
{
    const std::streamsize width = stream.width();
    const std::streamsize length = static_cast<std::streamsize>(text.size());
    if (width <= length) {
        stream.width(0);
        return stream << text;
    }
    // Right-aligning the text in the first part of the field makes the left padding, and the empty
    // string fills the rest. For width 9 and length 3, left is 6: three spaces, the text, three
    // spaces. An odd spare space goes to the right.
    const std::streamsize left = (width + length) / 2;
    const std::ios_base::fmtflags flags = stream.flags();
    stream << std::right;
    stream.width(left);
    stream << text;
    stream.width(width - left);
    stream << "";
    // The alignment set by std::right would otherwise stay on the caller's stream.
    stream.flags(flags);
    return stream;
}

std::ostream &StatValuePrinter::printElapsed(std::ostream &stream, const kyrs::Stopwatch &stopwatch)
{
    const double seconds = stopwatch.elapsedTime();
    return printTimeInterval(stream, static_cast<std::int64_t>(seconds * 1e9), 1);
}

std::ostream &StatValuePrinter::printOrdinal(std::ostream &stream, std::int64_t value)
{
    // The remainder takes the value's sign, so -11 needs llabs to match the range below. 111 gives
    // 11 as well and keeps "th".
    const std::int64_t lastTwo = std::llabs(value % 100);
    const std::int64_t last = lastTwo % 10;
    const char *suffix = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        suffix = last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    }
    return stream << value << suffix;
}

}  // namespace moxst
