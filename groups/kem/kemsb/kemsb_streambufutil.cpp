/*
 * Turns a seek request into an absolute position by picking a base for the direction and testing
 * the offset against the room on either side of it.
 */
#include <kemsb_streambufutil.h>

namespace kemsb {

std::streamoff StreamBufUtil::seekTarget(std::streamoff         offset,
                                         std::ios_base::seekdir direction,
                                         std::streamoff         current,
                                         std::streamoff         end)
{
    std::streamoff base;
    switch (direction) {
      case std::ios_base::beg: base = 0;       break;
      case std::ios_base::cur: base = current; break;
      case std::ios_base::end: base = end;     break;
      default:                 return -1;
    }
    // base + offset in [0, end], checked before adding.
    if (offset < -base || offset > end - base) {
        // With base 3 and end 10, offsets -3 to 7 pass; 8 exceeds 10 - 3 and ends here.
        return -1;
    }
    return base + offset;
}

}  // namespace kemsb
