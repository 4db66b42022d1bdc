// Bytes from a peer arriving on a data-model session's channel in chunks
// the input chooses: cut into messages, size-checked, decoded and handed to
// the endpoint and an engine that keeps what reaches it.  The first input
// byte picks the chunk size, the second the peer's features and whether
// identity prefixes are accepted.  Checks that the session survives
// anything and still stops in order: stopped, and its endpoint logged off.

#include <moqtcp_channelsession.h>
#include <moqtcp_testsupport.t.h>


#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace fuzz_moq_session {

namespace {

// A channel that takes everything and remembers whether it was closed.
class SinkChannel : public moqtcp::ByteChannel {
  public:
    int  send(const kuwb::Blob &) override { return 0; }
    void close() override { closed = true; }
    bool closed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 16)) {
        return 0;
    }
    FuzzInput         in(data, size);
    const int         chunk = 1 + in.takeByte();
    const int         flags = in.takeByte();
    const std::string bytes = in.takeRest();

    moqtcp_test::Fixture  fixture;
    moqtcp::SessionConfig config         = fixture.config();
    config.peerFeatures.isBroker         = flags & 1;
    config.peerFeatures.supportsOptions  = flags & 2;
    config.peerFeatures.protocolVersion  = (flags >> 2) & 1;
    config.acceptIdentityPrefix          = flags & 8;
    SinkChannel            channel;
    moqtcp::ChannelSession session(config, &channel, "fuzz");
    session.start();
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(chunk)) {
        const int n = int(std::min(bytes.size() - at, std::size_t(chunk)));
        if (session.onBytes(bytes.data() + at, n) != 0) {
            FUZZ_CHECK(channel.closed);
            break;
        }
    }
    session.onChannelClosed();
    FUZZ_CHECK(session.stopState()->load() == moqtcp::SessionPartialImp::e_STOPPED);
    FUZZ_CHECK(!fixture.engine.calls.empty() && fixture.engine.calls.back() == "logoffPublisher graceful");
    return 0;
}

}  // namespace fuzz_moq_session
