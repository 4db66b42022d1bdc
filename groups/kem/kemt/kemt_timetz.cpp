#include <kemt_timetz.h>

#include <kemt_tzprintutil.h>

#include <ostream>

namespace kemt {

Time TimeTz::utcTime() const
{
    Time result(d_localTime);
    // Minutes modulo one day: the same wrap as -offset, without negating
    // the smallest int.
    result.addMinutes(-(d_offset % 1440));
    return result;
}

std::ostream &TimeTz::print(std::ostream &stream,
                            int           level,
                            int           spacesPerLevel) const
{
    if (!stream) {
        return stream;
    }
    char text[32];
    d_localTime.printToBuffer(text, sizeof text);
    return TzPrintUtil::print(stream, text, d_offset, level, spacesPerLevel);
}

std::ostream &operator<<(std::ostream &stream, const TimeTz &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace kemt
