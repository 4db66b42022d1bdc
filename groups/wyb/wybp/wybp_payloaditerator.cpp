#include <wybp_payloaditerator.h>

#include <wybp_contenttypeutil.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <kemb_printutil.h>
#include <kivl_logstream.h>

#include <cstring>

KIVL_LOG_SET_CATEGORY("WYB.P.PAYLOADITERATOR");

namespace wybp {
namespace {

// The first 20 bytes of the message, for diagnostics.
struct PayloadDump {
    const kuwb::Blob &message;
};

std::ostream &operator<<(std::ostream &stream, const PayloadDump &dump)
{
    return moxu::BlobPositionUtil::printRange(stream, dump.message, 20);
}

// An element header as raw bytes.
struct PayloadHeaderHex {
    const unsigned char *bytes;
};

std::ostream &operator<<(std::ostream &stream, const PayloadHeaderHex &header)
{
    kemb::PrintUtil::hexDump(stream,
                             reinterpret_cast<const char *>(header.bytes), 8);
    return stream;
}

}  // namespace

PayloadIterator::PayloadIterator()
: d_message_p(nullptr)
, d_remaining(0)
, d_header_p(nullptr)
, d_headerScratch()
, d_contentLength(0)
{
}

int PayloadIterator::init(const kuwb::Blob &message)
{
    MessageHeader header;
    if (MessageUtil::checkHeader(&header, message) != 0) {
        d_message_p = &message;
        d_flat      = FlatView(message);
        d_header_p  = nullptr;
        return -1 * 10 - 1;
    }
    return init(message, header);
}

int PayloadIterator::init(const kuwb::Blob    &message,
                          const MessageHeader &header)
{
    d_message_p = &message;
    d_flat      = FlatView(message);
    d_header_p  = nullptr;
    // The payloads are the last words of the message.
    const int prefixWords = message.length() / 4 - header.payloadWords;
    const int rc = d_flat.checkedAdvance(*d_message_p, &d_position,
                                         moxu::BlobPosition(),
                                         prefixWords * 4);
    if (rc != 0) {
        return (rc * 10 - 2) * 10 - 1;
    }
    d_remaining = static_cast<long long>(header.payloadWords) * 4;
    if (d_remaining > 0) {
        loadElement(d_position);
    }
    return 0;
}

bool PayloadIterator::loadElementInView(moxu::BlobPosition position)
{
    const int at     = position.byte;
    const int length = d_flat.length();
    if (position.buffer != 0 || at < 0 || length - at < 8) {
        return false;
    }
    const unsigned char *header = d_flat.data() + at;
    const std::uint32_t  words  = std::uint32_t(header[0]) << 24
                               | std::uint32_t(header[1]) << 16
                               | std::uint32_t(header[2]) << 8 | header[3];
    const int type         = header[7];
    const int typeWords    = type >= 128 ? type - 128 : 0;
    const int contentStart = (header[5] + typeWords) * 4;
    // The whole element in the view (so its word count is neither 0 nor
    // enormous), covering its own header and name: every step below
    // lands in the view.
    if (words == 0 || words > std::uint32_t(length - at) / 4) {
        return false;
    }
    const int bytes = int(words * 4);
    if (bytes < contentStart) {
        return false;
    }
    const int room          = bytes - contentStart;
    const int contentLength = room > 0 ? room - header[bytes - 1] : 0;
    if (contentLength < 0) {
        return false;
    }
    d_position        = position;
    d_header_p        = d_flat.readAligned(d_headerScratch, position, 8, 4);
    d_contentPosition = d_flat.advance(position, contentStart);
    d_contentLength   = contentLength;
    return true;
}

void PayloadIterator::loadElement(moxu::BlobPosition position)
{
    if (loadElementInView(position)) {
        return;
    }
    d_position = position;
    d_header_p = d_flat.readAligned(*d_message_p, d_headerScratch, position, 8,
                                    4);
    if (!d_header_p) {
        warnNoHeader();
        return;
    }
    const int type         = typeByte();
    const int typeWords    = type >= 128 ? type - 128 : 0;
    const int contentStart = (headerWords() + typeWords) * 4;
    int rc = d_flat.checkedAdvance(*d_message_p, &d_contentPosition, position,
                                   contentStart);
    if (rc != 0) {
        warnShortHeader(rc, contentStart);
        end();
        return;
    }
    // 0 words, or more than a signed 32-bit byte count can hold.
    if (words() == 0 || words() >= 0x20000000u) {
        warnEnormous();
        end();
        return;
    }
    // A word count that does not cover the element's own header and name
    // would put its last byte before its content.
    rc = d_flat.measureContent(*d_message_p, &d_contentLength, position,
                               static_cast<int>(words() * 4), contentStart);
    if (rc != 0) {
        warnShortElement(rc);
        end();
        d_contentLength = 0;
    }
}

void PayloadIterator::warnNoHeader() const
{
    KIVL_LOG_WARN << "Encountered message with bad payload.  Couldn't "
                     "load payload header."
                  << "  MessageHeader:\n"
                  << PayloadDump{*d_message_p};
}

void PayloadIterator::warnShortHeader(int rc, int contentStart) const
{
    const kuwb::Blob &message = *d_message_p;
    int               offset  = 0;
    moxu::BlobPositionUtil::offset(&offset, message, d_position);
    KIVL_LOG_WARN << "Encountered message with bad payload.  Message is "
                     "shorter than payload header."
                  << "  Ret: " << rc
                  << ", ContentStart: " << offset + contentStart
                  << ", MessageSize: " << message.length()
                  << ", MessageHeader:\n"
                  << PayloadDump{message} << ", PayloadHeader:\n"
                  << PayloadHeaderHex{d_header_p};
}

void PayloadIterator::warnEnormous() const
{
    KIVL_LOG_WARN << "Encountered message with bad payload.  Header "
                     "indicates message is enormous."
                  << "  MessageSize: " << d_message_p->length()
                  << ", PayloadNumWords: " << words()
                  << ", MessageHeader:\n"
                  << PayloadDump{*d_message_p} << ", PayloadHeader:\n"
                  << PayloadHeaderHex{d_header_p};
}

void PayloadIterator::warnShortElement(int rc) const
{
    const kuwb::Blob &message = *d_message_p;
    KIVL_LOG_WARN << "Encountered message with bad payload.  Message is "
                     "shorter than expected."
                  << "  Ret: " << rc
                  << ", MessageSize: " << message.length()
                  << ", PayloadNumWords: " << words()
                  << ", MessageHeader:\n"
                  << PayloadDump{message} << ", PayloadHeader:\n"
                  << PayloadHeaderHex{d_header_p};
}

bool PayloadIterator::next()
{
    if (!d_header_p) {
        return false;
    }
    return advance(static_cast<int>(words() * 4));
}

bool PayloadIterator::advance(int bytes)
{
    d_remaining -= bytes;
    moxu::BlobPosition next;
    if (d_remaining <= 0 || d_flat.advance(*d_message_p, &next, d_position,
                                           bytes) != 0) {
        end();
        return false;
    }
    loadElement(next);
    return hasCurrent();
}

int PayloadIterator::contentType(std::string_view *out,
                                 char             *buffer,
                                 int               bufferLength)
{
    return ContentTypeUtil::loadElementType(out, buffer, bufferLength, d_flat,
                                            *d_message_p, d_position,
                                            headerWords(), typeByte());
}

}  // namespace wybp
