#include <kyrmt_threadnumber.h>

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace kyrmt_threadnumber_test {
namespace {

using kyrmt::ThreadNumber;

TEST(ThreadNumberTest, LiveThreadsHoldDistinctNumbersAndEndedThreadsGiveThemBack)
{
    const int main = ThreadNumber::get();
    EXPECT_EQ(main, ThreadNumber::get()) << "a thread keeps its number";

    // Threads alive at once: distinct numbers, none the main thread's.
    const int        k_THREADS = 6;
    std::vector<int> numbers(k_THREADS);
    std::barrier<>   together(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            numbers[std::size_t(t)] = ThreadNumber::get();
            together.arrive_and_wait();   // all alive while they take them
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::set<int> distinct(numbers.begin(), numbers.end());
    EXPECT_EQ(std::size_t(k_THREADS), distinct.size());
    EXPECT_EQ(0u, distinct.count(main));

    // Their numbers are free again: a later thread takes the lowest free
    // one, which is at most the smallest of theirs.
    int later = -1;
    std::thread([&] { later = ThreadNumber::get(); }).join();
    EXPECT_LE(later, *distinct.begin());
    EXPECT_NE(main, later);
}

// Runs `atEnd` as the thread's thread-locals go.
struct AtThreadEnd {
    std::function<void()> atEnd;
    ~AtThreadEnd()
    {
        if (atEnd) {
            atEnd();
        }
    }
};

thread_local AtThreadEnd t_atEnd;

TEST(ThreadNumberTest, ADestructorRunningAfterTheNumberWentBackSharesNoNumberWithALiveThread)
{
    // A thread-local made before the thread's first call is destroyed after
    // the thread gave its number back; a thread started then takes that
    // number, and both are alive while the destructor asks for its own.
    int ended = -1;
    int late  = -1;
    int taker = -1;
    std::thread([&] {
        t_atEnd.atEnd = [&] {
            std::latch taken(1);
            std::latch asked(1);
            std::thread other([&] {
                taker = ThreadNumber::get();
                taken.count_down();
                asked.wait();
            });
            taken.wait();
            late = ThreadNumber::get();
            asked.count_down();
            other.join();
        };
        ended = ThreadNumber::get();
    }).join();
    ASSERT_LE(0, ended);
    ASSERT_LE(0, taker);
    EXPECT_EQ(ended, taker) << "the ended thread's number was the lowest free one";
    EXPECT_NE(taker, late);
    EXPECT_LE(0, late);
}

}  // close unnamed namespace
}  // close namespace kyrmt_threadnumber_test
