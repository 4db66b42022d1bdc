#include <kemsb_fixedmemoutstreambuf.h>

#include <climits>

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
    if (!(mode & std::ios_base::out)) {
        return pos_type(off_type(-1));
    }
    const off_type written = off_type(length());
    off_type       position;
    switch (direction) {
      case std::ios_base::beg: {
        position = offset;
      } break;
      case std::ios_base::cur:
      case std::ios_base::end: {
        // Checked before adding, so that no offset can overflow.
        if (offset > 0 || offset < -written) {
            return pos_type(off_type(-1));
        }
        position = written + offset;
      } break;
      default: {
        return pos_type(off_type(-1));
      }
    }
    if (position < 0 || position > written) {
        return pos_type(off_type(-1));
    }
    setPutPosition(std::size_t(position));
    return pos_type(position);
}

FixedMemOutStreamBuf::pos_type
FixedMemOutStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode)
{
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

void FixedMemOutStreamBuf::setPutPosition(std::size_t position)
{
    setp(pbase(), epptr());
    // pbump takes an int: advance in steps of at most INT_MAX.
    while (position > std::size_t(INT_MAX)) {
        pbump(INT_MAX);
        position -= INT_MAX;
    }
    pbump(int(position));
}

}  // namespace kemsb
