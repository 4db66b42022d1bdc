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

#include <benchsupport_batch.h>
#include <benchsupport_libeventecho.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bench_persistentsession {
namespace {

// Sets up echo connections between a server and a client channel factory and drives them in
// batches. Starting a batch writes one message per client; from then on each echo triggers the
// next write inside the message callback, until the client's count is used up and it reports to
// the shared Batch. The constructor of Ours returns only once all clients are connected, so
// connection set-up stays out of the batches. Each registered case builds this side and a libevent
// side of the same message size and connection count, and times them in pairs. The constant is the
// thread count of one factory, so the libevent side gets twice as many bases.
const int k_THREADS = 2;

using benchsupport::Batch;

// ---------------------------------------------------------------------------
// Ours: two channel factories, persistent sessions on both ends

class EchoApp : public moxs::PersistentAppSession {
  public:
    // The session is handed this object right after construction, so the pointer back is a plain
    // one and owns nothing.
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

// Keeps one message in flight per connection. The message and the batch belong to Ours and are
// shared by all its clients, so the message must not change once clients run.
class ClientApp : public moxs::PersistentAppSession {
  public:
    ClientApp(moxs::PersistentSession *session, const kuwb::Blob *message,
              Batch *batch)
    : d_session_p(session), d_message_p(message), d_batch_p(batch)
    {
    }
    void run(int count)
    {
        // Set before the write, because the echo may come in on a factory thread before write
        // returns. With a count of 3, one message goes out here and two from onMessage, and the
        // third echo ends the run. The count must be at least 1, as the end is found by counting
        // down to exactly zero.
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
        const std::string bytes =
            benchsupport::LibeventEcho::framedMessage(size);
        kuwb::BlobUtil::appendBytes(&d_message, bytes.data(), size);
        kuqmt_ChannelPoolConfiguration config;
        config.setMaxThreads(k_THREADS);
        config.setReadTimeout(0);
        config.setIncomingMessageSizes(1, 64, 4096);
        kuqso_SocketOptions noDelay;
        // Without this, Nagle's algorithm could hold back small writes and the ping-pong would
        // measure that delay.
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
                // The app is in place before start, so the first message already finds its
                // receiver. It keeps the session's raw address, which stays valid when the
                // unique_ptr is moved into the vector below.
                session->setAppSession(
                    kyrma::ManagedPtrUtil::make<EchoApp>(nullptr,
                                                         session.get()));
                session->start();
                // Callbacks may run on several factory threads, so the vector is appended to under
                // the mutex.
                std::lock_guard<std::mutex> guard(d_mutex);
                d_servers.push_back(std::move(session));
            },
            nullptr, "tcp://127.0.0.1:0", nullptr);
        kuqso_IPv4Address address;
        // Listening on port 0 lets the system pick a free port; the real one can be read only
        // after listen and goes into the endpoint.
        d_server->getServerAddress(&address, d_listener);
        const std::string endpoint =
            "tcp://127.0.0.1:" + std::to_string(address.portNumber());
        moxsc::ConnectOptions options;
        options.interval = kyrs::TimeInterval(30, 0);
        for (int i = 0; i < connections; ++i) {
            // The callback refers to locals of this constructor, which is sound for the connection
            // events because the constructor waits below for every client.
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
                    // Taken before ownership passes to the session, as app is empty after the
                    // move. The pointers in d_apps are thus usable only while d_sessions holds the
                    // sessions.
                    ClientApp *raw = app.get();
                    session->setAppSession(std::move(app));
                    session->start();
                    std::lock_guard<std::mutex> guard(d_mutex);
                    d_apps.push_back(raw);
                    d_sessions.push_back(std::move(session));
                    ++clientsUp;
                    // Notifies with the mutex still held: the waiting constructor cannot return
                    // and destroy the condition variable until the guard lets go, after this call.
                    up.notify_all();
                },
                nullptr, endpoint, options, nullptr);
        }
        std::unique_lock<std::mutex> lock(d_mutex);
        // The predicate also covers clients that came up before the wait began, whose
        // notifications nobody heard.
        up.wait(lock, [&] { return clientsUp == std::size_t(connections); });
    }

    // The order matters: the listener goes first, then both factories stop, and only then are the
    // sessions freed. The vectors are cleared without the mutex, which relies on no callback
    // running after stop. The factories are destroyed after the sessions that use their channels.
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
        // Set to the full number of clients before any of them runs, since the first may finish
        // before the last is started. With 8 clients and 500 messages each, wait returns after 8
        // reports and 4000 echoes.
        d_batch.reset(static_cast<int>(d_apps.size()));
        for (ClientApp *app : d_apps) {
            app->run(perConnection);
        }
        d_batch.wait();
    }

  private:
    // Guards the three vectors and the constructor's client count while connections come up. Later
    // batches read d_apps without it, because the list no longer changes.
    std::mutex                                            d_mutex;
    // Declared ahead of the message and the factories, which all take their buffers from it, so
    // that it is destroyed after them.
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
// Theirs: the same framing on bufferevents, servers on the first bases and
// clients on the others, as the two factories each run their own threads.

benchsupport::LibeventEcho::Placement twoPools()
{
    // The pair is the server's base, then the client's: connection 5 gets bases 1 and 3, and
    // connection 6 gets 0 and 2. Servers thus stay on bases 0 and 1, clients on 2 and 3.
    return [](int i) {
        return std::make_pair(i % k_THREADS, k_THREADS + i % k_THREADS);
    };
}

// ---------------------------------------------------------------------------

benchsupport::PairedRatios &pairedRatios()
{
    // Built on first use and shared by the registered cases, which add their ratios, and by main,
    // which passes it to the runner for the table.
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
            // Large messages get a smaller batch. Both totals divide evenly by 1 and 8
            // connections: 4000 gives 500 messages each, 800 gives 100, so the division below
            // loses none.
            const int total = 64 == size ? 4000 : 800;
            // The case captures by value, since it may run after the loop variables are gone. Both
            // sides are built inside it, so their connections live only as long as the case runs.
            benchsupport::registerPaired(
                &pairedRatios(), name, 1.5,
                [=](benchmark::State &state, std::vector<double> *ratios) {
                    Ours                       ours(size, connections);
                    benchsupport::LibeventEcho theirs(
                        benchsupport::LibeventEcho::framedMessage(size), true,
                        connections, 2 * k_THREADS, twoPools());
                    benchsupport::timeEchoBatches(state, ratios, ours, theirs,
                                                  total / connections,
                                                  connections);
                });
        }
    }
}

}  // namespace
}  // namespace bench_persistentsession

int main(int argc, char **argv)
{
    using namespace bench_persistentsession;
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / libevent (time)", 22);
}
