#include <ephu_streamutil.h>

#include <ios>

namespace ephu {

namespace {

typedef std::num_put<char>::iter_type Iterator;

// Writes the magnitude `magnitude` (negative when `negative`) in decimal,
// padded to the stream's width, and resets the width.  The magnitude is
// unsigned, so the most negative values need no special text.
Iterator putDecimal(Iterator            out,
                    std::ios_base      &str,
                    char                fill,
                    bool                negative,
                    unsigned long long  magnitude)
{
    char  digits[24];
    char *end   = digits + sizeof digits;
    char *begin = end;
    do {
        *--begin = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    const std::streamsize length  = (end - begin) + (negative ? 1 : 0);
    const std::streamsize width   = str.width();
    std::streamsize       padding = width > length ? width - length : 0;
    const std::ios_base::fmtflags adjust =
        str.flags() & std::ios_base::adjustfield;
    str.width(0);

    if (adjust != std::ios_base::left && adjust != std::ios_base::internal) {
        for (; padding > 0; --padding) {
            *out++ = fill;
        }
    }
    if (negative) {
        *out++ = '-';
    }
    if (adjust == std::ios_base::internal) {
        for (; padding > 0; --padding) {
            *out++ = fill;
        }
    }
    for (const char *digit = begin; digit != end; ++digit) {
        *out++ = *digit;
    }
    for (; padding > 0; --padding) {
        *out++ = fill;
    }
    return out;
}

// The magnitude of a signed value, the most negative one included.
unsigned long long magnitudeOf(long long value)
{
    return value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                     : static_cast<unsigned long long>(value);
}

}  // namespace

StreamUtil::SimpleNumPut::SimpleNumPut(std::size_t refs)
: std::num_put<char>(refs)
{
}

Iterator StreamUtil::SimpleNumPut::do_put(Iterator       out,
                                          std::ios_base &str,
                                          char_type      fill,
                                          long           value) const
{
    return putDecimal(out, str, fill, value < 0, magnitudeOf(value));
}

Iterator StreamUtil::SimpleNumPut::do_put(Iterator       out,
                                          std::ios_base &str,
                                          char_type      fill,
                                          unsigned long  value) const
{
    return putDecimal(out, str, fill, false, value);
}

Iterator StreamUtil::SimpleNumPut::do_put(Iterator       out,
                                          std::ios_base &str,
                                          char_type      fill,
                                          long long      value) const
{
    return putDecimal(out, str, fill, value < 0, magnitudeOf(value));
}

Iterator StreamUtil::SimpleNumPut::do_put(Iterator           out,
                                          std::ios_base     &str,
                                          char_type          fill,
                                          unsigned long long value) const
{
    return putDecimal(out, str, fill, false, value);
}

}  // namespace ephu
