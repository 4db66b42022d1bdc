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
#include <fuzz_quietlogging.h>

#include <nirssl_sslasyncchannel.h>
#include <nirssl_sslcontext.h>
#include <nirssl_sslutil.h>

#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_tlspeer {

namespace {

// Serves queued reads from delivered bytes, as the channel pool does.
class MemoryNetwork : public kuqmt_AsyncChannel {
  public:
    explicit MemoryNetwork(kuwb::BlobBufferFactory *factory) : d_pending(factory) {}

    int read(int numBytes, const BlobBasedReadCallback &callback) override
    {
        if (d_closed) {
            return -6;
        }
        d_reads.push_back({numBytes, callback, ++d_serial});
        return 0;
    }
    int read(int, const ReadCallback &) override { return -1; }
    int timedRead(int numBytes, const kyrs::TimeInterval &,
                  const BlobBasedReadCallback &callback) override
    {
        return read(numBytes, callback);
    }
    int timedRead(int, const kyrs::TimeInterval &, const ReadCallback &) override { return -1; }
    int write(const kuqmt_DataMsg &, int, void *) override { return -1; }
    int write(const kuqmt_DataMsg &, void *) override { return -1; }
    int write(const std::shared_ptr<kuwb::Blob> &, int) override { return -1; }
    int write(const kuwb::Blob &data, int) override
    {
        d_written += data.length();
        return d_closed ? -3 : 0;
    }
    int  setSocketOption(int, int, int) override { return 0; }
    void cancelRead() override { d_reads.clear(); }
    void close() override
    {
        d_closed = true;
        d_reads.clear();
    }
    kuqso_IPv4Address localAddress() const override { return kuqso_IPv4Address(); }
    kuqso_IPv4Address peerAddress() const override { return kuqso_IPv4Address(); }

    void deliver(const std::string &bytes)
    {
        kuwb::BlobUtil::appendBytes(&d_pending, bytes.data(), int(bytes.size()));
        // Bounded: every round either ends a read or the loop stops.
        for (int round = 0; round < 1000 && !d_reads.empty() &&
                            d_pending.length() > 0 &&
                            d_pending.length() >= d_reads.front().numBytes;
             ++round) {
            Read read   = d_reads.front();
            int  needed = 0;
            const int before = d_pending.length();
            read.callback(SUCCESS, &needed, &d_pending, 1);
            if (d_reads.empty() || d_reads.front().serial != read.serial) {
                continue;
            }
            if (0 == needed) {
                d_reads.pop_front();
            }
            else {
                d_reads.front().numBytes = needed;
                if (d_pending.length() == before) {
                    break;  // nothing taken: waits for more
                }
            }
        }
    }

    bool closed() const { return d_closed; }

  private:
    struct Read {
        int                   numBytes;
        BlobBasedReadCallback callback;
        unsigned              serial;
    };
    kuwb::Blob       d_pending;
    std::deque<Read> d_reads;
    unsigned         d_serial  = 0;
    long             d_written = 0;
    bool             d_closed  = false;
};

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

    MemoryNetwork    network(&buffers);
    std::vector<int> statuses;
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
