/*
 * Runs the group against real threads, using latches as gates so that checks made while threads
 * are held do not depend on timing. Such a test starts its threads, looks at the group, opens the
 * gate, then joins them or, for detached threads, waits on a second latch. A test allocator shows
 * when the handle vector allocates and makes one adoption fail.
 */
#include <kemmt_threadgroup.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <new>
#include <vector>

namespace {

using kemmt::ThreadGroup;

TEST(ThreadGroupTest, JoiningAnEmptyGroupReturnsAtOnce)
{
    ThreadGroup group;
    EXPECT_EQ(0, group.numThreads());
    group.joinThreads();
    EXPECT_EQ(0, group.numThreads());
}

TEST(ThreadGroupTest, JoinWaitsForEveryThreadAndResetsTheCount)
{
    kyrma::TestAllocator ta;
    ThreadGroup          group(&ta);
    std::latch           release(1);
    std::atomic<int>     finished{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, group.addThread([&] {
            release.wait();
            ++finished;
        }));
        EXPECT_EQ(i + 1, group.numThreads());
    }
    // No thread can pass the latch before `count_down`, so 0 is certain here however the threads
    // are scheduled.
    EXPECT_EQ(0, finished.load()) << "all still held at the gate";
    release.count_down();
    group.joinThreads();
    EXPECT_EQ(5, finished.load());
    EXPECT_EQ(0, group.numThreads());
    group.joinThreads();                          // nothing left to join
    EXPECT_EQ(0, group.numThreads());

    // Threads adopted after a join are joined by the next one, in the
    // vector's storage from before.
    const auto allocations = ta.numAllocations();
    // The vector already held five handles and clearing keeps its capacity, so these three fit
    // without an allocation; `finished` goes from 5 to 8.
    for (int i = 0; i < 3; ++i) {
        kyrmt::ThreadUtil::Handle handle;
        ASSERT_EQ(0, kyrmt::ThreadUtil::create(&handle, [&] { ++finished; }));
        group.adoptHandle(handle);
    }
    EXPECT_EQ(3, group.numThreads());
    group.joinThreads();
    EXPECT_EQ(8, finished.load());
    EXPECT_EQ(allocations, ta.numAllocations());
}

TEST(ThreadGroupTest, AddThreadMakesAThreadJoinableEvenWhenAskedDetached)
{
    ThreadGroup             group;
    kyrmt::ThreadAttributes attributes;
    attributes.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_DETACHED);
    std::latch              release(1);
    std::atomic<bool>       finished{false};
    ASSERT_EQ(0, group.addThread(
                     [&] {
                         release.wait();
                         finished = true;
                     },
                     attributes));
    // The gate must open before the join, which would otherwise wait forever. The join in turn
    // keeps the latch and flag, captured by reference, alive until the thread is done with them.
    release.count_down();
    group.joinThreads();
    EXPECT_TRUE(finished.load()) << "joined, so it had ended";
}

// Detached threads may still be inside `count_down` when the waiter
// returns: they share the gates' ownership.
struct Gates {
    std::latch d_release{1};
    std::latch d_finished;
    explicit Gates(int threads) : d_finished(threads) {}
};

TEST(ThreadGroupTest, DestroyingAGroupDetachesItsThreadsWithoutWaiting)
{
    auto gates = std::make_shared<Gates>(2);
    {
        ThreadGroup group;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(0, group.addThread([gates] {
                gates->d_release.wait();
                gates->d_finished.count_down();
            }));
        }
    }   // returns although both threads wait at the gate
    // Reached only because the destructor did not join: the threads cannot end before this line
    // opens their gate.
    gates->d_release.count_down();
    gates->d_finished.wait();
}

TEST(ThreadGroupTest, AFailedAdoptionChangesNothingAndDetachesTheThread)
{
    kyrma::TestAllocator ta;
    ThreadGroup          group(&ta);
    auto                 gates = std::make_shared<Gates>(1);

    kyrmt::ThreadUtil::Handle handle;
    ASSERT_EQ(0, kyrmt::ThreadUtil::create(&handle, [gates] {
        gates->d_release.wait();
        gates->d_finished.count_down();
    }));
    // Set once the thread exists, so that only the adoption is hit. The group's vector is still
    // empty and without storage, so its first `push_back` has to allocate.
    ta.setAllocationLimit(0);
    EXPECT_THROW(group.adoptHandle(handle), std::bad_alloc);
    ta.setAllocationLimit(-1);
    EXPECT_EQ(0, group.numThreads());
    // The thread is still held at its gate, so a handle left in the group would make this join
    // hang.
    group.joinThreads();                    // nothing recorded: no wait
    gates->d_release.count_down();
    gates->d_finished.wait();               // the detached thread ran on
}

}  // close unnamed namespace
