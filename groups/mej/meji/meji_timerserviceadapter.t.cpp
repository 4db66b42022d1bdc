/*
 * Checks the timer adapter against a fake application service and a fake replacement, which keep
 * callbacks until a test fires them. A test session logs records as lines of text, and a
 * process-wide scope hook writes its enter and exit lines into the same log, so comparing lines
 * checks contents and order together. The fixture ties session, host and adapter together; tests
 * clear the log after setup and then fire, override or shut down. Two tests run real threads to
 * find out for which firings shutdown waits.
 */
#include <meji_timerserviceadapter.h>

#include <mefp_timerservice.h>
#include <mefu_scopehook.h>

#include <tucp_testsession.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// Where the hook writes; null switches it off, as between fixtures and in the test that fires and
// shuts down on two threads.
tucp::TestSession *g_timerSession = nullptr;

void installTimerHook()
{
    // Each fixture installs its own: the hook is process-wide.
    mefu::ScopeHook::defaultHook() = [](int kind, bool enter, bool) {
        if (g_timerSession) {
            g_timerSession->writer().record("hook " + std::to_string(kind)
                                       + (enter ? " enter" : " exit"));
        }
    };
    mefu::ScopeHook::setInstalled();
}

// The application's timers: keeps the callbacks so a test fires them.
class HostTimers : public mefp::TimerService {
  public:
    void cancel(int id) override
    {
        d_cancelled.push_back(id);
        d_callbacks.erase(id);
    }
    int setInterval(const Callback &callback, int ms) override
    {
        return add(callback, ms);
    }
    int setTimeout(const Callback &callback, int ms) override
    {
        return add(callback, ms);
    }
    // Firing does not remove the callback, not even for a timeout, so a test can fire the same id
    // again after shutdown.
    void fire(int id) { d_callbacks.at(id)(); }

    std::map<int, Callback> d_callbacks;
    std::vector<int>        d_cancelled;
    std::vector<int>        d_delays;

  private:
    int add(const Callback &callback, int ms)
    {
        d_callbacks[++d_next] = callback;
        d_delays.push_back(ms);
        return d_next;
    }
    int d_next = 10;
};

// A replacement service (as timer replay installs): keeps the instance.
class ReplayTimers : public mejp::TimerService {
  public:
    // Only logged: the callback stays in d_callbacks and can still be fired.
    void cancel(int instance, int id) override
    {
        d_log.push_back("cancel " + std::to_string(instance) + " "
                        + std::to_string(id));
    }
    int setInterval(int instance, const Callback &callback, int ms) override
    {
        return add("interval", instance, callback, ms);
    }
    int setTimeout(int instance, const Callback &callback, int ms) override
    {
        return add("timeout", instance, callback, ms);
    }

    Lines                 d_log;
    std::vector<Callback> d_callbacks;

  private:
    int add(const char *kind, int instance, const Callback &callback, int ms)
    {
        d_log.push_back(std::string(kind) + " " + std::to_string(instance)
                        + " " + std::to_string(ms));
        d_callbacks.push_back(callback);
        // Ids start at 101, apart from the host's, which start at 11, so a returned id shows which
        // service took the timer.
        return 100 + int(d_callbacks.size());
    }
};

const kemt::Datetime k_NOW(2024, 5, 6, 7, 8, 9);

class TimerServiceAdapterTest : public ::testing::Test {
  protected:
    // The adapter is declared last and so destroyed first, while the host it points to still
    // exists. No session is attached here, so a test that wants records calls attachDebugSession
    // itself.
    TimerServiceAdapterTest()
    : d_session(std::make_shared<tucp::TestSession>())
    , d_adapter(2, &d_host, [] { return std::int64_t(1700000000); },
                [] { return k_NOW; },
                // 5 s and 1999 ns: recorded as 5000001 microseconds.
                [] { return kyrs::TimeInterval(5, 1999); })
    {
        installTimerHook();
        g_timerSession = d_session.get();
    }
    // Runs before the members go, so the process-wide hook no longer reaches a session about to be
    // destroyed.
    ~TimerServiceAdapterTest() override { g_timerSession = nullptr; }

    const Lines &log() { return d_session->writer().log(); }

    // What a callback adds to the log, to place it among the records.
    std::function<void()> marker(const char *text)
    {
        // Only the pointer is captured, so the text must outlive the callback, as a string literal
        // does.
        return [this, text] { d_session->writer().record(text); };
    }

    // Lets a probe session format the date, so the tests do not depend on its text form. The line
    // wanted is the first one; releasing the writer adds another after it.
    std::string current()
    {
        tucp::TestSession probe;
        probe.argumentWriter()->writeDatetime("current", k_NOW);
        return probe.writer().log().front();
    }

    std::shared_ptr<tucp::TestSession> d_session;
    HostTimers                         d_host;
    meji::TimerServiceAdapter          d_adapter;
};

TEST_F(TimerServiceAdapterTest, FiringsAreRecordedByLevelAndKind)
{
    const std::string current = this->current();
    // A begin line holds the node id, the call name and the function type: 0 at level 2 here, 5
    // for the bare record at level 3. The release line before the callback shows that the argument
    // writer is gone by then, and the end line that the call encloses the callback.
    const Lines full = {"hook 0 enter",         "begin 2 interval 0",
                        "int 'instance' 7",     "int 'ms' 250",
                        "int64 'utc' 1700000000", current,
                        "int64 'monotonic' 5000001", "release",
                        "callback",             "hook 0 exit",
                        "end call"};
    // At levels 0 and 1 the hook still sees the scope and the callback still runs, but no call is
    // recorded.
    struct Case {
        int   level;
        bool  repeating;
        Lines expected;
    } cases[] = {
        {2, true, full},
        {2, false, [&] {
             Lines timeout = full;
             timeout[1]    = "begin 2 timeout 0";
             return timeout;
         }()},
        {3, true,
         {"hook 0 enter", "begin 2 interval 5", "callback", "hook 0 exit",
          "end call"}},
        {3, false,
         {"hook 0 enter", "begin 2 timeout 5", "callback", "hook 0 exit",
          "end call"}},
        {0, true, {"hook 0 enter", "callback", "hook 0 exit"}},
        {1, false, {"hook 0 enter", "callback", "hook 0 exit"}},
    };
    for (const Case &c : cases) {
        meji::TimerServiceAdapter adapter(
            2, &d_host, [] { return std::int64_t(1700000000); },
            [] { return k_NOW; }, [] { return kyrs::TimeInterval(5, 1999); });
        adapter.attachDebugSession(d_session, c.level);
        // Drops the construction record that attaching leaves at levels 2 and 3.
        d_session->writer().clear();
        const int id = c.repeating
                           ? adapter.setInterval(7, marker("callback"), 250)
                           : adapter.setTimeout(7, marker("callback"), 250);
        EXPECT_EQ(250, d_host.d_delays.back());
        d_host.fire(id);
        EXPECT_EQ(c.expected, log()) << "level " << c.level;
        EXPECT_TRUE(adapter.lastReadings().d_hasMonotonic);
        d_session->writer().clear();
    }
}

TEST_F(TimerServiceAdapterTest, AttachRecordsTheConstructionWithTheClocks)
{
    const Lines expected = {"hook 0 enter",
                            "begin 2 TimerService 1",
                            "int64 'utc' 1700000000",
                            current(),
                            "int64 'monotonic' 5000001",
                            "release",
                            "hook 0 exit",
                            "end call"};
    // Construction writes its arguments at both levels, unlike a firing, which has none at level
    // 3.
    for (int level : {2, 3}) {
        d_adapter.attachDebugSession(d_session, level);
        EXPECT_EQ(expected, log()) << "level " << level;
        d_session->writer().clear();
    }
    for (int level : {0, 1}) {
        d_adapter.attachDebugSession(d_session, level);
        EXPECT_EQ((Lines{"hook 0 enter", "hook 0 exit"}), log());
        d_session->writer().clear();
    }
    EXPECT_EQ(1700000000, d_adapter.lastReadings().d_utc);
}

TEST_F(TimerServiceAdapterTest, OverrideTakesLaterTimersAndTheClocks)
{
    const int early = d_adapter.setInterval(4, marker("early"), 10);
    kyrma::ManagedPtr<mejp::TimerService> owned =
                    kyrma::ManagedPtrUtil::make<ReplayTimers>(nullptr);
    // Keeps access after owned is moved into the adapter; it is valid until the next override
    // destroys the replacement.
    ReplayTimers *replay = static_cast<ReplayTimers *>(owned.get());
    d_adapter.attachDebugSession(d_session, 2);
    EXPECT_TRUE(d_adapter.lastReadings().d_hasUtc);
    d_adapter.override(
        std::move(owned),
        [] { return std::int64_t(42); }, [] { return kemt::Datetime(); },
        [] { return kyrs::TimeInterval(0, 1500); });
    // The old clocks' readings are forgotten at once, although the new clocks have not been read
    // yet.
    EXPECT_FALSE(d_adapter.lastReadings().d_hasUtc);
    EXPECT_FALSE(d_adapter.lastReadings().d_hasCurrent);
    EXPECT_FALSE(d_adapter.lastReadings().d_hasMonotonic);
    EXPECT_EQ(42, d_adapter.utcFunction()());
    EXPECT_EQ(1, d_adapter.monotonicFunction()().nanoseconds() / 1000);

    EXPECT_EQ(101, d_adapter.setTimeout(9, marker("replayed"), 30));
    d_adapter.cancel(9, 101);
    EXPECT_EQ((Lines{"timeout 9 30", "cancel 9 101"}), replay->d_log);
    EXPECT_TRUE(d_host.d_cancelled.empty());

    d_session->writer().clear();
    replay->d_callbacks.front()();
    // The same eleven lines as a full level 2 firing: index 2 is the instance, 4 the utc reading,
    // 6 the monotonic one and 8 the callback's marker.
    ASSERT_EQ(11u, log().size());
    EXPECT_EQ("begin 2 timeout 0", log()[1]);
    EXPECT_EQ("int 'instance' 9", log()[2]);
    EXPECT_EQ("int64 'utc' 42", log()[4]);
    EXPECT_EQ("int64 'monotonic' 1", log()[6]);
    EXPECT_EQ("replayed", log()[8]);

    // The timer set before stays with the host and now reads the new clocks.
    d_session->writer().clear();
    d_host.fire(early);
    EXPECT_EQ("int64 'utc' 42", log()[4]);

    // An empty replacement hands later timers back to the host.
    d_adapter.override(kyrma::ManagedPtr<mejp::TimerService>(),
                       [] { return std::int64_t(1); },
                       [] { return kemt::Datetime(); },
                       [] { return kyrs::TimeInterval(); });
    // The host gave id 11 to the early timer, so 12 proves that this one went to it too.
    EXPECT_EQ(12, d_adapter.setInterval(9, [] {}, 5));
    d_adapter.cancel(9, 12);
    EXPECT_EQ(std::vector<int>{12}, d_host.d_cancelled);
}

TEST_F(TimerServiceAdapterTest, ShutdownCutsOffEveryTimer)
{
    int       calls = 0;
    const int held  = d_adapter.setInterval(7, [&] { ++calls; }, 250);
    d_host.fire(held);
    EXPECT_EQ(1, calls);

    d_adapter.attachDebugSession(d_session, 3);
    d_session->writer().clear();
    d_adapter.shutdown();
    // The call still gets its end line although shutdown drops the adapter's session while the
    // scope is open.
    EXPECT_EQ((Lines{"hook 0 enter", "begin 2 shutdown 2", "hook 0 exit",
                     "end call"}),
              log());
    d_session->writer().clear();

    d_host.fire(held);   // the host still holds it
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(log().empty());

    EXPECT_EQ(-1, d_adapter.setInterval(7, [&] { ++calls; }, 5));
    EXPECT_EQ(-1, d_adapter.setTimeout(7, [&] { ++calls; }, 5));
    // The base service is forgotten, so the cancel does not reach the host.
    d_adapter.cancel(7, held);
    EXPECT_TRUE(d_host.d_cancelled.empty());

    d_adapter.shutdown();   // nothing more to record or stop
    EXPECT_EQ((Lines{"hook 0 enter", "hook 0 exit"}), log());

    // A replacement still takes timers, but none of them runs.
    kyrma::ManagedPtr<mejp::TimerService> owned =
                    kyrma::ManagedPtrUtil::make<ReplayTimers>(nullptr);
    ReplayTimers *replay = static_cast<ReplayTimers *>(owned.get());
    d_adapter.override(std::move(owned),
                       [] { return std::int64_t(1); },
                       [] { return kemt::Datetime(); },
                       [] { return kyrs::TimeInterval(); });
    EXPECT_EQ(101, d_adapter.setTimeout(7, [&] { ++calls; }, 5));
    // The replacement handed out an id, but the wrapped callback finds no valid adapter and calls
    // stays 1.
    replay->d_callbacks.front()();
    EXPECT_EQ(1, calls);
}

// Runs `work` on a thread of its own and waits for its end.  False when it
// never ends (a wait for itself): the wait is bounded only so that the
// test fails instead of hanging, and then the thread and all it uses are
// left behind, never destroyed.
bool finishes(std::function<void()> work)
{
    struct Run {
        std::mutex              lock;
        std::condition_variable ended;
        bool                    done = false;
    };
    // Shared with the thread, which may still use the lock after this function has given up and
    // returned.
    auto        run = std::make_shared<Run>();
    std::thread thread([run, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> guard(run->lock);
        // Set under the lock and tested by the wait's predicate, so an end that comes before the
        // wait begins is not missed.
        run->done = true;
        run->ended.notify_all();
    });
    std::unique_lock<std::mutex> guard(run->lock);
    if (!run->ended.wait_for(guard, std::chrono::seconds(60), [&] { return run->done; })) {
        // Destroying a thread that is still joinable would end the process.
        thread.detach();
        return false;
    }
    guard.unlock();
    thread.join();
    return true;
}

TEST_F(TimerServiceAdapterTest, ShutdownFromOneOfItsOwnFiringsDoesNotWaitForIt)
{
    // Left behind, never destroyed, when the shutdown waits for itself.
    auto *host    = new HostTimers;
    auto *adapter = new meji::TimerServiceAdapter(
        2, host, [] { return std::int64_t(1); }, [] { return k_NOW; },
        [] { return kyrs::TimeInterval(); });
    adapter->attachDebugSession(d_session, 3);
    int       calls = 0;
    const int other = adapter->setInterval(8, [&] { ++calls; }, 250);
    // shutdown finds one firing of this adapter on the thread and waits until just that guard is
    // left; waiting for none would never end, since the guard goes only when this callback
    // returns.
    const int own   = adapter->setInterval(7, [&] {
        adapter->shutdown();
        d_session->writer().record("after shutdown");
        ++calls;
    }, 250);
    d_session->writer().clear();
    // The firing runs on the thread that shuts down (the script thread).
    ASSERT_TRUE(finishes([&] { host->fire(own); })) << "shutdown waited for its own firing";
    EXPECT_EQ(1, calls) << "the firing went on after shutdown";
    // The shutdown call is nested in the interval call, whose own end line still comes last,
    // though the adapter has dropped its session by then.
    EXPECT_EQ((Lines{"hook 0 enter", "begin 2 interval 5", "hook 0 enter",
                     "begin 2 shutdown 2", "hook 0 exit", "end call", "after shutdown",
                     "hook 0 exit", "end call"}),
              log());

    // Everything else is cut off as after any shutdown.
    d_session->writer().clear();
    host->fire(other);
    host->fire(own);
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(-1, adapter->setTimeout(7, [&] { ++calls; }, 5));
    delete adapter;
    delete host;
}

TEST_F(TimerServiceAdapterTest, ShutdownStillWaitsForAFiringOnAnotherThread)
{
    g_timerSession = nullptr;   // the two threads would both record
    int calls = 0;
    // The probe's callback runs only while the adapter lets firings in.
    std::atomic<bool> probed(false);
    const int probe = d_adapter.setInterval(8, [&] { probed = true; }, 250);
    std::atomic<bool> inside(false), shutdownReturned(false), returnedWhileInside(false);
    // The probe runs and sets probed as long as the validator is valid. Once shutdown has
    // invalidated it, the probe's firing is dropped, probed stays false and the loop ends, with
    // shutdown still waiting for the guard of this slow firing.
    const int         slow = d_adapter.setInterval(7, [&] {
        inside = true;
        // Until the shutdown on the other thread has closed the adapter.
        do {
            probed = false;
            d_host.fire(probe);
            std::this_thread::yield();
        } while (probed);
        // Read while this firing still holds its guard, so shutdown must not have returned yet.
        returnedWhileInside = shutdownReturned.load();
        ++calls;
    }, 250);
    std::thread firing([&] { d_host.fire(slow); });
    // Without this wait shutdown could come first, and the slow callback would not run at all.
    while (!inside) {
        std::this_thread::yield();
    }
    std::thread owner([&] {
        d_adapter.shutdown();
        shutdownReturned = true;
    });
    firing.join();
    owner.join();
    EXPECT_EQ(1, calls);
    EXPECT_FALSE(returnedWhileInside.load()) << "shutdown returned while a firing was inside";
    EXPECT_TRUE(shutdownReturned.load());
}

TEST_F(TimerServiceAdapterTest, NoServiceRefusesAndADestroyedAdapterIsNotCalled)
{
    // The empty clocks are never called here: no timer is accepted, so nothing fires.
    meji::TimerServiceAdapter alone(2, nullptr, {}, {}, {});
    EXPECT_EQ(-1, alone.setInterval(1, [] {}, 5));
    EXPECT_EQ(-1, alone.setTimeout(1, [] {}, 5));
    alone.cancel(1, 3);

    int  calls = 0;
    auto gone  = std::make_unique<meji::TimerServiceAdapter>(
        2, &d_host, [] { return std::int64_t(0); },
        [] { return kemt::Datetime(); }, [] { return kyrs::TimeInterval(); });
    const int id = gone->setTimeout(1, [&] { ++calls; }, 5);
    // The destructor invalidates the validator that the host's callback still shares, so the
    // firing stops before touching the freed adapter.
    gone.reset();
    d_host.fire(id);
    EXPECT_EQ(0, calls);
}

TEST_F(TimerServiceAdapterTest, AnEmptyClockFailsTheFiringBeforeTheCallback)
{
    int                       calls = 0;
    meji::TimerServiceAdapter adapter(2, &d_host, {}, [] { return k_NOW; },
                                      [] { return kyrs::TimeInterval(); });
    const int id = adapter.setTimeout(1, [&] { ++calls; }, 5);
    // The clocks are read before the callback; the exception unwinds through the firing's frame
    // and its guard, releasing both.
    EXPECT_THROW(d_host.fire(id), std::bad_function_call);
    EXPECT_EQ(0, calls);
    adapter.shutdown();   // returns: the failed firing left the validator
}

TEST(TimerServiceAdapterMicrosecondsTest, DropsTheSubMicrosecondPart)
{
    struct Case {
        std::int64_t seconds;
        int          nanoseconds;
        // Cut, not rounded: 3 s and 999999999 ns are 3000000 + 999999 = 3999999.
        std::int64_t expected;
    } cases[] = {
        {0, 0, 0},           {0, 999, 0},       {0, 1000, 1},
        {1, 1999, 1000001},  {250, 0, 250000000}, {3, 999999999, 3999999},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected,
                  meji::TimerServiceAdapter::microseconds(
                      kyrs::TimeInterval(c.seconds, c.nanoseconds)))
            << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

}  // close unnamed namespace
