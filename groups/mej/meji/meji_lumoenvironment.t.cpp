/*
 * Tests the driver's life from construction to destruction, and the environment creator. Fake
 * timers and a fake context record the calls they get, and a test plays a tick by calling the
 * stored callback itself, so nothing depends on real time. Copies of a callback kept past the
 * driver's end stand for ticks that arrive late. One test puts the real timer adapter between
 * driver and host to see what a tick records, and the last two check the registered names and the
 * shared ownership of the zone cache.
 */
#include <meji_lumoenvironment.h>

#include <meji_timerserviceadapter.h>

#include <mefp_timerservice.h>
#include <tucp_testsession.h>

#include <mejp_disposablecontext.h>
#include <mejp_timerservice.h>

#include <ryhf_functionvariables.h>
#include <ryhqiv_clockvariables.h>

#include <tuzz_lumoenvironmentcomputable.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// The context's timer service: keeps the callbacks so a test fires them.
class DriverTimers : public mejp::TimerService {
  public:
    void cancel(int instance, int id) override
    {
        d_log.push_back("cancel " + std::to_string(instance) + " "
                        + std::to_string(id));
        // Drops the stored callback, so a test that wants a late tick must copy it before the
        // cancel.
        d_callbacks.erase(id);
    }
    int setInterval(int instance, const Callback &callback, int ms) override
    {
        d_log.push_back("interval " + std::to_string(instance) + " "
                        + std::to_string(ms));
        // The id is raised before use: with `d_next` starting at 40, the first timer gets 41, the
        // id the tests expect.
        d_callbacks[++d_next] = callback;
        return d_next;
    }
    int setTimeout(int, const Callback &, int) override { return -1; }

    // `at` throws for a cancelled or unknown id, so firing a dead timer fails the test instead of
    // passing silently.
    void fire(int id) { d_callbacks.at(id)(); }

    Lines                   d_log;
    std::map<int, Callback> d_callbacks;
    int                     d_next = 40;
};

// The set shows who is registered now; the counter grows on both calls, so a test can tell that no
// further call was made.
class Disposables : public mejp::DisposableContext {
  public:
    void registerDisposable(mejp::Disposable *d) override
    {
        d_set.insert(d);
        ++d_calls;
    }
    void unregisterDisposable(mejp::Disposable *d) override
    {
        d_set.erase(d);
        ++d_calls;
    }
    std::set<mejp::Disposable *> d_set;
    int                          d_calls = 0;
};

// Counts the compute passes that reach the environment's computables.
struct Counter : tuzz::LumoEnvironmentComputable {
    void compute(tuzz::LumoEnvironmentErrorSink *) override { ++d_count; }
    int  d_count = 0;
};

// A driver whose compute is counted, to prove the tick goes through the
// virtual slot.
class CountingDriver : public meji::LumoEnvironment {
  public:
    using meji::LumoEnvironment::LumoEnvironment;
    void compute() override
    {
        ++d_overridden;
        // Passes on to the base, so the environment's own pass still runs and both counters can be
        // compared.
        meji::LumoEnvironment::compute();
    }
    int d_overridden = 0;
};

// The date and time differ from the UTC value below, so mixing up the two clocks would show in the
// date variables.
const kemt::Datetime k_LOCAL(2023, 3, 4, 5, 6, 7);
// 2021-06-15 00:00:00 UTC.
const std::int64_t k_UTC = 1623715200;

class LumoEnvironmentDriverTest : public ::testing::Test {
  protected:
    LumoEnvironmentDriverTest()
    : d_timers(std::make_shared<DriverTimers>())
    , d_environment(std::make_shared<tuzz::LumoEnvironment>(
          tuzz::LumoEnvironment::Config()))
    {
    }

    // Gives the driver all three clocks with fixed values, plus the shared timers and environment
    // of the fixture.
    std::unique_ptr<CountingDriver> makeDriver(int instance)
    {
        return std::make_unique<CountingDriver>(
            &d_context, d_environment, [] { return k_UTC; },
            [] { return k_LOCAL; }, [] { return kyrs::TimeInterval(9, 0); },
            d_timers, instance);
    }

    Disposables                            d_context;
    std::shared_ptr<DriverTimers>          d_timers;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;
};

TEST_F(LumoEnvironmentDriverTest, ConstructionRegistersSetsTheTimerAndTheClocks)
{
    std::unique_ptr<CountingDriver> driver = makeDriver(12);
    // One line only: a single interval for instance 12 at 250 ms.
    EXPECT_EQ(Lines{"interval 12 250"}, d_timers->d_log);
    EXPECT_EQ(41, driver->timerId());
    EXPECT_EQ(1u, d_context.d_set.count(driver.get()));

    ryhqiv::Neighborhood &n = d_environment->neighborhood();
    // Before any tick: the date variables already follow the clocks.
    EXPECT_EQ(kemt::Date(2023, 3, 4), n.currentDateVariable()->date());
    EXPECT_EQ(kemt::Date(2021, 6, 15), n.utcDateVariable()->date());
    EXPECT_EQ(kyrs::TimeInterval(9, 0), n.clock()());
    EXPECT_EQ(k_UTC, n.utcVariable()->clock()());
}

TEST_F(LumoEnvironmentDriverTest, EachTickRunsOneComputePassThroughTheVirtualSlot)
{
    Counter counter;
    // The computable is a local while the environment belongs to the fixture, so it is taken out
    // again before the test ends.
    auto    handle = d_environment->addComputable(&counter);
    std::unique_ptr<CountingDriver> driver = makeDriver(5);
    d_timers->fire(driver->timerId());
    d_timers->fire(driver->timerId());
    // The override counts the calls through the virtual slot, the computable counts the passes
    // behind it; equal numbers show that each tick made exactly one pass.
    EXPECT_EQ(2, driver->d_overridden);
    EXPECT_EQ(2, counter.d_count);
    d_environment->removeComputable(handle);
}

TEST_F(LumoEnvironmentDriverTest, DisposeCancelsOnceAndDestructionLeavesTheContextAlone)
{
    std::unique_ptr<CountingDriver> driver = makeDriver(7);
    const int                       id     = driver->timerId();
    // A copy, because the cancel inside `dispose` erases the stored one.
    DriverTimers::Callback          tick   = d_timers->d_callbacks.at(id);
    driver->dispose();
    EXPECT_EQ(-1, driver->timerId());
    EXPECT_EQ((Lines{"interval 7 250", "cancel 7 41"}), d_timers->d_log);
    // Taken after `dispose`, so the comparison below covers only what the destructor does.
    const int calls = d_context.d_calls;
    driver.reset();
    EXPECT_EQ(calls, d_context.d_calls) << "the context is not called again";
    EXPECT_EQ(2u, d_timers->d_log.size()) << "the timer is not cancelled again";
    tick();  // a firing that was already on its way runs nothing
}

TEST_F(LumoEnvironmentDriverTest, DestructionUnregistersCancelsAndStopsTicks)
{
    std::unique_ptr<CountingDriver> driver = makeDriver(3);
    // Copied before destruction, which cancels the timer and erases the map's entry.
    DriverTimers::Callback tick = d_timers->d_callbacks.at(driver->timerId());
    driver.reset();
    EXPECT_TRUE(d_context.d_set.empty());
    EXPECT_EQ((Lines{"interval 3 250", "cancel 3 41"}), d_timers->d_log);
    // Only the fixture's own share is left. The timer callback does not count here, since it holds
    // the validator and not the environment.
    EXPECT_EQ(1, d_environment.use_count()) << "the driver let go of it";
    // The copied callback keeps the validator alive, finds it invalid and returns without touching
    // the destroyed driver.
    tick();
}

// The application's timers under the context's timer service adapter.
class DriverHostTimers : public mefp::TimerService {
  public:
    void cancel(int) override {}
    // Keeps only the latest callback and period, which is enough for the one interval this test
    // sets.
    int  setInterval(const Callback &callback, int ms) override
    {
        d_callback = callback;
        d_ms       = ms;
        return 1;
    }
    int setTimeout(const Callback &, int) override { return -1; }

    Callback d_callback;
    int      d_ms = 0;
};

TEST(LumoEnvironmentDriverRecording, EachTickIsRecordedAsAnIntervalFiringOf250)
{
    DriverHostTimers host;
    auto             adapter = std::make_shared<meji::TimerServiceAdapter>(
        2, &host, [] { return std::int64_t(1); }, [] { return k_LOCAL; },
        [] { return kyrs::TimeInterval(0, 0); });
    auto session = std::make_shared<tucp::TestSession>();
    adapter->attachDebugSession(session, 2);
    auto environment = std::make_shared<tuzz::LumoEnvironment>(
        tuzz::LumoEnvironment::Config());
    Counter counter;
    auto    handle = environment->addComputable(&counter);
    {
        // No context and three empty clocks: the driver must work with the timer service alone.
        meji::LumoEnvironment driver(nullptr, environment, nullptr, nullptr,
                                     nullptr, adapter, 9);
        EXPECT_EQ(250, host.d_ms);
        // Drops what was recorded during setup, so that index 0 below is the first line of the
        // firing.
        session->writer().clear();
        host.d_callback();
        EXPECT_EQ(1, counter.d_count);
        const Lines &log = session->writer().log();
        // An assertion that ends the test, because the three lookups after it would read past the
        // end of a shorter log.
        ASSERT_LE(3u, log.size());
        EXPECT_EQ("begin 2 interval 0", log[0]);
        EXPECT_EQ("int 'instance' 9", log[1]);
        EXPECT_EQ("int 'ms' 250", log[2]);
    }
    // The driver is gone by now, so its destructor could still cancel through the adapter before
    // the shutdown below.
    environment->removeComputable(handle);
    adapter->shutdown();
}

TEST(LumoEnvironmentUtilTest, CreateRegistersSixOrTenFunctionVariables)
{
    // Only its presence matters here: it decides whether the four format names are registered.
    const ryhf::NumberFormatter formatter =
        [](char *, const char *, double *, int) { return false; };
    for (bool withFormats : {false, true}) {
        // An empty pointer, so this also shows that the functions are registered without a zone
        // cache.
        auto zones = std::shared_ptr<koftzo::ZoneinfoCache>();
        kyrma::ManagedPtr<tuzz::LumoEnvironment> environment =
            meji::LumoEnvironmentUtil::create(
                zones,
                withFormats ? std::optional<ryhf::NumberFormatter>(formatter)
                            : std::nullopt,
                [](std::string *zone) { *zone = "Europe/London"; },
                tuzz::LumoEnvironment::Config());
        ASSERT_TRUE(environment);
        const rywqiv::Namespace &names =
            environment->neighborhood().namespaces();
        const rywqiv::Namespace::Id root =
            environment->neighborhood().rootNamespaceId();
        int found = 0;
        for (const std::string *name : ryhf::FunctionVariables::s_NAMES) {
            // Each comparison adds 1 for a name found in the root namespace. The list holds all
            // possible names, so the sum is 6 without a formatter and 6 + 4 = 10 with one.
            found += names.lookupVariable(root, {}, *name) != nullptr;
        }
        EXPECT_EQ(withFormats ? 10 : 6, found);
        EXPECT_EQ(withFormats,
                  names.lookupVariable(root, {}, "numformat") != nullptr);
        EXPECT_NE(nullptr, environment->countdown())
            << "the environment is made from the given settings";
    }
}

TEST(LumoEnvironmentUtilTest, TheResultUsesTheGivenSettingsAndKeepsItsShareOfZones)
{
    tuzz::LumoEnvironment::Config config;
    config.countdownVersion = 7;  // no countdown
    // The pointer is null but still has a deleter and thus a use count of 1, which lets the test
    // count shares without building a cache. A default-made pointer would report 0.
    auto zones = std::shared_ptr<koftzo::ZoneinfoCache>(
        static_cast<koftzo::ZoneinfoCache *>(nullptr),
        [](koftzo::ZoneinfoCache *) {});
    kyrma::ManagedPtr<tuzz::LumoEnvironment> environment =
        meji::LumoEnvironmentUtil::create(zones, std::nullopt,
                                          [](std::string *) {}, config);
    EXPECT_EQ(nullptr, environment->countdown());
    // One share here and one in the holder behind the result; releasing the result brings the
    // count back to 1.
    EXPECT_EQ(2, zones.use_count());
    environment.reset();
    EXPECT_EQ(1, zones.use_count());
}

}  // namespace
