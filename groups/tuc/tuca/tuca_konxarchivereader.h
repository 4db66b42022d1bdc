#ifndef INCLUDED_TUCA_KONXARCHIVEREADER
#define INCLUDED_TUCA_KONXARCHIVEREADER

// The reader of the KONX encoding (tuca_konxarchivewriter.h gives the
// byte forms), through the KONX byte stream (konx_instream.h), which
// checks every get: too few bytes, or a date, time or offset out of range,
// make the stream invalid.
//
// An item whose stream became invalid still returns the position after
// the bytes it consumed, as every KONX item does, so that a reading loop
// driven to the size of the item area ends; such an item holds what was
// read before and is logged with the reason.  Besides the stream's own
// checks the reader invalidates an item for a selection id it does not
// know (the item is left unchanged, the position is after the id), for a
// count of arguments, members or elements that the bytes left cannot hold
// (refused before anything is allocated), and for values nested deeper
// than `k_MAX_DEPTH`.
//
// Thread safety: one thread at a time (the data layer's reader thread).
//
//   tuca::KonxArchiveReader reader(std::move(fileBuffer), allocator);
//   std::int64_t position = reader.read(&item);

#include <tuca_streamarchivereader.h>

#include <cstdint>

namespace tuca {

class KonxArchiveReader : public StreamArchiveReader {
  public:
    // The deepest nesting of objects and arrays read.
    static constexpr int k_MAX_DEPTH = 999;

    // A reader of `buffer`, which stands at the first item and which it
    // owns; allocator null: the default.
    explicit KonxArchiveReader(StreamBufPtr      buffer,
                               kyrma::Allocator *allocator = nullptr);
    ~KonxArchiveReader() override;

    // Decodes the next item into `*item`; the position after the bytes
    // consumed.
    std::int64_t read(nyqt::ArchiveItem *item) override;

    // Whether the last `read` decoded its item completely.
    bool lastReadWasValid() const { return d_lastValid; }

    // The factory's maker of this reader.
    static kyrma::ManagedPtr<tucp::ArchiveReader> make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

  private:
    bool d_lastValid;
};

}  // namespace tuca

#endif
