/*
 * Sends encoded router commands to a command handler and checks what comes back: the answers, the
 * log, the client states and the handlers chosen for URLs. A test fills in the configurations
 * first, because the first use of the fixture's handler builds the URL manager and the command
 * handler from them. From then on `send` encodes a command and passes it in on behalf of a client,
 * and the client keeps the decoded answers until the test takes or clears them. Time exists only
 * as the argument of `checkHealth`, so the health tests step through downgrade, disconnection and
 * alarm without waiting.
 */
#include <wybr_commandhandler.h>

#include <wybr_urlhandlermanager.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybip_peerinfo.h>
#include <wybp_messageheader.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <moxu_machinestatemanager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wybi::CommandUtil;
using wybi::RouterCommand;

// Health times are in nanoseconds: 10 * k_SECOND is logged as "10.00 s".
const std::int64_t k_SECOND = 1000000000;

// A handler that keeps every command delivered to it, and who sent it.
struct Client {
    std::vector<RouterCommand>       received;
    std::vector<wybip::WybHandler *> sources;
    // Returned for each delivery. A nonzero value makes the sender see a failed delivery, although
    // the command has still been recorded.
    int                              result = 0;
    wybi::SimpleWybHandler           handler;

    // The callback captures `this`, so a Client has to stay at one address for as long as its
    // handler can be called.
    explicit Client(const char *name)
    : handler(
          [this](wybip::WybHandler *source, kuwb::Blob *message) {
              RouterCommand command;
              EXPECT_EQ(0, CommandUtil::decodeCommand(&command, *message));
              received.push_back(command);
              sources.push_back(source);
              return result;
          },
          name)
    {
    }

    // The one command received since the last call, which must be there.
    RouterCommand take()
    {
        EXPECT_EQ(1u, received.size()) << handler.name();
        // The expectation above doesn't stop the function, so an empty list has to give a default
        // command here; back() on an empty vector is undefined.
        RouterCommand last = received.empty() ? RouterCommand() : received.back();
        received.clear();
        // The sources go together with the commands, so a test that checks who sent an answer must
        // do so before it calls take().
        sources.clear();
        return last;
    }
};

// A client whose peer runs on machine `machine` as number `number`.
struct PeerClient : wybip::WybHandler {
    // Unlike Client, this handler reports a peer, which gives the code under test a machine name
    // to check and to record.
    PeerClient(const char *machine, int number)
    : info(wybip::PeerInfo::e_LOCAL_PROCESS, machine, number)
    {}
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        RouterCommand command;
        EXPECT_EQ(0, CommandUtil::decodeCommand(&command, *message));
        received.push_back(command);
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "peer"; }
    const wybip::PeerInfo *peerInfo() const override { return &info; }

    wybip::PeerInfo            info;
    std::vector<RouterCommand> received;
};

// Serves as the expected answer in most tests, and once as an incoming command that the handler
// must decline.
RouterCommand success()
{
    RouterCommand c;
    c.makeSuccess() = 0;
    return c;
}

RouterCommand failure(const std::string &reason)
{
    RouterCommand c;
    c.makeFailure() = reason;
    return c;
}

RouterCommand logon()
{
    RouterCommand c;
    c.makeLogon().makeLocalIdentification() = "me";
    return c;
}

// Without a priority the optional stays empty in the command, which is different from sending an
// explicit 0.
RouterCommand registerUrls(std::vector<std::string> urls, std::optional<int> priority = {})
{
    RouterCommand c;
    auto         &r = c.makeRegisterAsUrlHandler();
    r.urls          = std::move(urls);
    r.priority      = priority;
    return c;
}

RouterCommand registerHost(const std::string &host, int priority = 0)
{
    RouterCommand c;
    auto         &r = c.makeRegisterAsRemoteHandler();
    r.host          = host;
    r.priority      = priority;
    return c;
}

RouterCommand enableHealth(bool enable)
{
    RouterCommand c;
    c.makeSetHealthStatusEnablement().enable = enable;
    return c;
}

RouterCommand health(int status)
{
    RouterCommand c;
    c.makeSetHealthStatus().status = status;
    return c;
}

// Takes pairs of URL and reason. Their order counts in the comparison, so they are listed in the
// order in which the request named the URLs. An empty list means that every URL was accepted.
RouterCommand response(std::vector<std::pair<std::string, std::string>> failed)
{
    RouterCommand c;
    auto         &r = c.makeRegisterAsUrlHandlerResponse();
    for (auto &[url, reason] : failed) {
        wybi::FailedUrl f;
        f.url    = url;
        f.reason = reason;
        r.failedUrls.push_back(f);
    }
    return c;
}

// Members are destroyed in reverse order, so the command handler goes first, then the manager it
// points to, and only later the router handler, the blob factory and the logging that both
// configurations may lead to.
struct CommandHandlerTest : ::testing::Test {
    kivl_TestObserver                         observer;
    std::unique_ptr<kivl_LoggerManager>       logging;
    // Buffers of 128 bytes: a longer message is spread over several of them.
    kuwb::PooledBlobBufferFactory             factory{128};
    Client                                    router{"router"};
    wybr::UrlHandlerManager_Configuration     managerConfig;
    std::unique_ptr<wybr::UrlHandlerManager>  manager;
    wybr::CommandHandler_Configuration        config;
    std::unique_ptr<wybr::CommandHandler>     commands;
    // URLs reported by the registration callback, in call order. Tests clear it to see only the
    // calls that follow.
    std::vector<std::string>                  registered;

    CommandHandlerTest()
    {
        kivl_LoggerManagerConfiguration logConfig;
        // Trace messages must get through to the observer, or the severity check on the health
        // query messages would have nothing to look at.
        logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE,
                                            0, 0);
        logging.reset(new kivl_LoggerManager(&observer, logConfig));
        managerConfig.localHostName = "myhost";
        config.router               = &router.handler;
        config.blobBufferFactory    = &factory;
        config.urlRegisteredCallback = [this](std::string_view url) {
            registered.emplace_back(url);
        };
        config.healthChecksEnabled = true;
        // The three limits all count from the unanswered health query, not from the previous step.
        // For a query at 5 s they are reached at 15 s, 25 s and 35 s.
        config.downgradeTime       = 10 * k_SECOND;
        config.disconnectTime      = 20 * k_SECOND;
        config.disconnectAlarmTime = 30 * k_SECOND;
    }

    // Made on first use, so that tests can change the configurations.
    wybr::CommandHandler &handler()
    {
        // Once both objects exist, changes to the configurations have no effect until a test
        // resets `commands`. The next call then replaces the manager too, so earlier logons and
        // registrations are gone.
        if (!commands) {
            manager.reset(new wybr::UrlHandlerManager(managerConfig));
            config.urlHandlerManager = manager.get();
            commands.reset(new wybr::CommandHandler(config));
        }
        return *commands;
    }

    // Passes the command in encoded form, so each call also runs the handler's decoding. Returns
    // the handler's own result: 0 when it dealt with the command, even if the client was answered
    // with a failure.
    int send(wybip::WybHandler *source, const RouterCommand &command)
    {
        kuwb::Blob message(&factory);
        EXPECT_EQ(0, CommandUtil::encodeCommand(&message, &factory, 0, 0, command));
        RouterCommand holder;
        return handler().handleCommand(&holder, source, nullptr, &message);
    }

    // The handler that a request for `url` goes to (null: none).
    wybip::WybHandler *selected(const std::string &url)
    {
        // Called for its side effect: the manager doesn't exist before the first use.
        handler();
        wybr::UrlHandlerManager_Selection selection;
        // Working space for the selection, one byte longer than the URL. It has to live until
        // selectHandler returns.
        std::string                       buffer(url.size() + 1, '\0');
        selection.url    = url;
        selection.buffer = &buffer[0];
        return manager->selectHandler(&selection) == 0 ? selection.handler : nullptr;
    }

    // The messages logged by the command handler that contain `text`.
    std::vector<kivl_TestObserver::Publication> logged(const std::string &text) const
    {
        std::vector<kivl_TestObserver::Publication> found;
        for (const auto &p : observer.publications()) {
            // The category keeps out messages that other components log with similar text. Tests
            // pass only the fixed part of a message, since pointers and printed commands vary.
            if (p.category == "WYB.R.COMMANDHANDLER"
                && p.message.find(text) != std::string::npos) {
                found.push_back(p);
            }
        }
        return found;
    }
};

TEST_F(CommandHandlerTest, LogonTwiceKeepsTheRecordAndLogoffRemovesIt)
{
    Client a("a");
    EXPECT_FALSE(handler().isLoggedOn(&a.handler));
    EXPECT_EQ(0, send(&a.handler, logon()));
    // Checked ahead of take(), which clears the sources.
    ASSERT_EQ(1u, a.sources.size());
    EXPECT_EQ(&router.handler, a.sources[0]) << "answers come from the router";
    EXPECT_EQ(success(), a.take());
    EXPECT_TRUE(handler().isLoggedOn(&a.handler));
    EXPECT_NE(nullptr, manager->handlerInfo(&a.handler)) << "the manager's record too";
    ASSERT_EQ(1u, logged("Client successfully logged on.  Source: a, Command: ").size());
    ASSERT_EQ(1u, logged("Received command.  Source: a, SourcePtr: 0x").size());
    EXPECT_EQ(kivl_Severity::e_INFO, logged("Received command.").at(0).severity);

    // Moves the client from state 0 to state 3. That makes the record recognisable: had the second
    // logon replaced it, the state would be back at 0.
    ASSERT_EQ(0, send(&a.handler, enableHealth(true)));
    EXPECT_EQ(success(), a.take());
    EXPECT_EQ(0, send(&a.handler, logon()));
    EXPECT_EQ(failure("Already logged on"), a.take());
    EXPECT_EQ(3, handler().clientState(&a.handler)) << "the record is kept";
    EXPECT_EQ(1u, logged("Received logon command from already logged-on client.  Source: a, "
                         "Command: ").size());

    RouterCommand off;
    off.makeLogoff();
    EXPECT_EQ(0, send(&a.handler, off));
    EXPECT_TRUE(a.received.empty()) << "no answer";
    EXPECT_FALSE(handler().isLoggedOn(&a.handler));
    EXPECT_EQ(nullptr, manager->handlerInfo(&a.handler));
    EXPECT_EQ(1u, logged("Client successfully logged off.  Source: a").size());
    // A second logoff still returns 0 and is only logged; the client gets no answer.
    EXPECT_EQ(0, send(&a.handler, off));
    EXPECT_EQ(1u, logged("Received logoff command from client who isn't logged on.  "
                         "Source: a, Command: ").size());
}

TEST_F(CommandHandlerTest, UrlRegistrationAnswersOneResponseWithEveryFailure)
{
    Client a("a");
    ASSERT_EQ(0, send(&a.handler, logon()));
    a.take();
    // Each URL is judged on its own, in order. The first is registered, the second is refused for
    // its path, and the third clashes with the first from the same request. The callback therefore
    // fires once.
    EXPECT_EQ(0, send(&a.handler, registerUrls({"hv://svc", "hv://svc/path", "hv://svc"})));
    EXPECT_EQ(response({{"hv://svc/path", "Invalid registration URL"},
                        {"hv://svc", "Already registered"}}),
              a.take());
    EXPECT_EQ(std::vector<std::string>{"hv://svc"}, registered);
    EXPECT_EQ(&a.handler, selected("hv://svc/x"));

    // Both ends of the priority range are accepted and 1001 is just outside it. A port and a bare
    // trailing slash are allowed in a registration, while a query part or a missing scheme is not.
    const struct {
        std::vector<std::string> urls;
        std::optional<int>       priority;
        RouterCommand            expected;
    } rows[] = {
        {{"hv://other:8080/"}, 1000, response({})},
        {{"hv://third"}, -1000, response({})},
        {{"hv://far"}, 1001, response({{"hv://far", "Priority must be in the range [-1000, "
                                                    "1000]"}})},
        {{"hv://svc?q", "svc"}, {}, response({{"hv://svc?q", "Invalid registration URL"},
                                              {"svc", "Invalid registration URL"}})},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(0, send(&a.handler, registerUrls(row.urls, row.priority)));
        EXPECT_EQ(row.expected, a.take()) << row.urls[0];
    }
    EXPECT_EQ(&a.handler, selected("hv://other/y"));

    // Not logged on.
    Client b("b");
    // Without a logon the whole request gets one failure in place of a response that lists URLs.
    EXPECT_EQ(0, send(&b.handler, registerUrls({"hv://b"})));
    EXPECT_EQ(failure("Not logged on"), b.take());
    EXPECT_EQ(1u, logged("Received registration request from client who isn't logged on.  "
                         "Source: b, Command: ").size());
    EXPECT_EQ(nullptr, selected("hv://b"));
}

TEST_F(CommandHandlerTest, RestrictedServicesAndPeerProperties)
{
    // Must be set before the first send, which builds the manager from this configuration.
    managerConfig.restrictedServices["hv://secret"] = {"goodbox"};
    moxu::MachineStateManager machines("myhost", [](std::string_view) { return 0; });
    config.machineStateManager = &machines;

    PeerClient bad("badbox", 7);
    ASSERT_EQ(0, send(&bad, logon()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, send(&bad, registerUrls({"hv://secret", "hv://open"})));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Entry 0 is the answer to the logon, entry 1 the answer to the registration.
    ASSERT_EQ(2u, bad.received.size());
    EXPECT_EQ(response({{"hv://secret",
                         "Tried advertising restricted service from non-approved machine."}}),
              bad.received[1]);
    const std::string line =
        "[WYB ERROR] Received service registration for a restricted service from a machine "
        "that isn't configured to handle this service.  The process attempting "
        "registration is most likely misbehaving.  Service: hv://secret, Handler: peer";
    // The captured output has to match exactly, so the alarm is printed once and nothing else goes
    // to stderr. The same text is also logged as a warning.
    EXPECT_EQ(line + "\n", err);
    ASSERT_EQ(1u, logged(line).size());
    EXPECT_EQ(kivl_Severity::e_WARN, logged(line)[0].severity);
    // The registration carries the peer's machine entry.
    auto record = manager->handlerInfo(&bad);
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, record->machine());
    EXPECT_EQ("badbox", record->machine()->name());

    // The same URL is accepted from the one machine on the approved list, and the refused attempt
    // before it has left nothing in the way.
    PeerClient good("goodbox", 3);
    ASSERT_EQ(0, send(&good, logon()));
    EXPECT_EQ(0, send(&good, registerUrls({"hv://secret"})));
    EXPECT_EQ(response({}), good.received.back());
    EXPECT_EQ(&good, selected("hv://secret/x"));
}

TEST_F(CommandHandlerTest, HostRegistrationIsAnsweredOnlyByFailure)
{
    Client a("a");
    EXPECT_EQ(0, send(&a.handler, registerHost("grid")));
    EXPECT_EQ(failure("Not logged on"), a.take());
    EXPECT_EQ(1u, logged("Received registration request from client who isn't logged on.  "
                         "Source: a, SourcePtr: 0x").size());
    ASSERT_EQ(0, send(&a.handler, logon()));
    a.take();
    EXPECT_EQ(0, send(&a.handler, registerHost("grid", 5)));
    EXPECT_TRUE(a.received.empty()) << "no answer on success";
    // A host registration covers the names below it: "svc.grid" goes to the handler registered for
    // "grid".
    EXPECT_EQ(&a.handler, selected("hv://svc.grid/x"));
    // Repeating the registration isn't a failure, so the client hears nothing and only the log
    // shows it.
    EXPECT_EQ(0, send(&a.handler, registerHost("grid", 5)));
    EXPECT_TRUE(a.received.empty());
    EXPECT_EQ(1u, logged("Received remote registration request from client who is already "
                         "registered for it.  Source: a, Hostname: grid").size());
}

TEST_F(CommandHandlerTest, LimitsPrioritiesAndUnregistration)
{
    Client        a("a");
    RouterCommand limit;
    limit.makeSetMaxOutstandingRequests().maxOutstandingRequests = 10;
    EXPECT_EQ(0, send(&a.handler, limit));
    // Here the reason before logon is the one for an unknown URL, not "Not logged on" as for
    // registrations.
    EXPECT_EQ(failure("Not registered for URL"), a.take()) << "before logon";
    ASSERT_EQ(0, send(&a.handler, logon()));
    a.take();
    EXPECT_EQ(0, send(&a.handler, limit));
    // A logon is enough: the client has no URL registered yet and the limit is still accepted.
    EXPECT_EQ(success(), a.take());
    EXPECT_EQ(10, manager->handlerInfo(&a.handler)->maxOutstandingRequests());
    // The resume level follows from the limit: 10 outstanding requests give 5.
    EXPECT_EQ(5, manager->handlerInfo(&a.handler)->resumeLevel());

    ASSERT_EQ(0, send(&a.handler, registerUrls({"hv://svc"})));
    a.take();
    const auto update = [](const std::string &url, int priority) {
        RouterCommand c;
        auto         &u = c.makeUpdateUrlHandlerPriority();
        u.url           = url;
        u.priority      = priority;
        return c;
    };
    // The last row names a registered URL, so the priority of 2000 is the only reason left for
    // refusing it.
    const struct {
        std::string   url;
        int           priority;
        RouterCommand expected;
    } rows[] = {
        {"hv://svc", 7, success()},
        {"hv://unknown", 7, failure("Not registered for URL")},
        {"svc", 7, failure("Invalid URL: svc")},
        {"hv://svc", 2000, failure("Priority must be in the range [-1000, 1000]")},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(0, send(&a.handler, update(row.url, row.priority)));
        EXPECT_EQ(row.expected, a.take()) << row.url << " " << row.priority;
    }

    RouterCommand unregister;
    // One registered URL, one unknown and one malformed. The last two show up in the log only, and
    // neither keeps the first from being removed.
    unregister.makeUnregisterAsUrlHandler().urls = {"hv://svc", "hv://never", "svc/x"};
    EXPECT_EQ(0, send(&a.handler, unregister));
    EXPECT_EQ(success(), a.take()) << "whatever happens to the single URLs";
    EXPECT_EQ(nullptr, selected("hv://svc/x"));
    EXPECT_EQ(1u, logged("Received URL unregistration request from client who isn't "
                         "registered for the URL.  Source: a, Url: hv://never").size());
    EXPECT_EQ(1u, logged("Received URL unregistration request with bad URL.  Source: a, "
                         "Url: svc/x").size());

    Client b("b");
    EXPECT_EQ(0, send(&b.handler, unregister));
    EXPECT_EQ(failure("Not logged on"), b.take());
    EXPECT_EQ(1u, logged("Received unregistration request from client who isn't logged "
                         "on.  Source: b, SourcePtr: 0x").size());
}

TEST_F(CommandHandlerTest, HealthCycleDowngradesThenAsksToDisconnectAndAlarmsOnce)
{
    Client a("a");
    ASSERT_EQ(0, send(&a.handler, logon()));
    ASSERT_EQ(0, send(&a.handler, registerUrls({"hv://svc"})));
    handler().checkHealth(1 * k_SECOND);
    // The two commands are the answers to the logon and to the registration.
    EXPECT_EQ(2u, a.received.size()) << "state 0: no query";
    ASSERT_EQ(0, send(&a.handler, enableHealth(true)));
    a.received.clear();

    // The first check after enablement sends the query and moves the client from state 3 to state
    // 4. The wait is counted from this moment, 5 s.
    handler().checkHealth(5 * k_SECOND);
    EXPECT_TRUE(a.take().isGetHealthStatusValue());
    EXPECT_EQ(4, handler().clientState(&a.handler));
    handler().checkHealth(10 * k_SECOND);
    handler().checkHealth(14 * k_SECOND);
    EXPECT_EQ(4, handler().clientState(&a.handler)) << "9 s of 10";
    // Checks during the wait don't send the query again.
    EXPECT_TRUE(a.received.empty());

    handler().checkHealth(15 * k_SECOND);   // exactly 10 s: reached
    EXPECT_EQ(2, handler().clientState(&a.handler));
    EXPECT_EQ(1, handler().unresponsiveCount());
    EXPECT_EQ(nullptr, selected("hv://svc/x")) << "registrations removed";
    EXPECT_EQ(1u, logged("[WYB UNRESPONSIVE HANDLER] Unregistering handler that is "
                         "unresponsive to health checks.  Handler: a, TimeWaiting: 10.00 s")
                      .size());

    // 24 - 5 = 19 s, one short of the disconnect limit; the check at 25 s reaches it.
    handler().checkHealth(24 * k_SECOND);
    EXPECT_EQ(2, handler().clientState(&a.handler));
    handler().checkHealth(25 * k_SECOND);
    EXPECT_EQ(1, handler().clientState(&a.handler));
    EXPECT_TRUE(a.take().isDisconnectValue());
    EXPECT_EQ(1u, logged("[WYB ERROR] Asking handler that is unresponsive to health checks "
                         "to disconnect.  Handler: a, TimeWaiting: 20.00 s").size());

    // A registration from a client asked to disconnect is refused.
    EXPECT_EQ(0, send(&a.handler, registerUrls({"hv://svc"})));
    EXPECT_EQ(failure("Handler must disconnect"), a.take());
    // A good report comes too late in state 1: it is logged and doesn't bring the client back,
    // unlike in state 2.
    EXPECT_EQ(0, send(&a.handler, health(90)));
    EXPECT_TRUE(a.received.empty());
    EXPECT_EQ(1u, logged("Received health status from client who has been asked to "
                         "disconnect.  Source: a").size());

    // 35 - 5 = 30 s reaches the alarm limit at the first step; the later ones must add nothing.
    for (std::int64_t t : {35, 40, 45, 100}) {
        handler().checkHealth(t * k_SECOND);
    }
    EXPECT_EQ(1u, logged("[WYB ERROR] Still waiting for unresponsive handler to "
                         "disconnect.  Handler: a, TimeWaiting: 30.00 s").size());
    // Searches for the start of the text alone, because a repeated alarm would carry a different
    // waiting time and slip past the check above.
    EXPECT_EQ(1u, logged("Still waiting").size()) << "the alarm is given once";

    RouterCommand off;
    off.makeLogoff();
    ASSERT_EQ(0, send(&a.handler, off));
    // The client was counted when it was downgraded, and the count has to drop when it leaves, or
    // it would go on using up the downgrade limit.
    EXPECT_EQ(0, handler().unresponsiveCount()) << "balanced on the way out of state 1";
}

TEST_F(CommandHandlerTest, AHealthReportUpgradesADowngradedClient)
{
    Client a("a");
    ASSERT_EQ(0, send(&a.handler, logon()));
    ASSERT_EQ(0, send(&a.handler, registerUrls({"hv://svc"}, 3)));
    ASSERT_EQ(0, send(&a.handler, registerHost("grid", 4)));
    ASSERT_EQ(0, send(&a.handler, enableHealth(true)));
    handler().checkHealth(0);
    // The query went out at 0 s, so this check is at the 10 s limit and downgrades the client.
    handler().checkHealth(10 * k_SECOND);
    ASSERT_EQ(2, handler().clientState(&a.handler));
    // The downgrade takes away host registrations as well as URLs.
    EXPECT_EQ(nullptr, selected("hv://x.grid/y"));
    a.received.clear();
    // Dropped so that the list below holds only what the upgrade reports.
    registered.clear();

    // While downgraded registrations are only remembered.
    EXPECT_EQ(0, send(&a.handler, registerUrls({"hv://svc", "hv://new"})));
    // Remembered registrations still count as duplicates, although the URL can't be selected at
    // the moment.
    EXPECT_EQ(response({{"hv://svc", "Already registered"}}), a.take());
    EXPECT_EQ(nullptr, selected("hv://new/x"));
    EXPECT_TRUE(registered.empty());

    // A report in state 2 restores the URLs and the host, including the URL that was added during
    // the downgrade.
    EXPECT_EQ(0, send(&a.handler, health(70)));
    EXPECT_TRUE(a.received.empty()) << "no answer";
    EXPECT_EQ(3, handler().clientState(&a.handler));
    EXPECT_EQ(0, handler().unresponsiveCount());
    EXPECT_EQ(&a.handler, selected("hv://svc/x"));
    EXPECT_EQ(&a.handler, selected("hv://new/x"));
    EXPECT_EQ(&a.handler, selected("hv://x.grid/y"));
    // The order in which the URLs are registered again isn't part of the expectation.
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ((std::vector<std::string>{"hv://new", "hv://svc"}), registered);
    EXPECT_TRUE(logged("Failed to re-register").empty());

    // A remembered URL that fails again is reported at the next upgrade.
    handler().checkHealth(20 * k_SECOND);
    // Queried again at 20 s from state 3, downgraded again at 30 s.
    handler().checkHealth(30 * k_SECOND);
    ASSERT_EQ(2, handler().clientState(&a.handler));
    a.received.clear();
    // A URL with a path can't be registered, but during a downgrade it is remembered, so the
    // refusal comes up only when the upgrade tries it.
    ASSERT_EQ(0, send(&a.handler, registerUrls({"hv://svc/path"})));
    a.received.clear();
    ASSERT_EQ(0, send(&a.handler, health(70)));
    const auto warned = logged("Failed to re-register for some URLs while upgrading handler "
                               "previously downgraded for health reasons.  Handler: a, "
                               "Response: ");
    ASSERT_EQ(1u, warned.size());
    EXPECT_NE(std::string::npos, warned[0].message.find("Invalid registration URL"));

    // Enablement off while downgraded: state 0, registrations stay inactive.
    handler().checkHealth(40 * k_SECOND);
    handler().checkHealth(50 * k_SECOND);
    ASSERT_EQ(2, handler().clientState(&a.handler));
    ASSERT_EQ(0, send(&a.handler, enableHealth(false)));
    EXPECT_EQ(0, handler().clientState(&a.handler));
    // Leaving state 2 this way also takes the client out of the count.
    EXPECT_EQ(0, handler().unresponsiveCount());
    EXPECT_EQ(nullptr, selected("hv://svc/x"));
}

TEST_F(CommandHandlerTest, TheDowngradeLimitHoldsASecondClientInWaiting)
{
    // With room for one, the first client to be downgraded takes the only place.
    config.maxDowngradedHandlers = 1;
    Client a("a"), b("b");
    for (Client *c : {&a, &b}) {
        ASSERT_EQ(0, send(&c->handler, logon()));
        ASSERT_EQ(0, send(&c->handler, enableHealth(true)));
    }
    handler().checkHealth(0);
    handler().checkHealth(10 * k_SECOND);
    // Either client may be the one downgraded, so the test counts them instead of naming one.
    const int downgraded = (handler().clientState(&a.handler) == 2)
                         + (handler().clientState(&b.handler) == 2);
    EXPECT_EQ(1, downgraded);
    EXPECT_EQ(1, handler().unresponsiveCount());
    handler().checkHealth(11 * k_SECOND);
    handler().checkHealth(12 * k_SECOND);
    const std::string max = "[WYB MAX UNRESPONSIVE HANDLERS] Cannot unregister unresponsive "
                            "handler as the maximum unregistered handlers has been reached."
                            "  Handler: ";
    // One message each for the checks at 10, 11 and 12 s. The downgraded client is still short of
    // its 20 s limit and keeps its place throughout.
    EXPECT_EQ(3u, logged(max).size()) << "repeats every cycle";
    // Picks the client that wasn't downgraded; it stays in state 4 with its query unanswered.
    EXPECT_EQ(4, handler().clientState(handler().clientState(&a.handler) == 2 ? &b.handler
                                                                             : &a.handler));
}

TEST_F(CommandHandlerTest, HealthQueriesAnswerTheProvidersValueInRange)
{
    Client a("a");
    RouterCommand query;
    query.makeGetHealthStatus();
    EXPECT_EQ(0, send(&a.handler, query));
    EXPECT_TRUE(a.received.empty()) << "not logged on: nothing sent";
    ASSERT_EQ(0, send(&a.handler, logon()));
    a.take();
    EXPECT_EQ(0, send(&a.handler, query));
    EXPECT_EQ(health(0), a.take()) << "no provider: 0";

    int value = 150;
    // Drops the handler so that the next send builds one with the provider. The logon record goes
    // with it, hence the new logon.
    commands.reset();
    // Reads `value` by reference at each query, so the later change to 80 works without another
    // rebuild.
    config.healthProvider = [&value](const std::function<void(int)> &done) { done(value); };
    ASSERT_EQ(0, send(&a.handler, logon()));
    a.take();
    EXPECT_EQ(0, send(&a.handler, query));
    // 150 is replaced by 0, not cut down to 100.
    EXPECT_EQ(health(0), a.take());
    EXPECT_EQ(1u, logged("Health is not in range [0,100].  Sending '0'.  Health: 150").size());
    value = 80;
    EXPECT_EQ(0, send(&a.handler, query));
    EXPECT_EQ(health(80), a.take());
    for (const auto &p : logged("GetHealthStatus")) {
        EXPECT_EQ(kivl_Severity::e_TRACE, p.severity) << p.message;
    }
}

TEST_F(CommandHandlerTest, BadMessagesAnswersAndFailedDeliveries)
{
    Client     a("a");
    kuwb::Blob garbage(&factory);
    const char bytes[] = "not a routing message at all";
    // The length includes the terminating null, 29 bytes in all, and has to be set first so that
    // there is a buffer to copy into. They fit in the first buffer of 128.
    garbage.setLength(sizeof bytes);
    std::copy(bytes, bytes + sizeof bytes, garbage.buffer(0).data());
    RouterCommand holder;
    // Calls the handler directly, as send() can only produce messages that decode. The bad message
    // is answered and still returns 0.
    EXPECT_EQ(0, handler().handleCommand(&holder, &a.handler, nullptr, &garbage));
    EXPECT_EQ(failure("Couldn't decode message"), a.take());
    EXPECT_EQ(1u, logged("Couldn't decode command.  Ret: ").size());

    // The result 1 tells the caller that the command wasn't dealt with here. Nothing is sent back,
    // and a disconnect command is treated alike.
    EXPECT_EQ(1, send(&a.handler, success())) << "answers are not handled";
    RouterCommand disconnect;
    disconnect.makeDisconnect();
    EXPECT_EQ(1, send(&a.handler, disconnect));
    EXPECT_TRUE(a.received.empty());

    // From here on the client reports a failure for each delivery, so the answer to the logon
    // can't be sent and send() returns that error.
    a.result = 7;
    EXPECT_EQ(68, send(&a.handler, logon())) << "delivery failure 7 as 7 * 10 - 2";
    EXPECT_EQ(1u, logged("Couldn't send command message.  Ret: 7, Destination: a").size());
    EXPECT_FALSE(logged("Sending command message. Destination: a, Message: ").empty());
}

}  // namespace
