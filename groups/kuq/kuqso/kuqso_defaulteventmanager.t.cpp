/*
 * Runs the event manager against real loopback sockets. A test typically registers lambdas that
 * count or log, makes a handle ready by writing one byte to its peer, and then compares the result
 * of `dispatch` with what actually ran. The fixture owns two connected pairs, in which writing to
 * one end makes the other readable. The bytes are left unread, so a handle once fed stays ready
 * for later dispatches. The last test adds a signal handler and helper threads to interrupt a
 * blocked wait.
 */
#include <kuqso_defaulteventmanager.h>

#include <kuqso_eventtype.h>
#include <kuqso_socketutil.h>
#include <kuqso_timemetrics.h>

#include <kyrma_testallocator.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kuqso_DefaultEventManager Obj;
typedef kuqso_EventType           Event;
typedef kuqso_SocketUtil::Handle  Handle;

// Builds the absolute realtime deadline that `dispatch` takes. A negative argument gives one that
// has already passed: `fromNow(-1000)` is a second ago.
kyrs::TimeInterval fromNow(int milliseconds)
{
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    deadline.addMilliseconds(milliseconds);
    return deadline;
}

// Elapsed time is measured on the steady clock, so a change of the system time cannot distort a
// difference, whereas the deadlines themselves are realtime.
double monotonicMs()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Two connected loopback pairs, closed at the end of the test.
class EventManagerTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, kuqso_SocketUtil::socketPair(d_a));
        ASSERT_EQ(0, kuqso_SocketUtil::socketPair(d_b));
    }
    void TearDown() override
    {
        for (Handle h : {d_a[0], d_a[1], d_b[0], d_b[1]}) {
            // A test that closes one of these handles itself stores -1 in its place, which keeps
            // this loop from closing a number that may since belong to another descriptor.
            if (h >= 0) {
                kuqso_SocketUtil::close(h);
            }
        }
    }

    // Makes `handle` readable.
    static void feed(Handle handle)
    {
        ASSERT_EQ(1, kuqso_SocketUtil::write(handle, "x", 1));
    }

    Handle d_a[2];
    Handle d_b[2];
};

TEST_F(EventManagerTest, NothingRegisteredReturnsAtOnceOrSleepsPastTheDeadline)
{
    Obj          manager;
    const double start = monotonicMs();
    EXPECT_EQ(0, manager.dispatch(0));
    EXPECT_LT(monotonicMs() - start, 50.0);

    const kyrs::TimeInterval deadline = fromNow(30);
    EXPECT_EQ(0, manager.dispatch(deadline, 0));
    EXPECT_FALSE(kyrs::SystemTime::nowRealtimeClock() < deadline)
        << "slept until past the deadline";

    // A passed deadline still sleeps the extra millisecond.
    const double before = monotonicMs();
    EXPECT_EQ(0, manager.dispatch(fromNow(-1000), 0));
    // The bound sits just under the extra millisecond, leaving a little tolerance in the
    // measurement.
    EXPECT_GE(monotonicMs() - before, 0.9);
}

TEST_F(EventManagerTest, TimedWaitsRoundUpToTenMilliseconds)
{
    Obj manager;
    int ran = 0;
    manager.registerSocketEvent(d_a[1], Event::READ, [&] { ++ran; });

    // 5 ms ahead (any time up to 10 ms would do): a 10 ms wait.
    double             start    = monotonicMs();
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowRealtimeClock();
    // The arguments are seconds and nanoseconds, so 5000000 adds 5 ms. Slightly less is left when
    // `dispatch` computes its wait, which still rounds up to 10 ms; an unrounded wait would end
    // near 5 ms and miss the 9.5 ms bound below.
    deadline.addInterval(0, 5000000);
    EXPECT_EQ(0, manager.dispatch(deadline, 0));
    EXPECT_GE(monotonicMs() - start, 9.5);

    // In the past: a poll.
    start = monotonicMs();
    EXPECT_EQ(0, manager.dispatch(fromNow(-5000), 0));
    // Staying under 9 ms shows that a negative remainder is not rounded up to a full 10 ms step.
    EXPECT_LT(monotonicMs() - start, 9.0);
    EXPECT_EQ(0, ran);

    feed(d_a[0]);
    // Five seconds is only a ceiling against hanging: the byte is already there, so the wait ends
    // at once.
    EXPECT_EQ(1, manager.dispatch(fromNow(5000), 0));
    EXPECT_EQ(1, ran);
}

TEST_F(EventManagerTest, RegisteringTwiceReplacesTheCallback)
{
    kyrma::TestAllocator ta;
    {
        // The inner scope destroys the manager before the final check that each block went back to
        // the allocator.
        Obj         manager(nullptr, &ta);
        std::string log;
        EXPECT_EQ(0, manager.registerSocketEvent(d_a[1], Event::READ,
                                                 [&] { log += "first "; }));
        EXPECT_GT(ta.numBlocksInUse(), 0) << "callbacks on our allocator";
        EXPECT_EQ(0, manager.registerSocketEvent(d_a[1], Event::READ,
                                                 [&] { log += "second "; }));
        EXPECT_EQ(1, manager.numEvents());
        EXPECT_EQ(1, manager.numSocketEvents(d_a[1]));
        EXPECT_TRUE(manager.canRegisterSockets());

        feed(d_a[0]);
        EXPECT_EQ(1, manager.dispatch(0));
        EXPECT_EQ("second ", log);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST_F(EventManagerTest, DeregisterSocketRemovesEveryEventOfTheHandle)
{
    Obj manager;
    int ran = 0;
    manager.registerSocketEvent(d_a[1], Event::READ, [&] { ++ran; });
    manager.registerSocketEvent(d_a[1], Event::WRITE, [&] { ++ran; });
    manager.registerSocketEvent(d_b[1], Event::READ, [&] { ++ran; });
    EXPECT_EQ(3, manager.numEvents());
    EXPECT_EQ(2, manager.numSocketEvents(d_a[1]));
    EXPECT_TRUE(manager.isRegistered(d_a[1], Event::WRITE));
    EXPECT_FALSE(manager.isRegistered(d_a[1], Event::CONNECT));

    EXPECT_EQ(2, manager.deregisterSocket(d_a[1]));
    EXPECT_EQ(0, manager.deregisterSocket(d_a[1]));
    EXPECT_EQ(1, manager.numEvents());
    EXPECT_EQ(0, manager.numSocketEvents(d_a[1]));
    EXPECT_FALSE(manager.isRegistered(d_a[1], Event::READ));
    EXPECT_FALSE(manager.isRegistered(d_a[1], Event::WRITE));

    // d_a[1] is in no set any more: although readable and writable, only
    // d_b[1]'s event runs.
    feed(d_a[0]);
    feed(d_b[0]);
    EXPECT_EQ(1, manager.dispatch(0));
    EXPECT_EQ(1, ran);

    // Removing an event that was not registered must leave the count and the handle's READ
    // registration alone.
    manager.deregisterSocketEvent(d_b[1], Event::WRITE);   // not there
    EXPECT_EQ(1, manager.numEvents());
    manager.deregisterSocketEvent(d_b[1], Event::READ);
    EXPECT_EQ(0, manager.numEvents());
    EXPECT_EQ(0, manager.dispatch(0)) << "nothing registered";
}

TEST_F(EventManagerTest, UnknownHandlesHaveNoEvents)
{
    const Obj manager;
    // The number is only a key to look up; no descriptor of that value has to exist.
    EXPECT_EQ(0, manager.numSocketEvents(12345));
    EXPECT_FALSE(manager.isRegistered(12345, Event::READ));
    EXPECT_EQ(0, manager.numEvents());
}

TEST_F(EventManagerTest, ReadCallbacksRunFirstAndMayCancelWriteCallbacks)
{
    Obj         manager;
    std::string log;
    // WRITE is registered first, on another handle too; READ still runs
    // first.
    manager.registerSocketEvent(d_b[1], Event::WRITE, [&] { log += "Wb "; });
    manager.registerSocketEvent(d_a[1], Event::WRITE, [&] { log += "Wa "; });
    manager.registerSocketEvent(d_a[1], Event::READ, [&] {
        log += "Ra ";
        manager.deregisterSocketEvent(d_a[1], Event::WRITE);
    });
    feed(d_a[0]);
    EXPECT_EQ(2, manager.dispatch(0)) << "Ra and Wb; Wa was cancelled";
    // Position 0 proves that READ ran before the surviving WRITE, although both WRITE
    // registrations are older. All three were ready in the same wait, so `Wa` is dropped after it
    // was found ready.
    EXPECT_EQ(0u, log.find("Ra ")) << log;
    EXPECT_NE(std::string::npos, log.find("Wb ")) << log;
    EXPECT_EQ(std::string::npos, log.find("Wa ")) << log;
    EXPECT_FALSE(manager.isRegistered(d_a[1], Event::WRITE));
}

TEST_F(EventManagerTest, ReturnsTheNumberOfCallbacksRun)
{
    Obj manager;
    int ran = 0;
    manager.registerSocketEvent(d_a[1], Event::READ, [&] { ++ran; });
    manager.registerSocketEvent(d_b[1], Event::READ, [&] { ++ran; });
    // Both ends of the second pair take part: the byte written to `d_b[0]` makes `d_b[1]`
    // readable, while `d_b[0]` itself is writable because its send buffer has room. With `d_a[1]`
    // that makes three ready registrations in one dispatch.
    manager.registerSocketEvent(d_b[0], Event::WRITE, [&] { ++ran; });
    feed(d_a[0]);
    feed(d_b[0]);
    EXPECT_EQ(3, manager.dispatch(fromNow(5000), 0));
    EXPECT_EQ(3, ran);

    manager.deregisterAll();
    EXPECT_EQ(0, manager.numEvents());
    EXPECT_EQ(0, manager.dispatch(0));
}

TEST_F(EventManagerTest, CallbacksMayReplaceOrRemoveThemselvesWhileRunning)
{
    Obj                  manager;
    std::vector<int>     order;
    // The callback captures this pointer by value, so once the test resets its own copy, `watch`
    // expires exactly when the last copy of the callback is destroyed.
    auto                 state = std::make_shared<std::string>("alive");
    std::weak_ptr<std::string> watch = state;
    manager.registerSocketEvent(d_a[1], Event::READ, [&, state] {
        // Dropping the registration destroys the manager's copy of this
        // callback, but not while it runs.
        manager.deregisterSocketEvent(d_a[1], Event::READ);
        // Reads the capture after the registration is gone; if the manager did not keep the
        // running callback alive, this would touch a destroyed closure.
        EXPECT_EQ("alive", *state);
        order.push_back(1);
        // The replacement does not use `state`, so it cannot keep the old capture alive and spoil
        // the `watch` check.
        manager.registerSocketEvent(d_a[1], Event::READ,
                                    [&] { order.push_back(2); });
        EXPECT_EQ("alive", *state);
    });
    state.reset();
    feed(d_a[0]);
    // One, not two: the registration made during the run is not picked up by the dispatch that is
    // already running its callbacks.
    EXPECT_EQ(1, manager.dispatch(0));
    EXPECT_TRUE(watch.expired()) << "the old callback is gone afterwards";
    // The unread byte still makes the handle readable, so no second feed is needed.
    EXPECT_EQ(1, manager.dispatch(0)) << "the new registration runs";
    EXPECT_EQ((std::vector<int>{1, 2}), order);
}

TEST_F(EventManagerTest, AFailedConnectRunsTheConnectCallback)
{
    // Port 0 lets the system pick a free port. Closing the probe afterwards leaves an address on
    // which nobody listens, so a connect to it is refused.
    Handle probe;
    ASSERT_EQ(0, kuqso_SocketUtil::open(&probe));
    ASSERT_EQ(0, kuqso_SocketUtil::bind(
                     probe, kuqso_IPv4Address(htonl(INADDR_LOOPBACK), 0)));
    kuqso_IPv4Address refused;
    ASSERT_EQ(0, kuqso_SocketUtil::localAddress(&refused, probe));
    kuqso_SocketUtil::close(probe);

    Handle client;
    ASSERT_EQ(0, kuqso_SocketUtil::open(&client));
    ASSERT_EQ(0, kuqso_SocketUtil::setBlockingMode(
                     client, kuqso_SocketUtil::NON_BLOCKING));
    kuqso_SocketUtil::connect(client, refused);   // fails now or later

    Obj manager;
    int connectRan = 0;
    manager.registerSocketEvent(client, Event::CONNECT, [&] { ++connectRan; });
    // A failed connect makes the socket ready for writing, so the callback learns only that the
    // attempt ended, not that it succeeded.
    EXPECT_EQ(1, manager.dispatch(fromNow(5000), 0));
    EXPECT_EQ(1, connectRan);
    kuqso_SocketUtil::close(client);
}

TEST_F(EventManagerTest, HandlesOfAnyNumberAreWatched)
{
    // Asks for the lowest free descriptor from 2000 up, beyond the 1024 that a `select` set
    // usually holds. The process's descriptor limit must allow it, or the next assertion ends the
    // test.
    const Handle high = ::fcntl(d_a[1], F_DUPFD_CLOEXEC, 2000);
    ASSERT_GE(high, 2000);
    Obj manager;
    int ran = 0;
    manager.registerSocketEvent(high, Event::READ, [&] { ++ran; });
    feed(d_a[0]);
    EXPECT_EQ(1, manager.dispatch(fromNow(5000), 0));
    EXPECT_EQ(1, ran);
    // The duplicate is a descriptor of its own and has to be closed here; `TearDown` closes only
    // the original.
    kuqso_SocketUtil::close(high);
}

TEST_F(EventManagerTest, WaitsThatCannotWorkFailInsteadOfHanging)
{
    Obj manager;
    // A closed handle still registered.
    manager.registerSocketEvent(d_b[1], Event::READ, [] {});
    kuqso_SocketUtil::close(d_b[1]);
    // `poll` flags a closed descriptor as invalid instead of waiting on it, and both forms of
    // `dispatch` must report that as a failure.
    EXPECT_EQ(-1, manager.dispatch(fromNow(5000), 0));
    EXPECT_EQ(-1, manager.dispatch(0));
    manager.deregisterAll();
    d_b[1] = -1;

    // A registration whose handle is in no set any more: the read set
    // loses the handle with READ although ACCEPT stays registered.
    manager.registerSocketEvent(d_a[1], Event::ACCEPT, [] {});
    manager.registerSocketEvent(d_a[1], Event::READ, [] {});
    manager.deregisterSocketEvent(d_a[1], Event::READ);
    // The count is still 1, so `dispatch` cannot take its path for an empty manager and return 0,
    // even though no handle is left to wait on.
    EXPECT_EQ(1, manager.numEvents());
    EXPECT_EQ(-1, manager.dispatch(0));
    EXPECT_EQ(-1, manager.dispatch(fromNow(5000), 0));

    manager.deregisterAll();
    manager.registerSocketEvent(-1, Event::READ, [] {});
    // The deadline has already passed, yet the result is -1 and not the 0 of a timeout: the
    // unusable handle takes precedence.
    EXPECT_EQ(-1, manager.dispatch(fromNow(-1), 0));
}

TEST_F(EventManagerTest, DispatchFeedsTheTimeMetrics)
{
    kuqso_TimeMetrics metrics(2, 1);
    Obj               manager(&metrics);
    int               categoryInCallback = -1;
    manager.registerSocketEvent(d_a[1], Event::READ, [&] {
        categoryInCallback = metrics.currentCategory();
    });
    // Starts the measurement afresh, so that the 40 ms wait that follows dominates the
    // percentages.
    metrics.resetAll();
    EXPECT_EQ(0, manager.dispatch(fromNow(40), 0));
    EXPECT_EQ(1, metrics.currentCategory());
    EXPECT_GT(metrics.percentage(0), 50) << "the wait was booked as waiting";

    feed(d_a[0]);
    EXPECT_EQ(1, manager.dispatch(0));
    EXPECT_EQ(1, categoryInCallback) << "callbacks run as working";

    manager.deregisterAll();
    metrics.resetAll();
    EXPECT_EQ(0, manager.dispatch(fromNow(30), 0));
    EXPECT_EQ(1, metrics.currentCategory());
    EXPECT_GT(metrics.percentage(0), 50) << "the empty sleep too";
}

// Atomic because the handler increments it on the interrupted thread while the feeder thread polls
// it.
std::atomic<int> s_signalsHandled(0);

void countSignal(int)
{
    ++s_signalsHandled;
}

// A thread that keeps interrupting another with a signal until told to
// stop.
class Interrupter {
  public:
    explicit Interrupter(pthread_t target)
    : d_target(target)
    , d_stop(false)
    , d_thread([this] {
        // Signals repeatedly because a single one could arrive before the target has entered its
        // wait and would then interrupt nothing.
        while (!d_stop) {
            ::pthread_kill(d_target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    })
    {
    }
    ~Interrupter() { stop(); }
    // May be called more than once: after the first join the thread is no longer joinable. When it
    // returns, no further signal will be sent.
    void stop()
    {
        d_stop = true;
        if (d_thread.joinable()) {
            d_thread.join();
        }
    }

  private:
    pthread_t         d_target;
    std::atomic<bool> d_stop;
    // Declared last so that it starts after the target and the stop flag, which its loop reads,
    // are initialized.
    std::thread       d_thread;
};

TEST_F(EventManagerTest, InterruptedWaitsAreRetriedUnlessFlagBitZeroIsSet)
{
    // A handler must be in place before the first signal, since the default action of SIGUSR1 ends
    // the process. For the same reason each `Interrupter` is gone before the saved action is
    // restored.
    struct sigaction action = {}, saved;
    action.sa_handler       = &countSignal;   // no SA_RESTART
    ::sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &saved));

    Obj manager;
    int ran = 0;
    manager.registerSocketEvent(d_a[1], Event::READ, [&] { ++ran; });
    {
        Interrupter interrupter(::pthread_self());
        // Nothing has been written yet, so only an interruption can end this wait.
        EXPECT_EQ(-1, manager.dispatch(1)) << "bit 0: give up on a signal";
    }
    {
        // Interrupted many times, then fed: the wait goes on until then.
        Handle      writer = d_a[0];
        Interrupter interrupter(::pthread_self());
        // The block above has already counted signals, so the feeder measures its ten from here.
        const int   seen   = s_signalsHandled;
        std::thread feeder([writer, seen] {
            while (s_signalsHandled < seen + 10) {
                std::this_thread::yield();
            }
            ASSERT_EQ(1, kuqso_SocketUtil::write(writer, "x", 1));
        });
        EXPECT_EQ(1, manager.dispatch(0));
        // Joined while the interrupter still runs: the feeder depends on its signals to reach the
        // count, and destroying a joinable `std::thread` would terminate the program.
        feeder.join();
    }
    EXPECT_EQ(1, ran);
    ::sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace
