#include <kemsb_fixedmeminstreambuf.h>

#include <kemsb_streambufutil.h>

#include <algorithm>
#include <cstring>

namespace kemsb {

FixedMemInStreamBuf::FixedMemInStreamBuf(const char *buffer,
                                         std::size_t length)
: d_buffer_p(buffer)
, d_length(length)
{
    setGetArea(0);
}

FixedMemInStreamBuf::~FixedMemInStreamBuf() = default;

std::streambuf *FixedMemInStreamBuf::setbuf(char_type      *buffer,
                                            std::streamsize length)
{
    d_buffer_p = buffer;
    d_length   = length > 0 ? std::size_t(length) : 0;
    setGetArea(0);
    return this;
}

std::streamsize FixedMemInStreamBuf::showmanyc()
{
    const std::streamsize unread = egptr() - gptr();
    return unread > 0 ? unread : -1;
}

std::streamsize FixedMemInStreamBuf::xsgetn(char_type      *destination,
                                            std::streamsize count)
{
    if (count <= 0) {
        return 0;
    }
    const std::streamsize n = std::min<std::streamsize>(count,
                                                        egptr() - gptr());
    if (n > 0) {
        std::memcpy(destination, gptr(), std::size_t(n));
        setGetArea(std::size_t(gptr() + n - eback()));
    }
    return n;
}

FixedMemInStreamBuf::pos_type
FixedMemInStreamBuf::seekoff(off_type                offset,
                             std::ios_base::seekdir  direction,
                             std::ios_base::openmode mode)
{
    if (!(mode & std::ios_base::in)) {
        return pos_type(off_type(-1));
    }
    const off_type position = StreamBufUtil::seekTarget(
                                                  offset,
                                                  direction,
                                                  off_type(gptr() - eback()),
                                                  off_type(d_length));
    if (position < 0) {
        return pos_type(off_type(-1));
    }
    setGetArea(std::size_t(position));
    return pos_type(position);
}

FixedMemInStreamBuf::pos_type
FixedMemInStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode)
{
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

void FixedMemInStreamBuf::setGetArea(std::size_t position)
{
    // The get area's pointers are not const; the buffer never writes
    // through them (pbackfail is the base class's, which fails).
    char *begin = const_cast<char *>(d_buffer_p);
    setg(begin, begin + position, begin + d_length);
}

}  // namespace kemsb
