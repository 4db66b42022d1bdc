#ifndef INCLUDED_RYHZX_CONVERTFUNCTIONS
#define INCLUDED_RYHZX_CONVERTFUNCTIONS

// Conversion and formatting functions of worksheet formulas: "string" (the
// one text form of a value, which "concatenate" and "join" append too),
// "real", "value", "type", "typename", "current", "format", "fixed",
// "dollar", and "min" / "minFold" (one handler).
//
// The text form: nil "", a number its number text
// (`ryhzx::StringUtil::formatNumber`), an interval "1 days 2 hrs" (the
// parts days, hrs, min, sec, ms that are not 0), a datetime
// "2024/3/5 9:05:07", a date "2024/3/5", a text itself, "true" / "false",
// a user pointer "0x" and at least 4 hex digits, a sequence or range "["
// its elements' forms "," "]", an error "Error" (": " and each frame's
// "function: message\n" when it has details), a primitive "<primitive>"
// and a foreign function "<foreign function>".
//
// "value" reads a cleaned text (blanks and thousands commas dropped, a
// "(...)" for a negative amount and a leading "$" removed) with the
// grammar of stream extraction of a double in the classic locale; a text
// that does not read comes back unchanged.
//
// "format" formats one number with a C format of a single conversion
// among c, C, d, e, E, f, i, o, u, x, X with digits and points only; the
// integer conversions take `ryhzx::NumberUtil::toInt32` of the number.
// Widths and precisions too large to change the 127 bytes kept are
// lowered before the C formatter sees them, so that no call builds a huge
// text it then cuts.
//
// "fixed" rounds half away from zero and groups thousands with ","; a NaN,
// an infinity or a magnitude of 2^64 or more is written with C's "%.*f"
// and no separators.  Decimals above 1100 count as 1100 (a double has no
// digits beyond).  "dollar" formats into buffers of the call.
//
// Thread safety: no shared state.

#include <ryhzx_handlerutil.h>
#include <ryhzx_value.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace ryhzx {

struct ConvertFunctions {
    static PrimFunction string;
    static PrimFunction real;
    static PrimFunction value;
    static PrimFunction type;
    static PrimFunction typeName;
    static PrimFunction current;
    static PrimFunction format;
    static PrimFunction fixed;
    static PrimFunction dollar;
    static PrimFunction min;

    // The most decimals "fixed" and "dollar" write.
    static constexpr int k_MAX_DECIMALS = 1100;

    // Appends the text form of `value` to `*out`; a range's elements are
    // fetched with `temporary` as the context word.
    static void appendText(std::pmr::string *out,
                           const Value      &value,
                           kyrma::Allocator *temporary);

    // Makes `*result` the text form of `value` (a text is shared, not
    // copied), new texts made by `runtime`.
    static void makeText(Value            *result,
                         const Value      &value,
                         ryhzx::Runtime   *runtime,
                         kyrma::Allocator *temporary);

    // Reads the longest prefix of `text` that stream extraction of a
    // double in the classic locale takes: [+-] digits [. digits]
    // [(e|E) [+-] digits], leading zeros and a bare point included.  True
    // with the number in `*out` when that prefix is a whole number text
    // whose value is finite; false otherwise (`*out` unchanged).
    static bool scanNumber(double *out, std::string_view text);

    // The cleaning of "value" applied to `text` (up to its first NUL),
    // then `scanNumber`.
    static bool readValue(double *out, std::string_view text);

    // Whether `format` is a format "format" accepts.
    static bool checkFormat(std::string_view format);

    // Writes the checked `format` into `out` (room for twice its length
    // and a NUL) as the C formatter must see it, so that it meets no
    // conversion the check did not count: a conversion closed by '%' is
    // "%%"; one with a second point (which the C formatter would end there,
    // reading on into bytes the check took for text) is written as text;
    // any other is "%", its '0' flags, its width lowered to at most 2000,
    // its precision to at most 1100, and its letter ("C" as "c").  The
    // lowered numbers leave the 127 bytes kept unchanged: a double has no
    // digits past 1100 decimals, and past a width of 2000 the kept bytes
    // are all padding.
    static void prepareFormat(char *out, std::string_view format);
};

}  // namespace ryhzx

#endif
