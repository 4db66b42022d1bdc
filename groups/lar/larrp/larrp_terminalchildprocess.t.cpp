#include <larrp_terminalchildprocess.h>

#include <laripc_bundleloader.h>
#include <laripc_testlink.t.h>

#include <lartcp_commsession.h>

#include <lakr_dllentrypoints.h>

#include <lazp_bundleloader.h>
#include <lazp_clock.h>
#include <lazp_connectoptions.h>
#include <lazp_filetransferreader.h>
#include <lazp_filetransferservice.h>
#include <lazp_kvoenv.h>
#include <lazp_transferoptions.h>
#include <lazt_bundle.h>

#include <ephn_socket.h>

#include <nirssl_testcertificates.h>

#include <ostrel_answeringservice.h>
#include <ostrel_clockservice.h>
#include <ostrel_filetransferservice.h>
#include <ostrel_host.h>
#include <ostrel_itemstore.h>
#include <ostrel_miscflags.h>
#include <ostrel_startupservice.h>
#include <ostrel_terminalstatusservice.h>

#include <winbase_clock.h>

#include <kivl_severity.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <mefp_eventdispatcher.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using laripc::TestFolder;
using laripc::TestLog;
using laripc::TestSignal;
using larrp::TerminalChildProcess;

// The GUI thread of the tests: one thread running what is dispatched, in
// order.
class GuiThread : public mefp::EventDispatcher {
  public:
    GuiThread() : d_thread([this] { loop(); }) {}
    // Events queued before the stop still run: the loop returns only once the queue is empty, and
    // the join waits for that. The flag is set under the mutex so that the loop cannot miss it
    // between testing its condition and going to sleep.
    ~GuiThread() override
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_stopping = true;
        }
        d_changed.notify_all();
        d_thread.join();
    }
    // Can be called from any thread, also from inside a running event, because the loop does not
    // hold the mutex while an event runs.
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_events.push_back(event);
        d_changed.notify_all();
    }
    std::thread::id id() const { return d_thread.get_id(); }

    // Returns once everything dispatched before the call has run.
    void drain()
    {
        // The queue is first in, first out, so this marker event runs after everything dispatched
        // earlier. Calling `drain` from the GUI thread itself would block forever, as the marker
        // could not run until the current event returned.
        std::mutex              mutex;
        std::condition_variable ran;
        bool                    done = false;
        dispatch([&] {
            // The notification is made with the mutex held: the waiter cannot return and destroy
            // these locals before the event has finished using them.
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            ran.notify_all();
        });
        std::unique_lock<std::mutex> guard(mutex);
        ran.wait(guard, [&] { return done; });
    }

  private:
    void loop()
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        while (true) {
            d_changed.wait(guard, [&] { return d_stopping || !d_events.empty(); });
            // The wait ends with an empty queue only when stopping, so this is the one way out of
            // the loop and pending events come before it.
            if (d_events.empty()) {
                return;
            }
            // The event is taken out of the queue and run unlocked; otherwise an event that
            // dispatches another one would deadlock on the mutex.
            Event event = std::move(d_events.front());
            d_events.pop_front();
            guard.unlock();
            event();
            guard.lock();
        }
    }

    std::mutex              d_mutex;
    std::condition_variable d_changed;
    std::deque<Event>       d_events;
    bool                    d_stopping = false;
    // Must stay the last member: the thread starts in the constructor and at once uses the mutex,
    // the condition, the queue and the flag, which have to be initialized by then.
    std::thread             d_thread;
};

// What the start-up callback was given, and how often each callback ran.
struct Outcome {
    TestSignal                          signal;
    int                                 startups    = 0;
    int                                 disconnects = 0;
    lazp::KvoEnv                       *env         = nullptr;
    wybip::WybHandler                  *router      = nullptr;
    std::string                         startupParam;
    std::string                         startupUrl;
    TerminalChildProcess::SpawnFunction spawn;

    // The returned function captures `this`, so the Outcome has to outlive the child it is given
    // to. All fields are written in one `signal.update`, so a wait that sees `startups` above 0
    // also finds the other values filled in.
    TerminalChildProcess::StartupCallback onStartup()
    {
        return [this](lazp::KvoEnv *e, wybip::WybHandler *r, const std::string &param,
                      const std::string &url, const TerminalChildProcess::SpawnFunction &s) {
            signal.update([&] {
                ++startups;
                env          = e;
                router       = r;
                startupParam = param;
                startupUrl   = url;
                spawn        = s;
            });
        };
    }
    // Only counts, so a test can tell a single call from a repeated one.
    TerminalChildProcess::DisconnectCallback onDisconnect()
    {
        return [this] { signal.update([&] { ++disconnects; }); };
    }
    bool waitForStartup() { return signal.waitFor([&] { return startups > 0; }); }
};

lazp::ConnectOptions connectOptions(int port)
{
    lazp::ConnectOptions options;
    options.address      = kuqso_IPv4Address(htonl(0x7f000001), port);
    options.secure       = true;
    // With verification on, the handshake needs the test CA to be trusted, which is why the TLS
    // tests call `trustTestCa` before `run`.
    options.verifyServer = true;
    return options;
}

// The stand-in host over TLS with the start-up services the link needs
// (no name service for the link's peer lookups).
struct Host {
    // Declared first because the services below are constructed with it: it exists before them and
    // is destroyed after them.
    ostrel::Host                  host;
    ostrel::AnsweringService      envInfo{host, "local://envinfo/foo", {{"{\"Lang\": 2}", true}}};
    ostrel::MiscFlags             flags{&host};
    ostrel::TerminalStatusService status{host, ostrel::StartupService::k_DEFAULT_STATUSES};
    // The resolver is set on the class, not on one session, so it affects the whole process. It
    // answers each lookup with -1, and the destructor puts an empty function back so that the
    // setting does not leak into later tests.
    Host() { lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; }); }
    ~Host() { lartcp::CommSession::setNameResolver({}); }
};

std::string readAll(std::istream &stream)
{
    // Reads from the current position to the end through stream buffer iterators, which keep
    // whitespace that formatted input would skip.
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The test CA is the trusted set: the link verifies the stand-in.
void trustTestCa(TerminalChildProcess *child)
{
    child->setCaCertificates(nirssl::TestCertificates::shared().ca().certificate);
}

class LarrpTerminalChildProcess : public testing::Test {
  protected:
    // The tick clock stands still at 5000 unless a test advances it, which lets the clock check
    // below expect an exact value instead of a range.
    void SetUp() override { winbase::TickClock::setManual(5000); }
    void TearDown() override { winbase::TickClock::useSystem(); }

    TestLog                       log;
    kuwb::PooledBlobBufferFactory factory{4096};
    // After the factory: gone first, its thread joined before the buffers
    // it let go of return to a factory that is still there.
    GuiThread gui;
};

TEST_F(LarrpTerminalChildProcess, StartsTheLinkAndServesTheHostsServicesEndToEnd)
{
    const std::int64_t     hostTime = 1700000000000;
    Host                   stand;
    ostrel::StartupService startup(stand.host);
    ostrel::ClockService   clock(stand.host, hostTime);
    TestFolder             items;
    ostrel::ItemStore      store(&stand.host, items.path);
    store.serveBundles("local://bundleservice/a");
    store.addBundle("app", "1.4.1", "0123456789abcdef", "bootstrap contents");
    TestFolder                  files;
    ostrel::FileTransferService transfers(stand.host, files.path, 4096);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before a download can ask for it. Its 10000 bytes exceed the 4096 asked for by each read
    // below, so the download is collected in a loop.
    std::ofstream(std::filesystem::path(files.path) / "data.bin", std::ios::binary)
        << std::string(10000, 'q');
    startup.setStartupParam("--mode desk");

    // The bundle factory handed in goes first in the main bundle loader:
    // it declines (1), so the host loader's own factories still serve.
    std::atomic<int> factoryCalls{0};
    laripc::BundleStreamFactory bundleFactory =
        [&](kyrma::ManagedPtr<std::istream> *, std::string *, const laripc::ItemResponse &,
            const std::string &, kyrma::Allocator *) {
            // The counter is atomic because the factory may be called on another thread than the
            // one that checks it.
            ++factoryCalls;
            return 1;
        };

    // Lives outside the inner block so that the counts can be checked again after the child's
    // destructor has run.
    Outcome outcome;
    {
        TerminalChildProcess child(&gui, &factory, bundleFactory);
        trustTestCa(&child);
        // A result of 0 only says that the start was accepted; whether the link came up is learned
        // from the start-up callback.
        ASSERT_EQ(0, child.run(nullptr, connectOptions(stand.host.port()), outcome.onStartup(),
                               outcome.onDisconnect()));
        ASSERT_TRUE(outcome.waitForStartup());
        ASSERT_NE(nullptr, outcome.env);
        EXPECT_NE(nullptr, outcome.router);
        EXPECT_EQ("--mode desk", outcome.startupParam);
        EXPECT_EQ("local://hv2startup", outcome.startupUrl);
        ASSERT_TRUE(outcome.spawn);
        // These counts are taken right after the wait, so they also require both lines to be
        // logged before the start-up callback runs, and once each.
        EXPECT_EQ(1, log.countExact("laz handshake OK", kivl_Severity::e_INFO));
        EXPECT_EQ(1, log.countExact("got sps OK", kivl_Severity::e_INFO));
        EXPECT_EQ(1, stand.host.numConnections());
        EXPECT_EQ(0, lakr_dll_setup()) << "libraries can join the router";
        // The version report reaches the host independently of the start-up callback, so it is
        // polled for rather than expected to be there already.
        ASSERT_TRUE(TestSignal::poll([&] { return startup.reportedVersions().size() == 1; }));
        EXPECT_EQ("[1,4,1]", startup.reportedVersions()[0]);

        // The clock reads the host's time plus the ticks since its sample.
        winbase::TickClock::advance(250);
        std::int64_t now = 0;
        // The manual clock moved by exactly 250 ticks since the link sampled the host's time, so
        // the result is 1700000000000 + 250 = 1700000000250.
        ASSERT_EQ(0, outcome.env->clock()->nowAsEpochMilliseconds(&now));
        EXPECT_EQ(hostTime + 250, now);

        // A bundle arrives decrypted, equal to what the host keeps.
        lazt::Bundle bundle;
        // Name, version and hash repeat what was given to `addBundle` above; they have to be
        // changed together.
        bundle.name    = "app";
        bundle.version = lazt::Version(1, 4, 1);
        bundle.sha     = "0123456789abcdef";
        TestSignal                      loaded;
        kyrma::ManagedPtr<std::istream> stream;
        // An empty error means success, so the variable starts with a text that no result is
        // expected to have. The wait below can then tell "not called yet" from "succeeded".
        std::string                     error = "none yet";
        ASSERT_EQ(0, outcome.env->bundleLoader()->loadBundle(
                         bundle, [&](kyrma::ManagedPtr<std::istream> *s, const std::string &e) {
                             loaded.update([&] {
                                 // The stream is moved out of the callback's pointer, and set in
                                 // the same update as the error, so that the wait on the error
                                 // also covers the stream.
                                 stream = std::move(*s);
                                 error  = e;
                             });
                         }));
        ASSERT_TRUE(loaded.waitFor([&] { return error != "none yet"; }));
        EXPECT_EQ("", error);
        ASSERT_TRUE(stream);
        EXPECT_EQ("bootstrap contents", readAll(*stream));
        stream.reset();
        EXPECT_EQ(1, factoryCalls.load()) << "the handed-in factory was asked first";

        // A download delivers the file.
        kyrma::ManagedPtr<lazp::FileTransferReader> reader;
        ASSERT_EQ(0, outcome.env->fileTransferService()->get(&reader, "https://server/data.bin",
                                                              lazp::TransferOptions()));
        TestSignal  read;
        std::string data;
        bool        done   = false;
        int         status = -1;
        std::function<void()> readMore;
        lazp::FileTransferReader::ReadCallback onData =
            [&](const kuwb::Blob &blob, bool isFinal, int s, std::string_view) {
                // The bytes are copied into a string of the blob's length, so the test keeps
                // nothing that refers to the blob after the callback returns.
                std::string piece(std::size_t(blob.length()), '\0');
                kuwb::BlobUtil::copyOut(piece.data(), blob, blob.length());
                read.update([&] {
                    data += piece;
                    // A non-zero status ends the loop as well, so a failed download shows up in
                    // the status check instead of asking for more reads.
                    done   = isFinal || s != 0;
                    status = s;
                });
            };
        while (!done) {
            // The size is taken before the read is issued: a piece that arrives before the wait
            // begins still counts as progress. Only one read is outstanding at a time, and a final
            // piece without bytes is recognized by `done`.
            const std::size_t before = data.size();
            ASSERT_EQ(0, reader->read(4096, onData));
            ASSERT_TRUE(read.waitFor([&] { return done || data.size() > before; }));
        }
        // The status started at -1, so 0 can only have come from the callback.
        EXPECT_EQ(0, status);
        EXPECT_EQ(std::string(10000, 'q'), data);
        reader.reset();

        // Spawning reaches the host; a bad process id is logged.
        EXPECT_EQ(0, outcome.spawn("sorvel", {"-a", "b"}));
        ASSERT_TRUE(TestSignal::poll([&] { return startup.launches().size() == 1; }));
        EXPECT_EQ("sorvel", startup.launches()[0].executable);
        // Each argument is followed by one space, the last one too: {"-a", "b"} becomes "-a b ".
        EXPECT_EQ("-a b ", startup.launches()[0].startupParam);
        // From here on the host answers with process id 0. The spawn call still returns 0, since
        // the bad id only becomes known with the later response, where it is logged.
        startup.setProcessId(0);
        EXPECT_EQ(0, outcome.spawn("sorvel", {}));
        ASSERT_TRUE(TestSignal::poll([&] {
            return log.countExact("Got a Spawn response with a bad pid: 0", kivl_Severity::e_ERROR)
                   == 1;
        }));

        // The host asks the link's statistics service.
        ASSERT_EQ(1u, stand.host.peerPorts().size());
        const std::string statsUrl = "local://200-" + std::to_string(stand.host.port()) + "-"
                                     + std::to_string(stand.host.peerPorts()[0]) + ".hudstats/";
        ostrel::Message ask;
        ask.opcode    = ostrel::Message::e_REQUEST;
        // The id has to be one that no other request in this test uses, because the wait below
        // picks out the answer by it.
        ask.requestId = 9901;
        ask.url       = statsUrl;
        ask.payloads.push_back(ostrel::Element::typed("application/json", "{}"));
        ASSERT_EQ(0, stand.host.send(ask));
        ASSERT_TRUE(stand.host.waitUntil([](const std::vector<ostrel::Message> &received) {
            for (const ostrel::Message &m : received) {
                // Other traffic is in the received list too, so both the opcode and the id must
                // match before the payload is looked at.
                if (m.opcode == ostrel::Message::e_RESPONSE && m.requestId == 9901) {
                    return m.firstPayload().find("\"description\"") != std::string::npos;
                }
            }
            return false;
        })) << statsUrl;

        // The host drops the link: the disconnect callback, once.
        EXPECT_EQ(0, outcome.disconnects);
        stand.host.dropConnections();
        ASSERT_TRUE(outcome.signal.waitFor([&] { return outcome.disconnects > 0; }));
        EXPECT_EQ(1, log.countExact("Lost connection to Ostrel", kivl_Severity::e_INFO));
    }
    // Repeated after the child is gone: its destructor must add neither a second start-up nor a
    // second disconnect.
    EXPECT_EQ(1, outcome.startups);
    EXPECT_EQ(1, outcome.disconnects);
    EXPECT_EQ(-1, lakr_dll_setup()) << "released with the child process";
}

TEST_F(LarrpTerminalChildProcess, HandshakeRunsOnTheGuiThread)
{
    // The work after the handshake is dispatched: the spawner's request
    // leaves from the GUI thread, so the start-up parameter request is
    // seen only after the dispatcher ran it.
    Host                   stand;
    ostrel::StartupService startup(stand.host);
    ostrel::ClockService   clock(stand.host, 1700000000000);
    std::thread::id        seen;
    TestSignal             ran;
    // Passes each event on to the GUI thread in a wrapper that records, after the event ran, which
    // thread ran it.
    struct Recording : mefp::EventDispatcher {
        GuiThread       *gui;
        std::thread::id *seen;
        TestSignal      *ran;
        void dispatch(const Event &event) override
        {
            // The event is captured by value because the reference is only good for the duration
            // of this call, while the wrapper runs later.
            gui->dispatch([this, event] {
                event();
                ran->update([&] { *seen = std::this_thread::get_id(); });
            });
        }
    } recording;
    recording.gui  = &gui;
    recording.seen = &seen;
    recording.ran  = &ran;

    Outcome outcome;
    TerminalChildProcess child(&recording, &factory, laripc::BundleStreamFactory());
    trustTestCa(&child);
    ASSERT_EQ(0, child.run(nullptr, connectOptions(stand.host.port()), outcome.onStartup(),
                           outcome.onDisconnect()));
    ASSERT_TRUE(outcome.waitForStartup());
    EXPECT_NE(nullptr, outcome.env);
    // A separate wait is needed: the start-up callback can come before the wrapper has recorded
    // its thread. A default-constructed id stands for "nothing ran yet", as it equals no running
    // thread's id.
    ASSERT_TRUE(ran.waitFor([&] { return seen != std::thread::id(); }));
    EXPECT_EQ(gui.id(), seen);
}

TEST_F(LarrpTerminalChildProcess, AFailedStartupParamGivesOneEmptyStartup)
{
    // Nobody serves the start-up service: the handshake still completes,
    // the start-up parameter does not come.
    Host                 stand;
    // The clock service is present and the start-up service is left out on purpose, so that the
    // start-up parameter is the step that fails.
    ostrel::ClockService clock(stand.host, 1700000000000);
    Outcome outcome;
    {
        TerminalChildProcess child(&gui, &factory, laripc::BundleStreamFactory());
        trustTestCa(&child);
        ASSERT_EQ(0, child.run(nullptr, connectOptions(stand.host.port()), outcome.onStartup(),
                               outcome.onDisconnect()));
        ASSERT_TRUE(outcome.waitForStartup());
        EXPECT_EQ(1, log.countExact("Error getting startup parameters from ostrel",
                                    kivl_Severity::e_ERROR));
        // The failure can be reported while the handshake's step on the GUI
        // thread still goes on with the child: that step ends first.
        gui.drain();
    }
    // The failure is reported through the same start-up callback, called once with null pointers,
    // empty strings and an empty spawn function, so users of the callback have to test `env`
    // before using it.
    EXPECT_EQ(1, outcome.startups);
    EXPECT_EQ(nullptr, outcome.env);
    EXPECT_EQ(nullptr, outcome.router);
    EXPECT_EQ("", outcome.startupParam);
    EXPECT_EQ("", outcome.startupUrl);
    EXPECT_FALSE(outcome.spawn);
    EXPECT_EQ(0, log.countExact("got sps OK", kivl_Severity::e_INFO));
    EXPECT_EQ(0, outcome.disconnects) << "no callback from the destructor";
}

// A socket that is never used: the shared-memory link is not built.
// A shared-memory socket whose read the test fails; writes are dropped.
struct HeldSocket : ephn::Socket, mefp::EventDispatcher {
    std::mutex              mutex;
    std::condition_variable changed;
    Callback                pendingRead;
    int                     dispatched = 0;  // messages the handler offered

    // Only the callback is kept; the buffer is never filled, so the link sees a read that stays
    // pending until `failRead`.
    void read(void *, int, const Callback &callback) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        pendingRead = callback;
        changed.notify_all();
    }
    void write(const void *, int, const Callback &) override {}
    mefp::EventDispatcher *eventDispatcher() override { return this; }
    // The socket is its own dispatcher and only counts what is offered. The events are dropped
    // without being run.
    void dispatch(const Event &) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++dispatched;
        changed.notify_all();
    }

    // Waits (bounded) until `count` messages were offered to the socket.
    bool waitDispatched(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return dispatched >= count; });
    }

    bool failRead()
    {
        Callback callback;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits up to 20 seconds for a read to be pending, so the test may call this before
            // the link has begun reading; false means that none came.
            if (!changed.wait_for(lock, std::chrono::seconds(20),
                                  [this] { return bool(pendingRead); })) {
                return false;
            }
            // Swapping empties the stored callback, so one read is failed at most once. The call
            // itself is made after the lock is released, because a callback that starts another
            // read would lock the same mutex again.
            callback.swap(pendingRead);
        }
        callback(-2, 0);
        return true;
    }
};

// With a socket the link is the shared-memory connector: no TCP connector
// tries to connect, and the socket's loss reaches the disconnect callback.
TEST_F(LarrpTerminalChildProcess, ASharedMemorySocketMakesTheSharedMemoryLink)
{
    Outcome              outcome;
    auto                 socket = std::make_shared<HeldSocket>();
    TerminalChildProcess child(&gui, &factory, laripc::BundleStreamFactory());
    EXPECT_EQ(0, child.run(socket, connectOptions(1), outcome.onStartup(),
                           outcome.onDisconnect()));
    EXPECT_EQ(1, log.countExact("Connecting to ostrel...", kivl_Severity::e_INFO));
    EXPECT_EQ(0, log.countExact("Attempting to connect", kivl_Severity::e_INFO));
    // The link is up: the handshake's four requests go to the socket (the
    // connect callback has done its work before the test lets go).
    ASSERT_TRUE(socket->waitDispatched(4));
    ASSERT_TRUE(socket->failRead());
    EXPECT_TRUE(outcome.signal.waitFor([&] { return outcome.disconnects > 0; }));
    // Checked while the child is still alive, so the call comes from the failed read and not from
    // the destructor.
    EXPECT_EQ(1, outcome.disconnects);
}

TEST(LarrpTerminalChildProcessVund, ReadsTheDisableFlagFromTheEnvironment)
{
    struct Case {
        const char *value;   // null: unset
        bool        flag;
        const char *logged;  // null: nothing logged
    };
    // Both strings must outlive the table below, which keeps only their `c_str` pointers.
    const std::string longOne  = "1" + std::string(99, 'x');  // 100 units: absent
    const std::string shortOne = "1" + std::string(98, 'x');  // 99 units: read as 1
    // The flag is true only for the value 1, with leading blanks accepted. Other positive numbers
    // are logged but leave it false, as "2" does, while zero, negative numbers and text are not
    // logged. The upper limit is exclusive: 2147483646 is read, 2147483647 counts as absent, and
    // so does a number too large for an int.
    const Case cases[] = {
        {nullptr, false, nullptr},
        {"", false, nullptr},
        {"1", true, "1"},
        {" 1", true, "1"},
        {"2", false, "2"},
        {"0", false, nullptr},
        {"-1", false, nullptr},
        {"yes", false, nullptr},
        {"2147483646", false, "2147483646"},
        {"2147483647", false, nullptr},
        {"99999999999999999999", false, nullptr},
        {shortOne.c_str(), true, "1"},
        {longOne.c_str(), false, nullptr},
        {"\xc3\xa9", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // A new log for each case, so the counts below cover just that case.
        TestLog log;
        // The variable is either overwritten or removed in each round, so no value carries over
        // from the case before.
        if (c.value) {
            ::setenv("HALVORN_DISABLE_SORVEL_VUND", c.value, 1);
        }
        else {
            ::unsetenv("HALVORN_DISABLE_SORVEL_VUND");
        }
        EXPECT_EQ(c.flag, TerminalChildProcess::readDisableSorvelVund());
        const std::string prefix = "DisableSorvelVund flag (from environment) is ";
        // The prefix is counted first, so a case that expects nothing also fails when some other
        // value is logged.
        EXPECT_EQ(c.logged ? 1 : 0, log.countStarting(prefix, kivl_Severity::e_INFO));
        if (c.logged) {
            EXPECT_EQ(1, log.countExact(prefix + c.logged, kivl_Severity::e_INFO));
        }
    }
    ::unsetenv("HALVORN_DISABLE_SORVEL_VUND");
}

}  // namespace
