#ifndef INCLUDED_MOXU_BLOBPOSITION
#define INCLUDED_MOXU_BLOBPOSITION

// A byte inside a `kuwb::Blob` named by (buffer index, byte offset), and
// stateless functions that check, move, measure, read, write, append and
// print by position without flattening the blob.
//
// For a blob with N data buffers (`numDataBuffers`), len(i) is the data in
// buffer i; a position is valid when 0 <= buffer < N and 0 <= byte <
// len(buffer), or when it is exactly the end position (N, 0).  A position at
// the end of a buffer's data is always written (i + 1, 0).
//
// Result codes: 0 success; -1 invalid position or reversed range; -2 the
// end position with a non-zero length; -3 the data ends first.  A function
// that fails in a callee at its step k returns (callee code * 10) - k.
//
// Thread safety: the functions keep no state; the blob is the caller's.
//
//   moxu::BlobPosition at(0, 0), next;
//   if (moxu::BlobPositionUtil::advance(&next, blob, at, 4) == 0) { ... }
//   char header[8];  moxu::BlobPositionUtil::copyOutExactly(header, blob, at, 8);

#include <compare>
#include <iosfwd>
#include <streambuf>

namespace kuwb { class Blob; }

namespace moxu {

struct BlobPosition {
    int buffer = 0;
    int byte   = 0;

    BlobPosition() = default;
    BlobPosition(int bufferIndex, int byteOffset)
    : buffer(bufferIndex), byte(byteOffset)
    {
    }

    // Whether `position` is valid for `blob` (see above).
    static bool isValid(const kuwb::Blob &blob, BlobPosition position);

    // First by buffer, then by byte.
    friend auto operator<=>(const BlobPosition &, const BlobPosition &) = default;
    friend bool operator==(const BlobPosition &, const BlobPosition &) = default;

    // "[ buffer = b byte = y ]" on one line, whatever the arguments; nothing
    // on a stream in a bad state.
    std::ostream &print(std::ostream &stream, int = 0, int = -1) const;
};

// `position.print(stream)`.
std::ostream &operator<<(std::ostream &stream, const BlobPosition &position);

struct BlobPositionUtil {
    // 0 and in `*count` the data bytes from `start` (inclusive) to `end`
    // (exclusive); -1 when end < start or either is invalid.
    static int distance(int              *count,
                        const kuwb::Blob &blob,
                        BlobPosition      start,
                        BlobPosition      end);

    // 0 and in `*offset` the data offset of `position` (unchecked).
    static int offset(int *offset, const kuwb::Blob &blob, BlobPosition position);

    // The position just past the data: (number of data buffers, 0).
    static BlobPosition endPosition(const kuwb::Blob &blob);

    // 0 and in `*result` the position `offset` bytes from the start of the
    // data; -1 for a negative offset; -2 when the blob has no data and
    // `offset` > 0; -3 when the data ends first.  `offset` equal to the
    // length gives `endPosition`.
    static int positionAtOffset(BlobPosition     *result,
                                const kuwb::Blob &blob,
                                int               offset);

    // The step of an iterator that walks `blob` from `*position` with a
    // `*remaining` count of bytes (`countsBytes`) or of items: moves
    // `*position` `n` bytes on (`checkedAdvance`) and takes `n` or 1 off
    // `*remaining`; returns whether any remains.  A failed move sets
    // `*remaining` to -1 and leaves `*position`.
    static bool iteratorAdvance(BlobPosition     *position,
                                int              *remaining,
                                bool              countsBytes,
                                const kuwb::Blob &blob,
                                int               n);

    // 0 and in `*result` the position `n` (>= 0) bytes further; -3 when the
    // data ends first (also for a negative `n`).  `n` 0 gives `position`.
    static int advance(BlobPosition     *result,
                       const kuwb::Blob &blob,
                       BlobPosition      position,
                       int               n);

    // -1 for an invalid position (or a negative `n`); -2 for the end
    // position with `n` > 0; else `advance`.
    static int checkedAdvance(BlobPosition     *result,
                              const kuwb::Blob &blob,
                              BlobPosition      position,
                              int               n);

    // Copies up to `n` bytes at `position` to `destination`: the number
    // copied (fewer when the data ends), or -1 / -2 as `checkedAdvance`.
    static int copyOut(char             *destination,
                       const kuwb::Blob &blob,
                       BlobPosition      position,
                       int               n);

    // 0 when all `n` bytes were copied; -11 / -21 when `copyOut` failed
    // with -1 / -2; -2 when fewer were there.
    static int copyOutExactly(char             *destination,
                              const kuwb::Blob &blob,
                              BlobPosition      position,
                              int               n);

    // Copies `n` bytes the caller knows to exist; checks nothing.
    static void copyOutUnchecked(char             *destination,
                                 const kuwb::Blob &blob,
                                 BlobPosition      position,
                                 int               n);

    // Writes `n` bytes at `position` to `streamBuffer`: -1 / -2 as above;
    // 0 when `n` is 0 or all were written; -3 when the data ended first.
    static int write(BlobPosition      position,
                     int               n,
                     std::streambuf   *streamBuffer,
                     const kuwb::Blob &blob);

    // Overwrites `n` data bytes at `position` with `source`: -11 invalid;
    // -21 the end position with `n` > 0; -31 fewer than `n` bytes follow
    // (nothing written); 0.  Never grows the blob.
    static int copyIn(kuwb::Blob  *blob,
                      BlobPosition position,
                      const char  *source,
                      int          n);

    // Extends the data by `n` bytes (new buffers from the blob's factory
    // when needed) and gives in `*result` where they begin.
    static void reserve(BlobPosition *result, kuwb::Blob *blob, int n);

    // Shares `source`'s bytes [start, end) into `*destination`, no byte
    // copied; a range that continues the destination's last buffer inside
    // the same shared buffer grows that buffer instead of adding one.  The
    // destination's last data buffer is trimmed first, even on failure.
    // -1 reversed range or invalid start or end; -2 internal advance
    // failure; 0.
    static int appendRange(kuwb::Blob       *destination,
                           const kuwb::Blob &source,
                           BlobPosition      start,
                           BlobPosition      end);

    // -1 invalid; 0 when `source` has no data; else `appendRange` to the
    // end, a failure returned as code * 10 - 2.
    static int appendToEnd(kuwb::Blob       *destination,
                           const kuwb::Blob &source,
                           BlobPosition      position);

    // -1 invalid; `n` bytes from `position`: the range's end by
    // `checkedAdvance` (failure: code * 10 - 2), then `appendRange`
    // (failure: code * 10 - 3).
    static int append(kuwb::Blob       *destination,
                      const kuwb::Blob &source,
                      BlobPosition      position,
                      int               n);

    // A pointer to `n` contiguous bytes at `position`: into the blob when
    // they lie in one buffer at an address that is a multiple of
    // `alignment` (a power of two); else `scratch`, filled by `copyOut`
    // when `copy` is set (null when fewer than `n` bytes came), unchanged
    // otherwise.  Null for an invalid position, the end position with `n`
    // > 0, or a range past the data.
    static char *readAligned(char             *scratch,
                             const kuwb::Blob &blob,
                             BlobPosition      position,
                             int               n,
                             int               alignment,
                             bool              copy);

    // `readAligned` without the position checks.
    static char *readAlignedUnchecked(char             *scratch,
                                      const kuwb::Blob &blob,
                                      BlobPosition      position,
                                      int               n,
                                      int               alignment,
                                      bool              copy);

    // A hex dump of the data, or of its first `maximum` bytes followed by
    // "\t+ <rest> more bytes. (<total> total)" (no newline).
    static std::ostream &printRange(std::ostream     &stream,
                                    const kuwb::Blob &blob,
                                    int               maximum);
};

}  // namespace moxu

#endif
