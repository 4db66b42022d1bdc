#include <kyrmt_threadnumber.h>

#include <gtest/gtest.h>

#include <barrier>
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

}  // close unnamed namespace
}  // close namespace kyrmt_threadnumber_test
