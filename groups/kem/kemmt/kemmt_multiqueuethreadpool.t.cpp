/*
 * Exercises the queue pool on real threads: ids, turn-taking, order within a queue, refusals,
 * draining, shutdown and concurrent producers. The thread pool is declared before the queue pool,
 * so on leaving a test the queues shut down before the threads stop. Gates and latches park a
 * worker at a known point instead of relying on sleeps, and eventually polls for state that
 * settles slightly later. Jobs write many results to plain variables, relying on the queue's
 * serial order and on drainQueue or shutdown before the test reads them.
 */
#include <kemmt_multiqueuethreadpool.h>

#include <kemmt_threadpool.h>

#include <kyrma_testallocator.h>
#include <kyrs_log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kemmt::MultiQueueThreadPool::Job Job;

// Polls until the condition holds or about 10 seconds have passed, so a broken pool gives a failed
// check instead of a hang here. The condition is tested before the clock, hence at least once.
template <class CONDITION>
bool eventually(CONDITION condition)
{
    const auto limit = std::chrono::steady_clock::now()
                     + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Lets jobs block until the test opens it, once: a second open would throw from set_value. A wait
// after open returns at once, so it does not matter which comes first.
class Gate {
  public:
    void open() { d_promise.set_value(); }
    void wait() const { d_future.wait(); }

  private:
    std::promise<void>       d_promise;
    // Initialised from d_promise, which must therefore stay declared before it.
    std::shared_future<void> d_future{d_promise.get_future().share()};
};

// A started thread pool of `threads` threads, stopped at the end.
struct Threads {
    explicit Threads(int threads, kyrma::Allocator *allocator = nullptr)
    : d_pool(kyrmt::ThreadAttributes(), threads, threads, 60000, allocator)
    {
        // A constructor cannot use ASSERT_EQ, which returns from the enclosing function, so a
        // failed start is recorded and the test goes on.
        EXPECT_EQ(0, d_pool.start());
    }
    ~Threads() { d_pool.stop(); }

    kemmt::ThreadPool d_pool;
};

TEST(MultiQueueThreadPool, QueueIdsAreCatalogHandles)
{
    Threads                     threads(1);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    const int a = queues.createQueue();
    const int b = queues.createQueue();
    EXPECT_NE(0, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(0x800000, a & 0x800000) << "bit 23 marks a live id";
    EXPECT_EQ(0x800000, b & 0x800000);
    EXPECT_EQ(2, queues.numQueues());
    EXPECT_EQ(0, queues.start());

    queues.shutdown();
    EXPECT_EQ(0, queues.numQueues());
    EXPECT_EQ(-1, queues.drainQueue(a)) << "deleted by shutdown";
    EXPECT_EQ(0, queues.start());
    const int again = queues.createQueue();
    // The mask 0x7fffff keeps bits 0 to 22, the index part of the id. Shutdown freed both
    // contexts, so the new queue may take either index.
    EXPECT_TRUE((again & 0x7fffff) == (a & 0x7fffff)
                || (again & 0x7fffff) == (b & 0x7fffff))
        << "a node is reused";
    EXPECT_NE(a, again) << "with a new generation";
    EXPECT_NE(b, again) << "with a new generation";
    EXPECT_EQ(1, queues.enqueueJob(a, [] {})) << "a stale id is refused";
    EXPECT_EQ(1, queues.enqueueJob(b, [] {})) << "a stale id is refused";
    EXPECT_EQ(0, queues.enqueueJob(again, [] {}));
    EXPECT_EQ(0, queues.drainQueue(again));
}

TEST(MultiQueueThreadPool, QueuesTakeTurnsOneJobAtATime)
{
    Threads                     threads(1);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    ASSERT_EQ(0, queues.start());
    const int a = queues.createQueue();
    const int b = queues.createQueue();

    // Hold the only thread so that everything is queued before it starts.
    Gate       gate;
    std::latch busy(1);
    threads.d_pool.enqueueJob([&] { busy.count_down(); gate.wait(); });
    // Returns once the worker is inside the gate job. Otherwise that job might still be waiting in
    // the thread pool and raise the pending count checked below from 2 to 3.
    busy.wait();

    std::vector<std::string> order;   // one thread: no lock needed
    for (int i = 1; i <= 3; ++i) {
        queues.enqueueJob(a, [&order, i] {
            order.push_back("A" + std::to_string(i));
        });
    }
    // A's processing job is already waiting when B's joins behind it. After A1 runs, A goes behind
    // B, so the thread pool sees A, B, A, B, A, B.
    for (int i = 1; i <= 3; ++i) {
        queues.enqueueJob(b, [&order, i] {
            order.push_back("B" + std::to_string(i));
        });
    }
    EXPECT_EQ(2, queues.numActiveQueues());
    EXPECT_EQ(2, threads.d_pool.numPendingJobs())
        << "one processing job per queue in the thread pool";
    gate.open();
    ASSERT_EQ(0, queues.drainQueue(a));
    ASSERT_EQ(0, queues.drainQueue(b));
    EXPECT_EQ((std::vector<std::string>{"A1", "B1", "A2", "B2", "A3", "B3"}),
              order);
    // Polled because processQueue lowers d_pending before the active count, so drainQueue can
    // return while the count is still 1.
    EXPECT_TRUE(eventually([&] { return queues.numActiveQueues() == 0; }));
}

TEST(MultiQueueThreadPool, JobsOfOneQueueNeverOverlapAndKeepTheirOrder)
{
    Threads                     threads(8);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    ASSERT_EQ(0, queues.start());
    const int k_QUEUES = 12, k_JOBS = 300;

    // A job that finds d_running already true has met another job of its queue. d_order needs no
    // lock as long as the queue keeps its jobs serial, which is what the test checks.
    struct Record {
        std::atomic<bool> d_running{false};
        std::atomic<int>  d_overlaps{0};
        std::vector<int>  d_order;
    };
    // Sized once, since the atomics make Record neither copyable nor movable, and the jobs keep
    // pointers to the elements.
    std::vector<Record> records(k_QUEUES);
    std::vector<int>    ids;
    for (int q = 0; q < k_QUEUES; ++q) {
        ids.push_back(queues.createQueue());
    }
    for (int j = 0; j < k_JOBS; ++j) {
        for (int q = 0; q < k_QUEUES; ++q) {
            Record *record = &records[q];
            ASSERT_EQ(0, queues.enqueueJob(ids[q], [record, j] {
                if (record->d_running.exchange(true)) {
                    ++record->d_overlaps;
                }
                record->d_order.push_back(j);
                // Gives up the processor while d_running is set, widening the window in which an
                // overlap would show.
                std::this_thread::yield();
                record->d_running = false;
            }));
        }
    }
    for (int q = 0; q < k_QUEUES; ++q) {
        ASSERT_EQ(0, queues.drainQueue(ids[q]));
        EXPECT_EQ(0, records[q].d_overlaps.load()) << "queue " << q;
        ASSERT_EQ(std::size_t(k_JOBS), records[q].d_order.size());
        for (int j = 0; j < k_JOBS; ++j) {
            ASSERT_EQ(j, records[q].d_order[j]) << "queue " << q;
        }
        EXPECT_EQ(0, queues.numPendingJobs(ids[q]));
    }
    // 12 queues of 300 jobs make 3600, and since no call was refused both counters agree.
    EXPECT_EQ(k_QUEUES * k_JOBS, queues.numJobsExecuted());
    EXPECT_EQ(k_QUEUES * k_JOBS, queues.numJobsEnqueued());
}

TEST(MultiQueueThreadPool, RefusedJobsAreCountedAndStayWithTheCaller)
{
    Threads                     threads(1);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    const int                   id = queues.createQueue();
    int                         ran = 0;
    Job                         job = [&ran] { ++ran; };

    // std::move is only a cast; a refused call returns before it moves from the job, so the job
    // stays callable and is used again below.
    EXPECT_EQ(1, queues.enqueueJob(id, std::move(job))) << "not started";
    EXPECT_TRUE(job);
    EXPECT_EQ(1, queues.numJobsEnqueued()) << "refused jobs count too";

    ASSERT_EQ(0, queues.start());
    EXPECT_EQ(1, queues.enqueueJob(0, job)) << "never issued";
    EXPECT_EQ(1, queues.enqueueJob(id + 1, job)) << "never issued";
    // Clears bit 23, which is set in each live id, while keeping the index and generation.
    EXPECT_EQ(1, queues.enqueueJob(id ^ 0x800000, job)) << "not in use";
    EXPECT_EQ(0, queues.enqueueJob(id, job));
    EXPECT_EQ(0, queues.drainQueue(id));
    EXPECT_EQ(-1, queues.drainQueue(id + 1));

    threads.d_pool.stop();
    EXPECT_EQ(1, queues.enqueueJob(id, job)) << "thread pool disabled";
    // One call before start, three with bad ids, one accepted and one after the stop make six.
    // Calls of drainQueue do not count.
    EXPECT_EQ(6, queues.numJobsEnqueued());
    EXPECT_EQ(1, queues.numJobsExecuted());
    EXPECT_EQ(1, ran);
    // Started again because the queue pool, whose destructor runs first, expects a running thread
    // pool until its shutdown is done.
    ASSERT_EQ(0, threads.d_pool.start());
}

TEST(MultiQueueThreadPool, DrainQueueWaitsForEveryJobSoFar)
{
    Threads                     threads(3);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    ASSERT_EQ(0, queues.start());
    const int id = queues.createQueue();
    // With nothing pending the first pass returns, even though no job ever ran on the queue.
    EXPECT_EQ(0, queues.drainQueue(id)) << "an empty queue";

    std::atomic<int> done(0);
    for (int i = 0; i < 50; ++i) {
        queues.enqueueJob(id, [&done] {
            std::this_thread::yield();
            ++done;
        });
    }
    EXPECT_EQ(0, queues.drainQueue(id));
    EXPECT_EQ(50, done.load());
}

TEST(MultiQueueThreadPool, ShutdownRunsEveryQueuedJobThenDeletesTheQueues)
{
    kyrma::TestAllocator ta;
    {
        Threads                     threads(2, &ta);
        kemmt::MultiQueueThreadPool queues(&threads.d_pool, &ta);
        ASSERT_EQ(0, queues.start());
        const int        a = queues.createQueue(), b = queues.createQueue();
        Gate             gate;
        std::atomic<int> ran(0);
        // Blocks queue a at its front, so the 50 jobs with odd i pile up behind it while queue b
        // can proceed.
        queues.enqueueJob(a, [&] { gate.wait(); });
        for (int i = 0; i < 100; ++i) {
            queues.enqueueJob(i % 2 ? a : b, [&ran] { ++ran; });
        }
        // shutdown blocks the main thread until the gate opens, so another thread has to open it.
        // Waiting for isStarted to turn false ensures that a's jobs are still queued when shutdown
        // stops accepting new ones.
        std::thread opener([&] {
            eventually([&] { return !queues.isStarted(); });
            gate.open();
        });
        queues.shutdown();
        opener.join();
        // The gate job does not add to ran, so the count is 100 and not 101.
        EXPECT_EQ(100, ran.load());
        EXPECT_EQ(0, queues.numActiveQueues());
        EXPECT_EQ(0, queues.numQueues());
        EXPECT_EQ(1, queues.enqueueJob(a, [] {}));
        EXPECT_EQ(-1, queues.drainQueue(b));
    }
    // Checked outside the inner scope, after both pools have been destroyed and should have
    // returned their blocks.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(MultiQueueThreadPool, JobsMayEnqueueFurtherJobs)
{
    Threads                     threads(2);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    ASSERT_EQ(0, queues.start());
    const int        a = queues.createQueue(), b = queues.createQueue();
    std::atomic<int> hops(0);
    std::latch       finished(1);
    // Each hop enqueues the next from inside a running job, alternating queues: hop(100) on a
    // sends hop(99) to b, which sends hop(98) to a. Running from 100 down to 0 makes 101 calls.
    std::function<void(int)> hop = [&](int left) {
        ++hops;
        if (left == 0) {
            finished.count_down();
            return;
        }
        queues.enqueueJob(left % 2 ? a : b, [&hop, left] { hop(left - 1); });
    };
    queues.enqueueJob(a, [&hop] { hop(100); });
    finished.wait();
    EXPECT_EQ(101, hops.load());
    // The latch opens while the last job is still running. hop and the latch are declared after
    // queues and so destroyed before it, which makes this explicit wait necessary: the
    // destructor's own shutdown would come too late for them.
    queues.shutdown();
}

TEST(MultiQueueThreadPool, AQueueRefusedByAStoppedThreadPoolIsNotStranded)
{
    // Against the contract the thread pool is stopped under a started
    // queue pool: the queue's remaining jobs run on the thread that got
    // the refusal rather than never.
    kyrs::Log::MessageHandler previous =
                   kyrs::Log::setMessageHandler([](int, const char *, int,
                                                   const char *) {});
    // Built directly and not through Threads, as the test stops it by itself.
    kemmt::ThreadPool threadPool(kyrmt::ThreadAttributes(), 1, 1, 60000);
    ASSERT_EQ(0, threadPool.start());
    kemmt::MultiQueueThreadPool queues(&threadPool);
    ASSERT_EQ(0, queues.start());
    const int  id = queues.createQueue();
    Gate       gate;
    std::latch busy(1);
    int        second = 0;
    queues.enqueueJob(id, [&] { busy.count_down(); gate.wait(); });
    // Queued behind the gated job, so it is still pending when that job returns and the queue has
    // to be dispatched again.
    queues.enqueueJob(id, [&second] { ++second; });
    busy.wait();
    // Stopped from a second thread because this one must open the gate that holds the worker. The
    // gate stays shut until isEnabled is false, so the next dispatch comes from a pool that is
    // already stopping.
    std::thread stopper([&] { threadPool.stop(); });
    ASSERT_TRUE(eventually([&] { return !threadPool.isEnabled(); }));
    gate.open();
    stopper.join();
    EXPECT_EQ(1, second);
    EXPECT_EQ(0, queues.drainQueue(id));
    queues.shutdown();
    // Puts back the handler replaced above, which swallowed the expected warning, so that later
    // tests log as before.
    kyrs::Log::setMessageHandler(previous);
}

TEST(MultiQueueThreadPool, ManyProducersManyQueues)
{
    Threads                     threads(6);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    ASSERT_EQ(0, queues.start());
    const int k_PRODUCERS = 4, k_QUEUES_EACH = 8, k_JOBS = 400;
    // A plain int per queue is enough, because only that queue's serial jobs touch it. It holds
    // the number of the job expected next.
    std::vector<int> next(k_PRODUCERS * k_QUEUES_EACH, 0);
    std::atomic<int> misordered(0), ran(0);
    std::vector<int> ids;
    for (std::size_t q = 0; q < next.size(); ++q) {
        ids.push_back(queues.createQueue());
    }
    // Counts the four producers and the drainer, so all five start together.
    std::latch               go(k_PRODUCERS + 1);
    std::vector<std::thread> producers;
    for (int p = 0; p < k_PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            go.arrive_and_wait();
            for (int j = 0; j < k_JOBS; ++j) {
                for (int k = 0; k < k_QUEUES_EACH; ++k) {
                    // Gives each producer eight queues of its own: producer 2 with k 3 feeds queue
                    // 19. With a single producer per queue, the order expected there is simply j =
                    // 0, 1, 2 and so on.
                    const int q = p * k_QUEUES_EACH + k;
                    queues.enqueueJob(ids[q], [&, q, j] {
                        if (next[q]++ != j) {
                            ++misordered;
                        }
                        ++ran;
                    });
                }
            }
        });
    }
    // A drainer running meanwhile must not disturb anything.
    std::thread drainer([&] {
        go.arrive_and_wait();
        for (int i = 0; i < 20; ++i) {
            // Visits the first 20 of the 32 queues. A queue may be empty at that moment or still
            // filling; 0 is expected either way, since no queue is deleted until the shutdown
            // below.
            EXPECT_EQ(0, queues.drainQueue(ids[i % ids.size()]));
        }
    });
    for (std::thread &producer : producers) {
        producer.join();
    }
    drainer.join();
    // Waits for all 4 * 8 * 400 = 12800 jobs, so the totals and the order count are final when
    // read.
    queues.shutdown();
    EXPECT_EQ(k_PRODUCERS * k_QUEUES_EACH * k_JOBS, ran.load());
    EXPECT_EQ(0, misordered.load());
}

TEST(MultiQueueThreadPool, ProducersSharingQueuesKeepEachOnesOrder)
{
    // Several producers feed the same few queues at once, so that pushes
    // and the queue's own runs meet on nearly every job: each producer's
    // jobs on a queue run in the order it enqueued them, no two jobs of a
    // queue overlap, and every call is counted once.
    Threads                     threads(4);
    kemmt::MultiQueueThreadPool queues(&threads.d_pool);
    ASSERT_EQ(0, queues.start());
    const int k_PRODUCERS = 4, k_QUEUES = 3, k_JOBS = 3000;

    struct Record {
        std::atomic<bool> d_running{false};
        int               d_overlaps = 0;  // under the queue's own order
        int               d_misordered = 0;
        // One expected number per producer, since jobs of different producers may interleave on a
        // queue in any way.
        std::vector<int>  d_next = std::vector<int>(k_PRODUCERS, 0);
    };
    std::vector<Record> records(k_QUEUES);
    std::vector<int>    ids;
    for (int q = 0; q < k_QUEUES; ++q) {
        ids.push_back(queues.createQueue());
    }
    std::atomic<int>         ran(0);
    std::latch               go(k_PRODUCERS);
    std::vector<std::thread> producers;
    for (int p = 0; p < k_PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            go.arrive_and_wait();
            for (int j = 0; j < k_JOBS; ++j) {
                // Spreads a producer's jobs over the queues in turn: producer 1 reaches queue 2 at
                // j = 1, 4, 7, where j / 3 gives 0, 1, 2. As 3000 divides by 3, each producer puts
                // 1000 jobs on each queue.
                const int q = (j + p) % k_QUEUES;
                Record   *r = &records[q];
                // Each producer's jobs on queue q are numbered in order.
                const int n = j / k_QUEUES;
                ASSERT_EQ(0, queues.enqueueJob(ids[q], [r, p, n, &ran] {
                    if (r->d_running.exchange(true)) {
                        ++r->d_overlaps;
                    }
                    if (r->d_next[p]++ != n) {
                        ++r->d_misordered;
                    }
                    ++ran;
                    r->d_running = false;
                }));
            }
        });
    }
    // Joined before draining, so no push can follow and a pending count of 0 is final.
    for (std::thread &producer : producers) {
        producer.join();
    }
    for (int q = 0; q < k_QUEUES; ++q) {
        ASSERT_EQ(0, queues.drainQueue(ids[q]));
        EXPECT_EQ(0, records[q].d_overlaps) << "queue " << q;
        EXPECT_EQ(0, records[q].d_misordered) << "queue " << q;
        EXPECT_EQ(0, queues.numPendingJobs(ids[q]));
    }
    EXPECT_EQ(k_PRODUCERS * k_JOBS, ran.load());
    EXPECT_EQ(k_PRODUCERS * k_JOBS, queues.numJobsEnqueued());
    EXPECT_EQ(k_PRODUCERS * k_JOBS, queues.numJobsExecuted());
    // drainQueue may return just before the last worker lowers the active count, so this too is
    // polled.
    EXPECT_TRUE(eventually([&] { return queues.numActiveQueues() == 0; }));
    queues.shutdown();
}

}  // namespace
