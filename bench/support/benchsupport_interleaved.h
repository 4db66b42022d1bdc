#ifndef INCLUDED_BENCHSUPPORT_INTERLEAVED
#define INCLUDED_BENCHSUPPORT_INTERLEAVED

// Interleaved runs: one benchmark whose every iteration runs our operation
// and the other side's, each side's wall time summed apart, so that both see
// the same machine at the same moment.  The benchmark then reports both
// times and their ratio as counters.
//
// `timed` adds the time of one side's step to that side's total, for
// benchmarks that report their own counters (several contenders, rates).
// `compareCalls` is the whole body of the common case: a batch of calls of
// ours, then the same batch of theirs, reported per call.
//
// Thread safety: none beyond that of the benchmark's own state.
//
//   std::chrono::steady_clock::duration ours{};
//   for (auto _ : state) { benchsupport::timed(&ours, [&] { work(); }); }
//   benchsupport::compareCalls(state, 1000, "std_ns", oursCall, stdCall);

#include <benchmark/benchmark.h>

#include <chrono>

namespace benchsupport {

// Adds the wall time that one call of `body` takes to `*total`.
template <class Body>
void timed(std::chrono::steady_clock::duration *total, Body body)
{
    const std::chrono::steady_clock::time_point t0 =
        std::chrono::steady_clock::now();
    body();
    *total += std::chrono::steady_clock::now() - t0;
}

// Runs every iteration of `state` as `calls` calls `ours(i)` (i from 0) and
// then `calls` calls `theirs(i)`, timing each batch, and sets the counters
// "ours_ns" and `theirsCounter` (the nanoseconds per call of each side) and
// "ratio" (ours / theirs).  All in one function, so that the compiler sees
// the calls measured as it would in the program's own loop.
template <class Ours, class Theirs>
void compareCalls(benchmark::State &state,
                  int               calls,
                  const char       *theirsCounter,
                  Ours              ours,
                  Theirs            theirs)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTotal{}, theirsTotal{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            ours(i);
        }
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            theirs(i);
        }
        oursTotal += t1 - t0;
        theirsTotal += Clock::now() - t1;
    }
    const double totalCalls = double(state.iterations()) * calls;
    const double oursNs =
        std::chrono::duration<double, std::nano>(oursTotal).count()
        / totalCalls;
    const double theirsNs =
        std::chrono::duration<double, std::nano>(theirsTotal).count()
        / totalCalls;
    state.counters["ours_ns"]     = oursNs;
    state.counters[theirsCounter] = theirsNs;
    state.counters["ratio"]       = oursNs / theirsNs;
}

}  // namespace benchsupport

#endif
