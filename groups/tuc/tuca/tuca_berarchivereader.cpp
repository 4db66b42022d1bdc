#include <tuca_berarchivereader.h>

#include <nyqt_archiveitem.h>

#include <kivl_log.h>

#include <kyrma_defaultallocator.h>

#include <string>

namespace tuca {
namespace {

KIVL_LOG_SET_CATEGORY("TUCA.BERARCHIVEREADER");

// The decoder's first line: the message, without the path that follows.
std::string_view firstLine(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

}  // namespace

kofber::BerDecoderOptions BerArchiveReader::decoderOptions()
{
    kofber::BerDecoderOptions options;
    options.setMaxDepth(k_MAX_DEPTH);
    options.setTraceLevel(0);
    options.setMaxSequenceSize(k_MAX_SEQUENCE_SIZE);
    options.setSkipUnknownElements(true);
    return options;
}

BerArchiveReader::BerArchiveReader(StreamBufPtr      buffer,
                                   kyrma::Allocator *allocator)
: StreamArchiveReader(std::move(buffer), allocator)
, d_options(decoderOptions())
, d_decoder(&d_options, this->allocator())
{
}

BerArchiveReader::~BerArchiveReader() = default;

kyrma::ManagedPtr<tucp::ArchiveReader> BerArchiveReader::make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator)
{
    return kyrma::ManagedPtrUtil::make<BerArchiveReader>(
        kyrma::DefaultAllocator::orDefault(allocator), std::move(buffer),
        allocator);
}

std::string_view BerArchiveReader::lastMessages() const
{
    return d_decoder.loggedMessages();
}

std::int64_t BerArchiveReader::read(nyqt::ArchiveItem *item)
{
    if (0 != d_decoder.decode(streamBuf(), item)) {
        const std::string message(firstLine(d_decoder.loggedMessages()));
        KIVL_LOGF_ERROR("reading the BER archive item at byte %lld failed: %s",
                        static_cast<long long>(position()), message.c_str());
        return 0;
    }
    return finishRead();
}

}  // namespace tuca
