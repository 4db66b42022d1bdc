/*
 * Writes single values and byte ranges to a stream as text, in the form chosen by the type bits of
 * a formatting mode. Integers are converted here, floating-point, decimal, text and binary values
 * go to TypesFormatUtil, and dates and times go to Iso8601Util. A form that a type does not
 * support writes nothing and sets the stream's failbit, so callers learn of it from the stream
 * state. The list bit is refused for single values and has a meaning only for byte ranges.
 */
#include <kofxml_typesprintutil.h>

#include <kofxml_encoderoptions.h>
#include <kofxml_typesformatutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_iso8601configuration.h>
#include <kemt_iso8601util.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <charconv>
#include <ios>

namespace kofxml {
namespace {

using FM = kofber::FormattingMode;

// The text form, or -1 (which no form accepts) for a list: a single value
// is never a list.
int formOf(int mode)
{
    // Bits outside the type mask, other than the list bit, are dropped here and so have no effect
    // on the choice of form.
    return (mode & FM::e_LIST) ? -1 : mode & FM::e_TYPE_MASK;
}

// Lets callers pass null for the defaults. The static object is built once, on first use, and
// outlives the call, so returning a reference to it is valid.
const EncoderOptions &orDefaults(const EncoderOptions *options)
{
    static const EncoderOptions s_defaults;
    return options ? *options : s_defaults;
}

// Digits without the stream's locale machinery.
std::ostream &printInteger(std::ostream &stream, long long value, int mode)
{
    // The form is checked before anything is written, so a refused mode leaves no partial output.
    if (formOf(mode) != FM::e_DEFAULT && formOf(mode) != FM::e_DEC) {
        return TypesPrintUtil::fail(stream);
    }
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room and its error code need not be tested. It adds no terminator, hence the length
    // taken from r.ptr. The unformatted write also ignores the stream's width, fill and base
    // settings.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, value);
    return stream.write(digits, r.ptr - digits);
}

// Kept apart from printInteger because values above the long long maximum would turn negative
// there. The largest 64-bit value, 18446744073709551615, also has 20 digits.
std::ostream &printUnsigned(std::ostream       &stream,
                            unsigned long long  value,
                            int                 mode)
{
    if (formOf(mode) != FM::e_DEFAULT && formOf(mode) != FM::e_DEC) {
        return TypesPrintUtil::fail(stream);
    }
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, value);
    return stream.write(digits, r.ptr - digits);
}

kemt::Iso8601Configuration configurationOf(const EncoderOptions &options)
{
    int precision = options.datetimeFractionalSecondPrecision();
    // Clamped to 0 through 6 fractional digits: -1 becomes 0, 3 stays 3 and 9 becomes 6.
    precision     = precision < 0 ? 0 : precision > 6 ? 6 : precision;
    kemt::Iso8601Configuration config;
    config.setFractionalSecondPrecision(precision);
    config.setUseZAbbreviationForUtc(options.useZAbbreviationForUtc());
    return config;
}

// Dates and times have only their ISO 8601 form.
template <class T, class G>
std::ostream &printIso(std::ostream         &stream,
                       const T              &value,
                       int                   mode,
                       const EncoderOptions *options,
                       G                     generate)
{
    // Even the decimal and text forms are refused here; only the default is accepted.
    if (formOf(mode) != FM::e_DEFAULT) {
        return TypesPrintUtil::fail(stream);
    }
    char      buffer[kemt::Iso8601Util::k_MAX_STRLEN];
    // The generator fills the buffer and returns the number of characters, which bounds the write,
    // so no terminator is relied on. The configuration is built anew for each value from the
    // caller's options or the defaults.
    const int length =
        generate(buffer, value, configurationOf(orDefaults(options)));
    return stream.write(buffer, length);
}

}  // namespace

// Once failbit is set, later output to the stream is dropped until the state is cleared. If the
// stream has exceptions enabled for failbit, setstate throws and the return is not reached.
std::ostream &TypesPrintUtil::fail(std::ostream &stream)
{
    stream.setstate(std::ios_base::failbit);
    return stream;
}

// In the text form the value is a character and is escaped like any text; otherwise it is a
// number. 'A' gives "A" as text and "65" by default.
std::ostream &TypesPrintUtil::print(std::ostream &stream, char value,
                                    int mode, const EncoderOptions *options)
{
    if (formOf(mode) == FM::e_TEXT) {
        TypesFormatUtil::printEscaped(stream, &value, 1, options);
        return stream;
    }
    // Whether plain char is signed depends on the platform. The cast fixes the result, so byte
    // 0xFF prints as -1 everywhere.
    return printInteger(stream, static_cast<signed char>(value), mode);
}

// Shares the char overload, so signed char has a text form too.
std::ostream &TypesPrintUtil::print(std::ostream &stream, signed char value,
                                    int mode, const EncoderOptions *options)
{
    return print(stream, static_cast<char>(value), mode, options);
}

// Always a number from 0 to 255: byte 0xC8 prints as 200, where the char overload gives -56. The
// text form is refused, unlike for the other two char types.
std::ostream &TypesPrintUtil::print(std::ostream &stream,
                                    unsigned char value, int mode,
                                    const EncoderOptions *)
{
    return printUnsigned(stream, value, mode);
}

// This and the wider signed overloads convert to long long without loss, so one routine serves
// them all.
std::ostream &TypesPrintUtil::print(std::ostream &stream, short value,
                                    int mode, const EncoderOptions *)
{
    return printInteger(stream, value, mode);
}

std::ostream &TypesPrintUtil::print(std::ostream &stream, int value, int mode,
                                    const EncoderOptions *)
{
    return printInteger(stream, value, mode);
}

std::ostream &TypesPrintUtil::print(std::ostream &stream, long value,
                                    int mode, const EncoderOptions *)
{
    return printInteger(stream, value, mode);
}

std::ostream &TypesPrintUtil::print(std::ostream &stream, long long value,
                                    int mode, const EncoderOptions *)
{
    return printInteger(stream, value, mode);
}

std::ostream &TypesPrintUtil::print(std::ostream &stream,
                                    unsigned short value, int mode,
                                    const EncoderOptions *)
{
    return printUnsigned(stream, value, mode);
}

std::ostream &TypesPrintUtil::print(std::ostream &stream, unsigned int value,
                                    int mode, const EncoderOptions *)
{
    return printUnsigned(stream, value, mode);
}

std::ostream &TypesPrintUtil::print(std::ostream &stream,
                                    unsigned long value, int mode,
                                    const EncoderOptions *)
{
    return printUnsigned(stream, value, mode);
}

std::ostream &TypesPrintUtil::print(std::ostream &stream,
                                    unsigned long long value, int mode,
                                    const EncoderOptions *)
{
    return printUnsigned(stream, value, mode);
}

// The caller's options are not used: the decimal form passes null and a fixed 6, while the double
// overload hands its options on.
std::ostream &TypesPrintUtil::print(std::ostream &stream, float value,
                                    int mode, const EncoderOptions *)
{
    switch (formOf(mode)) {
      case FM::e_DEFAULT:
        TypesFormatUtil::printFloat(stream, value);
        return stream;
      case FM::e_DEC:
        TypesFormatUtil::printDecimalDouble(stream, value, nullptr, 6);
        return stream;
      default:
        return fail(stream);
    }
}

// Options matter only in the decimal form; the default form does not receive them.
std::ostream &TypesPrintUtil::print(std::ostream &stream, double value,
                                    int mode, const EncoderOptions *options)
{
    switch (formOf(mode)) {
      case FM::e_DEFAULT:
        TypesFormatUtil::printDouble(stream, value);
        return stream;
      case FM::e_DEC:
        TypesFormatUtil::printDecimalDouble(stream, value, options);
        return stream;
      default:
        return fail(stream);
    }
}

// Only the default form exists; even the decimal one is refused, unlike for float and double.
std::ostream &TypesPrintUtil::print(std::ostream &stream,
                                    kemdfp::Decimal64 value, int mode,
                                    const EncoderOptions *)
{
    if (formOf(mode) != FM::e_DEFAULT) {
        return fail(stream);
    }
    TypesFormatUtil::printDecimal64(stream, value);
    return stream;
}

// The words are string literals, so the stream's boolalpha flag plays no part. The decimal form
// gives 1 or 0, and parseBoolean accepts both spellings.
std::ostream &TypesPrintUtil::print(std::ostream &stream, bool value,
                                    int mode, const EncoderOptions *)
{
    switch (formOf(mode)) {
      case FM::e_DEFAULT:
      case FM::e_TEXT:
        return stream << (value ? "true" : "false");
      case FM::e_DEC:
        return stream << (value ? '1' : '0');
      default:
        return fail(stream);
    }
}

// Default and text mean the same here, whereas printBytes defaults to base64. The decimal form and
// the list bit are refused. The view's size is passed along, so an embedded NUL does not cut the
// text short.
std::ostream &TypesPrintUtil::printText(std::ostream        &stream,
                                        std::string_view     text,
                                        int                  mode,
                                        const EncoderOptions *options)
{
    switch (formOf(mode)) {
      case FM::e_DEFAULT:
      case FM::e_TEXT:
        TypesFormatUtil::printEscaped(stream, text.data(), text.size(),
                                      options);
        return stream;
      case FM::e_HEX:
        TypesFormatUtil::printHex(stream, text.data(), text.size());
        return stream;
      case FM::e_BASE64:
        TypesFormatUtil::printBase64(stream, text.data(), text.size());
        return stream;
      default:
        return fail(stream);
    }
}

std::ostream &TypesPrintUtil::printBytes(std::ostream         &stream,
                                         const char           *data,
                                         std::size_t           numBytes,
                                         int                   mode,
                                         const EncoderOptions *options)
{
    // Tested before formOf, which turns any mode with the list bit into -1. The type bits are
    // therefore ignored for lists. Bytes 01 FF are written as "1 -1", and an empty range writes
    // nothing.
    if (mode & FM::e_LIST) {
        for (std::size_t i = 0; i < numBytes; ++i) {
            if (i) {
                stream << ' ';
            }
            // The cast to signed char makes the sign independent of the platform; the one to int
            // is needed because a stream inserts char types as characters, not numbers.
            stream << int(static_cast<signed char>(data[i]));
        }
        return stream;
    }
    switch (formOf(mode)) {
      case FM::e_DEFAULT:
      case FM::e_BASE64:
        TypesFormatUtil::printBase64(stream, data, numBytes);
        return stream;
      case FM::e_HEX:
        TypesFormatUtil::printHex(stream, data, numBytes);
        return stream;
      case FM::e_TEXT:
        // With a zero count printEscaped is not called at all, so a null pointer for an empty
        // range does not reach it.
        if (numBytes) {
            TypesFormatUtil::printEscaped(stream, data, numBytes, options);
        }
        return stream;
      default:
        return fail(stream);
    }
}

// Written out by hand because generateDate is called without a configuration: a plain date has
// neither fractional seconds nor a zone. The lambda still takes the unused parameter, since
// printIso passes three arguments to every generator.
std::ostream &TypesPrintUtil::print(std::ostream &stream,
                                    const kemt::Date &value, int mode,
                                    const EncoderOptions *options)
{
    return printIso(stream, value, mode, options,
                    [](char *b, const kemt::Date &v,
                       const kemt::Iso8601Configuration &) {
                        return kemt::Iso8601Util::generateDate(b, v);
                    });
}

// Defines one whole print overload for a kemt type. The lambda is needed because the Iso8601Util
// function is named by a macro argument, and it gives printIso a callable with the exact parameter
// types.
#define KOFXML_PRINT_ISO(TYPE, GENERATE)                                      \
    std::ostream &TypesPrintUtil::print(std::ostream &stream,               \
                                        const kemt::TYPE &value, int mode,   \
                                        const EncoderOptions *options)       \
    {                                                                        \
        return printIso(stream, value, mode, options,                        \
                        [](char *b, const kemt::TYPE &v,                     \
                           const kemt::Iso8601Configuration &c) {            \
                            return kemt::Iso8601Util::GENERATE(b, v, c);     \
                        });                                                  \
    }

// Each expansion is a complete function definition, so no semicolon follows. These five pass the
// configuration on, which is how the fraction digits and the Z setting reach the generator. A
// further type that takes a configuration needs just one more line here, plus its declaration in
// the class.
KOFXML_PRINT_ISO(Time, generateTime)
KOFXML_PRINT_ISO(Datetime, generateDatetime)
KOFXML_PRINT_ISO(DateTz, generateDateTz)
KOFXML_PRINT_ISO(TimeTz, generateTimeTz)
KOFXML_PRINT_ISO(DatetimeTz, generateDatetimeTz)

#undef KOFXML_PRINT_ISO

}  // namespace kofxml
