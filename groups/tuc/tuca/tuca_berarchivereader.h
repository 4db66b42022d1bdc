#ifndef INCLUDED_TUCA_BERARCHIVEREADER
#define INCLUDED_TUCA_BERARCHIVEREADER

// The reader of the BER encoding (tuca_berarchivewriter.h): one BER
// element per item, decoded by one BER decoder (kofber_berdecoder.h) kept
// for the reader's life, with nesting up to `k_MAX_DEPTH` elements, arrays
// up to `k_MAX_SEQUENCE_SIZE` entries ("Array size exceeds the limit") and
// unknown tags skipped: an item whose selection tag is unknown reads as an
// undefined item, a field of unknown tag is left at its default.
//
// Files are outside input.  The decoder grows arrays one entry at a time
// as the entries' bytes arrive, so a huge announced array allocates
// nothing it has not read, and it recurses once per element level, within
// the codec layer's measured ceiling (kofber_codeclimits.h).  A failed item
// returns position 0, leaves the last position unchanged and is logged
// with the decoder's first message; the item holds what was decoded.
//
// Thread safety: one thread at a time (the data layer's reader thread).
//
//   tuca::BerArchiveReader reader(std::move(fileBuffer), allocator);
//   std::int64_t position = reader.read(&item);   // 0: failed

#include <tuca_streamarchivereader.h>

#include <kofber_berdecoder.h>
#include <kofber_berdecoderoptions.h>

#include <cstdint>
#include <string_view>

namespace tuca {

class BerArchiveReader : public StreamArchiveReader {
  public:
    static constexpr int k_MAX_DEPTH         = 999;
    static constexpr int k_MAX_SEQUENCE_SIZE = 8388608;

    // A reader of `buffer`, which stands at the first item and which it
    // owns; allocator null: the default.
    explicit BerArchiveReader(StreamBufPtr      buffer,
                              kyrma::Allocator *allocator = nullptr);
    ~BerArchiveReader() override;

    // Decodes the next item into `*item`; the position after it, or 0.
    std::int64_t read(nyqt::ArchiveItem *item) override;

    // The decoder's messages about the last `read` (empty after success).
    std::string_view lastMessages() const;

    // The decoder options: depth 999, arrays 8388608, unknown elements
    // skipped, no tracing.
    static kofber::BerDecoderOptions decoderOptions();

    // The factory's maker of this reader.
    static kyrma::ManagedPtr<tucp::ArchiveReader> make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

  private:
    const kofber::BerDecoderOptions d_options;
    kofber::BerDecoder              d_decoder;
};

}  // namespace tuca

#endif
