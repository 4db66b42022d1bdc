#ifndef INCLUDED_KOFXML_TYPESFORMATUTIL
#define INCLUDED_KOFXML_TYPESFORMATUTIL

// Printers of scalar values as XML text for the encoder: escaped and
// UTF-8-validated text, floats and doubles, doubles in decimal notation
// by the encoder options' digit limits, decimal64 values, and byte strings
// as base64 or hexadecimal.  Printers report failure through the stream's
// fail state.  Number texts never depend on the process locale.
//
// Stateless; all functions are reentrant.
//
//   kofxml::TypesFormatUtil::printEscaped(stream, "a<b", 3, &options);
//   kofxml::TypesFormatUtil::printDecimalDouble(stream, 3.25, &options);

#include <kemdfp_decimal64.h>

#include <cstddef>
#include <iosfwd>

namespace kofxml {

class EncoderOptions;

struct TypesFormatUtil {
    // Writes the text with '&', '<', '>', apostrophe and double quote as
    // entity references, tab, LF, CR, printable ASCII and valid multi-byte
    // UTF-8 (RFC 3629) as they are, and the other control characters
    // (01-08, 0B, 0C, 0E-1F, 7F; NUL in a counted text) only when
    // `options` allows control characters.  At the first byte not allowed
    // the text before it has been written, the stream's fail state is set
    // and that byte's address is returned; on success returns null.  The
    // NUL-terminated form stops at the NUL.
    static const char *printEscaped(std::ostream         &stream,
                                    const char           *text,
                                    std::size_t           length,
                                    const EncoderOptions *options = nullptr);
    static const char *printEscaped(std::ostream         &stream,
                                    const char           *text,
                                    const EncoderOptions *options = nullptr);

    // "+INF", "-INF", "NaN", else the value (as double) with 7 significant
    // digits as "%.*g" writes it.
    static void printFloat(std::ostream &stream, float value);

    // "+INF", "-INF", "NaN", else "%.*g" with 16 significant digits.
    static void printDouble(std::ostream &stream, double value);

    // Decimal notation by the options' digit limits, the fraction cut (not
    // rounded) after printing; infinity and NaN set the fail state and
    // write nothing.  Without limits the value is printed with `precision`
    // fraction digits, of which min(P, max(1, P + 3 - integer digits)) are
    // kept (15 for doubles, 6 for floats).
    static void printDecimalDouble(std::ostream         &stream,
                                   double                value,
                                   const EncoderOptions *options = nullptr,
                                   int                   precision = 15);

    // "INF" (after '-' when negative), "NaN", else the decimal64 text in
    // lower case.
    static void printDecimal64(std::ostream &stream, kemdfp::Decimal64 value);

    // Base64 with '=' padding, no line breaks.
    static void printBase64(std::ostream &stream,
                            const char   *data,
                            std::size_t   numBytes);

    // Two upper-case hexadecimal digits per byte.
    static void printHex(std::ostream &stream,
                         const char   *data,
                         std::size_t   numBytes);
};

}  // namespace kofxml

#endif
