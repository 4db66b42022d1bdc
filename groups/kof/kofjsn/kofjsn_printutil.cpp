#include <kofjsn_printutil.h>

#include <kofjsn_encoderoptions.h>
#include <kofjsn_escapeutil.h>
#include <kofjsn_outputbuffer.h>

#include <kemb_utf8util.h>
#include <kemdfp_decimal64.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>

namespace kofjsn {
namespace {

// '/' escaped as \/, DEL as it is.
constexpr EscapeTable k_ESCAPES(true, false);

int writeQuoted(std::ostream &stream, const char *text, int length)
{
    // Generated ISO text never needs escaping, but goes through the one
    // string writer all the same.
    return PrintUtil::printString(stream, std::string_view(text,
                                                           std::size_t(length)));
}

kemt::Iso8601Configuration configurationOf(const EncoderOptions *options)
{
    int precision = options ? options->datetimeFractionalSecondPrecision()
                            : EncoderOptions::
                                  k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION;
    precision = precision < 0 ? 0 : precision > 6 ? 6 : precision;
    kemt::Iso8601Configuration config;
    config.setFractionalSecondPrecision(precision);
    return config;
}

// Every configurable ISO value is generated into a stack buffer and then
// quoted; only the generator differs.
template <class VALUE>
int writeIso(std::ostream                &stream,
             const VALUE                 &value,
             const EncoderOptions        *options,
             int (*generate)(char *, const VALUE &,
                             const kemt::Iso8601Configuration &))
{
    char      buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = generate(buffer, value, configurationOf(options));
    return writeQuoted(stream, buffer, length);
}

// Writes `text` quoted and then `suffix` in one call of `out` when they
// are short and the text needs no escape, for a buffer without room for
// them; false, with nothing written, otherwise.
bool writeShortPlain(OutputBuffer    &out,
                     std::string_view text,
                     std::string_view suffix)
{
    if (text.size() + suffix.size() > PrintUtil::k_SHORT_PLAIN) {
        return false;
    }
    char        buffer[PrintUtil::k_SHORT_PLAIN + 2];
    const char *end = PrintUtil::quotePlain(buffer, text, suffix);
    if (!end) {
        return false;
    }
    out.write(buffer, std::size_t(end - buffer));
    return true;
}

// The JSON text of a value that is not finite, when the options ask for
// special values as strings; else null.
const char *specialText(const EncoderOptions *options, double value)
{
    if (!options || !options->encodeInfAndNaNAsStrings()) {
        return nullptr;
    }
    return std::isnan(value) ? (std::signbit(value) ? "\"-nan\"" : "\"nan\"")
           : value > 0       ? "\"+inf\""
                             : "\"-inf\"";
}

// The finite `value` formatted with `precision` into the buffer's room (or
// gathered and written when there is none).
void writeFormatted(OutputBuffer &out, double value, int precision)
{
    char  buffer[PrintUtil::k_DOUBLE_BUFFER_SIZE];
    char *room = out.room(PrintUtil::k_DOUBLE_BUFFER_SIZE);
    char *p    = room ? room : buffer;
    const int length = PrintUtil::formatDouble(p, value, precision);
    if (room) {
        out.commit(p + length);
    }
    else {
        out.write(buffer, std::size_t(length));
    }
}

}  // namespace

namespace {

// `text` quoted with its escapes, for a text the short plain write
// declined; -1 and nothing written when it is not valid UTF-8.
int printEscaped(OutputBuffer &out, std::string_view text)
{
    // Plain ASCII, the common case, is valid without the full check.
    bool ascii = true;
    for (const char c : text) {
        ascii &= static_cast<unsigned char>(c) < 0x80;
    }
    if (!ascii && !kemb::Utf8Util::isValid(text)) {
        return -1;
    }

    // Runs of plain bytes go out in one write each; escapes are gathered in
    // a small buffer between them.
    const char *p   = text.data();
    const char *end = p + text.size();
    out.put('"');
    while (p != end) {
        const char *run = p;
        while (p != end && !k_ESCAPES.code(static_cast<unsigned char>(*p))) {
            ++p;
        }
        if (p != run) {
            out.write(run, std::size_t(p - run));
        }
        char escapes[96];
        int  n = 0;
        while (p != end && n <= int(sizeof escapes) - 6) {
            const unsigned char c    = static_cast<unsigned char>(*p);
            const char          code = k_ESCAPES.code(c);
            if (!code) {
                break;
            }
            n = int(EscapeUtil::writeEscape(escapes + n, c, code) - escapes);
            ++p;
        }
        if (n) {
            out.write(escapes, std::size_t(n));
        }
    }
    out.put('"');
    return 0;
}

}  // namespace

int PrintUtil::printStringElsewhere(OutputBuffer    &out,
                                    std::string_view text,
                                    std::string_view suffix)
{
    if (writeShortPlain(out, text, suffix)) {
        return 0;
    }
    if (const int rc = printEscaped(out, text)) {
        return rc;
    }
    if (!suffix.empty()) {
        out.write(suffix.data(), suffix.size());
    }
    return 0;
}

int PrintUtil::printString(std::ostream    &stream,
                           std::string_view text,
                           std::string_view suffix)
{
    // Straight to the stream buffer: the stream's per-call guard would cost
    // more than the copying.
    OutputBuffer out(stream.rdbuf(), nullptr, 0);
    return printString(out, text, suffix);
}

int PrintUtil::printString(std::ostream &stream, std::string_view text)
{
    return printString(stream, text, std::string_view());
}

int PrintUtil::printDouble(OutputBuffer         &out,
                           const EncoderOptions *options,
                           double                value)
{
    if (!std::isfinite(value)) {
        const char *text = specialText(options, value);
        if (!text) {
            return -1;
        }
        out.write(text, std::strlen(text));
        return 0;
    }
    writeFormatted(out, value,
                   options ? options->maxDoublePrecision()
                           : EncoderOptions::k_DEFAULT_MAX_DOUBLE_PRECISION);
    return 0;
}

int PrintUtil::printFloat(OutputBuffer         &out,
                          const EncoderOptions *options,
                          float                 value)
{
    if (!std::isfinite(value)) {
        return printDouble(out, options, double(value));
    }
    writeFormatted(out, double(value),
                   options ? options->maxFloatPrecision()
                           : EncoderOptions::k_DEFAULT_MAX_FLOAT_PRECISION);
    return 0;
}

int PrintUtil::printDouble(std::ostream         &stream,
                           const EncoderOptions *options,
                           double                value)
{
    if (!std::isfinite(value)) {
        const char *text = specialText(options, value);
        if (!text) {
            return -1;
        }
        stream << text;
        return 0;
    }
    OutputBuffer out(stream.rdbuf(), nullptr, 0);
    return printDouble(out, options, value);
}

int PrintUtil::printFloat(std::ostream         &stream,
                          const EncoderOptions *options,
                          float                 value)
{
    if (!std::isfinite(value)) {
        return printDouble(stream, options, double(value));
    }
    OutputBuffer out(stream.rdbuf(), nullptr, 0);
    return printFloat(out, options, value);
}

int PrintUtil::printDecimal64(std::ostream            &stream,
                              const EncoderOptions    *options,
                              const kemdfp::Decimal64 &value)
{
    // The combination field: 11110 is an infinity, 11111 a NaN.
    const std::uint64_t raw         = value.raw();
    const unsigned      combination = unsigned(raw >> 58) & 0x1F;
    if (combination >= 0x1E) {
        if (!options || !options->encodeInfAndNaNAsStrings()) {
            return -1;
        }
        const bool negative = (raw >> 63) != 0;
        stream << (combination == 0x1F ? (negative ? "\"-nan\"" : "\"nan\"")
                   : negative          ? "\"-inf\""
                                       : "\"+inf\"");
        return 0;
    }
    char buffer[kemdfp::DecimalCore::k_TEXT_SIZE_64];
    stream << kemdfp::DecimalCore::toText(value, buffer);
    return stream.bad() ? -1 : 0;
}

int PrintUtil::printTime(const EncoderOptions *options,
                         std::ostream         &stream,
                         const kemt::Time     &value)
{
    return writeIso(stream, value, options, &kemt::Iso8601Util::generateTime);
}

int PrintUtil::printDatetime(const EncoderOptions *options,
                             std::ostream         &stream,
                             const kemt::Datetime &value)
{
    return writeIso(stream, value, options, &kemt::Iso8601Util::generateDatetime);
}

int PrintUtil::printDate(const EncoderOptions *,
                         std::ostream         &stream,
                         const kemt::Date     &value)
{
    char      buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    const int length = kemt::Iso8601Util::generateDate(buffer, value);
    return writeQuoted(stream, buffer, length);
}

int PrintUtil::printDateTz(const EncoderOptions *options,
                           std::ostream         &stream,
                           const kemt::DateTz   &value)
{
    return writeIso(stream, value, options, &kemt::Iso8601Util::generateDateTz);
}

int PrintUtil::printTimeTz(const EncoderOptions *options,
                           std::ostream         &stream,
                           const kemt::TimeTz   &value)
{
    return writeIso(stream, value, options, &kemt::Iso8601Util::generateTimeTz);
}

int PrintUtil::printDatetimeTz(const EncoderOptions   *options,
                               std::ostream           &stream,
                               const kemt::DatetimeTz &value)
{
    return writeIso(stream, value, options, &kemt::Iso8601Util::generateDatetimeTz);
}

}  // namespace kofjsn
