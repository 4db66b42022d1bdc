// Compute passes of a model's environment over n expression triggers
// (n = 10^3 .. 10^5) of which 1% are dirty, beside muparser evaluating the
// same expressions for the dirty ones, in one run.
//
// Trigger i watches "input_<i % 100> * 2 + 1" over 100 input variables (each a
// formula of the environment's root namespace); one pass rewrites one
// input, which dirties n / 100 triggers, then runs the environment's
// compute pass: every dirty trigger recomputes, compares and calls its
// callback (a native function doing nothing); every clean one is only
// asked.  muparser's side: n / 100 parsers over "v * 2 + 1", one double
// changed, each evaluated.
//
// Benchmarks (time per iteration):
//   pass/ours/<n>      one input rewritten and one compute pass
//   input/ours/<n>     the input rewrite alone (taken off the pass cost)
//   dirty/ours/<n>     the input rewrite and "forceCompute" of its n / 100
//                      triggers only (the dirty work per trigger)
//   clean/ours/<n>     a pass with nothing dirty (the flag tests)
//   pass/muparser/<n>  n / 100 evaluations
// The table after the run gives the cost per dirty trigger beside
// muparser's per evaluation (goal <= 2) and the clean cost per trigger.

#include <mejns_expressiontrigger.h>
#include <mejns_model.h>

#include <mejpi_testcontext.h>

#include <tuzz_lumoenvironment.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_neighborhood.h>

#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_triggers {
namespace {

const int k_SIZES[]  = {1000, 10000, 100000};
const int k_INPUTS   = 100;

std::string name(const char *what, const char *side, int n)
{
    return std::string(what) + "/" + side + "/" + std::to_string(n);
}

// One environment, its inputs, a model and n triggers.
struct World {
    explicit World(int n)
    : d_environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    , d_callback(zukp::ScriptObject::e_FUNCTION)
    {
        ryhqiv::Neighborhood &hood = d_environment->neighborhood();
        for (int i = 0; i < k_INPUTS; ++i) {
            d_inputs.push_back(
                std::make_unique<ryhqiv::Formula>(&hood, hood.rootNamespaceId()));
            d_inputs.back()->setText("1");
            hood.namespaces().addVariable(hood.rootNamespaceId(),
                                          "input_" + std::to_string(i),
                                          d_inputs.back().get());
        }
        d_model = std::make_unique<mejns::Model>(
            nullptr, &d_context, nullptr, nullptr, mejt::ModelOptions(), "m",
            nullptr, d_environment);
        d_callback.setFunction([this](zukp::ScriptObject *, zukt::CallContext *,
                                      const zukt::CallArgs &) {
            ++d_calls;
            return kemd::Datum::createNull();
        });
        for (int i = 0; i < n; ++i) {
            // Not "v0": that names a cell.
            const std::string text = "input_" + std::to_string(i % k_INPUTS) + " * 2 + 1";
            d_triggers.push_back(std::make_unique<mejns::ExpressionTrigger>(
                nullptr, &d_context, d_model.get(), text, &d_callback));
        }
    }
    ~World()
    {
        d_triggers.clear();
        ryhqiv::Neighborhood &hood = d_environment->neighborhood();
        for (int i = 0; i < k_INPUTS; ++i) {
            hood.namespaces().removeVariable(hood.rootNamespaceId(),
                                             "input_" + std::to_string(i));
        }
    }

    // Rewrites input `k` to its next value.
    void touch(int k)
    {
        static const char *const k_TEXTS[] = {"2", "3"};
        d_inputs[std::size_t(k)]->setText(k_TEXTS[(d_round++ / k_INPUTS) & 1]);
    }

    mejpi::TestContext                                  d_context;
    std::shared_ptr<tuzz::LumoEnvironment>              d_environment;
    std::vector<std::unique_ptr<ryhqiv::Formula>>       d_inputs;
    std::unique_ptr<mejns::Model>                       d_model;
    zukp::TestScriptObject                              d_callback;
    std::vector<std::unique_ptr<mejns::ExpressionTrigger>> d_triggers;
    long                                                d_calls = 0;
    long                                                d_round = 0;
};

void oursPass(benchmark::State &state, int n)
{
    World world(n);
    int   k = 0;
    for (auto _ : state) {
        world.touch(k);
        world.d_environment->compute();
        k = (k + 1) % k_INPUTS;
    }
    if (world.d_calls < long(state.iterations()) * (n / k_INPUTS)) {
        state.SkipWithError("a dirty trigger did not call back");
    }
}

void oursInput(benchmark::State &state, int n)
{
    World world(n);
    int   k = 0;
    for (auto _ : state) {
        world.touch(k);
        k = (k + 1) % k_INPUTS;
    }
    // Leave the environment clean for the destructor.
    world.d_environment->compute();
}

void oursClean(benchmark::State &state, int n)
{
    World world(n);
    for (auto _ : state) {
        world.d_environment->compute();
    }
    if (world.d_calls != 0) {
        state.SkipWithError("a clean trigger called back");
    }
}

// The dirty work alone: the triggers of one input recomputed and called
// back through "forceCompute", without walking the clean ones.
void oursDirty(benchmark::State &state, int n)
{
    World world(n);
    int   k = 0;
    for (auto _ : state) {
        world.touch(k);
        for (std::size_t i = std::size_t(k); i < world.d_triggers.size(); i += k_INPUTS) {
            world.d_triggers[i]->forceCompute();
        }
        k = (k + 1) % k_INPUTS;
    }
    if (world.d_calls < long(state.iterations()) * (n / k_INPUTS)) {
        state.SkipWithError("a dirty trigger did not call back");
    }
}

void muparserPass(benchmark::State &state, int n)
{
    const std::size_t         dirty = std::size_t(n / k_INPUTS);
    double                    v     = 1;
    std::vector<mu::Parser>   parsers(dirty);
    for (mu::Parser &p : parsers) {
        p.DefineVar("v", &v);
        p.SetExpr("v * 2 + 1");
        p.Eval();
    }
    double sum = 0;
    for (auto _ : state) {
        v = v == 2 ? 3 : 2;
        for (mu::Parser &p : parsers) {
            sum += p.Eval();
        }
    }
    benchmark::DoNotOptimize(sum);
}

void registerAll()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(name("pass", "ours", n).c_str(),
                                     [n](benchmark::State &s) { oursPass(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("input", "ours", n).c_str(),
                                     [n](benchmark::State &s) { oursInput(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("dirty", "ours", n).c_str(),
                                     [n](benchmark::State &s) { oursDirty(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("clean", "ours", n).c_str(),
                                     [n](benchmark::State &s) { oursClean(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("pass", "muparser", n).c_str(),
                                     [n](benchmark::State &s) { muparserPass(s, n); })
            ->Unit(benchmark::kMicrosecond);
    }
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\ncompute pass, 1%% dirty: ours per dirty trigger / muparser per "
                "evaluation (goal <= 2); clean cost per trigger\n");
    std::printf("%9s %7s %12s %12s %12s %8s %14s  %s\n", "n", "dirty", "pass us",
                "dirty us", "muparser us", "ratio", "clean ns/trig", "verdict");
    for (const int n : k_SIZES) {
        const auto pass   = reporter.time(name("pass", "ours", n));
        const auto dirty  = reporter.time(name("dirty", "ours", n));
        const auto clean  = reporter.time(name("clean", "ours", n));
        const auto theirs = reporter.time(name("pass", "muparser", n));
        if (pass && dirty && clean && theirs) {
            std::printf("%9d %7d %12.2f %12.2f %12.2f %8.2f %14.2f  goal <= 2.00 %s\n",
                        n, n / k_INPUTS, *pass, *dirty, *theirs, *dirty / *theirs,
                        *clean * 1000 / n, *dirty / *theirs <= 2 ? "met" : "missed");
        }
    }
}

}  // namespace
}  // namespace bench_triggers

int main(int argc, char **argv)
{
    using namespace bench_triggers;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTable);
}
