// One compute pass of n computation environments (n = 10^3 .. 10^5), each
// with one computable, run through the ticks of their drivers beside
// calling each environment's compute pass directly, in one run.
//
// A driver's tick is the callback it hands the timer service: it enters
// the driver's validity token and runs the compute pass through the
// driver's virtual slot.  The timer service here only keeps the callbacks,
// so a "pass" calls every kept tick once.
//
// Benchmarks (time per iteration, one pass over all n):
//   pass/driver/<n>        the plain drivers' ticks
//   pass/serializable/<n>  the recording drivers' ticks, context not
//                          recording (a scope-hook entry and level test)
//   pass/direct/<n>        `tuzz::LumoEnvironment::compute` on each
// The direct side runs over the same world as the plain drivers' (drivers
// made, their ticks not called), so that both walk the same memory.
// The table after the run gives driver / direct (goal <= 1.2).

#include <meji_lumoenvironment.h>
#include <mejrtd_rtdservicemanager.h>

#include <mejpi_testcontext.h>

#include <mejp_timerservice.h>

#include <tuzz_lumoenvironment.h>
#include <tuzz_lumoenvironmentcomputable.h>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_rtddriver {
namespace {

const int k_SIZES[] = {1000, 10000, 100000};

std::string name(const char *side, int n)
{
    return std::string("pass/") + side + "/" + std::to_string(n);
}

// Keeps every tick; a pass calls each once.
class KeptTimers : public mejp::TimerService {
  public:
    void cancel(int, int) override {}
    int  setInterval(int, const Callback &callback, int) override
    {
        d_ticks.push_back(callback);
        return int(d_ticks.size());
    }
    int setTimeout(int, const Callback &, int) override { return -1; }

    std::vector<Callback> d_ticks;
};

struct Counter : tuzz::LumoEnvironmentComputable {
    void compute(tuzz::LumoEnvironmentErrorSink *) override { ++d_count; }
    long d_count = 0;
};

enum Side { e_DRIVER, e_SERIALIZABLE, e_DIRECT };

struct World {
    explicit World(int n, Side side)
    : d_timers(std::make_shared<KeptTimers>())
    , d_counters(std::size_t(n))
    {
        d_environments.reserve(std::size_t(n));
        d_drivers.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            auto environment = std::make_shared<tuzz::LumoEnvironment>(
                tuzz::LumoEnvironment::Config());
            environment->addComputable(&d_counters[std::size_t(i)]);
            d_environments.push_back(environment);
            if (side == e_DRIVER || side == e_DIRECT) {
                d_drivers.push_back(std::make_unique<meji::LumoEnvironment>(
                    nullptr, environment, nullptr, nullptr, nullptr, d_timers,
                    i + 4));
            }
            else if (side == e_SERIALIZABLE) {
                d_drivers.push_back(
                    std::make_unique<mejrtd::SerializableLumoEnvironment>(
                        &d_context, nullptr, environment, nullptr, nullptr,
                        nullptr, d_timers, i + 4));
            }
        }
    }

    long total() const
    {
        long sum = 0;
        for (const Counter &c : d_counters) {
            sum += c.d_count;
        }
        return sum;
    }

    mejpi::TestContext                                  d_context;
    std::shared_ptr<KeptTimers>                         d_timers;
    std::vector<Counter>                                d_counters;
    std::vector<std::shared_ptr<tuzz::LumoEnvironment>> d_environments;
    std::vector<std::unique_ptr<meji::LumoEnvironment>> d_drivers;
};

void pass(benchmark::State &state, int n, Side side)
{
    World world(n, side);
    for (auto _ : state) {
        if (side == e_DIRECT) {
            for (const auto &environment : world.d_environments) {
                environment->compute();
            }
        }
        else {
            for (const auto &tick : world.d_timers->d_ticks) {
                tick();
            }
        }
    }
    if (world.total() != long(state.iterations()) * n) {
        state.SkipWithError("a computable was not computed once per pass");
    }
    state.SetItemsProcessed(long(state.iterations()) * n);
}

void registerAll()
{
    const struct {
        const char *name;
        Side        side;
    } sides[] = {{"driver", e_DRIVER},
                 {"serializable", e_SERIALIZABLE},
                 {"direct", e_DIRECT}};
    for (const int n : k_SIZES) {
        for (const auto &s : sides) {
            const Side side = s.side;
            benchmark::RegisterBenchmark(
                name(s.name, n).c_str(),
                [n, side](benchmark::State &st) { pass(st, n, side); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\n%8s %12s %14s %12s %10s %14s\n", "n", "driver us",
                "serializable", "direct us", "ratio", "ns/env driver");
    for (const int n : k_SIZES) {
        const auto driver = reporter.time(name("driver", n));
        const auto ser    = reporter.time(name("serializable", n));
        const auto direct = reporter.time(name("direct", n));
        if (!driver || !direct) {
            continue;
        }
        std::printf("%8d %12.1f %14.1f %12.1f %10.3f %14.1f\n", n, *driver,
                    ser ? *ser : 0.0, *direct, *driver / *direct,
                    *driver * 1000.0 / n);
    }
    std::printf("goal: driver / direct <= 1.2\n");
}

}  // close unnamed namespace
}  // close namespace bench_rtddriver

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench_rtddriver::registerAll();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench_rtddriver::printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
