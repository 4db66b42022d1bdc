#ifndef INCLUDED_TUCA_STREAMARCHIVEREADER
#define INCLUDED_TUCA_STREAMARCHIVEREADER

// What every archive reader over a stream buffer shares: the buffer it
// owns, the base position (where the reader was made: for a file, the
// first byte after its prefix; for inline text, 0), the position after the
// last seek or read, and the end of the item area.  Positions given out are
// counted from the base.  The encodings derive from it and add `read`.
//
// The end is measured once, when the reader is made (the files are not
// written while they are read), so that a reader can refuse a count or a
// length that the bytes left cannot hold before it allocates anything;
// when the stream cannot seek to its end, the end is unknown and
// `remainingBytes` answers the largest number.
//
// Thread safety: one thread at a time (the data layer's reader thread).
//
//   class MyReader : public tuca::StreamArchiveReader { ... read ... };

#include <tucp_archivereader.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <streambuf>

namespace kyrma {
class Allocator;
}

namespace tuca {

class StreamArchiveReader : public tucp::ArchiveReader {
  public:
    typedef kyrma::ManagedPtr<std::streambuf> StreamBufPtr;

    // The remaining bytes when the end is unknown.
    static constexpr std::int64_t k_UNKNOWN_END = INT64_MAX;

    StreamArchiveReader(const StreamArchiveReader &)            = delete;
    StreamArchiveReader &operator=(const StreamArchiveReader &) = delete;
    ~StreamArchiveReader() override;

    // Direction 0 from the base, 1 from the current position, 2 from the
    // end; the new position, negative on failure.
    std::int64_t seek(std::int64_t offset, int direction) override;

    // To `position` from the base; the new position, negative on failure.
    std::int64_t seekPosition(std::int64_t position) override;

  protected:
    // Takes `buffer` (which stands at the first item) and the allocator
    // (null: the default).
    StreamArchiveReader(StreamBufPtr buffer, kyrma::Allocator *allocator);

    std::streambuf   *streamBuf() const { return d_streamBuf.get(); }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // The bytes between the stream's current position and the end of the
    // item area (0 when past it), or `k_UNKNOWN_END`.
    std::int64_t remainingBytes() const;

    // The position after the last seek or read, from the base.
    std::int64_t position() const { return d_position - d_basePosition; }

    // Asks the stream for its position, keeps it and returns it from the
    // base: what a successful `read` returns.
    std::int64_t finishRead();

  private:
    kyrma::Allocator *d_allocator_p;
    StreamBufPtr      d_streamBuf;
    std::int64_t      d_basePosition;
    std::int64_t      d_position;
    std::int64_t      d_endPosition;   // absolute, or -1: unknown
};

}  // namespace tuca

#endif
