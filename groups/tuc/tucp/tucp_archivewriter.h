#ifndef INCLUDED_TUCP_ARCHIVEWRITER
#define INCLUDED_TUCP_ARCHIVEWRITER

// The codec protocol on the writing side of a trace archive: an encoding
// appends one archive item at a time to its stream, each encoded on its
// own and self-delimiting, in the order received.  The file prefix that
// names the encoding is written before the writer is made
// (tucp_archivefactory.h).  A writer owns its stream buffer; destroying the
// writer destroys the buffer, which flushes and closes the file.
//
// `write` reports whether the item's bytes reached the stream: once a
// write has failed, the stream holds a torn item, and whatever is written
// behind it no longer reads back, so callers stop writing.
//
// Thread safety: one thread at a time (the archive's writer thread).
//
//   if (0 != writer->write(item)) { /* stop writing this archive */ }

namespace nyqt {
class ArchiveItem;
}

namespace tucp {

class ArchiveWriter {
  public:
    virtual ~ArchiveWriter();

    // Appends the encoding of `item` to the stream.  Returns 0, or
    // non-zero when the stream did not take all of it (the item is lost and
    // the stream may end in part of it).
    virtual int write(const nyqt::ArchiveItem &item) = 0;
};

}  // namespace tucp

#endif
