// Control packets from the network: fuzzed bytes, split across blob buffers
// of a fuzzed size, decoded as each of the eight bodies the client reads.
// The framing codes must agree with the header; nothing may crash, overread
// or hang.

#include <sqep_channelutil.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgservice.h>
#include <sqep_packetheader.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_sqe_packet {
namespace {

template <class MESSAGE>
void decodeAs(const kuwb::Blob &packet)
{
    MESSAGE            message;
    sqep::PacketHeader header;
    const int          rc = sqep::ChannelUtil::decode(&message, &header, packet);
    if (packet.length() < 8) {
        FUZZ_CHECK(1 == rc);
        return;
    }
    const std::uint32_t length = header.length();
    if (length > std::uint32_t(packet.length())) {
        FUZZ_CHECK(2 == rc);
    }
    else if (length < 8) {
        FUZZ_CHECK(3 == rc);
    }
    else {
        FUZZ_CHECK(0 == rc || 2 == rc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const int bufferSize = in.takeInRange(1, 64);
    const int which      = in.takeInRange(0, 7);
    kuwb::PooledBlobBufferFactory factory(bufferSize);
    kuwb::Blob                    packet(&factory);
    const std::string             bytes = in.takeRest();
    kuwb::BlobUtil::appendBytes(&packet, bytes.data(), int(bytes.size()));
    switch (which) {
      case 0: decodeAs<sqep_brokermsg::ConnectResponse>(packet); break;
      case 1: decodeAs<sqep_brokermsg::SubscribeResponse>(packet); break;
      case 2: decodeAs<sqep_brokermsg::UnsubscribeResponse>(packet); break;
      case 3: decodeAs<sqep_brokermsg::ElectResponse>(packet); break;
      case 4: decodeAs<sqep_brokermsg::ErrorAdvisory>(packet); break;
      case 5: decodeAs<sqep_brokermsg::ClientCommand>(packet); break;
      case 6: decodeAs<sqep_brokermsg::AckedPublishResponse>(packet); break;
      default: decodeAs<sqep_brokermsg::ServiceOpenResponse>(packet); break;
    }
    return 0;
}

}  // namespace fuzz_sqe_packet
