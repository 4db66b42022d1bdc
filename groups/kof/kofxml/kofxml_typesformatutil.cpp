/*
 * Turns scalar values into XML text on a caller's stream, keeping no state between calls. Text is
 * scanned once and copied in runs, broken only where an entity goes in or a byte is refused.
 * Numbers are formatted into stack buffers with std::to_chars, which ignores the locale, and then
 * written as raw characters. Bytes are encoded through fixed-size chunks, so memory use does not
 * grow with the input. Refused text and non-finite values in decimal notation set failbit on the
 * stream.
 */
#include <kofxml_typesformatutil.h>

#include <kemb_base64encoder.h>
#include <kofxml_encoderoptions.h>

#include <kemb_utf8util.h>
#include <kemdfp_decimalcore.h>
#include <kemdfp_decimalutil.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

namespace kofxml {
namespace {

// The exact decimal expansion of a double ends within 1074 fraction
// digits: more digits are zeros, so limits beyond this write no more.
constexpr int k_MAX_FRACTION_DIGITS = 1100;

// Room for any fixed-notation double (309 integer digits, a sign, the
// point) with `k_MAX_FRACTION_DIGITS`.
constexpr int k_FIXED_BUFFER_SIZE = 1500;

// Null means that the character needs no entity; the caller then goes on to the control character
// test.
const char *entityOf(unsigned char c)
{
    switch (c) {
      case '&':  return "&amp;";
      case '<':  return "&lt;";
      case '>':  return "&gt;";
      case '\'': return "&apos;";
      case '"':  return "&quot;";
      default:   return nullptr;
    }
}

bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Expects a non-finite value. NaN is tested first because it compares false with 0 and would
// otherwise come out as "+INF".
void printSpecial(std::ostream &stream, double value)
{
    if (std::isnan(value)) {
        stream << "NaN";
    }
    else {
        stream << (value < 0 ? "-INF" : "+INF");
    }
}

void printGeneral(std::ostream &stream, double value, int precision)
{
    if (!std::isfinite(value)) {
        printSpecial(stream, value);
        return;
    }
    // The longest text here has 16 significant digits plus sign, point, leading zeros or exponent,
    // well under 64 characters.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                std::chars_format::general, precision);
    stream.write(buffer, result.ptr - buffer);
}

}  // namespace

const char *TypesFormatUtil::printEscaped(std::ostream         &stream,
                                          const char           *text,
                                          std::size_t           length,
                                          const EncoderOptions *options)
{
    const bool  controls = options && options->allowControlCharacters();
    const char *end      = text + length;
    // Everything from run up to p has been accepted but not yet written; the text before run is
    // already in the stream.
    const char *run      = text;
    const char *p        = text;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            const char *entity = entityOf(c);
            if (entity) {
                stream.write(run, p - run);
                stream << entity;
                // The new run starts after the replaced character, so the original is never
                // written beside its entity.
                run = ++p;
                continue;
            }
            if (isControl(c) && !controls) {
                break;
            }
            ++p;
            continue;
        }
        // The start is kept so that a bad sequence is reported at its first byte, wherever the
        // decoder leaves p.
        const char *sequence = p;
        if (kemb::Utf8Util::decodeSequence(&p, end) ==
            kemb::Utf8Util::k_INVALID) {
            p = sequence;
            break;
        }
    }
    // Reached both at the end of the text and after a refusal, so the accepted tail is written in
    // either case. Only a refusal leaves p before end.
    stream.write(run, p - run);
    if (p < end) {
        stream.setstate(std::ios_base::failbit);
        return p;
    }
    return nullptr;
}

const char *TypesFormatUtil::printEscaped(std::ostream         &stream,
                                          const char           *text,
                                          const EncoderOptions *options)
{
    return printEscaped(stream, text, std::strlen(text), options);
}

void TypesFormatUtil::printFloat(std::ostream &stream, float value)
{
    // Widening to double is exact, and 7 digits hide the tail it exposes: 0.1f is about
    // 0.10000000149 as a double and prints as "0.1".
    printGeneral(stream, double(value), 7);
}

void TypesFormatUtil::printDouble(std::ostream &stream, double value)
{
    printGeneral(stream, value, 16);
}

void TypesFormatUtil::printDecimalDouble(std::ostream         &stream,
                                         double                value,
                                         const EncoderOptions *options,
                                         int                   precision)
{
    if (!std::isfinite(value)) {
        stream.setstate(std::ios_base::failbit);
        return;
    }
    // Tests whether a limit is present, not its value, so a limit of 0 still selects the limited
    // branch and is raised below.
    const bool limited = options && (options->maxDecimalTotalDigits() ||
                                     options->maxDecimalFractionDigits());
    int fraction = precision < 1 ? 1 : precision;
    int total    = 0;
    if (limited) {
        total = options->maxDecimalTotalDigits().value_or(16);
        // A total of at least 2 leaves room for one integer and one fraction digit, and keeps
        // total - 1 from falling below 1.
        if (total < 2) {
            total = 2;
        }
        fraction = options->maxDecimalFractionDigits().value_or(15);
        if (fraction > total - 1) {
            fraction = total - 1;
        }
        if (fraction < 1) {
            fraction = 1;
        }
    }
    if (fraction > k_MAX_FRACTION_DIGITS) {
        fraction = k_MAX_FRACTION_DIGITS;
    }
    char buffer[k_FIXED_BUFFER_SIZE];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                std::chars_format::fixed, fraction);
    // The point is always found, because fraction is at least 1 and fixed notation then writes
    // one. The 1500 characters also suffice: sign, 309 integer digits, point and 1100 fraction
    // digits make 1411.
    char *point = static_cast<char *>(std::memchr(buffer, '.',
                                                  result.ptr - buffer));
    const int integerDigits =
        int(point - buffer) - (buffer[0] == '-' ? 1 : 0);
    // Integer digits use up the allowance for the fraction. Without limits, 12345678901234.5 has
    // 14 integer digits and is printed with 15 fraction digits, of which min(15, 15 - 14 + 3) = 4
    // stay: "12345678901234.5000". The difference can be negative for large values, hence the
    // floor of 1 below.
    int keep = limited ? std::min(fraction, total - integerDigits)
                       : std::min(fraction, fraction - integerDigits + 3);
    if (keep < 1) {
        keep = 1;
    }
    stream.write(buffer, point + 1 + keep - buffer);
}

void TypesFormatUtil::printDecimal64(std::ostream     &stream,
                                     kemdfp::Decimal64 value)
{
    char text[kemdfp::DecimalCore::k_TEXT_SIZE_64];
    kemdfp::DecimalCore::toText(value, text);
    switch (kemdfp::DecimalUtil::classify(value)) {
      case FP_INFINITE:
        // The sign is read from the text already produced. Positive infinity has no plus here,
        // unlike the output of printDouble.
        stream << (text[0] == '-' ? "-INF" : "INF");
        return;
      case FP_NAN:
        stream << "NaN";
        return;
      default:
        break;
    }
    for (char *p = text; *p; ++p) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = char(*p - 'A' + 'a');
        }
    }
    stream << text;
}

void TypesFormatUtil::printBase64(std::ostream &stream,
                                  const char   *data,
                                  std::size_t   numBytes)
{
    const kemb::Base64Encoder encoder;
    char                chunk[4 * 256];
    // Whole groups of 3 bytes per chunk keep the padding at the very end.
    for (std::size_t done = 0; done < numBytes;) {
        // 768 input bytes become exactly 1024 characters, which fills chunk. 1000 bytes are sent
        // as 768 and 232, and only the second piece can need padding.
        std::size_t n = std::min(numBytes - done, std::size_t(3 * 256));
        char       *end = encoder.encode(chunk, data + done, n);
        stream.write(chunk, end - chunk);
        done += n;
    }
}

void TypesFormatUtil::printHex(std::ostream &stream,
                               const char   *data,
                               std::size_t   numBytes)
{
    static const char k_DIGITS[] = "0123456789ABCDEF";
    char              chunk[512];
    std::size_t       used = 0;
    for (std::size_t i = 0; i < numBytes; ++i) {
        // Unsigned, so that a byte such as 0xFF gives the indexes 15 and 15; a negative char would
        // index outside the digit table.
        const unsigned char c = static_cast<unsigned char>(data[i]);
        chunk[used++]         = k_DIGITS[c >> 4];
        chunk[used++]         = k_DIGITS[c & 15];
        // Digits are added in pairs and 512 is even, so used meets the size exactly and never
        // steps over it.
        if (used == sizeof chunk) {
            stream.write(chunk, std::streamsize(used));
            used = 0;
        }
    }
    // Writes the partly filled chunk; with empty input, or right after a full chunk, the count is
    // 0 and nothing is written.
    stream.write(chunk, std::streamsize(used));
}

}  // namespace kofxml
