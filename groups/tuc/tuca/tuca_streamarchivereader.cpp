/*
 * Keeps absolute stream positions inside and hands out positions counted from where the reader was
 * made. The constructor measures the end by seeking there and back, so that derived readers can
 * compare a length with the bytes left. Seeks and finished reads refresh the stored position.
 */
#include <tuca_streamarchivereader.h>

#include <kyrma_defaultallocator.h>

#include <ios>

namespace tuca {
namespace {

const std::ios_base::openmode k_IN = std::ios_base::in;

std::int64_t tell(std::streambuf *buffer)
{
    return std::int64_t(buffer->pubseekoff(0, std::ios_base::cur, k_IN));
}

}  // namespace

// Members are initialized in declaration order, so the buffer is already in place when `tell` asks
// it for the base position.
StreamArchiveReader::StreamArchiveReader(StreamBufPtr      buffer,
                                         kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_streamBuf(std::move(buffer))
, d_basePosition(tell(d_streamBuf.get()))
, d_position(d_basePosition)
, d_endPosition(-1)
{
    if (d_basePosition < 0) {
        return;
    }
    const std::int64_t end =
        std::int64_t(d_streamBuf->pubseekoff(0, std::ios_base::end, k_IN));
    // The end is kept only if the stream also got back to the base. With base 16 and end 116,
    // `remainingBytes` starts at 100.
    if (end >= d_basePosition
        && std::int64_t(d_streamBuf->pubseekpos(d_basePosition, k_IN))
               == d_basePosition) {
        d_endPosition = end;
    }
}

StreamArchiveReader::~StreamArchiveReader() = default;

std::int64_t StreamArchiveReader::seek(std::int64_t offset, int direction)
{
    switch (direction) {
      case e_BEGINNING:
        d_position =
            std::int64_t(d_streamBuf->pubseekpos(d_basePosition + offset, k_IN));
        break;
      case e_CURRENT:
        d_position = std::int64_t(
                       d_streamBuf->pubseekoff(offset, std::ios_base::cur, k_IN));
        break;
      case e_END:
        d_position = std::int64_t(
                       d_streamBuf->pubseekoff(offset, std::ios_base::end, k_IN));
        break;
      default:
        d_position = -1;   // the stream library knows no other direction
    }
    // A failed seek stores -1, so with base 16 the result is -17: callers must test for a negative
    // number, not for -1.
    return d_position - d_basePosition;
}

std::int64_t StreamArchiveReader::seekPosition(std::int64_t position)
{
    d_position =
        std::int64_t(d_streamBuf->pubseekpos(d_basePosition + position, k_IN));
    return d_position - d_basePosition;
}

std::int64_t StreamArchiveReader::remainingBytes() const
{
    if (d_endPosition < 0) {
        return k_UNKNOWN_END;
    }
    const std::int64_t here = tell(d_streamBuf.get());
    if (here < 0) {
        return k_UNKNOWN_END;
    }
    return here < d_endPosition ? d_endPosition - here : 0;
}

std::int64_t StreamArchiveReader::finishRead()
{
    d_position = tell(d_streamBuf.get());
    return d_position - d_basePosition;
}

}  // namespace tuca
