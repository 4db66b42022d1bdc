/*
 * Runs the script-facing timer adapter against two kinds of timer service. With a real
 * mefm::VundTimerService, events arrive from another thread, and pumpUntil alternates between
 * running queued events and waiting for more. With the environment's own fake service, fire queues
 * an event and env.pump runs it, so a test can place a cancel or a collection exactly between the
 * two. Script variables declared with var stay global, which lets later evaluate calls read what
 * callbacks have done. Tests that count log messages install an observer and a logger manager
 * before the environment exists.
 */
#include <gaxa_timerserviceadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <mefm_vundtimerservice.h>
#include <zu3i_engine.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace {

// The outcome of the expression `script`: its value as a string, or
// "threw " and the message of the error it raised.
std::string attempt(gaxm::ScriptEnvironmentTestUtil &env,
                    const std::string               &script)
{
    // The script is pasted inside String(...), so it must be one expression with no trailing
    // semicolon. A member that returns nothing shows here as "null", while the same call passed
    // straight to evaluate shows as "[nil]".
    return env.evaluate("(function () { try { return String(" + script
                        + "); } catch (e) { return 'threw ' + e.message; } "
                          "})()");
}

using Clock = std::chrono::steady_clock;

// Generous: the timers are real and the machine may be busy.
const std::chrono::seconds k_LIMIT(20);

// Lets records down to TRACE through to the observer. The adapter reports a dropped event at
// DEBUG, so a stricter level here would hide the message that the tests count.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Runs the events that other threads queue, as the script thread does,
// until `script` evaluates to `expected`; false after `k_LIMIT`.
bool pumpUntil(gaxm::ScriptEnvironmentTestUtil &env,
               const std::string               &script,
               const std::string               &expected)
{
    // The deadline is fixed once, so a stream of unrelated events cannot extend the wait.
    const Clock::time_point end = Clock::now() + k_LIMIT;
    // Pumping and evaluating come before the deadline check: a condition that already holds
    // succeeds without waiting, and an event that arrives during the last wait still gets its
    // chance.
    for (;;) {
        env.pump();
        if (env.evaluate(script) == expected) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            return false;
        }
        // Waiting does not run the event; the pump at the top of the loop does. The cast
        // truncates, so 2.4 ms left becomes 2 ms, and the loop then goes round again until the
        // deadline is really reached.
        env.dispatcher().waitForEvent(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    }
}

// Counts whole-message matches; a record with any additional text is not counted.
int count(const kivl_TestObserver &observer, const std::string &message)
{
    const std::vector<std::string> messages = observer.messages();
    return int(std::count(messages.begin(), messages.end(), message));
}

// Selects the services behind application.timerService and application.reliableTimerService. The
// options hold plain pointers, so the caller's services must outlive the environment built from
// them.
gaxm::ScriptEnvironmentTestUtil::Options realTimers(mefp::TimerService *timers,
                                                    mefp::TimerService *reliable)
{
    gaxm::ScriptEnvironmentTestUtil::Options options;
    options.d_timerService         = timers;
    options.d_reliableTimerService = reliable;
    return options;
}

TEST(TimerServiceAdapterTest, OneShotAndRepeatingTimersRunOnTheScriptThread)
{
    // Declared before the environment and so destroyed after it, because the adapter only borrows
    // the service.
    mefm::VundTimerService          timers;
    gaxm::ScriptEnvironmentTestUtil env(realTimers(&timers, nullptr));
    EXPECT_EQ("Native$TimerServiceAdapter",
              env.evaluate("Object.getPrototypeOf(application.timerService)"
                           ".constructor.name"));
    // The tick function cancels itself during its third run. Any tick event already queued by then
    // carries the serial of a cancelled timer and is dropped, so ticks stays at 3.
    EXPECT_EQ("[nil]",
              env.evaluate("var t = application.timerService;"
                           "var once = 0, ticks = 0;"
                           "t.setTimeout(function () { ++once; }, 1);"
                           "var tick = function () {"
                           "  if (++ticks === 3) { t.cancel(tick); }"
                           "};"
                           "t.setInterval(tick, 1)"));
    // The comparison is exact: a fourth tick would give "1 4", which can never become "1 3" again.
    ASSERT_TRUE(pumpUntil(env, "once + ' ' + ticks", "1 3"));
    // Both entries are gone: each function may be scheduled again.
    EXPECT_EQ("[nil]", env.evaluate("t.setInterval(tick, 1000000)"));
    // A delay of 1000000 ms is over 16 minutes, so this timer cannot fire during the test and the
    // cancel meets a running timer.
    EXPECT_EQ("[nil]", env.evaluate("t.cancel(tick)"));
}

// The runs go 1, 2, 3, with the first two scheduling the next. Were the entry erased only after
// the function returned, the inner setTimeout would be refused as already in use and runs would
// stay at 1.
TEST(TimerServiceAdapterTest, RescheduledFromItsOwnCallback)
{
    mefm::VundTimerService          timers;
    gaxm::ScriptEnvironmentTestUtil env(realTimers(&timers, nullptr));
    env.evaluate("var t = application.timerService, runs = 0;"
                 "var f = function () {"
                 "  if (++runs < 3) { t.setTimeout(f, 0); }"
                 "};"
                 "t.setTimeout(f, 0)");
    ASSERT_TRUE(pumpUntil(env, "runs", "3"));
}

TEST(TimerServiceAdapterTest, CancelBeforeAndAfterTheEventWasQueued)
{
    kivl_TestObserver               observer;
    // The manager is given the observer's address, so the observer is declared first and outlives
    // it.
    kivl_LoggerManager              manager(&observer, everyRecord());
    mefm::VundTimerService          timers;
    gaxm::ScriptEnvironmentTestUtil env(realTimers(&timers, nullptr));

    // Before: cancelled long before it is due; a later timer shows that
    // time has passed.
    env.evaluate("var t = application.timerService, ran = [];"
                 "var early = function () { ran.push('early'); };"
                 "t.setTimeout(early, 5000); t.cancel(early);"
                 "t.setTimeout(function () { ran.push('later'); }, 50)");
    ASSERT_TRUE(pumpUntil(env, "ran.join()", "later"));

    // After: the timer has fired and its event waits in the queue.
    env.evaluate("var queued = function () { ran.push('queued'); };"
                 "t.setTimeout(queued, 0)");
    // Only waits for the event to be queued. Using pumpUntil here would run the function before
    // the cancel below could reach it.
    ASSERT_TRUE(env.dispatcher().waitForEvent(k_LIMIT));
    env.evaluate("t.cancel(queued)");
    // The cancel does not take the event out of the queue. It is still delivered and counted by
    // pump, and is discarded only when the adapter compares serials.
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("later", env.evaluate("ran.join()"));
    // Exactly one drop: the early timer was cancelled before it fired, so it never queued an
    // event.
    EXPECT_EQ(1, count(observer, "Dropping canceled timer event."));
    // The cancel of the queued timer found its entry, since a one-shot entry goes when its event
    // is handled, not when the service fires.
    EXPECT_EQ(0, count(observer, "Cancel with invalid callback"));
}

TEST(TimerServiceAdapterTest, StaleEventOfAReplacedTimerIsDropped)
{
    // The fake service fires on demand, so the race is set up exactly.
    kivl_TestObserver               observer;
    kivl_LoggerManager              manager(&observer, everyRecord());
    gaxm::ScriptEnvironmentTestUtil env;
    env.evaluate("var t = application.timerService, runs = 0;"
                 "var f = function () { ++runs; };"
                 "t.setTimeout(f, 5)");
    // Timer ids of the fake service start at 1 in order of scheduling, while timers() is indexed
    // from 0: id 1 is timers()[0].
    ASSERT_TRUE(env.timerService().fire(1));  // event queued
    // Cancelled and scheduled again, as a repeating timer, before the
    // script thread saw the event.
    env.evaluate("t.cancel(f); t.setInterval(f, 1000)");
    EXPECT_EQ(1, env.pump());
    // The event carries the first timer's serial, but the function's entry now belongs to the
    // second. A lookup by function alone would run it here and, as the event is a one-shot's,
    // erase the interval's entry.
    EXPECT_EQ("0", env.evaluate("runs"));
    EXPECT_EQ(1, count(observer, "Dropping canceled timer event."));
    // The new timer still has its entry: cancel stops it.
    ASSERT_EQ(2u, env.timerService().timers().size());
    EXPECT_FALSE(env.timerService().timers()[1].d_cancelled);
    env.evaluate("t.cancel(f)");
    // Cancelled timers stay in the list with their flag set, so the indexes of later ones do not
    // shift.
    EXPECT_TRUE(env.timerService().timers()[1].d_cancelled);
    EXPECT_EQ(0, count(observer, "Cancel with invalid callback"));
    // Its own events run the function.
    env.evaluate("t.setInterval(f, 7)");
    // The interval of 7 ms is the third timer scheduled, hence id 3. It is fired twice before
    // pumping to show that a repeating timer keeps its entry between events.
    ASSERT_TRUE(env.timerService().fire(3));
    ASSERT_TRUE(env.timerService().fire(3));
    EXPECT_EQ(2, env.pump());
    EXPECT_EQ("2", env.evaluate("runs"));
}

TEST(TimerServiceAdapterTest, ArgumentsAndRefusals)
{
    kivl_TestObserver               observer;
    kivl_LoggerManager              manager(&observer, everyRecord());
    gaxm::ScriptEnvironmentTestUtil env;
    // The variable h names the same function object as f, and the adapter's table is keyed by the
    // object, not by the variable.
    env.evaluate("var t = application.timerService;"
                 "var f = function () {}, g = function () {};"
                 "var h = f;");
    // The order of the cases matters. The first four must leave no entry behind, or the fifth,
    // which gives f its timer, would be refused. Cancelling g comes before g has a timer, and
    // scheduling g afterwards must still work.
    const struct {
        const char *d_script;
        const char *d_expected;
    } cases[] = {
        {"t.setTimeout(5, 1)",
         "threw Expected: function but received: int from arguments[0]"},
        {"t.setInterval({}, 1)",
         "threw Expected: function but received: Map from arguments[0]"},
        {"t.setTimeout(f)", "threw Type Error: expected 'int', but "
                            "received 'undefined' from arguments[1]"},
        {"t.setTimeout(f, 'x')", "threw Type Error: expected 'int', but "
                                 "received 'string' from arguments[1]"},
        {"t.setTimeout(f, -3)", "null"},
        // One function, one timer: through another variable too.
        {"t.setTimeout(h, 10)", "threw callback already in use"},
        {"t.setInterval(f, 10)", "threw callback already in use"},
        {"t.cancel(42)", "threw Type Error: expected 'object', but "
                         "received 'integer' from arguments[0]"},
        {"t.cancel(g)", "null"},
        {"t.setTimeout(g, 0)", "null"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.d_expected, attempt(env, c.d_script)) << c.d_script;
    }
    // Delays reach the service unchanged; the refused call changed nothing.
    ASSERT_EQ(2u, env.timerService().timers().size());
    // Index 0 is f with -3 and index 1 is g with 0; none of the refused calls reached the service.
    EXPECT_EQ(-3, env.timerService().timers()[0].d_milliseconds);
    EXPECT_FALSE(env.timerService().timers()[0].d_repeating);
    EXPECT_FALSE(env.timerService().timers()[0].d_cancelled);
    EXPECT_EQ(0, env.timerService().timers()[1].d_milliseconds);
    // This comes from t.cancel(g) alone, since t.cancel(42) fails while its argument is converted,
    // before the adapter looks for an entry.
    EXPECT_EQ(1, count(observer, "Cancel with invalid callback"));
}

// Each service has an adapter with a table of its own, so the rule of one timer per function
// applies per adapter. Both timers are one-shot, so runs ends at 2.
TEST(TimerServiceAdapterTest, OneFunctionOnBothServices)
{
    mefm::VundTimerService          timers;
    mefm::VundTimerService          reliable;
    gaxm::ScriptEnvironmentTestUtil env(realTimers(&timers, &reliable));
    env.evaluate("var runs = 0, f = function () { ++runs; };"
                 "application.timerService.setTimeout(f, 1);"
                 "application.reliableTimerService.setTimeout(f, 1)");
    ASSERT_TRUE(pumpUntil(env, "runs", "2"));
}

TEST(TimerServiceAdapterTest, CallbacksAreKeptAliveAndErrorsStayInside)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // Nothing but the adapter refers to the function.
    env.evaluate("var runs = 0; application.timerService.setInterval("
                 "function () { ++runs; throw new Error('inside'); }, 5)");
    // Collecting before the first firing is the point: if the adapter did not keep the function
    // alive, the events below would have nothing to run.
    env.collectGarbage();
    ASSERT_TRUE(env.timerService().fire(1));
    ASSERT_TRUE(env.timerService().fire(1));
    // Both events are handled although the first run throws, so the error neither leaves the pump
    // nor removes the interval's entry.
    EXPECT_EQ(2, env.pump());
    EXPECT_EQ("2", env.evaluate("runs"));  // still repeating after a throw
}

TEST(TimerServiceAdapterTest, DisposeCancelsEverythingAndDropsQueuedEvents)
{
    mefm::VundTimerService          timers;
    gaxm::ScriptEnvironmentTestUtil env;
    // Made directly instead of taken from the application object, so that the test holds the
    // adapter and decides when it is disposed. The null registry means that nobody else is asked
    // to dispose it.
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        gaxa::TimerServiceAdapter::create(&env.engine(), nullptr, &timers,
                                          &env.dispatcher(), nullptr);
    auto *adapter =
        dynamic_cast<gaxa::TimerServiceAdapter *>(object->hostedObject());
    ASSERT_NE(nullptr, adapter);
    env.setGlobal("t", object.get());
    env.evaluate("var runs = 0;"
                 "t.setInterval(function () { ++runs; }, 1);"
                 "t.setTimeout(function () { ++runs; }, 1000000)");
    EXPECT_EQ(2, adapter->numTimers());
    // Makes sure that at least one interval event is in the queue when dispose runs; otherwise the
    // check on runs would prove nothing about queued events.
    ASSERT_TRUE(env.dispatcher().waitForEvent(k_LIMIT));
    adapter->dispose();
    adapter->dispose();  // idempotent
    EXPECT_EQ(0, adapter->numTimers());
    // The number of events is not checked, because the 1 ms interval may have queued several
    // before dispose stopped it.
    env.pump();
    EXPECT_EQ("0", env.evaluate("runs"));
    // The script object is still reachable through t, but calls on it are refused once its adapter
    // is disposed.
    EXPECT_EQ("threw The object has already been garbage collected.",
              attempt(env, "t.setTimeout(function () {}, 1)"));
}

TEST(TimerServiceAdapterTest, CollectedAdapterNeverRunsItsQueuedEvent)
{
    gaxm::ScriptEnvironmentTestUtil env;
    bool                            collected = false;
    // Declared outside the block so that the weak reference, and with it the callback that sets
    // the flag, outlasts the strong handle.
    kyrma::ManagedPtr<zukp::ScriptObject> watch;
    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::TimerServiceAdapter::create(&env.engine(), nullptr,
                                              &env.timerService(),
                                              &env.dispatcher(), nullptr);
        watch = env.engine().makeWeakReference(object.get(),
                                               [&] { collected = true; });
        env.setGlobal("t", object.get());
        // Clearing t drops the script's reference and the end of the block drops the C++ one. Both
        // must go before the collector may take the adapter.
        env.evaluate("var runs = 0;"
                     "t.setTimeout(function () { ++runs; }, 5); t = null;");
    }
    ASSERT_TRUE(env.timerService().fire(1));
    // The event is queued while the adapter still exists; the collection below shows that a queued
    // event does not keep the adapter alive.
    EXPECT_EQ(1, env.dispatcher().numQueued());
    env.collectGarbage();
    ASSERT_TRUE(collected);
    EXPECT_TRUE(env.timerService().timers()[0].d_cancelled);  // by dispose
    // The event outlives the adapter in the application's queue and is still counted, but its
    // detached dispatcher keeps it from reaching the function.
    EXPECT_EQ(1, env.pump());
    EXPECT_EQ("0", env.evaluate("runs"));
}

}  // namespace
