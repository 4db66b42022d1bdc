// Worksheet "fold" and the number text beside the direct computations, on
// the same inputs, in one run, each pair timed alternately
// (benchsupport::runPairs); the median ratios ours / direct are printed at
// the end beside their goals:
//   fold/<n>      fold("plus", 0, a sequence of n numbers) beside
//                 std::accumulate over the same n doubles, n from 10^3 to
//                 10^6 (goal: ratio <= 3; worksheet values are tagged and
//                 every step is a handler call); the cost per element of
//                 ours is printed for each n beside linear growth (goal:
//                 at most 1.25 times 10^3's)
//   numbertext    the number text of 10^5 numbers
//                 (ryhzx::StringUtil::formatNumber, whose printf steps the
//                 text rules fix) beside snprintf "%.10g" of the same
//                 numbers (goal: ratio <= 2)
//   string        the worksheet function "string" of the same numbers (a
//                 new text each), beside the same snprintf (no goal)

#include <ryhzx_runtime.h>
#include <ryhzx_stringutil.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <benchsupport_numbersequence.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace bench_worksheetfold {
namespace {

using ryhzx::FunctionTable;
using ryhzx::Value;

const int k_VALUES = 1000000;
const int k_TEXTS  = 100000;

struct Fixture {
    ryhzx::Runtime      runtime;
    std::vector<double> numbers;

    Fixture()
    {
        std::mt19937_64 rng(171);
        for (int i = 0; i < k_VALUES; ++i) {
            const double cents = double(std::int64_t(rng() % 100000000) - 50000000);
            double       x     = cents / std::pow(10.0, int(rng() % 7));
            if (i % 50 == 0) {
                x *= i % 100 == 0 ? 1e9 : 1e-7;
            }
            numbers.push_back(x);
        }
    }
};

Fixture &fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

std::map<int, std::vector<double>> &ourTimes()
{
    static std::map<int, std::vector<double>> s_times;
    return s_times;
}

// The direct side's nanoseconds per pair, by n, beside ours.
std::map<int, std::vector<double>> &directTimes()
{
    static std::map<int, std::vector<double>> s_times;
    return s_times;
}

Value sequenceOf(int first, int n)
{
    Fixture &f = fixture();
    return benchsupport::numberSequence(&f.runtime, f.numbers, first, n);
}

void registerFold()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        std::vector<double> *times  = &ourTimes()[n];
        std::vector<double> *direct = &directTimes()[n];
        benchsupport::registerPaired(
            &pairedRatios(), "fold/" + std::to_string(n), 3,
            [n, times, direct](benchmark::State    &state,
                               std::vector<double> *ratios) {
                Fixture   &f      = fixture();
                const int  slices = std::min(16, k_VALUES / n);
                std::vector<Value> sequences;
                for (int s = 0; s < slices; ++s) {
                    sequences.push_back(sequenceOf(s * n, n));
                }
                Value arguments[3];
                arguments[0].setPrimitive(
                    FunctionTable::entry(FunctionTable::e_PLUS).handler);
                arguments[1].setNumber(0);
                const ryhzx::Prim fold =
                    FunctionTable::entry(FunctionTable::e_FOLD).handler;
                Value  result;
                double theirs    = 0;
                int    oursSlice = 0, theirSlice = 0;
                const auto ours = [&] {
                    arguments[2] = sequences[std::size_t(oursSlice)];
                    fold(&result, "", false, arguments, 3, &f.runtime, nullptr);
                    oursSlice = (oursSlice + 1) % slices;
                };
                const auto sumDirect = [&] {
                    const auto begin = f.numbers.begin() + theirSlice * n;
                    double     sum   = std::accumulate(begin, begin + n, 0.0);
                    // Kept on a local: the asm operand on the captured
                    // double left its store out under this compiler.
                    benchmark::DoNotOptimize(sum);
                    theirs = sum;
                    theirSlice = (theirSlice + 1) % slices;
                };
                for (int s = 0; s < slices; ++s) {
                    ours();
                    sumDirect();
                    if (result.kind() != Value::e_NUMBER
                        || result.number() != theirs) {
                        state.SkipWithError("the sums differ");
                        return;
                    }
                }
                benchsupport::runPairs(
                    state, ratios,
                    [&] { times->push_back(benchsupport::nanosecondsOf(ours)); },
                    [&] {
                        direct->push_back(benchsupport::nanosecondsOf(sumDirect));
                    });
            });
    }
}

void registerNumberText()
{
    benchsupport::registerPaired(
        &pairedRatios(), "numbertext", 2,
        [](benchmark::State &state, std::vector<double> *ratios) {
            const std::vector<double> &numbers = fixture().numbers;
            char                       buffer[ryhzx::StringUtil::k_MAX_NUMBER_TEXT];
            benchsupport::runPairs(
                state, ratios,
                [&] {
                    std::size_t total = 0;
                    for (int i = 0; i < k_TEXTS; ++i) {
                        total += ryhzx::StringUtil::formatNumber(
                            buffer, numbers[std::size_t(i)]);
                    }
                    benchmark::DoNotOptimize(total);
                },
                [&] {
                    int total = 0;
                    for (int i = 0; i < k_TEXTS; ++i) {
                        total += std::snprintf(buffer, sizeof buffer, "%.10g",
                                               numbers[std::size_t(i)]);
                    }
                    benchmark::DoNotOptimize(total);
                });
        });
    benchsupport::registerPaired(
        &pairedRatios(), "string", 0,
        [](benchmark::State &state, std::vector<double> *ratios) {
            Fixture          &f      = fixture();
            const ryhzx::Prim string =
                FunctionTable::entry(FunctionTable::e_STRING).handler;
            char  buffer[64];
            Value argument;
            Value result;
            benchsupport::runPairs(
                state, ratios,
                [&] {
                    for (int i = 0; i < k_TEXTS; ++i) {
                        argument.setNumber(f.numbers[std::size_t(i)]);
                        string(&result, "", false, &argument, 1, &f.runtime,
                               nullptr);
                    }
                },
                [&] {
                    int total = 0;
                    for (int i = 0; i < k_TEXTS; ++i) {
                        total += std::snprintf(buffer, sizeof buffer, "%.10g",
                                               f.numbers[std::size_t(i)]);
                    }
                    benchmark::DoNotOptimize(total);
                });
        });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Per element, each size's cost against 10^3's, beside linear growth and
// beside the direct side's own growth (24-byte values leave each cache
// level at a third of the elements that 8-byte doubles do).
void printGrowth()
{
    std::printf("\n%-16s %14s %12s %14s %16s\n", "ours", "ns / element",
                "growth", "linear bound", "direct growth");
    double directBase = 0;
    double base = 0;
    for (int n : {1000, 10000, 100000, 1000000}) {
        const double perElement = median(ourTimes()[n]) / n;
        if (perElement == 0) {
            continue;
        }
        const double directPerElement = median(directTimes()[n]) / n;
        if (base == 0) {
            base       = perElement;
            directBase = directPerElement;
        }
        std::printf("%-16s %14.2f %12.2f %14.2f %16.2f  %s\n",
                    ("fold/" + std::to_string(n)).c_str(), perElement,
                    perElement / base, 1.0,
                    directBase > 0 ? directPerElement / directBase : 0,
                    perElement / base <= 1.25 ? "met" : "missed");
    }
}

}  // namespace
}  // namespace bench_worksheetfold

int main(int argc, char **argv)
{
    using namespace bench_worksheetfold;
    return benchsupport::Runner::runAndPrint(
        argc, argv,
        [] {
            registerFold();
            registerNumberText();
        },
        [] {
            pairedRatios().print("ours / direct (median of pairs)", 20);
            printGrowth();
        });
}
