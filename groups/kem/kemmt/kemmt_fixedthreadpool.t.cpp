/*
 * Checks the pool through its public interface: parallel running, refusal of jobs, restart,
 * draining, discarding, a full queue and failed thread creation. Latches and a barrier hold
 * workers inside jobs, so that queue contents and pool states can be checked without timed sleeps.
 * Calls that block until a held worker is released run on helper threads while the test thread
 * looks on. Failed creation is provoked once by an allocation limit and once by shutting down the
 * thread layer in a child process.
 */
#include <kemmt_fixedthreadpool.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>
#include <kyrmt_threadutil.h>
#include <kyrmt_threadutilimpl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace {

using kemmt::FixedThreadPool;

// Spins (yielding) until `predicate` holds: for states the pool reaches
// without any signal the test could wait on.
template <class PREDICATE>
void waitUntil(PREDICATE predicate)
{
    while (!predicate()) {
        kyrmt::ThreadUtil::yield();
    }
}

TEST(FixedThreadPoolTest, RunsJobsOnItsThreadsInParallel)
{
    kyrma::TestAllocator ta;
    {
        FixedThreadPool pool(4, 100, &ta);
        EXPECT_EQ(4, pool.numThreads());
        EXPECT_EQ(100, pool.queueCapacity());
        ASSERT_EQ(0, pool.start());
        EXPECT_TRUE(pool.isEnabled());
        EXPECT_EQ(4, pool.numThreadsStarted());

        // Four jobs meet at a barrier: they can only pass it together.
        std::barrier<>   meet(4);
        std::mutex       idsMutex;
        std::set<std::thread::id> ids;
        // A worker blocked at the barrier cannot take a second job, so the four jobs finish only
        // if four different threads hold one each; with fewer, the test would hang.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(0, pool.enqueueJob([&] {
                meet.arrive_and_wait();
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.insert(std::this_thread::get_id());
            }));
        }
        pool.stop();
        // stop() has joined the workers, so the set is read without the mutex.
        EXPECT_EQ(4u, ids.size());
        EXPECT_FALSE(pool.isEnabled());
        EXPECT_EQ(0, pool.numThreadsStarted());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(FixedThreadPoolTest, JobsAreRefusedUnlessThePoolRuns)
{
    FixedThreadPool pool(1, 10);
    std::atomic<int> ran{0};
    EXPECT_LT(pool.enqueueJob([&] { ++ran; }), 0) << "before start";
    EXPECT_LT(pool.tryEnqueueJob([&] { ++ran; }), 0);
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(0, pool.enqueueJob([&] { ++ran; }));
    pool.stop();
    // Of the three jobs offered so far, only the one accepted while the pool ran has counted;
    // stop() returned after it ran, so no further wait is needed.
    EXPECT_EQ(1, ran.load());
    EXPECT_LT(pool.enqueueJob([&] { ++ran; }), 0) << "after stop";
    pool.stop();                                    // nothing to do
    pool.shutdown();
    EXPECT_EQ(1, ran.load());
}

TEST(FixedThreadPoolTest, StartTwiceCreatesNoMoreThreadsAndRestartWorks)
{
    FixedThreadPool pool(3, 10);
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(0, pool.start());
    EXPECT_EQ(3, pool.numThreadsStarted());
    pool.stop();
    ASSERT_EQ(0, pool.start()) << "restart after stop";
    std::latch done(1);
    EXPECT_EQ(0, pool.enqueueJob([&] { done.count_down(); }));
    done.wait();
    pool.shutdown();
    ASSERT_EQ(0, pool.start()) << "restart after shutdown";
    EXPECT_EQ(3, pool.numThreadsStarted());
}

// A pool with one worker held in a job until `release` opens.
struct HeldPool {
    std::latch        d_started{1};
    std::latch        d_release{1};
    std::atomic<int>  d_ran{0};
    FixedThreadPool   d_pool{1, 20};   // destroyed first: joins the worker

    // Returns once the sole worker is inside the blocking job, so jobs queued afterwards stay in
    // the queue until d_release opens.
    HeldPool()
    {
        EXPECT_EQ(0, d_pool.start());
        EXPECT_EQ(0, d_pool.enqueueJob([this] {
            d_started.count_down();
            d_release.wait();
        }));
        d_started.wait();
    }
    ~HeldPool() { d_release.count_down(); }
};

TEST(FixedThreadPoolTest, StopRunsEveryQueuedJobBeforeReturning)
{
    HeldPool held;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, held.d_pool.enqueueJob([&] { ++held.d_ran; }));
    }
    std::thread stopper([&] { held.d_pool.stop(); });
    // stop() disables the queue before isEnabled() turns false, so the refusal checked next does
    // not depend on timing.
    waitUntil([&] { return !held.d_pool.isEnabled(); });   // draining
    EXPECT_LT(held.d_pool.enqueueJob([] {}), 0) << "closed while draining";
    EXPECT_EQ(0, held.d_ran.load()) << "still queued when stop began";
    held.d_release.count_down();
    stopper.join();
    EXPECT_EQ(10, held.d_ran.load());
    EXPECT_EQ(0, held.d_pool.numPendingJobs());
}

TEST(FixedThreadPoolTest, ShutdownDiscardsQueuedJobsAndLetsTheRunningOneFinish)
{
    HeldPool                  held;
    std::shared_ptr<int>      token = std::make_shared<int>(0);
    std::atomic<bool>         finished{false};
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, held.d_pool.enqueueJob([&held, token] { ++held.d_ran; }));
    }
    // One reference here plus one in each of the ten queued jobs makes 11. The count falls back to
    // 1 when shutdown() destroys those jobs, which it does before joining the held worker.
    EXPECT_EQ(11, token.use_count());
    std::thread stopper([&] {
        held.d_pool.shutdown();
        finished = true;
    });
    waitUntil([&] { return token.use_count() == 1; });   // jobs discarded
    EXPECT_FALSE(finished.load()) << "waits for the running job";
    held.d_release.count_down();
    stopper.join();
    EXPECT_EQ(0, held.d_ran.load());
}

TEST(FixedThreadPoolTest, TryEnqueueReportsAFullQueue)
{
    FixedThreadPool pool(1, 2);
    std::latch      started(1);
    std::latch      release(1);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.enqueueJob([&] {
        started.count_down();
        release.wait();
    }));
    started.wait();
    EXPECT_EQ(0, pool.tryEnqueueJob([] {}));
    EXPECT_EQ(0, pool.tryEnqueueJob([] {}));
    // The held job has already left the queue, so the two empty jobs fill both places and the
    // third attempt gets 1.
    EXPECT_EQ(1, pool.tryEnqueueJob([] {})) << "full";
    EXPECT_EQ(2, pool.numPendingJobs());
    release.count_down();
    pool.stop();
}

TEST(FixedThreadPoolTest, AnEnqueueBlockedOnAFullQueueFailsWhenThePoolStops)
{
    FixedThreadPool pool(1, 1);
    std::latch      started(1);
    std::latch      release(1);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.enqueueJob([&] {
        started.count_down();
        release.wait();
    }));
    started.wait();
    ASSERT_EQ(0, pool.enqueueJob([] {}));           // fills the queue
    std::atomic<int> result{0};
    std::thread      producer([&] { result = pool.enqueueJob([] {}) + 100; });
    std::thread      stopper([&] { pool.shutdown(); });
    // The worker is still held and takes nothing from the queue, so closing the queue is what ends
    // the wait. If shutdown() closes it before the producer calls, the push is refused as well, so
    // either order gives a negative result.
    producer.join();                                // released by shutdown
    EXPECT_LT(result.load() - 100, 0);
    release.count_down();
    stopper.join();
}

TEST(FixedThreadPoolTest, ManyProducersWithASmallQueueRunEveryJob)
{
    const int        k_PRODUCERS = 4;
    const int        k_JOBS      = 2000;
    // The 4 x 2000 = 8000 jobs pass through only four places, so a lost wake-up could show as a
    // hang.
    FixedThreadPool  pool(3, 4);
    std::atomic<int> ran{0};
    ASSERT_EQ(0, pool.start());
    std::vector<std::thread> producers;
    for (int p = 0; p < k_PRODUCERS; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < k_JOBS; ++i) {
                ASSERT_EQ(0, pool.enqueueJob([&] { ++ran; }));
            }
        });
    }
    for (std::thread &producer : producers) {
        producer.join();
    }
    // The producers are joined first because a push after stop() would be refused and the total
    // would fall short.
    pool.stop();
    EXPECT_EQ(k_PRODUCERS * k_JOBS, ran.load());
}

// Installs a test allocator as the global allocator, from which the thread
// utility takes each new thread's record.
class GlobalAllocatorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        kyrma::DefaultAllocator::setGlobalAllocator(&d_ta);
    }
    void TearDown() override
    {
        // Runs before d_ta is destroyed, so the global allocator no longer refers to it by then.
        kyrma::DefaultAllocator::setGlobalAllocator(nullptr);
    }

    kyrma::TestAllocator d_ta;
};

TEST_F(GlobalAllocatorTest, AFailedStartLeavesNoWorkerRunning)
{
    // Built before the limit is set, so its own construction cannot use up the one allocation
    // allowed.
    FixedThreadPool pool(3, 10);
    d_ta.setAllocationLimit(1);          // the second thread cannot be made
    // The exception goes through the catch branch of start(), which releases and joins the first
    // worker before rethrowing.
    EXPECT_THROW(pool.start(), std::bad_alloc);
    d_ta.setAllocationLimit(-1);
    EXPECT_EQ(0, pool.numThreadsStarted()) << "the first one was joined";
    EXPECT_FALSE(pool.isEnabled());
    EXPECT_LT(pool.enqueueJob([] {}), 0);

    ASSERT_EQ(0, pool.start()) << "a later start works";
    std::latch done(1);
    EXPECT_EQ(0, pool.enqueueJob([&] { done.count_down(); }));
    done.wait();
    pool.stop();
}

// Gives the exit code for the death test: 0 when all holds, 1 when start() returned something
// other than -1, 2 when the pool is enabled or kept a thread, 3 when a job was accepted.
int startAfterThreadLayerShutdown()
{
    kyrmt::ThreadUtilImpl::shutdown();   // every creation fails from here
    FixedThreadPool pool(2, 10);
    if (pool.start() != -1) {
        return 1;
    }
    if (pool.isEnabled() || pool.numThreadsStarted() != 0) {
        return 2;
    }
    return pool.enqueueJob([] {}) < 0 ? 0 : 3;
}

// Thread creation keeps failing once the thread layer is shut down, so that happens in a child
// process, where it cannot affect other tests.
TEST(FixedThreadPoolDeathTest, StartReturnsMinusOneWhenAThreadCannotBeMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(startAfterThreadLayerShutdown()),
                ::testing::ExitedWithCode(0), "");
}

}  // close unnamed namespace
