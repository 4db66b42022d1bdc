#include <kyrmt_condition.h>

#include <kyrmt_mutex.h>

#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace {

using kyrmt::Condition;
using kyrmt::LockGuard;
using kyrmt::Mutex;
using kyrmt::WaitResult;
using kyrs::SystemClockType;
using kyrs::SystemTime;
using kyrs::TimeInterval;

// Threads that each wait exactly once (no predicate loop), so that every
// return of `wait` is seen, and record the order in which they returned.
class Waiters {
  public:
    explicit Waiters(Condition *condition) : d_condition_p(condition) {}

    ~Waiters()
    {
        for (std::thread &thread : d_threads) {
            thread.join();
        }
    }

    // Starts waiter `id` and returns once it waits on the condition.
    void add(int id)
    {
        const int expected = numJoined() + 1;
        d_threads.emplace_back([this, id] {
            LockGuard<Mutex> guard(&d_mutex);
            ++d_joined;
            d_condition_p->wait(&d_mutex);
            d_woken.push_back(id);
        });
        // The waiter counts itself and starts waiting under the mutex, so
        // once its count shows, it waits.
        while (numJoined() != expected) {
            std::this_thread::yield();
        }
    }

    // Returns once `count` waiters have returned; their ids in order.
    std::vector<int> awaitWoken(std::size_t count)
    {
        for (;;) {
            {
                LockGuard<Mutex> guard(&d_mutex);
                if (d_woken.size() >= count) {
                    return d_woken;
                }
            }
            std::this_thread::yield();
        }
    }

    // The number of waiters returned after giving any stray wake-up a
    // moment (20 ms) to show.
    std::size_t numWokenAfterAMoment()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        LockGuard<Mutex> guard(&d_mutex);
        return d_woken.size();
    }

  private:
    int numJoined()
    {
        LockGuard<Mutex> guard(&d_mutex);
        return d_joined;
    }

    Condition               *d_condition_p;
    Mutex                    d_mutex;
    int                      d_joined = 0;
    std::vector<int>         d_woken;
    std::vector<std::thread> d_threads;
};

TEST(ConditionTest, SignalReleasesTheOldestGenerationFirst)
{
    Condition condition;
    Waiters   waiters(&condition);
    waiters.add(1);
    waiters.add(2);
    waiters.add(3);
    condition.signal();
    std::vector<int> woken = waiters.awaitWoken(1);
    EXPECT_EQ(1u, waiters.numWokenAfterAMoment()) << "one signal, one waiter";

    waiters.add(4);  // arrives after the first signal: a new generation
    condition.signal();
    woken = waiters.awaitWoken(2);
    EXPECT_NE(4, woken[1]) << "an older waiter goes first";
    condition.signal();
    woken = waiters.awaitWoken(3);
    EXPECT_NE(4, woken[2]) << "an older waiter goes first";
    condition.signal();
    woken = waiters.awaitWoken(4);
    EXPECT_EQ(4, woken[3]);
}

TEST(ConditionTest, SignalWakesOnlyThreadsAlreadyWaiting)
{
    Condition condition;
    Mutex     mutex;

    // With nobody waiting, a signal is lost.
    condition.signal();
    mutex.lock();
    EXPECT_EQ(WaitResult::e_TIMED_OUT,
              condition.timedWait(&mutex, SystemTime::nowRealtimeClock()
                                              + TimeInterval(0, 20000000)));
    mutex.unlock();

    // One thread waits; while its release is pending (it cannot return
    // before this thread lets go of the mutex), this thread starts waiting
    // too: the release is not for it.
    std::latch  joined(1);
    bool        otherWoke = false;
    std::thread other([&] {
        LockGuard<Mutex> otherGuard(&mutex);
        joined.count_down();
        condition.wait(&mutex);
        otherWoke = true;
    });
    joined.wait();
    mutex.lock();  // granted only once `other` waits
    condition.signal();
    EXPECT_EQ(WaitResult::e_TIMED_OUT,
              condition.timedWait(&mutex, SystemTime::nowRealtimeClock()
                                              + TimeInterval(0, 20000000)));
    mutex.unlock();
    other.join();
    EXPECT_TRUE(otherWoke);
}

TEST(ConditionTest, BroadcastWakesEveryWaiterOfBothGenerations)
{
    Condition condition;
    {
        Waiters waiters(&condition);
        waiters.add(1);
        waiters.add(2);
        condition.signal();  // closes generation {1, 2}, releases one
        waiters.add(3);
        waiters.add(4);
        condition.broadcast();
        std::vector<int> woken = waiters.awaitWoken(4);
        std::sort(woken.begin(), woken.end());
        EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), woken);
    }
    // The condition is as good as new: its generations were recycled.
    Waiters later(&condition);
    later.add(5);
    condition.broadcast();
    EXPECT_EQ(std::vector<int>{5}, later.awaitWoken(1));
}

TEST(ConditionTest, TimedWaitEndsAtTheDeadlineOfItsClockWithTheMutexHeld)
{
    struct {
        SystemClockType::Enum clock;
        TimeInterval          offset;
    } const cases[] = {
        {SystemClockType::e_REALTIME, TimeInterval(-1)},
        {SystemClockType::e_MONOTONIC, TimeInterval(-1)},
        {SystemClockType::e_REALTIME, TimeInterval(0, 20000000)},
        {SystemClockType::e_MONOTONIC, TimeInterval(0, 20000000)},
    };
    for (const auto &c : cases) {
        Condition condition(c.clock);
        EXPECT_EQ(c.clock, condition.clockType());
        Mutex              mutex;
        LockGuard<Mutex>   guard(&mutex);
        const TimeInterval deadline = SystemTime::now(c.clock) + c.offset;
        EXPECT_EQ(WaitResult::e_TIMED_OUT,
                  condition.timedWait(&mutex, deadline))
            << SystemClockType::name(c.clock) << " " << c.offset;
        EXPECT_LE(deadline - TimeInterval(0, 1000000), SystemTime::now(c.clock));
        int otherTry = 0;
        std::thread([&] {
            otherTry = mutex.tryLock();
            if (otherTry == 0) {
                mutex.unlock();
            }
        }).join();
        EXPECT_NE(0, otherTry) << "the mutex is held again";
    }
}

TEST(ConditionTest, SignalEndsATimedWaitWithZero)
{
    Condition   condition(SystemClockType::e_MONOTONIC);
    Mutex       mutex;
    int         result = -2;
    std::latch  joined(1);
    std::thread waiter([&] {
        LockGuard<Mutex> guard(&mutex);
        joined.count_down();
        result = condition.timedWait(&mutex, SystemTime::nowMonotonicClock()
                                                 + TimeInterval(60));
    });
    joined.wait();
    {
        LockGuard<Mutex> guard(&mutex);  // granted once the waiter waits
        condition.signal();
    }
    waiter.join();
    EXPECT_EQ(int(WaitResult::e_SUCCESS), result);
}

TEST(ConditionTest, ProducersAndConsumersHandOverEveryItem)
{
    Condition          notEmpty;
    Mutex              mutex;
    std::vector<int>   queue;
    long               consumed = 0;
    const int          k_PAIRS = 3, k_ITEMS = 3000;
    std::vector<std::thread> threads;
    for (int p = 0; p < k_PAIRS; ++p) {
        threads.emplace_back([&] {
            for (int i = 1; i <= k_ITEMS; ++i) {
                LockGuard<Mutex> guard(&mutex);
                queue.push_back(i);
                notEmpty.signal();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < k_ITEMS; ++i) {
                LockGuard<Mutex> guard(&mutex);
                while (queue.empty()) {
                    notEmpty.wait(&mutex);
                }
                consumed += queue.back();
                queue.pop_back();
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(long(k_PAIRS) * k_ITEMS * (k_ITEMS + 1) / 2, consumed);
}

}  // close unnamed namespace
