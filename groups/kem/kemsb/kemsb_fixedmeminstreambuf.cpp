#include <kemsb_fixedmeminstreambuf.h>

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
    const off_type length = off_type(d_length);
    off_type       base;
    switch (direction) {
      case std::ios_base::beg: base = 0;                        break;
      case std::ios_base::cur: base = off_type(gptr() - eback()); break;
      case std::ios_base::end: base = length;                   break;
      default:                 return pos_type(off_type(-1));
    }
    // base + offset in [0, length], checked without overflow.
    if (offset < -base || offset > length - base) {
        return pos_type(off_type(-1));
    }
    setGetArea(std::size_t(base + offset));
    return pos_type(base + offset);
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
