/*
 * Writes a value to a stream in one of three styles, all produced by the same recursive code. The
 * public functions differ only in the style they pass to `printValue`, which tries the scalar
 * forms first, then nil, booleans, errors and containers, then texts, and last a fallback naming
 * the type number. Container printers call `printValue` again for their elements with the same
 * style, so a nested value looks as it would on its own. Elements read from sequences and
 * aggregates live in scratch memory that lasts only while they are printed.
 */
#include <jatx_valueprint.h>

#include <jatx_aggregate.h>
#include <jatx_sequence.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string_view>

namespace jatx {
namespace valueprint_detail {
namespace {

using kemd::Datum;

// LITERAL and CONSTRUCTOR agree on numbers and texts and differ on errors, dates, times and
// intervals, where CONSTRUCTOR writes a function call. DISPLAY mostly uses the stream output of
// the types themselves and does not escape texts.
enum Style { e_LITERAL, e_DISPLAY, e_CONSTRUCTOR };

// Declared ahead because the container printers and `printValue` call each other.
void printValue(std::ostream &out, const Datum &value, Style style);

// Produces plain printable ASCII whatever bytes the text holds: named escapes for bytes 7 to 13, a
// backslash before quotes and backslashes, and octal for the rest.
void printQuoted(std::ostream &out, std::string_view text)
{
    static const char k_ESCAPES[] = "abtnvfr";  // bytes 7 to 13
    out << '"';
    for (const char c : text) {
        // Plain `char` may be signed. A byte such as 233 would then be negative, and the shift
        // below would give a wrong first octal digit.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 7 && byte <= 13) {
            // Byte 10, for example, picks index 3, the 'n'.
            out << '\\' << k_ESCAPES[byte - 7];
        }
        else if (c == '"' || c == '\\') {
            out << '\\' << c;
        }
        else if (byte >= 32 && byte <= 126) {
            out << c;
        }
        else {
            // Three digits are written even for small values, so a digit that follows in the text
            // is not taken as part of the escape. Byte 233 gives 3, 5 and 1, written as \351.
            const char octal[] = {'\\', char('0' + (byte >> 6)),
                                  char('0' + (byte >> 3 & 7)),
                                  char('0' + (byte & 7))};
            // The array has no terminating zero, so its length must be given.
            out.write(octal, sizeof octal);
        }
    }
    out << '"';
}

// Writes `text` and a '.' when it has none, so that a number reads back
// as the kind it is.
void writeWithPoint(std::ostream &out, const char *text)
{
    out << text;
    // Thus "5" becomes "5." and "0.5" stays as it is.
    if (!std::strchr(text, '.')) {
        out << '.';
    }
}

void printDouble(std::ostream &out, double x)
{
    char buffer[40];
    // With 15 significant digits 0.1 prints as 0.1, where 17 would show 0.10000000000000001. The
    // longest result has 22 characters (sign, digits, point and a three-digit exponent), so the
    // buffer has room to spare.
    std::snprintf(buffer, sizeof buffer, "%.15g", x);
    writeWithPoint(out, buffer);
}

// The decimal's text in the lower case of the stream printer.
const char *decimalText(kemdfp::Decimal64 x, char *buffer)
{
    // The text is changed in place and the returned pointer is `buffer` itself, so it is valid
    // only as long as the caller's buffer, which must have room for `k_TEXT_SIZE_64` characters.
    kemdfp::DecimalCore::toText(x, buffer);
    for (char *c = buffer; *c; ++c) {
        if (*c >= 'A' && *c <= 'Z') {
            *c = char(*c - 'A' + 'a');
        }
    }
    return buffer;
}

void printIsoTime(std::ostream &out, const Datum &value)
{
    kemt::Iso8601Configuration config;
    // Six digits keep the microseconds.
    config.setFractionalSecondPrecision(6);
    char buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    int  length;
    // `printScalar` calls this only for times and datetimes, so the other branch can take the
    // value as a datetime.
    if (value.type() == Datum::e_TIME) {
        length = kemt::Iso8601Util::generateTime(buffer, value.theTime(), config);
    }
    else {
        length = kemt::Iso8601Util::generateDatetime(buffer, value.theDatetime(),
                                                     config);
        // The date part "YYYY-MM-DD" fills positions 0 to 9, which puts the 'T' at 10.
        buffer[10] = ' ';  // in place of the 'T'
    }
    out.write(buffer, length);
}

// "0s", or the non-zero parts "1d 2h 3m 4.500000s".  A negative interval
// is written as '-' and its magnitude.
void printInterval(std::ostream &out, const kemt::DatetimeInterval &interval)
{
    std::int64_t days         = interval.days();
    std::int64_t microseconds = interval.microseconds();
    // Handled first, because with every part zero the code below would write nothing at all.
    if (days == 0 && microseconds == 0) {
        out << "0s";
        return;
    }
    // One sign is written for the whole interval and both parts are negated together, which relies
    // on them not having opposite signs.
    if (days < 0 || microseconds < 0) {
        out << '-';
        days         = -days;
        microseconds = -microseconds;
    }
    // For 7384500000 microseconds this gives 2 hours, 123 % 60 = 3 minutes, 7384 % 60 = 4 seconds
    // and a fraction of 500000, printed as "2h 3m 4.500000s".
    const std::int64_t hours    = microseconds / 3600000000LL;
    const std::int64_t minutes  = microseconds / 60000000 % 60;
    const std::int64_t seconds  = microseconds / 1000000 % 60;
    const std::int64_t fraction = microseconds % 1000000;
    const char        *separator = "";
    // Skips zero parts. The separator is empty until a part has been written, so the first one has
    // no space before it, whichever unit it is.
    const auto part = [&](std::int64_t n, char unit) {
        if (n > 0) {
            out << separator << n << unit;
            separator = " ";
        }
    };
    part(days, 'd');
    part(hours, 'h');
    part(minutes, 'm');
    // Seconds are written even when zero if there is a fraction, so a quarter of a second is
    // "0.250000s".
    if (seconds > 0 || fraction > 0) {
        out << separator << seconds;
        if (fraction > 0) {
            char digits[8];
            // The fraction is below 1000000, so the text is a point and six digits; with the
            // terminating zero it fills the 8 bytes exactly.
            std::snprintf(digits, sizeof digits, ".%06d", int(fraction));
            out << digits;
        }
        out << 's';
    }
}

void printIntervalConstructor(std::ostream                 &out,
                              const kemt::DatetimeInterval &interval)
{
    // Unlike `printInterval`, each argument carries its own sign, as division truncates toward
    // zero and the remainder keeps the sign of the dividend. For -1500000 microseconds the result
    // is INTERVAL(0, 0, 0, -1, -500, 0).
    const std::int64_t u = interval.microseconds();
    out << "INTERVAL(" << interval.days() << ", " << u / 3600000000LL << ", "
        << u / 60000000 % 60 << ", " << u / 1000000 % 60 << ", "
        << u / 1000 % 1000 << ", " << u % 1000 << ')';
}

void printError(std::ostream &out, int code, Style style)
{
    // Null for a code that has no name; the DISPLAY and CONSTRUCTOR forms then fall back to the
    // number.
    const char *name = Value::errorName(code);
    switch (style) {
      case e_LITERAL:
        Value::printError(out, code);
        break;
      case e_DISPLAY:
        if (name) {
            out << name;
        }
        else {
            out << "Error: " << code;
        }
        break;
      case e_CONSTRUCTOR:
        out << "MAKEERROR(";
        if (name) {
            out << '"' << name << '"';
        }
        else {
            out << code;
        }
        out << ')';
        break;
    }
}

void printSequence(std::ostream &out, const Sequence &sequence, Style style)
{
    const char *separator = style == e_DISPLAY ? "," : ", ";
    // Each nested sequence has its own scratch memory in its own call, so rewinding an inner one
    // leaves the element being printed by the outer one intact.
    kemma::LocalSequentialAllocator<256> scratch;
    const int                            size = sequence.size();
    out << '[';
    for (int i = 0; i < size; ++i) {
        if (i) {
            out << separator;
        }
        Datum element;
        sequence.at(&element, i, &scratch);
        printValue(out, element, style);
        // Only after the element has been printed, since its contents may lie in the scratch
        // memory. Rewinding each time keeps a long sequence from using more and more of it.
        scratch.rewind();
    }
    out << ']';
}

void printEntry(std::ostream    &out,
                std::string_view key,
                const Datum     &value,
                Style            style)
{
    // DISPLAY puts the key between quotes as it is, so a quote inside the key is not escaped.
    if (style == e_DISPLAY) {
        out << '"' << key << '"';
    }
    else {
        printQuoted(out, key);
    }
    out << ": ";
    printValue(out, value, style);
}

void printAggregate(std::ostream &out, const Aggregate &aggregate, Style style)
{
    kemma::LocalSequentialAllocator<512> scratch;
    Aggregate::Entries                   entries(&scratch);
    // All entries are collected before printing, so the scratch memory must not be rewound in the
    // loop as it is for sequences. It is declared before `entries` and therefore outlives it.
    aggregate.entries(&entries, &scratch);
    out << '{';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) {
            out << ", ";
        }
        printEntry(out, entries[i].key, entries[i].value, style);
    }
    out << '}';
}

void printMap(std::ostream &out, const kemd::DatumMapRef &map, Style style)
{
    out << '{';
    const char *separator = "";
    // Entries appear in the order in which the map yields them; nothing is sorted here.
    for (const kemd::DatumMapEntry &entry : map) {
        out << separator;
        printEntry(out, entry.key(), entry.value(), style);
        separator = ", ";
    }
    out << '}';
}

void printArray(std::ostream &out, const kemd::DatumArrayRef &array, Style style)
{
    out << '[';
    const char *separator = "";
    for (const Datum &element : array) {
        out << separator;
        printValue(out, element, style);
        // With default stream settings the doubles 1 and 2 print as "[1,2]" for DISPLAY and as
        // "[1., 2.]" otherwise. Maps and aggregates use ", " in every style.
        separator = style == e_DISPLAY ? "," : ", ";
    }
    out << ']';
}

// The forms that differ between the styles: numbers, texts, dates and
// times; false for the others.
bool printScalar(std::ostream &out, const Datum &value, Style style)
{
    // Serves both the decimal text and the ISO date, so it must have room for the longer of the
    // two.
    char buffer[kemdfp::DecimalCore::k_TEXT_SIZE_64];
    switch (ValueUtil::effectiveType(value)) {
      case Datum::e_INTEGER:
        out << value.theInteger() << 'i';
        return true;
      case Datum::e_INTEGER64:
        out << value.theInteger64() << (style == e_DISPLAY ? 'l' : 'L');
        return true;
      case Datum::e_DOUBLE:
        if (style == e_DISPLAY) {
            // Follows the precision and format flags of the stream, whereas the other styles use a
            // fixed 15 digits.
            out << value.theDouble();
        }
        else {
            printDouble(out, value.theDouble());
        }
        return true;
      case Datum::e_DECIMAL64:
        decimalText(value.theDecimal64(), buffer);
        if (style == e_DISPLAY) {
            out << buffer;
        }
        else {
            writeWithPoint(out, buffer);
        }
        // The decimal 5 is "5d" for DISPLAY and "5.d" in the other styles.
        out << 'd';
        return true;
      case Datum::e_DATE: {
        const kemt::Date date = value.theDate();
        if (style == e_DISPLAY) {
            out << date;
        }
        else if (style == e_CONSTRUCTOR) {
            out << "DATE(" << date.year() << ", " << date.month() << ", "
                << date.day() << ')';
        }
        else {
            // `generateDate` fills the buffer while the arguments are evaluated, before `write`
            // reads it, and its return value is the length.
            out.write(buffer, kemt::Iso8601Util::generateDate(buffer, date));
        }
        return true;
      }
      case Datum::e_TIME: {
        const kemt::Time time = value.theTime();
        if (style == e_DISPLAY) {
            out << time;
        }
        else if (style == e_CONSTRUCTOR) {
            out << "TIME(" << time.hour() << ", " << time.minute() << ", "
                << time.second() << ", " << time.millisecond() << ", "
                << time.microsecond() << ')';
        }
        else {
            printIsoTime(out, value);
        }
        return true;
      }
      case Datum::e_DATETIME: {
        const kemt::Datetime datetime = value.theDatetime();
        if (style == e_DISPLAY) {
            datetime.printToStream(out);
        }
        else if (style == e_CONSTRUCTOR) {
            out << "DATETIME(" << datetime.year() << ", " << datetime.month()
                << ", " << datetime.day() << ", " << datetime.hour() << ", "
                << datetime.minute() << ", " << datetime.second() << ", "
                << datetime.millisecond() << ", " << datetime.microsecond()
                << ')';
        }
        else {
            printIsoTime(out, value);
        }
        return true;
      }
      case Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = value.theDatetimeInterval();
        if (style == e_DISPLAY) {
            out << interval;
        }
        else if (style == e_CONSTRUCTOR) {
            printIntervalConstructor(out, interval);
        }
        else {
            printInterval(out, interval);
        }
        return true;
      }
      // Nothing has been written at this point, so `printValue` can go on to try the other forms.
      default:
        return false;
    }
}

void printValue(std::ostream &out, const Datum &value, Style style)
{
    // A true result means that the value has been written completely.
    if (printScalar(out, value, style)) {
        return;
    }
    switch (ValueUtil::effectiveType(value)) {
      case Datum::e_NIL:
        out << "nil";
        return;
      case Datum::e_BOOLEAN:
        out << (value.theBoolean() ? "true" : "false");
        return;
      case Datum::e_ERROR:
        printError(out, value.theError().code(), style);
        return;
      case Datum::e_ARRAY:
        printArray(out, value.theArray(), style);
        return;
      case Datum::e_MAP:
        printMap(out, value.theMap(), style);
        return;
      // The cast relies on the rule that a value of this type holds a pointer to a `Sequence`; the
      // type number is the only check. The aggregate case below works in the same way.
      case Value::e_SEQUENCE:
        printSequence(out, *static_cast<const Sequence *>(value.theUdt().data()),
                      style);
        return;
      case Value::e_AGGREGATE:
        printAggregate(out,
                       *static_cast<const Aggregate *>(value.theUdt().data()),
                       style);
        return;
      default:
        break;
    }
    // Tested apart from the switch because a text can have one of several representations and not
    // a single type number.
    if (ValueUtil::isText(value)) {
        if (style == e_DISPLAY) {
            out << '\'' << ValueUtil::stringValue(value) << '\'';
        }
        else {
            printQuoted(out, ValueUtil::stringValue(value));
        }
        return;
    }
    if (style == e_DISPLAY) {
        // What is left, a binary for example, is shown only by its number, taken from the stored
        // type and not the effective one.
        out << "Type: " << int(value.type());
    }
    else {
        out << "UDT(" << int(value.type()) << ')';
    }
}

}  // close unnamed namespace
}  // close namespace valueprint_detail

// The text abc is written as "abc" in double quotes, with escapes where needed.
std::ostream &ValuePrint::print(std::ostream &stream, const kemd::Datum &value)
{
    valueprint_detail::printValue(stream, value, valueprint_detail::e_LITERAL);
    return stream;
}

// The same text is written as 'abc' in single quotes, with its bytes unchanged.
std::ostream &ValuePrint::format(std::ostream &stream, const kemd::Datum &value)
{
    valueprint_detail::printValue(stream, value, valueprint_detail::e_DISPLAY);
    return stream;
}

// The second of January 2020 is written as DATE(2020, 1, 2), and an error as a MAKEERROR call.
std::ostream &ValuePrint::printConstructor(std::ostream &stream,
                                           const kemd::Datum  &value)
{
    valueprint_detail::printValue(stream, value, valueprint_detail::e_CONSTRUCTOR);
    return stream;
}

}  // namespace jatx
