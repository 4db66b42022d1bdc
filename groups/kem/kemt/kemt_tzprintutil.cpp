/*
 * Turns an offset into sign and hhmm text and appends it to a value's text for output. `print`
 * composes both in a local buffer through `printOffsetToBuffer` and leaves indentation and newline
 * to `kemb::PrintUtil`.
 */
#include <kemt_tzprintutil.h>

#include <kemb_printutil.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace kemt {

int TzPrintUtil::printOffsetToBuffer(char *buffer,
                                     int   size,
                                     int   offsetMinutes)
{
    const char         sign = offsetMinutes >= 0 ? '+' : '-';
    // Widened before negating, since the smallest int has no positive counterpart in int: it gives
    // 2147483648, that is 35791394 hours and 8 minutes, printed as -XX08.
    const std::int64_t abs  = offsetMinutes >= 0 ? std::int64_t(offsetMinutes)
                                                 : -std::int64_t(offsetMinutes);
    const int          hours   = int(abs / 60);
    const int          minutes = int(abs % 60);
    const std::size_t  n       = size > 0 ? std::size_t(size) : 0;
    if (hours > 99) {
        return std::snprintf(buffer, n, "%cXX%02d", sign, minutes);
    }
    return std::snprintf(buffer, n, "%c%02d%02d", sign, hours, minutes);
}

std::ostream &TzPrintUtil::print(std::ostream &stream,
                                 const char   *valueText,
                                 int           offsetMinutes,
                                 int           level,
                                 int           spacesPerLevel)
{
    if (!stream) {
        return stream;
    }
    // Composed first, then inserted once: the width applies to the whole.
    char              text[128 + k_OFFSET_BUFFER_SIZE];
    const std::size_t length = std::strlen(valueText);
    const std::size_t copied = length < 128 ? length : 127;
    // At most 127 characters are copied, without a NUL. That leaves at least 7 of the 134 bytes
    // for the 6 of the offset, whose NUL ends the whole text.
    std::memcpy(text, valueText, copied);
    printOffsetToBuffer(text + copied, int(sizeof text - copied),
                        offsetMinutes);
    kemb::PrintUtil::indent(stream, level, spacesPerLevel);
    stream << text;
    kemb::PrintUtil::endLine(stream, spacesPerLevel);
    return stream;
}

}  // namespace kemt
