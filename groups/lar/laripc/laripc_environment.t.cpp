#include <laripc_environment.h>

#include <laripc_bundleloader.h>

#include <larca_hudcachemanager.h>
#include <lartcp_testlink.h>

#include <lazca_cachemanager.h>
#include <lazmoc_systemclock.h>
#include <lazp_clock.h>
#include <lazt_datumutil.h>
#include <lazt_xelvoid.h>

#include <lazmo_terminalstatus.h>
#include <mefp_subscriptionmanager.h>

#include <kemd_datum.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <ostrel_clockservice.h>
#include <ostrel_miscflags.h>
#include <ostrel_startupservice.h>
#include <ostrel_subman.h>
#include <ostrel_terminalstatusservice.h>

#include <ephb_simplerequester.h>

#include <hudt_message.h>

#include <ostrel_answeringservice.h>
#include <ostrel_host.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char k_ENV_URL[] = "local://hv2startup";

// Whether a later request on the same requester is still answered: the
// report must leave the requester usable, whatever came back to it.
bool followUpAnswered(ephb::SimpleRequester *requester)
{
    std::mutex              mutex;
    std::condition_variable changed;
    bool                    done = false;
    bool                    ok   = false;
    requester->request("local://followup", "{}", "application/json",
                       [&](bool success, const hudt::Message &, bool) {
                           std::lock_guard<std::mutex> guard(mutex);
                           done = true;
                           ok   = success;
                           changed.notify_all();
                       });
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; }) && ok;
}

// Waits, bounded, until `service` has seen `n` requests.
bool waitForRequests(const ostrel::AnsweringService &service, std::size_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service.requests().size() < n) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(LaripcEnvironment, ReportLazVersionSendsCommandAndVersion)
{
    ostrel::Host     host;
    lartcp::TestLink link{host.port()};
    ASSERT_TRUE(link.isUp());
    ostrel::AnsweringService followUp(host, "local://followup", {{"{}", true, false}});

    // The host's answer (final, not final, or none at all) is ignored.
    const std::vector<std::vector<ostrel::AnsweringService::Answer>> answers = {
        {{"{\"ok\": 1}", true, false}},
        {{"{\"ok\": 1}", false, true}},
        {},
    };
    for (const auto &answer : answers) {
        ostrel::AnsweringService startup(host, k_ENV_URL, answer);
        ephb::SimpleRequester    requester(link.networkInterface(), link.blobFactory());
        laripc::reportLazVersion(k_ENV_URL, &requester, link.blobFactory());
        ASSERT_TRUE(waitForRequests(startup, 1));

        const std::vector<ostrel::Message> requests = startup.requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(k_ENV_URL, requests[0].url);
        ASSERT_EQ(2u, requests[0].payloads.size());
        for (const auto &payload : requests[0].payloads) {
            EXPECT_FALSE(payload.isTyped);
            EXPECT_EQ(5, payload.kind) << "the kind code of application/json";
        }
        EXPECT_EQ("{\"command\":\"reportLazVersion\"}", requests[0].payloads[0].data);
        EXPECT_EQ("[1,4,1]", requests[0].payloads[1].data);
        EXPECT_TRUE(followUpAnswered(&requester));
    }
}

TEST(LaripcEnvironment, ReportLazVersionWithoutStartupService)
{
    // Nobody serves the start-up service: the request is closed and the
    // closing is dropped like any answer.
    ostrel::Host     host;
    lartcp::TestLink link{host.port()};
    ASSERT_TRUE(link.isUp());
    ostrel::AnsweringService followUp(host, "local://followup", {{"{}", true, false}});
    ephb::SimpleRequester    requester(link.networkInterface(), link.blobFactory());
    laripc::reportLazVersion(k_ENV_URL, &requester, link.blobFactory());
    EXPECT_TRUE(followUpAnswered(&requester));
}

// Every record of the test, kept for inspection.
struct Logged {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    std::vector<std::string> messagesOf(const std::string &category, int severity) const
    {
        std::vector<std::string> result;
        for (const auto &p : observer.publications()) {
            if (p.category == category && p.severity == severity) {
                result.push_back(p.message);
            }
        }
        return result;
    }
    int count(const std::string &text, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message == text && p.severity == severity;
        }
        return n;
    }
};

// The environment's ready callback: how often, with what, bounded waits.
struct Ready {
    std::mutex              mutex;
    std::condition_variable changed;
    int                     calls = 0;
    bool                    value = false;

    laripc::Environment::ReadyCallback callback()
    {
        return [this](bool ready) {
            std::lock_guard<std::mutex> guard(mutex);
            ++calls;
            value = ready;
            changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return calls > 0; });
    }
};

// The real host cache manager, as the process starting the link makes it.
laripc::Environment::CacheManagerFactory hudCacheManagers(std::atomic<int> *made)
{
    return [made](hudp::Interface *interface, kuwb::BlobBufferFactory *factory,
                  kyrma::Allocator *allocator) -> std::unique_ptr<lazca::CacheManager> {
        ++*made;
        return std::make_unique<larca::HudCacheManager>(interface, factory, allocator);
    };
}

// The "e.N step" progress lines, in the order logged.
std::vector<std::string> progress(const Logged &log)
{
    std::vector<std::string> result;
    for (const auto &message : log.messagesOf("laripc.env", kivl_Severity::e_INFO)) {
        if (message.rfind("e.", 0) == 0) {
            result.push_back(message);
        }
    }
    return result;
}

// Waits, bounded, for `n` progress lines: the ready callback may run on
// one delivery thread while another is still publishing, so the lines are
// looked for, not counted at once.
std::vector<std::string> waitForProgress(const Logged &log, std::size_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> steps = progress(log);
    while (steps.size() < n && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        steps = progress(log);
    }
    return steps;
}

// The progress lines count down from `steps.size() - 1` to 0, in order;
// returns the step names.
std::vector<std::string> stepNames(const std::vector<std::string> &steps)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string prefix = "e." + std::to_string(steps.size() - 1 - i) + " ";
        EXPECT_EQ(0u, steps[i].rfind(prefix, 0)) << steps[i];
        names.push_back(steps[i].substr(std::min(prefix.size(), steps[i].size())));
    }
    return names;
}

TEST(LaripcEnvironment, StartsEveryClientAndBecomesReadyAgainstTheHost)
{
    Logged                        log;
    ostrel::Host                  host;
    ostrel::StartupService        startup(host);
    ostrel::AnsweringService      envInfo(host, "local://envinfo/foo", {{"{\"Lang\": 2}", true}});
    ostrel::MiscFlags             flags(&host);
    ostrel::ClockService          clockService(host, 1000000);
    ostrel::TerminalStatusService status(host, ostrel::StartupService::k_DEFAULT_STATUSES);
    startup.setBundleSource(1);
    flags.set({{"WCFGMV.larsm.oldsubengine", "1"}});

    lartcp::TestLink link{host.port()};
    ASSERT_TRUE(link.isUp());
    std::atomic<int>    made{0};
    Ready               ready;
    laripc::Environment env(link.blobFactory(), hudCacheManagers(&made));
    EXPECT_EQ(nullptr, env.clock()) << "nothing exists before start";
    EXPECT_EQ(nullptr, env.requester());

    lazt::XelvoId id;
    id.conntype = 200;
    id.port     = 55777;
    id.peerport = 1;
    ASSERT_EQ(0, env.start(link.networkInterface(), {true, true}, id, ready.callback()));
    ASSERT_TRUE(ready.wait());
    EXPECT_TRUE(ready.value);

    // Four steps, counted down to 0 in order, each named once (the steps
    // themselves complete in whatever order the replies come).
    const std::vector<std::string> steps = waitForProgress(log, 4);
    ASSERT_EQ(4u, steps.size());
    std::vector<std::string> names = stepNames(steps);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"clock-started", "config-flags", "env-info",
                                        "quintar-conf"}),
              names);

    EXPECT_EQ(1, startup.numConfigurationRequests());
    EXPECT_EQ(1, env.quintarConfiguration().bundleSource);
    EXPECT_EQ(1, log.count("Bundle loader using OFFLINE url", kivl_Severity::e_INFO));
    ASSERT_NE(nullptr, env.bundleLoader());
    EXPECT_EQ("local://preloadedbundles/a",
              static_cast<laripc::BundleLoader *>(env.bundleLoader())->url());
    EXPECT_EQ("local://preloadedbundles/a",
              static_cast<laripc::BundleLoader *>(env.preloadedBundleLoader())->url());
    EXPECT_EQ(0, log.count("Failed to get env info from ostrel", kivl_Severity::e_ERROR));
    EXPECT_EQ(1, log.count("Using old apip sub env", kivl_Severity::e_INFO));

    EXPECT_EQ(link.networkInterface(), env.networkInterface());
    EXPECT_EQ(nullptr, dynamic_cast<lazmoc::SystemClock *>(env.clock()))
        << "the host's clock";
    EXPECT_EQ(1, made.load());
    EXPECT_NE(nullptr, dynamic_cast<larca::HudCacheManager *>(env.cacheManager()));
    for (const void *client : {static_cast<const void *>(env.envInfo()),
                               static_cast<const void *>(env.fileTransferService()),
                               static_cast<const void *>(env.alarmService()),
                               static_cast<const void *>(env.oBundles()),
                               static_cast<const void *>(env.processLauncher()),
                               static_cast<const void *>(env.terminalStatus()),
                               static_cast<const void *>(env.publisherManager()),
                               static_cast<const void *>(env.refData()),
                               static_cast<const void *>(env.subscriptionEnv()),
                               static_cast<const void *>(env.requester())}) {
        EXPECT_NE(nullptr, client);
    }
    EXPECT_NE(nullptr, env.createSubscriptionManager("q1"));

    // The requester is the environment's own and still serves requests.
    ostrel::AnsweringService followUp(host, "local://followup", {{"{}", true, false}});
    EXPECT_TRUE(followUpAnswered(env.requester()));
    EXPECT_EQ(1, ready.calls);
}

TEST(LaripcEnvironment, FailedRepliesStillMakeItReady)
{
    // No configuration service and no flags service (both requests are
    // closed), no host clock, no subscription environment: three steps.
    // (Environment information closed unanswered never calls back, so the
    // host answers it.)
    Logged                        log;
    ostrel::Host                  host;
    ostrel::AnsweringService      envInfo(host, "local://envinfo/foo", {{"{}", true}});
    ostrel::TerminalStatusService status(host, ostrel::StartupService::k_DEFAULT_STATUSES);
    lartcp::TestLink              link{host.port()};
    ASSERT_TRUE(link.isUp());
    Ready               ready;
    laripc::Environment env(link.blobFactory(), laripc::Environment::CacheManagerFactory());
    ASSERT_EQ(0, env.start(link.networkInterface(), {false, false}, lazt::XelvoId(),
                           ready.callback()));
    ASSERT_TRUE(ready.wait());
    EXPECT_TRUE(ready.value) << "the ready callback is always called with true";

    const std::vector<std::string> steps = waitForProgress(log, 3);
    ASSERT_EQ(3u, steps.size());
    std::vector<std::string> names = stepNames(steps);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"config-flags", "env-info", "quintar-conf"}), names);
    EXPECT_EQ(1, log.count("Error getting config server flags", kivl_Severity::e_ERROR));
    EXPECT_EQ(0, log.count("Bundle loader using OFFLINE url", kivl_Severity::e_INFO));
    EXPECT_NE(nullptr, dynamic_cast<lazmoc::SystemClock *>(env.clock()));
    EXPECT_EQ(0, env.quintarConfiguration().bundleSource);
    ASSERT_NE(nullptr, env.bundleLoader());
    EXPECT_EQ("local://bundleservice/a",
              static_cast<laripc::BundleLoader *>(env.bundleLoader())->url());
    EXPECT_EQ(nullptr, env.subscriptionEnv());
    EXPECT_EQ(nullptr, env.createSubscriptionManager("q1"));
    EXPECT_EQ(nullptr, env.cacheManager()) << "no factory, no cache manager";
    EXPECT_EQ(1, ready.calls);
}

TEST(LaripcEnvironment, ConfigurationAndFlagsStepsCompleteOnce)
{
    // An unreadable, non-final configuration reply completes the step (the
    // bundle service is kept); the final one that follows changes nothing.
    // An empty old-engine flag selects the new environment.
    Logged                   log;
    ostrel::Host             host;
    ostrel::AnsweringService configuration(host, "local://hv2startup/configuration",
                                           {{"[1]", false, false}});
    ostrel::AnsweringService envInfo(host, "local://envinfo/foo", {{"{}", true}});
    ostrel::MiscFlags        flags(&host);
    ostrel::TerminalStatusService status(host, ostrel::StartupService::k_DEFAULT_STATUSES);
    ostrel::AnsweringService followUp(host, "local://followup", {{"{}", true, false}});
    flags.set({{"WCFGMV.larsm.oldsubengine", ""}});
    lartcp::TestLink link{host.port()};
    ASSERT_TRUE(link.isUp());
    Ready               ready;
    laripc::Environment env(link.blobFactory(), laripc::Environment::CacheManagerFactory());
    ASSERT_EQ(0, env.start(link.networkInterface(), {false, true}, lazt::XelvoId(),
                           ready.callback()));
    ASSERT_TRUE(ready.wait());

    const std::vector<ostrel::Message> requests = configuration.requests();
    ASSERT_EQ(1u, requests.size());
    ASSERT_EQ(1u, requests[0].payloads.size());
    EXPECT_EQ("{\"command\":\"quintarconfiguration\"}", requests[0].payloads[0].data);
    EXPECT_EQ(1u, log.messagesOf("laze.hudmessageutil", kivl_Severity::e_WARN).size());

    const laripc::BundleLoader *first = static_cast<laripc::BundleLoader *>(env.bundleLoader());
    ASSERT_NE(nullptr, first);
    configuration.push({"{\"bundleSource\": 1}", true, false});
    EXPECT_TRUE(followUpAnswered(env.requester()));

    EXPECT_EQ(3u, waitForProgress(log, 3).size());
    EXPECT_EQ(1, ready.calls);
    EXPECT_EQ(0, env.quintarConfiguration().bundleSource);
    EXPECT_EQ(first, env.bundleLoader()) << "no second bundle loader";
    EXPECT_EQ("local://bundleservice/a", first->url());
    EXPECT_EQ(1, log.count("Using new apip sub env", kivl_Severity::e_INFO));
    EXPECT_NE(nullptr, env.subscriptionEnv());
}

TEST(LaripcEnvironment, ApiReadyStartsLinksOnlyForANonZeroNumber)
{
    // The host's "term.kvoapiready" value: only a non-zero number starts
    // the API-proxy environment's links; 0 and a string leave them waiting
    // until a later 1.
    for (const std::string value : {"1", "0", "\"yes\""}) {
        SCOPED_TRACE(value);
        Logged                        log;
        ostrel::Host                  host;
        ostrel::AnsweringService      envInfo(host, "local://envinfo/foo", {{"{}", true}});
        ostrel::TerminalStatusService status(host, "{\"term.kvoapiready\": " + value + "}");
        ostrel::Subman                subman(&host);
        lartcp::TestLink              link{host.port()};
        ASSERT_TRUE(link.isUp());
        Ready ready;
        // What the probe observer below uses: made before the environment,
        // whose threads may call the observer until it is gone.
        std::mutex              mutex;
        std::condition_variable changed;
        bool                    probed = false;
        laripc::Environment env(link.blobFactory(), laripc::Environment::CacheManagerFactory());
        ASSERT_EQ(0, env.start(link.networkInterface(), {false, true}, lazt::XelvoId(),
                               ready.callback()));
        ASSERT_TRUE(ready.wait());
        ASSERT_NE(nullptr, env.subscriptionEnv());
        auto manager = env.createSubscriptionManager("q1");
        ASSERT_NE(nullptr, manager);
        auto started = [&] {
            return subman.waitForRequests(
                [](const std::vector<ostrel::Subman::Request> &r) { return !r.empty(); });
        };
        if (value == "1") {
            ASSERT_TRUE(started());
            EXPECT_EQ("q1", subman.requests()[0].sessionTag);
            continue;
        }
        // A later status reply carries "term.kvoapiready" before "term.probe"
        // on one thread: once the probe is seen, the value has been handled.
        env.terminalStatus()->addObserver("term.probe", [&](const kemd::Datum &datum) {
            int number = 0;
            if (lazt::DatumUtil::toInt(&number, datum) == 0 && number == 7) {
                std::lock_guard<std::mutex> guard(mutex);
                probed = true;
                changed.notify_all();
            }
        });
        status.setStatus("term.probe", "7");
        {
            std::unique_lock<std::mutex> guard(mutex);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return probed; }));
        }
        // Links start on the environment's scheduler: give a wrong start
        // a moment to reach the host.
        EXPECT_FALSE(subman.waitForRequests(
            [](const std::vector<ostrel::Subman::Request> &r) { return !r.empty(); },
            std::chrono::milliseconds(500)))
            << "links still wait";
        status.setStatus("term.kvoapiready", "1");
        ASSERT_TRUE(started());
    }
}

}  // namespace
