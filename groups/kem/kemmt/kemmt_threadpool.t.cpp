#include <kemmt_threadpool.h>

#include <kyrma_testallocator.h>
#include <kyrmt_semaphore.h>
#include <kyrmt_threadutil.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

typedef kemmt::ThreadPool::Job Job;

// Waits, yielding, until `condition` holds; fails the test after 10 s
// instead of hanging.  For states that have no event to wait on (a thread
// parking, a thread retiring).
template <class CONDITION>
bool eventuallyHolds(CONDITION condition)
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

// A gate that jobs wait at until the test opens it.
class PoolGate {
  public:
    void open() { d_promise.set_value(); }
    void wait() const { d_future.wait(); }

  private:
    std::promise<void>       d_promise;
    std::shared_future<void> d_future{d_promise.get_future().share()};
};

// Thread creation that fails from the n-th call on (n counted from 1).
std::atomic<int> s_creations;
std::atomic<int> s_failFrom;

int failingCreate(kyrmt::ThreadUtilImpl::Handle        *handle,
                  const kyrmt::ThreadAttributes        &attributes,
                  kyrmt::ThreadUtilImpl::EntryFunction  entry,
                  void                                 *argument)
{
    if (++s_creations >= s_failFrom) {
        return 1;
    }
    return kyrmt::ThreadUtilImpl::create(handle, attributes, entry, argument);
}

struct FailingCreation {
    explicit FailingCreation(int failFrom)
    {
        s_creations = 0;
        s_failFrom = failFrom;
        kemmt::ThreadPool::setCreateThreadFunction(&failingCreate);
    }
    ~FailingCreation() { kemmt::ThreadPool::setCreateThreadFunction(nullptr); }
};

kyrmt::ThreadAttributes attributes() { return kyrmt::ThreadAttributes(); }

TEST(ThreadPool, MinimumZeroStartsNoThreadUntilTheFirstJob)
{
    kyrma::TestAllocator ta;
    {
        kemmt::ThreadPool pool(attributes(), 0, 4, 60000, &ta);
        EXPECT_EQ(0, pool.start());
        EXPECT_TRUE(pool.isEnabled());
        EXPECT_EQ(0, pool.numThreads());
        std::latch ran(1);
        EXPECT_EQ(0, pool.enqueueJob([&] { ran.count_down(); }));
        EXPECT_EQ(1, pool.numThreads()) << "1 queued + 0 active > 0 threads";
        ran.wait();
        pool.stop();
        EXPECT_EQ(0, pool.numThreads());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ThreadPool, StartCreatesTheMinimumAndJobsStartInOrder)
{
    kemmt::ThreadPool pool(attributes(), 3, 3, 60000);
    EXPECT_EQ(0, pool.start());
    EXPECT_EQ(3, pool.numThreads());
    EXPECT_EQ(0, pool.start()) << "again: only re-enables";
    EXPECT_EQ(3, pool.numThreads());
    pool.stop();

    kemmt::ThreadPool serial(attributes(), 1, 1, 60000);
    ASSERT_EQ(0, serial.start());
    std::vector<int> order;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, serial.enqueueJob([&order, i] { order.push_back(i); }));
    }
    serial.stop();
    ASSERT_EQ(200u, order.size());
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(i, order[i]);
    }
}

TEST(ThreadPool, AtTheMaximumJobsWaitInTheQueue)
{
    kemmt::ThreadPool pool(attributes(), 0, 2, 60000);
    ASSERT_EQ(0, pool.start());
    PoolGate             gate;
    std::latch       running(2);
    std::atomic<int> done(0);
    for (int i = 0; i < 2; ++i) {
        pool.enqueueJob([&] {
            running.count_down();
            gate.wait();
            ++done;
        });
    }
    running.wait();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, pool.enqueueJob([&] { ++done; }));
    }
    EXPECT_EQ(2, pool.numThreads()) << "no thread beyond the maximum";
    EXPECT_EQ(2, pool.numActiveThreads());
    EXPECT_EQ(3, pool.numPendingJobs());
    gate.open();
    pool.stop();
    EXPECT_EQ(5, done.load());
}

TEST(ThreadPool, StopRunsTheQueuedJobsShutdownDiscardsThem)
{
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "shutdown" : "stop");
        kemmt::ThreadPool pool(attributes(), 1, 1, 60000);
        ASSERT_EQ(0, pool.start());
        PoolGate       gate;
        std::latch blocking(1);
        pool.enqueueJob([&] {
            blocking.count_down();
            gate.wait();
        });
        blocking.wait();
        std::atomic<int>     ran(0);
        std::shared_ptr<int> token = std::make_shared<int>(0);
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(0, pool.enqueueJob([&ran, token] { ++ran; }));
        }
        EXPECT_EQ(11, token.use_count());

        std::thread stopper([&] { discard ? pool.shutdown() : pool.stop(); });
        ASSERT_TRUE(eventuallyHolds([&] { return !pool.isEnabled(); }));
        EXPECT_EQ(-1, pool.enqueueJob([&ran] { ran += 100; }))
            << "refused once stopping";
        gate.open();
        stopper.join();

        EXPECT_EQ(discard ? 0 : 10, ran.load());
        EXPECT_EQ(1, token.use_count()) << "every job destroyed";
        EXPECT_EQ(0, pool.numThreads());
        EXPECT_EQ(0, pool.numPendingJobs());
    }
}

TEST(ThreadPool, EnqueueBeforeStartAndAfterStopIsRefusedAndKeepsTheJob)
{
    kemmt::ThreadPool pool(attributes(), 1, 2, 60000);
    int  ran = 0;
    Job  job = [&ran] { ++ran; };
    EXPECT_EQ(-1, pool.enqueueJob(std::move(job)));
    EXPECT_TRUE(job) << "a refused job stays with the caller";
    EXPECT_EQ(0, pool.numPendingJobs());

    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(0, pool.enqueueJob(job));
    pool.stop();
    EXPECT_EQ(1, ran);
    EXPECT_EQ(-1, pool.enqueueJob(job));
    EXPECT_EQ(0, pool.numPendingJobs());

    ASSERT_EQ(0, pool.start()) << "a stopped pool starts again";
    EXPECT_EQ(0, pool.enqueueJob(std::move(job)));
    pool.stop();
    EXPECT_EQ(2, ran);
}

TEST(ThreadPool, AFailedStartShutsThePoolDown)
{
    FailingCreation   failing(2);   // the second creation fails
    kemmt::ThreadPool pool(attributes(), 3, 3, 60000);
    EXPECT_EQ(-1, pool.start());
    EXPECT_FALSE(pool.isEnabled());
    EXPECT_EQ(0, pool.numThreads()) << "the first thread is gone again";
    EXPECT_EQ(0, pool.numPendingJobs());
    EXPECT_EQ(1, pool.threadFailures());
    EXPECT_EQ(-1, pool.enqueueJob([] {}));
}

TEST(ThreadPool, AJobRefusedForLackOfThreadsIsNotLeftQueued)
{
    // The caller sees -1 and may try again: the first attempt must not run
    // later as well.
    std::atomic<int> ran(0);
    kemmt::ThreadPool pool(attributes(), 0, 2, 60000);
    ASSERT_EQ(0, pool.start());
    Job job = [&ran] { ++ran; };
    {
        FailingCreation failing(1);
        EXPECT_EQ(-1, pool.enqueueJob(std::move(job)));
        EXPECT_EQ(-1, pool.enqueueJob(job));
        EXPECT_EQ(2, pool.threadFailures());
    }
    EXPECT_EQ(0, pool.numPendingJobs());
    ASSERT_TRUE(job) << "the refused job is handed back";
    EXPECT_EQ(0, pool.enqueueJob(std::move(job)));   // the retry
    pool.stop();
    EXPECT_EQ(1, ran.load()) << "run exactly once";
}

TEST(ThreadPool, AFailedCreationWithThreadsLeftStillQueuesTheJob)
{
    kemmt::ThreadPool pool(attributes(), 1, 4, 60000);
    ASSERT_EQ(0, pool.start());
    PoolGate       gate;
    std::latch busy(1);
    pool.enqueueJob([&] { busy.count_down(); gate.wait(); });
    busy.wait();
    std::atomic<int> ran(0);
    {
        FailingCreation failing(1);
        EXPECT_EQ(0, pool.enqueueJob([&ran] { ++ran; }));
        EXPECT_EQ(1, pool.threadFailures());
        EXPECT_EQ(1, pool.numThreads());
    }
    gate.open();
    pool.stop();
    EXPECT_EQ(1, ran.load());
}

// Thread creation that, from the n-th call on, waits for a gate first;
// the pool calls it with its lock held.
std::atomic<int>  s_slowCreations;
std::atomic<int>  s_slowFrom;
std::atomic<bool> s_inSlowCreation;
PoolGate         *s_creationGate;

int slowCreate(kyrmt::ThreadUtilImpl::Handle        *handle,
               const kyrmt::ThreadAttributes        &attributes,
               kyrmt::ThreadUtilImpl::EntryFunction  entry,
               void                                 *argument)
{
    if (++s_slowCreations >= s_slowFrom) {
        s_inSlowCreation = true;
        s_creationGate->wait();
    }
    return kyrmt::ThreadUtilImpl::create(handle, attributes, entry, argument);
}

TEST(ThreadPool, ALockHeldLongMakesOthersWaitAndLosesNoJob)
{
    // A thread that wants the pool's lock retries only briefly before it
    // blocks; held far longer (a slow thread creation), the lock must
    // still keep out a producer and a worker returning from its job, and
    // give both their turn once it is released.
    PoolGate creationGate;
    s_creationGate = &creationGate;
    s_slowCreations = 0;
    s_slowFrom = 2;  // the pool's second thread
    s_inSlowCreation = false;
    kemmt::ThreadPool::setCreateThreadFunction(&slowCreate);
    std::atomic<int> ran(0);
    {
        kemmt::ThreadPool pool(attributes(), 1, 2, 60000);
        ASSERT_EQ(0, pool.start());
        PoolGate   jobGate;
        std::latch busy(1);
        pool.enqueueJob([&] { busy.count_down(); jobGate.wait(); ++ran; });
        busy.wait();
        // 1 queued + 1 busy > 1 thread: this enqueue creates the second
        // thread, inside the lock.
        std::thread creator([&] { pool.enqueueJob([&ran] { ++ran; }); });
        ASSERT_TRUE(eventuallyHolds([] { return s_inSlowCreation.load(); }));
        std::atomic<bool> enqueued(false);
        std::thread producer([&] {
            EXPECT_EQ(0, pool.enqueueJob([&ran] { ++ran; }));
            enqueued = true;
        });
        jobGate.open();  // the worker's job returns and wants the lock
        ASSERT_TRUE(eventuallyHolds([&] { return ran.load() == 1; }));
        // An observation window, not a synchronisation: the producer must
        // not get past the lock while the creation holds it, however long.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(enqueued.load()) << "the lock was not exclusive";
        EXPECT_EQ(1, ran.load()) << "no worker got the lock to take a job";
        creationGate.open();
        creator.join();
        producer.join();
        pool.stop();
        EXPECT_EQ(0, pool.numThreads());
    }
    kemmt::ThreadPool::setCreateThreadFunction(nullptr);
    EXPECT_EQ(3, ran.load());
}

TEST(ThreadPool, TheMostRecentlyParkedThreadIsWokenFirst)
{
    kemmt::ThreadPool pool(attributes(), 4, 4, 60000);
    ASSERT_EQ(0, pool.start());
    ASSERT_TRUE(eventuallyHolds([&] { return pool.numWaitingThreads() == 4; }));

    std::vector<kyrmt::ThreadUtil::Id> ids;
    for (int round = 0; round < 20; ++round) {
        std::latch ran(1);
        pool.enqueueJob([&] {
            ids.push_back(kyrmt::ThreadUtil::selfId());
            ran.count_down();
        });
        ran.wait();
        // The runner parks again, now the most recently parked.
        ASSERT_TRUE(eventuallyHolds([&] {
            return pool.numWaitingThreads() == 4;
        }));
    }
    for (std::size_t i = 1; i < ids.size(); ++i) {
        EXPECT_EQ(ids[0], ids[i]) << "round " << i;
    }
    pool.stop();
}

TEST(ThreadPool, IdleThreadsAboveTheMinimumRetireWhileTheMinimumIsBusy)
{
    // Minimum 1: once one thread runs a job, idle threads wait with a
    // deadline (20 ms) and retire down to the minimum.
    kemmt::ThreadPool pool(attributes(), 1, 3, 20);
    ASSERT_EQ(0, pool.start());
    PoolGate       first, others;
    std::latch running(3);
    pool.enqueueJob([&] { running.count_down(); first.wait(); });
    for (int i = 0; i < 2; ++i) {
        pool.enqueueJob([&] { running.count_down(); others.wait(); });
    }
    running.wait();
    EXPECT_EQ(3, pool.numThreads());
    others.open();
    ASSERT_TRUE(eventuallyHolds([&] { return pool.numThreads() == 1; }))
        << "the two idle threads retire";
    EXPECT_EQ(1, pool.numActiveThreads());
    first.open();

    std::latch again(1);
    EXPECT_EQ(0, pool.enqueueJob([&] { again.count_down(); }));
    again.wait();
    pool.stop();
}

TEST(ThreadPool, NamesWorkers)
{
    kyrmt::ThreadAttributes named;
    named.setThreadName("poolworker");
    kemmt::ThreadPool pool(named, 1, 1, 60000);
    ASSERT_EQ(0, pool.start());
    std::promise<std::string> name;
    pool.enqueueJob([&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    EXPECT_EQ("poolworker", name.get_future().get());
    pool.stop();
}

// Counts worker threads that have ended: a thread-local's destructor, slow
// enough that a stop which did not wait for the threads to end would
// return before it ran.
std::atomic<int> s_endedThreads{0};

struct ThreadEndMarker {
    ~ThreadEndMarker()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++s_endedThreads;
    }
};

thread_local ThreadEndMarker t_threadEndMarker;

TEST(ThreadPool, StopAndShutdownReturnOnceTheWorkersThreadsHaveEnded)
{
    // Whatever the attributes say: a detached worker could not be waited
    // for, and its thread-local state would outlive the pool.
    for (int detachedState : {kyrmt::ThreadAttributes::e_CREATE_DETACHED,
                              kyrmt::ThreadAttributes::e_CREATE_JOINABLE}) {
        for (bool discard : {false, true}) {
            SCOPED_TRACE(testing::Message() << "detached " << detachedState
                                            << " shutdown " << discard);
            kyrmt::ThreadAttributes given;
            given.setDetachedState(detachedState);
            s_endedThreads = 0;
            kemmt::ThreadPool pool(given, 3, 3, 60000);
            ASSERT_EQ(0, pool.start());
            PoolGate   gate;
            std::latch running(3);
            for (int i = 0; i < 3; ++i) {
                pool.enqueueJob([&] {
                    (void)&t_threadEndMarker;  // made on this worker
                    running.count_down();
                    gate.wait();
                });
            }
            running.wait();
            gate.open();
            if (discard) {
                pool.shutdown();
            }
            else {
                pool.stop();
            }
            EXPECT_EQ(3, s_endedThreads.load());
            EXPECT_EQ(0, pool.numThreads());

            // Started again, the pool's new workers are joined the same way.
            s_endedThreads = 0;
            ASSERT_EQ(0, pool.start());
            std::latch again(1);
            pool.enqueueJob([&] { (void)&t_threadEndMarker; again.count_down(); });
            again.wait();
            pool.stop();
            EXPECT_EQ(1, s_endedThreads.load());
        }
    }
}

TEST(ThreadPool, EachOfTwoConcurrentStopsReturnsOnceTheThreadsHaveEnded)
{
    // One of the two joins the workers; the other must wait for that, not
    // return while the threads are still ending.
    for (int round = 0; round < 5; ++round) {
        s_endedThreads = 0;
        kemmt::ThreadPool pool(attributes(), 3, 3, 60000);
        ASSERT_EQ(0, pool.start());
        std::latch touched(3);
        PoolGate   gate;
        for (int i = 0; i < 3; ++i) {
            pool.enqueueJob([&] {
                (void)&t_threadEndMarker;
                touched.count_down();
                gate.wait();
            });
        }
        touched.wait();
        std::latch       go(2);
        std::atomic<int> endedSeen[2] = {-1, -1};
        auto stopper = [&](int k) {
            go.arrive_and_wait();
            pool.stop();
            endedSeen[k] = s_endedThreads.load();
        };
        std::thread first(stopper, 0), second(stopper, 1);
        gate.open();
        first.join();
        second.join();
        EXPECT_EQ(3, endedSeen[0].load()) << "round " << round;
        EXPECT_EQ(3, endedSeen[1].load()) << "round " << round;
    }
}

TEST(ThreadPool, CallbackTimeAddsUpTheTimeInJobs)
{
    kemmt::ThreadPool pool(attributes(), 1, 1, 60000);
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(0, pool.callbackTime());
    const std::int64_t k_SPIN = 2000000;   // 2 ms of work
    for (int i = 0; i < 3; ++i) {
        pool.enqueueJob([=] {
            const std::int64_t until =
                         kyrs::HighResolutionTimer::nanoseconds() + k_SPIN;
            while (kyrs::HighResolutionTimer::nanoseconds() < until) {
            }
        });
    }
    pool.stop();
    EXPECT_LE(3 * k_SPIN, pool.callbackTime());
    pool.resetCallbackTime();
    EXPECT_EQ(0, pool.callbackTime());
}

TEST(ThreadPool, AnEmptyJobIsAContractViolationAndIsNotQueued)
{
    kemmt::ThreadPool pool(attributes(), 1, 1, 60000);
    ASSERT_EQ(0, pool.start());
    {
        kyrs::ViolationRecorder violations;
        EXPECT_EQ(-1, pool.enqueueJob(Job()));
        EXPECT_EQ(1, violations.count());
    }
    EXPECT_EQ(0, pool.numPendingJobs());
    std::latch ran(1);
    pool.enqueueJob([&] { ran.count_down(); });
    ran.wait();   // the worker was not stopped by it
    EXPECT_EQ(1, pool.numThreads());
    pool.stop();
}

TEST(ThreadPool, TheDestructorDiscardsQueuedJobs)
{
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::atomic<int>     ran(0);
    PoolGate                 gate;
    std::latch           blocking(1);
    std::thread          opener;
    {
        kemmt::ThreadPool pool(attributes(), 1, 1, 60000);
        ASSERT_EQ(0, pool.start());
        pool.enqueueJob([&] { blocking.count_down(); gate.wait(); });
        blocking.wait();
        for (int i = 0; i < 5; ++i) {
            pool.enqueueJob([&ran, token] { ++ran; });
        }
        // The pool's destruction waits for the running job, that is for
        // the gate, which opens once the destruction has begun.
        opener = std::thread([&] {
            eventuallyHolds([&] { return !pool.isEnabled(); });
            gate.open();
        });
    }
    opener.join();
    EXPECT_EQ(0, ran.load());
    EXPECT_EQ(1, token.use_count());
}

TEST(ThreadPool, ManyProducersEveryJobRunsOnce)
{
    kyrma::TestAllocator ta;
    {
        kemmt::ThreadPool pool(attributes(), 0, 6, 5, &ta);
        ASSERT_EQ(0, pool.start());
        const int               k_PRODUCERS = 4, k_JOBS = 2000;
        std::vector<std::atomic<int>> counts(k_PRODUCERS * k_JOBS);
        std::vector<std::thread> producers;
        std::latch               go(1);
        for (int p = 0; p < k_PRODUCERS; ++p) {
            producers.emplace_back([&, p] {
                go.wait();
                for (int j = 0; j < k_JOBS; ++j) {
                    const int slot = p * k_JOBS + j;
                    ASSERT_EQ(0, pool.enqueueJob([&counts, slot] {
                        ++counts[slot];
                    }));
                }
            });
        }
        go.count_down();
        for (std::thread &producer : producers) {
            producer.join();
        }
        pool.stop();
        for (std::size_t i = 0; i < counts.size(); ++i) {
            ASSERT_EQ(1, counts[i].load()) << "job " << i;
        }
        EXPECT_EQ(0, pool.threadFailures());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ThreadPool, ConcurrentStopsAndEnqueuesEndCleanly)
{
    for (int round = 0; round < 20; ++round) {
        kemmt::ThreadPool pool(attributes(), 2, 4, 1);
        ASSERT_EQ(0, pool.start());
        std::atomic<int> accepted(0), ran(0);
        std::latch       go(3);
        std::thread      a([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                if (pool.enqueueJob([&] { ++ran; }) == 0) {
                    ++accepted;
                }
            }
        });
        std::thread b([&] { go.arrive_and_wait(); pool.stop(); });
        std::thread c([&] { go.arrive_and_wait(); pool.stop(); });
        a.join();
        b.join();
        c.join();
        pool.stop();
        EXPECT_EQ(accepted.load(), ran.load()) << "round " << round;
        EXPECT_EQ(0, pool.numThreads());
        EXPECT_EQ(0, pool.numPendingJobs());
    }
}

TEST(ThreadPool, WorkHandedToParkedThreadsRunsWhetherTheySpinOrSleep)
{
    // A newly parked thread spins a while before it sleeps.  Bursts of
    // 1 to 8 jobs reach the parked threads after idle gaps from none to
    // well past the spin, so that work is handed to threads in either
    // state, and to some that are just going from one to the other: every
    // job must run once, without waiting for a wake-up that never comes.
    kemmt::ThreadPool pool(attributes(), 4, 4, 60000);
    ASSERT_EQ(0, pool.start());
    const int k_GAPS_US[] = {0, 20, 200, 2000};
    std::atomic<int> ran(0);
    int              expected = 0;
    for (int round = 0; round < 64; ++round) {
        ASSERT_TRUE(eventuallyHolds([&] {
            return pool.numWaitingThreads() == 4;
        })) << "round " << round;
        // The gap is a stimulus, not a synchronisation: any length works.
        const auto until = std::chrono::steady_clock::now()
                 + std::chrono::microseconds(k_GAPS_US[round % 4]);
        while (std::chrono::steady_clock::now() < until) {
        }
        const int burst = 1 << (round / 4 % 4);
        for (int j = 0; j < burst; ++j) {
            ASSERT_EQ(0, pool.enqueueJob([&ran] { ++ran; }));
        }
        expected += burst;
        ASSERT_TRUE(eventuallyHolds([&] { return ran.load() == expected; }))
            << "round " << round << ": " << ran.load() << " of " << expected;
    }
    pool.stop();
    EXPECT_EQ(expected, ran.load());
}

// Confines the calling thread (and the threads it starts from now on) to
// the processor it runs on, for a scope; gives it its processors back.
class OneProcessor {
  public:
    OneProcessor()
    {
        d_saved = sched_getaffinity(0, sizeof d_before, &d_before) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        d_confined = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor()
    {
        if (d_saved) {
            sched_setaffinity(0, sizeof d_before, &d_before);
        }
    }
    bool confined() const { return d_confined; }

  private:
    cpu_set_t d_before;
    bool      d_saved    = false;
    bool      d_confined = false;
};

bool onOneProcessor()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0
        && CPU_COUNT(&allowed) == 1;
}

TEST(ThreadPool, WorkersConfinedToOneProcessorSleepAndStillRunEveryJob)
{
    // Workers that share one processor with the threads handing them work
    // park straight into their wait.  Several producers hand bursts to
    // parked workers after gaps from none to a few hundred microseconds,
    // so that some jobs arrive just as a worker goes to sleep: every job
    // runs once, and with one worker each producer's jobs run in the order
    // it queued them.
    struct Case {
        int  threads;
        bool ordered;   // one worker: jobs run in the order they start
    };
    const Case k_CASES[] = {{1, true}, {3, false}};
    const int  k_PRODUCERS = 3, k_BURSTS = 40, k_PER_BURST = 4;
    const int  k_GAPS_US[] = {0, 5, 50, 300};
    const int  k_JOBS = k_BURSTS * k_PER_BURST;   // per producer
    OneProcessor confinement;
    ASSERT_TRUE(confinement.confined());
    for (const Case &c : k_CASES) {
        kemmt::ThreadPool pool(attributes(), c.threads, c.threads, 60000);
        ASSERT_EQ(0, pool.start());
        std::mutex       lock;
        std::vector<int> runs(k_PRODUCERS * k_JOBS, 0);
        std::vector<int> last(k_PRODUCERS, -1);
        std::atomic<int> ran(0), outOfOrder(0), spread(0);
        for (int b = 0; b < k_BURSTS; ++b) {
            ASSERT_TRUE(eventuallyHolds([&] {
                return pool.numWaitingThreads() == c.threads;
            })) << c.threads << " threads, burst " << b;
            // The gap is a stimulus, not a synchronisation.
            const auto until = std::chrono::steady_clock::now()
                     + std::chrono::microseconds(k_GAPS_US[b % 4]);
            while (std::chrono::steady_clock::now() < until) {
            }
            std::vector<std::thread> producers;
            std::latch               go(k_PRODUCERS);
            for (int p = 0; p < k_PRODUCERS; ++p) {
                producers.emplace_back([&, p, b] {
                    go.arrive_and_wait();
                    for (int k = 0; k < k_PER_BURST; ++k) {
                        const int seq = b * k_PER_BURST + k;
                        ASSERT_EQ(0, pool.enqueueJob([&, p, seq] {
                            if (!onOneProcessor()) {
                                ++spread;
                            }
                            std::lock_guard<std::mutex> guard(lock);
                            ++runs[p * k_JOBS + seq];
                            if (last[p] >= seq) {
                                ++outOfOrder;
                            }
                            last[p] = seq;
                            ++ran;
                        }));
                    }
                });
            }
            for (std::thread &producer : producers) {
                producer.join();
            }
            ASSERT_TRUE(eventuallyHolds([&] {
                return ran.load() == (b + 1) * k_PRODUCERS * k_PER_BURST;
            })) << c.threads << " threads, burst " << b << ": "
                << ran.load() << " ran";
        }
        pool.stop();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            ASSERT_EQ(1, runs[i]) << c.threads << " threads, job " << i;
        }
        EXPECT_EQ(0, spread.load()) << "a worker was not confined";
        if (c.ordered) {
            EXPECT_EQ(0, outOfOrder.load()) << c.threads << " threads";
        }
    }
}

TEST(ThreadPool, StopsWhileThreadsSpinOrSleep)
{
    // Stop markers are handed over as jobs are: a stop right after the
    // threads parked, or a little later, ends every thread.
    for (int round = 0; round < 20; ++round) {
        kemmt::ThreadPool pool(attributes(), 3, 3, 60000);
        ASSERT_EQ(0, pool.start());
        std::atomic<int> ran(0);
        ASSERT_EQ(0, pool.enqueueJob([&ran] { ++ran; }));
        if (round % 2) {
            ASSERT_TRUE(eventuallyHolds([&] {
                return pool.numWaitingThreads() == 3;
            }));
        }
        pool.stop();
        EXPECT_EQ(1, ran.load()) << "round " << round;
        EXPECT_EQ(0, pool.numThreads());
        EXPECT_EQ(0, pool.numWaitingThreads());
    }
}

TEST(ThreadPool, AJobsSuccessorIsQueuedAtTheBackWhenTheJobReturns)
{
    // One thread: A keeps its successor X aside while B waits, so X is
    // queued behind B; a second call in the same job, and a call from a
    // thread that is not running one of the pool's jobs, queue at once.
    kemmt::ThreadPool pool(attributes(), 1, 1, 60000);
    ASSERT_EQ(0, pool.start());
    std::vector<char> order;
    PoolGate          gate;
    std::atomic<int>  pendingInA(-1), pendingAfterSecond(-1), done(0);
    auto record = [&](char job) { order.push_back(job); ++done; };
    ASSERT_EQ(0, pool.enqueueJob([&] {
        gate.wait();
        record('A');
        EXPECT_EQ(0, pool.enqueueJobOnReturn([&] { record('X'); }));
        pendingInA = pool.numPendingJobs();
        EXPECT_EQ(0, pool.enqueueJobOnReturn([&] { record('Y'); }));
        pendingAfterSecond = pool.numPendingJobs();
    }));
    ASSERT_EQ(0, pool.enqueueJob([&] { record('B'); }));
    gate.open();
    ASSERT_TRUE(eventuallyHolds([&] { return done.load() == 4; }));
    pool.stop();
    EXPECT_EQ(1, pendingInA.load()) << "only B: X is kept aside";
    EXPECT_EQ(2, pendingAfterSecond.load()) << "Y is queued at once";
    EXPECT_EQ((std::vector<char>{'A', 'B', 'Y', 'X'}), order);

    EXPECT_EQ(-1, pool.enqueueJobOnReturn([] {})) << "stopped";
    ASSERT_EQ(0, pool.start());
    std::atomic<int> ran(0);
    EXPECT_EQ(0, pool.enqueueJobOnReturn([&ran] { ++ran; }));
    pool.stop();
    EXPECT_EQ(1, ran.load()) << "from outside a job: an ordinary enqueue";
}

TEST(ThreadPool, AStopWhileAJobRunsRunsItsSuccessorAShutdownDropsIt)
{
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "shutdown" : "stop");
        kemmt::ThreadPool pool(attributes(), 1, 1, 60000);
        ASSERT_EQ(0, pool.start());
        PoolGate         gate;
        std::latch       kept(1);
        std::atomic<int> ran(0);
        auto             captured = std::make_shared<int>(0);
        ASSERT_EQ(0, pool.enqueueJob([&, captured] {
            EXPECT_EQ(0, pool.enqueueJobOnReturn([&ran, captured] {
                ++ran;
            }));
            kept.count_down();
            gate.wait();
        }));
        kept.wait();
        std::thread stopper([&] { discard ? pool.shutdown() : pool.stop(); });
        ASSERT_TRUE(eventuallyHolds([&] { return !pool.isEnabled(); }));
        gate.open();
        stopper.join();
        EXPECT_EQ(discard ? 0 : 1, ran.load());
        EXPECT_EQ(1, captured.use_count()) << "the successor is destroyed";
        EXPECT_EQ(0, pool.numThreads());
    }
}

TEST(ThreadPool, APostOnReturnComesOnceThePoolHasTheThreadBack)
{
    // One thread: the post waits while the job still runs after asking
    // for it, and comes only once the thread is counted idle again (so a
    // caller that then needs free threads finds it); a request for
    // another pool, or from no job at all, posts at once.
    kemmt::ThreadPool pool(attributes(), 1, 1, 60000);
    kemmt::ThreadPool other(attributes(), 1, 1, 60000);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, other.start());
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        kyrmt::Semaphore returned, forOther;
        PoolGate         gate;
        std::latch       asked(1);
        std::atomic<int> otherPosted(-1);
        ASSERT_EQ(0, pool.enqueueJob([&] {
            pool.postOnReturn(&returned);
            other.postOnReturn(&forOther);
            otherPosted = forOther.tryWait();
            asked.count_down();
            gate.wait();
        }));
        asked.wait();
        EXPECT_EQ(0, otherPosted.load()) << "not a job of `other`: at once";
        EXPECT_NE(0, returned.tryWait()) << "the job still runs";
        EXPECT_EQ(1, pool.numActiveThreads());
        gate.open();
        returned.wait();
        EXPECT_EQ(0, pool.numActiveThreads()) << "the thread is back first";
    }
    kyrmt::Semaphore outside;
    pool.postOnReturn(&outside);
    EXPECT_EQ(0, outside.tryWait()) << "from no job: at once";
    pool.stop();
    other.stop();
}

TEST(ThreadPool, ASuccessorForAnotherPoolIsQueuedAtOnce)
{
    kemmt::ThreadPool first(attributes(), 1, 1, 60000);
    kemmt::ThreadPool second(attributes(), 1, 1, 60000);
    ASSERT_EQ(0, first.start());
    ASSERT_EQ(0, second.start());
    PoolGate   gate;
    std::latch ranOnSecond(1);
    ASSERT_EQ(0, first.enqueueJob([&] {
        EXPECT_EQ(0, second.enqueueJobOnReturn([&] {
            ranOnSecond.count_down();
        }));
        ranOnSecond.wait();  // would never return if kept for `first`
        gate.open();
    }));
    gate.wait();
    first.stop();
    second.stop();
}

}  // namespace
