#ifndef INCLUDED_KEMB_PRINTUTIL
#define INCLUDED_KEMB_PRINTUTIL

// Printing helpers shared by every print(stream, level, spacesPerLevel)
// method of the system, and hexadecimal output and dumps.
//
// The print convention: a value's first line is indented by
// level * |spacesPerLevel| spaces (none for a negative level, which means
// "continue on the current line"; its magnitude is the level from then on);
// a negative spacesPerLevel prints everything on one line, otherwise every
// value ends its line.  `indent`, `endLine` and `printValue` implement it
// for values of any type, so that a print method reads:
//
//   std::ostream &Foo::print(std::ostream &s, int level, int spl) const {
//       kemb::PrintUtil::indent(s, level, spl);
//       s << d_value;  kemb::PrintUtil::endLine(s, spl);  return s; }
//
// (kemb_printer.h adds the bracketed "[ name = value ... ]" form.)
//
// Thread safety: all functions are reentrant; a stream is the caller's.

#include <concepts>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kemb {

struct PrintUtil {
    // One {data, length} piece of a multi-buffer dump.
    typedef std::pair<const char *, std::size_t> Segment;

    // Writes `numSpaces` spaces; nothing when it is 0 or negative.
    static void writeIndent(std::ostream &stream, int numSpaces);

    // The same as `writeIndent`.
    static void writeSpaces(std::ostream &stream, int numSpaces)
    {
        writeIndent(stream, numSpaces);
    }

    // Writes the indentation of a value's first line: level *
    // |spacesPerLevel| spaces, nothing for a negative level.
    static void indent(std::ostream &stream, int level, int spacesPerLevel);

    // Ends a value's line: '\n' when spacesPerLevel >= 0.
    static void endLine(std::ostream &stream, int spacesPerLevel);

    // Writes `value` by the print convention (see printValue below).
    template <class TYPE>
    static std::ostream &printValue(std::ostream &stream,
                                    const TYPE   &value,
                                    int           level,
                                    int           spacesPerLevel);

    // Copies the bytes, writing each byte below 32, 127 and each byte above
    // 127 as "\x" and two upper-case hexadecimal digits.
    static void printEscapedBytes(std::ostream &stream,
                                  const char   *data,
                                  std::size_t   length);

    // Writes two upper-case hexadecimal digits per byte of [begin, end), no
    // separators.
    static void printHex(std::ostream &stream, const char *begin,
                         const char *end);

    // Writes a dump of `length` bytes: lines of 16 bytes, each
    // "%6d:   " with the offset, the bytes as "%.2X" with a space after every
    // fourth ("  " for positions past the end), "    |", the 16 bytes as
    // characters (32-126 as themselves, others as '.', spaces past the end)
    // and "|\n".  Nothing for no data.
    static void hexDump(std::ostream &stream, const char *data,
                        std::size_t length);

    // Dumps `numSegments` segments as one run of bytes (offsets continue
    // from one segment to the next).
    static void hexDump(std::ostream  &stream,
                        const Segment *segments,
                        std::size_t    numSegments);

    // Writes `value` as "true" or "false" (the stream's flags are restored),
    // then '\n' when spacesPerLevel >= 0.
    static void printBoolAlpha(std::ostream &stream, bool value,
                               int spacesPerLevel);

    // Writes a non-null `pointer` in hexadecimal with the "0x" prefix (the
    // stream's flags are restored), "NULL" for null, then '\n' when
    // spacesPerLevel >= 0.
    static void printHexAddress(std::ostream &stream, const void *pointer,
                                int spacesPerLevel);

    // Writes `text` between two double-quote characters, bytes as they are.
    static void printQuoted(std::ostream &stream, std::string_view text);

    // Writes `nanoseconds` in the largest of the units ns, us, ms, s, m, h,
    // d, w that it reaches: the whole count, then (except in ns) a point and
    // the fraction floored to `precision` digits, a blank and the unit, as
    // "10.50 s".  A negative count is written as its magnitude after '-';
    // a precision of 0 or less writes no point.
    static void printDuration(std::ostream &stream, long long nanoseconds, int precision);
};

// ============================================================================
//                     how printValue prints each kind of value
// ============================================================================
// - a type with print(std::ostream&, int, int): its own print, unchanged;
// - bool: "true" or "false";
// - text (std::string, std::string_view, const char *): between double
//   quotes; a null `const char *` as "NULL";
// - any other pointer: hexadecimal with "0x", "NULL" for null;
// - std::optional: "NULL" when empty, else its value at the same level;
// - a container (begin()/end()): "[", each element on its own line at the
//   next level (one space before each in one-line mode), "]";
// - anything else through its stream operator.
// Simple values are indented as a first line and end their line.

namespace PrintUtil_Detail {

template <class TYPE>
concept HasPrint = requires(const TYPE &value, std::ostream &stream) {
    value.print(stream, 0, 0);
};

template <class TYPE>
concept IsText = std::is_convertible_v<const TYPE &, std::string_view>;

template <class TYPE>
struct IsOptional : std::false_type {};
template <class TYPE>
struct IsOptional<std::optional<TYPE> > : std::true_type {};

template <class TYPE>
concept IsRange = requires(const TYPE &value) {
    value.begin();
    value.end();
};

}  // namespace PrintUtil_Detail

template <class TYPE>
std::ostream &PrintUtil::printValue(std::ostream &stream,
                                    const TYPE   &value,
                                    int           level,
                                    int           spacesPerLevel)
{
    namespace d = PrintUtil_Detail;
    if constexpr (d::HasPrint<TYPE>) {
        value.print(stream, level, spacesPerLevel);
    }
    else if constexpr (d::IsOptional<TYPE>::value) {
        if (value) {
            printValue(stream, *value, level, spacesPerLevel);
        }
        else {
            indent(stream, level, spacesPerLevel);
            stream << "NULL";
            endLine(stream, spacesPerLevel);
        }
    }
    else if constexpr (std::is_same_v<TYPE, bool>) {
        indent(stream, level, spacesPerLevel);
        printBoolAlpha(stream, value, spacesPerLevel);
    }
    else if constexpr (std::is_pointer_v<TYPE> && !d::IsText<TYPE>) {
        indent(stream, level, spacesPerLevel);
        printHexAddress(stream, value, spacesPerLevel);
    }
    else if constexpr (d::IsText<TYPE>) {
        indent(stream, level, spacesPerLevel);
        if constexpr (std::is_pointer_v<TYPE>) {
            if (!value) {
                stream << "NULL";
                endLine(stream, spacesPerLevel);
                return stream;
            }
        }
        printQuoted(stream, std::string_view(value));
        endLine(stream, spacesPerLevel);
    }
    else if constexpr (d::IsRange<TYPE>) {
        const int absLevel = level < 0 ? -level : level;
        indent(stream, level, spacesPerLevel);
        stream << '[';
        endLine(stream, spacesPerLevel);
        for (const auto &element : value) {
            if (spacesPerLevel < 0) {
                stream << ' ';
            }
            else {
                writeIndent(stream, (absLevel + 1) * spacesPerLevel);
            }
            printValue(stream, element, -(absLevel + 1), spacesPerLevel);
        }
        if (spacesPerLevel < 0) {
            stream << ' ';
        }
        else {
            writeIndent(stream, absLevel * spacesPerLevel);
        }
        stream << ']';
        endLine(stream, spacesPerLevel);
    }
    else {
        indent(stream, level, spacesPerLevel);
        stream << value;
        endLine(stream, spacesPerLevel);
    }
    return stream;
}

}  // namespace kemb

#endif
