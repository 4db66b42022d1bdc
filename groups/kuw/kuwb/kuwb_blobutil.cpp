#include <kuwb_blobutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobbufferfactory.h>

#include <kemb_printutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

namespace kuwb {
namespace {

// The buffer holding data byte `position` (< length) and the position of
// that buffer's first byte.
struct Location {
    int d_index;
    int d_prefix;
};

Location locate(const Blob &blob, int position)
{
    Location at = {0, 0};
    while (position >= at.d_prefix + blob.buffer(at.d_index).size()) {
        at.d_prefix += blob.buffer(at.d_index).size();
        ++at.d_index;
    }
    return at;
}

// `size` bytes of `buffer` from `offset`, sharing its bytes.
BlobBuffer slice(const BlobBuffer &buffer, int offset, int size)
{
    return BlobBuffer(std::shared_ptr<char>(buffer.buffer(),
                                            buffer.data() + offset),
                      size);
}

// The data bytes of buffer `index` when it starts at `prefix`.
int dataPart(const Blob &blob, int index, int prefix)
{
    return std::min(blob.buffer(index).size(), blob.length() - prefix);
}

// `append` of all of `source`, whose data is in its first buffer, onto
// `destination`, whose buffers are all data and whose last buffer has just
// refused the widening over it: a share of the whole buffer from its start
// is the buffer's own, made in its slot.
[[gnu::noinline]] void appendOnlyBuffer(Blob *destination, const Blob &source)
{
    destination->appendDataShareInNewSlot(source.buffer(0), source.length());
}

bool isValidRange(const Blob &blob, int offset, int length)
{
    return 0 <= offset && 0 <= length && offset <= blob.length()
        && length <= blob.length() - offset;
}

// Calls `visit(bufferBytes, rangeOffset, n)` for each piece of the data
// range [offset, offset + length), in order.
template <class VISITOR>
void forEachPiece(const Blob &blob, int offset, int length, VISITOR visit)
{
    if (length <= 0) {
        return;
    }
    Location at = locate(blob, offset);
    int      inBuffer = offset - at.d_prefix;
    int      done = 0;
    while (done < length) {
        const BlobBuffer &buffer = blob.buffer(at.d_index);
        const int n = std::min(buffer.size() - inBuffer, length - done);
        if (n > 0) {
            visit(buffer.data() + inBuffer, done, n);
            done += n;
        }
        ++at.d_index;
        inBuffer = 0;
    }
}

}  // close unnamed namespace

void BlobUtil::append(Blob       *destination,
                      const Blob &source,
                      int         offset,
                      int         length)
{
    KYRS_ASSERT(isValidRange(source, offset, length));
    if (length <= 0 || !isValidRange(source, offset, length)) {
        return;
    }
    if (offset == 0 && length == source.length()
        && source.numDataBuffers() == 1 && destination != &source) {
        // A whole message of one buffer onto a chain whose buffers are all
        // data (the usual append of a built message): one share, no walk.
        if (destination->length() != destination->totalSize()
            || destination->numBuffers() != destination->numDataBuffers()) {
            destination->trimLastDataBuffer();
            destination->removeUnusedBuffers();
        }
        destination->appendDataBuffer(slice(source.buffer(0), 0, length));
        return;
    }
    destination->trimLastDataBuffer();
    destination->removeUnusedBuffers();
    // Indices into `source` stay valid when it is the destination: only
    // data buffers remain, and new ones go after them.
    Location at = locate(source, offset);
    int      inBuffer = offset - at.d_prefix;
    int      remaining = length;
    while (remaining > 0) {
        const BlobBuffer &buffer = source.buffer(at.d_index);
        const int n = std::min(buffer.size() - inBuffer, remaining);
        if (n > 0) {
            BlobBuffer piece = slice(buffer, inBuffer, n);
            destination->appendDataBuffer(std::move(piece));
            remaining -= n;
        }
        ++at.d_index;
        inBuffer = 0;
    }
}

void BlobUtil::append(Blob *destination, const Blob &source)
{
    // A whole message of one buffer onto a chain whose buffers are all data
    // (a built message going out): the share and the chain's counters,
    // without the range checks and the frame of the general append.  The
    // checks alone need no frame: a source of several buffers (a shared
    // payload) goes on to the general append at the cost of a few
    // compares.
    if (source.numDataBuffers() == 1 && destination != &source) {
        // A message written right after the last one in the same buffer
        // widens the chain's last buffer here, with no call.  The widening
        // asks that all the chain's buffers be data itself, so the usual
        // append makes those tests once.
        if (destination->widenLastDataBuffer(source.buffer(0), source.length())) {
            return;
        }
        if (destination->length() == destination->totalSize()
            && destination->numBuffers() == destination->numDataBuffers()) {
            appendOnlyBuffer(destination, source);
            return;
        }
    }
    append(destination, source, 0, source.length());
}

void BlobUtil::appendBytes(Blob *destination, const char *bytes, int length)
{
    KYRS_ASSERT(0 <= length);
    if (length <= 0) {
        return;
    }
    const int at = destination->length();
    destination->setLength(at + length);
    // A factory that failed (already reported) may leave less room.
    const int n = std::min(length, destination->length() - at);
    const int pre = destination->length() - destination->lastDataBufferLength();
    if (n > 0 && pre <= at) {
        // All in the last data buffer, the usual case for small appends:
        // no walk from the first buffer.
        const BlobBuffer &last =
            destination->buffer(destination->numDataBuffers() - 1);
        std::memcpy(last.data() + (at - pre), bytes, std::size_t(n));
        return;
    }
    copyIn(destination, at, bytes, n);
}

void BlobUtil::appendCopy(Blob *destination, const Blob &source)
{
    KYRS_ASSERT(destination != &source);
    const int numBuffers = source.numDataBuffers();
    for (int i = 0; i < numBuffers; ++i) {
        const int length = i + 1 == numBuffers ? source.lastDataBufferLength()
                                               : source.buffer(i).size();
        appendBytes(destination, source.buffer(i).data(), length);
    }
}

void BlobUtil::insert(Blob       *destination,
                      int         offset,
                      const Blob &source,
                      int         length)
{
    KYRS_ASSERT(isValidRange(*destination, offset, 0));
    KYRS_ASSERT(isValidRange(source, 0, length));
    if (!isValidRange(*destination, offset, 0)
        || !isValidRange(source, 0, length)) {
        return;
    }
    Blob result(kyrma::DefaultAllocator::instance());
    append(&result, *destination, 0, offset);
    append(&result, source, 0, length);
    append(&result, *destination, offset, destination->length() - offset);
    *destination = result;
}

void BlobUtil::erase(Blob *blob, int offset, int length)
{
    KYRS_ASSERT(0 <= offset && 0 <= length);
    if (length <= 0 || offset < 0 || offset >= blob->length()) {
        return;
    }
    const int finalLength = blob->length() - std::min(length,
                                                      blob->length() - offset);
    Location at = locate(*blob, offset);
    // `remaining` bytes are to go from the start of buffer `at.d_index`.
    int remaining = std::min(length, blob->length() - offset);
    const int head = offset - at.d_prefix;
    if (head > 0) {
        BlobBuffer first = slice(blob->buffer(at.d_index), 0, head);
        blob->insertBuffer(at.d_index, std::move(first));
        at.d_prefix += head;
        ++at.d_index;
        remaining += head;
    }
    {
        // The buffers wholly inside the range and before the data's last
        // buffer go in one removal: taking them one by one from the front
        // of a long chain shifts the rest once per buffer.
        const int last  = blob->numDataBuffers() - 1;
        int       count = 0;
        int       bytes = 0;
        while (at.d_index + count < last && remaining - bytes > 0) {
            const int size = blob->buffer(at.d_index + count).size();
            if (size > remaining - bytes) {
                break;
            }
            bytes += size;
            ++count;
        }
        blob->removeBuffers(at.d_index, count);
        remaining -= bytes;
    }
    while (remaining > 0) {
        const int inBuffer = dataPart(*blob, at.d_index, at.d_prefix);
        if (remaining >= inBuffer) {
            blob->removeBuffer(at.d_index);  // wholly inside the range
            remaining -= inBuffer;
            continue;
        }
        const BlobBuffer &cut = blob->buffer(at.d_index);
        BlobBuffer rest = slice(cut, remaining, cut.size() - remaining);
        blob->replaceBuffer(at.d_index, std::move(rest));
        remaining = 0;
    }
    if (blob->length() != finalLength) {
        // The cut buffer was the last data buffer and not full: its slice
        // counted its unused bytes as data.
        blob->setLength(finalLength);
    }
}

void BlobUtil::copyOut(char *destination, const Blob &blob, int length)
{
    copyOut(destination, blob, 0, length);
}

void BlobUtil::copyOut(char       *destination,
                       const Blob &blob,
                       int         offset,
                       int         length)
{
    KYRS_ASSERT(isValidRange(blob, offset, length));
    if (!isValidRange(blob, offset, length)) {
        return;
    }
    forEachPiece(blob, offset, length,
                 [destination](const char *bytes, int at, int n) {
                     std::memcpy(destination + at, bytes, std::size_t(n));
                 });
}

void BlobUtil::copyIn(Blob       *blob,
                      int         offset,
                      const char *source,
                      int         length)
{
    KYRS_ASSERT(isValidRange(*blob, offset, length));
    if (!isValidRange(*blob, offset, length)) {
        return;
    }
    forEachPiece(*blob, offset, length,
                 [source](const char *bytes, int at, int n) {
                     std::memcpy(const_cast<char *>(bytes), source + at,
                                 std::size_t(n));
                 });
}

void BlobUtil::copy(Blob       *destination,
                    int         destinationOffset,
                    const Blob &source,
                    int         sourceOffset,
                    int         length)
{
    KYRS_ASSERT(isValidRange(*destination, destinationOffset, length));
    KYRS_ASSERT(isValidRange(source, sourceOffset, length));
    if (length <= 0 || !isValidRange(*destination, destinationOffset, length)
        || !isValidRange(source, sourceOffset, length)) {
        return;
    }
    if (destination == &source) {
        // Ranges of one blob may overlap.
        std::vector<char> bytes(static_cast<std::size_t>(length));
        copyOut(bytes.data(), source, sourceOffset, length);
        copyIn(destination, destinationOffset, bytes.data(), length);
        return;
    }
    forEachPiece(source, sourceOffset, length,
                 [&](const char *bytes, int at, int n) {
                     copyIn(destination, destinationOffset + at, bytes, n);
                 });
}

const char *BlobUtil::contiguousOrCopy(char       *destination,
                                       int         length,
                                       const Blob &blob)
{
    KYRS_ASSERT(isValidRange(blob, 0, length));
    for (int i = 0; i < blob.numDataBuffers(); ++i) {
        const BlobBuffer &buffer = blob.buffer(i);
        if (buffer.size() > 0) {
            if (buffer.size() >= length) {
                return buffer.data();
            }
            break;
        }
    }
    copyOut(destination, blob, length);
    return destination;
}

namespace {

template <class STRING>
void copyDataToString(STRING *string, const Blob &blob)
{
    const int length = blob.length();
    if (length == 0) {
        string->clear();
        return;
    }
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::instance();
    char *temporary = static_cast<char *>(allocator->allocate(length));
    struct Free {
        kyrma::Allocator *d_allocator_p;
        char             *d_block_p;
        ~Free() { d_allocator_p->deallocate(d_block_p); }
    } guard = {allocator, temporary};
    const char *bytes = BlobUtil::contiguousOrCopy(temporary, length, blob);
    string->assign(bytes, std::size_t(length));
}

}  // close unnamed namespace

void BlobUtil::copyToString(std::string *string, const Blob &blob)
{
    copyDataToString(string, blob);
}

void BlobUtil::copyToString(std::pmr::string *string, const Blob &blob)
{
    copyDataToString(string, blob);
}

void BlobUtil::getWritableArea(char             **area,
                               int               *areaLength,
                               Blob              *blob,
                               BlobBufferFactory *factory)
{
    if (blob->length() == blob->totalSize()) {
        BlobBuffer buffer;
        factory->allocate(&buffer);
        blob->appendBuffer(std::move(buffer));
    }
    // Empty buffers (capacity of size 0, as an empty data buffer leaves)
    // are passed over, so that the area is never empty: a producer that
    // fills areas until it is done always gets on.  One with room exists,
    // since the data is shorter than the total size.
    int index = blob->length() > 0 ? blob->numDataBuffers() - 1 : 0;
    int used  = blob->lastDataBufferLength();
    while (blob->buffer(index).size() == used) {
        ++index;
        used = 0;
    }
    const BlobBuffer &buffer = blob->buffer(index);
    *area       = buffer.data() + used;
    *areaLength = buffer.size() - used;
}

std::ostream &BlobUtil::write(std::ostream &stream, const Blob &blob)
{
    forEachPiece(blob, 0, blob.length(),
                 [&stream](const char *bytes, int, int n) {
                     stream.write(bytes, n);
                 });
    return stream;
}

std::ostream &BlobUtil::hexDump(std::ostream &stream,
                                const Blob   &blob,
                                int           offset,
                                int           length)
{
    if (blob.length() == 0 || offset < 0 || offset >= blob.length()
        || length <= 0) {
        return stream;
    }
    length = std::min(length, blob.length() - offset);

    // Up to 32 pieces on the stack, more from the default allocator.
    static const int          k_LOCAL = 32;
    kemb::PrintUtil::Segment  local[k_LOCAL];
    std::pmr::vector<kemb::PrintUtil::Segment> more(
                                         kyrma::DefaultAllocator::instance());
    int count = 0;
    forEachPiece(blob, offset, length,
                 [&](const char *bytes, int, int n) {
                     const kemb::PrintUtil::Segment piece(bytes,
                                                          std::size_t(n));
                     if (count < k_LOCAL) {
                         local[count] = piece;
                     }
                     else {
                         if (more.empty()) {
                             more.assign(local, local + k_LOCAL);
                         }
                         more.push_back(piece);
                     }
                     ++count;
                 });
    if (count <= k_LOCAL) {
        kemb::PrintUtil::hexDump(stream, local, std::size_t(count));
    }
    else {
        kemb::PrintUtil::hexDump(stream, more.data(), more.size());
    }
    return stream;
}

std::ostream &BlobUtil::hexDump(std::ostream &stream, const Blob &blob)
{
    return hexDump(stream, blob, 0, blob.length());
}

}  // namespace kuwb
