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
// - Interface: the same through the network interface: a requester made by
//   an interface core, the router manager (one queue) and a service
//   handler whose service answers through its request context, with the
//   handler's jobs on a TCP timer event manager's thread as the host link
//   runs them.  Each request and response crosses the message conversion
//   both ways and one extra thread hop (the executor).
// - Conversion: one option and one payload written to routing areas and
//   read back (what the interface adds to every message), alone.
//
// - Scaling: the router with one queue and the interface at 1 to 10^4
//   requests in flight, and the router with one queue at 100 in flight
//   carrying a payload of 64 B to 1 MiB (ours: one payload element, shared
//   into the message as a caller would; ZeroMQ: the same message bytes,
//   copied by zmq_send).  With a payload both services answer with a short
//   reply instead of an echo.
//
// Counters: ours_ns and zmq_ns per request and ratio (ours / theirs).

#include <wybr_routermanager.h>

#include <wybhud_interfacecore.h>
#include <wybhud_messageconversionutil.h>

#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_service.h>
#include <hudt_message.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kuqmt_tcptimereventmanager.h>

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
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench_router {
namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

const char *const k_URL = "hv://svc/bench/abcd";

kuwb::PooledBlobBufferFactory &factory()
{
    static kuwb::PooledBlobBufferFactory s_factory(256);
    return s_factory;
}

// A payload area holding one element of `bytes` bytes (empty for 0).
kuwb::Blob payloadArea(std::size_t bytes)
{
    kuwb::Blob area(&factory());
    if (bytes > 0) {
        const std::string content(bytes, 'p');
        kuwb::Blob        body(&factory());
        kuwb::BlobUtil::appendBytes(&body, content.data(), static_cast<int>(content.size()));
        MessageUtil::appendPayload(&area, 0, body);
    }
    return area;
}

// A router manager with a logged-on requester and a registered service
// that answers every request with a FINAL response at once.
class OurSide {
  public:
    explicit OurSide(int queues, std::size_t payloadBytes = 0)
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
        d_payloads = payloadArea(payloadBytes);
    }

    // Sends `count` requests and waits for their responses.
    void run(int count)
    {
        d_pending.store(count);
        for (int i = 0; i < count; ++i) {
            kuwb::Blob request(&factory());
            MessageUtil::buildMessage(&request, MessageHeader::e_REQUEST, 0, ++d_nextId, k_URL,
                                      0, 0, kuwb::Blob(), d_payloads);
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
    kuwb::Blob                           d_payloads{&factory()};
};

// A service that answers every request with a final empty response.
class AnswerService : public hudp::Service {
  public:
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override { return 0; }
    int  handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                       std::string_view,
                       const hudt::Message &) override
    {
        context->sendResponse(d_empty, true);
        return 0;
    }

  private:
    hudt::Message d_empty;
};

// The network interface over a router manager with one queue, as the host
// link sets it up.
class InterfaceSide {
  public:
    InterfaceSide()
    {
        wybr::RouterManagerConfig config;
        config.blobBufferFactory = &factory();
        config.routing.numQueues = 1;
        d_router.reset(new wybr::RouterManager(config));
        d_router->start();
        d_events.enable();
        d_core.reset(new wybhud::InterfaceCore(
            &factory(), d_router.get(),
            [this](kyrmt::Job &&job) { d_events.execute(std::move(job)); }));
        d_core->registerService("hv://svc", kyrma::ManagedPtrUtil::make<AnswerService>(nullptr));
        d_requester = d_core->createRequester([this](const std::vector<hudt::Event> &events) {
            if (events[0].isFinal && d_pending.fetch_sub(1) == 1) {
                d_done.post();
            }
        });
    }

    ~InterfaceSide()
    {
        d_requester.reset();
        d_core.reset();
        d_events.disable();
        d_router->stop();
    }

    void run(int count)
    {
        d_pending.store(count);
        for (int i = 0; i < count; ++i) {
            d_requester->sendRequest(k_URL, d_request);
        }
        d_done.wait();
    }

  private:
    std::unique_ptr<wybr::RouterManager>   d_router;
    kuqmt_TcpTimerEventManager             d_events;
    std::unique_ptr<wybhud::InterfaceCore> d_core;
    kyrma::ManagedPtr<hudp::Requester>     d_requester;
    hudt::Request                          d_request;
    std::atomic<int>                       d_pending{0};
    kyrmt::Semaphore                       d_done;
};

#ifdef SORVEL_BENCH_WITH_ZMQ
// A DEALER (requester) and a ROUTER (service on its own thread) on one
// inproc endpoint; the service echoes each message as the reply.
class ZmqSide {
  public:
    explicit ZmqSide(std::size_t payloadBytes = 0)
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
                                  kuwb::Blob(), payloadArea(payloadBytes));
        d_message.resize(static_cast<std::size_t>(request.length()));
        kuwb::BlobUtil::copyOut(&d_message[0], request, request.length());
        if (payloadBytes > 0) {
            kuwb::Blob response(&factory());
            MessageUtil::buildResponse(&response, 1, 1, MessageHeader::e_FINAL, kuwb::Blob(),
                                       kuwb::Blob());
            d_reply.resize(static_cast<std::size_t>(response.length()));
            kuwb::BlobUtil::copyOut(&d_reply[0], response, response.length());
        }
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
        for (int i = 0; i < count; ++i) {
            zmq_send(d_dealer, d_message.data(), d_message.size(), 0);
        }
        zmq_msg_t reply;
        zmq_msg_init(&reply);
        for (int i = 0; i < count; ++i) {
            zmq_msg_recv(&reply, d_dealer, 0);
        }
        zmq_msg_close(&reply);
    }

  private:
    void serve()
    {
        char      identity[256];
        zmq_msg_t body;
        zmq_msg_init(&body);
        for (;;) {
            const int idLength = zmq_recv(d_router, identity, sizeof identity, 0);
            const int length   = zmq_msg_recv(&body, d_router, 0);
            if (idLength < 0 || length <= 0) {
                break;
            }
            zmq_send(d_router, identity, static_cast<std::size_t>(idLength), ZMQ_SNDMORE);
            if (d_reply.empty()) {
                zmq_send(d_router, zmq_msg_data(&body), static_cast<std::size_t>(length), 0);
            }
            else {
                zmq_send(d_router, d_reply.data(), d_reply.size(), 0);
            }
        }
        zmq_msg_close(&body);
    }

    void       *d_context;
    void       *d_router;
    void       *d_dealer;
    std::string d_message;
    std::string d_reply;     // empty: the service echoes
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

// One benchmark: `count` requests per iteration through `ours`.
template <class SIDE>
void requestsThrough(benchmark::State  &state,
                     SIDE              &ours,
                     int                count,
                     const std::string &label,
                     std::size_t        payloadBytes = 0)
{
    ours.run(count);   // warm the pools
    std::vector<double> &ratios = table().row(label);
#ifdef SORVEL_BENCH_WITH_ZMQ
    ZmqSide theirs(payloadBytes);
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
    (void)payloadBytes;
#endif
}

void requests(benchmark::State &state, int queues, int count, const std::string &label)
{
    OurSide ours(queues);
    requestsThrough(state, ours, count, label);
}

void interfaceRequests(benchmark::State &state, int count, const std::string &label)
{
    InterfaceSide ours;
    requestsThrough(state, ours, count, label);
}

// The scaling rows: requests in flight (argument 0) and payload bytes
// (argument 1).
const int         k_IN_FLIGHT[] = {1, 10, 100, 1000, 10000};
const std::size_t k_PAYLOAD[]   = {64, 1024, 16 * 1024, 1024 * 1024};
const int         k_PAYLOAD_IN_FLIGHT = 100;

std::string inFlightLabel(const char *what, int count)
{
    return std::string(what) + ", " + std::to_string(count) + " in flight";
}

std::string payloadLabel(std::size_t bytes)
{
    const std::string size = bytes >= 1024 * 1024 ? std::to_string(bytes >> 20) + " MiB"
                             : bytes >= 1024      ? std::to_string(bytes >> 10) + " KiB"
                                                  : std::to_string(bytes) + " B";
    return "1 queue, " + std::to_string(k_PAYLOAD_IN_FLIGHT) + " in flight, " + size;
}

void BM_Scale_InFlight_1Queue(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    OurSide   ours(1);
    requestsThrough(state, ours, count, inFlightLabel("scale: 1 queue", count));
}

void BM_Scale_InFlight_Interface(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    interfaceRequests(state, count, inFlightLabel("scale: interface", count));
}

void BM_Scale_Payload_1Queue(benchmark::State &state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    OurSide           ours(1, bytes);
    requestsThrough(state, ours, k_PAYLOAD_IN_FLIGHT, payloadLabel(bytes), bytes);
}

void BM_OneAtATime_1Queue(benchmark::State &state) { requests(state, 1, 1, "1 queue, one at a time"); }
void BM_InFlight_1Queue(benchmark::State &state) { requests(state, 1, 1000, "1 queue, 1000 in flight"); }
void BM_OneAtATime_4Queues(benchmark::State &state) { requests(state, 4, 1, "4 queues, one at a time"); }
void BM_InFlight_4Queues(benchmark::State &state) { requests(state, 4, 1000, "4 queues, 1000 in flight"); }

void BM_Interface_OneAtATime(benchmark::State &state)
{
    interfaceRequests(state, 1, "interface, one at a time");
}
void BM_Interface_InFlight(benchmark::State &state)
{
    interfaceRequests(state, 1000, "interface, 1000 in flight");
}

// Writing one option and one payload of 32 bytes and reading them back.
void BM_Conversion(benchmark::State &state)
{
    kuwb::Blob data(&factory());
    kuwb::BlobUtil::appendBytes(&data, "0123456789abcdef0123456789abcdef", 32);
    hudt::Message message;
    message.options().emplace_back("system/timeout", data);
    message.payload().emplace_back("application/json", data);
    for (auto _ : state) {
        kuwb::Blob options(&factory()), payloads(&factory()), routed(&factory());
        wybhud::MessageConversionUtil::toBlobs(&options, &payloads, message);
        MessageUtil::buildResponse(&routed, 1, 1, 0, options, payloads);
        hudt::Message back;
        wybhud::MessageConversionUtil::toMessage(&back, routed);
        benchmark::DoNotOptimize(back);
    }
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_OneAtATime_1Queue", BM_OneAtATime_1Queue)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_InFlight_1Queue", BM_InFlight_1Queue)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_OneAtATime_4Queues", BM_OneAtATime_4Queues)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_InFlight_4Queues", BM_InFlight_4Queues)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Interface_OneAtATime", BM_Interface_OneAtATime)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Interface_InFlight", BM_Interface_InFlight)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Conversion", BM_Conversion);
    for (int count : k_IN_FLIGHT) {
        benchmark::RegisterBenchmark("BM_Scale_InFlight_1Queue", BM_Scale_InFlight_1Queue)
            ->Arg(count)->UseManualTime()->MinTime(0.2);
    }
    for (int count : k_IN_FLIGHT) {
        benchmark::RegisterBenchmark("BM_Scale_InFlight_Interface", BM_Scale_InFlight_Interface)
            ->Arg(count)->UseManualTime()->MinTime(0.2);
    }
    for (std::size_t bytes : k_PAYLOAD) {
        benchmark::RegisterBenchmark("BM_Scale_Payload_1Queue", BM_Scale_Payload_1Queue)
            ->Arg(static_cast<std::int64_t>(bytes))->UseManualTime()->MinTime(0.2);
    }
}

}  // namespace
}  // namespace bench_router

int main(int argc, char **argv)
{
    using namespace bench_router;
    for (const char *label : {"1 queue, one at a time", "1 queue, 1000 in flight"}) {
        table().setGoal(label, 1.5);
    }
    table().row("4 queues, one at a time");
    table().row("4 queues, 1000 in flight");
    for (const char *label : {"interface, one at a time", "interface, 1000 in flight"}) {
        table().setGoal(label, 2.0);
    }
    for (int count : k_IN_FLIGHT) {
        table().row(inFlightLabel("scale: 1 queue", count));
    }
    for (int count : k_IN_FLIGHT) {
        table().row(inFlightLabel("scale: interface", count));
    }
    for (std::size_t bytes : k_PAYLOAD) {
        table().row(payloadLabel(bytes));
    }
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    table().print("router manager / ZeroMQ", 40);
    return 0;
}
