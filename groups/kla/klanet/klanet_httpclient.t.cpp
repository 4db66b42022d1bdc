/*
 * Drives the client over loopback against an in-process HTTP server, with a real session pool,
 * scheduler and job pool behind it. A test scripts the server through a handler, sends requests,
 * and then compares what the completion callback recorded with what the server saw on its side.
 * Completions arrive asynchronously, so a test first waits for a number of them and only then
 * looks at the results. Declaration order carries the lifetimes: the services come first, then the
 * recorder of completions where one is used, then the client, so that the client is destroyed
 * while the others still exist.
 */
#include <klanet_httpclient.h>

#include <klanet_testhttpserver.h>

#include <kemmt_eventscheduler.h>
#include <kemmt_fixedthreadpool.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionpool.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Server = klanet::TestHttpServer;
using klanet::HttpClient;
using klanet::HttpClientConfig;
using std::chrono::milliseconds;

// Upper bound of a wait, not a delay: the waits return as soon as their condition holds, so only a
// failing test spends the ten seconds.
const milliseconds k_WAIT(10000);

// One completion, flattened into values of its own, because the callback gets its arguments by
// reference. An empty `HttpResponse` already carries status 200, so `status` alone does not prove
// that an answer came; `hasHeader` tells a received or made-up answer from an empty one.
struct Outcome {
    int                          result;
    std::string                  error;
    int                          status;
    std::string                  reason;
    std::string                  body;
    klanet::HttpResponseContext  context;
    bool                         hasHeader;
};

// Completions in the order they came.
struct Completions {
    // Guards `outcomes`, which callbacks append to while the test thread waits or reads.
    std::mutex              mutex;
    std::condition_variable changed;
    std::vector<Outcome>    outcomes;

    // The returned function holds a plain `this`, so this object has to outlive the client it is
    // given to. One function may serve many requests; their outcomes all land in the same list.
    HttpClient::Callback callback()
    {
        return [this](int result, const klanet::ErrorInfo &error,
                      const klanet::HttpResponse        &response,
                      const klanet::HttpResponseContext &context) {
            // The body is copied into a flat string before the lock is taken, which keeps the
            // locked part down to the append.
            std::string body;
            kuwb::BlobUtil::copyToString(&body, response.body);
            std::lock_guard<std::mutex> g(mutex);
            // Aggregate initialization: the values must stay in the order of the members of
            // `Outcome`.
            outcomes.push_back({result, error.description,
                                response.statusLine.statusCode,
                                std::string(response.statusLine.reasonPhrase),
                                body, context, bool(response.header)});
            changed.notify_all();
        };
    }

    // `count` is the total since construction, not the number of new completions, so a test waits
    // for 1, then 2, then 3. Returns at once if that many are already there, and false if they
    // have not come within `k_WAIT`.
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, k_WAIT,
                                [&] { return outcomes.size() >= count; });
    }

    // Returns a copy, so the caller can index and iterate without the mutex while further
    // completions may still be appended. Indexing is valid only after a successful `waitFor` for
    // that many.
    std::vector<Outcome> get()
    {
        std::lock_guard<std::mutex> g(mutex);
        return outcomes;
    }
};

// The services a client is given, and a server to talk to.
struct Services {
    // Members are destroyed in reverse order, so the pool goes first, while the buffer factory,
    // the scheduler and the server still exist.
    Server                             server;
    kuwb::PooledBlobBufferFactory      buffers{1024};
    kemmt::EventScheduler              scheduler;
    kemmt::FixedThreadPool             jobs{2, 1000};
    std::unique_ptr<kuqmt_SessionPool> pool;

    // The pool is made in the body because it needs a filled-in configuration. The checks are
    // EXPECT and not ASSERT since a fatal assertion returns from the function, which a constructor
    // does not allow; a failed start is therefore reported but the test goes on.
    Services()
    {
        kuqmt_ChannelPoolConfiguration config;
        config.setReadTimeout(0);
        config.setCollectTimeMetrics(false);
        pool = std::make_unique<kuqmt_SessionPool>(config,
                                                   [](int, int, void *) {});
        EXPECT_EQ(0, pool->start());
        EXPECT_EQ(0, scheduler.start());
        EXPECT_EQ(0, jobs.start());
    }
    // The tests declare their client after this object, so the client's destructor has finished
    // its shutdown on running services before they are stopped here. The session pool stops first,
    // then the two that run jobs and events.
    ~Services()
    {
        pool->stop();
        jobs.stop();
        scheduler.stop();
    }

    // Leaves the other settings at their defaults: up to 16 connections, none opened eagerly, one
    // request at a time on a connection, no idle closing and an unbounded queue. Tests override
    // what they are about.
    HttpClientConfig config()
    {
        HttpClientConfig c;
        c.name         = "test";
        c.address.host = "127.0.0.1";
        c.address.port = server.port();
        return c;
    }
};

// Builds a request without a body; despite the name the method can be another one, as the TRACE
// test uses it. The host field is filled because HTTP/1.1 requires it; its value does not matter
// here, since the connection goes to the address in the configuration.
klanet::HttpRequest get(const char *uri,
                        kivnet_HttpRequestMethod::Value method =
                            kivnet_HttpRequestMethod::GET)
{
    klanet::HttpRequest r;
    r.requestLine.method     = method;
    r.requestLine.requestUri = uri;
    r.header.requestFields().host.emplace();
    r.header.requestFields().host->name = "h";
    return r;
}

// The length is computed from the body, so answers can be concatenated and still be told apart:
// `ok("22")` announces 2 and ends right after "22". `extra` has to consist of complete header
// lines, each with its own CRLF, because the blank line follows it directly.
std::string ok(const std::string &body, const std::string &extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size())
           + "\r\n" + extra + "\r\n" + body;
}

// Only the constructor is under test; the clients are not started. The second row is the one about
// order: a minimum of 5 with a maximum of 0 ends as 0 and 16. Were the maximum raised to 16 first,
// 5 would fit under it and remain.
TEST(HttpClientTest, ConfigurationIsCorrectedInOrder)
{
    Services s;
    const struct {
        // The row's own source line, printed on failure, since the checks are shared by the whole
        // table.
        int line;
        int reconnect, min, max, depth, idle;
        int eReconnect, eMin, eMax, eDepth, eIdle;
    } cases[] = {
        {__LINE__, 10, 0, 16, 1, 0, 10, 0, 16, 1, 0},
        {__LINE__, 0, 5, 0, 0, -1, 10, 0, 16, 1, 0},
        {__LINE__, 3, -2, 4, 2, 7, 3, 0, 4, 2, 7},
        {__LINE__, -5, 2, 5, -3, 0, 10, 2, 5, 1, 0},
    };
    for (const auto &c : cases) {
        HttpClientConfig config = s.config();
        config.reconnectTimeout  = c.reconnect;
        config.minConnections    = c.min;
        config.maxConnections    = c.max;
        config.maxPipelineDepth  = c.depth;
        config.maxIdleTime       = c.idle;
        HttpClient client(config, s.pool.get(), &s.scheduler, &s.buffers,
                          &s.jobs);
        const HttpClientConfig &got = client.config();
        EXPECT_EQ(c.eReconnect, got.reconnectTimeout) << c.line;
        EXPECT_EQ(c.eMin, got.minConnections) << c.line;
        EXPECT_EQ(c.eMax, got.maxConnections) << c.line;
        EXPECT_EQ(c.eDepth, got.maxPipelineDepth) << c.line;
        EXPECT_EQ(c.eIdle, got.maxIdleTime) << c.line;
    }
}

// Checks which refusals use up an id and what the queue bound counts. "/b" is held in the server,
// so that it is certainly still outstanding when "/c" is tried.
TEST(HttpClientTest, IdsRefusalsAndASimpleExchange)
{
    Services          s;
    std::atomic<bool> release{false};
    s.server.setHandler([&](const Server::Request &r) {
        if (r.uri == "/b") {  // held until the test has seen the bound
            const auto until = std::chrono::steady_clock::now() + k_WAIT;
            // Bounded, so that a test that fails before setting `release` does not leave the
            // handler spinning for good.
            while (!release && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(milliseconds(1));
            }
        }
        return Server::reply(ok("body of " + r.uri));
    });
    HttpClientConfig config = s.config();
    // With a bound of one, a single unanswered request is enough to have the next one refused.
    config.maxQueueSize     = 1;
    Completions done;
    HttpClient  client(config, s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    std::string error;
    std::uint64_t id = 99;
    EXPECT_EQ(-1, client.sendRequest(&error, &id, done.callback(), get("/")));
    EXPECT_EQ("The client is not started", error);
    // A refused call before the start leaves the caller's id as it was.
    EXPECT_EQ(99u, id);

    ASSERT_EQ(0, client.start());
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/a")));
    EXPECT_EQ(0u, id);  // the refusal above used no id
    // "/a" must have completed before "/b" is sent; while it was outstanding, it would fill the
    // bound and "/b" could be refused.
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/b")));
    EXPECT_EQ(1u, id);
    // The bound counts the request outstanding.
    std::uint64_t refused = 99;
    // Deterministic, since "/b" cannot complete before `release` is set below.
    EXPECT_EQ(1, client.sendRequest(&error, &refused, done.callback(),
                                    get("/c")));
    EXPECT_EQ("Maximum number of pending HTTP requests reached", error);
    release = true;
    ASSERT_TRUE(done.waitFor(2));
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/d")));
    EXPECT_EQ(3u, id);  // the refused one used id 2
    ASSERT_TRUE(done.waitFor(3));

    const auto outcomes = done.get();
    EXPECT_EQ(0, outcomes[0].result);
    EXPECT_EQ("", outcomes[0].error);
    EXPECT_EQ(200, outcomes[0].status);
    EXPECT_EQ("body of /a", outcomes[0].body);
    EXPECT_TRUE(outcomes[0].hasHeader);
    EXPECT_EQ("/a", outcomes[0].context.requestUri);
    EXPECT_EQ("body of /b", outcomes[1].body);
    std::ostringstream printed;
    printed << outcomes[0].context;
    // Only the fixed beginning is compared, at position 0; the time and the latency differ from
    // run to run.
    EXPECT_EQ(0u, printed.str().find("[ RequestMethod = GET RequestUri = /a "
                                     "RequestTimestamp = "));
    EXPECT_NE(std::string::npos, printed.str().find(" ResponseLatency = "));
    EXPECT_EQ(1u, s.server.numConnections());  // kept alive
}

// The server keeps silent until it has "/3", so the test can finish only if the client writes all
// three requests without waiting for an answer. At a depth of 2, "/3" would stay queued and the
// wait would fail.
TEST(HttpClientTest, PipelinesUpToTheDepthOnOneConnection)
{
    Services s;
    s.server.setHandler([](const Server::Request &r) -> Server::Steps {
        if (r.uri != "/3") {
            return {};  // answered all at once after the third
        }
        // Three answers in one reply: the client has to cut them apart by their lengths and give
        // them to the requests in sending order. Bodies of 1, 2 and 3 bytes make a wrong cut
        // visible.
        return Server::reply(ok("1") + ok("22") + ok("333"));
    });
    HttpClientConfig config = s.config();
    // Keeps the client from spreading the requests over several connections, where the silent
    // handler would not show pipelining.
    config.maxConnections   = 1;
    config.maxPipelineDepth = 3;
    Completions done;
    HttpClient  client(config, s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    std::string   error;
    std::uint64_t id;
    for (const char *uri : {"/1", "/2", "/3"}) {
        ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                        get(uri)));
    }
    ASSERT_TRUE(done.waitFor(3));
    const auto outcomes = done.get();
    EXPECT_EQ("1", outcomes[0].body);
    EXPECT_EQ("22", outcomes[1].body);
    EXPECT_EQ("333", outcomes[2].body);
    EXPECT_EQ(1u, s.server.numConnections());
}

// A burst sent from two threads at once on one connection at depth 1:
// every request goes out, one after the other, each answered in its
// sender's order; after a stop and a start the client dispatches again.
TEST(HttpClientTest, BurstsFromSeveralThreadsAllGoOutInOrderAlsoAfterRestart)
{
    Services s;
    s.server.setHandler([](const Server::Request &r) -> Server::Steps {
        return Server::reply(ok(std::string(r.uri)));
    });
    HttpClientConfig config = s.config();
    // A single connection is what makes completion order comparable with sending order; answers on
    // different connections could overtake each other.
    config.maxConnections   = 1;
    Completions done;
    HttpClient  client(config, s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    const int k_EACH = 40;
    // Runs on two threads at once, so the error and the id are locals; what the threads share is
    // the client and the recorder.
    auto      send   = [&](char sender) {
        std::string   error;
        std::uint64_t id;
        for (int i = 0; i < k_EACH; ++i) {
            const std::string uri = "/" + std::string(1, sender) + std::to_string(i);
            EXPECT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                            get(uri.c_str())));
        }
    };
    std::thread other(send, 'b');
    send('a');
    other.join();
    ASSERT_TRUE(done.waitFor(2 * k_EACH));
    std::map<char, int> next;
    for (const Outcome &o : done.get()) {
        EXPECT_EQ(200, o.status);
        // Ensures that the sender letter at index 1 and the number from index 2 exist, as in
        // "/a0", before they are read.
        ASSERT_EQ(3u <= o.body.size(), true) << o.body;
        const char sender = o.body[1];
        // The map starts a new sender's counter at 0, so numbers are checked per sender while the
        // interleaving stays free: "/a0", "/b0", "/a1" passes, "/a1" before "/a0" fails.
        EXPECT_EQ(std::to_string(next[sender]++), o.body.substr(2)) << o.body;
    }
    EXPECT_EQ(k_EACH, next['a']);
    EXPECT_EQ(k_EACH, next['b']);
    EXPECT_EQ(1u, s.server.numConnections());

    client.stop();
    ASSERT_EQ(0, client.start());
    std::string   error;
    std::uint64_t id;
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/again")));
    // The recorder still holds the 80 outcomes from before the restart, so the new one is number
    // 81.
    ASSERT_TRUE(done.waitFor(2 * k_EACH + 1));
    EXPECT_EQ("/again", done.get().back().body);
}

// Runs twice: once with a close announced in capitals, which must be recognized regardless of
// case, and once with a 408 that has no connection field at all. Both have to end the connection,
// so the second request arrives on a new one.
TEST(HttpClientTest, ConnectionCloseAnd408EndTheConnection)
{
    for (const std::string &extra :
         {std::string("Connection: CLOSE\r\n"), std::string("")}) {
        Services s;
        // The empty `extra` selects the 408 pass.
        const bool timeoutStatus = extra.empty();
        s.server.setHandler([&](const Server::Request &) {
            return Server::reply(
                timeoutStatus
                    ? "HTTP/1.1 408 Request Time-out\r\nContent-Length: 0\r\n\r\n"
                    : ok("x", extra));
        });
        Completions done;
        HttpClient  client(s.config(), s.pool.get(), &s.scheduler,
                           &s.buffers, &s.jobs);
        ASSERT_EQ(0, client.start());
        std::string   error;
        std::uint64_t id;
        ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                        get("/1")));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_TRUE(s.server.waitForClosed(1, k_WAIT));  // the client closed
        ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                        get("/2")));
        ASSERT_TRUE(done.waitFor(2));
        EXPECT_EQ(2u, s.server.numConnections());
        // A 408 reaches the caller as an ordinary answer with its status, not only as a reason to
        // close.
        EXPECT_EQ(timeoutStatus ? 408 : 200, done.get()[1].status);
    }
}

// Walks one client through four ends of a request: timed out, cancelled, lost with its connection,
// and answered. The steps build on each other, since connection and completion counts are
// cumulative.
TEST(HttpClientTest, TimeoutCancelAndConnectionLoss)
{
    Services          s;
    std::atomic<bool> cancelled{false};
    s.server.setHandler([&](const Server::Request &r) -> Server::Steps {
        if (r.uri == "/silent") {
            return {};
        }
        if (r.uri == "/drop") {
            // Sends no bytes and has the server close the connection, so the client sees a loss
            // instead of an answer.
            return {{"", milliseconds(0), true}};
        }
        if (r.uri == "/late") {
            // Answers once the client has cancelled (bounded wait).
            const auto until = std::chrono::steady_clock::now() + k_WAIT;
            while (!cancelled && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            return Server::reply(ok("late"));
        }
        return Server::reply(ok("fine"));
    });
    HttpClientConfig config = s.config();
    // With one connection, a request that ended for the caller but is still unanswered on the wire
    // blocks the next one, which is the situation the steps below rely on.
    config.maxConnections   = 1;
    Completions done;
    HttpClient  client(config, s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    std::string   error;
    std::uint64_t id;

    // Timed out: result 3; a cancel afterwards finds nothing.  The time-out
    // fires on the scheduler, which is held until the server has the
    // request: on a busy machine the first connection may take longer than
    // the 50 ms, and the request must be on it when it times out.
    s.scheduler.scheduleEvent(kyrs::SystemTime::nowRealtimeClock(),
                              [&] { s.server.waitForRequests(1, k_WAIT); });
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                    get("/silent"),
                                    kyrs::TimeInterval(0, 50000000)));
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_EQ(1u, s.server.requests().size()) << "sent before it timed out";
    EXPECT_EQ(klanet::HttpRequestResult::e_TIMEOUT, done.get()[0].result);
    EXPECT_EQ("The request has timed out", done.get()[0].error);
    EXPECT_FALSE(done.get()[0].hasHeader);
    EXPECT_EQ(1, client.cancelRequest(id, "again", 2));

    // The silent request still holds the one connection's slot; the server
    // closing it fails what is outstanding and a new connection serves the
    // rest.
    s.server.closeConnection(0);
    ASSERT_TRUE(s.server.waitForClosed(1, k_WAIT));

    // Under a millisecond is no time-out: only the cancel ends it.  The
    // late answer is read and dropped, and the connection stays usable.
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                    get("/late"),
                                    kyrs::TimeInterval(0, 999999)));
    // The second request the server has seen, after "/silent". Waiting for it makes the cancel hit
    // a request already on the wire and not one still queued.
    ASSERT_TRUE(s.server.waitForRequests(2, k_WAIT));
    EXPECT_EQ(0, client.cancelRequest(id, "cancelled", 2));
    // Set only after the cancel has returned, so the answer is certain to come too late.
    cancelled = true;
    ASSERT_TRUE(done.waitFor(2));
    // The result and the text are the ones passed to `cancelRequest`, handed through unchanged.
    EXPECT_EQ(2, done.get()[1].result);
    EXPECT_EQ("cancelled", done.get()[1].error);
    EXPECT_EQ(1, client.cancelRequest(id, "cancelled", 2));

    // A connection lost with a request outstanding.
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                    get("/drop")));
    ASSERT_TRUE(done.waitFor(3));
    EXPECT_EQ(1, done.get()[2].result);
    EXPECT_EQ("The request was pending when the session closed",
              done.get()[2].error);

    // And the client goes on; the late answer never showed up as one.
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/")));
    ASSERT_TRUE(done.waitFor(4));
    EXPECT_EQ("fine", done.get()[3].body);
    // Four requests, four completions: a fifth would mean that the dropped answer or a second
    // ending of some request got through.
    EXPECT_EQ(4u, done.get().size());
}

// Two requests that end inside the client. Both are accepted with 0 and report their outcome
// through the callback, the success as well as the failure.
TEST(HttpClientTest, RequestsAnsweredOrRefusedWithoutTheWire)
{
    Services s;
    HttpClientConfig config = s.config();
    config.options          = HttpClient::e_ANSWER_TRACE;
    Completions done;
    HttpClient  client(config, s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    std::string   error;
    std::uint64_t id;
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                    get("/t", kivnet_HttpRequestMethod::TRACE)));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(0, done.get()[0].result);
    EXPECT_EQ(200, done.get()[0].status);
    EXPECT_EQ("OK", done.get()[0].reason);
    // The answer made by the client carries a header object, unlike the empty response of a
    // timed-out request.
    EXPECT_TRUE(done.get()[0].hasHeader);
    EXPECT_EQ("", done.get()[0].body);

    klanet::HttpRequest bad = get("/x");
    // The CR LF would end the field line, and the rest of the value would go out as a header field
    // of its own. Encoding has to refuse it.
    bad.header.extendedFields()["X-A"].emplace_back("v\r\nX-Injected: 1");
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), bad));
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(1, done.get()[1].result);
    EXPECT_EQ("Failed to encode HTTP header", done.get()[1].error);
    EXPECT_TRUE(s.server.requests().empty());  // nothing reached the wire
}

// The options become header fields of what is sent, replacing a field the request already has,
// while the caller's request stays as it was.
TEST(HttpClientTest, IdentificationOptionsGoOnACopy)
{
    Services s;
    Completions done;
    HttpClient  client(s.config(), s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    klanet::HttpClientOptions options;
    options.serviceInformation.emplace();
    options.serviceInformation->setServiceId(1234);
    options.serviceInformation->setMajorVersion(3);
    options.serviceInformation->setMinorVersion(9);
    options.routeOverride.emplace();
    options.routeOverride->machine  = 7;
    options.routeOverride->instance = 2;
    klanet::HttpRequest request = get("/id");
    // Spelled in lower case on purpose: the field from the options must replace it although the
    // case differs. The search for "old" in the raw request below would find it if both were sent.
    request.header.extendedFields()["dori-service-id"].emplace_back("old");
    std::string   error;
    std::uint64_t id;
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), request,
                                    options));
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_EQ(1u, s.server.requests().size());
    const Server::Request got = s.server.requests()[0];
    EXPECT_EQ("1234", got.field("DORI-Service-Id"));
    EXPECT_EQ("3.9", got.field("DORI-Service-Version"));
    // `isAdvisory` is not set above, yet it is written out as false.
    EXPECT_EQ("machine=7; instance=2; isAdvisory=false;",
              got.field("DORI-Route-Override"));
    EXPECT_EQ(std::string::npos, got.raw.find("old"));
    EXPECT_EQ(1u, request.header.extendedFields().size());  // untouched
}

}  // close unnamed namespace

namespace {

// Works without requests: the connections come from the configured minimum alone, and so does
// their replacement.
TEST(HttpClientTest, MinimumConnectionsAndIdleClosing)
{
    Services         s;
    HttpClientConfig config = s.config();
    config.minConnections   = 2;
    config.maxConnections   = 5;
    config.maxIdleTime      = 1;  // the shortest the configuration allows
    HttpClient client(config, s.pool.get(), &s.scheduler, &s.buffers,
                      &s.jobs);
    ASSERT_EQ(0, client.start());
    // Two connections, one after the other, without any request.
    ASSERT_TRUE(s.server.waitForConnections(2, k_WAIT));
    // Idle ones are closed, and the minimum is restored.
    ASSERT_TRUE(s.server.waitForClosed(2, k_WAIT));
    // Connections are counted from the start of the server, so a third one can only be a
    // replacement for a closed idle one.
    ASSERT_TRUE(s.server.waitForConnections(3, k_WAIT));
    client.shutdown();
    // Returns only when the connections have closed, which is why the count can be checked for
    // zero right after it, without waiting.
    client.stop();
    EXPECT_EQ(HttpClient::e_STOPPED, client.state());
    EXPECT_EQ(0, client.numConnections());
}

// The requests cannot be sent, as nobody listens on the port, so they are still queued when the
// client stops. Their callbacks must stay uncalled and their events must be gone from the
// scheduler.
TEST(HttpClientTest, StopDropsQueuedRequestsWithoutCompleting)
{
    int port;
    {
        Server gone;  // a port where nobody listens any more
        port = gone.port();
    }
    Services         s;
    HttpClientConfig config = s.config();
    config.address.port     = port;
    config.reconnectTimeout = 1;
    Completions done;
    {
        // The inner scope destroys the client before the final checks, while the scheduler keeps
        // running.
        HttpClient client(config, s.pool.get(), &s.scheduler, &s.buffers,
                          &s.jobs);
        ASSERT_EQ(0, client.start());
        std::string   error;
        std::uint64_t id;
        for (int i = 0; i < 3; ++i) {
            // Thirty seconds is far beyond the length of the test, so no request completes by
            // timing out, yet each has an event on the scheduler that stopping has to cancel.
            ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                            get("/"),
                                            kyrs::TimeInterval(30, 0)));
        }
        // Gives the first connection attempt time to fail, so that the stop is likely to meet a
        // client waiting to reconnect.
        std::this_thread::sleep_for(milliseconds(50));
        client.stop();  // still started: shuts down first, never hangs
        EXPECT_EQ(HttpClient::e_STOPPED, client.state());
        EXPECT_EQ(-1, client.sendRequest(&error, &id, done.callback(),
                                         get("/")));
    }
    // No completion, and no time-out event reaches the destroyed client.
    EXPECT_TRUE(done.get().empty());
    // Covers the three time-outs as well as the client's own events, such as the one for
    // reconnecting.
    EXPECT_EQ(0, s.scheduler.numEvents());
}

}  // close unnamed namespace

namespace {

// Restores a shortened limit of the client.
template <class T>
struct Shortened {
    // Refers to a static of the client, shared by the tests in this process. The destructor puts
    // the old value back even when an ASSERT leaves the test early; otherwise later tests would
    // run with the short limit.
    std::atomic<T> &value;
    T               saved;
    Shortened(std::atomic<T> &v, T shorter) : value(v), saved(v.load())
    {
        value = shorter;
    }
    ~Shortened() { value = saved; }
};

TEST(HttpClientTest, OversizedBodyFailsAndClosesTheConnection)
{
    // Declared before the services and the client, so it is destroyed after them and the limit
    // holds for the client's whole life.
    Shortened<int> limit(HttpClient::s_maxResponseBody, 10);
    Services       s;
    s.server.setHandler([](const Server::Request &r) -> Server::Steps {
        if (r.uri == "/big") {  // in pieces, more than the limit
            // The pieces hold 7, 9 and 14 bytes, 30 in total as announced. The first stays under
            // the limit of 10; with the second the sum is 16, so the limit is passed while the
            // answer is still incomplete.
            return {{"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n0123456",
                     milliseconds(20), false},
                    {"789abcdef", milliseconds(20), false},
                    {"ghijklmnopqrst", milliseconds(0), false}};
        }
        return Server::reply(ok("0123456789"));  // exactly the limit
    });
    Completions done;
    HttpClient  client(s.config(), s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    std::string   error;
    std::uint64_t id;
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/ok")));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(0, done.get()[0].result);
    EXPECT_EQ("0123456789", done.get()[0].body);
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                    get("/big")));
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_EQ(1, done.get()[1].result);
    EXPECT_EQ("Response body too large", done.get()[1].error);
    // The part received before the failure is not handed to the caller.
    EXPECT_EQ("", done.get()[1].body);
    EXPECT_TRUE(s.server.waitForClosed(1, k_WAIT));
    // Nothing of the dropped body shows up as another answer.
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/ok")));
    ASSERT_TRUE(done.waitFor(3));
    EXPECT_EQ("0123456789", done.get()[2].body);
    EXPECT_EQ(3u, done.get().size());
}

// The answer announces a close but delivers 7 of its 100 bytes, so its end never comes. Only the
// grace, cut from 120 seconds to 50 milliseconds, lets the connection be given up.
TEST(HttpClientTest, ClosingConnectionWhoseAnswerNeverEndsIsClosedAfterGrace)
{
    Shortened<double> grace(HttpClient::s_closingGraceSeconds, 0.05);
    Services          s;
    s.server.setHandler([](const Server::Request &r) -> Server::Steps {
        if (r.uri == "/stuck") {  // "close" announced, body never complete
            return Server::reply("HTTP/1.1 200 OK\r\nConnection: close\r\n"
                                 "Content-Length: 100\r\n\r\npartial");
        }
        return Server::reply(ok("fine"));
    });
    HttpClientConfig config = s.config();
    // Leaves room for a second connection beside the stuck one.
    config.maxConnections   = 2;
    Completions done;
    HttpClient  client(config, s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    std::string   error;
    std::uint64_t id;
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(),
                                    get("/stuck")));
    ASSERT_TRUE(s.server.waitForRequests(1, k_WAIT));
    std::this_thread::sleep_for(milliseconds(100));  // past the grace
    // A dispatch run (this request) closes the marked connection; its
    // request fails, this one goes to a fresh connection.
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/")));
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_TRUE(s.server.waitForClosed(1, k_WAIT));
    // The failure and the answer come from different connections and may be recorded in either
    // order, so they are counted instead of indexed.
    int failed = 0, fine = 0;
    for (const Outcome &o : done.get()) {
        failed += o.result == 1
                  && o.error == "The request was pending when the session "
                                "closed";
        fine += o.result == 0 && o.body == "fine";
    }
    EXPECT_EQ(1, failed);
    EXPECT_EQ(1, fine);
}

}  // close unnamed namespace

namespace {

// Both answers leave the server in one reply, the first with the close announcement. The second is
// well formed, so nothing but that announcement tells the client to disregard it.
TEST(HttpClientTest, CloseAnnouncedFailsTheRequestsWrittenBehindIt)
{
    Services s;
    s.server.setHandler([](const Server::Request &r) -> Server::Steps {
        if (r.uri == "/1") {
            return {};  // answered together with /2
        }
        return Server::reply(ok("one", "Connection: close\r\n")
                             + ok("two"));
    });
    HttpClientConfig config = s.config();
    config.maxConnections   = 1;
    // Needed for the test to move at all: at a depth of 1, "/2" would wait for the answer to "/1",
    // which the server sends only once it has "/2".
    config.maxPipelineDepth = 2;
    Completions done;
    HttpClient  client(config, s.pool.get(), &s.scheduler, &s.buffers,
                       &s.jobs);
    ASSERT_EQ(0, client.start());
    std::string   error;
    std::uint64_t id;
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/1")));
    ASSERT_EQ(0, client.sendRequest(&error, &id, done.callback(), get("/2")));
    ASSERT_TRUE(done.waitFor(2));
    const auto outcomes = done.get();
    EXPECT_EQ(0, outcomes[0].result);
    EXPECT_EQ("one", outcomes[0].body);
    // The connection closed after the announced answer; what followed on
    // it is not taken for an answer.
    EXPECT_EQ(1, outcomes[1].result);
    EXPECT_EQ("The request was pending when the session closed",
              outcomes[1].error);
}

}  // close unnamed namespace
