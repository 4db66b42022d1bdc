// Bytes per second through nirssl::SslAsyncChannel (a session pool
// connection through nirssl::SslSessionFactory) beside a blocking
// SSL_write loop over a plain socket, both with the same client context
// (so the same cipher suite) to the same TLS sink on loopback: a thread per
// connection that reads with SSL_read and answers one byte after each
// batch.  Every iteration sends one batch each way, one right after the
// other in alternating order; the table gives the median of the per-pair
// time ratios ours / blocking (goal: below 1.5 at 256 B and 16 KiB).
//
// write/<bytes per write>: one connection, 1 MiB per batch, writes of 64 B
// to 1 MiB.  Both sides set TCP_NODELAY, as the host link does on its
// connections: without it on one side only, the last short segment of a
// batch waits for a delayed acknowledgement now and then and the pair
// measures that wait instead of the channel.

#include <nirssl_sslcontext.h>
#include <nirssl_sslcontextutil.h>
#include <nirssl_sslsessionfactory.h>
#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>
#include <nirssl_testtlsengine.h>

#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_session.h>
#include <kuqmt_sessionfactory.h>
#include <kuqmt_sessionpool.h>
#include <kuqso_ipv4address.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <benchsupport_loopback.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_tlschannel {
namespace {

const int k_BATCH = 1 << 20;

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios table;
    return table;
}

// A TLS sink on 127.0.0.1: per connection, reads and acknowledges each
// batch of `batch` bytes with one byte.
class Sink {
  public:
    explicit Sink(int batch)
    : d_context(nirssl::TestCertificates::shared().server())
    , d_batch(batch)
    {
        d_listener = benchsupport::Loopback::listen(&d_port, 4);
        d_thread = std::thread([this] { acceptLoop(); });
    }
    ~Sink()
    {
        ::shutdown(d_listener, SHUT_RDWR);
        ::close(d_listener);
        d_thread.join();
        for (std::thread &t : d_connections) {
            t.join();
        }
    }
    int port() const { return d_port; }

  private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept(d_listener, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            d_connections.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        SSL *ssl = SSL_new(d_context.context());
        SSL_set_fd(ssl, fd);
        if (1 == SSL_accept(ssl)) {
            std::vector<char> buffer(65536);
            long              received = 0;
            for (;;) {
                const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
                if (n <= 0) {
                    break;
                }
                received += n;
                while (received >= d_batch) {
                    received -= d_batch;
                    SSL_write(ssl, "k", 1);
                }
            }
        }
        SSL_free(ssl);
        ::close(fd);
    }

    nirssl::TestTlsServerContext d_context;
    int                          d_batch;
    int                          d_listener = -1;
    int                          d_port     = 0;
    std::thread                  d_thread;
    std::vector<std::thread>     d_connections;
};

std::shared_ptr<nirssl::SslContext> clientContext()
{
    nirssl::SslCtxPtr  ctx = nirssl::SslUtil::createClientContext();
    const std::string &ca  = nirssl::TestCertificates::shared().ca().certificate;
    nirssl::SslContextUtil::addCaCertificates(ctx.get(), ca.data(), int(ca.size()));
    return std::make_shared<nirssl::SslContext>(std::move(ctx));
}

// The blocking side: SSL_write of the whole batch in writes of `size`.
class Blocking {
  public:
    Blocking(int port, int size) : d_size(size), d_context(clientContext())
    {
        d_fd = benchsupport::Loopback::connect(port);
        benchsupport::Loopback::setNoDelay(d_fd);
        d_ssl = SSL_new(d_context->context());
        SSL_set_fd(d_ssl, d_fd);
        SSL_connect(d_ssl);
        d_bytes.assign(size, 'b');
    }
    ~Blocking()
    {
        SSL_free(d_ssl);
        ::close(d_fd);
    }
    void batch()
    {
        for (int sent = 0; sent < k_BATCH; sent += d_size) {
            SSL_write(d_ssl, d_bytes.data(), d_size);
        }
        char ack;
        SSL_read(d_ssl, &ack, 1);
    }

  private:
    int                                 d_size;
    std::shared_ptr<nirssl::SslContext> d_context;
    int                                 d_fd  = -1;
    SSL                                *d_ssl = nullptr;
    std::string                         d_bytes;
};

// Ours: a session pool connection through the TLS session factory.
class Ours {
  public:
    Ours(int port, int size)
    : d_size(size)
    , d_buffers(std::max(size, 4096))
    , d_wrapped(std::make_shared<Wrapped>(this))
    , d_factory("", "", "", d_wrapped, [](int) {}, clientContext(),
                nirssl::PeerAddressKey(), &d_buffers, 0, "")
    , d_pool(&d_buffers, configuration(), [](int, int, void *) {})
    {
        d_pool.start();
        int handle = 0;
        d_pool.connect(&handle, [](int, int, kuqmt_Session *, void *) {},
                       kuqso_IPv4Address(htonl(INADDR_LOOPBACK), port), 1,
                       kyrs::TimeInterval(5, 0), &d_factory, nullptr);
        std::unique_lock<std::mutex> lock(d_mutex);
        d_ready.wait(lock, [&] { return d_channel != nullptr; });
        const std::string bytes(size, 'o');
        kuwb::BlobUtil::appendBytes(&d_block, bytes.data(), size);
    }
    ~Ours() { d_pool.stop(); }

    void batch()
    {
        for (int sent = 0; sent < k_BATCH; sent += d_size) {
            d_channel->write(d_block, INT_MAX);
        }
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_acked = false;
        }
        d_channel->read(1, [this](int, int *needed, kuwb::Blob *data, int) {
            kuwb::BlobUtil::erase(data, 0, 1);
            *needed = 0;
            std::lock_guard<std::mutex> guard(d_mutex);
            d_acked = true;
            d_ready.notify_all();
        });
        std::unique_lock<std::mutex> lock(d_mutex);
        d_ready.wait(lock, [&] { return d_acked; });
    }

  private:
    class Session : public kuqmt_Session {
      public:
        explicit Session(kuqmt_AsyncChannel *channel) : d_channel_p(channel) {}
        int start() override { return 0; }
        int stop() override { return 0; }
        kuqmt_AsyncChannel *channel() const override { return d_channel_p; }

      private:
        kuqmt_AsyncChannel *d_channel_p;
    };
    class Wrapped : public kuqmt_SessionFactory {
      public:
        explicit Wrapped(Ours *owner) : d_owner_p(owner) {}
        using kuqmt_SessionFactory::allocate;
        void allocate(kuqmt_AsyncChannel *channel, const Callback &callback) override
        {
            // As the host link sets it on its connections, and as the
            // blocking side has it.
            channel->setSocketOption(TCP_NODELAY, IPPROTO_TCP, 1);
            callback(0, new Session(channel));
            std::lock_guard<std::mutex> guard(d_owner_p->d_mutex);
            d_owner_p->d_channel = channel;
            d_owner_p->d_ready.notify_all();
        }
        void deallocate(kuqmt_Session *session) override { delete session; }

      private:
        Ours *d_owner_p;
    };

    static kuqmt_ChannelPoolConfiguration configuration()
    {
        kuqmt_ChannelPoolConfiguration result;
        result.setReadTimeout(0);
        result.setCollectTimeMetrics(false);
        return result;
    }

    int                           d_size;
    kuwb::PooledBlobBufferFactory d_buffers;
    kuwb::Blob                    d_block{&d_buffers};
    std::mutex                    d_mutex;
    std::condition_variable       d_ready;
    kuqmt_AsyncChannel           *d_channel = nullptr;
    bool                          d_acked   = false;
    std::shared_ptr<Wrapped>      d_wrapped;
    nirssl::SslSessionFactory     d_factory;
    kuqmt_SessionPool             d_pool;
};

void registerAll()
{
    // The two sizes with a goal first, then how the cost grows with the
    // size of a write.
    for (const int size : {16384, 256, 64, 4096, 65536, 1 << 20}) {
        char name[64];
        std::snprintf(name, sizeof name, "write/%d", size);
        benchsupport::registerPaired(
            &pairedRatios(), name, size == 16384 || size == 256 ? 1.5 : 0,
            [=](benchmark::State &state, std::vector<double> *ratios) {
                Sink     sink(k_BATCH);
                Ours     ours(sink.port(), size);
                Blocking blocking(sink.port(), size);
                benchsupport::runPairs(
                    state, ratios, [&] { ours.batch(); },
                    [&] { blocking.batch(); });
                state.SetBytesProcessed(int64_t(state.iterations()) * 2
                                        * k_BATCH);
            });
    }
}

}  // close unnamed namespace
}  // namespace bench_tlschannel

int main(int argc, char **argv)
{
    using namespace bench_tlschannel;
    nirssl::SslUtil::initialize();
    nirssl::SslAsyncChannel::setAsyncChannelIndex();
    if (0 != benchsupport::Runner::run(argc, argv, &registerAll)) {
        return 1;
    }
    pairedRatios().print("ours / blocking (time)", 22);
    return 0;
}
