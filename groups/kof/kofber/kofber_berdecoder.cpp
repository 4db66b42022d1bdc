/*
 * Holds the untemplated part of the decoder: element headers and trailers, skipping, diagnostics,
 * and the setup and teardown of a call. Each element gets a node on the stack, which becomes the
 * decoder's innermost node, reads its header, has its body read or skipped, checks its trailer and
 * on destruction adds its octets to the parent. Those counts tell a definite-length parent when
 * its body is finished. begin() must run before the first node is made and end() after the last is
 * gone, because nodes reach the stream, options and log through the decoder.
 */
#include <kofber_berdecoder.h>

#include <kofber_codeclimits.h>

#include <ostream>

namespace kofber {
namespace {

// Built on first use and shared read-only by the decoders that were given no options.
const BerDecoderOptions &defaultDecoderOptions()
{
    static const BerDecoderOptions options;
    return options;
}

}  // namespace

// BerDecoder_Node

BerDecoder_Node::BerDecoder_Node(BerDecoder *decoder)
: d_decoder_p(decoder)
, d_parent_p(decoder->d_topNode_p)
, d_tagClass(0)
, d_tagType(0)
, d_tagNumber(0)
, d_expectedLength(0)
, d_headerLength(0)
, d_consumedBodyLength(0)
, d_consumedTailLength(0)
, d_formattingMode(d_parent_p ? d_parent_p->d_formattingMode : 0)
, d_fieldName(nullptr)
, d_fieldNameLength(0)
{
    // The node counts itself before readTagHeader tests the depth, so the root is at depth 1.
    ++decoder->d_currentDepth;
    decoder->d_topNode_p = this;
}

// Runs on failure paths as well. A child with 2 header and 5 body octets adds 7 to its parent's
// body. Nodes must die in reverse order of creation, since the parent becomes the innermost node
// again.
BerDecoder_Node::~BerDecoder_Node()
{
    if (d_parent_p) {
        d_parent_p->d_consumedBodyLength +=
            d_headerLength + d_consumedBodyLength + d_consumedTailLength;
    }
    d_decoder_p->d_topNode_p = d_parent_p;
    --d_decoder_p->d_currentDepth;
}

int BerDecoder_Node::readTagHeader()
{
    // Tested before any octet is read: with a limit of 3, depth 3 passes and depth 4 fails.
    if (d_decoder_p->d_maxDepth < d_decoder_p->d_currentDepth) {
        return logError("Max depth exceeded");
    }
    std::streambuf *sb = d_decoder_p->d_streamBuf_p;
    if (BerUtil::getIdentifierOctets(sb, &d_tagClass, &d_tagType, &d_tagNumber,
                                     &d_headerLength)) {
        return logError("Error reading BER tag");
    }
    if (BerUtil::getLength(sb, &d_expectedLength, &d_headerLength)) {
        return logError("Error reading BER length");
    }
    trace("Enter ");
    return 0;
}

int BerDecoder_Node::readTagTrailer()
{
    if (d_expectedLength == BerConstants::k_INDEFINITE_LENGTH) {
        if (BerUtil::getEndOfContentOctets(d_decoder_p->d_streamBuf_p,
                                           &d_consumedTailLength)) {
            return logError("Error reading end-of-contents octets");
        }
    }
    else if (d_consumedBodyLength != d_expectedLength) {
        // Catches children that overrun their parent: in a body of 5 octets, children of 3 and 4
        // end the hasMore() loop at 7, and the mismatch fails here.
        return logError("Expected length is not equal to consumed length");
    }
    trace("Leave ");
    return 0;
}

bool BerDecoder_Node::hasMore()
{
    if (d_expectedLength != BerConstants::k_INDEFINITE_LENGTH) {
        return d_consumedBodyLength < d_expectedLength;
    }
    using Traits = std::streambuf::traits_type;
    // Peeks without consuming, as a zero octet belongs to the end-of-contents mark that
    // readTagTrailer reads. At end of stream the answer is true, so the next header read reports
    // the error instead of the body seeming complete.
    const Traits::int_type c = d_decoder_p->d_streamBuf_p->sgetc();
    return !Traits::eq_int_type(c, Traits::to_int_type(0));
}

int BerDecoder_Node::skipField()
{
    if (!d_decoder_p->d_callOptions_p->skipUnknownElements()) {
        return logError("Unknown element (skipping is disabled)");
    }
    if (d_expectedLength != BerConstants::k_INDEFINITE_LENGTH) {
        return skipDefinite();
    }
    // A primitive body has no nested elements to walk, so its end could not be found.
    if (!isConstructed()) {
        return logError(
            "Only CONSTRUCTED fields with INDEFINITE length can be skipped");
    }
    // Each nested element is skipped in turn, with the depth check applied at every level. This
    // element's own end mark is left to the caller's readTagTrailer.
    while (hasMore()) {
        BerDecoder_Node child(d_decoder_p);
        if (int rc = child.readTagHeader()) {
            return rc;
        }
        if (int rc = child.skipField()) {
            return rc;
        }
        if (int rc = child.readTagTrailer()) {
            return rc;
        }
    }
    return 0;
}

// Kept out of line so that the recursion of `skipField` over nested
// elements does not carry the buffer in every frame.
__attribute__((noinline)) int BerDecoder_Node::skipDefinite()
{
    char buffer[1024];
    while (d_consumedBodyLength < d_expectedLength) {
        // A body of 2500 octets is read in pieces of 1024, 1024 and 452.
        const int left  = d_expectedLength - d_consumedBodyLength;
        const int piece = left < int(sizeof buffer) ? left : int(sizeof buffer);
        const std::streamsize got =
            d_decoder_p->d_streamBuf_p->sgetn(buffer, piece);
        // A short read is counted before it fails, so the logged position includes those octets.
        if (got > 0) {
            d_consumedBodyLength += int(got);
        }
        if (got != piece) {
            return logError("Error reading stream while skipping field");
        }
    }
    return 0;
}

void BerDecoder_Node::printNode(std::ostream &out, int depth) const
{
    // Open ancestors hold their own header plus the children already closed. After a 2-octet root
    // header and a 5-octet first child, the second child starts at 7.
    int start = 0;
    for (const BerDecoder_Node *p = d_parent_p; p; p = p->d_parent_p) {
        start += p->d_headerLength + p->d_consumedBodyLength;
    }
    const int end = start + d_headerLength + d_consumedBodyLength
                    + d_consumedTailLength;
    out << " depth=" << depth << " pos=(" << start << "," << end
        << ") tag=(";
    switch (d_tagClass) {
      case BerConstants::e_UNIVERSAL:   out << "UNV-"; break;
      case BerConstants::e_APPLICATION: out << "APP-"; break;
      case BerConstants::e_CONTEXT:     out << "CTX-"; break;
      case BerConstants::e_PRIVATE:     out << "PRV-"; break;
      default:                          out << "***-";
    }
    switch (d_tagType) {
      case BerConstants::e_PRIMITIVE:   out << "P-"; break;
      case BerConstants::e_CONSTRUCTED: out << "C-"; break;
      default:                          out << "*-";
    }
    if (d_tagClass == BerConstants::e_UNIVERSAL
        && BerUniversalTagNumber::isKnown(d_tagNumber)) {
        out << BerUniversalTagNumber::toString(d_tagNumber);
    }
    else {
        out << d_tagNumber;
    }
    out << ") len=" << d_expectedLength;
    if (d_fieldName) {
        out << " name=" << std::string_view(d_fieldName, d_fieldNameLength);
    }
    out << "\n";
}

void BerDecoder_Node::trace(const char *what)
{
    // Leaving before logStream() keeps an untraced call from creating the log at all.
    if (d_decoder_p->d_callOptions_p->traceLevel() <= 0) {
        return;
    }
    std::ostream &out    = d_decoder_p->logStream();
    int           indent = 2 * d_decoder_p->d_currentDepth;
    indent               = indent > 40 ? 40 : indent;
    for (int i = 0; i < indent; ++i) {
        out << ' ';
    }
    out << what;
    printNode(out, d_decoder_p->d_currentDepth);
}

int BerDecoder_Node::logError(const char *message)
{
    d_decoder_p->d_severity = 2;
    std::ostream &out       = d_decoder_p->logStream();
    out << "ERROR" << ": " << message << "\n";
    // The current depth is taken as this node's own, so the call must be made on the innermost
    // live node. Repeated calls append, each with its own path.
    int depth = d_decoder_p->d_currentDepth;
    for (const BerDecoder_Node *p = this; p; p = p->d_parent_p, --depth) {
        out << " within ";
        p->printNode(out, depth);
    }
    return -1;
}

// BerDecoder

BerDecoder::BerDecoder(const BerDecoderOptions *options,
                       kyrma::Allocator        *basicAllocator)
: d_options_p(options)
, d_allocator_p(basicAllocator)
, d_severity(0)
, d_streamBuf_p(nullptr)
, d_currentDepth(0)
, d_numUnknownElementsSkipped(0)
, d_topNode_p(nullptr)
, d_callOptions_p(nullptr)
, d_maxDepth(0)
{
}

BerDecoder::~BerDecoder() = default;

std::string_view BerDecoder::loggedMessages() const
{
    return d_logStream ? d_logStream->str() : std::string_view();
}

BerDecoder::MemOutStream &BerDecoder::logStream()
{
    if (!d_logStream) {
        d_logStream.emplace(d_allocator_p);
    }
    return *d_logStream;
}

void BerDecoder::begin(std::streambuf *streamBuffer)
{
    // Drops the previous call's text, so callers must be done with loggedMessages() before
    // decoding again.
    d_logStream.reset();
    d_streamBuf_p               = streamBuffer;
    d_currentDepth              = 0;
    d_severity                  = 0;
    d_numUnknownElementsSkipped = 0;
    d_topNode_p                 = nullptr;
    d_callOptions_p = d_options_p ? d_options_p : &defaultDecoderOptions();
    // Scripts can raise MaxDepth: the recursion stays within the ceiling.
    d_maxDepth = CodecLimits::clampDepth(d_callOptions_p->maxDepth());
}

// The log, severity and skip count stay, for the caller to query after the call.
void BerDecoder::end()
{
    d_streamBuf_p   = nullptr;
    d_callOptions_p = nullptr;
    d_topNode_p     = nullptr;
    d_currentDepth  = 0;
}

}  // namespace kofber
