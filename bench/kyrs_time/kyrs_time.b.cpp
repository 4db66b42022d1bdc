// The hot clock reads of the time layer beside the standard library's clocks,
// interleaved in one run: the nanosecond timer against steady_clock, the
// realtime clock against system_clock.  Each benchmark reports the time per
// call of both and their ratio (ours / standard).

#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int k_CALLS = 1000;  // per side and iteration

template <class Ours, class Standard>
void compare(benchmark::State &state, Ours ours, Standard standard)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTotal{}, standardTotal{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < k_CALLS; ++i) {
            benchmark::DoNotOptimize(ours());
        }
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < k_CALLS; ++i) {
            benchmark::DoNotOptimize(standard());
        }
        oursTotal += t1 - t0;
        standardTotal += Clock::now() - t1;
    }
    const double calls = double(state.iterations()) * k_CALLS;
    const double oursNs =
        std::chrono::duration<double, std::nano>(oursTotal).count() / calls;
    const double standardNs =
        std::chrono::duration<double, std::nano>(standardTotal).count()
        / calls;
    state.counters["ours_ns"]     = oursNs;
    state.counters["standard_ns"] = standardNs;
    state.counters["ratio"]       = oursNs / standardNs;
}

void BM_NanosecondsVsSteadyClock(benchmark::State &state)
{
    compare(state, &kyrs::HighResolutionTimer::nanoseconds,
            &std::chrono::steady_clock::now);
}
BENCHMARK(BM_NanosecondsVsSteadyClock);

void BM_RealtimeClockVsSystemClock(benchmark::State &state)
{
    compare(state, &kyrs::SystemTime::nowRealtimeClock,
            &std::chrono::system_clock::now);
}
BENCHMARK(BM_RealtimeClockVsSystemClock);

}  // close unnamed namespace

BENCHMARK_MAIN();
