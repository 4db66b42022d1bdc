#ifndef INCLUDED_SQEP_CHANNELUTIL
#define INCLUDED_SQEP_CHANNELUTIL

// Control packets of the message bus: one BER-encoded protocol message
// behind the 8-byte `sqep::PacketHeader`, zero-padded to a multiple of 4.
// `encode` builds such a packet in a blob in one pass; `decode` checks the
// framing of a received blob and reads its body.  Both are instantiated for
// exactly the message types the client sends (encode: `ConnectRequest`,
// `ServiceOpenRequest`, `UrlSubscribeRequest`, `UnsubscribeRequest`,
// `ElectRequest`, `Disconnect`, `MessageAck`) and receives (decode:
// `ConnectResponse`, `SubscribeResponse`, `UnsubscribeResponse`,
// `ElectResponse`, `ErrorAdvisory`, `ClientCommand`,
// `AckedPublishResponse`, `ServiceOpenResponse`).
//
// Codec diagnostics are logged in "MOX.S.CHANNELUTIL" as
// "BER encoder detected:\n" and the codec's text, at ERROR when the codec
// failed and WARN when it succeeded.  The framing faults of `decode` are not
// logged here: callers log them with the blob's length.
//
// Thread safety: reentrant; the calls work on the caller's blob and message
// only.
//
//   kuwb::Blob packet(&factory);
//   sqep_brokermsg::MessageAck ack;
//   sqep::ChannelUtil::encode(&packet, ack,
//                     sqep::PacketHeader(sqep::PacketType::e_MESSAGE_ACK));

#include <sqep_packetheader.h>

namespace kuwb {
class Blob;
}
namespace kyrma {
class Allocator;
}

namespace sqep {

struct ChannelUtil {
    // Appends `header`, the BER body of `message` and zero padding to the
    // empty `*packet` (which has a buffer factory).  On success the length
    // field is set to the padded packet length and 0 is returned; on
    // failure the codec's non-zero result is returned, the padding is in
    // and the length field keeps what `header` held.
    template <class MESSAGE>
    static int encode(kuwb::Blob                *packet,
                      const MESSAGE             &message,
                      const sqep::PacketHeader  &header);

    // Reads the packet at the start of `packet`: copies its header into
    // `*header` and decodes the body (from offset 8 to the end of the blob;
    // the element ends by itself) into `*message`.  Returns 0 on success, 1
    // when the blob holds fewer than 8 bytes, 2 when the header's length
    // exceeds the blob or the body does not decode, 3 when the header's
    // length is below 8.  `allocator` null means the default.
    template <class MESSAGE>
    static int decode(MESSAGE                *message,
                      sqep::PacketHeader     *header,
                      const kuwb::Blob       &packet,
                      kyrma::Allocator       *allocator = nullptr);
};

}  // namespace sqep

namespace moxs {

// The name the session layer of the message bus knew the packets by.
using ChannelUtil = sqep::ChannelUtil;

}  // namespace moxs

#endif
