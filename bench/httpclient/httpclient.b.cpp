// Requests per second over loopback to one small server that answers every
// request with the same canned 200 (a 256-byte or a 16 KiB body): the HTTP
// client (persistent connections, pipeline depth 1) beside libcurl's multi
// interface with keep-alive and the same connection cap, paired in one run
// when libcurl is installed.  Every iteration puts `k_BATCH` GET requests in
// flight at once and waits for all their answers; what the connection cap
// does not let out yet waits in the client's queue (for libcurl, a queue in
// this program that adds a transfer as another ends).
//
// The client at pipeline depth 4 runs on its own (libcurl no longer
// pipelines HTTP/1.1): its requests per second stand beside the depth-1
// figures printed in the same run.
//
// Scaling, paired the same way on one connection: a 256-byte body at 1 to
// 10^4 requests in flight, and bodies of 64 B to 1 MiB at 64 in flight.
//
// Counters: ours_rps and curl_rps (requests per second) and ratio (time of
// ours / time of libcurl); after the run, the median ratio of the pairs.

#include <klanet_httpclient.h>
#include <klanet_httprequest.h>
#include <klanet_testhttpserver.h>

#include <kemmt_eventscheduler.h>
#include <kemmt_fixedthreadpool.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionpool.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_CURL
#include <curl/curl.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bench_httpclient {
namespace {

const int                       k_BATCH = 64;  // requests in flight per iteration
const std::chrono::seconds      k_WAIT(30);    // a stuck batch fails the benchmark

// One server answering every request with the same bytes.
class CannedServer {
  public:
    explicit CannedServer(std::size_t bodySize)
    {
        const std::string body(bodySize, 'x');
        d_answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                   + std::to_string(body.size()) + "\r\n\r\n" + body;
        d_server.setHandler([this](const klanet::TestHttpServer::Request &) {
            return klanet::TestHttpServer::reply(d_answer);
        });
    }

    int port() const { return d_server.port(); }

  private:
    std::string             d_answer;
    klanet::TestHttpServer  d_server;
};

// The HTTP client with everything it is given: a session pool, an event
// scheduler, a thread pool for its dispatch and callbacks.
class OurSide {
  public:
    OurSide(int port, int connections, int depth)
    {
        kuqmt_ChannelPoolConfiguration config;
        config.setReadTimeout(0);
        config.setCollectTimeMetrics(false);
        d_pool = std::make_unique<kuqmt_SessionPool>(config, [](int, int, void *) {});
        d_pool->start();
        d_scheduler.start();
        d_jobs.start();

        klanet::HttpClientConfig c;
        c.name             = "bench";
        c.address.host     = "127.0.0.1";
        c.address.port     = port;
        c.minConnections   = connections;
        c.maxConnections   = connections;
        c.maxPipelineDepth = depth;
        d_client = std::make_unique<klanet::HttpClient>(c, d_pool.get(), &d_scheduler,
                                                        &d_buffers, &d_jobs);
        d_client->start();

        d_request.requestLine.method     = kivnet_HttpRequestMethod::GET;
        d_request.requestLine.requestUri = "/";
        d_request.header.requestFields().host.emplace();
        d_request.header.requestFields().host->name = "127.0.0.1";
        d_request.header.requestFields().host->port = port;

        d_callback = [this](int result, const klanet::ErrorInfo &,
                            const klanet::HttpResponse &response,
                            const klanet::HttpResponseContext &) {
            if (result != klanet::HttpRequestResult::e_SUCCESS
                || response.statusLine.statusCode != 200) {
                d_failed.store(true);
            }
            if (d_pending.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> guard(d_mutex);
                d_done = true;
                d_changed.notify_all();
            }
        };
    }

    ~OurSide()
    {
        d_client->stop();
        d_client.reset();
        d_pool->stop();
        d_jobs.stop();
        d_scheduler.stop();
    }

    // Sends `count` requests at once and waits for all their answers;
    // whether every one succeeded in time.
    bool run(int count)
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_done = false;
        }
        d_pending.store(count);
        for (int i = 0; i < count; ++i) {
            std::string   error;
            std::uint64_t id = 0;
            if (d_client->sendRequest(&error, &id, d_callback, d_request) != 0) {
                d_failed.store(true);
                if (d_pending.fetch_sub(1) == 1) {
                    return false;
                }
            }
        }
        std::unique_lock<std::mutex> lock(d_mutex);
        const bool done = d_changed.wait_for(lock, k_WAIT, [this] { return d_done; });
        return done && !d_failed.load();
    }

  private:
    kuwb::PooledBlobBufferFactory        d_buffers{4096};
    kemmt::EventScheduler                d_scheduler;
    kemmt::FixedThreadPool               d_jobs{2, 10000};
    std::unique_ptr<kuqmt_SessionPool>   d_pool;
    std::unique_ptr<klanet::HttpClient>  d_client;
    klanet::HttpRequest                  d_request;
    klanet::HttpClient::Callback         d_callback;
    std::atomic<int>                     d_pending{0};
    std::atomic<bool>                    d_failed{false};
    std::mutex                           d_mutex;
    std::condition_variable              d_changed;
    bool                                 d_done = false;
};

#ifdef SORVEL_BENCH_WITH_CURL
// libcurl's multi interface: one easy handle per request of a batch, reused
// batch after batch; the multi handle's connection cache keeps the
// connections alive between them, at most `connections` at once.
class CurlSide {
  public:
    CurlSide(int port, int connections, int batch)
    : d_multi(curl_multi_init())
    , d_connections(connections)
    {
        curl_multi_setopt(d_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(connections));
        curl_multi_setopt(d_multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(connections));
        curl_multi_setopt(d_multi, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        for (int i = 0; i < batch; ++i) {
            CURL *easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
            curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlSide::discard);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
            d_easy.push_back(easy);
        }
    }

    ~CurlSide()
    {
        for (CURL *easy : d_easy) {
            curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(d_multi);
    }

    // Runs `count` (at most the batch) transfers to their end, at most the
    // connection cap of them at once: a transfer is added as another ends,
    // so that each goes out on a kept connection at once (left to the multi
    // handle, transfers waiting for a connection can sit until the next
    // poll time-out); whether every one answered 200.
    bool run(int count)
    {
        int added = 0, finished = 0;
        for (; added < count && added < d_connections; ++added) {
            curl_multi_add_handle(d_multi, d_easy[std::size_t(added)]);
        }
        bool       ok       = true;
        int        running  = 1;
        const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
        while (finished < count) {
            if (curl_multi_perform(d_multi, &running) != CURLM_OK
                || std::chrono::steady_clock::now() > deadline) {
                ok = false;
                break;
            }
            int      left = 0;
            CURLMsg *message;
            bool     more = false;
            while ((message = curl_multi_info_read(d_multi, &left)) != nullptr) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                long status = 0;
                curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
                if (message->data.result != CURLE_OK || status != 200) {
                    ok = false;
                }
                curl_multi_remove_handle(d_multi, message->easy_handle);
                ++finished;
                if (added < count) {
                    curl_multi_add_handle(d_multi, d_easy[std::size_t(added++)]);
                    more = true;
                }
            }
            if (finished < count && !more) {
                curl_multi_poll(d_multi, nullptr, 0, 1000, nullptr);
            }
        }
        for (int i = 0; finished < count && i < added; ++i) {
            curl_multi_remove_handle(d_multi, d_easy[std::size_t(i)]);  // gave up
        }
        return ok;
    }

  private:
    static std::size_t discard(char *, std::size_t size, std::size_t count, void *)
    {
        return size * count;
    }

    CURLM              *d_multi;
    int                 d_connections;
    std::vector<CURL *> d_easy;
};
#endif

benchsupport::PairedRatios &table()
{
    static benchsupport::PairedRatios s_table;
    return s_table;
}

template <class SIDE>
std::int64_t timeRun(SIDE &side, bool *ok, int count = k_BATCH)
{
    const auto start = std::chrono::steady_clock::now();
    if (!side.run(count)) {
        *ok = false;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

double perSecond(double nanoseconds, double requests)
{
    return nanoseconds > 0 ? requests * 1e9 / nanoseconds : 0;
}

// Depth 1: ours beside libcurl, each batch of one paired with one of the
// other, in alternating order.
void paired(benchmark::State  &state,
            std::size_t        body,
            int                connections,
            const std::string &label,
            int                batch = k_BATCH)
{
    CannedServer server(body);
    OurSide      ours(server.port(), connections, 1);
    bool         ok = ours.run(batch);  // connects and warms the pools
    std::vector<double> &ratios = table().row(label);
#ifdef SORVEL_BENCH_WITH_CURL
    CurlSide theirs(server.port(), connections, batch);
    ok = theirs.run(batch) && ok;
#endif
    std::int64_t ourTotal = 0, theirTotal = 0;
    bool         oursFirst = true;
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("a request failed or timed out");
            break;
        }
#ifdef SORVEL_BENCH_WITH_CURL
        std::int64_t a, b;
        if (oursFirst) {
            a = timeRun(ours, &ok, batch);
            b = timeRun(theirs, &ok, batch);
        }
        else {
            b = timeRun(theirs, &ok, batch);
            a = timeRun(ours, &ok, batch);
        }
        oursFirst = !oursFirst;
        ourTotal += a;
        theirTotal += b;
        ratios.push_back(double(a) / double(b));
        state.SetIterationTime(double(a + b) * 1e-9);
#else
        (void)oursFirst;
        (void)ratios;
        const std::int64_t a = timeRun(ours, &ok, batch);
        ourTotal += a;
        state.SetIterationTime(double(a) * 1e-9);
#endif
    }
    const double requests = double(state.iterations()) * batch;
    state.counters["ours_rps"] = perSecond(double(ourTotal), requests);
#ifdef SORVEL_BENCH_WITH_CURL
    state.counters["curl_rps"] = perSecond(double(theirTotal), requests);
    state.counters["ratio"]    = theirTotal > 0 ? double(ourTotal) / double(theirTotal) : 0;
#else
    (void)theirTotal;
#endif
}

// Ours alone at pipeline depth `depth`.
void alone(benchmark::State &state, std::size_t body, int connections, int depth)
{
    CannedServer server(body);
    OurSide      ours(server.port(), connections, depth);
    bool         ok    = ours.run(k_BATCH);
    std::int64_t total = 0;
    for (auto _ : state) {
        if (!ok) {
            state.SkipWithError("a request failed or timed out");
            break;
        }
        const std::int64_t a = timeRun(ours, &ok);
        total += a;
        state.SetIterationTime(double(a) * 1e-9);
    }
    state.counters["ours_rps"] =
        perSecond(double(total), double(state.iterations()) * k_BATCH);
}

const std::size_t k_SMALL = 256;
const std::size_t k_LARGE = 16 * 1024;

const char *const k_LABELS[] = {"256 B, 1 connection", "256 B, 4 connections",
                                "16 KiB, 1 connection", "16 KiB, 4 connections"};

void BM_Small_1Connection(benchmark::State &s) { paired(s, k_SMALL, 1, k_LABELS[0]); }
void BM_Small_4Connections(benchmark::State &s) { paired(s, k_SMALL, 4, k_LABELS[1]); }
void BM_Large_1Connection(benchmark::State &s) { paired(s, k_LARGE, 1, k_LABELS[2]); }
void BM_Large_4Connections(benchmark::State &s) { paired(s, k_LARGE, 4, k_LABELS[3]); }
void BM_Depth4_Small_1Connection(benchmark::State &s) { alone(s, k_SMALL, 1, 4); }
void BM_Depth4_Small_4Connections(benchmark::State &s) { alone(s, k_SMALL, 4, 4); }
void BM_Depth4_Large_1Connection(benchmark::State &s) { alone(s, k_LARGE, 1, 4); }
void BM_Depth4_Large_4Connections(benchmark::State &s) { alone(s, k_LARGE, 4, 4); }

// The scaling rows: requests in flight at 256 B, and body sizes at 64 in
// flight, all on one connection.
const int         k_IN_FLIGHT[] = {1, 10, 100, 1000, 10000};
const std::size_t k_BODY[]      = {64, 1024, 16 * 1024, 256 * 1024, 1024 * 1024};

std::string inFlightLabel(int count)
{
    return "scale: 256 B, " + std::to_string(count) + " in flight";
}

std::string bodyLabel(std::size_t bytes)
{
    const std::string size = bytes >= 1024 * 1024 ? std::to_string(bytes >> 20) + " MiB"
                             : bytes >= 1024      ? std::to_string(bytes >> 10) + " KiB"
                                                  : std::to_string(bytes) + " B";
    return "scale: " + size + ", " + std::to_string(k_BATCH) + " in flight";
}

void BM_Scale_InFlight(benchmark::State &s)
{
    const int count = int(s.range(0));
    paired(s, k_SMALL, 1, inFlightLabel(count), count);
}

void BM_Scale_Body(benchmark::State &s)
{
    const std::size_t bytes = std::size_t(s.range(0));
    paired(s, bytes, 1, bodyLabel(bytes));
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_Small_1Connection", BM_Small_1Connection)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Small_4Connections", BM_Small_4Connections)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Large_1Connection", BM_Large_1Connection)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Large_4Connections", BM_Large_4Connections)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Depth4_Small_1Connection", BM_Depth4_Small_1Connection)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Depth4_Small_4Connections", BM_Depth4_Small_4Connections)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Depth4_Large_1Connection", BM_Depth4_Large_1Connection)->UseManualTime()->MinTime(0.5);
    benchmark::RegisterBenchmark("BM_Depth4_Large_4Connections", BM_Depth4_Large_4Connections)->UseManualTime()->MinTime(0.5);
    for (int count : k_IN_FLIGHT) {
        benchmark::RegisterBenchmark("BM_Scale_InFlight", BM_Scale_InFlight)
            ->Arg(count)->UseManualTime()->MinTime(0.2);
    }
    for (std::size_t bytes : k_BODY) {
        benchmark::RegisterBenchmark("BM_Scale_Body", BM_Scale_Body)
            ->Arg(std::int64_t(bytes))->UseManualTime()->MinTime(0.2);
    }
}

}  // namespace
}  // namespace bench_httpclient

int main(int argc, char **argv)
{
    using namespace bench_httpclient;
    for (const char *label : k_LABELS) {
        table().setGoal(label, 1.5);
    }
    for (int count : k_IN_FLIGHT) {
        table().row(inFlightLabel(count));
    }
    for (std::size_t bytes : k_BODY) {
        table().row(bodyLabel(bytes));
    }
#ifdef SORVEL_BENCH_WITH_CURL
    curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    table().print("HTTP client / libcurl (depth 1)", 32);
#ifdef SORVEL_BENCH_WITH_CURL
    curl_global_cleanup();
#endif
    return 0;
}
