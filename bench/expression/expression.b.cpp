// Evaluating compiled expressions: jatx::Evaluator beside muparser on the
// same numeric expressions, in one run.  Each side compiles once and binds
// four variables (a, b, c, d), then evaluates n times while the variables
// change before every evaluation: ours reads them through variable getters
// and evaluates in the evaluator's arena, released after each evaluation
// as its owners do; muparser reads them through the pointers it was given.
//
// The operators are not built into the expression language here: the
// arithmetic and comparison handlers below follow the handler contract of
// the built-ins (doubles on the fast path, other numbers coerced, errors
// passed on), so that the machine's cost per call is what is measured.
// IF and AND are compiled special forms (jumps) on both sides.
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
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench_expression {
namespace {

using kemd::Datum;
using jatx::ValueUtil;

struct Expression {
    const char *label;
    const char *ours;
    const char *theirs;
    bool        arithmetic;
};

const Expression k_EXPRESSIONS[] = {
    {"sum3", "a + b + c", "a + b + c", true},
    {"muladd", "a * b + c", "a * b + c", true},
    {"ratio", "(a + b) * (c - d) / (a + 1)", "(a + b) * (c - d) / (a + 1)", true},
    {"poly", "a*a*a + 2*a*b - b*b/4 + c*d - 3.5", "a*a*a + 2*a*b - b*b/4 + c*d - 3.5", true},
    {"less", "a < b", "a < b", false},
    {"if", "IF(a < b, a * 2, b * 3)", "a < b ? a * 2 : b * 3", false},
    {"and", "AND(a < b, c > d)", "a < b && c > d", false},
};

// ---- handlers in the manner of the built-ins

// Makes both arguments DOUBLEs; false (with the error in args[0]) when one
// is not a number.
bool doubles(Datum *args, kyrma::Allocator *allocator)
{
    for (int i = 0; i < 2; ++i) {
        if (args[i].type() != Datum::e_DOUBLE) {
            Datum error;
            if (!ValueUtil::toNumber(&error, &args[i], Datum::e_DOUBLE, allocator)) {
                args[0] = error;
                return false;
            }
        }
    }
    return true;
}

template <class OPERATION>
void arithmetic(Datum *args, int, kyrma::Allocator *allocator)
{
    if (doubles(args, allocator)) {
        args[0] = ValueUtil::makeDouble(OPERATION()(args[0].theDouble(),
                                                    args[1].theDouble()));
    }
}

template <class COMPARISON>
void comparison(Datum *args, int, kyrma::Allocator *allocator)
{
    if (doubles(args, allocator)) {
        args[0] = Datum::createBoolean(COMPARISON()(args[0].theDouble(),
                                                    args[1].theDouble()));
    }
}

void negate(Datum *args, int, kyrma::Allocator *allocator)
{
    Datum error;
    if (args[0].type() != Datum::e_DOUBLE
        && !ValueUtil::toNumber(&error, &args[0], Datum::e_DOUBLE, allocator)) {
        args[0] = error;
        return;
    }
    args[0] = ValueUtil::makeDouble(-args[0].theDouble());
}

const jatx::FunctionRecord k_OPERATORS[] = {
    {"+", 2, &arithmetic<std::plus<double>>},
    {"-", 2, &arithmetic<std::minus<double>>},
    {"*", 2, &arithmetic<std::multiplies<double>>},
    {"/", 2, &arithmetic<std::divides<double>>},
    {"-", 1, &negate},
    {"<", 2, &comparison<std::less<double>>},
    {">", 2, &comparison<std::greater<double>>},
};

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
        d_resolver.addFunctions(k_OPERATORS,
                                int(sizeof k_OPERATORS / sizeof *k_OPERATORS));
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
        if (x != y && !(x != x && y != y)) {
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ours / muparser", 8);
    plainTable().print("ours / muparser, its optimizer off", 8);
    benchmark::Shutdown();
    return 0;
}
