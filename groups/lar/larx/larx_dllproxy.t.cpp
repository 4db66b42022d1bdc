/*
 * Tests the proxy from both sides. Most cases use `Fixture`, whose router records what it is given
 * and whose dispatcher runs deliveries only on `runAll`, so a test decides when the library is
 * called and can look at the state in between. One case instead runs a real `RouterManager` with
 * threads, to race `stop` against a sending library. Messages delivered to the library land in the
 * list behind `received()`, which is shared by the tests and therefore cleared by each new
 * fixture.
 */
#include <larx_dllproxy.h>

#include <larx_testsupport.t.h>

#include <lazt_xelvoid.h>

#include <wybr_routermanager.h>

#include <kuwb_blobbuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace larx::test;

// Spelled out again because the proxy's constant is private to its own source; a change of the
// text there then shows up as a failure here.
const char k_IDENTITY_TYPE[] = "application/json;domain=incore";

struct Fixture {
    Log                           log;
    kuwb::PooledBlobBufferFactory factory{64};
    RecordingRouter               router;
    ManualDispatcher              gui;
    // Declared last, so the fixture's share of the proxy goes before the router, factory and
    // dispatcher it points to.
    std::shared_ptr<larx::DllProxy> proxy =
        std::make_shared<larx::DllProxy>(&router, &factory, &gui);

    Fixture() { received().clear(); }

    // A null `executable` leaves the optional field unset. The values 400 and 777 come back in the
    // identity JSON that the stamping test compares.
    int start(const char *executable)
    {
        lazt::XelvoId id;
        id.conntype   = 400;
        id.peerport   = 777;
        if (executable) {
            id.executable.emplace(executable);
        }
        return proxy->start(id, &receive);
    }
};

TEST(LarxDllProxy, LogsOnUnderItsNameAndLogsOff)
{
    // The cast gives both list elements the same type; a bare `nullptr` would keep the list's
    // element type from being deduced.
    for (const char *executable : {"abc", static_cast<const char *>(nullptr)}) {
        Fixture f;
        ASSERT_EQ(0, f.start(executable));
        const std::string expected = std::string("larx-dllproxy-") + (executable ? executable : "");
        EXPECT_EQ(expected, f.proxy->name());
        auto entries = f.router.entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(f.proxy.get(), entries[0].source);
        wybi::RouterCommand logon;
        ASSERT_EQ(0, wybi::CommandUtil::decodeCommand(&logon, entries[0].blob));
        ASSERT_TRUE(logon.isLogonValue());
        ASSERT_TRUE(logon.logon().isLocalIdentificationValue());
        EXPECT_EQ(expected, logon.logon().localIdentification());

        f.proxy->stop();
        entries = f.router.entries();
        ASSERT_EQ(2u, entries.size());
        wybi::RouterCommand logoff;
        ASSERT_EQ(0, wybi::CommandUtil::decodeCommand(&logoff, entries[1].blob));
        EXPECT_TRUE(logoff.isLogoffValue());
    }
}

TEST(LarxDllProxy, PassesRequestsAndRegistrationsStampedAndBlocksOtherCommands)
{
    Fixture f;
    ASSERT_EQ(0, f.start("abc"));
    // The logon is already recorded, so later counts and indexes start from here.
    const std::size_t afterLogon = f.router.entries().size();

    // Blocked: a logon, a registration answer, something that is no
    // command at all.
    wybi::RouterCommand logon;
    logon.makeLogon().makeLocalIdentification() = "impostor";
    wybi::RouterCommand answer;
    answer.makeRegisterAsUrlHandlerResponse();
    kuwb::Blob blocked[] = {command(&f.factory, logon), command(&f.factory, answer),
                            message(&f.factory, 1, 0, 0, "local://x", "not ber")};
    // These cover both refusals in `mayPass`: the first two decode to commands that aren't let
    // through, the third fails to decode.
    for (kuwb::Blob &b : blocked) {
        f.proxy->sendToRouter(&b);
    }
    EXPECT_EQ(afterLogon, f.router.entries().size());
    EXPECT_EQ(1, f.log.count("(Got register-service response)", kivl_Severity::e_TRACE));
    EXPECT_EQ(3, f.log.count("...and proxy blocks it", kivl_Severity::e_TRACE));

    // Passed, with the library's identity appended.
    wybi::RouterCommand unregister;
    unregister.makeUnregisterAsUrlHandler();
    kuwb::Blob passed[] = {registerUrl(&f.factory, "local://abc/echo"),
                           command(&f.factory, unregister),
                           message(&f.factory, 1, 3, 4, "local://svc", "{}")};
    // The first two pass by their command type, the third by its nonzero ids, as its payload is no
    // command.
    for (kuwb::Blob &b : passed) {
        f.proxy->sendToRouter(&b);
    }
    const auto entries = f.router.entries();
    ASSERT_EQ(afterLogon + 3, entries.size());
    for (std::size_t i = afterLogon; i < entries.size(); ++i) {
        EXPECT_EQ(f.proxy.get(), entries[i].source);
        // An exact text comparison: it also fixes the order of the keys, and shows that the unset
        // port is still written, as 0.
        EXPECT_EQ("{\"port\":0,\"peerport\":777,\"conntype\":400,\"executable\":\"abc\"}",
                  optionData(entries[i].blob, k_IDENTITY_TYPE));
    }
    wybi::RouterCommand registration;
    ASSERT_EQ(0, wybi::CommandUtil::decodeCommand(&registration, entries[afterLogon].blob));
    ASSERT_TRUE(registration.isRegisterAsUrlHandlerValue());
}

TEST(LarxDllProxy, DeliversOnTheDispatcherAsTheBlobsOwnBuffers)
{
    Fixture f;
    ASSERT_EQ(0, f.start("abc"));
    // A message over three buffers, the last one partly used.
    const std::string bytes = bytesOf(message(&f.factory, 2, 3, 4, "", "\"" + std::string(100, 'z') + "\""));
    kuwb::Blob        m(&f.factory);
    // The pieces start at 0, 40 and 90, so they hold 40 bytes, 50 bytes and the rest. The quoted
    // payload alone is 102 bytes, so the third piece is never empty.
    for (std::size_t at : {std::size_t(0), std::size_t(40), std::size_t(90)}) {
        const std::size_t n     = at == 90 ? bytes.size() - 90 : at == 0 ? 40 : 50;
        const std::size_t spare = at == 90 ? 16 : 0;  // the last one is partly used
        // The array deleter is needed because a `shared_ptr<char>` would otherwise release the
        // array with plain `delete`.
        std::shared_ptr<char> buffer(new char[n + spare](), std::default_delete<char[]>());
        bytes.copy(buffer.get(), n, at);
        m.appendDataBuffer(kuwb::BlobBuffer(buffer, int(n + spare)));
    }
    // Leaves the 16 spare bytes outside the message, so the third length expected below differs
    // from its buffer's size.
    m.setLength(int(bytes.size()));
    ASSERT_EQ(3, m.numDataBuffers());
    ASSERT_EQ(bytes, bytesOf(m));
    ASSERT_EQ(0, f.proxy->handleMessage(&f.router, &m));
    EXPECT_TRUE(received().empty()) << "only through the dispatcher";
    ASSERT_EQ(1, f.gui.runAll());
    ASSERT_EQ(1u, received().size());
    EXPECT_EQ(bytes, received()[0].bytes);
    EXPECT_EQ((std::vector<int>{40, 50, int(bytes.size()) - 90}), received()[0].lengths);

    // In order, and nothing after stop, even when queued before it.
    kuwb::Blob second = message(&f.factory, 2, 3, 5, "", "2");
    kuwb::Blob third  = message(&f.factory, 2, 3, 6, "", "3");
    f.proxy->handleMessage(&f.router, &second);
    f.proxy->handleMessage(&f.router, &third);
    f.gui.runAll();
    ASSERT_EQ(3u, received().size());
    EXPECT_EQ(bytesOf(second), received()[1].bytes);
    EXPECT_EQ(bytesOf(third), received()[2].bytes);
    // Queued while the proxy is still running but run only after `stop`: the weak pointer has
    // expired by then, so the count stays at 3 and one drop is logged.
    f.proxy->handleMessage(&f.router, &second);
    f.proxy->stop();
    f.gui.runAll();
    EXPECT_EQ(3u, received().size());
    EXPECT_EQ(1, f.log.count("handler was deleted, dropping message", kivl_Severity::e_DEBUG));
}

TEST(LarxDllProxy, TracesOnlyTheHeaderOfShortMessages)
{
    // A host reply bound for a library may carry key material: the trace
    // shows the routing header, never the payload.
    Fixture f;
    ASSERT_EQ(0, f.start("abc"));
    kuwb::Blob reply = message(&f.factory, 2, 3, 4, "", "{\"cipherKey\":\"K\"}");
    // From 100 bytes on `handleMessage` makes no dump, and the checks below would prove nothing.
    ASSERT_LT(reply.length(), 100);
    f.proxy->handleMessage(&f.router, &reply);
    EXPECT_FALSE(f.log.anyContains("cipherKey"));
    EXPECT_FALSE(f.log.anyContains("63 69 70 68")) << "nor its bytes in hex";
    EXPECT_TRUE(f.log.anyContains("enqueuing message from router... "));
    // The dump itself: two lines of 16 bytes (each framed by two '|').
    int dumps = 0;
    for (const auto &p : f.log.observer.publications()) {
        // The search is limited to position 0, so this asks whether the text starts with a
        // newline, as the proxy's dump does.
        if (p.severity == kivl_Severity::e_TRACE && p.message.rfind("\n", 0) == 0) {
            ++dumps;
            // The 20 header bytes take one line of 16 and one of 4, hence four bars; a dump that
            // ran into the payload would have more.
            EXPECT_EQ(4, std::count(p.message.begin(), p.message.end(), '|')) << p.message;
        }
    }
    EXPECT_EQ(1, dumps);
}

// A handler that takes whatever the router gives it and never answers.
struct Sink : wybip::WybHandler {
    using wybip::WybHandler::handleMessage;
    int handleMessage(wybip::WybHandler *, kuwb::Blob *) override { return 0; }
    const char *name() const override { return "sink"; }
};

TEST(LarxDllProxyStop, LeavesTheRouterNothingOfAProxyStoppedWhileTheLibrarySends)
{
    // Round after round, the library sends on one thread while its proxy is
    // stopped on another and then goes (the library's thread holds the last
    // share, as the manager's send does): nothing may reach the router after
    // the log-off, where it would be routed, and its source named, after the
    // proxy is gone (the sanitizers see the late read), or be refused as sent
    // by a logged-off handler.
    const int                       k_ROUNDS    = 60;
    // Bounds the library's loop should `stop` be slow to return.
    const int                       k_MAX_SENDS = 2000;
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration logConfig;
    // The proxy's own trace and debug lines stay below this threshold, so a record found at the
    // end is a warning or worse.
    logConfig.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
    kivl_LoggerManager              logging(&observer, logConfig);
    kuwb::PooledBlobBufferFactory   factory(128);
    Sink                            sink;
    ManualDispatcher                gui;
    wybr::RouterManagerConfig       config;
    config.blobBufferFactory = &factory;
    config.routing.numQueues = 2;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    // The test registers no handler for the requests' address, so the sink takes them.
    router.setFallbackHandler(&sink);
    lazt::XelvoId id;
    id.conntype = 400;
    id.peerport = 777;
    id.executable.emplace("abc");
    for (int round = 0; round < k_ROUNDS; ++round) {
        auto proxy = std::make_shared<larx::DllProxy>(&router, &factory, &gui);
        ASSERT_EQ(0, proxy->start(id, &receive));
        std::atomic<int>  sent{0};
        std::atomic<bool> stopped{false};
        // The thread gets its own share of the proxy, and `mutable` lets it reset that share
        // itself, so the destructor may run on this thread.
        std::thread       library([&sent, &stopped, &factory, shared = proxy]() mutable {
            for (; !stopped.load() && sent.load() < k_MAX_SENDS; ++sent) {
                // The request id of 1 gets the message past `mayPass` with a session id of 0.
                kuwb::Blob request = message(&factory, wybp::MessageHeader::e_REQUEST, 0, 1,
                                             "hv://svc/s", "{}", wybp::MessageHeader::e_ONE_WAY);
                shared->sendToRouter(&request);
            }
            shared.reset();
        });
        // Waits for 1, 2, 3 or 4 sends depending on the round, so that `stop` falls at varying
        // points of the library's loop.
        while (sent.load() < 1 + round % 4) {
            std::this_thread::yield();
        }
        proxy->stop();
        // Set only after `stop` returns, so the library keeps sending during the stop and perhaps
        // just after it, when its messages must be dropped. Joining comes after the reset, or the
        // library's share could not be the last.
        stopped = true;
        proxy.reset();
        library.join();
    }
    {
        // Its log-off waits for every queue: what was queued before is done.
        larx::DllProxy barrier(&router, &factory, &gui);
        ASSERT_EQ(0, barrier.start(id, &receive));
        barrier.stop();
    }
    // Each proxy, the barrier included, has logged off, so the router must have no handler left on
    // record.
    EXPECT_EQ(0, router.numRouterRecords());
    const auto &records = observer.publications();
    EXPECT_EQ(0u, records.size()) << (records.empty() ? "" : records[0].message);
    router.stop();
    gui.runAll();
}

TEST(LarxDllProxyStop, SendsNothingAfterStop)
{
    Fixture f;
    ASSERT_EQ(0, f.start("abc"));
    f.proxy->stop();
    // Taken after `stop`, so the log-off itself is counted in.
    const std::size_t afterLogoff = f.router.entries().size();
    kuwb::Blob request = message(&f.factory, 1, 3, 4, "local://svc", "{}");
    kuwb::Blob registration = registerUrl(&f.factory, "local://abc/echo");
    // Both messages are of kinds that `mayPass` accepts, so only the invalidated `d_sending` can
    // be what holds them back.
    f.proxy->sendToRouter(&request);
    f.proxy->sendToRouter(&registration);
    EXPECT_EQ(afterLogoff, f.router.entries().size());
}

}  // namespace
