#include <zu3i_debugger.h>

#include <zu3i_engine.h>
#include <zu3i_scripterrorutil.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <zukp_context.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_message.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zu3u::V8TestUtil;

// Flags the scripts see through native functions: started() opens the
// gate for the other thread, done() ends the script's loop.
std::atomic<bool> g_started(false);
std::atomic<bool> g_done(false);

void startedCallback(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    g_started = true;
    info.GetReturnValue().Set(true);
}

void doneCallback(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    info.GetReturnValue().Set(g_done.load());
}

std::atomic<bool> g_go(false);

void goCallback(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    info.GetReturnValue().Set(g_go.load());
}

void installFunctions(v8::Local<v8::Context> context)
{
    v8::Isolate *isolate = context->GetIsolate();
    auto         install = [&](const char *name, v8::FunctionCallback callback) {
        v8::Local<v8::Function> function =
            v8::Function::New(context, callback).ToLocalChecked();
        context->Global()
            ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), function)
            .Check();
    };
    install("started", &startedCallback);
    install("done", &doneCallback);
    install("go", &goCallback);
}

// A script that loops in inner() (called by outer()) until done().
const char k_LOOPING_SCRIPT[] =
    "function inner() { started(); var n = 0; while (!done()) { ++n; } return n; }\n"
    "function outer() { return inner(); }\n"
    "outer();\n";

class DebuggerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        g_started = false;
        g_done    = false;
        installFunctions(d_scope.context());
        zu3i::Debugger::enableBreakStackFrames();
    }

    zu3u::V8TestScope d_scope;
};

TEST_F(DebuggerTest, StackFramesOfARunningScript)
{
    std::pmr::vector<zukt::StackFrame> frames;
    bool                               answer = false;
    std::thread                        watchdog([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        answer = zu3i::Debugger::loadBreakStackFrames(&frames, kyrs::TimeInterval(30, 0));
        g_done = true;
    });
    std::string exception;
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT, &exception);
    watchdog.join();
    EXPECT_EQ("", exception);
    ASSERT_TRUE(answer);
    ASSERT_GE(frames.size(), 2u);
    ASSERT_TRUE(frames[0].functionName().has_value());
    EXPECT_EQ("inner", *frames[0].functionName());
    ASSERT_TRUE(frames[1].functionName().has_value());
    EXPECT_EQ("outer", *frames[1].functionName());
    EXPECT_EQ(1, frames[0].line());
    EXPECT_EQ(0, zu3i::Debugger::numPendingRequests());
}

TEST_F(DebuggerTest, TimeOutLeavesTheVectorUntouched)
{
    std::pmr::vector<zukt::StackFrame> frames(1);
    frames[0].setLine(4242);
    bool answer = true;
    // No script runs while the other thread waits: its time runs out.
    std::thread watchdog([&] {
        answer = zu3i::Debugger::loadBreakStackFrames(&frames,
                                                      kyrs::TimeInterval(0, 50 * 1000 * 1000));
    });
    watchdog.join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(1, zu3i::Debugger::numPendingRequests());

    // The interrupt comes with the next script: it writes nowhere.
    g_done = true;
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);
    EXPECT_EQ(0, zu3i::Debugger::numPendingRequests());
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(4242, frames[0].line());
}

TEST_F(DebuggerTest, RunOnBreakRunsOnTheScriptThread)
{
    std::thread::id ranOn;
    std::thread     other([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        zu3i::Debugger::runOnBreak([&] {
            ranOn  = std::this_thread::get_id();
            g_done = true;  // ends the script's loop
        });
    });
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);
    other.join();
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST_F(DebuggerTest, RequestsWithoutTheirInterruptAreFreed)
{
    auto owned = std::make_shared<int>(7);
    zu3i::Debugger::runOnBreak([owned] { FAIL() << "must not run"; });
    EXPECT_EQ(2, owned.use_count());
    EXPECT_EQ(1, zu3i::Debugger::numPendingRequests());

    // The isolate's last engine goes: the request is freed, and the
    // interrupt that V8 still holds finds nothing to run.
    zu3i::Debugger::releaseIsolate(d_scope.isolate());
    EXPECT_EQ(1, owned.use_count());
    EXPECT_EQ(0, zu3i::Debugger::numPendingRequests());
    g_done = true;
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);

    // Without an isolate nothing is queued; enabling again brings it back.
    std::pmr::vector<zukt::StackFrame> frames;
    zu3i::Debugger::runOnBreak([owned] { FAIL() << "dropped"; });
    EXPECT_EQ(1, owned.use_count());
    EXPECT_FALSE(zu3i::Debugger::loadBreakStackFrames(&frames, kyrs::TimeInterval(0, 1)));
    zu3i::Debugger::enableBreakStackFrames();
    bool ran = false;
    zu3i::Debugger::runOnBreak([&] { ran = true; });
    V8TestUtil::run(d_scope.context(), k_LOOPING_SCRIPT);
    EXPECT_TRUE(ran);
}

// ---- remote debugger service, over a fake network interface

// Every wait of these tests is bounded by this: a lost message fails the
// test instead of hanging it.
const auto k_PATIENCE = std::chrono::seconds(30);

// A client session as the service sees it: records what is sent to it.
class FakeSession : public hudp::ServerSession {
  public:
    void close() override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        ++d_closes;
        d_changed.notify_all();
    }

    void sendMessage(const hudt::Message &message) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        for (const hudt::MessageElement &element : message.payload()) {
            std::string text;
            kuwb::BlobUtil::copyToString(&text, element.data());
            d_messages.push_back(std::string(element.type()) + " " + text);
        }
        if (message.payload().size() != 1) {
            d_messages.push_back("(not one payload)");
        }
        d_changed.notify_all();
    }

    void             setCorrelator(const hudt::Correlator &) override {}
    hudt::Correlator correlator() override { return hudt::Correlator(); }
    bool             isClosed() override { return closes() > 0; }

    // The first message holding `needle` (with its content type in front),
    // waiting for it at most k_PATIENCE; empty when none came.
    std::string waitFor(const std::string &needle)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        std::string                  found;
        d_changed.wait_for(lock, k_PATIENCE, [&] {
            for (const std::string &message : d_messages) {
                if (message.find(needle) != std::string::npos) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    bool has(const std::string &needle)
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        for (const std::string &message : d_messages) {
            if (message.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_messages;
    }

    int closes()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_closes;
    }

  private:
    std::mutex               d_mutex;
    std::condition_variable  d_changed;
    std::vector<std::string> d_messages;
    int                      d_closes = 0;
};

// As the network interface hands sessions out: the managed pointer drops
// one shared reference.
kyrma::ManagedPtr<hudp::ServerSession> managed(const std::shared_ptr<FakeSession> &session)
{
    return kyrma::ManagedPtr<hudp::ServerSession>(
        session.get(), new std::shared_ptr<FakeSession>(session), [](void *, void *reference) {
            delete static_cast<std::shared_ptr<FakeSession> *>(reference);
        });
}

class FakeContext : public hudp::RequestContext {
  public:
    FakeContext(std::shared_ptr<hudp::ServerSession> session, std::atomic<int> *released)
    : d_session(std::move(session)), d_released_p(released)
    {
    }
    ~FakeContext() override { ++*d_released_p; }

    void setCorrelator(const hudt::Correlator &) override {}
    void sendResponse(const hudt::Message &, bool) override { ADD_FAILURE() << "answered"; }
    void close() override {}
    hudt::Correlator                     correlator() override { return hudt::Correlator(); }
    bool                                 isCanceled() override { return false; }
    std::shared_ptr<hudp::ServerSession> serverSession() override { return d_session; }

  private:
    std::shared_ptr<hudp::ServerSession> d_session;
    std::atomic<int>                    *d_released_p;
};

class FakeInterface : public hudp::Interface {
  public:
    // The debugger only serves; it never asks for a requester.
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        ADD_FAILURE() << "the debugger created a requester";
        return nullptr;
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service,
                        const hudt::RegistrationOptions &) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_url     = url;
        d_service = std::move(service);
        return 0;
    }

    int unregisterService(hudp::Service *service, std::string_view url) override
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        if (service != d_service.get() || url != d_url) {
            return 1;
        }
        d_service.reset();
        ++d_unregistered;
        return 0;
    }

    hudp::Service *service()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_service.get();
    }

    std::mutex                       d_mutex;
    std::string                      d_url;
    kyrma::ManagedPtr<hudp::Service> d_service;
    int                              d_unregistered = 0;
};

class DebuggerServiceTest : public ::testing::Test {
  protected:
    DebuggerServiceTest() : d_scope(V8TestUtil::isolate()), d_factory(64) {}

    void SetUp() override
    {
        g_started = false;
        g_done    = false;
        g_go      = false;
        installFunctions(d_engine.context());
        // As the shared isolate was set up, for the tests that follow.
        zu3i::Debugger::keepUncaughtExceptionCapture(
            256, v8::StackTrace::kOverview | v8::StackTrace::kExposeFramesAcrossSecurityOrigins);
        zu3i::Debugger::installMessageHandler([this] {
            std::lock_guard<std::mutex> lock(d_mutex);
            d_pending = true;
            d_wake.notify_all();
        });
    }

    void TearDown() override
    {
        zu3i::Debugger::stopService();
        zu3i::Debugger::processDebugMessages();
        zu3i::Debugger::installMessageHandler(nullptr);
    }

    int start(bool wait)
    {
        zu3i::Debugger::ServiceOptions options;
        options.url  = "debugger";
        options.wait = wait;
        return zu3i::Debugger::startService(options, &d_interface, &d_factory);
    }

    hudp::Service *service() { return d_interface.service(); }

    // A request of `type` with `text` on `session` (null: sessionless).
    int send(const std::shared_ptr<FakeSession> &session,
             const std::string                  &text,
             const char                         *type = "application/json")
    {
        kuwb::Blob blob(&d_factory);
        kuwb::BlobUtil::appendBytes(&blob, text.data(), static_cast<int>(text.size()));
        hudt::Message message;
        message.payload().emplace_back(type, blob);
        return sendMessage(session, message);
    }

    int sendMessage(const std::shared_ptr<FakeSession> &session, const hudt::Message &message)
    {
        return service()->handleRequest(
            kyrma::ManagedPtrUtil::make<FakeContext>(nullptr, session, &d_releasedContexts),
            "debugger", message);
    }

    // The script thread's main loop: processes the queue whenever the
    // handler says that work waits, until `done` holds (false after
    // k_PATIENCE).
    template <class PREDICATE>
    bool pumpUntil(PREDICATE done)
    {
        const auto deadline = std::chrono::steady_clock::now() + k_PATIENCE;
        while (true) {
            zu3i::Debugger::processDebugMessages();
            if (done()) {
                return true;
            }
            std::unique_lock<std::mutex> lock(d_mutex);
            if (!d_wake.wait_until(lock, deadline, [this] { return d_pending; })) {
                return done();
            }
            d_pending = false;
        }
    }

    std::string run(const char *source)
    {
        return V8TestUtil::runToText(d_engine.context(), source);
    }

    v8::HandleScope               d_scope;
    zu3i::Engine                  d_engine;
    kuwb::PooledBlobBufferFactory d_factory;
    FakeInterface                 d_interface;
    std::atomic<int>              d_releasedContexts{0};
    std::mutex                    d_mutex;
    std::condition_variable       d_wake;
    bool                          d_pending = false;
};

TEST_F(DebuggerServiceTest, EvaluationRoundTripOnAnIdleScriptThread)
{
    ASSERT_EQ(0, start(false));
    EXPECT_TRUE(zu3i::Debugger::isServiceRunning());
    EXPECT_TRUE(zu3i::ScriptErrorUtil::verboseExceptions());
    EXPECT_EQ("debugger", d_interface.d_url);
    ASSERT_NE(nullptr, service());
    EXPECT_EQ(-1, start(false));  // one service at a time

    auto        client = std::make_shared<FakeSession>();
    std::thread network([&] {
        EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
        // Text outside ASCII arrives as UTF-8 and is read as such.
        EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Runtime.evaluate\","
                                  "\"params\":{\"expression\":\"6*7\"}}"));
        EXPECT_EQ(0, send(client, "{\"id\":2,\"method\":\"Runtime.evaluate\","
                                  "\"params\":{\"expression\":\"'\xC3\xA9\xE4\xB8\xAD'.length + "
                                  "'\xC3\xA9\xE4\xB8\xAD'\"}}"));
    });
    network.join();
    ASSERT_TRUE(pumpUntil([&] { return client->has("\"id\":2"); }));

    const std::string first = client->waitFor("\"id\":1");
    EXPECT_EQ(0u, first.find("application/json {")) << first;
    EXPECT_NE(std::string::npos, first.find("\"value\":42")) << first;
    // Two characters, not five bytes; the inspector escapes them back.
    const std::string second = client->waitFor("\"id\":2");
    EXPECT_NE(std::string::npos, second.find("\"value\":\"2\\u00e9\\u4e2d\"")) << second;
    EXPECT_EQ(2, d_releasedContexts.load());  // never answered through them

    // Stopping closes the client's session and withdraws the service.
    zu3i::Debugger::stopService();
    EXPECT_FALSE(zu3i::Debugger::isServiceRunning());
    EXPECT_FALSE(zu3i::ScriptErrorUtil::verboseExceptions());
    EXPECT_EQ(1, client->closes());
    EXPECT_EQ(1, d_interface.d_unregistered);
    EXPECT_EQ(1, client.use_count());
}

TEST_F(DebuggerServiceTest, EvaluationWhileAScriptRuns)
{
    ASSERT_EQ(0, start(false));
    auto        client = std::make_shared<FakeSession>();
    std::string answer;
    std::thread network([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
        EXPECT_EQ(0, send(client, "{\"id\":7,\"method\":\"Runtime.evaluate\","
                                  "\"params\":{\"expression\":\"[1,2,3].length\"}}"));
        answer = client->waitFor("\"id\":7");
        g_done = true;
    });
    // Nothing pumps: the interrupt of the running script serves the client.
    const std::string result = run(k_LOOPING_SCRIPT);
    network.join();
    EXPECT_NE("threw", result.substr(0, 5)) << result;
    EXPECT_NE(std::string::npos, answer.find("\"value\":3")) << answer;
}

TEST_F(DebuggerServiceTest, PausedScriptResumesOnTheClientsRequest)
{
    ASSERT_EQ(0, start(false));
    auto        client = std::make_shared<FakeSession>();
    std::string paused;
    std::string resumed;
    std::thread network([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
        EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Debugger.enable\"}"));
        if (client->waitFor("\"id\":1").empty()) {
            ADD_FAILURE() << "Debugger.enable not answered";
        }
        g_go   = true;  // the script goes on to its 'debugger' statement
        paused = client->waitFor("\"method\":\"Debugger.paused\"");
        // While paused the script thread still serves requests.
        EXPECT_EQ(0, send(client, "{\"id\":2,\"method\":\"Runtime.evaluate\","
                                  "\"params\":{\"expression\":\"40+2\"}}"));
        EXPECT_NE(std::string::npos, client->waitFor("\"id\":2").find("\"value\":42"));
        EXPECT_EQ(0, send(client, "{\"id\":3,\"method\":\"Debugger.resume\"}"));
        resumed = client->waitFor("\"method\":\"Debugger.resumed\"");
    });
    const std::string result = run("started(); while (!go()) {}\n"
                                   "function stopHere() { var x = 1;\n debugger;\n return x + 1; }\n"
                                   "stopHere();\n");
    network.join();
    EXPECT_EQ("2", result);
    EXPECT_NE(std::string::npos, paused.find("\"functionName\":\"stopHere\"")) << paused;
    EXPECT_NE(std::string::npos, paused.find("\"reason\":\"other\"")) << paused;
    EXPECT_FALSE(resumed.empty());
}

TEST_F(DebuggerServiceTest, ClosingTheClientResumesAPausedScript)
{
    ASSERT_EQ(0, start(false));
    auto        client = std::make_shared<FakeSession>();
    std::thread network([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
        EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Debugger.enable\"}"));
        EXPECT_FALSE(client->waitFor("\"id\":1").empty());
        g_go = true;
        EXPECT_FALSE(client->waitFor("Debugger.paused").empty());
        service()->sessionClosed(managed(client));
    });
    const std::string result = run("started(); while (!go()) {}\ndebugger;\n'went on'");
    network.join();
    EXPECT_EQ("went on", result);
    EXPECT_EQ(1, client.use_count());  // the service let go of it
}

TEST_F(DebuggerServiceTest, StopServiceReleasesAPausedScript)
{
    ASSERT_EQ(0, start(false));
    auto        client = std::make_shared<FakeSession>();
    std::thread network([&] {
        while (!g_started) {
            std::this_thread::yield();
        }
        EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
        EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Debugger.enable\"}"));
        EXPECT_FALSE(client->waitFor("\"id\":1").empty());
        g_go = true;
        EXPECT_FALSE(client->waitFor("Debugger.paused").empty());
        zu3i::Debugger::stopService();
    });
    const std::string result = run("started(); while (!go()) {}\ndebugger;\n'released'");
    network.join();
    EXPECT_EQ("released", result);
    EXPECT_EQ(1, client->closes());
    zu3i::Debugger::processDebugMessages();
    EXPECT_EQ(1, client.use_count());
}

TEST_F(DebuggerServiceTest, WaitOptionStopsTheFirstScriptAtItsStart)
{
    ASSERT_EQ(0, start(true));
    auto        client = std::make_shared<FakeSession>();
    bool        startedWhenPaused = true;
    std::string paused;
    std::thread network([&] {
        EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
        EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Debugger.enable\"}"));
        EXPECT_EQ(0, send(client, "{\"id\":2,\"method\":\"Runtime.runIfWaitingForDebugger\"}"));
        paused            = client->waitFor("\"method\":\"Debugger.paused\"");
        startedWhenPaused = g_started;
        EXPECT_EQ(0, send(client, "{\"id\":3,\"method\":\"Debugger.resume\"}"));
    });
    // The script's interrupt waits for the client, which nothing else serves.
    const std::string result = run("started(); var y = 5; y * 2");
    network.join();
    EXPECT_EQ("10", result);
    EXPECT_NE(std::string::npos, paused.find("\"reason\":\"Break on start\"")) << paused;
    EXPECT_FALSE(startedWhenPaused);  // stopped before its first statement ran
    EXPECT_TRUE(g_started);
}

TEST_F(DebuggerServiceTest, StopServiceReleasesAWaitingScript)
{
    ASSERT_EQ(0, start(true));
    auto        client = std::make_shared<FakeSession>();
    std::thread network([&] {
        EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
        // An answer proves the script waits: only its interrupt serves.
        EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Runtime.evaluate\","
                                  "\"params\":{\"expression\":\"started()\"}}"));
        EXPECT_FALSE(client->waitFor("\"id\":1").empty());
        g_started = false;
        zu3i::Debugger::stopService();  // from this thread
    });
    const std::string result = run("started(); 3");
    network.join();
    EXPECT_EQ("3", result);
    EXPECT_TRUE(g_started);
    EXPECT_EQ(1, client->closes());
    EXPECT_FALSE(zu3i::Debugger::isServiceRunning());
    zu3i::Debugger::processDebugMessages();  // frees the inspector here
    EXPECT_EQ(0, start(false));               // and a new service can start
}

TEST_F(DebuggerServiceTest, OneClientAndOnlyWellFormedRequests)
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, configuration);

    ASSERT_EQ(0, start(false));
    auto first  = std::make_shared<FakeSession>();
    auto second = std::make_shared<FakeSession>();
    EXPECT_EQ(0, service()->openSession("debugger", managed(first)));
    EXPECT_EQ(-1, service()->openSession("debugger", managed(second)));
    EXPECT_EQ(1, second.use_count());  // released at once

    const std::string command = "{\"id\":1,\"method\":\"Runtime.evaluate\","
                                "\"params\":{\"expression\":\"1\"}}";
    struct {
        const char *type;
        int         expected;
    } const types[] = {
        {"application/json", 0},  {"Application/json", -1}, {"application/JSON", -1},
        {"application/json ", -1}, {"application/jso", -1},  {"text/plain", -1},
        {"", -1},
    };
    for (const auto &t : types) {
        EXPECT_EQ(t.expected, send(first, command, t.type)) << "'" << t.type << "'";
    }
    hudt::Message none;
    EXPECT_EQ(-1, sendMessage(first, none));
    hudt::Message two;
    two.payload().emplace_back("application/json");
    two.payload().emplace_back("application/json");
    EXPECT_EQ(-1, sendMessage(first, two));

    const char *const invalid[] = {
        "\xFF", "\"\xC3\"", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\x80",
    };
    for (const char *text : invalid) {
        observer.clear();
        EXPECT_EQ(-1, send(first, text)) << text;
        ASSERT_EQ(1, observer.numPublications());
        EXPECT_EQ("Request refused: the payload is not valid UTF-8",
                  observer.publication(0).message);
    }
    // Only the client's own session may send commands.
    EXPECT_EQ(-1, send(second, command));
    EXPECT_EQ(-1, send(nullptr, command));
    const int numRequests = static_cast<int>(std::size(types)) + 2 + std::size(invalid) + 2;
    EXPECT_EQ(numRequests, d_releasedContexts.load());

    // Once the first client has gone, another is accepted.
    service()->sessionClosed(managed(second));  // not the client: no effect
    EXPECT_EQ(-1, service()->openSession("debugger", managed(second)));
    service()->sessionClosed(managed(first));
    EXPECT_EQ(1, first.use_count());
    EXPECT_EQ(0, service()->openSession("debugger", managed(second)));
    EXPECT_EQ(0, send(second, "{\"id\":9,\"method\":\"Runtime.evaluate\","
                              "\"params\":{\"expression\":\"9\"}}"));
    ASSERT_TRUE(pumpUntil([&] { return second->has("\"id\":9"); }));
    // The first client's command was queued before it left: it got nothing,
    // and its answer went to nobody else.
    EXPECT_TRUE(first->messages().empty());
    EXPECT_FALSE(second->has("\"id\":1,"));
}

TEST_F(DebuggerServiceTest, ContextsComeAndGoInTheInspector)
{
    ASSERT_EQ(0, start(false));
    auto client = std::make_shared<FakeSession>();
    EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
    EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Runtime.enable\"}"));
    ASSERT_TRUE(pumpUntil([&] { return client->has("\"id\":1"); }));
    // The engine's context, created before the service, is the default.
    const std::string engineContext = client->waitFor("Runtime.executionContextCreated");
    EXPECT_NE(std::string::npos, engineContext.find("\"isDefault\":true")) << engineContext;

    {
        kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
        EXPECT_EQ(0, send(client, "{\"id\":2,\"method\":\"Runtime.evaluate\","
                                  "\"params\":{\"expression\":\"1\"}}"));
        ASSERT_TRUE(pumpUntil([&] { return client->has("\"id\":2"); }));
        EXPECT_TRUE(client->has("\"isDefault\":false"));
        EXPECT_FALSE(client->has("Runtime.executionContextDestroyed"));
    }
    EXPECT_EQ(0, send(client, "{\"id\":3,\"method\":\"Runtime.evaluate\","
                              "\"params\":{\"expression\":\"1\"}}"));
    ASSERT_TRUE(pumpUntil([&] { return client->has("\"id\":3"); }));
    EXPECT_TRUE(client->has("Runtime.executionContextDestroyed"));
}

TEST_F(DebuggerServiceTest, TheIsolatesExceptionCaptureComesBackAfterAClient)
{
    ASSERT_EQ(0, start(false));
    auto client = std::make_shared<FakeSession>();
    EXPECT_EQ(0, service()->openSession("debugger", managed(client)));
    EXPECT_EQ(0, send(client, "{\"id\":1,\"method\":\"Runtime.enable\"}"));
    ASSERT_TRUE(pumpUntil([&] { return client->has("\"id\":1"); }));
    // Ending the session turns the inspector's capture off.
    service()->sessionClosed(managed(client));
    zu3i::Debugger::processDebugMessages();

    v8::Isolate           *isolate = d_engine.context()->GetIsolate();
    v8::Local<v8::Context> context = d_engine.context();
    v8::Context::Scope     contextScope(context);
    v8::Local<v8::Script>  script =
        v8::Script::Compile(context, v8::String::NewFromUtf8Literal(
                                         isolate, "function f() { throw new Error('x'); }\nf();"))
            .ToLocalChecked();
    v8::TryCatch tryCatch(isolate);
    EXPECT_TRUE(script->Run(context).IsEmpty());
    ASSERT_TRUE(tryCatch.HasCaught());
    v8::Local<v8::StackTrace> stack = tryCatch.Message()->GetStackTrace();
    ASSERT_FALSE(stack.IsEmpty());
    EXPECT_EQ(2, stack->GetFrameCount());
}

}  // namespace
