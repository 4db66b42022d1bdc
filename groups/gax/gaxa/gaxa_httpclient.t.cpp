/*
 * Drives an HTTP client through the script objects that expose it: expressions run in a test
 * engine, requests go to a local server, and outcomes come back as text to compare. `Services`
 * owns the pools and the server, and `Fixture` adds the engine, the client object and script
 * helpers that log each callback. A completion starts on a client thread, waits in the
 * dispatcher's queue and calls the script when the test pumps that queue. Most tests therefore
 * start the client, send, wait for the server or the log, and then compare. The later ones remove
 * the client while a completion is on its way and check that the log stays empty.
 */
#include <gaxa_httpclient.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <klanet_httpclient.h>
#include <klanet_testhttpserver.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>

#include <mefm_simpleeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kivl_record.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemmt_eventscheduler.h>
#include <kemmt_fixedthreadpool.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionpool.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_httpclient_test {
namespace {

using Server = klanet::TestHttpServer;
using std::chrono::milliseconds;

// Upper bound for a wait on another thread. The waits end as soon as their condition holds, so the
// full ten seconds are spent only when something has failed.
const milliseconds k_WAIT(10000);

// The shared resources a terminal application lends its HTTP clients, and
// the server they talk to.  A base, so that they outlive the script
// environment (whose adapters use them until they are destroyed).
struct Services {
    // Members are destroyed in reverse order of declaration: the session pool goes first and the
    // buffer factory last.
    kuwb::PooledBlobBufferFactory      d_buffers{1024};
    Server                             d_server;
    kemmt::EventScheduler              d_scheduler;
    kemmt::FixedThreadPool             d_jobs{2, 1000};
    std::unique_ptr<kuqmt_SessionPool> d_pool;

    Services()
    {
        kuqmt_ChannelPoolConfiguration config;
        config.setReadTimeout(0);
        config.setCollectTimeMetrics(false);
        d_pool = std::make_unique<kuqmt_SessionPool>(config,
                                                     [](int, int, void *) {});
        // Checked with EXPECT_EQ because gtest's ASSERT macros return from the function and cannot
        // be used in a constructor. A failed start is recorded and construction goes on.
        EXPECT_EQ(0, d_pool->start());
        EXPECT_EQ(0, d_scheduler.start());
        EXPECT_EQ(0, d_jobs.start());
    }

    ~Services()
    {
        // When used as the base of `Fixture`, this runs after the script environment and the
        // client handle are gone, so no adapter is left to hand new work to the threads being
        // stopped.
        d_pool->stop();
        d_jobs.stop();
        d_scheduler.stop();
    }
};

// A script environment with one adapter as the global "client", the
// function "record(tag)" making callbacks that append what they get to the
// global array "log", and "r(uri, method)" making request objects.
struct Fixture : Services {
    // Declared before `d_client`, so the handle to the script object is released while its engine
    // still exists.
    gaxm::ScriptEnvironmentTestUtil       d_env;
    kyrma::ManagedPtr<zukp::ScriptObject> d_client;

    explicit Fixture(
        const std::function<void(klanet::HttpClientConfig *)> &adjust = {})
    {
        klanet::HttpClientConfig config;
        config.name         = "script";
        config.address.host = "127.0.0.1";
        config.address.port = d_server.port();
        // Runs after the defaults are filled in, so a test can override any of them. An empty
        // function leaves the configuration as it stands.
        if (adjust) {
            adjust(&config);
        }
        // The adapter comes from the environment's allocator and passes to the factory as a
        // managed pointer, so it lives and dies with the script object that hosts it.
        kyrma::Allocator *a = d_env.allocator();
        d_client = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<gaxa::HttpClient>(
                a, &d_env.engine(), &d_buffers, &d_env.objectFactory(),
                &d_jobs, &d_scheduler, d_pool.get(), &d_env.dispatcher(),
                config, a));
        // This is a second reference to the object beside `d_client`. A test that wants the
        // adapter collected has to drop both.
        d_env.setGlobal("client", d_client.get());
        // `describe` adds the response and context members only when those arguments are defined,
        // so a cancelled request logs a shorter entry. The closing 'ok' is the value of the whole
        // script; an exception on the way would yield an error text instead and fail the
        // comparison.
        EXPECT_EQ("ok", d_env.evaluate(R"(
            var log = [];
            function describe(tag, result, error, response, context) {
                var entry = {tag: tag, result: result,
                             description: error.description,
                             response: typeof response,
                             context: typeof context};
                if (response !== undefined) {
                    entry.status = response.statusLine.statusCode;
                    entry.reason = response.statusLine.reasonPhrase;
                    entry.body = response.body.peekAllText();
                    entry.header = typeof response.header;
                }
                if (context !== undefined) {
                    entry.method = context.requestMethod;
                    entry.uri = context.requestUri;
                    entry.sent = context.requestTimestamp instanceof Date;
                }
                return entry;
            }
            function record(tag) {
                return function (result, error, response, context) {
                    log.push(describe(tag, result, error, response, context));
                };
            }
            function r(uri, method) {
                return {requestLine: {requestUri: uri,
                                      method: method || 'GET'},
                        header: {requestFields: {host: {name: 'h'}}}};
            }
            'ok')"));
    }

    // The pointer is borrowed from the script object and must not be used after that object has
    // been collected.
    gaxa::HttpClient *adapter() const
    {
        return dynamic_cast<gaxa::HttpClient *>(d_client->hostedObject());
    }

    std::string eval(const std::string &source)
    {
        // An uncaught exception does not propagate into C++; it comes back as a text that starts
        // with "error", which the tests compare like any other result.
        return d_env.evaluate(source);
    }

    // Runs the dispatcher's events until `log.length` is `count` (bounded).
    bool waitForLog(int count)
    {
        // The count must match exactly. If more entries than `count` are logged, the loop runs to
        // its deadline and returns false, so a surplus callback fails the test too.
        const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
        const std::string wanted = std::to_string(count);
        while (std::chrono::steady_clock::now() < deadline) {
            // Pumping runs the queued callbacks on the test's own thread, which is also the one
            // that evaluates scripts. Without it the log would not grow, however long the wait.
            d_env.pump();
            if (eval("log.length") == wanted) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // Waits (bounded) until the dispatcher holds an event.
    bool waitForQueued()
    {
        // Looks at the queue but does not pump it. The event stays there, and the test decides
        // what else happens before it runs.
        const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (d_env.dispatcher().numQueued() > 0) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }
};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The first line of `text` (an error's text without its script stack).
std::string firstLine(const std::string &text)
{
    // Without a line break `find` gives npos, and `substr` then returns the whole text.
    return text.substr(0, text.find('\n'));
}

// Answers "/never" never, "/close" by closing, anything else at once with
// a body naming the method and URI and a header field.
Server::Steps answer(const Server::Request &request)
{
    // No steps means that nothing is sent and nothing is closed. The request stays outstanding
    // until it is cancelled, times out or the client shuts down.
    if (request.uri == "/never") {
        return {};
    }
    if (request.uri == "/close") {
        // No bytes and no delay; the `true` asks for the close.
        return {Server::Step{"", milliseconds(0), true}};
    }
    // The length is taken from the body built here, so the two agree: a GET of "/b" answers "GET
    // /b" with a Content-Length of 6.
    const std::string body = request.method + " " + request.uri;
    return Server::reply("HTTP/1.1 201 Made\r\nX-Seen: yes\r\nContent-Length: "
                         + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Covers calls that must be turned away: before the start, with unusable arguments, on the wrong
// receiver and after the stop. None of them may leave a callback entry, reach the server or queue
// an event.
TEST(HttpClientTest, MethodsLifecycleAndRefusedCalls)
{
    Fixture f;
    f.d_server.setHandler(&answer);

    // The class keeps its methods by name.
    EXPECT_EQ("cancel,send,shutdown,start,stop",
              f.eval("Object.getOwnPropertyNames(Object.getPrototypeOf(client))"
                     ".filter(function (n) { return n !== 'constructor'; })"
                     ".sort().join()"));

    // Not started: refused, and the callback never runs.
    EXPECT_EQ("error 1: Uncaught Error: The client is not started",
              firstLine(f.eval("client.send(r('/a'), record('early'))")));
    // An entry left behind by a refused `send` would show up in this count.
    EXPECT_EQ(0, f.adapter()->numCallbacks());

    // Starting a client that is already started succeeds with 0 as well.
    EXPECT_EQ("0,0", f.eval("[client.start(), client.start()].join()"));

    // Conversion failures name the argument and send nothing.
    const struct {
        // The row's own line, printed on failure because all rows share the checks in one loop.
        int         d_line;
        const char *d_source;
        const char *d_expected;
    } failures[] = {
        {__LINE__, "client.send(r('/a'))", "from arguments[1]"},
        {__LINE__, "client.send(r('/a'), 5)", "from arguments[1]"},
        {__LINE__, "client.send(r('/a'), record('x'), {timeout: 5})",
         "datetime interval"},
        {__LINE__, "client.send(r('/a'), record('x'), {timeout: 5})",
         "from arguments[2].timeout"},
        {__LINE__, "client.send({body: 'b'}, record('x'))",
         "from arguments[0].body"},
        {__LINE__, "client.send(7, record('x'))", "from arguments[0]"},
        {__LINE__, "client.cancel('x', 'why')", "from arguments[0]"},
        {__LINE__, "client.send.call({}, r('/a'), record('x'))",
         "gaxa::HttpClient"},
        {__LINE__, "client.start.call({})", "gaxa::HttpClient"},
    };
    // The call with {timeout: 5} has two rows, one for the expected type in its message and one
    // for the path. The number 5 is neither an interval nor a date, which are the two forms a
    // time-out may take.
    for (const auto &c : failures) {
        const std::string outcome = f.eval(c.d_source);
        EXPECT_TRUE(contains(outcome, "error")) << c.d_line << ": " << outcome;
        EXPECT_TRUE(contains(outcome, c.d_expected))
            << c.d_line << ": " << outcome;
    }
    EXPECT_EQ(0, f.adapter()->numCallbacks());
    // An empty request list shows that arguments are converted before anything goes out to the
    // server.
    EXPECT_EQ(0u, f.d_server.requests().size());

    // Both methods give the script null rather than undefined, hence the strict comparison.
    EXPECT_EQ("true,true", f.eval("[client.shutdown() === null,"
                                  " client.stop() === null].join()"));
    EXPECT_EQ("error 1: Uncaught Error: The client is not started",
              firstLine(f.eval("client.send(r('/a'), record('late'))")));
    // The refusals were thrown straight at the caller, so there is no event to run, and the log
    // read next is still empty.
    EXPECT_EQ(0, f.d_env.pump());
    EXPECT_EQ("0", f.eval("log.length"));
}

// Follows successful requests from `send` to the callback, then counts the trace records to see
// that each response was dispatched once.
TEST(HttpClientTest, ResponsesReachTheCallbackOnTheScriptThread)
{
    // Records from TRACE up, for the client threads' dispatch records.
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration levels;
    levels.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                     kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, levels);
    // Declared after the logger manager and so destroyed before it: the client's threads end while
    // the manager and its observer can still take their records.
    Fixture            f;
    f.d_server.setHandler(&answer);
    ASSERT_EQ("0", f.eval("client.start()"));

    // Sent, accepted, and nothing called inside `send`.
    EXPECT_EQ("object,number,0",
              f.eval("var sent = client.send(r('/a', 'POST'), record('a'));"
                     "[typeof sent, typeof sent.token, log.length].join()"));
    // The server may have answered by now, but the queue has not been pumped, so the entry is
    // still held.
    EXPECT_EQ(1, f.adapter()->numCallbacks());
    ASSERT_TRUE(f.waitForLog(1));
    // The entry is gone once its callback has run; it serves a single call.
    EXPECT_EQ(0, f.adapter()->numCallbacks());
    // JSON.stringify keeps the order in which `describe` sets the members, so the text can be
    // compared whole. Status, reason and body are those `answer` composes for a POST of "/a".
    EXPECT_EQ("{\"tag\":\"a\",\"result\":0,\"description\":\"\","
              "\"response\":\"object\",\"context\":\"object\","
              "\"status\":201,\"reason\":\"Made\",\"body\":\"POST /a\","
              "\"header\":\"object\",\"method\":\"POST\",\"uri\":\"/a\","
              "\"sent\":true}",
              f.eval("JSON.stringify(log[0])"));
    // The 'yes' returned here only shows that the script ran. The callback fills `seen` later, and
    // its push of 1 is there to give `waitForLog` something to count. The header field is looked
    // up among the extended fields by its name.
    EXPECT_EQ("yes", f.eval("var seen; client.send(r('/b'), function (res, e,"
                            " response) { seen = response.header"
                            ".extendedFields['X-Seen']; log.push(1); });"
                            "'yes'"));
    ASSERT_TRUE(f.waitForLog(2));
    EXPECT_EQ("yes", f.eval("String(seen)"));

    // A body Blob travels with its length.
    EXPECT_EQ("ok", f.eval("var b = kernel.Blob(); b.setFromText('0123456789');"
                           "var q = r('/c', 'PUT'); q.body = b;"
                           "client.send(q, record('c')); 'ok'"));
    ASSERT_TRUE(f.waitForLog(3));
    ASSERT_TRUE(f.d_server.waitForRequests(3, k_WAIT));
    // Index 2 is the third request. Each callback was awaited before the next send, so the order
    // at the server is fixed.
    const Server::Request put = f.d_server.requests()[2];
    EXPECT_EQ("PUT", put.method);
    // The script set no content length. Converting the request fills it in from the body, ten
    // bytes for '0123456789'.
    EXPECT_EQ("10", put.field("Content-Length"));
    EXPECT_EQ("0123456789", put.body);
    EXPECT_EQ("PUT /c", f.eval("log[2].body"));
    EXPECT_EQ("ok", f.eval("client.stop(); 'ok'"));

    // Three requests were sent and answered, so three dispatch records are due. Category and
    // severity are compared as well as the text, so a similar record from elsewhere is not
    // counted.
    int dispatched = 0;
    for (const kivl_TestObserver::Publication &p : observer.publications()) {
        if (p.category == "GAXA.HTTPCLIENT"
            && p.severity == int(kivl_Severity::e_TRACE)
            && p.message == "Dispatching the callback") {
            ++dispatched;
        }
    }
    EXPECT_EQ(3, dispatched);
}

// Ends requests in four ways on one client: cancel, time-out, shutdown and a closed connection.
// Each step adds one log entry, so the counts awaited run from 1 to 4 and the entries examined
// from log[0] to log[3].
TEST(HttpClientTest, CancelTimeoutAndTransportFailures)
{
    Fixture f;
    f.d_server.setHandler(&answer);
    ASSERT_EQ("0", f.eval("client.start()"));

    // Cancel: the callback comes later, from the dispatcher, with 2 and
    // the reason; the token can no longer be cancelled.
    EXPECT_EQ("true,0",
              f.eval("var t = client.send(r('/never'), record('c')).token;"
                     "[client.cancel(t, 'changed my mind') === null,"
                     " log.length].join()"));
    ASSERT_TRUE(f.waitForLog(1));
    // Without a response or context `describe` adds no further members. The two "undefined" values
    // are the strings `typeof` returns.
    EXPECT_EQ("{\"tag\":\"c\",\"result\":2,"
              "\"description\":\"changed my mind\","
              "\"response\":\"undefined\",\"context\":\"undefined\"}",
              f.eval("JSON.stringify(log[0])"));
    // A token whose request has already ended and a number that was not issued by this client fail
    // with the same message.
    EXPECT_EQ("error 1: Uncaught Error: The request could not be cancelled",
              firstLine(f.eval("client.cancel(t, 'again')")));
    EXPECT_EQ("error 1: Uncaught Error: The request could not be cancelled",
              firstLine(f.eval("client.cancel(987654, 'never issued')")));

    // A time-out.
    EXPECT_EQ("ok", f.eval("client.send(r('/never'), record('t'),"
                           " {timeout: new Date(200)}); 'ok'"));
    // The date given as the time-out lies 200 ms after the epoch and is read as an interval of 200
    // ms, far below the bound of this wait.
    ASSERT_TRUE(f.waitForLog(2));
    // The last two parts are strings made by `typeof`; a real undefined would join as an empty
    // text.
    EXPECT_EQ("3|The request has timed out|undefined|undefined",
              f.eval("[log[1].result, log[1].description, log[1].response,"
                     " log[1].context].join('|')"));

    // Shutting down fails what is in flight.
    const std::size_t seen = f.d_server.requests().size();
    EXPECT_EQ("ok", f.eval("client.send(r('/never'), record('s')); 'ok'"));
    // The count was taken before the send, so `seen + 1` stands for this very request. Shutting
    // down before it arrived would not test a request in flight.
    ASSERT_TRUE(f.d_server.waitForRequests(seen + 1, k_WAIT));
    EXPECT_EQ("ok", f.eval("client.shutdown(); 'ok'"));
    ASSERT_TRUE(f.waitForLog(3));
    // For shutdown and for the closed connection the test asks only for a nonzero result, while
    // cancel and time-out have the fixed codes 2 and 3.
    EXPECT_EQ("s,true,undefined",
              f.eval("[log[2].tag, log[2].result !== 0, log[2].response]"
                     ".join()"));

    // Started again, the server closes the connection with the request
    // outstanding.
    EXPECT_EQ("0", f.eval("client.stop(); client.start()"));
    // The server closes without sending a byte, so the failure comes from the connection and not
    // from an HTTP status.
    EXPECT_EQ("ok", f.eval("client.send(r('/close'), record('x')); 'ok'"));
    ASSERT_TRUE(f.waitForLog(4));
    EXPECT_EQ("x,true,true,undefined",
              f.eval("[log[3].tag, log[3].result !== 0,"
                     " log[3].description !== '', log[3].response].join()"));
    // The callbacks of all four failed requests have run, and none has left its entry behind.
    EXPECT_EQ(0, f.adapter()->numCallbacks());
    EXPECT_EQ("ok", f.eval("client.stop(); 'ok'"));
}

// Fills a small client until it refuses, and checks that the refusal reaches the script as an
// exception with no callback to follow.
TEST(HttpClientTest, QueueLimitRefusesWithoutCallback)
{
    // With one connection and one place in the queue, requests to "/never" use up the room
    // quickly, because none of them completes.
    Fixture f([](klanet::HttpClientConfig *config) {
        config->maxConnections = 1;
        config->maxQueueSize   = 1;
    });
    f.d_server.setHandler(&answer);
    ASSERT_EQ("0", f.eval("client.start()"));
    // The loop stops at the first refusal and counts what went in before it. The test does not fix
    // that number, but one of the four attempts must be refused.
    const std::string outcome =
        f.eval("var refused = '', accepted = 0;"
               "for (var i = 0; i < 4 && !refused; ++i) {"
               "  try { client.send(r('/never'), record('q')); ++accepted; }"
               "  catch (e) { refused = e.message; } }"
               "refused");
    EXPECT_EQ("Maximum number of pending HTTP requests reached", outcome);
    // `accepted` is a script global, so it can still be read in a later evaluation.
    const int accepted = std::stoi(f.eval("accepted"));
    // One entry for each accepted request and none for the refused one.
    EXPECT_EQ(accepted, f.adapter()->numCallbacks());
    // Shutting down fails the request in flight (the queued ones stay
    // queued until `stop` drops them).
    ASSERT_TRUE(f.d_server.waitForRequests(1, k_WAIT));
    EXPECT_EQ("ok", f.eval("client.shutdown(); 'ok'"));
    ASSERT_TRUE(f.waitForLog(1));
    EXPECT_EQ("q,true", f.eval("[log[0].tag, log[0].result !== 0].join()"));
    // Only the failed request has given up its entry. If two were accepted, for example, one entry
    // remains until the client stops.
    EXPECT_EQ(accepted - 1, f.adapter()->numCallbacks());
    EXPECT_EQ("ok", f.eval("client.stop(); 'ok'"));
}

// Entries belong to requests, not to functions: ending one request must not release a function
// that another still needs.
TEST(HttpClientTest, EntriesKeepCallbacksAliveOnePerRequest)
{
    Fixture f;
    f.d_server.setHandler(&answer);
    ASSERT_EQ("0", f.eval("client.start()"));
    // One function, referenced by nothing but the two requests.
    EXPECT_EQ("ok", f.eval("var tokens = (function () {"
                           "  var fn = function (result, error) {"
                           "    log.push(result + ':' + error.description); };"
                           "  return [client.send(r('/never'), fn).token,"
                           "          client.send(r('/never'), fn).token];"
                           "})(); 'ok'"));
    // The same function counts twice, once for each request.
    EXPECT_EQ(2, f.adapter()->numCallbacks());
    // After this collection only the client's entries can have kept the function alive. The two
    // callbacks awaited below would not arrive if it had been freed.
    f.d_env.collectGarbage();
    EXPECT_EQ("null", f.eval("String(client.cancel(tokens[0], 'one'))"));
    ASSERT_TRUE(f.waitForLog(1));
    EXPECT_EQ(1, f.adapter()->numCallbacks());
    // Collected again with a single entry left, which must be enough to hold the function.
    f.d_env.collectGarbage();
    EXPECT_EQ("null", f.eval("String(client.cancel(tokens[1], 'two'))"));
    ASSERT_TRUE(f.waitForLog(2));
    // Each cancellation delivers the result 2 with its own reason, in the order the cancels were
    // made.
    EXPECT_EQ("2:one,2:two", f.eval("log.join()"));
    EXPECT_EQ(0, f.adapter()->numCallbacks());
    EXPECT_EQ("ok", f.eval("client.stop(); 'ok'"));
}

// Removes the adapter in two ways while a request is outstanding. In both the queued completion
// must run and find nobody to call.
TEST(HttpClientTest, NoCallbackAfterDisposalOrDestruction)
{
    // Disposed: the entries are gone, so a completion still queued calls
    // nothing.
    {
        Fixture f;
        f.d_server.setHandler(&answer);
        ASSERT_EQ("0", f.eval("client.start()"));
        EXPECT_EQ("ok",
                  f.eval("client.send(r('/never'), record('d')); 'ok'"));
        ASSERT_TRUE(f.d_server.waitForRequests(1, k_WAIT));
        // The server has the request by now, so there is one in flight for the deleted client to
        // fail.
        f.adapter()->dispose();  // deletes the client, failing the request
        ASSERT_TRUE(f.waitForQueued());
        // At least one event must have run. Otherwise the empty log would only show that nothing
        // had been queued.
        EXPECT_LE(1, f.d_env.pump());
        EXPECT_EQ("0", f.eval("log.length"));
        // The script object outlives the disposal of its adapter, and calls on it are refused with
        // an error.
        EXPECT_TRUE(contains(f.eval("client.start()"), "garbage collected"));
    }
    // Collected: completions queued for the destroyed adapter are dropped.
    {
        Fixture f;
        f.d_server.setHandler(&answer);
        ASSERT_EQ("0", f.eval("client.start()"));
        EXPECT_EQ("ok",
                  f.eval("client.send(r('/never'), record('g')); 'ok'"));
        ASSERT_TRUE(f.d_server.waitForRequests(1, k_WAIT));
        // Set by the weak reference's callback. Checking it keeps the test from going on with an
        // adapter that is still alive.
        bool                                  collected = false;
        kyrma::ManagedPtr<zukp::ScriptObject> watch =
            f.d_env.engine().makeWeakReference(
                f.d_client.get(), [&collected] { collected = true; });
        // Drops the C++ reference; the next line drops the script's global. Either of them alone
        // would keep the object from being collected.
        f.d_client.reset();
        EXPECT_EQ("ok", f.eval("client = undefined; 'ok'"));
        f.d_env.collectGarbage();
        ASSERT_TRUE(collected);
        ASSERT_TRUE(f.waitForQueued());
        EXPECT_LE(1, f.d_env.pump());
        EXPECT_EQ("0", f.eval("log.length"));
    }
}

// A store that records the tags asked for and serves them all itself.
class RecordingStore : public kyrma::Allocator,
                       public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override { return ::operator new(size); }
    void  deallocate(void *address) override { ::operator delete(address); }
    kyrma::Allocator *allocator(const char *tag) override
    {
        // The set is guarded because allocators may be asked for from more than one thread.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_tags.insert(tag);
        // The caller gets a borrowed pointer to the store itself, so the store must outlive
        // everything that allocates through it.
        return this;
    }

    std::mutex            d_mutex;
    std::set<std::string> d_tags;
};

TEST(HttpClientDeathTest, MembersComeFromTheirTaggedAllocators)
{
    // Tagging, once on, stays on for the process: a child of its own,
    // started afresh (the threads of earlier tests may be running, and a
    // forked copy of a threaded process may not start threads of its own).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process. Its inner scope destroys the client and the services
    // while `store` still exists, and only then are the tags examined. The test passes when the
    // child exits with 0 and its error output contains the expected text.
    EXPECT_EXIT(
        {
            mefma::TaggedAllocatorUtil::enableTagging();
            RecordingStore store;
            {
                Services                 services;
                klanet::HttpClientConfig config;
                config.address.host = "127.0.0.1";
                config.address.port = services.d_server.port();
                mefm::SimpleEventDispatcher now(
                    [](const mefp::EventDispatcher::Event &event) {
                        // Runs each event at once on the calling thread, so no queue has to be
                        // pumped. The client is only built and destroyed here, which is why it
                        // gets a null engine and object factory.
                        event();
                    });
                gaxa::HttpClient client(nullptr, &services.d_buffers,
                                        nullptr, &services.d_jobs,
                                        &services.d_scheduler,
                                        services.d_pool.get(), &now, config,
                                        &store);
            }
            bool ok = true;
            for (const char *tag : {"d_callbacks", "HttpClient",
                                    "d_dispatcher"}) {
                // A set holds a tag once however often it was requested, so a count of 1 means at
                // least one request.
                ok = ok && store.d_tags.count(tag) == 1;
            }
            std::fputs(ok ? "tags as expected\n" : "tags missing\n", stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "tags as expected");
}

// Holds the first thread that logs "Dispatching the callback" (a client
// thread inside the response function) until released, or for a second at
// most, so that the adapter can die while that completion is between the
// client and the dispatcher.
class HoldingObserver : public kivl_Observer {
  public:
    ~HoldingObserver() override { detachFromHolders(); }

    using kivl_Observer::publish;
    void publish(const kivl_Record &record, const kivl_Context &) override
    {
        // Other records return before the lock is taken, so they do not wait for the held thread.
        if (record.fixedFields().messageRef() != "Dispatching the callback") {
            return;
        }
        std::unique_lock<std::mutex> lock(d_mutex);
        // `d_held` is not reset, so a later dispatch record passes straight through.
        if (d_held) {
            return;
        }
        d_held = true;
        d_changed.notify_all();
        // Waiting gives up the mutex, which lets the test thread enter the two functions below.
        // Whether it is released or the second runs out, the thread goes on and reports that it is
        // done.
        d_changed.wait_for(lock, milliseconds(1000),
                           [this] { return d_released; });
        d_done = true;
        d_changed.notify_all();
    }

    // True once a client thread has stopped in `publish`, false if none does within the bound. It
    // does not matter if the thread got there first, since the flag is tested before waiting.
    bool waitHeld()
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        return d_changed.wait_for(lock, k_WAIT, [this] { return d_held; });
    }

    // Returning true means that the held thread is leaving `publish`, not that its event is queued
    // already. The test therefore still waits for the queue afterwards.
    bool releaseAndWait()
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        d_released = true;
        d_changed.notify_all();
        return d_changed.wait_for(lock, k_WAIT, [this] { return d_done; });
    }

  private:
    // One condition variable serves three flags with waiters on different ones, hence notify_all.
    // The flags are guarded by the mutex and only go from false to true.
    std::mutex              d_mutex;
    std::condition_variable d_changed;
    bool                    d_held     = false;
    bool                    d_released = false;
    bool                    d_done     = false;
};

// Catches the moment between a client thread taking up a response and queueing its event, and
// destroys the adapter in that gap.
TEST(HttpClientTest, CompletionInFlightWhenTheAdapterDiesIsNotDelivered)
{
    HoldingObserver                 observer;
    kivl_LoggerManagerConfiguration levels;
    levels.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                     kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, levels);
    Fixture            f;
    f.d_server.setHandler(&answer);
    ASSERT_EQ("0", f.eval("client.start()"));
    EXPECT_EQ("ok", f.eval("client.send(r('/a'), record('late')); 'ok'"));
    // From here until the release the response function has begun but not finished, so the
    // collection below falls inside it.
    ASSERT_TRUE(observer.waitHeld());

    // The adapter goes while the response function still runs on the
    // client's thread with its copy of the managed dispatcher.
    bool                                  collected = false;
    kyrma::ManagedPtr<zukp::ScriptObject> watch =
        f.d_env.engine().makeWeakReference(f.d_client.get(),
                                           [&collected] { collected = true; });
    // As in the collection test above, both references go before the garbage is collected.
    f.d_client.reset();
    EXPECT_EQ("ok", f.eval("client = undefined; 'ok'"));
    f.d_env.collectGarbage();
    ASSERT_TRUE(collected);

    // The completion reaches the dispatcher afterwards and is dropped.
    ASSERT_TRUE(observer.releaseAndWait());
    ASSERT_TRUE(f.waitForQueued());
    // The event must really run for the empty log to show that it was dropped.
    EXPECT_LE(1, f.d_env.pump());
    EXPECT_EQ("0", f.eval("log.length"));
}

}  // close unnamed namespace
}  // close namespace gaxa_httpclient_test
