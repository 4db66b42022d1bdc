// Echo over loopback: messages per second through a session pool (echo
// sessions on one side, ping-pong client sessions on the other, all in one
// pool) beside the same echo written directly on libevent's bufferevents
// (as many event-base threads as the pool has managers).  Every iteration
// runs one batch on each side, one right after the other in alternating
// order; the table after the run gives the median of the per-pair time
// ratios ours / libevent (below 1.5 is the goal; below 1: ours is faster).
//
// echo/<message bytes>/<connections>c/<threads>t: each connection sends a
// message, waits for its echo and sends the next, until the batch is done.

#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelpool.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_session.h>
#include <kuqmt_sessionfactory.h>
#include <kuqmt_sessionpool.h>

#include <kuqso_ipv4address.h>
#include <kuqso_socketoptions.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/thread.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_transport {
namespace {

// Counts finished connections of a batch; the bench thread waits for all.
class Batch {
  public:
    void reset(int count)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_left = count;
    }
    void done()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        if (0 == --d_left) {
            d_finished.notify_all();
        }
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        d_finished.wait(lock, [&] { return 0 == d_left; });
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_finished;
    int                     d_left = 0;
};

// ---------------------------------------------------------------------------
// Ours: one session pool with echo sessions and client sessions

class EchoSession : public kuqmt_Session {
  public:
    explicit EchoSession(kuqmt_AsyncChannel *channel) : d_channel(channel) {}

    int start() override
    {
        kuqmt_AsyncChannel *channel = d_channel;
        return channel->read(1, [channel](int result, int *numNeeded,
                                          kuwb::Blob *data, int) {
            if (kuqmt_AsyncChannel::SUCCESS != result) {
                return;
            }
            channel->write(*data, INT_MAX);   // shares the buffers
            kuwb::BlobUtil::erase(data, 0, data->length());
            *numNeeded = 1;
        });
    }
    int stop() override { return 0; }
    kuqmt_AsyncChannel *channel() const override { return d_channel; }

  private:
    kuqmt_AsyncChannel *d_channel;
};

class ClientSession : public kuqmt_Session {
  public:
    ClientSession(kuqmt_AsyncChannel *channel, const kuwb::Blob *message,
                  Batch *batch)
    : d_channel(channel), d_message(message), d_batch(batch)
    {
    }

    int start() override { return 0; }
    int stop() override { return 0; }
    kuqmt_AsyncChannel *channel() const override { return d_channel; }

    // Sends `count` messages one after the other, each after the echo of
    // the one before; tells the batch when the last echo is in.
    void run(int count)
    {
        d_left = count;
        const int size = d_message->length();
        d_channel->read(size, [this, size](int result, int *numNeeded,
                                           kuwb::Blob *data, int) {
            if (kuqmt_AsyncChannel::SUCCESS != result) {
                return;
            }
            kuwb::BlobUtil::erase(data, 0, size);
            if (0 == --d_left) {
                *numNeeded = 0;
                d_batch->done();
                return;
            }
            *numNeeded = size;
            d_channel->write(*d_message, INT_MAX);
        });
        d_channel->write(*d_message, INT_MAX);
    }

  private:
    kuqmt_AsyncChannel *d_channel;
    const kuwb::Blob   *d_message;
    Batch              *d_batch;
    int                 d_left = 0;
};

class Factory : public kuqmt_SessionFactory {
  public:
    using kuqmt_SessionFactory::allocate;

    Factory(bool client, const kuwb::Blob *message, Batch *batch)
    : d_client(client), d_message(message), d_batch(batch)
    {
    }

    void allocate(kuqmt_AsyncChannel *channel,
                  const Callback     &callback) override
    {
        if (d_client) {
            callback(0, new ClientSession(channel, d_message, d_batch));
        }
        else {
            callback(0, new EchoSession(channel));
        }
    }
    void deallocate(kuqmt_Session *session) override { delete session; }

  private:
    bool              d_client;
    const kuwb::Blob *d_message;
    Batch            *d_batch;
};

class Ours {
  public:
    Ours(int size, int connections, int threads)
    : d_buffers(16384)
    , d_message(&d_buffers)
    , d_serverFactory(false, &d_message, &d_batch)
    , d_clientFactory(true, &d_message, &d_batch)
    {
        const std::string bytes(size, 'm');
        kuwb::BlobUtil::appendBytes(&d_message, bytes.data(), size);
        kuqmt_ChannelPoolConfiguration config;
        config.setMaxThreads(threads);
        config.setReadTimeout(0);
        config.setIncomingMessageSizes(1, 64, 4096);
        d_pool = std::make_unique<kuqmt_SessionPool>(config,
                                                     [](int, int, void *) {});
        d_pool->start();
        std::mutex              mutex;
        std::condition_variable up;
        int                     clientsUp = 0;
        int                     listener  = 0;
        kuqso_SocketOptions     noDelay;   // inherited by accepted sockets
        noDelay.setTcpNoDelay(true);
        d_pool->listen(&listener, [](int, int, kuqmt_Session *, void *) {},
                       kuqso_IPv4Address(htonl(INADDR_LOOPBACK), 0),
                       &d_serverFactory, nullptr, &noDelay);
        kuqso_IPv4Address address;
        d_pool->channelPool()->getServerAddress(&address, listener);
        address.setIpAddress(htonl(INADDR_LOOPBACK));
        for (int i = 0; i < connections; ++i) {
            int handle = 0;
            d_pool->connect(
                &handle,
                [&](int event, int, kuqmt_Session *session, void *) {
                    if (kuqmt_SessionPool::SESSION_UP != event) {
                        return;
                    }
                    std::lock_guard<std::mutex> guard(mutex);
                    d_clients.push_back(static_cast<ClientSession *>(session));
                    ++clientsUp;
                    up.notify_all();
                },
                address, 1, kyrs::TimeInterval(30), &d_clientFactory,
                nullptr);
        }
        std::unique_lock<std::mutex> lock(mutex);
        up.wait(lock, [&] { return clientsUp == connections; });
        for (ClientSession *client : d_clients) {
            client->channel()->setSocketOption(TCP_NODELAY, IPPROTO_TCP, 1);
        }
    }

    ~Ours() { d_pool.reset(); }

    void batch(int perConnection)
    {
        d_batch.reset(static_cast<int>(d_clients.size()));
        for (ClientSession *client : d_clients) {
            client->run(perConnection);
        }
        d_batch.wait();
    }

  private:
    kuwb::PooledBlobBufferFactory      d_buffers;
    kuwb::Blob                         d_message;
    Batch                              d_batch;
    Factory                            d_serverFactory;
    Factory                            d_clientFactory;
    std::unique_ptr<kuqmt_SessionPool> d_pool;
    std::vector<ClientSession *>       d_clients;
};

// ---------------------------------------------------------------------------
// Theirs: the same echo on bufferevents, one event base per thread

class Theirs {
  public:
    Theirs(int size, int connections, int threads)
    : d_message(size, 'm'), d_size(size)
    {
        static const int s_threads = evthread_use_pthreads();
        (void)s_threads;
        for (int t = 0; t < threads; ++t) {
            d_bases.push_back(event_base_new());
        }
        for (int i = 0; i < connections; ++i) {
            int fds[2];
            connectedPair(fds);
            // Spread over the bases as the pool spreads its channels.
            event_base *serverBase = d_bases[(2 * i) % threads];
            event_base *clientBase = d_bases[(2 * i + 1) % threads];
            bufferevent *server = bufferevent_socket_new(
                     serverBase, fds[1],
                     BEV_OPT_CLOSE_ON_FREE);
            tune(server);
            bufferevent_setcb(server, &Theirs::echo, nullptr, nullptr, this);
            bufferevent_enable(server, EV_READ | EV_WRITE);
            auto client = std::make_unique<Client>();
            client->d_owner = this;
            client->d_base  = clientBase;
            client->d_bev   = bufferevent_socket_new(
                     clientBase, fds[0],
                     BEV_OPT_CLOSE_ON_FREE);
            tune(client->d_bev);
            bufferevent_setwatermark(client->d_bev, EV_READ, size, 0);
            bufferevent_setcb(client->d_bev, &Theirs::clientRead, nullptr,
                              nullptr, client.get());
            bufferevent_enable(client->d_bev, EV_READ | EV_WRITE);
            d_servers.push_back(server);
            d_clients.push_back(std::move(client));
        }
        for (event_base *base : d_bases) {
            d_threads.emplace_back([base] {
                event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
            });
        }
    }

    ~Theirs()
    {
        for (event_base *base : d_bases) {
            event_base_loopbreak(base);
        }
        for (std::thread &thread : d_threads) {
            thread.join();
        }
        for (auto &client : d_clients) {
            bufferevent_free(client->d_bev);
        }
        for (bufferevent *server : d_servers) {
            bufferevent_free(server);
        }
        for (event_base *base : d_bases) {
            event_base_free(base);
        }
    }

    void batch(int perConnection)
    {
        d_batch.reset(static_cast<int>(d_clients.size()));
        for (auto &client : d_clients) {
            client->d_left = perConnection;
            // Started on the client's own thread.
            event_base_once(client->d_base, -1, EV_TIMEOUT, &Theirs::kick,
                            client.get(), nullptr);
        }
        d_batch.wait();
    }

  private:
    struct Client {
        Theirs      *d_owner;
        event_base  *d_base;
        bufferevent *d_bev;
        int          d_left;
    };

    static void connectedPair(int fds[2])
    {
        const int   listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family      = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length        = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address),
                      &length);
        fds[0] = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fds[0], reinterpret_cast<sockaddr *>(&address), length);
        fds[1] = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        ::setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        evutil_make_socket_nonblocking(fds[0]);
        evutil_make_socket_nonblocking(fds[1]);
    }

    // Lets one read or write move a whole 16 KiB message (the library's
    // default moves less), so that both sides use their best settings.
    static void tune(bufferevent *bev)
    {
        bufferevent_set_max_single_read(bev, 1 << 16);
        bufferevent_set_max_single_write(bev, 1 << 16);
    }

    static void echo(bufferevent *bev, void *)
    {
        evbuffer_add_buffer(bufferevent_get_output(bev),
                            bufferevent_get_input(bev));
    }

    static void kick(evutil_socket_t, short, void *arg)
    {
        Client *client = static_cast<Client *>(arg);
        bufferevent_write(client->d_bev, client->d_owner->d_message.data(),
                          client->d_owner->d_size);
    }

    static void clientRead(bufferevent *bev, void *arg)
    {
        Client  *client = static_cast<Client *>(arg);
        Theirs  *owner  = client->d_owner;
        evbuffer *input = bufferevent_get_input(bev);
        while (evbuffer_get_length(input) >= std::size_t(owner->d_size)) {
            evbuffer_drain(input, owner->d_size);
            if (0 == --client->d_left) {
                owner->d_batch.done();
                return;
            }
            bufferevent_write(bev, owner->d_message.data(), owner->d_size);
        }
    }

    std::string                          d_message;
    int                                  d_size;
    Batch                                d_batch;
    std::vector<event_base *>            d_bases;
    std::vector<bufferevent *>           d_servers;
    std::vector<std::unique_ptr<Client>> d_clients;
    std::vector<std::thread>             d_threads;
};

// ---------------------------------------------------------------------------

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    for (const int size : {64, 16384}) {
        for (const int connections : {1, 8}) {
            for (const int threads : {1, 2}) {
                char name[64];
                std::snprintf(name, sizeof name, "echo/%d/%dc/%dt", size,
                              connections, threads);
                std::vector<double> *ratios = &pairedRatios().row(name);
                // Messages per batch, whatever the number of connections.
                const int total = 64 == size ? 4000 : 800;
                benchmark::RegisterBenchmark(
                    name,
                    [=](benchmark::State &state) {
                        Ours   ours(size, connections, threads);
                        Theirs theirs(size, connections, threads);
                        const int perConnection = total / connections;
                        double    oursNs = 0, theirsNs = 0;
                        benchsupport::runPairs(
                            state, ratios,
                            [&] {
                                auto body = [&] { ours.batch(perConnection); };
                                oursNs += benchsupport::nanosecondsOf(body);
                            },
                            [&] {
                                auto body = [&] {
                                    theirs.batch(perConnection);
                                };
                                theirsNs += benchsupport::nanosecondsOf(body);
                            });
                        const double messages = double(state.iterations()) *
                                                perConnection * connections;
                        state.counters["ours_msg_per_s"] =
                                                  messages / (oursNs * 1e-9);
                        state.counters["libevent_msg_per_s"] =
                                                messages / (theirsNs * 1e-9);
                    })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
}

}  // namespace
}  // namespace bench_transport

int main(int argc, char **argv)
{
    using namespace bench_transport;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ours / libevent (time)", 22);
    benchmark::Shutdown();
    return 0;
}
