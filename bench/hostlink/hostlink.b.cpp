// Routing messages per second from the stand-in host, over TLS on loopback,
// through the host link (session pool, TLS channel, comm session framing,
// routing proxy, router manager) to a handler registered on the link's
// router, beside a plain OpenSSL client loop that reads the same frames from
// a second stand-in host and cuts them by their length word.  Every
// iteration is one batch each way, one right after the other in alternating
// order; the table gives the median of the per-pair time ratios
// link / plain loop (goal: below 1.5 at 16 KiB).
//
// messages/<bytes per message>: one connection each; batches of 1 MiB of
// one-way requests to "local://bench", messages of 64 B to 1 MiB.

#include <lartcp_tcpconnector2.h>

#include <ostrel_client.h>
#include <ostrel_host.h>
#include <ostrel_wirecodec.h>

#include <ephwyb_routerutil.h>
#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <nirssl_sslasyncchannel.h>
#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

namespace bench_hostlink {
namespace {

const int k_BATCH_BYTES = 1 << 20;

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios table;
    return table;
}

// One batch of one-way requests of `size` bytes each.
std::string makeBatch(int size, int *count)
{
    ostrel::Message m;
    m.opcode = ostrel::Message::e_REQUEST;
    m.flags  = ostrel::Message::e_ONE_WAY;
    m.url    = "local://bench";
    const int overhead = int(ostrel::WireCodec::encode(m).size()) + 12;
    m.payloads.push_back(ostrel::Element::plain(0, std::string(std::size_t(size - overhead), 'p')));
    std::string batch;
    *count = k_BATCH_BYTES / size;
    for (int i = 0; i < *count; ++i) {
        m.requestId = std::uint32_t(i + 1);
        batch += ostrel::WireCodec::encode(m);
    }
    return batch;
}

// The link: a connector to a stand-in host, and a handler on its router
// that counts the requests it is given.
class Link {
  public:
    explicit Link(const std::string &batch, int count)
    : d_batch(batch)
    , d_count(count)
    , d_handler([this](wybip::WybHandler *, kuwb::Blob *message) { return received(*message); },
                "bench")
    {
        d_connector.setCaCertificates(nirssl::TestCertificates::shared().ca().certificate);
        lazp::ConnectOptions options;
        options.address      = kuqso_IPv4Address(d_host.port());
        options.secure       = true;
        options.verifyServer = true;
        d_connector.start([this](bool up) { signal(up ? 1 : -1); }, [] {}, &options);
        wait(1);
        wybip::WybHandler *router = d_connector.routerHandler();
        ephwyb::RouterUtil::logon(&d_buffers, false, "", &d_handler, router);
        wybi::RouterCommand command;
        command.makeRegisterAsUrlHandler().urls.push_back("local://bench");
        kuwb::Blob message(&d_buffers);
        wybi::CommandUtil::encodeCommand(&message, &d_buffers, 0, 0, command);
        router->handleMessage(&d_handler, &message);
        if (!d_host.waitForConnections(1)) {
            throw std::runtime_error("no link");
        }
    }

    void batch()
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_seen = 0;
        }
        d_host.sendBytes(d_batch);
        wait(d_count);
    }

  private:
    int received(const kuwb::Blob &message)
    {
        wybp::MessageHeader header;
        if (0 == wybp::MessageUtil::loadHeader(&header, message)
            && header.opcode == wybp::MessageHeader::e_REQUEST && header.requestId != 0) {
            signal(1);
        }
        return 0;
    }
    void signal(int n)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_seen += n;
        d_changed.notify_all();
    }
    void wait(int n)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        d_changed.wait(lock, [&] { return d_seen >= n || d_seen < 0; });
        if (d_seen < 0) {
            throw std::runtime_error("the link did not come up");
        }
    }

    const std::string            &d_batch;
    int                           d_count;
    ostrel::Host                  d_host;
    kuwb::PooledBlobBufferFactory d_buffers{4096};
    wybi::SimpleWybHandler        d_handler;
    std::mutex                    d_mutex;
    std::condition_variable       d_changed;
    int                           d_seen = 0;
    lartcp::TcpConnector2         d_connector;
};

// The plain loop: a blocking OpenSSL client reading frames.
class Plain {
  public:
    Plain(const std::string &batch, int count)
    : d_batch(batch)
    , d_count(count)
    , d_client(d_host.port(), true, nirssl::TestCertificates::shared().ca().certificate)
    {
        if (!d_client.connected() || !d_host.waitForConnections(1)) {
            throw std::runtime_error("no plain connection");
        }
    }

    void batch()
    {
        d_host.sendBytes(d_batch);
        std::string frame;
        for (int i = 0; i < d_count; ++i) {
            if (d_client.readFrame(&frame) != 0) {
                throw std::runtime_error("plain read failed");
            }
        }
    }

  private:
    const std::string &d_batch;
    int                d_count;
    ostrel::Host       d_host;
    ostrel::Client     d_client;
};

void registerAll()
{
    // 16 KiB (the goal) and 256 B first, then how the cost grows with the
    // size of a message.
    for (const int size : {16384, 256, 64, 4096, 65536, 1 << 20}) {
        char name[64];
        std::snprintf(name, sizeof name, "messages/%d", size);
        benchsupport::registerPaired(
            &pairedRatios(), name, size == 16384 ? 1.5 : 0,
            [=](benchmark::State &state, std::vector<double> *ratios) {
                int               count = 0;
                const std::string batch = makeBatch(size, &count);
                Link              link(batch, count);
                Plain             plain(batch, count);
                benchsupport::runPairs(
                    state, ratios, [&] { link.batch(); },
                    [&] { plain.batch(); });
                state.SetItemsProcessed(int64_t(state.iterations()) * 2
                                        * count);
            });
    }
}

}  // close unnamed namespace
}  // namespace bench_hostlink

int main(int argc, char **argv)
{
    using namespace bench_hostlink;
    nirssl::SslUtil::initialize();
    nirssl::SslAsyncChannel::setAsyncChannelIndex();
    if (0 != benchsupport::Runner::run(argc, argv, &registerAll)) {
        return 1;
    }
    pairedRatios().print("link / plain loop (time)", 22);
    return 0;
}
