/*
 * Reads a datum by switching on its type: numeric kinds are converted directly, strings go through
 * the two parse helpers, and kinds left to the default branch give no number or truth value. Both
 * parsers work on a zero-terminated copy of the text and share one "C" locale object, the only
 * state kept here. Text output takes a short way for NIL and strings and goes through a stream for
 * the rest.
 */
#include <tukt_datumutil.h>

#include <kemd_datum.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sstream>
#include <string_view>

namespace tukt {
namespace {

// The "C" locale, made once: number texts read the same whatever locale
// the process runs under.
locale_t cLocale()
{
    // A function-local static is initialized once even when several threads arrive together; the
    // locale is never freed, as later parses go on using it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Runs `parse` on a zero-terminated copy of `text`: on the stack for the
// usual short texts, on the heap beyond.
template <class PARSE>
auto withTerminatedCopy(std::string_view text, PARSE parse)
{
    char buffer[128];
    // Strictly less, because the terminator needs a byte too: 127 characters still fit on the
    // stack, 128 go to the heap.
    if (text.size() < sizeof buffer) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return parse(static_cast<const char *>(buffer));
    }
    const std::string copy(text);
    return parse(copy.c_str());
}

std::optional<double> parseDouble(std::string_view text)
{
    return withTerminatedCopy(text, [](const char *begin) {
        char        *end   = nullptr;
        const double value = strtod_l(begin, &end, cLocale());
        // A text without a number also yields 0, so only the end pointer tells "abc" (no value)
        // from "0" (zero).
        return end != begin ? std::optional<double>(value) : std::nullopt;
    });
}

std::optional<int> parseInt(std::string_view text)
{
    return withTerminatedCopy(text, [](const char *begin) {
        char      *end   = nullptr;
        const long value = strtol_l(begin, &end, 0, cLocale());
        if (end == begin) {
            return std::optional<int>();
        }
        // `strtol_l` saturates at the range of `long`; where that has 64 bits, 99999999999 comes
        // back intact and is cut to INT_MAX here.
        if (value > INT_MAX) {
            return std::optional<int>(INT_MAX);
        }
        if (value < INT_MIN) {
            return std::optional<int>(INT_MIN);
        }
        return std::optional<int>(int(value));
    });
}

// The cast of a double outside the int range is undefined: such values,
// infinities and NaN give INT_MIN.
int truncateToInt(double value)
{
    // The bounds are exclusive and lie one past the int range because the cast drops the fraction:
    // -2147483648.9 still becomes INT_MIN, and 2147483647.5 becomes INT_MAX. The test is negated
    // so that NaN, for which both comparisons are false, is caught as well.
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return INT_MIN;
    }
    return int(value);
}

// One body serves both string types: `assign` from pointer and length replaces the old contents
// and leaves the result's own allocator in place.
template <class STRING>
void writeText(const kemd::Datum &datum, STRING *result)
{
    switch (datum.type()) {
      case kemd::Datum::e_NIL:
        result->clear();
        return;
      case kemd::Datum::e_STRING: {
        const std::string_view text = datum.theString();
        result->assign(text.data(), text.size());
        return;
      }
      default:
        break;
    }
    std::ostringstream stream;
    switch (datum.type()) {
      case kemd::Datum::e_DOUBLE:
        stream << datum.theDouble();
        break;
      case kemd::Datum::e_BOOLEAN:
        stream << datum.theBoolean();
        break;
      case kemd::Datum::e_INTEGER:
        stream << datum.theInteger();
        break;
      case kemd::Datum::e_INTEGER64:
        stream << datum.theInteger64();
        break;
      default:
        datum.print(stream, 0, -1);
        break;
    }
    const std::string text = stream.str();
    result->assign(text.data(), text.size());
}

}  // namespace

std::optional<double> DatumUtil::asDouble(const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_DOUBLE:
        return datum.theDouble();
      case kemd::Datum::e_INTEGER:
        return double(datum.theInteger());
      case kemd::Datum::e_INTEGER64:
        return double(datum.theInteger64());
      case kemd::Datum::e_STRING:
        return parseDouble(datum.theString());
      default:
        return std::nullopt;
    }
}

std::optional<int> DatumUtil::asInt(const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_DOUBLE:
        return truncateToInt(datum.theDouble());
      case kemd::Datum::e_INTEGER:
        return datum.theInteger();
      case kemd::Datum::e_INTEGER64:
        // Going through unsigned types reduces modulo 2^32: 2^32 + 5 gives 5, and 2^32 - 1 gives
        // -1.
        return int(std::uint32_t(std::uint64_t(datum.theInteger64())));
      case kemd::Datum::e_STRING:
        return parseInt(datum.theString());
      default:
        return std::nullopt;
    }
}

DatumUtil::TruthValue DatumUtil::truthValue(const kemd::Datum &datum)
{
    // Starts as undetermined with value false, and stays so unless a branch calls `decide`.
    TruthValue truth;
    auto       decide = [&truth](bool value) {
        truth.value        = value;
        truth.undetermined = false;
    };
    switch (datum.type()) {
      case kemd::Datum::e_DOUBLE:
        decide(datum.theDouble() != 0);  // NaN is true
        break;
      case kemd::Datum::e_INTEGER:
        decide(datum.theInteger() != 0);
        break;
      case kemd::Datum::e_INTEGER64:
        decide(datum.theInteger64() != 0);
        break;
      case kemd::Datum::e_BOOLEAN:
        decide(datum.theBoolean());
        break;
      case kemd::Datum::e_STRING: {
        const std::optional<double> parsed = parseDouble(datum.theString());
        if (parsed) {
            decide(*parsed != 0);
        }
        break;
      }
      default:
        break;
    }
    return truth;
}

void DatumUtil::toString(const kemd::Datum &datum, std::pmr::string *result)
{
    writeText(datum, result);
}

void DatumUtil::toString(const kemd::Datum &datum, std::string *result)
{
    writeText(datum, result);
}

}  // namespace tukt
