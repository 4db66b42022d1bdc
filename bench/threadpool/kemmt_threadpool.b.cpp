// Jobs per second through kemmt::ThreadPool and kemmt::MultiQueueThreadPool
// beside oneTBB doing the same work with the same number of workers, in one
// run, interleaved (ours first in every other pair).  Each benchmark
// reports the jobs per second of both and the ratio ours / TBB of the time
// taken (below 1: ours is faster); the median of the per-iteration ratios
// is printed at the end beside the goal, at most 1.5.
//
// - ThreadPool/<producers>: <producers> threads enqueue k_JOBS short jobs
//   in all, then wait until every job has run.  TBB: the same jobs given to
//   a task arena of as many workers with `enqueue`.
// - MultiQueue/<queues>: one producer spreads k_JOBS short jobs over
//   <queues> serial queues (round robin) and waits until all have run.
//   TBB: the same serial-queue scheme on TBB parts: each queue is a
//   tbb::concurrent_queue with a pending count, and a queue that gets its
//   first job enqueues one processing task in the arena, which runs one job
//   and enqueues itself again while jobs remain.

#include <kemmt_multiqueuethreadpool.h>
#include <kemmt_threadpool.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_pairedratios.h>

#include <oneapi/tbb/concurrent_queue.h>
#include <oneapi/tbb/task_arena.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench_kemmt_threadpool {
namespace {

typedef std::chrono::steady_clock Clock;

const int k_WORKERS = 4;
const int k_JOBS = 200000;

// What every job does: a little arithmetic, then it counts itself done;
// the last one wakes the waiter.
struct Completion {
    std::atomic<int> d_left{0};

    void expect(int jobs) { d_left.store(jobs, std::memory_order_relaxed); }

    void jobDone()
    {
        if (d_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            d_left.notify_all();
        }
    }

    void wait()
    {
        for (int left; (left = d_left.load(std::memory_order_acquire)) != 0;) {
            d_left.wait(left, std::memory_order_acquire);
        }
    }
};

std::atomic<unsigned> s_sink;

void work(unsigned seed)
{
    unsigned x = seed;
    for (int i = 0; i < 16; ++i) {
        x = x * 1664525u + 1013904223u;
    }
    s_sink.fetch_add(x & 1, std::memory_order_relaxed);
}

kemmt::ThreadPool &threadPool()
{
    static kemmt::ThreadPool *s_pool = [] {
        auto *pool = new kemmt::ThreadPool(kyrmt::ThreadAttributes(),
                                           k_WORKERS, k_WORKERS, 60000);
        pool->start();
        return pool;
    }();
    return *s_pool;
}

tbb::task_arena &arena()
{
    static tbb::task_arena *s_arena = [] {
        // No slot reserved for an outside thread: k_WORKERS workers run the
        // enqueued tasks, as in the thread pool.
        auto *arena = new tbb::task_arena(k_WORKERS, 0);
        arena->initialize();
        return arena;
    }();
    return *s_arena;
}

// Runs `produce(producer, first, count)` on `producers` threads, each for
// its share of k_JOBS.
template <class PRODUCE>
void produceOn(int producers, PRODUCE produce)
{
    const int share = k_JOBS / producers;
    if (producers == 1) {
        produce(0, share);
        return;
    }
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] { produce(p * share, share); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

// The ratios of the benchmark `name` with the argument `arg`.
std::vector<double> *ratiosOf(const char *name, std::int64_t arg)
{
    std::string row = name;
    row += '/';
    row += std::to_string(arg);
    return &pairedRatios().row(row);
}

struct Timings {
    Clock::duration d_ours{}, d_tbb{};

    // Times one pair: `ours` and `tbb` one right after the other, ours
    // first when `*oursFirst`, which then flips, so that neither side
    // always runs on the machine the other has just warmed (or tired).
    template <class OURS, class TBB>
    void runPair(bool *oursFirst, OURS ours, TBB tbb)
    {
        if (*oursFirst) {
            benchsupport::timed(&d_ours, ours);
            benchsupport::timed(&d_tbb, tbb);
        }
        else {
            benchsupport::timed(&d_tbb, tbb);
            benchsupport::timed(&d_ours, ours);
        }
        *oursFirst = !*oursFirst;
    }

    // Keeps ours / TBB of the iteration that began at the totals
    // `ours` and `tbb`.
    void keepRatio(std::vector<double> *ratios,
                   Clock::duration      ours,
                   Clock::duration      tbb) const
    {
        ratios->push_back(std::chrono::duration<double>(d_ours - ours).count()
                          / std::chrono::duration<double>(d_tbb - tbb).count());
    }

    void report(benchmark::State &state, double jobs)
    {
        auto perSecond = [&](Clock::duration d) {
            return jobs * double(state.iterations())
                 / std::chrono::duration<double>(d).count();
        };
        state.counters["ours_jobs_per_s"] = perSecond(d_ours);
        state.counters["tbb_jobs_per_s"] = perSecond(d_tbb);
        state.counters["ratio_vs_tbb"] =
                 std::chrono::duration<double>(d_ours).count()
               / std::chrono::duration<double>(d_tbb).count();
    }
};

void BM_ThreadPool(benchmark::State &state)
{
    const int  producers = static_cast<int>(state.range(0));
    const int  jobs = (k_JOBS / producers) * producers;
    Completion done;
    Timings    t;
    std::vector<double> *ratios = ratiosOf("ThreadPool", producers);
    bool oursFirst = true;
    for (auto _ : state) {
        const Timings before = t;
        auto ours = [&] {
            done.expect(jobs);
            produceOn(producers, [&](int first, int count) {
                for (int i = first; i < first + count; ++i) {
                    threadPool().enqueueJob([&done, i] {
                        work(i);
                        done.jobDone();
                    });
                }
            });
            done.wait();
        };
        auto tbb = [&] {
            done.expect(jobs);
            produceOn(producers, [&](int first, int count) {
                for (int i = first; i < first + count; ++i) {
                    arena().enqueue([&done, i] {
                        work(i);
                        done.jobDone();
                    });
                }
            });
            done.wait();
        };
        t.runPair(&oursFirst, ours, tbb);
        t.keepRatio(ratios, before.d_ours, before.d_tbb);
    }
    t.report(state, jobs);
}

// The serial-queue scheme of kemmt::MultiQueueThreadPool on TBB parts.
class TbbQueues {
  public:
    explicit TbbQueues(int queues) : d_queues(queues), d_tasks(0) {}

    // A task may still be on its way out after its job said it was done:
    // wait for every task to have returned.
    ~TbbQueues()
    {
        while (d_tasks.load(std::memory_order_acquire) != 0) {
            std::this_thread::yield();
        }
    }

    void enqueue(int queue, std::function<void()> job)
    {
        Queue &q = d_queues[queue];
        q.d_jobs.push(std::move(job));
        if (q.d_pending.fetch_add(1, std::memory_order_acq_rel) == 0) {
            dispatch(&q);
        }
    }

  private:
    struct Queue {
        tbb::concurrent_queue<std::function<void()>> d_jobs;
        std::atomic<int>                             d_pending{0};
    };

    void dispatch(Queue *queue)
    {
        d_tasks.fetch_add(1, std::memory_order_relaxed);
        arena().enqueue([this, queue] { process(queue); });
    }

    void process(Queue *queue)
    {
        std::function<void()> job;
        queue->d_jobs.try_pop(job);
        job();
        if (queue->d_pending.fetch_sub(1, std::memory_order_acq_rel) > 1) {
            dispatch(queue);
        }
        d_tasks.fetch_sub(1, std::memory_order_release);
    }

    std::vector<Queue> d_queues;
    std::atomic<int>   d_tasks;  // dispatched and not yet returned
};

void BM_MultiQueue(benchmark::State &state)
{
    const int numQueues = static_cast<int>(state.range(0));
    kemmt::MultiQueueThreadPool ours(&threadPool());
    ours.start();
    std::vector<int> ids;
    for (int q = 0; q < numQueues; ++q) {
        ids.push_back(ours.createQueue());
    }
    TbbQueues  theirs(numQueues);
    Completion done;
    Timings    t;
    std::vector<double> *ratios = ratiosOf("MultiQueue", numQueues);
    bool oursFirst = true;
    for (auto _ : state) {
        const Timings before = t;
        auto runOurs = [&] {
            done.expect(k_JOBS);
            for (int i = 0; i < k_JOBS; ++i) {
                ours.enqueueJob(ids[i % numQueues], [&done, i] {
                    work(i);
                    done.jobDone();
                });
            }
            done.wait();
        };
        auto runTheirs = [&] {
            done.expect(k_JOBS);
            for (int i = 0; i < k_JOBS; ++i) {
                theirs.enqueue(i % numQueues, [&done, i] {
                    work(i);
                    done.jobDone();
                });
            }
            done.wait();
        };
        t.runPair(&oursFirst, runOurs, runTheirs);
        t.keepRatio(ratios, before.d_ours, before.d_tbb);
    }
    ours.shutdown();
    t.report(state, k_JOBS);
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_ThreadPool", BM_ThreadPool)
        ->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MultiQueue", BM_MultiQueue)
        ->Arg(16)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // close unnamed namespace
}  // namespace bench_kemmt_threadpool

int main(int argc, char **argv)
{
    using namespace bench_kemmt_threadpool;
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The rows in a fixed order, each with its goal.
    for (const char *row : {"ThreadPool/1", "ThreadPool/4", "MultiQueue/16",
                            "MultiQueue/1000"}) {
        pairedRatios().setGoal(row, 1.5);
    }
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ours / TBB (time)", 18);
    benchmark::Shutdown();
    return 0;
}
