/*
 * Turns values into text and text into numbers, and exposes these conversions as runtime handlers
 * that write to `result` and return 0, or a nonzero code after an error. Text output runs through
 * a recursive switch over the value's kind, which appends to one string, so sequences and ranges
 * nest. Text input runs in two layers: one strips blanks, separators, parentheses and a dollar
 * sign, and the other accepts a numeric prefix and passes it to the C reader under a fixed locale.
 * Printf-style patterns must be checked, then rewritten, then run, because the rewrite relies on
 * what the check has established.
 */
#include <ryhzx_convertfunctions.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_error.h>
#include <ryhzx_numberutil.h>
#include <ryhzx_range.h>
#include <ryhzx_string.h>

#include <ryhzx_mathutil.h>
#include <ryhzx_runtime.h>
#include <ryhzx_stringutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace ryhzx {
namespace {

// The "C" locale, made once, for the number readers.
locale_t classicLocale()
{
    // The C reader takes its decimal point from the locale, so under a process locale with a
    // decimal comma "1.5" would stop at the point. The static initialiser runs once, even with
    // several threads, and the object is kept until the process ends.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Formats `arguments` with `format` into `*out` (appended).
template <class... ARGS>
void appendFormatted(std::pmr::string *out, const char *format, ARGS... arguments)
{
    char      buffer[64];
    // `snprintf` returns the length the full text would have, not what it stored, so the append
    // below clips it to the 63 bytes the buffer can hold.
    const int length = std::snprintf(buffer, sizeof buffer, format, arguments...);
    if (length > 0) {
        out->append(buffer, std::size_t(length) < sizeof buffer
                                ? std::size_t(length)
                                : sizeof buffer - 1);
    }
}

// Writes only the nonzero parts, so a zero interval yields no text at all. For 1 day and
// 3661000000 microseconds the parts are 1, 1, 1, 1 and 0, giving "1 days 1 hrs 1 min 1 sec". Hours
// are not reduced modulo 24, and the parts of a negative count are each negative, as C++ division
// truncates toward zero.
void appendInterval(std::pmr::string *out, const kemt::DatetimeInterval &interval)
{
    const std::int64_t us = interval.microseconds();
    const long long parts[5] = {interval.days(), us / 3600000000LL,
                                us / 60000000 % 60, us / 1000000 % 60,
                                us / 1000 % 1000};
    static const char *const k_UNITS[5] = {" days", " hrs", " min", " sec",
                                           " ms"};
    for (int i = 0; i < 5; ++i) {
        if (parts[i] != 0) {
            if (!out->empty()) {
                out->push_back(' ');
            }
            appendFormatted(out, "%lld", parts[i]);
            out->append(k_UNITS[i]);
        }
    }
}

void appendError(std::pmr::string *out, const Error &error)
{
    out->append("Error");
    // An error without frames is the bare word; returning here also comes before `frames()` is
    // dereferenced. Otherwise each frame ends in a newline, the last one included.
    if (error.numFrames() == 0) {
        return;
    }
    out->append(": ");
    for (const Error::StackFrame &frame : *error.frames()) {
        out->append(frame.function);
        out->append(": ");
        out->append(frame.message);
        out->push_back('\n');
    }
}

// Appends the text form of `value` (an element of an enclosing value when
// `out` is not empty: the interval's leading blank is only dropped for the
// first part written of the interval itself).
void appendForm(std::pmr::string *out, const Value &value, kyrma::Allocator *temporary)
{
    switch (value.kind()) {
      // A nil adds nothing, so a sequence of two nils reads "[,]".
      case Value::e_NIL: break;
      case Value::e_NUMBER: {
        char buffer[ryhzx::StringUtil::k_MAX_NUMBER_TEXT];
        out->append(buffer,
                    ryhzx::StringUtil::formatNumber(buffer, value.number()));
      } break;
      case Value::e_INTERVAL: {
        // `appendInterval` puts a blank before a part whenever its target is not empty. Writing
        // straight to `out` inside a sequence would give "[ 1 days" instead of "[1 days".
        std::pmr::string part(out->get_allocator());
        appendInterval(&part, value.interval());
        out->append(part);
      } break;
      case Value::e_DATETIME: {
        const kemt::Datetime when = value.datetime();
        appendFormatted(out, "%d/%d/%d %d:%02d:%02d", when.year(), when.month(),
                        when.day(), when.hour(), when.minute(), when.second());
      } break;
      case Value::e_DATE: {
        const kemt::Date date = value.date();
        appendFormatted(out, "%d/%d/%d", date.year(), date.month(), date.day());
      } break;
      case Value::e_TEXT: out->append(value.textView()); break;
      case Value::e_LOGICAL: out->append(value.logical() ? "true" : "false"); break;
      case Value::e_USER_POINTER:
        appendFormatted(out, "0x%4" PRIxPTR,
                        std::uintptr_t(value.userPointer()));
        break;
      case Value::e_SEQUENCE: {
        out->push_back('[');
        // A sequence value may hold a null pointer; it prints like an empty one, "[]".
        if (value.sequence()) {
            bool first = true;
            for (const Value &element : *value.sequence()) {
                if (!first) {
                    out->push_back(',');
                }
                first = false;
                appendForm(out, element, temporary);
            }
        }
        out->push_back(']');
      } break;
      case Value::e_RANGE: {
        out->push_back('[');
        // A null range also prints "[]". Elements are fetched one at a time into the same `Value`,
        // using the temporary allocator, and the size is read once before the loop.
        if (Range *range = value.range().get()) {
            Value          element;
            const unsigned size = range->size();
            for (unsigned i = 0; i < size; ++i) {
                if (i) {
                    out->push_back(',');
                }
                range->element(&element, temporary, i);
                appendForm(out, element, temporary);
            }
        }
        out->push_back(']');
      } break;
      case Value::e_ERROR: appendError(out, value.error()); break;
      case Value::e_PRIMITIVE: out->append("<primitive>"); break;
      case Value::e_FOREIGN_FUNCTION: out->append("<foreign function>"); break;
    }
}

void setText(Value *result, ryhzx::Runtime *runtime, std::string_view text)
{
    result->setText(runtime->createString(text.data(), text.size()));
}

// The seconds since 1970-01-01 00:00 of a count of microseconds since
// 0001-01-01, or 0 outside [0, 2^31 - 1].
double epochSeconds(std::int64_t microseconds)
{
    static const std::int64_t epoch =
        kemt::Datetime(1970, 1, 1).microsecondsSinceEpoch();
    // An instant before 1970 becomes -1, which the range test below turns into 0. Fractions of a
    // second are dropped, so 1.9 seconds after the epoch gives 1.
    const std::int64_t seconds =
        microseconds >= epoch ? (microseconds - epoch) / 1000000 : -1;
    return seconds < 0 || seconds > 2147483647 ? 0 : double(seconds);
}

// Searches numbers and, by recursion, nested sequences; other kinds are skipped. For 5, [3, "x"]
// and nil the result is 3. It returns false and leaves `*smallest` untouched when no number is
// found, as for an empty list. Comparisons with NaN are false, so a NaN met first stays and a
// later one is passed over.
bool smallestOf(const Value *values, std::size_t count, double *smallest)
{
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        double candidate = 0;
        if (values[i].kind() == Value::e_NUMBER) {
            candidate = values[i].number();
        }
        else if (values[i].kind() == Value::e_SEQUENCE && values[i].sequence()) {
            const ValueVector &elements = *values[i].sequence();
            // A nested sequence without numbers must not take part, or its initial `candidate` of
            // 0 would count as a value.
            if (!smallestOf(elements.data(), elements.size(), &candidate)) {
                continue;
            }
        }
        else {
            continue;
        }
        if (!found || *smallest > candidate) {
            *smallest = candidate;
            found     = true;
        }
    }
    return found;
}

// Plain ASCII comparison, independent of the locale and valid for negative `char` values, which
// `std::isdigit` does not accept.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The C "%.*f" text of `x` with `decimals` (at most the cap) decimals.
void appendPlainFixed(std::pmr::string *out, double x, int decimals)
{
    // The first call only measures: a large double with many decimals can need hundreds of bytes,
    // far more than a small fixed buffer.
    const int size = std::snprintf(nullptr, 0, "%.*f", decimals, x);
    if (size <= 0) {
        return;
    }
    const std::size_t start = out->size();
    // One byte more than the text makes room for the terminator `snprintf` writes; the last resize
    // drops it again.
    out->resize(start + std::size_t(size) + 1);
    std::snprintf(out->data() + start, std::size_t(size) + 1, "%.*f", decimals, x);
    out->resize(start + std::size_t(size));
}

// The "fixed" text of `x` with `m` decimals (`positiveDecimals`: the
// decimals argument was above 0), separators unless `plain`.
void appendFixed(std::pmr::string *out,
                 double            x,
                 int               m,
                 bool              positiveDecimals,
                 bool              plain)
{
    const double k_TWO_TO_64 = 18446744073709551616.0;
    const double magnitude   = std::fabs(x);
    double       r           = 0;
    // Zero is left out because its logarithm is minus infinity, which cannot be converted to an
    // `int` digit count.
    if (magnitude != 0 && magnitude < k_TWO_TO_64) {
        // The count of significant digits is the decimals plus the digits before the point. For
        // 1234.567 and m = 2 it is 2 + 3 + 1 = 6, giving 1234.57; for m = -2 it is 2, giving 1200.
        r = ryhzx::MathUtil::roundToSignificant(
            magnitude, int(m + std::floor(std::log10(magnitude)) + 1));
    }
    // The negated comparisons also catch NaN, for which `<` is false. `r` is tested too because
    // rounding can lift a magnitude to 2^64, where the conversion to an unsigned 64-bit integer is
    // undefined. A negative m becomes 0 in this branch, as C treats a negative precision as
    // omitted and would print six decimals.
    if (!(magnitude < k_TWO_TO_64) || !(r < k_TWO_TO_64)) {
        // NaN, infinities and integers beyond 64 bits: the C text.
        appendPlainFixed(out, x, m < 0 ? 0 : m);
        return;
    }
    std::uint64_t integer  = std::uint64_t(std::floor(r));
    double        fraction = r - std::floor(r);
    std::uint64_t digits   = 0;   // the fraction's m digits
    if (m < 0) {
        fraction = 0;
        // 10^20 does not fit in 64 bits, so `unit` would overflow; every number that gets here is
        // below 10^20 and loses all its digits.
        if (-m >= 20) {
            integer = 0;
        }
        else {
            std::uint64_t unit = 1;
            for (int i = 0; i < -m; ++i) {
                unit *= 10;
            }
            // Integer division drops the last -m digits and the multiplication puts zeros in their
            // place: with m = -2, 1234 becomes 12, then 1200.
            integer = integer / unit * unit;
        }
    }
    std::pmr::string tail(out->get_allocator());
    // Up to nine decimals the fraction is scaled to an integer and rounded half up. For 1234.57
    // and m = 2 the scaled value is close to 57, whichever side of it the binary fraction falls
    // on, and `digits` becomes 57.
    if (m > 0 && m <= 9) {
        double scaled = fraction;
        std::uint64_t limit = 1;
        for (int i = 0; i < m; ++i) {
            scaled *= 10;
            limit *= 10;
        }
        digits = std::uint64_t(scaled - std::floor(scaled) >= 0.5
                                   ? std::floor(scaled) + 1
                                   : std::floor(scaled));
        // With m = 2 a scaled fraction of 99.7 rounds to 100, which has three digits; it becomes
        // 00 and the integer part grows by one.
        if (digits >= limit) {
            // The rounding noise of r carried into the next unit.
            digits -= limit;
            ++integer;
        }
        char buffer[16];
        // Zero padding keeps leading zeros of the fraction: 5 with m = 2 is "05", not "5".
        std::snprintf(buffer, sizeof buffer, "%0*" PRIu64, m, digits);
        tail = buffer;
    }
    else if (m > 9) {
        // Beyond the digits of 64-bit integers: the fraction's C text.
        std::pmr::string text(out->get_allocator());
        appendPlainFixed(&text, r, m);
        // The integer part is read again from the same text, because formatting may have carried
        // into it; `strtoull` stops at the point.
        const std::size_t point = text.find('.');
        if (point != std::pmr::string::npos) {
            tail = text.substr(point + 1);
            integer = std::uint64_t(std::strtoull(text.c_str(), nullptr, 10));
        }
        // Here `digits` is only a flag telling whether a decimal is nonzero; the text to print is
        // in `tail`.
        digits = tail.find_first_not_of('0') == std::pmr::string::npos ? 0 : 1;
    }
    else {
        digits = std::uint64_t(fraction);
    }
    // Digits are produced from the last to the first and written out backwards below. The largest
    // 64-bit value needs 20 digits and 6 commas, so 32 bytes suffice. The do-while makes 0 print
    // as "0".
    char  reversed[32];
    int   length = 0;
    int   inGroup = 0;
    do {
        if (inGroup == 3 && !plain) {
            reversed[length++] = ',';
            inGroup            = 0;
        }
        reversed[length++] = char('0' + integer % 10);
        ++inGroup;
        integer /= 10;
    } while (integer != 0);
    // The sign comes from `x`, since `r` was computed from the magnitude.
    if (x < 0) {
        out->push_back('-');
    }
    while (length > 0) {
        out->push_back(reversed[--length]);
    }
    // A decimals argument between 0 and 1 truncates to m = 0 but still counts as positive, so 5
    // with 0.5 decimals prints "5.0" through the last branch.
    if (digits > 0 || positiveDecimals) {
        out->push_back('.');
        if (m > 0) {
            out->append(tail);
        }
        else {
            appendFormatted(out, "%" PRIu64, digits);
        }
    }
}

// Writes one number of a conversion's width or precision, lowered to
// `cap`.
char *writeCapped(char *out, std::string_view digits, int cap)
{
    std::uint64_t number = 0;
    for (const char c : digits) {
        // Accumulation stops once the number reaches 100000. That prevents overflow on long digit
        // runs and still compares correctly with caps below that limit, such as the 2000 and 1100
        // used here.
        number = number < 100000 ? number * 10 + std::uint64_t(c - '0') : number;
    }
    if (number > std::uint64_t(cap)) {
        // `sprintf` also writes a terminator, which the caller's next byte overwrites. The cap is
        // never longer than the digits it replaces, as both caps have four digits and so does any
        // number above them.
        return out + std::sprintf(out, "%d", cap);
    }
    // A number within the cap is copied as written, and an empty run copies nothing, so "%.f"
    // keeps its bare point.
    std::memcpy(out, digits.data(), digits.size());
    return out + digits.size();
}

}  // namespace

void ConvertFunctions::appendText(std::pmr::string *out,
                                  const Value      &value,
                                  kyrma::Allocator *temporary)
{
    appendForm(out, value, temporary);
}

void ConvertFunctions::makeText(Value            *result,
                                const Value      &value,
                                ryhzx::Runtime   *runtime,
                                kyrma::Allocator *temporary)
{
    // A text value is handed on as it is, without creating a new string in the runtime.
    if (value.kind() == Value::e_TEXT) {
        *result = value;
        return;
    }
    std::pmr::string text(kyrma::DefaultAllocator::orDefault(temporary));
    appendForm(&text, value, temporary);
    setText(result, runtime, text);
}

// Reads the longest prefix shaped like a number and ignores what follows: "12abc" gives 12. The C
// reader must then consume the whole prefix, so "+", "." and "1e" fail. Since only digits, signs,
// a point and an exponent are collected, names such as "inf" and hexadecimal forms never reach
// that reader. On failure `*out` is left unchanged.
bool ConvertFunctions::scanNumber(double *out, std::string_view text)
{
    char        accepted[400];
    std::size_t length = 0;
    std::size_t i      = 0;
    bool        tooLong = false;
    const auto  take = [&](char c) {
        if (length < sizeof accepted - 1) {
            accepted[length++] = c;
        }
        else {
            tooLong = true;
        }
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        take(text[i++]);
    }
    bool mantissa = false;
    // Leading zeros count as one.
    while (i < text.size() && text[i] == '0') {
        if (!mantissa) {
            take('0');
        }
        mantissa = true;
        ++i;
    }
    bool point = false;
    bool exponent = false;
    while (i < text.size()) {
        const char c = text[i];
        if (isDigit(c)) {
            take(c);
            mantissa = true;
        }
        else if (c == '.' && !point && !exponent) {
            take('.');
            point = true;
        }
        else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
            take('e');
            exponent = true;
            // A sign inside the number is taken only directly after the exponent letter; in "1-2"
            // the scan stops at the "-".
            if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) {
                take(text[++i]);
            }
        }
        else {
            break;
        }
        ++i;
    }
    if (length == 0) {
        return false;
    }
    if (tooLong) {
        // Digits past what a double can tell apart: read the text itself.
        std::string whole(text.substr(0, i));
        char       *end    = nullptr;
        const double x     = strtod_l(whole.c_str(), &end, classicLocale());
        if (end != whole.c_str() + whole.size() || std::isinf(x)) {
            return false;
        }
        *out = x;
        return true;
    }
    accepted[length] = '\0';
    char        *end = nullptr;
    const double x   = strtod_l(accepted, &end, classicLocale());
    // An infinite result means overflow, as for "1e999", and is refused rather than returned.
    if (end != accepted + length || std::isinf(x)) {
        return false;
    }
    *out = x;
    return true;
}

// Cleans up human-style number text before scanning it. "($1,234.50)" loses its comma, then its
// parentheses and dollar sign, and is scanned as "-1234.50". Text after a zero byte is ignored,
// and blanks are dropped wherever they stand, so "1 000" is 1000.
bool ConvertFunctions::readValue(double *out, std::string_view text)
{
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    std::string kept;
    kept.reserve(text.size() + 1);
    // Counts characters kept since the last dropped comma. Starting at 3 lets the first comma
    // follow a single digit, as in "1,234".
    int  count = 3;
    char last  = '\0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            continue;
        }
        // A comma is a separator only between two digits and at least three characters after the
        // previous one. In "1,23,456" the second comma is kept, so the scan stops there and yields
        // 123.
        if (c == ',' && isDigit(last) && i + 1 < text.size()
            && isDigit(text[i + 1]) && count >= 3) {
            count = 0;
            continue;
        }
        kept.push_back(c);
        last = c;
        ++count;
    }
    bool             negative = false;
    std::string_view cleaned(kept);
    if (cleaned.size() >= 2 && cleaned.front() == '(' && cleaned.back() == ')') {
        cleaned  = cleaned.substr(1, cleaned.size() - 2);
        negative = true;
    }
    if (!cleaned.empty() && cleaned.front() == '$') {
        cleaned.remove_prefix(1);
    }
    if (negative) {
        // The minus is put before whatever was inside the parentheses, so "(-5)" becomes "--5" and
        // fails to scan.
        std::string signedText("-");
        signedText.append(cleaned);
        return scanNumber(out, signedText);
    }
    return scanNumber(out, cleaned);
}

// Rewrites a format accepted by `checkFormat` into one for the C formatter and terminates it. The
// check must come first: it guarantees that every conversion has a closing byte, so reading
// `format[end]` stays inside the view. The caller supplies enough room in `out`.
void ConvertFunctions::prepareFormat(char *out, std::string_view format)
{
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            *out++ = format[i++];
            continue;
        }
        std::size_t end = i + 1;
        while (isDigit(format[end]) || format[end] == '.') {
            ++end;   // the check saw the closing byte
        }
        const std::string_view body   = format.substr(i + 1, end - i - 1);
        const char             letter = format[end];
        i                             = end + 1;
        const std::size_t points = std::size_t(std::count(body.begin(), body.end(), '.'));
        // A conversion with two points or more is turned into literal text by doubling its percent
        // signs: "%1.2.3d" becomes "%%1.2.3d", which prints as "%1.2.3d".
        if (points >= 2) {
            *out++ = '%';
            *out++ = '%';
            std::memcpy(out, body.data(), body.size());
            out += body.size();
            if (letter == '%') {
                *out++ = '%';
            }
            *out++ = letter;
            continue;
        }
        // Digits between two percent signs are dropped, so "%5%" becomes "%%".
        if (letter == '%') {
            *out++ = '%';
            *out++ = '%';
            continue;
        }
        *out++ = '%';
        std::size_t flags = 0;
        // Leading zeros are the padding flag, not part of the width: "%05d" splits into the flag
        // "0" and the width 5.
        while (flags < body.size() && body[flags] == '0') {
            *out++ = '0';
            ++flags;
        }
        const std::string_view rest = body.substr(flags);
        const std::size_t      dot  = rest.find('.');
        // Width and precision are capped separately, so "%99999.5000f" becomes "%2000.1100f". A
        // closing 'C' is later written as 'c', because POSIX reads 'C' as a wide character while
        // the caller passes an `int`.
        out = writeCapped(out, rest.substr(0, dot), 2000);
        if (dot != rest.npos) {
            *out++ = '.';
            out    = writeCapped(out, rest.substr(dot + 1), 1100);
        }
        *out++ = letter == 'C' ? 'c' : letter;
    }
    *out = '\0';
}

// Accepts at most one conversion that takes an argument; "%%" and "%5%" do not count. Flags other
// than digits, "*", length modifiers and letters such as "s" are refused, because the formatter is
// given exactly one `int` or `double`. A format ending inside a conversion is refused too.
bool ConvertFunctions::checkFormat(std::string_view format)
{
    bool inConversion = false;
    int  conversions  = 0;
    for (const char c : format) {
        if (!inConversion) {
            inConversion = c == '%';
            continue;
        }
        if (isDigit(c) || c == '.') {
            continue;
        }
        if (c == '%') {
            inConversion = false;
            continue;
        }
        // `strchr` also finds the terminator of its string, so a zero byte would pass without the
        // second test.
        if (!std::strchr("cCdeEfiouxX", c) || c == '\0') {
            return false;
        }
        ++conversions;
        inConversion = false;
    }
    return !inConversion && conversions <= 1;
}

RYHZX_HANDLER(ConvertFunctions, string)
{
    makeText(result, count ? arguments[0] : Value(), runtime, temporary);
    return 0;
}

// Uses the C reader directly and ignores where it stops, so "12abc" gives 12, "abc" gives 0 and
// "1,234" gives 1, whereas `value` understands the comma. Other kinds, and a missing argument,
// raise an error.
RYHZX_HANDLER(ConvertFunctions, real)
{
    const Value::Kind kind = count ? arguments[0].kind() : Value::e_NIL;
    if (kind == Value::e_LOGICAL) {
        result->setNumber(arguments[0].logical() ? 1 : 0);
    }
    else if (kind == Value::e_NUMBER) {
        result->setNumber(arguments[0].number());
    }
    else if (kind == Value::e_TEXT) {
        const std::string text(arguments[0].textView());
        result->setNumber(strtod_l(text.c_str(), nullptr, classicLocale()));
    }
    else {
        std::string message("Argument to ");
        message += HandlerUtil::nameOf(name);
        message += " is not of the expected type.";
        return HandlerUtil::raise(result, name, details, arguments, count,
                                  runtime, details ? message : "");
    }
    return 0;
}

// Passes on unchanged what it cannot convert, including unreadable text, instead of raising an
// error. An interval becomes seconds: 1 day and 500000 microseconds give 86400.5. A date counts as
// midnight of that day.
RYHZX_HANDLER(ConvertFunctions, value)
{
    if (count == 0) {
        result->reset();
        return 0;
    }
    const Value &argument = arguments[0];
    double       number   = 0;
    switch (argument.kind()) {
      case Value::e_TEXT:
        if (!readValue(&number, argument.textView())) {
            *result = argument;
            return 0;
        }
        break;
      case Value::e_INTERVAL: {
        const kemt::DatetimeInterval interval = argument.interval();
        number = double(interval.days()) * 86400
                 + double(interval.microseconds()) / 1e6;
      } break;
      case Value::e_DATETIME:
        number = epochSeconds(argument.datetime().microsecondsSinceEpoch());
        break;
      case Value::e_DATE:
        number = epochSeconds(
            kemt::Datetime(argument.date().year(), argument.date().month(),
                           argument.date().day())
                .microsecondsSinceEpoch());
        break;
      default: *result = argument; return 0;
    }
    result->setNumber(number);
    return 0;
}

RYHZX_HANDLER(ConvertFunctions, type)
{
    // Indexed by the kind's enumerator value, so the entries must keep the order of that
    // enumeration. If the array grows without a matching entry, the new slot holds 0, the code of
    // the first kind.
    static const int k_CODES[Value::k_NUM_KINDS] = {
        0, 1, 128, 2048, 1024, 2, 8, 512, 64, -1, -1, -1, 16};
    result->setNumber(k_CODES[count ? arguments[0].kind() : Value::e_NIL]);
    return 0;
}

RYHZX_HANDLER(ConvertFunctions, typeName)
{
    result->setText(runtime->createString(
        Value::typeName(count ? arguments[0].kind() : Value::e_NIL)));
    return 0;
}

RYHZX_HANDLER(ConvertFunctions, current)
{
    return HandlerUtil::raiseBare(result, name, details, runtime,
                                  "current - should be handled by the compiler");
}

RYHZX_HANDLER(ConvertFunctions, format)
{
    ryhzx::string pattern;
    double        x;
    if (!ArgumentUtil::getText(&pattern, result, 0, name, details, arguments,
                               count, runtime)
        || !ArgumentUtil::getNumber(&x, result, 1, name, details, arguments,
                                    count, runtime)) {
        return -1;
    }
    const std::string_view text = arguments[0].textView();
    if (!checkFormat(text)) {
        return HandlerUtil::raiseBare(
            result, name, details, runtime,
            "format(): only a single '%' is allowed, only with "
            "[cCdiouxXfeE] type specifiers.");
    }
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(temporary);
    // Conversions written as text grow by a '%' or two.
    const std::size_t patternSize = 2 * text.size() + 2;
    char *prepared = static_cast<char *>(allocator->allocate(patternSize));
    char *buffer   = static_cast<char *>(allocator->allocate(128));
    prepareFormat(prepared, text);
    // Finds the first real conversion in the rewritten pattern, stepping over "%%", because its
    // letter decides the type of the variadic argument.
    char conversion = '\0';
    for (const char *p = prepared; *p; ++p) {
        if (*p == '%') {
            ++p;
            while (isDigit(*p) || *p == '.') {
                ++p;
            }
            if (*p != '%') {
                conversion = *p;
                break;
            }
        }
    }
    int written;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Passing a `double` where the pattern expects an `int`, or the reverse, is undefined, hence
    // the two calls. With no conversion the extra `int` is simply ignored.
    if (conversion == 'e' || conversion == 'E' || conversion == 'f') {
        written = std::snprintf(buffer, 128, prepared, x);
    }
    else {
        written = std::snprintf(buffer, 128, prepared, int(NumberUtil::toInt32(x)));
    }
#pragma GCC diagnostic pop
    // A format the C formatter refuses (one ending in a '%' it reads as
    // the start of a conversion) leaves the buffer undefined: no text.
    buffer[written < 0 ? 0 : 127] = '\0';
    // Output longer than 127 bytes is cut. The string is created before the buffer it reads from
    // is released.
    result->setText(runtime->createString(buffer, std::strlen(buffer)));
    allocator->deallocate(buffer);
    allocator->deallocate(prepared);
    return 0;
}

RYHZX_HANDLER(ConvertFunctions, fixed)
{
    double x;
    double decimals = 2;
    bool   plain    = false;
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)
        || (count > 1
            && !ArgumentUtil::getNumber(&decimals, result, 1, name, details,
                                        arguments, count, runtime))
        || (count > 2
            && !ArgumentUtil::getLogical(&plain, result, 2, name, details,
                                         arguments, count, runtime))) {
        return -1;
    }
    int m = NumberUtil::toInt32(decimals);
    if (m > k_MAX_DECIMALS) {
        m = k_MAX_DECIMALS;
    }
    // From 20 places left of the point on, every digit of a number below
    // 2^64 is cleared: fewer places change nothing, and keep the rounding's
    // powers of ten finite (NaN decimals truncate to -2^31).
    if (m < -20) {
        m = -20;
    }
    std::pmr::string text(kyrma::DefaultAllocator::orDefault(temporary));
    // The sign test uses the argument before truncation, which is how 0.5 decimals still counts as
    // positive.
    appendFixed(&text, x, m, decimals > 0, plain);
    setText(result, runtime, text);
    return 0;
}

// Negative amounts go in parentheses instead of taking a minus: -1234.567 gives "($1234.57)". No
// thousands separators are written.
RYHZX_HANDLER(ConvertFunctions, dollar)
{
    if (count < 1 || count > 2) {
        return HandlerUtil::raiseBare(result, name, details, runtime,
                                      "dollar(): bad number of arguments");
    }
    double x;
    double decimals = 2;
    if (!ArgumentUtil::getNumber(&x, result, 0, name, details, arguments,
                                 count, runtime)
        || (count > 1
            && !ArgumentUtil::getNumber(&decimals, result, 1, name, details,
                                        arguments, count, runtime))) {
        return -1;
    }
    const bool negative = x < 0;
    x                   = std::fabs(x);
    int g               = NumberUtil::toInt32(decimals);
    if (g < 0) {
        // Negative decimals round left of the point, half up on the magnitude: 1260 with -2
        // becomes 12.6, then 13, then 1300, printed without decimals.
        const double scale = std::pow(10.0, g);
        x                  = std::floor(x * scale + 0.5) / scale;
        g                  = 0;
    }
    // The result keeps 63 bytes, and past 1100 decimals a double's digits
    // are exact, so more decimals change nothing kept.
    if (g > k_MAX_DECIMALS) {
        g = k_MAX_DECIMALS;
    }
    char pattern[32];
    char text[64];
    // Builds the pattern first, for example "($%.2f)" for g = 2. The test against 0 follows the
    // rounding above, so -4 with -1 decimals prints "$0" without parentheses.
    std::snprintf(pattern, sizeof pattern,
                  negative && x != 0 ? "($%%.%df)" : "$%%.%df", g);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, pattern, x);
#pragma GCC diagnostic pop
    result->setText(runtime->createString(text, std::strlen(text)));
    return 0;
}

// Without any number among the arguments or their nested sequences the result is reset rather than
// set to 0.
RYHZX_HANDLER(ConvertFunctions, min)
{
    double smallest = 0;
    if (smallestOf(arguments, count, &smallest)) {
        result->setNumber(smallest);
    }
    else {
        result->reset();
    }
    return 0;
}

}  // namespace ryhzx
