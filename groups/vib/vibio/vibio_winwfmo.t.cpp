#include <vibio_winwfmo.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <winbase_handles.h>
#include <winbase_sync.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vibio::WinWfmo;

// A dispatcher running on its own thread while the fixture holds it.
class WinWfmoTest : public testing::Test {
  protected:
    WinWfmoTest() : d_manager(&d_observer, kivl_LoggerManagerConfiguration())
    {
        d_wfmo.acquire();
        d_thread = std::thread([this] {
            d_dispatcherId = std::this_thread::get_id();
            d_result.set_value(d_wfmo.run());
        });
    }
    ~WinWfmoTest() override
    {
        if (d_thread.joinable()) {
            stop();
        }
        for (HANDLE h : d_events) {
            CloseHandle(h);
        }
    }

    // Releases the holder and returns what `run` returned.
    int stop()
    {
        d_wfmo.release();
        const int rc = d_result.get_future().get();
        d_thread.join();
        return rc;
    }

    HANDLE event()
    {
        d_events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        return d_events.back();
    }

    // Runs `f` on the dispatcher's thread and waits for it.
    void onDispatcher(const std::function<void()> &f)
    {
        std::promise<void> done;
        d_wfmo.execute([&] {
            f();
            done.set_value();
        });
        done.get_future().get();
    }

    // A callback that appends "<name>:<reason>" and checks the thread.
    WinWfmo::Callback record(const std::string &name)
    {
        return [this, name](int reason) {
            std::lock_guard<std::mutex> lock(d_mutex);
            d_calls.push_back(name + ":" + std::to_string(reason));
            d_changed.notify_all();
            d_onDispatcher = d_onDispatcher
                          && std::this_thread::get_id() == d_dispatcherId;
        };
    }
    // The calls once there are `n` of them (a signal is seen by a later
    // turn than the requests queued with it).
    std::vector<std::string> waitCalls(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        d_changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return d_calls.size() >= n; });
        return d_calls;
    }
    std::vector<std::string> calls()
    {
        onDispatcher([] {});  // everything queued before has been handled
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_calls;
    }

    kivl_TestObserver        d_observer;
    kivl_LoggerManager       d_manager;
    WinWfmo                  d_wfmo;
    std::promise<int>        d_result;
    std::thread::id          d_dispatcherId;
    std::thread              d_thread;
    std::vector<HANDLE>      d_events;
    std::mutex               d_mutex;
    std::condition_variable  d_changed;
    std::vector<std::string> d_calls;
    bool                     d_onDispatcher = true;
};

TEST_F(WinWfmoTest, SignalCancelAndAbandonedMutexEachFireOnce)
{
    HANDLE a = event();
    HANDLE b = event();
    d_wfmo.registerHandle(a, record("a"));
    d_wfmo.registerHandle(b, record("b"));
    EXPECT_TRUE(calls().empty());

    SetEvent(a);
    EXPECT_EQ(std::vector<std::string>({"a:0"}), waitCalls(1));
    SetEvent(a);  // no longer watched
    d_wfmo.cancelHandle(b);
    d_wfmo.cancelHandle(b);  // not registered any more: ignored
    EXPECT_EQ(std::vector<std::string>({"a:0", "b:1"}), calls());

    HANDLE mutex = nullptr;
    std::thread([&] { mutex = CreateMutexW(nullptr, TRUE, nullptr); }).join();
    d_events.push_back(mutex);
    d_wfmo.registerHandle(mutex, record("m"));
    EXPECT_EQ(std::vector<std::string>({"a:0", "b:1", "m:2"}), waitCalls(3));
    EXPECT_TRUE(d_onDispatcher);
    EXPECT_EQ(0, stop());
}

TEST_F(WinWfmoTest, LowestIndexFirstOnePerTurn)
{
    HANDLE a = event();
    HANDLE b = event();
    HANDLE c = event();
    d_wfmo.registerHandle(a, record("a"));
    d_wfmo.registerHandle(b, record("b"));
    d_wfmo.registerHandle(c, record("c"));
    // Signalled while the dispatcher is busy: the next waits find all three.
    onDispatcher([&] {
        SetEvent(c);
        SetEvent(a);
        SetEvent(b);
    });
    // Each turn dispatches one; the remaining indexes move down.
    EXPECT_EQ(std::vector<std::string>({"a:0", "b:0", "c:0"}), waitCalls(3));
}

TEST_F(WinWfmoTest, RequestsQueuedDuringTheDrainRunInIt)
{
    HANDLE a = event();
    d_wfmo.registerHandle(a, record("a"));
    onDispatcher([&] {
        SetEvent(a);  // found by the next wait, after this drain
        d_wfmo.execute([&] {
            std::lock_guard<std::mutex> lock(d_mutex);
            d_calls.push_back("queued by a functor");
        });
    });
    EXPECT_EQ(std::vector<std::string>({"queued by a functor", "a:0"}),
              waitCalls(2));

    // A callback may register its handle again.
    d_wfmo.registerHandle(a, [&](int reason) {
        record("first")(reason);
        d_wfmo.registerHandle(a, record("again"));
    });
    SetEvent(a);
    waitCalls(3);
    calls();  // the new registration is drained
    SetEvent(a);
    EXPECT_EQ(std::vector<std::string>({"queued by a functor", "a:0",
                                        "first:0", "again:0"}),
              waitCalls(4));
}

TEST_F(WinWfmoTest, SignalledAndCancelledInOneTurnIsReportedOnceAsSignalled)
{
    HANDLE a = event();
    std::promise<void> inCallback;
    std::promise<void> cancelQueued;
    d_wfmo.registerHandle(a, [&](int reason) {
        record("a")(reason);
        inCallback.set_value();
        cancelQueued.get_future().wait();
    });
    SetEvent(a);
    inCallback.get_future().wait();
    d_wfmo.cancelHandle(a);  // drained after the callback: ignored
    cancelQueued.set_value();
    EXPECT_EQ(std::vector<std::string>({"a:0"}), calls());  // after the drain
}

TEST_F(WinWfmoTest, RegistrationBeyondTheLimitIsRefusedAndTheLoopGoesOn)
{
    for (int i = 0; i < WinWfmo::k_MAX_REGISTERED; ++i) {
        d_wfmo.registerHandle(event(), record(std::to_string(i)));
    }
    HANDLE extra = event();
    d_wfmo.registerHandle(extra, record("extra"));
    EXPECT_EQ(std::vector<std::string>({"extra:1"}), calls());
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ("vibio.WinWfmo", d_observer.publication(0).category);
    EXPECT_NE(std::string::npos,
              d_observer.publication(0).message.find(
                  "63 handles are registered already"));

    // The registered ones are still watched.
    SetEvent(d_events[62]);
    SetEvent(extra);  // not watched
    EXPECT_EQ(std::vector<std::string>({"extra:1", "62:0"}), waitCalls(2));
    EXPECT_EQ(2u, calls().size());
    EXPECT_EQ(0, stop());
    EXPECT_EQ(2u, d_calls.size()) << "handles left at the end are not reported";
}

TEST_F(WinWfmoTest, FailedWaitEndsTheLoop)
{
    HANDLE a = event();
    CloseHandle(a);
    d_events.pop_back();
    d_wfmo.registerHandle(a, record("closed"));
    EXPECT_EQ(-1, d_result.get_future().get());
    d_thread.join();
    EXPECT_TRUE(d_calls.empty());
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ("WaitForMultipleFailed: error 6",
              d_observer.publication(0).message);
    d_wfmo.release();
}

// A dispatcher whose thread frees it once its loop ends, the way a socket's
// wait thread does, released while other wake-ups keep coming: the loop
// may end at any of them once the last holder is gone, and must not free
// the dispatcher while that holder's release still reads it (the thread
// sanitizer sees the race; a freed dispatcher's event is read otherwise).
TEST(WinWfmoLifetimeTest, TheLoopsThreadMayFreeItAsTheLastHolderLeaves)
{
    HANDLE            noise = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread       signaller([&] {
        while (!stop.load()) {
            SetEvent(noise);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 300; ++round) {
        auto *wfmo = new WinWfmo();
        wfmo->acquire();
        std::function<void(int)> again = [&, wfmo](int) {
            wfmo->registerHandle(noise, again);
        };
        wfmo->registerHandle(noise, again);
        std::promise<int> ended;
        std::thread       waiter([wfmo, &ended] {
            const int rc = wfmo->run();
            delete wfmo;
            ended.set_value(rc);
        });
        // Released at a different moment of the loop's start each round:
        // a spin on the clock, since a yield may cost a whole time slice
        // where other processes want the processor.
        const auto releaseAt = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(round % 7 * 20);
        while (std::chrono::steady_clock::now() < releaseAt) {
        }
        wfmo->release();
        EXPECT_EQ(0, ended.get_future().get()) << "round " << round;
        waiter.join();
    }
    stop.store(true);
    signaller.join();
    CloseHandle(noise);
}

}  // close unnamed namespace
