#ifndef INCLUDED_BENCHSUPPORT_MUPARSERCOLUMNS
#define INCLUDED_BENCHSUPPORT_MUPARSERCOLUMNS

// The comparison side of the worksheet benchmarks: muparser computing one
// formula of the columns a and b (a = row % 17, b = row % 5) into a result
// column, a step changing k cells of a and recomputing their rows, spread
// over the table by `k_STEP_STRIDE` (which the other side uses too); the
// registration of a side's step benchmarks and of the ours / muparser
// pairs; and `runStepBenchmarks`, the main of such a benchmark.  A side is a
// type made from the row count whose `step(k)` returns the sum of what it
// computed (`MuparserSide<FORMULA>` is muparser's).
//
// Requires: the program is given muparser's include folder and library.
//
//   benchsupport::MuparserColumns theirs(1000, "a*2+b");
//   double sum = theirs.step(1000);
//
//   constexpr char k_THEIR_FORMULA[] = "a*2+b";
//   return benchsupport::runStepBenchmarks<
//       Ours, benchsupport::MuparserSide<k_THEIR_FORMULA>>(argc, argv);

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchsupport {

const int k_STEP_STRIDE = 7919;  // spreads the k rows of a step over the table

struct MuparserColumns {
    mu::Parser          parser;
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> results;
    double              va = 0, vb = 0;
    int                 rows;
    int                 next  = 0;
    double              value = 0;

    MuparserColumns(int n, const char *formula)
    : a(std::size_t(n))
    , b(std::size_t(n))
    , results(std::size_t(n))
    , rows(n)
    {
        for (int r = 0; r < n; ++r) {
            a[std::size_t(r)] = r % 17;
            b[std::size_t(r)] = r % 5;
        }
        parser.DefineVar("a", &va);
        parser.DefineVar("b", &vb);
        parser.SetExpr(formula);
        parser.Eval();  // compiles to its bytecode
    }

    // Every row evaluated once.
    double evaluateAll()
    {
        double sum = 0;
        for (std::size_t r = 0; r < std::size_t(rows); ++r) {
            va         = a[r];
            vb         = b[r];
            results[r] = parser.Eval();
            sum += results[r];
        }
        return sum;
    }

    double step(int k)
    {
        const int first = next;
        for (int i = 0; i < k; ++i) {
            const int r =
                int((std::int64_t(first) + std::int64_t(i) * k_STEP_STRIDE) % rows);
            a[std::size_t(r)] = (value += 1);
        }
        double sum = 0;
        for (int i = 0; i < k; ++i) {
            const std::size_t r = std::size_t(
                (std::int64_t(first) + std::int64_t(i) * k_STEP_STRIDE) % rows);
            va         = a[r];
            vb         = b[r];
            results[r] = parser.Eval();
            sum += results[r];
        }
        next = (next + 1) % rows;
        return sum;
    }
};

// Muparser's side of the formula FORMULA.
template <const char *FORMULA>
struct MuparserSide : MuparserColumns {
    explicit MuparserSide(int n)
    : MuparserColumns(n, FORMULA)
    {
    }
};

// Stops the program unless both sides, made with 1000 rows, compute the
// same sums for a step of 1 and then of 1000 cells.
template <class OURS, class THEIRS>
void checkStepAgreement()
{
    OURS   ours(1000);
    THEIRS theirs(1000);
    for (int k : {1, 1000}) {
        const double x = ours.step(k), y = theirs.step(k);
        if (x != y) {
            std::fprintf(stderr, "results differ: %g against %g\n", x, y);
            std::exit(1);
        }
    }
}

// "<side>/k<k>/<n>".
inline std::string stepName(const char *side, int k, int n)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s/k%d/%d", side, k, n);
    return name;
}

// The step benchmark "<side>/k<k>/<n>" of SIDE made with `n` rows.
template <class SIDE>
void registerStep(const char *side, int k, int n)
{
    benchmark::RegisterBenchmark(stepName(side, k, n).c_str(),
                                 [n, k](benchmark::State &state) {
                                     SIDE made(n);
                                     for (auto _ : state) {
                                         benchmark::DoNotOptimize(made.step(k));
                                     }
                                     state.SetItemsProcessed(state.iterations() * k);
                                 })
        ->Unit(benchmark::kMicrosecond);
}

// The pairs "pair/k1" and "pair/k1000" of both sides over 100,000 rows,
// their ratios kept in `ratios`.
template <class OURS, class THEIRS>
void registerStepPairs(PairedRatios *ratios)
{
    for (int k : {1, 1000}) {
        registerPaired(ratios, "pair/k" + std::to_string(k), 2,
                       [k](benchmark::State &state, std::vector<double> *kept) {
                           OURS   ours(100000);
                           THEIRS theirs(100000);
                           runPairs(
                               state, kept, [&] { benchmark::DoNotOptimize(ours.step(k)); },
                               [&] { benchmark::DoNotOptimize(theirs.step(k)); });
                       });
    }
}

inline void noMoreSteps(int, int) {}
inline void noMoreBenchmarks() {}

// The main of a benchmark of OURS against THEIRS (muparser) in steps: stops
// unless they agree; registers "ours/k<k>/<n>" and "muparser/k<k>/<n>" for
// k = 1 and 1000 cells over n = 10^3 .. 10^6 rows, each such couple followed
// by what `MORE_STEPS(k, n)` registers, then what `MORE()` registers, then
// the pairs; runs them and prints the median ratios of the pairs.  Returns 1
// when an argument is not the library's, else 0.
template <class OURS,
          class THEIRS,
          void (*MORE_STEPS)(int k, int n) = noMoreSteps,
          void (*MORE)()                   = noMoreBenchmarks>
int runStepBenchmarks(int argc, char **argv)
{
    static PairedRatios s_ratios;
    return Runner::runPaired(
        argc, argv,
        [] {
            checkStepAgreement<OURS, THEIRS>();
            for (int k : {1, 1000}) {
                for (int n : {1000, 10000, 100000, 1000000}) {
                    registerStep<OURS>("ours", k, n);
                    registerStep<THEIRS>("muparser", k, n);
                    MORE_STEPS(k, n);
                }
            }
            MORE();
            registerStepPairs<OURS, THEIRS>(&s_ratios);
        },
        s_ratios, "ours / muparser (median of pairs)", 20);
}

}  // namespace benchsupport

#endif
