// Events per second through moxd::MultiFixedQueueThreadPool beside oneTBB
// doing the same job with the same per-queue order, in one run, as paired
// ratios ours / TBB of the time taken (below 1: ours is faster), printed at
// the end beside the goal, at most 1.5.
//
// Every iteration: one producer puts k_EVENTS events round robin on the
// queues and waits until every event has been processed; the callback does
// a little arithmetic and counts the event done.  Statistics are off.
//
// - Dedicated/<queues>: the pool over a thread pool with one thread per
//   queue, each blocked in its queue's pop.
// - Shared/<queues>: the pool's jobs on serial job queues over a thread
//   pool of k_SHARED_WORKERS threads.
// TBB: one tbb::concurrent_bounded_queue per queue, drained by one thread
// each (a blocking pop), the queues of the same capacity.
//
// Run pinned and short, e.g.
//   taskset -c 0-1 build/test/bench/multifixedqueue/moxd_multifixedqueue.b

#include <moxd_monitoredfixedqueue.h>
#include <moxd_multifixedqueuethreadpool.h>

#include <kemmt_threadpool.h>
#include <kyrmt_threadattributes.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_pairedratios.h>

#include <oneapi/tbb/concurrent_queue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench_moxd_multifixedqueue {
namespace {

const int k_EVENTS         = 20000;
const int k_CAPACITY       = 1024;
const int k_SHARED_WORKERS = 2;

struct Context {
    int value = 0;
    void reset() { value = 0; }
};

typedef moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue, Context> Pool;

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios table;
    return table;
}

// The callback's work, kept from being optimised away.
inline void work(int value)
{
    int x = value;
    for (int i = 0; i < 8; ++i) {
        x = x * 31 + i;
    }
    benchmark::DoNotOptimize(x);
}

// Counts events done; the last one wakes the waiter.
struct Completion {
    std::atomic<int> d_left{0};

    void expect(int events) { d_left.store(events, std::memory_order_relaxed); }

    void eventDone()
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

// One bounded queue per queue index, each drained by its own thread.
class TbbQueues {
  public:
    TbbQueues(int queues, Completion *done) : d_queues(queues)
    {
        for (auto &q : d_queues) {
            q.set_capacity(k_CAPACITY);
        }
        for (int i = 0; i < queues; ++i) {
            d_threads.emplace_back([this, i, done] {
                for (;;) {
                    int value = -1;  // pop sets it; GCC cannot see that through TBB
                    d_queues[i].pop(value);
                    if (value < 0) {
                        return;
                    }
                    work(value);
                    done->eventDone();
                }
            });
        }
    }

    ~TbbQueues()
    {
        for (auto &q : d_queues) {
            q.push(-1);
        }
        for (auto &t : d_threads) {
            t.join();
        }
    }

    void push(int queue, int value) { d_queues[queue].push(value); }

  private:
    std::vector<tbb::concurrent_bounded_queue<int>> d_queues;
    std::vector<std::thread>                        d_threads;
};

void runPool(benchmark::State &state, bool dedicated)
{
    const int  numQueues = static_cast<int>(state.range(0));
    Completion done;

    kemmt::ThreadPool threads(kyrmt::ThreadAttributes(), 0,
                              dedicated ? numQueues : k_SHARED_WORKERS, 60000);
    threads.start();
    Pool::Config config(
        numQueues,
        [&done](int, void *, Pool::Event *event, std::int64_t) {
            if (event->type == Pool::Event::e_REGULAR) {
                work(event->context.value);
                done.eventDone();
            }
        },
        [](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int,
           kyrma::Allocator *allocator) {
            return Pool::newQueue(allocator, k_CAPACITY, allocator);
        });
    config.threadPool       = &threads;
    config.dedicatedThreads = dedicated;
    Pool ours(config);
    if (ours.start() != 0) {
        state.SkipWithError("the pool did not start");
        return;
    }
    TbbQueues theirs(numQueues, &done);

    std::vector<double> *ratios = &pairedRatios().row(
                   std::string(dedicated ? "Dedicated/" : "Shared/")
                   + std::to_string(numQueues));
    benchsupport::runPairs(
        state, ratios,
        [&] {
            done.expect(k_EVENTS);
            for (int i = 0; i < k_EVENTS; ++i) {
                auto event           = ours.getEvent();
                event->context.value = i;
                ours.enqueueEvent(std::move(event), i % numQueues);
            }
            done.wait();
        },
        [&] {
            done.expect(k_EVENTS);
            for (int i = 0; i < k_EVENTS; ++i) {
                theirs.push(i % numQueues, i);
            }
            done.wait();
        });
    ours.stop();
    threads.stop();
    state.SetItemsProcessed(state.iterations() * 2 * k_EVENTS);
}

void BM_Dedicated(benchmark::State &state) { runPool(state, true); }
void BM_Shared(benchmark::State &state) { runPool(state, false); }

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_Dedicated", BM_Dedicated)->Arg(4)->Arg(16)->Iterations(40)->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Shared", BM_Shared)->Arg(4)->Arg(16)->Iterations(40)->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // close unnamed namespace
}  // namespace bench_moxd_multifixedqueue

int main(int argc, char **argv)
{
    using namespace bench_moxd_multifixedqueue;
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const char *row : {"Dedicated/4", "Dedicated/16", "Shared/4", "Shared/16"}) {
        pairedRatios().setGoal(row, 1.5);
    }
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ours / TBB (time)", 16);
    benchmark::Shutdown();
    return 0;
}
