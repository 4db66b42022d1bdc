/*
 * Appends archive items to a stream buffer as BER. make builds the writer for the factory, and the
 * constructor takes over the buffer and fixes the encoder options once. write then sets up a new
 * encoder for each item over the same buffer and options, so only the bytes in the buffer carry
 * over from one item to the next.
 */
#include <tuca_berarchivewriter.h>

#include <nyqt_archiveitem.h>

#include <kofber_berencoder.h>

#include <kemma_localsequentialallocator.h>

#include <kyrma_defaultallocator.h>

namespace tuca {

kofber::BerEncoderOptions BerArchiveWriter::encoderOptions()
{
    kofber::BerEncoderOptions options;
    options.setEncodeEmptyArrays(true);
    options.setEncodeDateAndTimeTypesAsBinary(true);
    options.setDatetimeFractionalSecondPrecision(3);
    options.setKonVersionConformance(10500);
    options.setTraceLevel(0);
    return options;
}

BerArchiveWriter::BerArchiveWriter(StreamBufPtr      buffer,
                                   kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_streamBuf(std::move(buffer))
, d_options(encoderOptions())
{
}

BerArchiveWriter::~BerArchiveWriter() = default;

kyrma::ManagedPtr<tucp::ArchiveWriter> BerArchiveWriter::make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator)
{
    // The null case is resolved here because the writer object itself comes from this allocator;
    // the constructor resolves its own argument again.
    return kyrma::ManagedPtrUtil::make<BerArchiveWriter>(
        kyrma::DefaultAllocator::orDefault(allocator), std::move(buffer),
        allocator);
}

int BerArchiveWriter::write(const nyqt::ArchiveItem &item)
{
    // The encoder and its diagnostics live for one item only.
    kemma::LocalSequentialAllocator<2048> scratch(d_allocator_p);
    // The encoder gets the addresses of d_options and scratch; scratch is declared first so that
    // it is destroyed after the encoder.
    kofber::BerEncoder                    encoder(&d_options, &scratch);
    return encoder.encode(d_streamBuf.get(), item);
}

}  // namespace tuca
