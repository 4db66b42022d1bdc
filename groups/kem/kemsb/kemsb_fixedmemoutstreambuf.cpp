#include <kemsb_fixedmemoutstreambuf.h>

#include <kemsb_streambufutil.h>

namespace kemsb {

FixedMemOutStreamBuf::FixedMemOutStreamBuf(char *buffer, std::size_t length)
{
    setp(buffer, buffer + length);
}

FixedMemOutStreamBuf::~FixedMemOutStreamBuf() = default;

std::streambuf *FixedMemOutStreamBuf::setbuf(char_type      *buffer,
                                             std::streamsize length)
{
    setp(buffer, buffer + (length > 0 ? length : 0));
    return this;
}

FixedMemOutStreamBuf::pos_type
FixedMemOutStreamBuf::seekoff(off_type                offset,
                              std::ios_base::seekdir  direction,
                              std::ios_base::openmode mode)
{
    return pos_type(StreamBufUtil::seekPut(
        offset, direction, mode, length(),
        [this](std::size_t position) { setPutPosition(position); }));
}

FixedMemOutStreamBuf::pos_type
FixedMemOutStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode)
{
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

void FixedMemOutStreamBuf::setPutPosition(std::size_t position)
{
    setp(pbase(), epptr());
    StreamBufUtil::advanceInIntSteps(position, [this](int n) { pbump(n); });
}

}  // namespace kemsb
