/*
 * Writes a character stream into a blob's buffers, starting at the blob's current length. The put
 * area covers one whole buffer, including room beyond the data length, and overflow moves to the
 * next buffer or makes the blob grow. Bytes stored in the put area are not counted in the blob's
 * length until sync raises it, which seeking and destruction also do. Anyone reading the blob
 * while the stream buffer is alive has to sync first.
 */
#include <kuwb_outblobstreambuf.h>

#include <kuwb_blob.h>

#include <kemsb_streambufutil.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace kuwb {

OutBlobStreamBuf::OutBlobStreamBuf(Blob *blob)
: d_blob_p(blob)
, d_bufferIndex(0)
, d_prefix(0)
{
    setPosition(blob->length());
}

OutBlobStreamBuf::~OutBlobStreamBuf()
{
    // This may still set the blob's length, so the blob must outlive the stream buffer.
    sync();
}

int OutBlobStreamBuf::position() const
{
    return d_prefix + static_cast<int>(pptr() - pbase());
}

void OutBlobStreamBuf::setPosition(int position)
{
    if (d_blob_p->totalSize() == 0) {
        d_bufferIndex = 0;
        d_prefix = 0;
        setp(nullptr, nullptr);
        return;
    }
    const int last = d_blob_p->numBuffers() - 1;
    while (position < d_prefix) {
        --d_bufferIndex;
        d_prefix -= d_blob_p->buffer(d_bufferIndex).size();
    }
    // The walk stops at the last buffer even when position is its end. The put area then has no
    // room, and the next write goes to overflow.
    while (d_bufferIndex < last
           && position >= d_prefix + d_blob_p->buffer(d_bufferIndex).size()) {
        d_prefix += d_blob_p->buffer(d_bufferIndex).size();
        ++d_bufferIndex;
    }
    const BlobBuffer &buffer = d_blob_p->buffer(d_bufferIndex);
    setp(buffer.data(), buffer.data() + buffer.size());
    // setp puts the write position at the buffer's start, so it has to be moved on afterwards.
    pbump(position - d_prefix);
}

OutBlobStreamBuf::int_type OutBlobStreamBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    if (pptr() == epptr()) {
        const int end = d_blob_p->numBuffers() == 0
                      ? 0
                      : d_prefix + d_blob_p->buffer(d_bufferIndex).size();
        if (end >= d_blob_p->totalSize()) {
            if (end == INT_MAX) {
                return traits_type::eof();  // a blob's length is an int
            }
            // The extra byte makes the blob add room, and the new length already counts the
            // character stored below.
            d_blob_p->setLength(end + 1);
            if (d_blob_p->totalSize() <= end) {
                return traits_type::eof();  // no buffer to be had
            }
        }
        setPosition(end);
        if (pptr() == epptr()) {
            return traits_type::eof();  // only empty buffers follow
        }
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize OutBlobStreamBuf::xsputn(const char_type *source,
                                         std::streamsize  count)
{
    std::streamsize written = 0;
    while (written < count) {
        const std::streamsize room = epptr() - pptr();
        if (room == 0) {
            // overflow stores one byte and opens the next buffer, and memcpy fills the rest.
            // Writing 10 bytes to an empty blob that grows by 4-byte buffers goes 1 + 3, 1 + 3, 1
            // + 1; the length is then 9 until sync makes it 10.
            if (traits_type::eq_int_type(
                    overflow(traits_type::to_int_type(source[written])),
                    traits_type::eof())) {
                break;
            }
            ++written;
            continue;
        }
        const std::streamsize n = std::min(room, count - written);
        std::memcpy(pptr(), source + written, std::size_t(n));
        pbump(static_cast<int>(n));
        written += n;
    }
    return written;
}

int OutBlobStreamBuf::sync()
{
    const int at = position();
    // The length is only ever raised: after seeking back to overwrite earlier bytes, the data
    // behind the write position stays.
    if (at > d_blob_p->length()) {
        d_blob_p->setLength(at);
    }
    return 0;
}

OutBlobStreamBuf::pos_type
OutBlobStreamBuf::seekoff(off_type                offset,
                          std::ios_base::seekdir  direction,
                          std::ios_base::openmode mode)
{
    const pos_type invalid(off_type(-1));
    if ((mode & (std::ios_base::in | std::ios_base::out))
        != std::ios_base::out) {
        return invalid;
    }
    // Bytes written but not yet counted must enter the length first, since it is the base for
    // seeks from the end.
    sync();
    const off_type target = kemsb::StreamBufUtil::seekTarget(
                                                        offset,
                                                        direction,
                                                        position(),
                                                        d_blob_p->length());
    if (target < 0) {
        return invalid;
    }
    setPosition(static_cast<int>(target));
    return pos_type(target);
}

OutBlobStreamBuf::pos_type
OutBlobStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode)
{
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

std::streamsize OutBlobStreamBuf::xsgetn(char_type *, std::streamsize)
{
    return 0;
}

}  // namespace kuwb
