/*
 * Checks which driver, subscription source and records an environment gets from the service
 * manager. The fixture builds a manager over fakes for timers, disposables and subscription
 * sources, and a process-wide scope hook writes into whatever log `g_rtdLog` points at. A typical
 * test makes an environment, fires the last timer or delivers an event through the last source,
 * then compares log lines. Hook lines and computable steps share one log, so their order can be
 * checked; the session keeps a log of its own.
 */
#include <mejrtd_rtdservicemanager.h>

#include <mejpi_testcontext.h>

#include <mejp_disposable.h>
#include <mejp_disposablecontext.h>
#include <mejp_rtdserviceoverride.h>
#include <mejp_timerservice.h>
#include <mejt_subscriptionidentity.h>

#include <tuzz_lumoenvironment.h>
#include <tuzz_lumoenvironmentcomputable.h>

#include <mefm_nullsubscriptionmanager.h>
#include <mefp_subscriptionmanager.h>
#include <mefu_scopehook.h>

#include <tucp_testsession.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// Not owned: points at the log of the running test and is null between tests, as the hook stays
// installed after each.
Lines *g_rtdLog = nullptr;

void note(const std::string &line)
{
    if (g_rtdLog) {
        g_rtdLog->push_back(line);
    }
}

void installRtdHook()
{
    // Each fixture installs its own: the hook is process-wide.
    mefu::ScopeHook::defaultHook() = [](int kind, bool enter, bool) {
        // Captures nothing, so the hook holds no reference to a fixture; it finds the current log
        // through `note`.
        note("hook " + std::to_string(kind) + (enter ? " enter" : " exit"));
    };
    mefu::ScopeHook::setInstalled();
}

class RtdTimers : public mejp::TimerService {
  public:
    void cancel(int instance, int id) override
    {
        d_log.push_back("cancel " + std::to_string(instance) + " "
                        + std::to_string(id));
        d_callbacks.erase(id);
    }
    int setInterval(int instance, const Callback &callback, int ms) override
    {
        d_log.push_back("interval " + std::to_string(instance) + " "
                        + std::to_string(ms));
        // Ids count up from 1, so the first timer of a fixture, made for node 17, is later logged
        // as "cancel 17 1".
        d_callbacks[++d_next] = callback;
        return d_next;
    }
    int  setTimeout(int, const Callback &, int) override { return -1; }
    // One tick of the newest interval. That timer must not have been cancelled, or `at` throws.
    void fireLast() { d_callbacks.at(d_next)(); }

    Lines                   d_log;
    std::map<int, Callback> d_callbacks;
    int                     d_next = 0;
};

class RtdDisposables : public mejp::DisposableContext {
  public:
    void registerDisposable(mejp::Disposable *d) override { d_set.insert(d); }
    void unregisterDisposable(mejp::Disposable *d) override { d_set.erase(d); }
    std::set<mejp::Disposable *> d_set;
};

// A subscription source that keeps the manager's event handler, so a test
// delivers events as a host would.
class Source : public mefp::SubscriptionManager {
  public:
    explicit Source(std::string name) : d_name(std::move(name)) {}
    void subscribe(const Identities &) override {}
    int  resubscribe(const Identities &) override { return 0; }
    int  cancel(const Ids &) override { return 0; }
    int  cancelAll() override { return 0; }
    void setEventHandler(const EventHandler &handler) override
    {
        // `s_last` follows the handler, not the construction: it names the source most recently
        // connected, and stays as it was when another kind of source is used.
        d_handler = handler;
        s_last    = this;
    }
    void deliverStarted()
    {
        Events events;
        events.emplace_back();
        events.back().setEventType(meft::SubscriptionEvent::e_STARTED);
        d_handler(events);
    }

    // Not owned, so it is used only while the environment that was given the source lives.
    static Source *s_last;
    std::string    d_name;
    EventHandler   d_handler;
};
Source *Source::s_last = nullptr;

class TestOverride : public mejp::RtdServiceOverride {
  public:
    explicit TestOverride(const char *name) : d_name(name) {}
    kyrma::ManagedPtr<mefp::SubscriptionManager>
    createSubscriptionManager(int nodeId) override
    {
        d_nodes.push_back(nodeId);
        // A new source for each call, bearing the override's name, so `s_last->d_name` shows which
        // override served an environment.
        return kyrma::ManagedPtrUtil::make<Source>(nullptr, d_name);
    }
    std::string      d_name;
    std::vector<int> d_nodes;
};

// A replay or test object as a script would hold it: it installs its
// override and takes it out when it goes.
class OverrideOwner {
  public:
    OverrideOwner(mejrtd::RtdServiceManager *manager, const char *name)
    : d_override(name), d_installation(manager, &d_override, nullptr)
    {
    }
    void dispose() { d_installation.uninstall(); }

    // Declared before the installation, so it is built first and destroyed last: the installation
    // takes the pointer out while the override still exists.
    TestOverride                     d_override;
    mejrtd::RtdOverrideInstallation  d_installation;
};

struct Step : tuzz::LumoEnvironmentComputable {
    // Writes into the same log as the hook, which shows where a step falls between enter and exit.
    void compute(tuzz::LumoEnvironmentErrorSink *) override { note("step"); }
};

class RtdServiceManagerTest : public ::testing::Test {
  protected:
    RtdServiceManagerTest()
    : d_timers(std::make_shared<RtdTimers>())
    , d_session(std::make_shared<tucp::TestSession>())
    , d_manager(&d_context, &d_disposables,
                [this](std::string_view client,
                       const mejt::SubscriptionIdentity *identity)
                    -> kyrma::ManagedPtr<mefp::SubscriptionManager> {
                    // Noted even when the answer is empty, so a test can tell a factory that gave
                    // nothing from one never asked.
                    d_factoryCalls.push_back(std::string(client));
                    d_identities.push_back(identity);
                    if (!d_factoryGives) {
                        return nullptr;
                    }
                    return kyrma::ManagedPtrUtil::make<Source>(nullptr,
                                                               "factory");
                },
                [] { return std::int64_t(1700000000); },
                [] { return kemt::Datetime(2024, 1, 2, 3, 4, 5); },
                [] { return kyrs::TimeInterval(1, 0); }, d_timers, nullptr)
    {
        installRtdHook();
        g_rtdLog = &d_log;
    }
    // The hook outlives the fixture; clearing the pointer keeps it from writing to a destroyed
    // log.
    ~RtdServiceManagerTest() override { g_rtdLog = nullptr; }

    std::shared_ptr<tuzz::LumoEnvironment> newEnvironment()
    {
        return std::make_shared<tuzz::LumoEnvironment>(
            tuzz::LumoEnvironment::Config());
    }

    // The session's lines and the hook's, in one order.
    void record(int level)
    {
        d_context.setRecording(level, d_session);
    }
    Lines sessionLog() { return d_session->writer().log(); }

    mejpi::TestContext                        d_context;
    RtdDisposables                            d_disposables;
    std::shared_ptr<RtdTimers>                d_timers;
    std::shared_ptr<tucp::TestSession>        d_session;
    Lines                                     d_log;
    std::vector<std::string>                  d_factoryCalls;
    std::vector<const mejt::SubscriptionIdentity *> d_identities;
    bool                                      d_factoryGives = true;
    // Last member, so it is destroyed first, while the context, disposables and logs it was given
    // still exist.
    mejrtd::RtdServiceManager                 d_manager;
};

TEST_F(RtdServiceManagerTest, WithoutSessionAPlainDriverAndTheFactorysSource)
{
    mejt::SubscriptionIdentity             identity;
    std::shared_ptr<tuzz::LumoEnvironment> env = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable>    driver =
        d_manager.createEnvironment(env, &identity, 17);
    ASSERT_TRUE(driver);
    EXPECT_EQ(nullptr,
              dynamic_cast<mejrtd::SerializableLumoEnvironment *>(driver.get()));
    EXPECT_NE(nullptr, dynamic_cast<meji::LumoEnvironment *>(driver.get()));
    EXPECT_EQ(Lines{"interval 17 250"}, d_timers->d_log);
    EXPECT_EQ(1u, d_disposables.d_set.count(driver.get()));
    EXPECT_EQ(std::vector<std::string>{"meju-datalayer"}, d_factoryCalls);
    EXPECT_EQ(&identity, d_identities.front()) << "handed on unchanged";
    EXPECT_EQ("mon", std::string(env->rtdManagerName()));
    ASSERT_EQ("factory", Source::s_last->d_name);

    // Every event dispatched to the environment runs inside the hook once.
    Source::s_last->deliverStarted();
    // The fixture gives the manager no target dispatcher, so events run at once and the log can be
    // read right after a delivery.
    EXPECT_EQ((Lines{"hook 0 enter", "hook 0 exit"}), d_log);

    // Releasing the driver alone stops the timer and unregisters the driver, though `env` is still
    // held.
    driver.reset();
    EXPECT_EQ((Lines{"interval 17 250", "cancel 17 1"}), d_timers->d_log);
    EXPECT_TRUE(d_disposables.d_set.empty());
}

TEST_F(RtdServiceManagerTest, AnEmptyFactoryAnswerGivesTheNullSource)
{
    d_factoryGives = false;
    // Cleared so that a source left from an earlier test is not taken for one made here.
    Source::s_last = nullptr;
    std::shared_ptr<tuzz::LumoEnvironment> env    = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable>    driver =
        d_manager.createEnvironment(env, nullptr, 5);
    EXPECT_EQ(1u, d_factoryCalls.size());
    EXPECT_EQ(nullptr, d_identities.front());
    EXPECT_EQ(nullptr, Source::s_last);
    EXPECT_EQ("mon", std::string(env->rtdManagerName()))
        << "the environment still has its manager";
}

TEST_F(RtdServiceManagerTest, AnOverrideServesLaterEnvironmentsUntilItsOwnerGoes)
{
    auto first = std::make_unique<OverrideOwner>(&d_manager, "first");
    std::shared_ptr<tuzz::LumoEnvironment> a = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable> da = d_manager.createEnvironment(a, nullptr, 7);
    EXPECT_TRUE(d_factoryCalls.empty()) << "the factory is not called";
    EXPECT_EQ(std::vector<int>{7}, first->d_override.d_nodes);
    Source *sourceOfA = Source::s_last;
    EXPECT_EQ("first", sourceOfA->d_name);

    // A second override changes only environments made after it.
    OverrideOwner second(&d_manager, "second");
    std::shared_ptr<tuzz::LumoEnvironment> b = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable> db = d_manager.createEnvironment(b, nullptr, 8);
    EXPECT_EQ(std::vector<int>{8}, second.d_override.d_nodes);
    EXPECT_EQ(std::vector<int>{7}, first->d_override.d_nodes);

    // The first owner going does not take out the second's override.
    first.reset();
    EXPECT_EQ(&second.d_override, d_manager.serviceOverride());

    second.dispose();
    EXPECT_EQ(nullptr, d_manager.serviceOverride());
    std::shared_ptr<tuzz::LumoEnvironment> c = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable> dc = d_manager.createEnvironment(c, nullptr, 9);
    // One call in all: `a` and `b` were served by overrides, only `c` reached the factory.
    EXPECT_EQ(1u, d_factoryCalls.size()) << "with the owner gone, the factory";
    EXPECT_EQ(std::vector<int>{8}, second.d_override.d_nodes);
}

TEST_F(RtdServiceManagerTest, AnOverrideIsNotCalledOnceItsOwnerWasCollected)
{
    {
        // Leaving the block destroys the installation first, which takes the override out before
        // it is destroyed.
        OverrideOwner collected(&d_manager, "gone");
    }
    std::shared_ptr<tuzz::LumoEnvironment> env = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable> driver =
        d_manager.createEnvironment(env, nullptr, 3);
    EXPECT_EQ(1u, d_factoryCalls.size());
    EXPECT_EQ("factory", Source::s_last->d_name);
}

TEST_F(RtdServiceManagerTest, AnInstallationMayOutliveTheManager)
{
    // Null arguments are enough here: the manager makes an immediate dispatcher of its own, and
    // the test creates no environment.
    auto manager = std::make_unique<mejrtd::RtdServiceManager>(
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    OverrideOwner owner(manager.get(), "late");
    // Destroys the only shared pointer to the slot, so the owner's weak pointer expires and
    // `dispose` skips `removeOverride`.
    manager.reset();
    owner.dispose();  // must not touch the destroyed manager
}

TEST_F(RtdServiceManagerTest, RecordingDriversRecordEachTickAndEachStepByLevel)
{
    struct Case {
        // Level 2 records as kind 0 and level 3 as kind 5; level 1 has a session and a recording
        // driver but writes no record.
        int   level;
        int   kind;  // -1: nothing recorded
    } cases[] = {{2, 0}, {3, 5}, {1, -1}};
    for (const Case &c : cases) {
        record(c.level);
        // One session serves all three cases, so the lines of the previous one are dropped first.
        d_session->writer().clear();
        std::shared_ptr<tuzz::LumoEnvironment> env = newEnvironment();
        Step step;
        auto handle = env->addComputable(&step);
        kyrma::ManagedPtr<mejp::Disposable> driver =
            d_manager.createEnvironment(env, nullptr, 21);
        ASSERT_NE(nullptr, dynamic_cast<mejrtd::SerializableLumoEnvironment *>(
                               driver.get()));
        d_log.clear();
        // One tick, read in pairs: the outer enter and exit are the compute pass, the first inner
        // pair is the step after the clocks, the second the one after the computable.
        d_timers->fireLast();
        // The end-of-compute step after the clocks and after the computable.
        EXPECT_EQ((Lines{"hook 0 enter", "hook 0 enter", "hook 0 exit", "step",
                         "hook 0 enter", "hook 0 exit", "hook 0 exit"}),
                  d_log)
            << "level " << c.level;
        Lines expected;
        if (c.kind >= 0) {
            const std::string k = std::to_string(c.kind);
            // The two step records lie inside the compute record, so its "end call" comes last:
            // three begins and three ends.
            expected = {"begin 21 lumo_compute " + k,
                        "begin 21 lumo_compute_end " + k, "end call",
                        "begin 21 lumo_compute_end " + k, "end call",
                        "end call"};
        }
        EXPECT_EQ(expected, sessionLog()) << "level " << c.level;

        // The recorder observes the subscription traffic.
        d_session->writer().clear();
        Source::s_last->deliverStarted();
        if (c.kind >= 0) {
            EXPECT_EQ((Lines{"begin 21 monStart " + std::to_string(c.kind),
                             "end call"}),
                      sessionLog());
        }
        else {
            EXPECT_TRUE(sessionLog().empty());
        }
        // `step` is destroyed before `env`, so the environment has to let go of it first.
        env->removeComputable(handle);
    }
}

TEST_F(RtdServiceManagerTest, DisposeTurnsTheRecordingOff)
{
    record(2);
    std::shared_ptr<tuzz::LumoEnvironment> env = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable>    driver =
        d_manager.createEnvironment(env, nullptr, 4);
    driver->dispose();
    d_session->writer().clear();
    // Called directly, as the timer is cancelled; the call is virtual and still reaches the
    // recording `compute`, which has no session by now.
    static_cast<meji::LumoEnvironment *>(
        static_cast<mejrtd::SerializableLumoEnvironment *>(driver.get()))
        ->compute();
    EXPECT_TRUE(sessionLog().empty());
    EXPECT_EQ((Lines{"interval 4 250", "cancel 4 1"}), d_timers->d_log);
}

TEST_F(RtdServiceManagerTest, AComputeStepCallbackReplacesTheStepRecord)
{
    record(2);
    int replayed = 0;
    d_manager.setComputeStepCallback([&replayed] { ++replayed; });
    std::shared_ptr<tuzz::LumoEnvironment> env = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable>    driver =
        d_manager.createEnvironment(env, nullptr, 6);
    d_session->writer().clear();
    d_timers->fireLast();
    // No computable was added, so the tick has a single step, the one after the clocks.
    EXPECT_EQ(1, replayed);
    EXPECT_EQ((Lines{"begin 6 lumo_compute 0", "end call"}), sessionLog())
        << "no lumo_compute_end";
}

TEST_F(RtdServiceManagerTest, AStepAfterTheDriverWentRecordsNothing)
{
    record(2);
    std::shared_ptr<tuzz::LumoEnvironment> env = newEnvironment();
    kyrma::ManagedPtr<mejp::Disposable>    driver =
        d_manager.createEnvironment(env, nullptr, 6);
    // The environment keeps the driver's step callback, whose weak flag has now expired.
    driver.reset();
    d_session->writer().clear();
    env->compute();  // the model still holds the environment
    EXPECT_TRUE(sessionLog().empty());
}

// The wrapper's bracket, with a session, around each dispatched event.
TEST(TimeAccountingCallbackWrapperTest, BracketsAreClosedBeforeTheNextOpens)
{
    Lines log;
    g_rtdLog = &log;
    installRtdHook();
    auto session = std::make_shared<tucp::TestSession>();
    {
        // Level 3 records with kind 5, and 8 is the node id seen in each begin line.
        mejrtd::TimeAccountingCallbackWrapper wrapper(session, 3, 8);
        {
            kyrma::ManagedPtr<void> guard = wrapper.enter();
            EXPECT_EQ(Lines{"hook 0 enter"}, log);
        }
        EXPECT_EQ((Lines{"hook 0 enter", "hook 0 exit"}), log);
        EXPECT_EQ((Lines{"begin 8 RtdDispatchCallback 5", "end call"}),
                  session->writer().log());
        kyrma::ManagedPtr<void> kept = wrapper.enter();
        // `release` gives up the guard without running its deleter.
        kept.release();  // a bracket left open is closed by the next
        log.clear();
        session->writer().clear();
        kyrma::ManagedPtr<void> next = wrapper.enter();
        EXPECT_EQ((Lines{"hook 0 exit", "hook 0 enter"}), log);
        // The old record ends before the new one begins, so two dispatch records do not nest.
        EXPECT_EQ((Lines{"end call", "begin 8 RtdDispatchCallback 5"}),
                  session->writer().log());
        // Without this the guard would close the bracket itself, before the wrapper's destructor
        // could.
        next.release();
    }
    // The wrapper's destruction closes the open one.
    EXPECT_EQ("hook 0 exit", log.back());
    EXPECT_EQ("end call", session->writer().log().back());
    // `log` is about to go out of scope, and the hook stays installed.
    g_rtdLog = nullptr;
}

}  // namespace
