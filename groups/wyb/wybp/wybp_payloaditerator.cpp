/*
 * Binds a payload iterator to a message and writes the warnings for payload elements that cannot
 * be read. init() checks the message header and hands it to the inline overload, which starts the
 * walk inherited from ElementWalk at the payload area. The warnings only report where the walk
 * stands: each one dumps the first bytes of the message, and those about an element dump its
 * header as well.
 */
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
    // Reads 8 bytes from the pointer whatever the element says of its own size, so the pointer
    // must refer to a full 8-byte header.
    kemb::PrintUtil::hexDump(stream,
                             reinterpret_cast<const char *>(header.bytes), 8);
    return stream;
}

}  // namespace

int PayloadIterator::init(const kuwb::Blob &message)
{
    MessageHeader header;
    if (MessageUtil::checkHeader(&header, message) != 0) {
        // The message is bound on this path too, although no payload is loaded. The result is -1 *
        // 10 - 1 = -11: the -1 stands for the header, the last digit for this step.
        bind(message);
        return -1 * 10 - 1;
    }
    return init(message, header);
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
    // contentStart counts from the current element, the logged value from the start of the
    // message: an element at offset 20 whose content begins 8 bytes in is reported as 28.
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

int PayloadIterator::contentType(std::string_view *out,
                                 char             *buffer,
                                 int               bufferLength)
{
    // The header words and the type byte are read from the current payload's header, so
    // hasCurrent() must hold.
    return ContentTypeUtil::loadElementType(out, buffer, bufferLength, d_flat,
                                            *d_message_p, d_position,
                                            headerWords(), typeByte());
}

}  // namespace wybp
