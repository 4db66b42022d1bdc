/*
 * Presents a blob's separate buffers to std::streambuf as one run of bytes by pointing the get
 * area at the data part of one buffer at a time. The base class serves bytes from that area, and
 * the overrides here step in when it runs out or the position has to move. The absolute position
 * is stored nowhere: it is d_prefix plus the offset in the get area, so d_bufferIndex, d_prefix
 * and the area have to change together.
 */
#include <kuwb_inblobstreambuf.h>

#include <kuwb_blob.h>

#include <kemsb_streambufutil.h>

#include <algorithm>
#include <cstring>

namespace kuwb {

InBlobStreamBuf::InBlobStreamBuf(const Blob *blob)
: d_blob_p(blob)
, d_bufferIndex(0)
, d_prefix(0)
{
    setPosition(0);
}

InBlobStreamBuf::~InBlobStreamBuf() = default;

int InBlobStreamBuf::position() const
{
    return d_prefix + static_cast<int>(gptr() - eback());
}

int InBlobStreamBuf::currentDataPart() const
{
    // A buffer can be larger than the data in it: with two 4-byte buffers and a length of 6, the
    // second gives min(4, 6 - 4) = 2.
    const int size = d_blob_p->buffer(d_bufferIndex).size();
    return std::max(0, std::min(size, d_blob_p->length() - d_prefix));
}

void InBlobStreamBuf::setGetArea(int offset)
{
    char *begin = d_blob_p->buffer(d_bufferIndex).data();
    setg(begin, begin + offset, begin + currentDataPart());
}

void InBlobStreamBuf::setPosition(int position)
{
    const int length = d_blob_p->length();
    if (length == 0) {
        d_bufferIndex = 0;
        d_prefix = 0;
        setg(nullptr, nullptr, nullptr);
        return;
    }
    // The end needs its own case: the forward loop below would step past the last data buffer when
    // the data fills it exactly.
    if (position == length) {
        d_bufferIndex = d_blob_p->numDataBuffers() - 1;
        d_prefix = length - d_blob_p->lastDataBufferLength();
    }
    else {
        while (position < d_prefix) {
            --d_bufferIndex;
            d_prefix -= d_blob_p->buffer(d_bufferIndex).size();
        }
        // An empty buffer is passed over, because position >= d_prefix + 0 holds for it.
        while (position >= d_prefix + d_blob_p->buffer(d_bufferIndex).size()) {
            d_prefix += d_blob_p->buffer(d_bufferIndex).size();
            ++d_bufferIndex;
        }
    }
    setGetArea(position - d_prefix);
}

InBlobStreamBuf::int_type InBlobStreamBuf::underflow()
{
    const int at = position();
    if (at >= d_blob_p->length()) {
        return traits_type::eof();
    }
    // After the "abc" of "abc", "def", at is 3, which already belongs to the next buffer:
    // setPosition(3) gives index 1 and prefix 3.
    if (gptr() == egptr()) {
        setPosition(at);
    }
    return traits_type::to_int_type(*gptr());
}

std::streamsize InBlobStreamBuf::xsgetn(char_type      *destination,
                                        std::streamsize count)
{
    std::streamsize copied = 0;
    while (copied < count) {
        std::streamsize available = egptr() - gptr();
        if (available == 0) {
            // Short of the data length, underflow leaves at least one byte in the get area, so the
            // loop always advances.
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
            available = egptr() - gptr();
        }
        const std::streamsize n = std::min(available, count - copied);
        std::memcpy(destination + copied, gptr(), std::size_t(n));
        gbump(static_cast<int>(n));
        copied += n;
    }
    return copied;
}

std::streamsize InBlobStreamBuf::showmanyc()
{
    return d_blob_p->length() - position();
}

InBlobStreamBuf::int_type InBlobStreamBuf::pbackfail(int_type c)
{
    const int at = position();
    if (at == 0) {
        return traits_type::eof();
    }
    // The byte before the read position, which may sit in an earlier buffer
    // (empty buffers in between are skipped).
    int index = d_bufferIndex;
    // The search uses local copies so that a refused character leaves the members alone. At
    // position 3 of "abc", "def", 2 < 3 leads to index 0 and prefix 0, and the byte compared is
    // data()[2], 'c'.
    int prefix = d_prefix;
    while (at - 1 < prefix) {
        --index;
        prefix -= d_blob_p->buffer(index).size();
    }
    const char previous = d_blob_p->buffer(index).data()[at - 1 - prefix];
    const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
    if (!isEof && !traits_type::eq(traits_type::to_char_type(c), previous)) {
        // Writing it would change bytes that other blobs may share.
        return traits_type::eof();
    }
    d_bufferIndex = index;
    d_prefix = prefix;
    setGetArea(at - 1 - prefix);
    return isEof ? traits_type::not_eof(c)
                 : traits_type::to_int_type(previous);
}

InBlobStreamBuf::pos_type
InBlobStreamBuf::seekoff(off_type                offset,
                         std::ios_base::seekdir  direction,
                         std::ios_base::openmode mode)
{
    const pos_type invalid(off_type(-1));
    // Both bits together are refused too. That is pubseekoff's default mode, so a direct caller
    // has to pass in explicitly.
    if ((mode & (std::ios_base::in | std::ios_base::out))
        != std::ios_base::in) {
        return invalid;
    }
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

InBlobStreamBuf::pos_type
InBlobStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode)
{
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

std::streamsize InBlobStreamBuf::xsputn(const char_type *, std::streamsize)
{
    return 0;
}

}  // namespace kuwb
