#ifndef INCLUDED_TUCP_ARCHIVEREADER
#define INCLUDED_TUCP_ARCHIVEREADER

// The codec protocol on the reading side of a trace archive: positions in
// the item area and the decoding of one item after another.  Every
// position is a byte offset counted from the reader's base, the stream
// position when the reader was made (for a file, the first byte after its
// prefix; for inline XML text, 0): 0 is the start of the first item and
// `seek(0, e_END)` is the size of the item area.  A failed seek returns a
// negative number.  Every item takes at least one byte, so `read`
// returning 0 means the item could not be decoded.
//
// How a reading loop drives it: `size = seek(0, e_END)`, `seek(0,
// e_BEGINNING)`, then `read` until the returned position equals `size`
// (or is 0: failure).
//
// Thread safety: one thread at a time (the data layer's reader thread).
//
//   std::int64_t size = reader->seek(0, tucp::ArchiveReader::e_END);
//   reader->seek(0, tucp::ArchiveReader::e_BEGINNING);
//   while (reader->read(&item) != size) { ... }

#include <cstdint>

namespace nyqt {
class ArchiveItem;
}

namespace tucp {

class ArchiveReader {
  public:
    // The directions of `seek`, as the stream library numbers them.
    enum Direction { e_BEGINNING = 0, e_CURRENT = 1, e_END = 2 };

    virtual ~ArchiveReader();

    // Moves by `offset` from the base (`e_BEGINNING`), the current
    // position or the end; returns the new position, negative on failure.
    virtual std::int64_t seek(std::int64_t offset, int direction) = 0;

    // Moves to `position` (one returned earlier); returns the new position,
    // negative on failure.
    virtual std::int64_t seekPosition(std::int64_t position) = 0;

    // Decodes the next item into `*item`; returns the position after it, or
    // 0 when it could not be decoded.
    virtual std::int64_t read(nyqt::ArchiveItem *item) = 0;
};

}  // namespace tucp

#endif
