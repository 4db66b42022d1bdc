#ifndef INCLUDED_KOFXML_TYPESPARSERUTIL
#define INCLUDED_KOFXML_TYPESPARSERUTIL

// Parsers of XML element text and attribute values into scalar values:
// booleans, 32-bit and 8-bit integers, decimal 64-bit integers, doubles,
// decimal64 values and byte strings (base64, hexadecimal or plain text).
// Each takes the text as pointer and length (surrounding blanks already
// trimmed by the caller for simple values), returns 0 on success and -1 on
// failure, and leaves the target unspecified on failure.  Conversions
// never depend on the process locale.
//
// Stateless; all functions are reentrant.
//
//   int value;
//   if (0 != kofxml::TypesParserUtil::parseInt(&value, text, length)) {...}

#include <kofxml_base64parser.h>
#include <kofxml_hexparser.h>

#include <kemdfp_decimal64.h>

#include <cstdint>
#include <vector>

namespace kofxml {

struct TypesParserUtil {
    // "1", "0", "true" or "false" in any letter case; nothing else.
    static int parseBoolean(bool *result, const char *text, int length);

    // Base 10, leading blanks and a sign allowed, the whole text consumed,
    // within the int32 range.
    static int parseInt(int *result, const char *text, int length);

    // As `parseInt`, then within -128..127.
    static int parseChar(signed char *result, const char *text, int length);
    static int parseChar(char *result, const char *text, int length);

    // An optional '-' and at least one digit, nothing else; fails beyond
    // the int64 range (the most negative value still parses).
    static int parseDecimalInt(std::int64_t *result,
                               const char   *text,
                               int           length);

    // A double.  With `decimalOnly` any character outside
    // "+-.0123456789" fails.  "+INF", "INF", "-INF" and "NaN" (exact case)
    // are the special values; anything else must be consumed whole by the
    // C conversion (in the C locale).  Underflow is accepted, overflow
    // fails.
    static int parseDouble(double     *result,
                           const char *text,
                           int         length,
                           bool        decimalOnly = false);

    // The decimal64 text parser; a NaN result is accepted only for "nan"
    // or "snan" in any letter case.
    static int parseDecimal64(kemdfp::Decimal64 *result,
                              const char        *text,
                              int                length);

    // Empties `*result` and decodes base64 text into it (padding rules of
    // `kofxml::Base64Parser`).
    template <class TYPE>
    static int parseBase64(TYPE *result, const char *text, int length)
    {
        result->clear();
        Base64Parser<TYPE> parser;
        parser.beginParse(result);
        if (0 != parser.pushCharacters(text, text + length)) {
            return -1;
        }
        return parser.endParse();
    }

    // Empties `*result` and decodes hexadecimal text into it.
    template <class TYPE>
    static int parseHex(TYPE *result, const char *text, int length)
    {
        result->clear();
        HexParser<TYPE> parser;
        parser.beginParse(result);
        if (0 != parser.pushCharacters(text, text + length)) {
            return -1;
        }
        return parser.endParse();
    }

    // The bytes of the text, unchanged.
    template <class TYPE>
    static int parseText(TYPE *result, const char *text, int length)
    {
        result->assign(text, text + length);
        return 0;
    }
};

}  // namespace kofxml

#endif
