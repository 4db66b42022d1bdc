// Data-model messages between peers in one process: version-1 updates of
// 64 and 4096 bytes sent one-way by a `moqhud::Session` (`send`, one "raw"
// request each) over the in-process network interface to its peer, whose
// session hands each to its engine, where they are counted; beside ZeroMQ
// moving the same bytes per message over an inproc:// PAIR socket to a
// counting thread.  Sizes: 10^3 to 10^6 messages per run; ns_per_msg is
// the cost of one message, which should stay flat as the runs grow.

#include <moqhud_session.h>
#include <moqhud_sessionfactory.h>

#include <moqmsg_messagewriter.h>
#include <moqip_engine.h>

#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_idleengine.h>
#include <benchsupport_messagecounter.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <benchsupport_zmqstream.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_hudsession {
namespace {

// Drops every record it is handed. The using-declaration keeps the base's other publish overloads
// visible, which the override would otherwise hide.
class QuietObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

// An engine that counts the updates it gets and takes nothing else.
class CountingEngine : public benchsupport::IdleEngine {
  public:
    // Public because the benchmark sets the target and waits on it directly.
    benchsupport::MessageCounter counter;

    CountingEngine()
    : IdleEngine("counting")
    {
    }

    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override { counter.add(1); }
};

// A version-1 update of `size` bytes, or the smallest one above when the
// headers alone take more.
kuwb::Blob update(kuwb::BlobBufferFactory *factory, int size)
{
    // A first guess; each round corrects it by the miss. If headers took 80 bytes, size 4096 would
    // start at padding 2048, give 2128, move to 4016 and then hit 4096.
    int        padding = size / 2;
    kuwb::Blob best;
    for (int attempt = 0; attempt < 8; ++attempt) {
        moqmsg::MessageWriter writer(factory, 17, 0, 1);
        writer.setString(writer.addRecord("row"), writer.fieldIndex(1),
                         std::string(std::size_t(padding > 1 ? padding : 1), 'x'));
        writer.updateHeader().sequenceId = 1;
        writer.finish();
        best = writer.message();
        // At padding 1 or less the string is already at its one-character minimum, so a message
        // still too long cannot shrink further.
        if (best.length() == size || (best.length() > size && padding <= 1)) {
            return best;
        }
        padding += size - best.length();
    }
    // After eight misses the last message stands, whatever its length; the caller reports the real
    // one.
    return best;
}

void Ours(benchmark::State &state)
{
    // Built once and shared by later runs. Statics are destroyed in reverse order, so the observer
    // outlives the manager that takes its address.
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              logging(&observer, configuration);
    const long                             numMessages = state.range(0);
    const int                              size        = int(state.range(1));

    // Declared first because the router, core, sessions and message all use it and must be gone
    // before it.
    kuwb::PooledBlobBufferFactory factory(8192);
    wybr::RouterManagerConfig     routerConfig;
    routerConfig.blobBufferFactory       = &factory;
    routerConfig.routing.numQueues       = 1;
    routerConfig.routing.timeoutsEnabled = false;
    wybr::RouterManager router(routerConfig);
    kuqmt_TcpTimerEventManager events;
    if (router.start() != 0 || events.enable() != 0) {
        // SkipWithError only marks the run as failed; the return is what leaves.
        state.SkipWithError("no in-process network");
        return;
    }
    {
        // The inner block destroys the core, engines and session factories before the event
        // manager and router they run on are shut down.
        wybhud::InterfaceCore core(&factory, &router,
                                   [&](kyrmt::Job &&job) { events.execute(std::move(job)); });
        CountingEngine serverEngine, clientEngine;

        // One config serves both ends; only engine and name change in between, so url, protocol
        // version and buffers agree.
        moqhud::SessionFactoryConfig config;
        config.networkInterface          = &core;
        config.url                       = "local://bench";
        config.features.protocolVersion  = 1;
        config.features.supportsOptions  = true;
        config.blobBufferFactory         = &factory;
        config.sessionConfig.engine      = &serverEngine;
        config.features.name             = "server";
        moqhud::SessionFactory server(config);
        config.sessionConfig.engine = &clientEngine;
        config.features.name        = "client";
        moqhud::SessionFactory client(config);
        server.start("");

        std::mutex                       lock;
        std::condition_variable          up;
        std::shared_ptr<moqtcp::Session> session;
        client.connect({"local://bench"}, [&](const std::shared_ptr<moqtcp::Session> &s) {
            std::lock_guard<std::mutex> guard(lock);
            session = s;
            up.notify_all();
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate is tested before sleeping, so a callback that has already run is not
            // missed. A null session keeps the wait going until the timeout.
            if (!up.wait_for(guard, std::chrono::seconds(20), [&] { return session != nullptr; })) {
                state.SkipWithError("no session");
                return;
            }
        }
        // An unchecked cast, relying on the factory to deliver this type. The raw pointer owns
        // nothing; `session` keeps the object alive.
        auto            *ours    = static_cast<moqhud::Session *>(session.get());
        // Built once outside the timed loop, so only sending and delivery are measured.
        const kuwb::Blob message = update(&factory, size);
        state.counters["bytes"] = double(message.length());
        // Runs on across iterations: with 1000 messages each, the third waits for 3000.
        long             total   = 0;
        for (auto _ : state) {
            total += numMessages;
            serverEngine.counter.expect(total);
            for (long i = 0; i < numMessages; ++i) {
                ours->send(message);
            }
            // Waiting inside the timed loop makes the figure cover delivery, not just the send
            // calls. On a timeout, break still reaches the stop calls below.
            if (!serverEngine.counter.waitFor(total, std::chrono::seconds(20))) {
                state.SkipWithError("messages lost");
                break;
            }
        }
        // The inverted rate is elapsed seconds over messages: 10000 messages in 0.02 s give
        // 0.000002.
        state.counters["ns_per_msg"] =
            benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        client.stop();
        server.stop();
    }
    events.disable();
    router.stop();
}

#ifdef SORVEL_BENCH_WITH_ZMQ
void Zmq(benchmark::State &state)
{
    const long        numMessages = state.range(0);
    const std::string bytes(std::size_t(state.range(1)), 'u');
    void             *context = zmq_ctx_new();
    void             *sender  = zmq_socket(context, ZMQ_PAIR);
    void             *peer    = zmq_socket(context, ZMQ_PAIR);
    int               hwm     = 0;   // unbounded, as the network interface's queues
    // Limits apply only to later binds and connects, so they are set first.
    zmq_setsockopt(sender, ZMQ_SNDHWM, &hwm, sizeof hwm);
    zmq_setsockopt(peer, ZMQ_RCVHWM, &hwm, sizeof hwm);
    // An inproc name exists only within its context, so both sockets must come from the same one.
    zmq_bind(peer, "inproc://hudsession");
    zmq_connect(sender, "inproc://hudsession");
    benchsupport::streamZmq(state, sender, peer, numMessages, bytes, std::chrono::seconds(20));
    // Sockets are closed first because destroying the context blocks while any is open.
    zmq_close(sender);
    zmq_close(peer);
    zmq_ctx_destroy(context);
}
#endif

void registerBenchmarks()
{
    for (long bytes : {64L, 4096L}) {
        for (long count : {1000L, 10000L, 100000L, 1000000L}) {
            // Args order must match state.range: count is 0, bytes is 1. Real time is used because
            // CPU time would miss the waiting.
            benchmark::RegisterBenchmark("Ours", Ours)
                ->Args({count, bytes})->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef SORVEL_BENCH_WITH_ZMQ
            benchmark::RegisterBenchmark("Zmq", Zmq)
                ->Args({count, bytes})->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
        }
    }
}

}  // namespace
}  // namespace bench_hudsession

int main(int argc, char **argv)
{
    // Registration must precede the run, which sees only what is registered by then.
    bench_hudsession::registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
