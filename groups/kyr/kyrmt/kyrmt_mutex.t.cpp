#include <kyrmt_mutex.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MutexTest, IsRecursiveAndExcludesOtherThreads)
{
    kyrmt::Mutex mutex;
    mutex.lock();
    EXPECT_EQ(0, mutex.tryLock());   // the holder may lock again

    int otherResult = -1;
    std::thread([&] { otherResult = mutex.tryLock(); }).join();
    EXPECT_NE(0, otherResult);

    mutex.unlock();
    std::thread([&] { otherResult = mutex.tryLock(); }).join();
    EXPECT_NE(0, otherResult);       // still held once

    mutex.unlock();
    std::thread([&] {
        otherResult = mutex.tryLock();
        if (otherResult == 0) {
            mutex.unlock();
        }
    }).join();
    EXPECT_EQ(0, otherResult);
}

TEST(MutexTest, LockGuardHoldsForItsScopeAndAcceptsNull)
{
    kyrmt::Mutex mutex;
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&mutex);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(20000, counter);
    kyrmt::LockGuard<kyrmt::Mutex> none(nullptr);
}

}  // close unnamed namespace
