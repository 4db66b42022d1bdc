#ifndef INCLUDED_KEMSB_STREAMBUFUTIL
#define INCLUDED_KEMSB_STREAMBUFUTIL

// Steps that the stream buffers over memory (this package's and the blob
// stream buffers of kuwb) share: the position a seek reaches, checked
// against the buffer's bounds, and moving a put or get pointer by more
// than an int, which is all `pbump` and `gbump` take.
//
// Thread safety: all functions are reentrant.
//
//   const std::streamoff target =
//       kemsb::StreamBufUtil::seekTarget(offset, direction, position, size);
//   if (target < 0) { return pos_type(off_type(-1)); }

#include <climits>
#include <cstddef>
#include <ios>

namespace kemsb {

struct StreamBufUtil {
    // The position reached by seeking `offset` bytes from `direction` in a
    // buffer whose current position is `current` and whose end is `end`
    // (0 <= current <= end): `std::ios_base::beg` counts from 0, `cur` from
    // `current`, `end` from `end`.  Returns -1 when that position lies
    // outside [0, end] or `direction` is none of the three; nothing can
    // overflow.
    static std::streamoff seekTarget(std::streamoff         offset,
                                     std::ios_base::seekdir direction,
                                     std::streamoff         current,
                                     std::streamoff         end);

    // The seek of an output buffer that has written `written` bytes and
    // whose put position is their end: for an `out` seek to a target
    // within [0, written] (`seekTarget` with both positions `written`),
    // `setPutPosition(target)` and the target; else -1 and nothing moved.
    template <class SET_PUT_POSITION>
    static std::streamoff seekPut(std::streamoff          offset,
                                  std::ios_base::seekdir  direction,
                                  std::ios_base::openmode mode,
                                  std::size_t             written,
                                  SET_PUT_POSITION        setPutPosition)
    {
        if (!(mode & std::ios_base::out)) {
            return -1;
        }
        const std::streamoff end      = std::streamoff(written);
        const std::streamoff position = seekTarget(offset, direction, end, end);
        if (position < 0) {
            return -1;
        }
        setPutPosition(std::size_t(position));
        return position;
    }

    // Calls `bump(n)` with amounts of at most INT_MAX that add up to
    // `distance` (once with 0 for a distance of 0), so that a buffer larger
    // than an int can move its put pointer with `pbump` (or its get pointer
    // with `gbump`) from a lambda.
    template <class BUMP>
    static void advanceInIntSteps(std::size_t distance, BUMP bump)
    {
        while (distance > std::size_t(INT_MAX)) {
            bump(INT_MAX);
            distance -= INT_MAX;
        }
        bump(int(distance));
    }
};

}  // namespace kemsb

#endif
