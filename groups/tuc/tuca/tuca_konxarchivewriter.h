#ifndef INCLUDED_TUCA_KONXARCHIVEWRITER
#define INCLUDED_TUCA_KONXARCHIVEWRITER

// The writer of the KONX encoding of trace archives (files begin
// "TUCKONX1#"), through the KONX byte stream (konx_outstream.h): each item
// is its selection id as int16 (FF FF for an undefined item) and then its
// fields in id order at version 1, with no length or separator around it.
//
// - Cookies are int32, timestamps, codes and the 64-bit values int64,
//   texts a KONX length and the bytes, reals float64, booleans int8.
// - An argument (and an object member) is its cookie, an int8 null flag (1:
//   no value, 0: a value follows) and the value; a value is its int16
//   selection id (-1: none) and its content.  Lists are a KONX length (one
//   byte below 128, else four with the top bit set) and their elements.
// - Dates are the int24 serial day, times int32 milliseconds (microseconds
//   are dropped), datetimes both; the zoned forms add the int32 offset.
//
// Nothing is flushed after an item.
//
// Thread safety: one thread at a time (the archive's writer thread).
//
//   tuca::KonxArchiveWriter writer(std::move(fileBuffer), allocator);
//   writer.write(item);

#include <tucp_archivewriter.h>

#include <kyrma_managedptr.h>

#include <streambuf>

namespace kyrma {
class Allocator;
}

namespace tuca {

class KonxArchiveWriter : public tucp::ArchiveWriter {
  public:
    typedef kyrma::ManagedPtr<std::streambuf> StreamBufPtr;

    // A writer to `buffer`, which it owns; allocator null: the default.
    explicit KonxArchiveWriter(StreamBufPtr      buffer,
                               kyrma::Allocator *allocator = nullptr);
    KonxArchiveWriter(const KonxArchiveWriter &)            = delete;
    KonxArchiveWriter &operator=(const KonxArchiveWriter &) = delete;
    ~KonxArchiveWriter() override;

    // Appends the encoding of `item`; 0, or non-zero when the stream did
    // not take all of it.
    int write(const nyqt::ArchiveItem &item) override;

    // The factory's maker of this writer.
    static kyrma::ManagedPtr<tucp::ArchiveWriter> make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

  private:
    kyrma::Allocator *d_allocator_p;
    StreamBufPtr      d_streamBuf;
};

}  // namespace tuca

#endif
