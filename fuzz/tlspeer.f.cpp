// The TLS channel (nirssl::SslAsyncChannel) in connect mode over an
// in-memory network channel that delivers fuzzed bytes as the peer's
// flights, cut into segments at fuzzed points, after the channel has sent
// its first flight.  Whatever arrives, the channel never crashes or hangs:
// its handshake callback is called at most once and only with failure
// (status 1), or the handshake is still waiting; reads, writes and close
// afterwards stay safe.
//
// Input: one byte for the peer check (odd: verify the peer), one byte for
// the number of cuts, two bytes per cut (segment length), then the bytes.

#include <fuzz_input.h>
#include <fuzz_memorychannel.h>
#include <fuzz_quietlogging.h>

#include <nirssl_sslasyncchannel.h>
#include <nirssl_sslcontext.h>
#include <nirssl_sslutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_tlspeer {

namespace {

std::shared_ptr<nirssl::SslContext> makeContext()
{
    nirssl::SslUtil::initialize();
    if (nirssl::SslAsyncChannel::asyncChannelIndex() < 0) {
        nirssl::SslAsyncChannel::setAsyncChannelIndex();
    }
    return std::make_shared<nirssl::SslContext>(nirssl::SslUtil::createClientContext());
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    static const std::shared_ptr<nirssl::SslContext> context = makeContext();
    static kuwb::PooledBlobBufferFactory             buffers(256);

    FuzzInput        in(data, size);
    const bool       verify  = in.takeBool();
    const int        numCuts = in.takeInRange(0, 16);
    std::vector<int> cuts;
    for (int i = 0; i < numCuts; ++i) {
        cuts.push_back(in.takeInRange(0, 4096));
    }
    const std::string bytes = in.takeRest();

    fuzz_memorychannel::MemoryChannel network(&buffers);
    std::vector<int>                  statuses;
    {
        nirssl::SslAsyncChannel channel(
            &network, context, nirssl::SslAsyncChannel::e_CONNECT,
            [&statuses](int status, nirssl::SslAsyncChannel *) { statuses.push_back(status); },
            {}, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
            nirssl::HostAndPort{"peer", 443}, &buffers, "peer", true);
        FUZZ_CHECK(0 == channel.handshake());

        std::size_t offset = 0;
        for (int cut : cuts) {
            network.deliver(bytes.substr(offset, std::size_t(cut)));
            offset = std::min(bytes.size(), offset + std::size_t(cut));
        }
        network.deliver(bytes.substr(offset));

        FUZZ_CHECK(statuses.size() <= 1);
        FUZZ_CHECK(statuses.empty() || 1 == statuses[0]);

        kuwb::Blob plain(&buffers);
        kuwb::BlobUtil::appendBytes(&plain, "x", 1);
        FUZZ_CHECK(-1 == channel.write(plain, 0));  // never established
        channel.read(1, [](int, int *needed, kuwb::Blob *, int) { *needed = 0; });
        network.deliver("more");
        channel.close();
        FUZZ_CHECK(-1 == channel.write(plain, 0));
    }
    FUZZ_CHECK(statuses.size() <= 1);
    FUZZ_CHECK(0 == context->numSessions());  // nothing stored from failures
    return 0;
}

}  // namespace fuzz_tlspeer
