// Length-prefixed echo between two ends in one process: a client sends a
// 64-byte message (its 4-byte big-endian length included), waits for the
// echo, whole, and sends the next.  Three carriers, the same framing:
//
//   Hud: `a_moxhud::ChannelFactory` channels over the in-process network
//        interface (one factory listens, the other connects), both ends cut
//        by `moxs::PersistentSession`, as the script client's bus session
//        runs over them;
//   Tcp: `moxskuq::ChannelFactory` channels over loopback TCP with the same
//        persistent sessions;
//   Zmq: ZeroMQ inproc:// PAIR sockets, an echo thread on the far end.
//
// Runs of 10^3 to 10^6 round trips; ns_per_rt is the cost of one round
// trip, which should stay flat as the runs grow.
//
// Paired: Hud and Zmq set up side by side in one process (both under the
// same pinning) and timed one right after the other on every iteration, in
// alternating order, 10^3 to 10^5 round trips each; the table after the run
// gives the median Hud / Zmq per run length beside the goal of 2 or less,
// and whether it is met.

#include <a_moxhud_channelfactory.h>

#include <moxskuq_channelfactory.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxsc_channelfactoryevent.h>

#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kemmt_eventscheduler.h>
#include <kemmt_threadpool.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuqso_socketoptions.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_threadattributes.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <zmq.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_hudchannel {
namespace {

// Times a one-message-in-flight echo over each carrier and turns the round-trip count into a cost
// per trip. For the channel carriers, an EchoPair builds a session on each end; a batch then runs
// by itself on the channel callbacks, where every echo received triggers the next write, while the
// benchmark thread sleeps on a Done until the last one. HudSide and ZmqSide own what their carrier
// needs and tear it down in dependency order. Registration, the paired runs and the final printout
// share one ratio table, whose rows are found by label text.
const int k_SIZE = 64;

// The base class has further publish overloads; the using declaration keeps them visible beside
// the one overridden here.
class QuietObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

void quietLogging()
{
    // Function-local statics make repeated calls harmless: the logger manager is built once, on
    // the first call. It is given the observer's address, so the observer is declared first and is
    // destroyed after it.
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              logging(&observer, configuration);
}

std::string framedMessage()
{
    std::string bytes(std::size_t(k_SIZE), 'm');
    bytes[0] = 0;
    bytes[1] = 0;
    bytes[2] = 0;
    // The big-endian length reads 0, 0, 0, 64 and counts its own four bytes, leaving 60 bytes of
    // 'm'. One byte holds the length only while k_SIZE stays below 256; a larger size would need
    // bytes[2] filled as well.
    bytes[3] = char(k_SIZE);
    return bytes;
}

// The end of a batch: the client's last echo arrived.
class Done {
  public:
    void reset()
    {
        // Must come before a batch starts: a flag left true by the previous batch would end the
        // next wait at once.
        std::lock_guard<std::mutex> guard(d_lock);
        d_done = false;
    }
    void post()
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_done = true;
        d_condition.notify_all();
    }
    // False when the echo did not come back within a minute plus a
    // millisecond per round trip (a lost echo, not a slow machine).
    bool wait(long count)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        // The flag is the predicate, so an echo that arrives before the wait begins is not missed,
        // and a spurious wake-up does not end it. For 1000 round trips the limit is 61 seconds,
        // for a million 1060 seconds.
        return d_condition.wait_for(guard,
                                    std::chrono::seconds(60) + std::chrono::milliseconds(count),
                                    [&] { return d_done; });
    }

  private:
    std::mutex              d_lock;
    std::condition_variable d_condition;
    bool                    d_done = false;
};

class EchoApp : public moxs::PersistentAppSession {
  public:
    explicit EchoApp(moxs::PersistentSession *session) : d_session_p(session) {}
    // The message goes back as received, with no header added here, so the echo carries the same
    // framing as the request.
    void onMessage(const kuwb::Blob &message) override { d_session_p->write(nullptr, message); }
    moxs::PersistentSession *session() const override { return d_session_p; }

  private:
    moxs::PersistentSession *d_session_p;
};

// Drives a batch from the receiving side. The session, message and Done are borrowed pointers and
// must outlive every callback.
class ClientApp : public moxs::PersistentAppSession {
  public:
    ClientApp(moxs::PersistentSession *session, const kuwb::Blob *message, Done *done)
    : d_session_p(session), d_message_p(message), d_done_p(done)
    {
    }
    // Sends only the first message; onMessage sends the others. With a count of 3, this writes
    // once, the first two echoes write once each, and the third posts. The count must be at least
    // 1, because the end is detected by counting down to exactly zero.
    void run(long count)
    {
        // Set before the write, since the echo may be handled on another thread before write
        // returns.
        d_left = count;
        d_session_p->write(nullptr, *d_message_p);
    }
    void onMessage(const kuwb::Blob &) override
    {
        if (0 == --d_left) {
            d_done_p->post();
            return;
        }
        d_session_p->write(nullptr, *d_message_p);
    }
    moxs::PersistentSession *session() const override { return d_session_p; }

  private:
    moxs::PersistentSession *d_session_p;
    const kuwb::Blob        *d_message_p;
    Done                    *d_done_p;
    long                     d_left = 0;
};

// One echo pair over a server and a client factory: the client connects,
// its first write brings the server channel up.
class EchoPair {
  public:
    // Blocks until the client's channel is up or 20 seconds have passed; call ready() afterwards
    // to learn which.
    EchoPair(moxsc::ChannelFactory *server, moxsc::ChannelFactory *client,
             const std::string                                                       &listenAt,
             const std::function<std::string(const moxsc::ChannelFactory::Handle &)> &connectTo,
             kuwb::BlobBufferFactory *buffers)
    : d_message(buffers), d_server_p(server), d_client_p(client)
    {
        const std::string bytes = framedMessage();
        kuwb::BlobUtil::appendBytes(&d_message, bytes.data(), k_SIZE);
        // Listening comes before connecting because connectTo is handed the listener, from which
        // the TCP variant reads the port it was given.
        d_server_p->listen(
            &d_listener,
            [this](int event, const moxsc::Status &, void *,
                   kyrma::ManagedPtr<moxsc::Channel> *channel, void *) {
                // Other events are dropped, so a failed connection shows up only as the
                // constructor's wait running out.
                if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP != event) {
                    return;
                }
                auto session = std::make_unique<moxs::PersistentSession>(
                    kyrma::SharedPtrUtil::toShared(std::move(*channel)), nullptr);
                // The app is installed before start(), so that the session has a receiver from its
                // first message on.
                session->setAppSession(kyrma::ManagedPtrUtil::make<EchoApp>(nullptr, session.get()));
                session->start();
                std::lock_guard<std::mutex> guard(d_lock);
                d_serverSession = std::move(session);
            },
            nullptr, listenAt, nullptr);
        moxsc::ConnectOptions options;
        options.interval = kyrs::TimeInterval(30, 0);
        d_client_p->connect(
            &d_connection,
            [this](int event, const moxsc::Status &, void *,
                   kyrma::ManagedPtr<moxsc::Channel> *channel, void *) {
                if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP != event) {
                    return;
                }
                auto session = std::make_unique<moxs::PersistentSession>(
                    kyrma::SharedPtrUtil::toShared(std::move(*channel)), nullptr);
                auto app = kyrma::ManagedPtrUtil::make<ClientApp>(nullptr, session.get(),
                                                                  &d_message, &d_done);
                // Ownership of the app moves into the session on the next line; this plain pointer
                // is kept so that batch() can reach it, and is valid only as long as the session
                // lives.
                ClientApp *raw = app.get();
                session->setAppSession(std::move(app));
                session->start();
                std::lock_guard<std::mutex> guard(d_lock);
                // The app pointer and the session are both set under the lock. The constructor
                // waits on d_app, so once it sees the pointer, d_clientSession is in place too.
                d_app            = raw;
                d_clientSession = std::move(session);
                d_up.notify_all();
            },
            nullptr, connectTo(d_listener), options, nullptr);
        std::unique_lock<std::mutex> guard(d_lock);
        d_up.wait_for(guard, std::chrono::seconds(20), [&] { return d_app != nullptr; });
    }

    ~EchoPair()
    {
        d_connection.reset();
        d_listener.reset();
    }

    // Call this while both factories still exist, as they are held by plain pointers. The handles
    // go first and the factories are stopped before the sessions are destroyed, because channel
    // callbacks reach into the sessions and, on the client's side, on into d_message and d_done.
    void release()
    {
        d_connection.reset();
        d_listener.reset();
        d_server_p->stop();
        d_client_p->stop();
        d_clientSession.reset();
        d_serverSession.reset();
    }

    bool ready() const { return d_app != nullptr; }

    bool batch(long count)
    {
        // Resetting after run() could wipe out a completion already posted and leave wait() to
        // time out.
        d_done.reset();
        d_app->run(count);
        return d_done.wait(count);
    }

  private:
    kuwb::Blob                               d_message;
    moxsc::ChannelFactory                   *d_server_p;
    moxsc::ChannelFactory                   *d_client_p;
    std::mutex                               d_lock;
    std::condition_variable                  d_up;
    Done                                     d_done;
    ClientApp                               *d_app = nullptr;
    moxsc::ChannelFactory::Handle            d_listener;
    moxsc::ChannelFactory::Handle            d_connection;
    // The sessions are declared after the message and the Done that the client app points to, so
    // they are destroyed before them.
    std::unique_ptr<moxs::PersistentSession> d_serverSession;
    std::unique_ptr<moxs::PersistentSession> d_clientSession;
};

void run(benchmark::State &state, EchoPair &pair)
{
    if (!pair.ready()) {
        state.SkipWithError("no channel");
        return;
    }
    const long count = state.range(0);
    long       total = 0;
    for (auto _ : state) {
        if (!pair.batch(count)) {
            state.SkipWithError("echo lost");
            break;
        }
        // Only whole batches count; a lost one leaves the loop before this line.
        total += count;
    }
    // The rate is round trips per second and kInvert turns it into seconds per trip: 5000 trips in
    // 1 ms are 5,000,000 per second, inverted 2e-7 s, which is 200 ns.
    state.counters["ns_per_rt"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The echo pair over the in-process network interface: a router manager
// with one queue, the interface core, and two channel factories.
class HudSide {
  public:
    HudSide()
    : d_factory(8192)
    , d_router(routerConfig(&d_factory))
    {
        quietLogging();
        // On failure the constructor returns with d_pair still null, which callers must test
        // through pair().
        if (d_router.start() != 0 || d_events.enable() != 0) {
            return;
        }
        // The core runs its jobs through d_events, which is why the event manager is enabled
        // beforehand and disabled only after the core is gone.
        d_core.reset(new wybhud::InterfaceCore(
            &d_factory, &d_router,
            [this](kyrmt::Job &&job) { d_events.execute(std::move(job)); }));
        d_threads.start();
        d_scheduler.start();
        // Both factories are given the same core, so the client can find the address the server
        // listens on.
        d_server.reset(new a_moxhud::ChannelFactory(&d_threads, &d_scheduler, d_core.get()));
        d_client.reset(new a_moxhud::ChannelFactory(&d_threads, &d_scheduler, d_core.get()));
        d_server->start();
        d_client->start();
        d_pair.reset(new EchoPair(
            d_server.get(), d_client.get(), "hv://bench",
            [](const moxsc::ChannelFactory::Handle &) { return std::string("hv://bench"); },
            &d_factory));
    }

    ~HudSide()
    {
        // Null when start-up failed. Otherwise release() stops the factories through the pair's
        // pointers, so it has to run before they are destroyed below.
        if (d_pair) {
            d_pair->release();
            d_pair.reset();
        }
        d_client.reset();
        d_server.reset();
        d_scheduler.stop();
        d_threads.stop();
        d_core.reset();
        d_events.disable();
        d_router.stop();
    }

    EchoPair *pair() { return d_pair.get(); }

  private:
    // Static because it runs in the initializer list, before the object is complete. It takes the
    // address of d_factory, which must stay declared ahead of d_router.
    static wybr::RouterManagerConfig routerConfig(kuwb::BlobBufferFactory *factory)
    {
        wybr::RouterManagerConfig config;
        config.blobBufferFactory       = factory;
        config.routing.numQueues       = 1;
        config.routing.timeoutsEnabled = false;
        return config;
    }

    kuwb::PooledBlobBufferFactory             d_factory;
    wybr::RouterManager                       d_router;
    kuqmt_TcpTimerEventManager                d_events;
    std::unique_ptr<wybhud::InterfaceCore>    d_core;
    kemmt::ThreadPool                         d_threads{kyrmt::ThreadAttributes(), 1, 4, 1000};
    kemmt::EventScheduler                     d_scheduler;
    std::unique_ptr<a_moxhud::ChannelFactory> d_server;
    std::unique_ptr<a_moxhud::ChannelFactory> d_client;
    std::unique_ptr<EchoPair>                 d_pair;
};

void Hud(benchmark::State &state)
{
    HudSide hud;
    if (!hud.pair()) {
        state.SkipWithError("no in-process network");
        return;
    }
    run(state, *hud.pair());
}

void Tcp(benchmark::State &state)
{
    quietLogging();
    kuwb::PooledBlobBufferFactory  factory(16384);
    kuqmt_ChannelPoolConfiguration config;
    config.setMaxThreads(2);
    config.setReadTimeout(0);
    config.setIncomingMessageSizes(1, 64, 4096);
    kuqso_SocketOptions noDelay;
    noDelay.setTcpNoDelay(true);
    moxskuq::ChannelFactory server("server", &factory, config, noDelay, 0);
    moxskuq::ChannelFactory client("client", &factory, config, noDelay, 0);
    moxskuq::HostnameLookup lookup;
    server.setHostnameLookup(lookup);
    client.setHostnameLookup(lookup);
    server.start();
    client.start();
    // Port 0 lets the system choose a free port; the lambda asks the listening server which one it
    // got.
    EchoPair pair(&server, &client, "tcp://127.0.0.1:0",
                  [&](const moxsc::ChannelFactory::Handle &listener) {
                      kuqso_IPv4Address address;
                      server.getServerAddress(&address, listener);
                      return "tcp://127.0.0.1:" + std::to_string(address.portNumber());
                  },
                  &factory);
    run(state, pair);
    pair.release();
}

#ifdef SORVEL_BENCH_WITH_ZMQ
// The same echo over ZeroMQ inproc:// PAIR sockets, an echo thread on the
// far end.
class ZmqSide {
  public:
    ZmqSide()
    : d_bytes(framedMessage())
    , d_context(zmq_ctx_new())
    , d_near(zmq_socket(d_context, ZMQ_PAIR))
    , d_far(zmq_socket(d_context, ZMQ_PAIR))
    , d_buffer(d_bytes.size() + 64)
    {
        // An inproc name belongs to its context, and each ZmqSide has its own, so successive
        // instances can reuse the name.
        zmq_bind(d_far, "inproc://hudchannel");
        zmq_connect(d_near, "inproc://hudchannel");
        // From here on d_far is used by this thread alone until it is joined, and d_near by the
        // caller alone, as ZeroMQ sockets must not be shared between threads.
        d_echo = std::thread([this] {
            std::vector<char> buffer(d_bytes.size() + 64);
            for (;;) {
                const int n = zmq_recv(d_far, buffer.data(), buffer.size(), 0);
                // An error gives -1 and the end marker is 1 byte long, while a real message has
                // 64, so the two cannot be confused.
                if (n <= 1) {
                    return;   // closed, or the end marker
                }
                zmq_send(d_far, buffer.data(), std::size_t(n), 0);
            }
        });
    }

    ~ZmqSide()
    {
        // The marker ends the echo thread, and joining it first ensures that d_far is no longer in
        // use when closed. Both sockets must be closed before the context is destroyed, which
        // otherwise blocks.
        zmq_send(d_near, "x", 1, 0);
        d_echo.join();
        zmq_close(d_near);
        zmq_close(d_far);
        zmq_ctx_destroy(d_context);
    }

    void batch(long count)
    {
        for (long i = 0; i < count; ++i) {
            zmq_send(d_near, d_bytes.data(), d_bytes.size(), 0);
            zmq_recv(d_near, d_buffer.data(), d_buffer.size(), 0);
        }
    }

  private:
    std::string       d_bytes;
    void             *d_context;
    void             *d_near;
    void             *d_far;
    std::vector<char> d_buffer;
    std::thread       d_echo;
};

void Zmq(benchmark::State &state)
{
    ZmqSide    zmq;
    const long count = state.range(0);
    long       total = 0;
    for (auto _ : state) {
        zmq.batch(count);
        total += count;
    }
    state.counters["ns_per_rt"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

benchsupport::PairedRatios &table()
{
    static benchsupport::PairedRatios s_table;
    return s_table;
}

std::string pairedLabel(long count)
{
    // This text is the row's key: registration sets the goal and Paired adds its ratios under the
    // same label, so both must build it here.
    return "64-byte echo, " + std::to_string(count) + " round trips";
}

// Hud and Zmq side by side: every iteration times one run of each.
void Paired(benchmark::State &state)
{
    const long  count = state.range(0);
    HudSide     hud;
    if (!hud.pair()) {
        state.SkipWithError("no in-process network");
        return;
    }
    ZmqSide              zmq;
    std::vector<double> *ratios = &table().row(pairedLabel(count));
    bool                 lost   = false;
    // The batch call stands left of the || so that it still runs after an earlier loss; the other
    // way round it would be skipped and next to nothing timed.
    auto ours   = [&] { lost = !hud.pair()->batch(count) || lost; };
    auto theirs = [&] { zmq.batch(count); };
    ours();   // warm both
    theirs();
    benchsupport::runPairs(state, ratios, ours, theirs);
    // Covers the warm-up as well as the timed runs, since the flag, once set, stays set.
    if (lost) {
        state.SkipWithError("echo lost");
    }
}
#endif

void registerBenchmarks()
{
    for (long count : {1000L, 10000L, 100000L, 1000000L}) {
        benchmark::RegisterBenchmark("Hud", Hud)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Tcp", Tcp)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef SORVEL_BENCH_WITH_ZMQ
        benchmark::RegisterBenchmark("Zmq", Zmq)->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
    }
#ifdef SORVEL_BENCH_WITH_ZMQ
    for (long count : {1000L, 10000L, 100000L}) {
        table().setGoal(pairedLabel(count), 2.0);
        // The iteration count is fixed and shrinks as runs grow: 31 for 1000 round trips, 9 for
        // 10,000 and 5 for 100,000.
        benchmark::RegisterBenchmark("Paired", Paired)
            ->Arg(count)->UseRealTime()->Unit(benchmark::kMillisecond)
            ->Iterations(count >= 100000 ? 5 : count >= 10000 ? 9 : 31);
    }
#endif
}

}  // namespace
}  // namespace bench_hudchannel

int main(int argc, char **argv)
{
    bench_hudchannel::registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef SORVEL_BENCH_WITH_ZMQ
    // Printed after the run because the benchmarks fill the rows as they execute.
    bench_hudchannel::table().print("hud channel / ZeroMQ", 36);
#endif
    return 0;
}
