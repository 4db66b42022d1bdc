/*
 * Moves positions through a blob's data and copies, writes, appends or prints the bytes found
 * there. With N data buffers, the end position is buffer N, byte 0. Checked operations go through
 * `check` or `isValid` before they walk; `offset`, `advance` and the unchecked variants rely on
 * the caller for a valid position. Copying and writing share `forEachChunk`, while appending
 * shares the source's buffers and copies no bytes. Failures are negative codes, and several outer
 * methods turn an inner code c into c * 10 - k, so an inner -2 can surface as -21.
 */
#include <moxu_blobposition.h>

#include <kemb_printer.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

namespace moxu {
namespace {

// The data bytes of buffer `index` (< N).
int dataLength(const kuwb::Blob &blob, int index)
{
    // Only the last data buffer may be partly filled; the ones before it count with their whole
    // size.
    return index < blob.numDataBuffers() - 1 ? blob.buffer(index).size()
                                             : blob.lastDataBufferLength();
}

bool isEnd(const kuwb::Blob &blob, BlobPosition position)
{
    return position.buffer == blob.numDataBuffers() && position.byte == 0;
}

// -1 invalid, -2 the end position with `n` > 0, else 0.
int check(const kuwb::Blob &blob, BlobPosition position, int n)
{
    // Validity comes first, so -2 is given for a true end position only. With `n` 0 the end is
    // accepted, which lets empty ranges there succeed.
    if (!BlobPosition::isValid(blob, position) || n < 0) {
        return -1;
    }
    if (n > 0 && isEnd(blob, position)) {
        return -2;
    }
    return 0;
}

// Calls `chunk(data, length)` for up to `n` data bytes from `position`,
// buffer by buffer; returns the number of bytes passed.
template <class CHUNK>
int forEachChunk(const kuwb::Blob &blob,
                 BlobPosition      position,
                 int               n,
                 CHUNK             chunk)
{
    const int N    = blob.numDataBuffers();
    int       done = 0;
    int       at   = position.byte;
    // `at` applies to the first buffer alone and is reset for the following ones. The walk stops
    // at the end of the data, so the result is smaller than `n` when the blob runs out.
    for (int i = position.buffer; i < N && done < n; ++i, at = 0) {
        const int length = std::min(n - done, dataLength(blob, i) - at);
        if (length > 0) {
            chunk(blob.buffer(i).data() + at, length);
            done += length;
        }
    }
    return done;
}

bool sameOwner(const std::shared_ptr<char> &a, const std::shared_ptr<char> &b)
{
    // Compares ownership, not addresses: two pointers made by `slice` from one buffer point to
    // different bytes but share a control block, and count as the same owner.
    return !a.owner_before(b) && !b.owner_before(a);
}

// A data buffer of `length` bytes at `offset` of `buffer`, sharing it.
kuwb::BlobBuffer slice(const kuwb::BlobBuffer &buffer, int offset, int length)
{
    // The aliasing constructor points into the middle of the buffer while keeping the whole
    // allocation alive, so the slice may outlive the source blob.
    return kuwb::BlobBuffer(
        std::shared_ptr<char>(buffer.buffer(), buffer.data() + offset), length);
}

int appendRangeImpl(kuwb::Blob       *destination,
                    const kuwb::Blob &source,
                    BlobPosition      start,
                    BlobPosition      end)
{
    // Both positions are checked before the destination's buffers are changed here.
    if (end < start || !BlobPosition::isValid(source, start)
        || !BlobPosition::isValid(source, end)) {
        return -1;
    }
    int count = 0;
    BlobPositionUtil::distance(&count, source, start, end);
    const int last = destination->numDataBuffers() - 1;
    // If the range begins in memory exactly where the destination's last buffer ends, and both
    // have the same owner, that buffer is lengthened instead of adding another. A tail of 4 bytes
    // followed by a range with 6 bytes in its first buffer becomes one buffer of 10. This keeps
    // piecewise appends of one message from splitting it into many small buffers.
    if (count > 0 && last >= 0) {
        const kuwb::BlobBuffer &tail  = destination->buffer(last);
        const kuwb::BlobBuffer &first = source.buffer(start.buffer);
        if (sameOwner(tail.buffer(), first.buffer())
            && first.data() + start.byte == tail.data() + tail.size()) {
            const int m = std::min(count,
                                   dataLength(source, start.buffer) - start.byte);
            // Built before the removal, because `tail` refers to the buffer that is about to be
            // taken out.
            kuwb::BlobBuffer grown(tail.buffer(), tail.size() + m);
            destination->removeBuffer(last);
            destination->appendDataBuffer(std::move(grown));
            BlobPosition moved;
            if (BlobPositionUtil::checkedAdvance(&moved, source, start, m) != 0) {
                return -2;
            }
            // The first m bytes are now in the destination; the loop below must start behind them
            // or they would be appended twice.
            start = moved;
        }
    }
    int offset = start.byte;
    int i      = start.buffer;
    // Whole remainders of the buffers before the end's buffer; the offset matters for the first
    // one only.
    for (; i < end.buffer; ++i, offset = 0) {
        destination->appendDataBuffer(slice(source.buffer(i), offset,
                                            dataLength(source, i) - offset));
    }
    // The part of the end's own buffer. At the end position `end.byte` is 0, so the buffer N,
    // which holds no data, is never read.
    if (i == end.buffer && offset < end.byte) {
        destination->appendDataBuffer(slice(source.buffer(i), offset,
                                            end.byte - offset));
    }
    return 0;
}

}  // namespace

// BlobPosition

bool BlobPosition::isValid(const kuwb::Blob &blob, BlobPosition position)
{
    // Each place has one valid form: with data buffers of 4 and 1 bytes, (1, 0) is the last byte
    // and (2, 0) the end, while (0, 4) and (1, 1) are refused. In a blob without data only (0, 0)
    // is valid, as its end.
    const int N = blob.numDataBuffers();
    if (position.buffer == N) {
        return position.byte == 0;
    }
    return position.buffer >= 0 && position.buffer < N && position.byte >= 0
           && position.byte < dataLength(blob, position.buffer);
}

// Both integer arguments are ignored; the printer gets fixed settings.
std::ostream &BlobPosition::print(std::ostream &stream, int, int) const
{
    if (stream.bad()) {
        return stream;
    }
    kemb::Printer printer(&stream, 0, -1);
    printer.start();
    printer.printAttribute("buffer", buffer);
    printer.printAttribute("byte", byte);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const BlobPosition &position)
{
    return position.print(stream);
}

// BlobPositionUtil

int BlobPositionUtil::distance(int              *count,
                               const kuwb::Blob &blob,
                               BlobPosition      start,
                               BlobPosition      end)
{
    // `count` is left untouched on failure. The difference is taken between offsets from the start
    // of the blob, so the cost grows with the buffers before `end`, not just those between the two
    // positions.
    if (end < start || !BlobPosition::isValid(blob, start)
        || !BlobPosition::isValid(blob, end)) {
        return -1;
    }
    int from = 0;
    int to   = 0;
    offset(&from, blob, start);
    offset(&to, blob, end);
    *count = to - from;
    return 0;
}

// Does not check the position: a buffer index beyond the data would read buffers that do not
// exist. Callers validate first.
int BlobPositionUtil::offset(int              *offset,
                             const kuwb::Blob &blob,
                             BlobPosition      position)
{
    int sum = 0;
    for (int i = 0; i < position.buffer; ++i) {
        sum += dataLength(blob, i);
    }
    *offset = sum + position.byte;
    return 0;
}

int BlobPositionUtil::advance(BlobPosition     *result,
                              const kuwb::Blob &blob,
                              BlobPosition      position,
                              int               n)
{
    // A zero step hands the position back as it is, even the end position, which the test below
    // would refuse.
    if (n == 0) {
        *result = position;
        return 0;
    }
    const int N = blob.numDataBuffers();
    if (n < 0 || position.buffer >= N || position.buffer < 0) {
        return -3;
    }
    // Counted from the start of the current buffer, in a wider type because `n` plus the byte may
    // exceed an int. With buffers of 4, 4 and 1 bytes, 5 bytes from (0, 3) give 8, then 4 after
    // the first buffer.
    long long a = (long long)n + position.byte;
    for (int i = position.buffer; i < N; ++i) {
        const int length = dataLength(blob, i);
        if (a < length) {
            *result = BlobPosition(i, int(a));
            return 0;
        }
        // A step that ends on a buffer's edge gives the start of the next buffer, the form
        // `isValid` accepts: the 4 left in the example fill buffer 1, so the result is (2, 0).
        // Behind the last data buffer this is the end position.
        if (a == length) {
            *result = BlobPosition(i + 1, 0);
            return 0;
        }
        a -= length;
    }
    // The data ended before `n` bytes were passed; `result` has not been written.
    return -3;
}

int BlobPositionUtil::checkedAdvance(BlobPosition     *result,
                                     const kuwb::Blob &blob,
                                     BlobPosition      position,
                                     int               n)
{
    if (const int rc = check(blob, position, n)) {
        return rc;
    }
    return advance(result, blob, position, n);
}

BlobPosition BlobPositionUtil::endPosition(const kuwb::Blob &blob)
{
    return BlobPosition(blob.numDataBuffers(), 0);
}

// An offset equal to the blob's length gives the end position and a larger one -3; in an empty
// blob an offset above 0 gives -2, and a negative offset gives -1.
int BlobPositionUtil::positionAtOffset(BlobPosition     *result,
                                       const kuwb::Blob &blob,
                                       int               offset)
{
    return checkedAdvance(result, blob, BlobPosition(0, 0), offset);
}

// Moves an iterator by `n` bytes and tells whether anything remains. `remaining` falls by `n` when
// it counts bytes and by 1 when it counts steps: from 10 with `n` 4, to 6 or to 9. A failed move
// sets it to -1 and leaves the position where it was.
bool BlobPositionUtil::iteratorAdvance(BlobPosition     *position,
                                       int              *remaining,
                                       bool              countsBytes,
                                       const kuwb::Blob &blob,
                                       int               n)
{
    // Most steps stay inside the current buffer: no walk, no call.
    const int index = position->buffer;
    const int N     = blob.numDataBuffers();
    const long long at = (long long)position->byte + n;
    // The -1 stands for an index outside the data; no sum of non-negative values can match it, so
    // such a position goes on to the checked path.
    const int length = index >= 0 && index < N ? dataLength(blob, index) : -1;
    if (position->byte >= 0 && n >= 0 && at < length) {
        position->byte = int(at);
    }
    else if (position->byte >= 0 && n >= 0 && at == length) {
        *position = BlobPosition(index + 1, 0);   // as advance gives it
    }
    else if (checkedAdvance(position, blob, *position, n) != 0) {
        *remaining = -1;
        return false;
    }
    *remaining -= countsBytes ? n : 1;
    return *remaining > 0;
}

// Gives the number of bytes copied, which is less than `n` when the data ends first, or the
// negative code of `check`.
int BlobPositionUtil::copyOut(char             *destination,
                              const kuwb::Blob &blob,
                              BlobPosition      position,
                              int               n)
{
    if (const int rc = check(blob, position, n)) {
        return rc;
    }
    return forEachChunk(blob, position, n,
                        [&destination](const char *data, int length) {
                            std::memcpy(destination, data, std::size_t(length));
                            destination += length;
                        });
}

int BlobPositionUtil::copyOutExactly(char             *destination,
                                     const kuwb::Blob &blob,
                                     BlobPosition      position,
                                     int               n)
{
    const int copied = copyOut(destination, blob, position, n);
    if (copied < 0) {
        // Keeps the codes apart: -1 and -2 from `copyOut` become -11 and -21, while a plain -2
        // means that the blob was too short. In that case the bytes that were there have already
        // been copied.
        return copied * 10 - 1;
    }
    return copied < n ? -2 : 0;
}

// The caller must know that the position is valid and that `n` bytes follow it; a short copy is
// not reported.
void BlobPositionUtil::copyOutUnchecked(char             *destination,
                                        const kuwb::Blob &blob,
                                        BlobPosition      position,
                                        int               n)
{
    forEachChunk(blob, position, n, [&destination](const char *data, int length) {
        std::memcpy(destination, data, std::size_t(length));
        destination += length;
    });
}

int BlobPositionUtil::write(BlobPosition      position,
                            int               n,
                            std::streambuf   *streamBuffer,
                            const kuwb::Blob &blob)
{
    if (const int rc = check(blob, position, n)) {
        return rc;
    }
    const int written = forEachChunk(blob, position, n,
                                     [streamBuffer](const char *data, int length) {
                                         streamBuffer->sputn(data, length);
                                     });
    // -3 when the blob ends before `n` bytes; the bytes up to there have been passed to the stream
    // buffer by then.
    return written == n ? 0 : -3;
}

int BlobPositionUtil::copyIn(kuwb::Blob  *blob,
                             BlobPosition position,
                             const char  *source,
                             int          n)
{
    if (const int rc = check(*blob, position, n)) {
        return rc * 10 - 1;
    }
    BlobPosition end;
    // Finds the end of the range before writing anything, so a range that runs past the data fails
    // with -31 and leaves the blob unchanged.
    if (const int rc = advance(&end, *blob, position, n)) {
        return rc * 10 - 1;
    }
    forEachChunk(*blob, position, n, [&source](const char *data, int length) {
        // The walk hands out const pointers because it also serves readers; this blob came in as
        // modifiable.
        std::memcpy(const_cast<char *>(data), source, std::size_t(length));
        source += length;
    });
    return 0;
}

// Lengthens the blob by `n` bytes and gives the position of the first new one. The position is
// worked out before the length changes, since it depends on where the old data ends.
void BlobPositionUtil::reserve(BlobPosition *result, kuwb::Blob *blob, int n)
{
    const int N        = blob->numDataBuffers();
    const int length   = blob->length();
    if (length == 0 || blob->numBuffers() == 0) {
        *result = BlobPosition(0, 0);
    }
    else {
        const int last = N - 1;
        // A full last buffer means that new data starts in the next one. With 8-byte buffers,
        // length 10 gives (1, 2) and length 16 gives (2, 0).
        const int used = blob->lastDataBufferLength();
        *result = used == blob->buffer(last).size() ? BlobPosition(last + 1, 0)
                                                    : BlobPosition(last, used);
    }
    blob->setLength(length + n);
}

int BlobPositionUtil::appendRange(kuwb::Blob       *destination,
                                  const kuwb::Blob &source,
                                  BlobPosition      start,
                                  BlobPosition      end)
{
    // Cuts the last buffer down to its data, because the joining test in `appendRangeImpl` takes
    // that buffer's size as the end of the data.
    if (destination->length() > 0) {
        destination->trimLastDataBuffer();
    }
    if (destination == &source) {
        // Appending changes the blob being read: read a sharing copy.
        const kuwb::Blob copy(source);
        return appendRangeImpl(destination, copy, start, end);
    }
    return appendRangeImpl(destination, source, start, end);
}

// An empty source is a success that leaves the destination untouched. A failure of the append
// itself comes back as rc * 10 - 2, so it cannot be mistaken for the -1 of an invalid position.
int BlobPositionUtil::appendToEnd(kuwb::Blob       *destination,
                                  const kuwb::Blob &source,
                                  BlobPosition      position)
{
    if (!BlobPosition::isValid(source, position)) {
        return -1;
    }
    if (source.length() == 0) {
        return 0;
    }
    const int rc = appendRange(destination, source, position,
                               BlobPosition(source.numDataBuffers(), 0));
    return rc ? rc * 10 - 2 : 0;
}

int BlobPositionUtil::append(kuwb::Blob       *destination,
                             const kuwb::Blob &source,
                             BlobPosition      position,
                             int               n)
{
    if (!BlobPosition::isValid(source, position)) {
        return -1;
    }
    BlobPosition end;
    // Resolves the end first, so a length beyond the source's data fails before the destination is
    // touched: -3 from the advance becomes -32.
    if (const int rc = checkedAdvance(&end, source, position, n)) {
        return rc * 10 - 2;
    }
    const int rc = appendRange(destination, source, position, end);
    return rc ? rc * 10 - 3 : 0;
}

// Gives a pointer to `n` contiguous bytes: into the blob itself when they lie in one buffer at a
// suitable address, otherwise `scratch`. A pointer into the blob is good only while its buffer
// lives, and writing through it changes the blob.
char *BlobPositionUtil::readAligned(char             *scratch,
                                    const kuwb::Blob &blob,
                                    BlobPosition      position,
                                    int               n,
                                    int               alignment,
                                    bool              copy)
{
    if (check(blob, position, n)) {
        return nullptr;
    }
    return readAlignedUnchecked(scratch, blob, position, n, alignment, copy);
}

char *BlobPositionUtil::readAlignedUnchecked(char             *scratch,
                                             const kuwb::Blob &blob,
                                             BlobPosition      position,
                                             int               n,
                                             int               alignment,
                                             bool              copy)
{
    BlobPosition end;
    if (advance(&end, blob, position, n)) {
        return nullptr;
    }
    // A range that ends exactly at its buffer's edge has its end in the next buffer at byte 0, yet
    // still lies in one buffer.
    const bool oneBuffer =
        end.buffer == position.buffer
        || (end.buffer == position.buffer + 1 && end.byte == 0);
    if (oneBuffer && position.buffer < blob.numDataBuffers()) {
        char *at = blob.buffer(position.buffer).data() + position.byte;
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(at);
        const std::uintptr_t a       = std::uintptr_t(alignment);
        // Needs an alignment that is a power of two. For alignment 8, address 24 gives (8 - 24) &
        // 7 = 0 and is used directly; address 20 gives 4 and falls through to the copy.
        if (((a - address) & (a - 1)) == 0) {
            return at;
        }
    }
    // Without `copy` the scratch area is returned unfilled, so a caller that reads from the result
    // must ask for the copy.
    if (!copy) {
        return scratch;
    }
    return copyOut(scratch, blob, position, n) == n ? scratch : nullptr;
}

std::ostream &BlobPositionUtil::printRange(std::ostream     &stream,
                                           const kuwb::Blob &blob,
                                           int               maximum)
{
    const int length = blob.length();
    if (maximum >= length) {
        return kuwb::BlobUtil::hexDump(stream, blob, 0, length);
    }
    // A negative maximum prints no bytes, just the summary. For 10 bytes and a maximum of 4 the
    // summary tells of 6 more bytes and 10 in total.
    maximum = std::max(maximum, 0);
    kuwb::BlobUtil::hexDump(stream, blob, 0, maximum);
    stream << "\t+ " << length - maximum << " more bytes. (" << length
           << " total)";
    return stream;
}

}  // namespace moxu
