/*
 * Checks the proxy from both ends: a session played by the test stands for the peer, and either a
 * recording handler or a real `RouterManager` stands for the router. Messages are built as blobs,
 * pushed in through `receive` or `handleMessage`, and compared as strings with what came out at
 * the other end, while a log observer counts the warnings and errors. The tests with the recording
 * router run on one thread. Those with a real router wait for its queues, and the last one
 * destroys proxies while another thread is still delivering messages.
 */
#include <larwyb_routingproxy.h>

#include <larwyb_commsession.h>

#include <ephwyb_routerutil.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybr_routermanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies the bytes out, so a recorded message no longer depends on the blob it came in, which the
// caller may reuse or destroy.
std::string text(const kuwb::Blob &blob)
{
    std::string result;
    kuwb::BlobUtil::copyToString(&result, blob);
    return result;
}

// Polls each millisecond for work done on the router's threads. The condition is tested before the
// deadline, so one that already holds returns at once; after 10 seconds the result is false and
// the test fails instead of hanging.
bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A session driven by the test: `receive` plays a message from the peer.
class FakeSession : public larwyb::CommSession {
  public:
    // The callbacks are stored as given, an empty one included, so a test can see that the proxy
    // cleared them.
    void setReceiveCallback(const ReceiveCallback &callback) override { d_receive = callback; }
    void setCloseCallback(const CloseCallback &callback) override { d_close = callback; }
    int  start() override
    {
        ++d_starts;
        return d_startRc;
    }
    bool isOpen() override { return !d_closed; }
    void name(std::string *name) override { *name = "routingproxy@peer:1"; }
    void setAppendIdentity(bool append) override { d_append = append; }
    int  write(const kuwb::Blob &message) override
    {
        // A real router calls `write` on its own thread while the test polls `written`, so both
        // take the lock, and `written` returns a copy.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_written.push_back(text(message));
        return 0;
    }
    void close() override { d_closed = true; }

    void receive(const kuwb::Blob &message)
    {
        // The callback takes a non-const blob, so it gets a copy; a test can then play the same
        // message twice, as it does to provoke an extra response.
        kuwb::Blob copy(message);
        d_receive(&copy);
    }
    std::vector<std::string> written()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_written;
    }

    ReceiveCallback          d_receive;
    CloseCallback            d_close;
    int                      d_starts  = 0;
    // What `start` returns; a test sets it to a non-zero value to play a session that cannot read.
    int                      d_startRc = 0;
    // Starts out true, the opposite of the proxy's default, so that finding false proves the proxy
    // passed its flag on.
    bool                     d_append  = true;
    bool                     d_closed  = false;

  private:
    std::mutex               d_mutex;
    std::vector<std::string> d_written;
};

// The observer is declared before the manager, which is given its address: it is built first and
// destroyed last. Tests declare this object ahead of the proxy, so records written by the proxy's
// destructor are still caught.
struct Logged {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        // The levels are low enough for the INFO records on unsupported commands to be counted,
        // not only warnings and errors.
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    int count(const std::string &line, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            // Adds 1 for a record that contains `line` anywhere and has exactly this severity. A
            // short text such as "Received extra router command response" therefore counts both
            // directions, while one ending in "from wire:" counts one.
            n += p.message.find(line) != std::string::npos && p.severity == severity;
        }
        return n;
    }
};

// A router that records what reaches it.
struct FakeRouter {
    std::mutex               mutex;
    std::vector<std::string> messages;
    std::vector<wybip::WybHandler *> sources;
    // Records and returns 0 without answering, so the router's responses have to be played by hand
    // through `handleMessage`. The source goes in beside the message, and the two vectors keep the
    // same indexes.
    wybi::SimpleWybHandler   handler{[this](wybip::WybHandler *s, kuwb::Blob *m) {
                                       std::lock_guard<std::mutex> guard(mutex);
                                       sources.push_back(s);
                                       messages.push_back(text(*m));
                                       return 0;
                                   },
                                   "router"};
    // Rebuilds a blob from the recorded string and decodes it. Index 0 is the proxy's own logon in
    // these tests; an index past the end makes `at` throw, which fails the test.
    wybi::RouterCommand command(std::size_t i, kuwb::BlobBufferFactory *factory)
    {
        kuwb::Blob blob(factory);
        kuwb::BlobUtil::appendBytes(&blob, messages.at(i).data(), int(messages[i].size()));
        wybi::RouterCommand c;
        EXPECT_EQ(0, wybi::CommandUtil::decodeCommand(&c, blob));
        return c;
    }
};

// The factory comes first, so it is destroyed after the router and the session. Each test builds
// its proxy after the fixture, so the proxy goes before all three.
struct Fixture {
    kuwb::PooledBlobBufferFactory factory{64};
    FakeRouter                    router;
    FakeSession                   session;

    // Lets `make` choose the kind of command, then encodes it with both ids 0, which is what makes
    // `checkMessage` treat it as a command.
    kuwb::Blob command(const std::function<void(wybi::RouterCommand &)> &make)
    {
        wybi::RouterCommand c;
        make(c);
        kuwb::Blob out(&factory);
        EXPECT_EQ(0, wybi::CommandUtil::encodeCommand(&out, &factory, 0, 0, c));
        return out;
    }
    kuwb::Blob success() { return command([](wybi::RouterCommand &c) { c.makeSuccess() = 0; }); }
    // With a non-zero id this is ordinary traffic. With both ids 0 its header reads as a command
    // but its body holds none, which serves the decoding failure test.
    kuwb::Blob request(std::uint32_t session, std::uint32_t request)
    {
        kuwb::Blob none(&factory), out(&factory);
        EXPECT_EQ(0, wybp::MessageUtil::buildMessage(&out, wybp::MessageHeader::e_REQUEST,
                                                     session, request, "local://svc/a", 0, 0,
                                                     none, none));
        return out;
    }
};

TEST(LarwybRoutingProxy, StartJoinsTheRouterAndItsOwnLogonResponseIsDue)
{
    Logged               log;
    Fixture              f;
    larwyb::RoutingProxy proxy(&f.router.handler, &f.factory);
    EXPECT_STREQ("", proxy.name());
    EXPECT_EQ(0, proxy.start(&f.session));
    EXPECT_EQ(1, f.session.d_starts);
    EXPECT_FALSE(f.session.d_append) << "the append flag is passed on";
    EXPECT_STREQ("routingproxy@peer:1", proxy.name());
    ASSERT_EQ(1u, f.router.messages.size());
    // The proxy logs on as itself, so the router will send its answers to the proxy's
    // `handleMessage`.
    EXPECT_EQ(&proxy, f.router.sources[0]);
    EXPECT_EQ("routingproxy@peer:1",
              f.router.command(0, &f.factory).logon().localIdentification());
    EXPECT_EQ(1, proxy.pendingToRouter());
    EXPECT_TRUE(f.session.written().empty()) << "no logon to the peer by default";

    // The router's answer to that logon is blocked quietly; a second one
    // is an extra response.
    kuwb::Blob ok = f.success();
    // The count goes from 1 to 0. The return value is 0 although nothing was written, because a
    // blocked message is not an error.
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &ok));
    EXPECT_EQ(0, log.count("Received extra router command response", kivl_Severity::e_WARN));
    // The count goes from 0 to -1, which is what triggers the warning.
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &ok));
    EXPECT_EQ(1, log.count("Received extra router command response from router:\n",
                             kivl_Severity::e_WARN));
    EXPECT_TRUE(f.session.written().empty());

}

TEST(LarwybRoutingProxy, AStartThatCannotReadStillJoins)
{
    Logged               log;
    Fixture              g;
    larwyb::RoutingProxy other(&g.router.handler, &g.factory);
    g.session.d_startRc = -5;
    // The session's own result comes back, yet the logon below has still reached the router, so
    // the caller must `detach` or `stop` even after a failure.
    EXPECT_EQ(-5, other.start(&g.session));
    EXPECT_EQ(1, log.count("Failed to read from comm session", kivl_Severity::e_ERROR));
    EXPECT_EQ(1u, g.router.messages.size());
}

TEST(LarwybRoutingProxy, TheFilterInBothDirections)
{
    Logged               log;
    Fixture              f;
    larwyb::RoutingProxy proxy(&f.router.handler, &f.factory);
    proxy.start(&f.session);
    // Already 1, for the proxy's logon. Later counts are taken relative to it, so they show just
    // what the test's messages added.
    const std::size_t atStart = f.router.messages.size();

    // Non-commands pass both ways untouched.
    kuwb::Blob request = f.request(3, 4);
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &request));
    ASSERT_EQ(1u, f.session.written().size());
    EXPECT_EQ(text(request), f.session.written()[0]);
    // The same blob goes the other way, and the router must see the proxy as its source, not the
    // original sender.
    f.session.receive(request);
    ASSERT_EQ(atStart + 1, f.router.messages.size());
    EXPECT_EQ(text(request), f.router.messages.back());
    EXPECT_EQ(&proxy, f.router.sources.back());

    // A registration from the peer reaches the router; the router's
    // answers are not written back.
    kuwb::Blob reg = f.command([](wybi::RouterCommand &c) {
        c.makeRegisterAsUrlHandler().urls.push_back("local://hostsvc");
    });
    f.session.receive(reg);
    ASSERT_EQ(atStart + 2, f.router.messages.size());
    // One for the logon made by `start`, which this router never answers, and one for the
    // registration just passed.
    EXPECT_EQ(2, proxy.pendingToRouter()) << "with the proxy's own logon";
    kuwb::Blob regResponse = f.command([](wybi::RouterCommand &c) {
        c.makeRegisterAsUrlHandlerResponse();
    });
    // The response lowers the count from 2 to 1 and stops at the proxy, so the session still holds
    // one message.
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &regResponse));
    EXPECT_EQ(1, proxy.pendingToRouter());
    EXPECT_EQ(1u, f.session.written().size());

    // Unregistration passes from the router to the peer.
    kuwb::Blob unreg = f.command([](wybi::RouterCommand &c) {
        c.makeUnregisterAsUrlHandler().urls.push_back("local://mine");
    });
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &unreg));
    EXPECT_EQ(2u, f.session.written().size());
    // The peer now owes one answer, which is used up further down.
    EXPECT_EQ(1, proxy.pendingToPeer());

    // A logon from the peer, and one from the router without forwarding,
    // are unsupported; so is a logoff.
    kuwb::Blob logon = f.command([](wybi::RouterCommand &c) {
        c.makeLogon().makeLocalIdentification() = "x";
    });
    f.session.receive(logon);
    EXPECT_EQ(atStart + 2, f.router.messages.size());
    EXPECT_EQ(1, log.count("Received unsupported router command from wire:\n",
                             kivl_Severity::e_INFO));
    // Without `setForwardLogon` a logon from the router falls through to the last branch of the
    // filter, just as the logoff below does; together they make the 2 records counted.
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &logon));
    kuwb::Blob logoff = f.command([](wybi::RouterCommand &c) { c.makeLogoff(); });
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &logoff));
    EXPECT_EQ(2, log.count("Received unsupported router command from router:\n",
                             kivl_Severity::e_INFO));
    EXPECT_EQ(2u, f.session.written().size());

    // A response from the wire with none due warns, and is blocked.
    kuwb::Blob failure = f.command([](wybi::RouterCommand &c) { c.makeFailure() = "no"; });
    kuwb::Blob twice   = f.success();
    // `pendingToPeer` goes from 1 to 0, so there is no warning.
    f.session.receive(twice);  // the answer to the unregistration above
    EXPECT_EQ(0, log.count("from wire:", kivl_Severity::e_WARN));
    // Now it goes from 0 to -1 and the warning appears. A failure counts as a response just as a
    // success does.
    f.session.receive(failure);
    EXPECT_EQ(1, log.count("Received extra router command response from wire:\n",
                             kivl_Severity::e_WARN));
    EXPECT_EQ(atStart + 2, f.router.messages.size());

    // Unreadable messages are dropped with their reasons.
    kuwb::Blob junk(&f.factory);
    // The literal is split because a, b, c and d are hex digits: written as one, they would be
    // read as part of the `\x08` escape. The length is given as 8 since the bytes include nulls.
    kuwb::BlobUtil::appendBytes(&junk, "\0\0\0\x08" "abcd", 8);
    EXPECT_FALSE(proxy.checkMessage(junk, false));
    EXPECT_EQ(1, log.count("Failed to load wyb message header: rc ", kivl_Severity::e_ERROR));
    // The header loads and both ids are 0, so the filter goes on to decode a command and fails
    // there, not at the header.
    kuwb::Blob noCommand = f.request(0, 0);
    EXPECT_FALSE(proxy.checkMessage(noCommand, true));
    EXPECT_EQ(1, log.count("Failed to read wyb command: rc: ", kivl_Severity::e_ERROR));
}

TEST(LarwybRoutingProxy, ForwardLogonIdentifiesThisProcessToThePeer)
{
    Logged               log;
    Fixture              f;
    larwyb::RoutingProxy proxy(&f.router.handler, &f.factory);
    // Must come before `start`, which reads the flag when it decides whether to log on to the
    // peer.
    proxy.setForwardLogon(true);
    proxy.start(&f.session);
    // This logon went through the proxy's own `handleMessage`, so it passed the filter and raised
    // `pendingToPeer` like one from the router.
    ASSERT_EQ(1u, f.session.written().size()) << "one logon written to the peer";
    kuwb::Blob written(&f.factory);
    kuwb::BlobUtil::appendBytes(&written, f.session.written()[0].data(),
                                int(f.session.written()[0].size()));
    wybi::RouterCommand logon;
    ASSERT_EQ(0, wybi::CommandUtil::decodeCommand(&logon, written));
    ASSERT_TRUE(logon.isLogonValue());
    // The peer gets a TCP identification, whereas the logon to the in-process router carries the
    // session's name as a local one.
    ASSERT_TRUE(logon.logon().isTcpIdentificationValue());
    EXPECT_EQ("KVO_LIB_WYB_WYB_1.1.53", logon.logon().tcpIdentification().version);
    EXPECT_EQ(1, proxy.pendingToPeer());

    // The peer's answer is due; a second one is extra.
    kuwb::Blob ok = f.success();
    // Takes `pendingToPeer` from 1 to 0; the same message played again takes it to -1 and warns.
    f.session.receive(ok);
    EXPECT_EQ(0, log.count("Received extra router command response", kivl_Severity::e_WARN));
    f.session.receive(ok);
    EXPECT_EQ(1, log.count("Received extra router command response from wire:",
                             kivl_Severity::e_WARN));

    // A logon from the router now reaches the peer.
    kuwb::Blob other = f.command([](wybi::RouterCommand &c) {
        c.makeLogon().makeLocalIdentification() = "x";
    });
    // The flag opens this direction only: a logon from the wire stays blocked whatever its value.
    EXPECT_EQ(0, proxy.handleMessage(&f.router.handler, &other));
    EXPECT_EQ(2u, f.session.written().size());
}

TEST(LarwybRoutingProxy, WarningsOnTheWireAreLogged)
{
    Logged               log;
    Fixture              f;
    larwyb::RoutingProxy proxy(&f.router.handler, &f.factory);
    proxy.start(&f.session);
    kuwb::Blob options(&f.factory), none(&f.factory), message(&f.factory), note(&f.factory);
    kuwb::BlobUtil::appendBytes(&note, "slow down", 9);
    // The warning travels as a typed option of an otherwise plain response, and the type is what
    // `findWarning` has to recognise.
    ASSERT_EQ(0, wybp::MessageUtil::appendTypedOption(&options, "text/warning", note));
    ASSERT_EQ(0, wybp::MessageUtil::buildResponse(&message, 1, 2, 0, options, none));
    // The message is no command, so after the warning is logged it passes the filter with its
    // bytes unchanged.
    f.session.receive(message);
    EXPECT_EQ(1, log.count("GOT A WARNING ON THE WIRE: slow down", kivl_Severity::e_WARN));
    EXPECT_EQ(text(message), f.router.messages.back()) << "and the message goes on";
}

TEST(LarwybRoutingProxy, DetachStopAndDestruction)
{
    Logged  log;
    Fixture f;
    auto    proxy = std::make_unique<larwyb::RoutingProxy>(&f.router.handler, &f.factory);
    proxy->start(&f.session);
    // Drops the session pointer and logs off, so the router's second message, at index 1, is the
    // logoff.
    proxy->detach();
    EXPECT_FALSE(f.session.d_closed) << "detach does not close the session";
    ASSERT_EQ(2u, f.router.messages.size());
    ASSERT_TRUE(f.router.command(1, &f.factory).isLogoffValue());
    EXPECT_EQ("session closed", f.router.command(1, &f.factory).logoff().reason.value_or(""));
    kuwb::Blob request = f.request(1, 1);
    // The request passes the filter, then finds no session: -1 tells the router it was not
    // delivered, unlike the 0 of a blocked message.
    EXPECT_EQ(-1, proxy->handleMessage(&f.router.handler, &request));
    EXPECT_TRUE(f.session.written().empty());
    // With no session attached, neither this second `detach` nor the `stop` in the destructor logs
    // off again.
    proxy->detach();
    proxy.reset();
    EXPECT_EQ(2u, f.router.messages.size()) << "logged off once";

    // Destruction while attached silences the session, closes it and logs
    // off.
    Fixture g;
    proxy = std::make_unique<larwyb::RoutingProxy>(&g.router.handler, &g.factory);
    proxy->start(&g.session);
    // The proxy sets no close callback itself, so one is put in place to show that the destructor
    // clears it. In use it would be the owner's call to `detach`.
    g.session.d_close = [] {};
    // `proxy` was declared before `g` and would outlive it, so it has to be destroyed here, while
    // the session and router it points to still exist.
    proxy.reset();
    EXPECT_TRUE(g.session.d_closed);
    EXPECT_FALSE(g.session.d_receive);
    EXPECT_FALSE(g.session.d_close);
    ASSERT_EQ(2u, g.router.messages.size());
    EXPECT_TRUE(g.router.command(1, &g.factory).isLogoffValue());
}

TEST(LarwybRoutingProxy, FallbackOfARealRouter)
{
    Logged                        log;
    kuwb::PooledBlobBufferFactory factory(64);
    wybr::RouterManagerConfig     config;
    config.blobBufferFactory = &factory;
    config.routing.numQueues = 1;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    // Declared outside the inner block, so it outlives the proxy attached to it.
    FakeSession          session;
    {
        larwyb::RoutingProxy proxy(&router, &factory);
        // Makes the proxy the router's fallback handler as well, since `d_router_p` is a
        // `RouterManager` here and the flag keeps its default.
        proxy.start(&session);
        // The router's answer to the proxy's logon is blocked quietly.
        ASSERT_TRUE(eventually([&] { return proxy.pendingToRouter() == 0; }));

        // A request that no local handler takes goes to the peer.
        kuwb::Blob none(&factory), request(&factory);
        // The session id is 0 but the request id is 5, so the proxy takes it for ordinary traffic
        // and not for a command.
        ASSERT_EQ(0, wybp::MessageUtil::buildMessage(&request, wybp::MessageHeader::e_REQUEST,
                                                     0, 5, "local://nobody/here", 0,
                                                     wybp::MessageHeader::e_NEW_SESSION, none,
                                                     none));
        // Ignores what it is sent, including the answer to its own logon.
        wybi::SimpleWybHandler client([](wybip::WybHandler *, kuwb::Blob *) { return 0; },
                                      "client");
        ephwyb::RouterUtil::logon(&factory, false, "", &client, &router);
        ASSERT_EQ(0, router.handleMessage(&client, &request));
        // The router delivers on its queue's thread, so the write has to be waited for before the
        // proxy is detached; after that, `handleMessage` would return -1.
        ASSERT_TRUE(eventually([&] { return session.written().size() == 1; }));
        proxy.detach();
    }
    router.stop();
    // Taken after the router has stopped, so no late answer can slip in after the count.
    EXPECT_EQ(0, log.count("Received extra router command response", kivl_Severity::e_WARN));
}

// A session whose receive callback runs on its own reading thread, as a
// pool's does: the callback is copied under the lock and called outside it.
class ReadingSession : public larwyb::CommSession {
  public:
    void setReceiveCallback(const ReceiveCallback &callback) override
    {
        // The proxy's destructor clears the callback on one thread while `receive` copies it on
        // another, so the lock is needed for the `std::function` itself.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_receive = callback;
    }
    void setCloseCallback(const CloseCallback &callback) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_close = callback;
    }
    int  start() override { return 0; }
    bool isOpen() override { return true; }
    void name(std::string *name) override { *name = "routingproxy@peer:2"; }
    void setAppendIdentity(bool) override {}
    int  write(const kuwb::Blob &) override { return 0; }
    void close() override {}

    // Plays `message` from the peer: false when no callback is set.
    bool receive(const kuwb::Blob &message)
    {
        ReceiveCallback callback;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            // From here on, clearing the callback no longer stops this call. That is the gap the
            // proxy's validator has to close, and calling under the lock would hide it.
            callback = d_receive;
        }
        if (!callback) {
            // Tells the reading thread that the proxy has let go, which ends its loop.
            return false;
        }
        kuwb::Blob copy(message);
        callback(&copy);
        return true;
    }

  private:
    std::mutex      d_mutex;
    ReceiveCallback d_receive;
    CloseCallback   d_close;
};

// A handler that takes whatever the router gives it and never answers.
struct Sink : wybip::WybHandler {
    using wybip::WybHandler::handleMessage;
    // Takes requests that have no local handler, so they do not fail for want of a destination
    // while the proxies come and go.
    int handleMessage(wybip::WybHandler *, kuwb::Blob *) override { return 0; }
    const char *name() const override { return "sink"; }
};

// Repeats the race between a receive and the destructor, then checks that the router holds no
// records and that nothing was logged.
TEST(LarwybRoutingProxyLogoff, LeavesTheRouterNothingOfAProxyDestroyedWhileThePeerSends)
{
    // Round after round, the session's thread plays the peer's messages
    // while the proxy is destroyed on another: a message still on its way
    // would reach the router after the log-off, be routed (and its source
    // named) after the proxy is gone (the sanitizers see the late read), or
    // be refused as sent by a logged-off handler.
    const int                       k_ROUNDS    = 60;
    // Bounds the reader, so that a callback which was never cleared could not keep the thread
    // running for good.
    const int                       k_MAX_SENDS = 2000;
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration logConfig;
    // Only warnings and worse are recorded, so one record is enough to fail the test and the
    // proxy's traces stay out.
    logConfig.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
    kivl_LoggerManager              logging(&observer, logConfig);
    kuwb::PooledBlobBufferFactory   factory(128);
    Sink                            sink;
    wybr::RouterManagerConfig       config;
    config.blobBufferFactory = &factory;
    config.routing.numQueues = 2;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    router.setFallbackHandler(&sink);
    // Each its own bytes: the router writes its ids into what it routes.
    const auto request = [&factory] {
        kuwb::Blob none(&factory), out(&factory);
        // Request id 1 keeps it from being a command, so each one passes the filter and reaches
        // the router.
        EXPECT_EQ(0, wybp::MessageUtil::buildMessage(&out, wybp::MessageHeader::e_REQUEST, 0, 1,
                                                     "local://svc/a", 0,
                                                     wybp::MessageHeader::e_ONE_WAY, none, none));
        return out;
    };
    for (int round = 0; round < k_ROUNDS; ++round) {
        // Declared before the proxy and the thread, both of which use it; `join` below comes
        // before it goes out of scope.
        ReadingSession session;
        auto proxy = std::make_unique<larwyb::RoutingProxy>(&router, &factory);
        // Leaves the sink as the fallback handler. Otherwise `start` would put the proxy in its
        // place and the log-off would clear it.
        proxy->setRegisterAsLink(false);
        ASSERT_EQ(0, proxy->start(&session));
        std::atomic<int> sent{0};
        std::thread      reader([&] {
            // Stops at the limit or once the destructor has cleared the callback. The message is
            // built anew for each call.
            while (sent.load() < k_MAX_SENDS && session.receive(request())) {
                ++sent;
            }
        });
        // Waits until the reader is truly sending, and for a different number of messages by
        // round: 1, 2, 3, 4, then 1 again; round 6 waits for 3. This shifts the moment at which
        // destruction begins.
        while (sent.load() < 1 + round % 4) {
            std::this_thread::yield();
        }
        // Runs while the reader may be inside the callback. The destructor clears the callback,
        // waits for that receive to leave the router, and then logs off; the reader's next
        // `receive` gives false.
        proxy.reset();
        reader.join();
    }
    {
        // Its log-off waits for every queue: what was queued before is done.
        ReadingSession       session;
        // Destroyed before its session, as the reverse order of declaration ensures, and its
        // destructor does the log-off.
        larwyb::RoutingProxy barrier(&router, &factory);
        barrier.setRegisterAsLink(false);
        ASSERT_EQ(0, barrier.start(&session));
    }
    // Every proxy, the barrier included, has logged off, and the sink was never logged on, so
    // nothing may remain.
    EXPECT_EQ(0, router.numRouterRecords());
    const auto &records = observer.publications();
    // A failure prints the first record's text, which says what the router or the proxy complained
    // of.
    EXPECT_EQ(0u, records.size()) << (records.empty() ? "" : records[0].message);
    router.stop();
}

}  // close unnamed namespace
