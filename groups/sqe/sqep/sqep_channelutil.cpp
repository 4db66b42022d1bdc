/*
 * Turns one protocol message into a framed packet and back, with `sqep::BodyCodec` doing the BER
 * work. Encoding appends header, body and padding in that order and patches the length last, since
 * the size is known only then. Decoding checks the framing before the codec sees a byte. Both
 * directions collect the codec's text in a local string and pass it to one logging helper.
 */
#include <sqep_channelutil.h>

#include <sqep_bodycodec.h>
#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <memory_resource>
#include <string>

namespace sqep {
namespace {

KIVL_LOG_SET_CATEGORY("MOX.S.CHANNELUTIL");

// Empty text logs nothing, even when `rc` is non-zero. Decoding comes through here too, so its
// records carry the same "encoder" wording.
void channelUtilLogDiagnostics(const std::pmr::string &text, int rc)
{
    if (text.empty()) {
        return;
    }
    if (rc) {
        KIVL_LOG_ERROR << "BER encoder detected:\n" << text;
    }
    else {
        KIVL_LOG_WARN << "BER encoder detected:\n" << text;
    }
}

std::uint32_t channelUtilReadLength(const char *bytes)
{
    // Going through `unsigned char` prevents sign extension where `char` is signed. The first byte
    // is the most significant: 00 00 01 2C gives 300.
    const unsigned char *u = reinterpret_cast<const unsigned char *>(bytes);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 |
           std::uint32_t(u[2]) << 8 | std::uint32_t(u[3]);
}

}  // namespace

template <class MESSAGE>
int ChannelUtil::encode(kuwb::Blob               *packet,
                        const MESSAGE            &message,
                        const sqep::PacketHeader &header)
{
    // The length patch writes at offset 0 and the padding counts from the start of the blob, so
    // earlier content would break both.
    KYRS_ASSERT(0 == packet->length());
    kuwb::BlobUtil::appendBytes(packet, header.data(),
                                sqep::PacketHeader::k_SIZE);

    std::pmr::string text(packet->allocator());
    const int rc = sqep::BodyCodec::encode(packet, message, &text);
    channelUtilLogDiagnostics(text, rc);

    static const char k_ZEROS[4] = {0, 0, 0, 0};
    // The outer `% 4` turns a pad of 4 into 0. An 18-byte packet gets 2 zeros, a 20-byte one none.
    const int         pad = (4 - packet->length() % 4) % 4;
    if (pad) {
        kuwb::BlobUtil::appendBytes(packet, k_ZEROS, pad);
    }
    if (0 == rc) {
        // `header` is const, so the length goes into a copy, of which only the first 4 bytes
        // overwrite the packet.
        sqep::PacketHeader patched(header);
        patched.setLength(std::uint32_t(packet->length()));
        kuwb::BlobUtil::copyIn(packet, 0, patched.data(), 4);
    }
    return rc;
}

template <class MESSAGE>
int ChannelUtil::decode(MESSAGE            *message,
                        sqep::PacketHeader *header,
                        const kuwb::Blob   &packet,
                        kyrma::Allocator   *allocator)
{
    // This check must precede `copyOut`, which reads 8 bytes.
    if (packet.length() < sqep::PacketHeader::k_SIZE) {
        return 1;
    }
    kuwb::BlobUtil::copyOut(header->data(), packet,
                            sqep::PacketHeader::k_SIZE);
    const std::uint32_t length = channelUtilReadLength(header->data());
    // The comparison is unsigned, so a length of 0xFFFFFFFF counts as too large, not as -1.
    // `*header` is already filled in when 2 or 3 is returned here.
    if (length > std::uint32_t(packet.length())) {
        return 2;
    }
    if (length < std::uint32_t(sqep::PacketHeader::k_SIZE)) {
        return 3;
    }
    std::pmr::string text(allocator ? allocator
                                    : kyrma::DefaultAllocator::instance());
    const int rc = sqep::BodyCodec::decode(message, packet,
                                           sqep::PacketHeader::k_SIZE, &text);
    channelUtilLogDiagnostics(text, rc);
    return rc;
}

// The template bodies live in this source file, so other files can link only against the types
// listed below. A new message type needs its own line.
#define MOXS_CHANNELUTIL_ENCODE(TYPE)                                        \
    template int ChannelUtil::encode<sqep_brokermsg::TYPE>(                  \
        kuwb::Blob *, const sqep_brokermsg::TYPE &,                          \
        const sqep::PacketHeader &)
#define MOXS_CHANNELUTIL_DECODE(TYPE)                                        \
    template int ChannelUtil::decode<sqep_brokermsg::TYPE>(                  \
        sqep_brokermsg::TYPE *, sqep::PacketHeader *, const kuwb::Blob &,    \
        kyrma::Allocator *)

MOXS_CHANNELUTIL_ENCODE(ConnectRequest);
MOXS_CHANNELUTIL_ENCODE(ServiceOpenRequest);
MOXS_CHANNELUTIL_ENCODE(UrlSubscribeRequest);
MOXS_CHANNELUTIL_ENCODE(UnsubscribeRequest);
MOXS_CHANNELUTIL_ENCODE(ElectRequest);
MOXS_CHANNELUTIL_ENCODE(Disconnect);
MOXS_CHANNELUTIL_ENCODE(MessageAck);

MOXS_CHANNELUTIL_DECODE(ConnectResponse);
MOXS_CHANNELUTIL_DECODE(SubscribeResponse);
MOXS_CHANNELUTIL_DECODE(UnsubscribeResponse);
MOXS_CHANNELUTIL_DECODE(ElectResponse);
MOXS_CHANNELUTIL_DECODE(ErrorAdvisory);
MOXS_CHANNELUTIL_DECODE(ClientCommand);
MOXS_CHANNELUTIL_DECODE(AckedPublishResponse);
MOXS_CHANNELUTIL_DECODE(ServiceOpenResponse);

#undef MOXS_CHANNELUTIL_ENCODE
#undef MOXS_CHANNELUTIL_DECODE

}  // namespace sqep
