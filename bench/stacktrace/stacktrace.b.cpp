// Capturing 64 return addresses, as the counting allocator does for every
// tracked allocation: `kofst::StackTraceUtil::captureAddresses` (through the
// debugging-help library's stack walk) beside the C library's backtrace(),
// at the same depth, interleaved in one run.  Reports the time per capture
// of both and their ratio (ours / backtrace), and after the run the ratio
// with its verdict.  Goal: within 2x.

#include <kofst_dbghelplibrary.h>
#include <kofst_stacktraceutil.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <execinfo.h>

#include <cstdio>
#include <string>

namespace bench_stacktrace {
namespace {

constexpr int k_FRAMES = 64;
constexpr int k_DEPTH  = 80;  // deeper than the capture
constexpr int k_CALLS  = 50;  // per side and iteration
constexpr double k_GOAL = 2.0;

// The ratio of the last (longest) run, for the verdict after the run.
double g_ratio = 0;

// Calls `body` from `depth` frames further down the stack.
template <class BODY>
__attribute__((noinline)) int atDepth(int depth, BODY &body)
{
    if (depth > 0) {
        const int result = atDepth(depth - 1, body);
        benchmark::DoNotOptimize(result);
        return result + 1;
    }
    body();
    return 0;
}

void BM_CaptureAddressesVsBacktrace(benchmark::State &state)
{
    kofst::DbghelpLibrary::load();
    void *addresses[k_FRAMES];
    int   oursCount   = 0;
    int   theirsCount = 0;
    auto  ours        = [&] {
        oursCount = kofst::StackTraceUtil::captureAddresses(addresses, k_FRAMES);
        benchmark::DoNotOptimize(addresses);
    };
    auto theirs = [&] {
        theirsCount = backtrace(addresses, k_FRAMES);
        benchmark::DoNotOptimize(addresses);
    };
    benchsupport::compareCalls(
        state, k_CALLS, "backtrace_ns", [&](int) { atDepth(k_DEPTH, ours); },
        [&](int) { atDepth(k_DEPTH, theirs); });
    g_ratio = state.counters["ratio"];
    if (oursCount != k_FRAMES || theirsCount != k_FRAMES) {
        g_ratio = 0;
        const std::string message = "a capture came back short of 64 frames: ours " +
                                    std::to_string(oursCount) + ", backtrace " +
                                    std::to_string(theirsCount);
        state.SkipWithError(message.c_str());
    }
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_CaptureAddressesVsBacktrace", BM_CaptureAddressesVsBacktrace);
}

}  // close unnamed namespace
}  // namespace bench_stacktrace

int main(int argc, char **argv)
{
    using namespace bench_stacktrace;
    const int rc = benchsupport::Runner::run(argc, argv, registerBenchmarks);
    if (rc == 0 && g_ratio > 0) {
        std::printf("\ncapture of %d return addresses, ours / backtrace: %.2f  goal <= %.2f %s\n",
                    k_FRAMES, g_ratio, k_GOAL, g_ratio <= k_GOAL ? "met" : "missed");
    }
    return rc;
}
