// Length-prefixed echo over loopback: messages per second through
// `moxskuq::ChannelFactory` channels cut into messages by
// `moxs::PersistentSession` (echo sessions on one factory, ping-pong client
// sessions on another) beside the same 4-byte big-endian framing written
// directly on libevent's bufferevents (as many event-base threads as each
// factory's pool has).  Every iteration runs one batch on each side, one
// right after the other in alternating order; the table after the run gives
// the median of the per-pair time ratios ours / libevent (below 1.5 is the
// goal; below 1: ours is faster).
//
// framed/<message bytes>/<connections>c: each connection sends a message
// (its length prefix included in the bytes), waits for its echo, whole,
// and sends the next, until the batch is done.

#include <moxskuq_channelfactory.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxsc_channelfactoryevent.h>

#include <kuqmt_channelpoolconfiguration.h>
#include <kuqso_socketoptions.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_sharedptrutil.h>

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

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_persistentsession {
namespace {

const int k_THREADS = 2;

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

std::string framed(int size)
{
    std::string bytes(std::size_t(size), 'm');
    bytes[0] = char(std::uint32_t(size) >> 24);
    bytes[1] = char(std::uint32_t(size) >> 16);
    bytes[2] = char(std::uint32_t(size) >> 8);
    bytes[3] = char(std::uint32_t(size));
    return bytes;
}

// ---------------------------------------------------------------------------
// Ours: two channel factories, persistent sessions on both ends

class EchoApp : public moxs::PersistentAppSession {
  public:
    explicit EchoApp(moxs::PersistentSession *session) : d_session_p(session)
    {
    }
    void onMessage(const kuwb::Blob &message) override
    {
        d_session_p->write(nullptr, message);   // shares the buffers
    }
    moxs::PersistentSession *session() const override { return d_session_p; }

  private:
    moxs::PersistentSession *d_session_p;
};

class ClientApp : public moxs::PersistentAppSession {
  public:
    ClientApp(moxs::PersistentSession *session, const kuwb::Blob *message,
              Batch *batch)
    : d_session_p(session), d_message_p(message), d_batch_p(batch)
    {
    }
    void run(int count)
    {
        d_left = count;
        d_session_p->write(nullptr, *d_message_p);
    }
    void onMessage(const kuwb::Blob &) override
    {
        if (0 == --d_left) {
            d_batch_p->done();
            return;
        }
        d_session_p->write(nullptr, *d_message_p);
    }
    moxs::PersistentSession *session() const override { return d_session_p; }

  private:
    moxs::PersistentSession *d_session_p;
    const kuwb::Blob        *d_message_p;
    Batch                   *d_batch_p;
    int                      d_left = 0;
};

class Ours {
  public:
    Ours(int size, int connections)
    : d_buffers(16384)
    , d_message(&d_buffers)
    {
        const std::string bytes = framed(size);
        kuwb::BlobUtil::appendBytes(&d_message, bytes.data(), size);
        kuqmt_ChannelPoolConfiguration config;
        config.setMaxThreads(k_THREADS);
        config.setReadTimeout(0);
        config.setIncomingMessageSizes(1, 64, 4096);
        kuqso_SocketOptions noDelay;
        noDelay.setTcpNoDelay(true);
        moxskuq::HostnameLookup lookup;   // no name lookups: dotted peers
        d_server = std::make_unique<moxskuq::ChannelFactory>(
            "server", &d_buffers, config, noDelay, 0);
        d_client = std::make_unique<moxskuq::ChannelFactory>(
            "client", &d_buffers, config, noDelay, 0);
        d_server->setHostnameLookup(lookup);
        d_client->setHostnameLookup(lookup);
        d_server->start();
        d_client->start();

        std::condition_variable up;
        std::size_t             clientsUp = 0;
        d_server->listen(
            &d_listener,
            [this](int event, const moxsc::Status &, void *,
                           kyrma::ManagedPtr<moxsc::Channel> *channel,
                           void *) {
                if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP != event) {
                    return;
                }
                auto session = std::make_unique<moxs::PersistentSession>(
                    kyrma::SharedPtrUtil::toShared(std::move(*channel)),
                    nullptr);
                session->setAppSession(
                    kyrma::ManagedPtrUtil::make<EchoApp>(nullptr,
                                                         session.get()));
                session->start();
                std::lock_guard<std::mutex> guard(d_mutex);
                d_servers.push_back(std::move(session));
            },
            nullptr, "tcp://127.0.0.1:0", nullptr);
        kuqso_IPv4Address address;
        d_server->getServerAddress(&address, d_listener);
        const std::string endpoint =
            "tcp://127.0.0.1:" + std::to_string(address.portNumber());
        moxsc::ConnectOptions options;
        options.interval = kyrs::TimeInterval(30, 0);
        for (int i = 0; i < connections; ++i) {
            d_client->connect(
                nullptr,
                [&, this](int event, const moxsc::Status &, void *,
                          kyrma::ManagedPtr<moxsc::Channel> *channel,
                          void *) {
                    if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP != event) {
                        return;
                    }
                    auto session = std::make_unique<moxs::PersistentSession>(
                        kyrma::SharedPtrUtil::toShared(std::move(*channel)),
                        nullptr);
                    auto app = kyrma::ManagedPtrUtil::make<ClientApp>(
                        nullptr, session.get(), &d_message, &d_batch);
                    ClientApp *raw = app.get();
                    session->setAppSession(std::move(app));
                    session->start();
                    std::lock_guard<std::mutex> guard(d_mutex);
                    d_apps.push_back(raw);
                    d_sessions.push_back(std::move(session));
                    ++clientsUp;
                    up.notify_all();
                },
                nullptr, endpoint, options, nullptr);
        }
        std::unique_lock<std::mutex> lock(d_mutex);
        up.wait(lock, [&] { return clientsUp == std::size_t(connections); });
    }

    ~Ours()
    {
        d_listener.reset();
        d_client->stop();
        d_server->stop();
        d_sessions.clear();
        d_servers.clear();
        d_client.reset();
        d_server.reset();
    }

    void batch(int perConnection)
    {
        d_batch.reset(static_cast<int>(d_apps.size()));
        for (ClientApp *app : d_apps) {
            app->run(perConnection);
        }
        d_batch.wait();
    }

  private:
    std::mutex                                            d_mutex;
    kuwb::PooledBlobBufferFactory                         d_buffers;
    kuwb::Blob                                            d_message;
    Batch                                                 d_batch;
    std::unique_ptr<moxskuq::ChannelFactory>              d_server;
    std::unique_ptr<moxskuq::ChannelFactory>              d_client;
    moxsc::ChannelFactory::Handle                         d_listener;
    std::vector<std::unique_ptr<moxs::PersistentSession>> d_servers;
    std::vector<std::unique_ptr<moxs::PersistentSession>> d_sessions;
    std::vector<ClientApp *>                              d_apps;
};

// ---------------------------------------------------------------------------
// Theirs: the same framing on bufferevents

class Theirs {
  public:
    Theirs(int size, int connections)
    : d_message(framed(size)), d_size(size)
    {
        static const int s_threads = evthread_use_pthreads();
        (void)s_threads;
        for (int t = 0; t < 2 * k_THREADS; ++t) {
            d_bases.push_back(event_base_new());
        }
        for (int i = 0; i < connections; ++i) {
            int fds[2];
            connectedPair(fds);
            // Servers on the first bases, clients on the others, as the
            // two factories each run their own threads.
            event_base  *serverBase = d_bases[i % k_THREADS];
            event_base  *clientBase = d_bases[k_THREADS + i % k_THREADS];
            bufferevent *server = bufferevent_socket_new(
                serverBase, fds[1], BEV_OPT_CLOSE_ON_FREE);
            tune(server);
            bufferevent_setcb(server, &Theirs::echo, nullptr, nullptr, this);
            bufferevent_enable(server, EV_READ | EV_WRITE);
            auto client     = std::make_unique<Client>();
            client->d_owner = this;
            client->d_base  = clientBase;
            client->d_bev   = bufferevent_socket_new(clientBase, fds[0],
                                                     BEV_OPT_CLOSE_ON_FREE);
            tune(client->d_bev);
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

    static void tune(bufferevent *bev)
    {
        bufferevent_set_max_single_read(bev, 1 << 16);
        bufferevent_set_max_single_write(bev, 1 << 16);
    }

    // The length of the message at the front of `input`, or 0 when it is
    // not all there yet.
    static std::size_t wholeMessage(evbuffer *input)
    {
        unsigned char word[4];
        if (evbuffer_get_length(input) < 4 ||
            4 != evbuffer_copyout(input, word, 4)) {
            return 0;
        }
        const std::size_t length = (std::size_t(word[0]) << 24) |
                                   (std::size_t(word[1]) << 16) |
                                   (std::size_t(word[2]) << 8) | word[3];
        return evbuffer_get_length(input) >= length ? length : 0;
    }

    static void echo(bufferevent *bev, void *)
    {
        evbuffer *input  = bufferevent_get_input(bev);
        evbuffer *output = bufferevent_get_output(bev);
        while (const std::size_t length = wholeMessage(input)) {
            evbuffer_remove_buffer(input, output, length);
        }
    }

    static void kick(evutil_socket_t, short, void *arg)
    {
        Client *client = static_cast<Client *>(arg);
        bufferevent_write(client->d_bev, client->d_owner->d_message.data(),
                          std::size_t(client->d_owner->d_size));
    }

    static void clientRead(bufferevent *bev, void *arg)
    {
        Client   *client = static_cast<Client *>(arg);
        Theirs   *owner  = client->d_owner;
        evbuffer *input  = bufferevent_get_input(bev);
        while (const std::size_t length = wholeMessage(input)) {
            evbuffer_drain(input, length);
            if (0 == --client->d_left) {
                owner->d_batch.done();
                return;
            }
            bufferevent_write(bev, owner->d_message.data(),
                              std::size_t(owner->d_size));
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
            char name[64];
            std::snprintf(name, sizeof name, "framed/%d/%dc", size,
                          connections);
            std::vector<double> *ratios = &pairedRatios().row(name);
            pairedRatios().setGoal(name, 1.5);
            const int total = 64 == size ? 4000 : 800;
            benchmark::RegisterBenchmark(
                name,
                [=](benchmark::State &state) {
                    Ours      ours(size, connections);
                    Theirs    theirs(size, connections);
                    const int perConnection = total / connections;
                    double    oursNs = 0, theirsNs = 0;
                    benchsupport::runPairs(
                        state, ratios,
                        [&] {
                            auto body = [&] { ours.batch(perConnection); };
                            oursNs += benchsupport::nanosecondsOf(body);
                        },
                        [&] {
                            auto body = [&] { theirs.batch(perConnection); };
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

}  // namespace
}  // namespace bench_persistentsession

int main(int argc, char **argv)
{
    using namespace bench_persistentsession;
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
