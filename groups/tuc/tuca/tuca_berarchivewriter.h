#ifndef INCLUDED_TUCA_BERARCHIVEWRITER
#define INCLUDED_TUCA_BERARCHIVEWRITER

// The writer of the BER encoding of trace archives (files begin
// "TUCBER1#"): each item is one complete BER encoding of the archive item
// by the BER encoder (kofber_berencoder.h), items back to back.  The item
// is a SEQUENCE (30 80) holding the choice's tag-0 wrapper (A0 80) and the
// selection under its id's context tag; fields follow under their ids'
// context tags, every constructed element with indefinite length and
// end-of-contents octets, empty lists written, dates and times in the
// encoder's binary forms.  The encoder syncs the stream buffer after each
// item, so each reaches the file when it is written.
//
// Thread safety: one thread at a time (the archive's writer thread).
//
//   tuca::BerArchiveWriter writer(std::move(fileBuffer), allocator);
//   writer.write(item);

#include <tucp_archivewriter.h>

#include <kofber_berencoderoptions.h>

#include <kyrma_managedptr.h>

#include <streambuf>

namespace kyrma {
class Allocator;
}

namespace tuca {

class BerArchiveWriter : public tucp::ArchiveWriter {
  public:
    typedef kyrma::ManagedPtr<std::streambuf> StreamBufPtr;

    // A writer to `buffer`, which it owns; allocator null: the default.
    explicit BerArchiveWriter(StreamBufPtr      buffer,
                              kyrma::Allocator *allocator = nullptr);
    BerArchiveWriter(const BerArchiveWriter &)            = delete;
    BerArchiveWriter &operator=(const BerArchiveWriter &) = delete;
    ~BerArchiveWriter() override;

    // Appends the encoding of `item` and syncs; 0, or non-zero when the
    // encoder or the stream failed.
    int write(const nyqt::ArchiveItem &item) override;

    // The encoder options of every item: empty arrays written, dates and
    // times binary, 3 fraction digits, conformance 10500, no tracing.
    static kofber::BerEncoderOptions encoderOptions();

    // The factory's maker of this writer.
    static kyrma::ManagedPtr<tucp::ArchiveWriter> make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

  private:
    kyrma::Allocator               *d_allocator_p;
    StreamBufPtr                    d_streamBuf;
    const kofber::BerEncoderOptions d_options;
};

}  // namespace tuca

#endif
