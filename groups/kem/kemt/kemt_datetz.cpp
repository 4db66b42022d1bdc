/*
 * Prints a local date with its offset: the date is formatted into a stack buffer, and
 * TzPrintUtil::print receives that text together with the offset and the layout arguments.
 */
#include <kemt_datetz.h>

#include <kemt_tzprintutil.h>

#include <ostream>

namespace kemt {

std::ostream &DateTz::print(std::ostream &stream,
                            int           level,
                            int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    char text[128];
    d_localDate.printToBuffer(text, sizeof text);
    return TzPrintUtil::print(stream, text, d_offset, level, spacesPerLevel);
}

std::ostream &operator<<(std::ostream &stream, const DateTz &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace kemt
