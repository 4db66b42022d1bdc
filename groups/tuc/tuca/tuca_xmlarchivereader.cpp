/*
 * Turns XML text into archive items, one for each call of `read`. The characters up to the next
 * separator are moved from the stream buffer into memory, and a decoder made for that call fills
 * the item from them. Because the segment is taken out before decoding starts, a segment that
 * fails is already behind the stream, and the next call begins at the one after it.
 */
#include <tuca_xmlarchivereader.h>

#include <nyqt_archiveitem.h>

#include <kofxml_decoder.h>
#include <kofxml_decodercontexts.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_minireader.h>
#include <kofxml_readererror.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_memoutstreambuf.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <string>

namespace tuca {
namespace {

KIVL_LOG_SET_CATEGORY("TUCA.XMLARCHIVEREADER");

// The copy of the archive text that the reader reads, made before the
// stream buffer over it.
struct TextHolder {
    std::pmr::string d_text;
    TextHolder(std::string_view text, kyrma::Allocator *allocator)
    : d_text(text, allocator)
    {
    }
};

// Bases are constructed in the order listed, so `d_text` exists when its address is passed to the
// stream buffer, and it outlives that buffer on destruction. As an ordinary member it would be
// constructed after the buffer that points into it.
class OwnedTextStreamBuf : private TextHolder,
                           public kemsb::FixedMemInStreamBuf {
  public:
    OwnedTextStreamBuf(std::string_view text, kyrma::Allocator *allocator)
    : TextHolder(text, allocator)
    , kemsb::FixedMemInStreamBuf(d_text.data(), d_text.size())
    {
    }
};

// Copies from `in` to `out` through the next separator (included) or to
// the end.  A character that breaks a partial match may itself begin the
// separator, so it is matched again from the start; the separator's first
// character occurs in it only once, so that is the whole fallback.
void copySegment(std::streambuf *in, std::streambuf *out)
{
    typedef std::streambuf::traits_type Traits;
    const std::string_view separator = XmlArchiveReader::k_SEPARATOR;
    std::size_t            matched   = 0;
    while (matched < separator.size()) {
        const Traits::int_type c = in->sbumpc();
        if (c == Traits::eof()) {
            return;
        }
        // Copied before it is compared, so the separator becomes part of the segment; to XML it is
        // just a comment.
        out->sputc(Traits::to_char_type(c));
        if (Traits::to_char_type(c) == separator[matched]) {
            ++matched;
        }
        else {
            matched = Traits::to_char_type(c) == separator[0] ? 1 : 0;
        }
    }
}

kofxml::DecoderOptions decoderOptions()
{
    kofxml::DecoderOptions options;
    options.setMaxDepth(XmlArchiveReader::k_MAX_DEPTH);
    options.setFormattingMode(0);
    options.setSkipUnknownElements(true);
    return options;
}

}  // namespace

XmlArchiveReader::XmlArchiveReader(StreamBufPtr      buffer,
                                   kyrma::Allocator *allocator)
: StreamArchiveReader(std::move(buffer), allocator)
{
}

XmlArchiveReader::~XmlArchiveReader() = default;

kyrma::ManagedPtr<tucp::ArchiveReader> XmlArchiveReader::make(
                                               std::string_view  text,
                                               kyrma::Allocator *allocator)
{
    // Resolves a null allocator once, so the reader, its stream buffer and the copied text are
    // allocated from the same place. The caller's `text` need not outlive this call.
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    return kyrma::ManagedPtrUtil::make<XmlArchiveReader>(
        a, kyrma::ManagedPtrUtil::make<OwnedTextStreamBuf>(a, text, a),
        allocator);
}

std::int64_t XmlArchiveReader::read(nyqt::ArchiveItem *item)
{
    // Declared first and so destroyed last: the segment, the XML reader and the decoder below all
    // take memory from it.
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    kemsb::MemOutStreamBuf                segment(&scratch);
    copySegment(streamBuf(), &segment);

    // Reads straight from the segment's memory, so nothing may be written to `segment` from here
    // on.
    kemsb::FixedMemInStreamBuf   input(segment.data(), segment.length());
    const kofxml::DecoderOptions options = decoderOptions();
    kofxml::MiniReader           reader(&scratch);
    kofxml::ReaderError          error;
    kofxml::Decoder              decoder(&options, &reader, &error, &scratch);
    // Clears what an earlier read left, since callers may pass the same item again.
    item->reset();
    int rc = decoder.decodeStream(&input);
    if (0 == rc) {
        rc = kofxml::DecoderDispatch::decodeRootElement(item, &decoder);
    }
    // Both are checked, so an error the decoder has counted rejects the item even when the return
    // code is 0.
    if (0 != rc || 0 != decoder.errorCount()) {
        std::string message(decoder.loggedMessages());
        if (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        // The position logged is the end of the last item that decoded, not the place of the
        // error, so two bad segments in a row report the same character.
        KIVL_LOGF_ERROR("reading the XML archive item at character %lld "
                        "failed: %s",
                        static_cast<long long>(position()), message.c_str());
        return 0;
    }
    return finishRead();
}

}  // namespace tuca
