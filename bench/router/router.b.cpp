// Requests and their final responses between a requester handler and a
// service handler through a real router manager (one queue on its own
// thread pool, as the host link runs it; and four queues), beside the same
// request/reply through ZeroMQ's inproc ROUTER/DEALER sockets, paired in
// one run when ZeroMQ is installed.
//
// - OneAtATime: one request, wait for its response, again (round trip).
// - InFlight/1000: 1000 requests sent back to back, then wait for the 1000
//   responses (throughput).
// Both sides move the same 44-byte routing message (REQUEST with a
// 20-character URL); the service answers on the thread that delivers to it
// (ours: the router's queue thread; ZeroMQ: the service thread).
//
// Counters: ours_ns and zmq_ns per request and ratio (ours / theirs).

#include <wybr_routermanager.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrmt_semaphore.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <zmq.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

const char *const k_URL = "hv://svc/bench/abcd";

kuwb::PooledBlobBufferFactory &factory()
{
    static kuwb::PooledBlobBufferFactory s_factory(256);
    return s_factory;
}

// A router manager with a logged-on requester and a registered service
// that answers every request with a FINAL response at once.
class OurSide {
  public:
    explicit OurSide(int queues)
    : d_service(
          [this](wybip::WybHandler *source, kuwb::Blob *message) {
              MessageHeader header;
              if (MessageUtil::loadHeader(&header, *message) != 0
                  || header.opcode != MessageHeader::e_REQUEST) {
                  return 0;   // command answers
              }
              kuwb::Blob response(&factory());
              MessageUtil::buildResponse(&response, header.sessionId, header.requestId,
                                         MessageHeader::e_FINAL, kuwb::Blob(), kuwb::Blob());
              return source->handleMessage(&d_service, &response);
          },
          "service")
    , d_requester(
          [this](wybip::WybHandler *, kuwb::Blob *message) {
              MessageHeader header;
              if (MessageUtil::loadHeader(&header, *message) == 0
                  && header.opcode == MessageHeader::e_RESPONSE
                  && d_pending.fetch_sub(1) == 1) {
                  d_done.post();
              }
              return 0;
          },
          "requester")
    {
        wybr::RouterManagerConfig config;
        config.blobBufferFactory = &factory();
        config.routing.numQueues = static_cast<std::uint32_t>(queues);
        d_router.reset(new wybr::RouterManager(config));
        d_router->start();
        command(&d_requester, logon());
        command(&d_service, logon());
        wybi::RouterCommand registration;
        registration.makeRegisterAsUrlHandler().urls = {"hv://svc"};
        command(&d_service, registration);
    }

    // Sends `count` requests and waits for their responses.
    void run(int count)
    {
        d_pending.store(count);
        for (int i = 0; i < count; ++i) {
            kuwb::Blob request(&factory());
            MessageUtil::buildMessage(&request, MessageHeader::e_REQUEST, 0, ++d_nextId, k_URL,
                                      0, 0, kuwb::Blob(), kuwb::Blob());
            d_router->handleMessage(&d_requester, &request);
        }
        d_done.wait();
    }

  private:
    static wybi::RouterCommand logon()
    {
        wybi::RouterCommand c;
        c.makeLogon().makeLocalIdentification() = "bench";
        return c;
    }

    void command(wybip::WybHandler *from, const wybi::RouterCommand &c)
    {
        kuwb::Blob message(&factory());
        wybi::CommandUtil::encodeCommand(&message, &factory(), 0, 0, c);
        d_router->handleMessage(from, &message);
    }

    wybi::SimpleWybHandler               d_service;
    wybi::SimpleWybHandler               d_requester;
    std::unique_ptr<wybr::RouterManager> d_router;
    std::atomic<int>                     d_pending{0};
    kyrmt::Semaphore                     d_done;
    std::uint32_t                        d_nextId = 0;
};

#ifdef SORVEL_BENCH_WITH_ZMQ
// A DEALER (requester) and a ROUTER (service on its own thread) on one
// inproc endpoint; the service echoes each message as the reply.
class ZmqSide {
  public:
    ZmqSide()
    : d_context(zmq_ctx_new())
    , d_router(zmq_socket(d_context, ZMQ_ROUTER))
    , d_dealer(zmq_socket(d_context, ZMQ_DEALER))
    {
        const int unlimited = 0;
        for (void *socket : {d_router, d_dealer}) {
            zmq_setsockopt(socket, ZMQ_SNDHWM, &unlimited, sizeof unlimited);
            zmq_setsockopt(socket, ZMQ_RCVHWM, &unlimited, sizeof unlimited);
        }
        zmq_bind(d_router, "inproc://router-bench");
        zmq_connect(d_dealer, "inproc://router-bench");
        kuwb::Blob request(&factory());
        MessageUtil::buildMessage(&request, MessageHeader::e_REQUEST, 0, 1, k_URL, 0, 0,
                                  kuwb::Blob(), kuwb::Blob());
        d_message.resize(static_cast<std::size_t>(request.length()));
        kuwb::BlobUtil::copyOut(&d_message[0], request, request.length());
        d_service = std::thread([this] { serve(); });
    }

    ~ZmqSide()
    {
        zmq_send(d_dealer, "", 0, 0);   // the empty message stops the service
        d_service.join();
        zmq_close(d_dealer);
        zmq_close(d_router);
        zmq_ctx_term(d_context);
    }

    void run(int count)
    {
        char buffer[256];
        for (int i = 0; i < count; ++i) {
            zmq_send(d_dealer, d_message.data(), d_message.size(), 0);
        }
        for (int i = 0; i < count; ++i) {
            zmq_recv(d_dealer, buffer, sizeof buffer, 0);
        }
    }

  private:
    void serve()
    {
        char identity[256];
        char body[256];
        for (;;) {
            const int idLength = zmq_recv(d_router, identity, sizeof identity, 0);
            const int length   = zmq_recv(d_router, body, sizeof body, 0);
            if (idLength < 0 || length <= 0) {
                return;
            }
            zmq_send(d_router, identity, static_cast<std::size_t>(idLength), ZMQ_SNDMORE);
            zmq_send(d_router, body, static_cast<std::size_t>(length), 0);
        }
    }

    void       *d_context;
    void       *d_router;
    void       *d_dealer;
    std::string d_message;
    std::thread d_service;
};
#endif

benchsupport::PairedRatios &table()
{
    static benchsupport::PairedRatios s_table;
    return s_table;
}

template <class SIDE>
std::int64_t timeRun(SIDE &side, int count)
{
    const auto start = std::chrono::steady_clock::now();
    side.run(count);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// One benchmark: `count` requests per iteration through `queues` queues.
void requests(benchmark::State &state, int queues, int count, const std::string &label)
{
    OurSide ours(queues);
    ours.run(count);   // warm the pools
    std::vector<double> &ratios = table().row(label);
#ifdef SORVEL_BENCH_WITH_ZMQ
    ZmqSide theirs;
    theirs.run(count);
#endif
    std::int64_t ourTotal = 0, theirTotal = 0;
    bool         oursFirst = true;
    for (auto _ : state) {
#ifdef SORVEL_BENCH_WITH_ZMQ
        std::int64_t a, b;
        if (oursFirst) {
            a = timeRun(ours, count);
            b = timeRun(theirs, count);
        }
        else {
            b = timeRun(theirs, count);
            a = timeRun(ours, count);
        }
        oursFirst = !oursFirst;
        ourTotal += a;
        theirTotal += b;
        ratios.push_back(static_cast<double>(a) / static_cast<double>(b));
        state.SetIterationTime(static_cast<double>(a + b) * 1e-9);
#else
        (void)oursFirst;
        (void)ratios;
        const std::int64_t a = timeRun(ours, count);
        ourTotal += a;
        state.SetIterationTime(static_cast<double>(a) * 1e-9);
#endif
    }
    const double n       = static_cast<double>(state.iterations()) * count;
    state.counters["ours_ns"] = static_cast<double>(ourTotal) / n;
#ifdef SORVEL_BENCH_WITH_ZMQ
    state.counters["zmq_ns"] = static_cast<double>(theirTotal) / n;
    state.counters["ratio"]  = static_cast<double>(ourTotal) / static_cast<double>(theirTotal);
#else
    (void)theirTotal;
#endif
}

void BM_OneAtATime_1Queue(benchmark::State &state) { requests(state, 1, 1, "1 queue, one at a time"); }
void BM_InFlight_1Queue(benchmark::State &state) { requests(state, 1, 1000, "1 queue, 1000 in flight"); }
void BM_OneAtATime_4Queues(benchmark::State &state) { requests(state, 4, 1, "4 queues, one at a time"); }
void BM_InFlight_4Queues(benchmark::State &state) { requests(state, 4, 1000, "4 queues, 1000 in flight"); }

BENCHMARK(BM_OneAtATime_1Queue)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_InFlight_1Queue)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_OneAtATime_4Queues)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_InFlight_4Queues)->UseManualTime()->MinTime(0.5);

}  // namespace

int main(int argc, char **argv)
{
    for (const char *label : {"1 queue, one at a time", "1 queue, 1000 in flight"}) {
        table().setGoal(label, 1.5);
    }
    table().row("4 queues, one at a time");
    table().row("4 queues, 1000 in flight");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    table().print("router manager / ZeroMQ", 28);
    return 0;
}
