// The hot clock reads of the time layer beside the standard library's clocks,
// interleaved in one run: the nanosecond timer against steady_clock, the
// realtime clock against system_clock.  Each benchmark reports the time per
// call of both and their ratio (ours / standard).

#include <kyrs_highresolutiontimer.h>
#include <kyrs_systemtime.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace bench_kyrs_time {
namespace {

constexpr int k_CALLS = 1000;  // per side and iteration

// Times k_CALLS calls of `ours` beside k_CALLS calls of `standard` per
// iteration: counters ours_ns, standard_ns and ratio.
template <class Ours, class Standard>
void compare(benchmark::State &state, Ours ours, Standard standard)
{
    benchsupport::compareCalls(
        state, k_CALLS, "standard_ns",
        [ours](int) { benchmark::DoNotOptimize(ours()); },
        [standard](int) { benchmark::DoNotOptimize(standard()); });
}

void BM_NanosecondsVsSteadyClock(benchmark::State &state)
{
    compare(
        state, [] { return kyrs::HighResolutionTimer::nanoseconds(); },
        [] { return std::chrono::steady_clock::now(); });
}

void BM_RealtimeClockVsSystemClock(benchmark::State &state)
{
    compare(
        state, [] { return kyrs::SystemTime::nowRealtimeClock(); },
        [] { return std::chrono::system_clock::now(); });
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_NanosecondsVsSteadyClock", BM_NanosecondsVsSteadyClock);
    benchmark::RegisterBenchmark("BM_RealtimeClockVsSystemClock", BM_RealtimeClockVsSystemClock);
}

}  // close unnamed namespace
}  // namespace bench_kyrs_time

int main(int argc, char **argv)
{
    return benchsupport::Runner::run(argc, argv, bench_kyrs_time::registerBenchmarks);
}
