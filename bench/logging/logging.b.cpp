// The cost of log statements beside the plainest code that does the same
// job, interleaved in one run:
//
// - a statement that does not pass (its call site is linked, so this is the
//   category threshold test) beside a bare relaxed load and compare;
// - a statement that passes, published to an observer that does nothing,
//   beside formatting the same text into a string (snprintf for the printf
//   form, an ostringstream for the stream form);
// - a dropped statement while no logger manager exists.
//
// Each benchmark reports the time per statement of both sides and their
// ratio (ours / plain).

#include <kivl_log.h>
#include <kivl_loggermanager.h>
#include <kivl_logstream.h>
#include <kivl_observer.h>

#include <benchsupport_interleaved.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace bench_logging {
namespace {

KIVL_LOG_SET_CATEGORY("BENCH.LOGGING");

constexpr int k_CALLS = 1000;  // per side and iteration

class NullObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

// A manager with the default levels (pass ERROR) for the benchmark's life.
struct ManagerScope {
    ManagerScope()
    : d_manager(std::make_unique<kivl_LoggerManager>(
          &d_observer, kivl_LoggerManagerConfiguration()))
    {
    }
    NullObserver                        d_observer;
    std::unique_ptr<kivl_LoggerManager> d_manager;
};

std::atomic<int> s_plainThreshold(64);

// Times k_CALLS statements `ours(i)` beside k_CALLS calls `plain(i)` per
// iteration: counters ours_ns, plain_ns and ratio.
template <class Ours, class Plain>
void compare(benchmark::State &state, Ours ours, Plain plain)
{
    benchsupport::compareCalls(state, k_CALLS, "plain_ns", ours, plain);
}

void plainDisabled(int i)
{
    if (s_plainThreshold.load(std::memory_order_relaxed) >= 160) {
        std::printf("%d", i);
    }
    benchmark::ClobberMemory();
}

void BM_NotPassingPrintfStatement(benchmark::State &state)
{
    ManagerScope scope;
    KIVL_LOGF_DEBUG("link %d", 0);  // links the call site
    compare(
        state,
        [](int i) {
            KIVL_LOGF_DEBUG("value %d", i);
            benchmark::ClobberMemory();
        },
        &plainDisabled);
}

void BM_NotPassingStreamStatement(benchmark::State &state)
{
    ManagerScope scope;
    compare(
        state,
        [](int i) {
            KIVL_LOG_DEBUG << "value " << i;
            benchmark::ClobberMemory();
        },
        &plainDisabled);
}

void BM_PassingPrintfStatementToNullObserver(benchmark::State &state)
{
    ManagerScope scope;
    std::string  text;
    compare(
        state,
        [](int i) { KIVL_LOGF_ERROR("value %d of the benchmark", i); },
        [&](int i) {
            char buffer[8192];
            std::snprintf(buffer, sizeof buffer, "value %d of the benchmark",
                          i);
            text.assign(buffer);
            benchmark::DoNotOptimize(text.data());
        });
}

void BM_PassingStreamStatementToNullObserver(benchmark::State &state)
{
    ManagerScope scope;
    compare(
        state,
        [](int i) { KIVL_LOG_ERROR << "value " << i << " of the benchmark"; },
        [](int i) {
            std::ostringstream out;
            out << "value " << i << " of the benchmark";
            benchmark::DoNotOptimize(out.str().data());
        });
}

void BM_DroppedStatementWithoutManager(benchmark::State &state)
{
    compare(
        state,
        [](int i) {
            KIVL_LOGF_INFO("value %d", i);
            benchmark::ClobberMemory();
        },
        &plainDisabled);
}

// Registered by main rather than at start-up, so that a program holding
// several benchmarks registers only the one it runs.
void registerBenchmarks()
{
    benchmark::RegisterBenchmark("BM_NotPassingPrintfStatement", BM_NotPassingPrintfStatement);
    benchmark::RegisterBenchmark("BM_NotPassingStreamStatement", BM_NotPassingStreamStatement);
    benchmark::RegisterBenchmark("BM_PassingPrintfStatementToNullObserver", BM_PassingPrintfStatementToNullObserver);
    benchmark::RegisterBenchmark("BM_PassingStreamStatementToNullObserver", BM_PassingStreamStatementToNullObserver);
    benchmark::RegisterBenchmark("BM_DroppedStatementWithoutManager", BM_DroppedStatementWithoutManager);
}

}  // close unnamed namespace
}  // namespace bench_logging

int main(int argc, char **argv)
{
    return benchsupport::Runner::run(argc, argv, bench_logging::registerBenchmarks);
}
