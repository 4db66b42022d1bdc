/*
 * Checks, shifts and prints a local datetime paired with a minute offset. Streaming goes through
 * print, which formats the datetime into a stack buffer and hands that text to TzPrintUtil::print.
 */
#include <kemt_datetimetz.h>

#include <kemt_tzprintutil.h>

#include <ostream>

namespace kemt {

bool DatetimeTz::isValid(const Datetime &localDatetime, int offset)
{
    if (offset < -1439 || offset > 1439) {
        return false;
    }
    // Hour 24 is accepted with offset 0 alone.
    return offset == 0 || localDatetime.hour() != 24;
}

Datetime DatetimeTz::utcDatetime() const
{
    Datetime result(d_localDatetime);
    // Widened before the multiplication: offset 60 already gives 3,600,000,000 microseconds, too
    // many for a 32-bit int.
    result.addMicroseconds(-std::int64_t(d_offset) * 60000000);
    return result;
}

std::ostream &DatetimeTz::print(std::ostream &stream,
                                int           level,
                                int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    char text[128];
    d_localDatetime.printToBuffer(text, sizeof text);
    return TzPrintUtil::print(stream, text, d_offset, level, spacesPerLevel);
}

std::ostream &operator<<(std::ostream &stream, const DatetimeTz &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace kemt
