// Events per second from producer threads to the script thread: through
// vibm::MainThreadDispatcher (the script thread serves its message queue,
// each wake-up runs a batch) beside the same producers pushing the same
// events into a tbb::concurrent_queue that the same thread drains (spinning
// on try_pop, yielding when it is empty), in one run, interleaved.  Reports
// the events per second of both and the ratio ours / TBB of the time taken
// (below 1: ours is faster; the goal is at most 1.5).
//
// - Handover/<producers>: <producers> threads dispatch k_EVENTS short
//   events in all; the script thread runs them until the last has run.

#include <vibm_mainthreaddispatcher.h>

#include <winuser_message.h>

#include <benchsupport_interleaved.h>

#include <oneapi/tbb/concurrent_queue.h>

#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace bench_vibm_mainthreaddispatcher {
namespace {

typedef std::chrono::steady_clock Clock;

const int k_EVENTS = 200000;

unsigned s_sink;

// What every event does on the script thread: a little arithmetic, then it
// counts itself.
void work(unsigned seed, int *ran)
{
    unsigned x = seed;
    for (int i = 0; i < 16; ++i) {
        x = x * 1664525u + 1013904223u;
    }
    s_sink += x & 1;
    ++*ran;
}

// Runs `produce(first, count)` on `producers` threads, each for its share.
template <class PRODUCE>
void produceOn(int producers, int events, PRODUCE produce)
{
    const int                share = events / producers;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] { produce(p * share, share); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

void BM_Handover(benchmark::State &state)
{
    const int producers = static_cast<int>(state.range(0));
    const int events    = (k_EVENTS / producers) * producers;
    // The benchmark's thread is the script thread: the dispatcher's window
    // belongs to it.
    vibm::MainThreadDispatcher                  dispatcher{vibm::MainThreadDispatcherConfig()};
    tbb::concurrent_queue<std::function<void()>> queue;
    Clock::duration                             ours{}, tbb{};

    for (auto _ : state) {
        int ran = 0;
        benchsupport::timed(&ours, [&] {
            std::thread feeders([&] {
                produceOn(producers, events, [&](int first, int count) {
                    for (int i = first; i < first + count; ++i) {
                        dispatcher.dispatch([i, &ran] { work(i, &ran); });
                    }
                });
            });
            while (ran < events) {
                MSG msg;
                GetMessageA(&msg, nullptr, 0, 0);
                DispatchMessageA(&msg);
            }
            feeders.join();
        });
        ran = 0;
        benchsupport::timed(&tbb, [&] {
            std::thread feeders([&] {
                produceOn(producers, events, [&](int first, int count) {
                    for (int i = first; i < first + count; ++i) {
                        queue.push([i, &ran] { work(i, &ran); });
                    }
                });
            });
            std::function<void()> event;
            while (ran < events) {
                if (queue.try_pop(event)) {
                    event();
                }
                else {
                    std::this_thread::yield();
                }
            }
            feeders.join();
        });
    }
    auto perSecond = [&](Clock::duration d) {
        return double(events) * double(state.iterations()) /
               std::chrono::duration<double>(d).count();
    };
    state.counters["ours_events_per_s"] = perSecond(ours);
    state.counters["tbb_events_per_s"]  = perSecond(tbb);
    state.counters["ratio_vs_tbb"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(tbb).count();
    benchmark::DoNotOptimize(s_sink);
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_Handover", BM_Handover)->Arg(4)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // close unnamed namespace
}  // namespace bench_vibm_mainthreaddispatcher

int main(int argc, char **argv)
{
    return benchsupport::Runner::run(argc, argv, bench_vibm_mainthreaddispatcher::registerBenchmarks);
}
