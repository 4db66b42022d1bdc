// Evaluating compiled expressions: jatx::Evaluator beside muparser on the
// same numeric expressions, in one run.  Each side compiles once and binds
// four variables (a, b, c, d), then evaluates n times while the variables
// change before every evaluation: ours reads them through variable getters
// and evaluates in the evaluator's arena, released after each evaluation
// as its owners do; muparser reads them through the pointers it was given.
//
// Ours binds the real built-in tables (the operators and the mathematical
// functions) with the variables on top.  IF and AND are compiled special
// forms (jumps) on both sides.  muparser has no decimal rounding: its
// "round" is the nearest double of x scaled by 10^n, rounded half away from
// zero, and scaled back, which agrees with ours on these inputs but for the
// last bit (the check allows for that).
//
// Benchmarks:
//   <expr>/ours/<n>, <expr>/muparser/<n>  n = 10^3 .. 10^6 evaluations:
//       the growth of the cost; "allocs/eval" counts the upstream blocks
//       the arena took per evaluation (0 once it is warm)
//   <expr>/pair     the two sides on 10^4 evaluations back to back, for the
//       median ratio ours / muparser printed at the end (goal <= 2 on the
//       arithmetic expressions)
//   <expr>/pair-plain  the same against muparser with its optimizer off

#include <jatx_evaluator.h>
#include <jatx_simpleresolver.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_expression {
namespace {

using kemd::Datum;

struct Expression {
    const char *label;
    const char *ours;
    const char *theirs;
    bool        arithmetic;
    double      tolerance;  // relative, between the two sides' results
};

const Expression k_EXPRESSIONS[] = {
    {"sum3", "a + b + c", "a + b + c", true, 0},
    {"muladd", "a * b + c", "a * b + c", true, 0},
    {"ratio", "(a + b) * (c - d) / (a + 1)", "(a + b) * (c - d) / (a + 1)", true, 0},
    {"poly", "a*a*a + 2*a*b - b*b/4 + c*d - 3.5", "a*a*a + 2*a*b - b*b/4 + c*d - 3.5", true, 0},
    {"neg", "-a * b + -c", "-a * b + -c", true, 0},
    {"less", "a < b", "a < b", false, 0},
    {"cmp", "(a < b) = (c >= d)", "(a < b) == (c >= d)", false, 0},
    {"if", "IF(a < b, a * 2, b * 3)", "a < b ? a * 2 : b * 3", false, 0},
    {"and", "AND(a < b, c > d)", "a < b && c > d", false, 0},
    {"trig", "sin(a) * cos(b) + sqrt(c + 1)", "sin(a) * cos(b) + sqrt(c + 1)", false, 0},
    {"exp", "exp(a) / (1 + exp(b)) + ln(d)", "exp(a) / (1 + exp(b)) + ln(d)", false, 0},
    {"pow", "a ^ 2 + b ^ 3", "a ^ 2 + b ^ 3", false, 1e-15},
    {"abs", "abs(a - b) * sign(c - d)", "abs(a - b) * sign(c - d)", false, 0},
    {"round", "round(a * b, 2) + c", "round(a * b, 2) + c", false, 1e-15},
    {"mixed", "IF(a > b, sqrt(a), -b) + c / d", "(a > b ? sqrt(a) : -b) + c / d", false, 0},
};

// muparser's stand-in for the decimal rounding: half away from zero at n
// places.
double roundPlaces(double x, double places)
{
    const double scale = std::pow(10.0, places);
    return std::round(x * scale) / scale;
}

// The variables, changed before every evaluation.
struct Variables {
    double a = 1, b = 2, c = 3, d = 4;

    void change(int i)
    {
        a = 0.5 + (i & 1023) * 0.001;
        b = 1.5 - (i & 511) * 0.002;
        c = i & 255;
        d = 0.25 + (i & 7);
    }
};

class Ours {
  public:
    Ours(const char *text, Variables *variables)
    : d_evaluator(&d_upstream)
    , d_resolver(&d_upstream)
    {
        d_resolver.addBuiltins();
        double *slots[] = {&variables->a, &variables->b, &variables->c,
                           &variables->d};
        const char *names[] = {"a", "b", "c", "d"};
        for (int i = 0; i < 4; ++i) {
            double *slot = slots[i];
            d_resolver.addVariable(names[i], [slot](kyrma::Allocator *) {
                return Datum::createDouble(*slot);
            });
        }
        if (0 != d_evaluator.compile(text) || 0 != d_evaluator.bind(&d_resolver)) {
            std::fprintf(stderr, "expression benchmark: cannot compile %s\n", text);
            std::abort();
        }
    }

    double evaluate()
    {
        const Datum value  = d_evaluator.evaluate(&d_evaluator.arena());
        const double result = value.type() == Datum::e_BOOLEAN
                                  ? double(value.theBoolean())
                                  : value.theDouble();
        d_evaluator.arena().release();
        return result;
    }

    std::int64_t allocations() const { return d_upstream.numAllocations(); }

  private:
    kyrma::TestAllocator d_upstream;
    jatx::Evaluator      d_evaluator;
    jatx::SimpleResolver d_resolver;
};

class Theirs {
  public:
    Theirs(const char *text, Variables *variables, bool optimized = true)
    {
        d_parser.EnableOptimizer(optimized);
        d_parser.DefineVar("a", &variables->a);
        d_parser.DefineVar("b", &variables->b);
        d_parser.DefineVar("c", &variables->c);
        d_parser.DefineVar("d", &variables->d);
        d_parser.DefineFun("round", &roundPlaces);
        d_parser.SetExpr(text);
        d_parser.Eval();  // compiles to its bytecode
    }

    double evaluate() { return d_parser.Eval(); }

  private:
    mu::Parser d_parser;
};

// n evaluations with changing variables; the sum of the results.
template <class SIDE>
double run(SIDE *side, Variables *variables, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        variables->change(i);
        sum += side->evaluate();
    }
    return sum;
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

// The same pairs against muparser with its bytecode optimizer off (no
// constant folding, no fused operations): where the gap comes from.
benchsupport::PairedRatios &plainTable()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void checkSameResults(const Expression &e)
{
    Variables variables;
    Ours      ours(e.ours, &variables);
    Theirs    theirs(e.theirs, &variables);
    for (int i = 0; i < 1000; ++i) {
        variables.change(i);
        const double x = ours.evaluate(), y = theirs.evaluate();
        if (x != y && !(x != x && y != y)
            && !(std::fabs(x - y) <= e.tolerance * std::fabs(y))) {
            std::fprintf(stderr, "expression benchmark: %s differs at %d: %g, %g\n",
                         e.label, i, x, y);
            std::abort();
        }
    }
}

void registerAll()
{
    for (const Expression &e : k_EXPRESSIONS) {
        checkSameResults(e);
        const std::string label = e.label;
        benchmark::RegisterBenchmark((label + "/ours").c_str(),
                                     [e](benchmark::State &state) {
                                         Variables variables;
                                         Ours      ours(e.ours, &variables);
                                         const int n = int(state.range(0));
                                         run(&ours, &variables, 1);  // warm
                                         const std::int64_t before = ours.allocations();
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(
                                                 run(&ours, &variables, n));
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                         state.counters["allocs/eval"] =
                                             double(ours.allocations() - before)
                                             / double(state.iterations() * n);
                                     })
            ->RangeMultiplier(10)
            ->Range(1000, 1000000);
        benchmark::RegisterBenchmark((label + "/muparser").c_str(),
                                     [e](benchmark::State &state) {
                                         Variables variables;
                                         Theirs    theirs(e.theirs, &variables);
                                         const int n = int(state.range(0));
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(
                                                 run(&theirs, &variables, n));
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->RangeMultiplier(10)
            ->Range(1000, 1000000);
        std::vector<double> *ratios = &pairedRatios().row(label);
        if (e.arithmetic) {
            pairedRatios().setGoal(label, 2.0);
        }
        std::vector<double> *plainRatios = &plainTable().row(label);
        for (const bool optimized : {true, false}) {
            std::vector<double> *row = optimized ? ratios : plainRatios;
            benchmark::RegisterBenchmark(
                (label + (optimized ? "/pair" : "/pair-plain")).c_str(),
                [e, row, optimized](benchmark::State &state) {
                    Variables variables;
                    Ours      ours(e.ours, &variables);
                    Theirs    theirs(e.theirs, &variables, optimized);
                    benchsupport::runPairs(
                        state, row,
                        [&] { benchmark::DoNotOptimize(run(&ours, &variables, 10000)); },
                        [&] { benchmark::DoNotOptimize(run(&theirs, &variables, 10000)); });
                });
        }
    }
}

}  // close unnamed namespace
}  // namespace bench_expression

int main(int argc, char **argv)
{
    using namespace bench_expression;
    return benchsupport::Runner::runAndPrint(
        argc, argv,
        registerAll,
        [] {
            pairedRatios().print("ours / muparser", 8);
            plainTable().print("ours / muparser, its optimizer off", 8);
        });
}
