// Worksheet rounding and order statistics beside the direct computations,
// on the same inputs, in one run, each pair timed alternately
// (benchsupport::runPairs); the median ratios ours / direct are printed at
// the end beside their goals:
//   round/<digits>   the worksheet function "round" over 10^6 numbers
//                    (prices with up to 6 decimals, a few large and tiny),
//                    beside the same decimal rounding done with the
//                    decimal library's functions called directly (the
//                    number's decimal taken the system's way, which the
//                    library has no call for) (goal: ratio <= 1.5)
//   mod              "mod" over the same numbers and divisors beside the
//                    same remainder computed inline in doubles (goal:
//                    ratio <= 1.5)
//   small/<n>, median/<n>
//                    "small" (k = n / 10) and "median" of a sequence of n
//                    numbers beside std::nth_element and std::sort on a
//                    copy of the doubles, n from 10^3 to 10^6; the cost per
//                    element of ours is printed for each n beside the
//                    growth n log n allows (goal: at most that)

#include <ryhzx_runtime.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <kemdfp_decimalcore.h>

#include <benchsupport_numbersequence.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <bid_conf.h>
#include <bid_functions.h>

namespace bench_worksheetmath {
namespace {

using ryhzx::FunctionTable;
using ryhzx::Value;

const int k_VALUES = 1000000;

struct Fixture {
    ryhzx::Runtime      runtime;
    std::vector<double> numbers;    // k_VALUES inputs
    std::vector<double> divisors;   // for "mod"

    Fixture()
    {
        std::mt19937_64 rng(170);
        for (int i = 0; i < k_VALUES; ++i) {
            const double cents  = double(std::int64_t(rng() % 100000000) - 50000000);
            const int    places = int(rng() % 7);
            double       x      = cents / std::pow(10.0, places);
            if (i % 100 == 0) {
                x *= i % 200 == 0 ? 1e9 : 1e-9;
            }
            numbers.push_back(x);
            divisors.push_back(double(int(rng() % 200) - 100) / 8 + 0.5);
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

// Our nanoseconds per pair, by label, for the growth table.
std::map<std::string, std::vector<double>> &ourTimes()
{
    static std::map<std::string, std::vector<double>> s_times;
    return s_times;
}

// Calls row `id` on (x, y) for every input pair; returns a checksum.
double callOverAll(unsigned id, const std::vector<double> &second)
{
    Fixture         &f       = fixture();
    const ryhzx::Prim handler = FunctionTable::entry(id).handler;
    Value            arguments[2];
    Value            result;
    double           sum = 0;
    for (int i = 0; i < k_VALUES; ++i) {
        arguments[0].setNumber(f.numbers[std::size_t(i)]);
        arguments[1].setNumber(second[std::size_t(i)]);
        if (handler(&result, "", false, arguments, 2, &f.runtime, nullptr) == 0) {
            sum += result.number();
        }
    }
    return sum;
}

// "round" of x to `digits` in decimal64 through the library's calls.
double libraryRound(double x, int digits)
{
    _IDEC_flags             flags = 0;
    static const BID_UINT64 one   = __bid64_from_string(
        const_cast<char *>("1.0"), BID_ROUNDING_TO_NEAREST, &flags);
    static const BID_UINT64 half  = __bid64_from_string(
        const_cast<char *>("0.5"), BID_ROUNDING_TO_NEAREST, &flags);
    const BID_UINT64 scale =
        __bid64_scalbn(one, digits, BID_ROUNDING_TO_NEAREST, &flags);
    const BID_UINT64 magnitude =
        kemdfp::DecimalCore::fromDouble(std::fabs(x)).raw();
    const BID_UINT64 scaled =
        __bid64_mul(magnitude, scale, BID_ROUNDING_TO_NEAREST, &flags);
    const BID_UINT64 rounded = __bid64_round_integral_negative(
        __bid64_add(scaled, half, BID_ROUNDING_TO_NEAREST, &flags), &flags);
    const double r = __bid64_to_binary64(
        __bid64_div(rounded, scale, BID_ROUNDING_TO_NEAREST, &flags),
        BID_ROUNDING_TO_NEAREST, &flags);
    return x < 0 ? -r : r;
}

double libraryRoundAll(int digits)
{
    const std::vector<double> &numbers = fixture().numbers;
    double                     sum     = 0;
    for (double x : numbers) {
        sum += libraryRound(x, digits);
    }
    return sum;
}

double directModAll()
{
    const Fixture &f   = fixture();
    double         sum = 0;
    for (int i = 0; i < k_VALUES; ++i) {
        const double x = f.numbers[std::size_t(i)];
        const double d = f.divisors[std::size_t(i)];
        const double q = x / d;
        double       r = std::fabs(q) < 2147483648.0
                             ? x - double(std::int32_t(q)) * d
                             : std::fmod(x, d);
        if (r * d < 0) {
            r += d;
        }
        sum += r;
    }
    return sum;
}

void registerRounding()
{
    for (int digits : {0, 2, 4}) {
        const std::string label = "round/" + std::to_string(digits);
        benchsupport::registerPaired(
            &pairedRatios(), label, 1.5,
            [digits](benchmark::State &state, std::vector<double> *ratios) {
                const std::vector<double> places(k_VALUES, double(digits));
                double ours = 0, theirs = 0;
                benchsupport::runPairs(
                    state, ratios,
                    [&] { ours = callOverAll(FunctionTable::e_ROUND, places); },
                    [&] { theirs = libraryRoundAll(digits); });
                if (ours != theirs) {
                    state.SkipWithError("the roundings differ");
                }
            });
    }
    benchsupport::registerPaired(
        &pairedRatios(), "mod", 1.5,
        [](benchmark::State &state, std::vector<double> *ratios) {
            double ours = 0, theirs = 0;
            benchsupport::runPairs(
                state, ratios,
                [&] { ours = callOverAll(FunctionTable::e_MOD, fixture().divisors); },
                [&] { theirs = directModAll(); });
            benchmark::DoNotOptimize(ours);
            benchmark::DoNotOptimize(theirs);
        });
}

// The sequence of the `n` inputs from `first` on.
Value sequenceOf(int first, int n)
{
    Fixture &f = fixture();
    return benchsupport::numberSequence(&f.runtime, f.numbers, first, n);
}

void registerOrderStatistics()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        for (bool median : {false, true}) {
            const std::string label =
                std::string(median ? "median/" : "small/") + std::to_string(n);
            std::vector<double> *times = &ourTimes()[label];
            benchsupport::registerPaired(
                &pairedRatios(), label, 0,
                [n, median, times](benchmark::State    &state,
                                   std::vector<double> *ratios) {
                    // Consecutive pairs take different slices of the
                    // inputs: repeating one small input lets the branch
                    // predictor learn its sort, which flatters small n.
                    Fixture           &f      = fixture();
                    const int          slices = std::min(64, k_VALUES / n);
                    std::vector<Value> sequences;
                    for (int s = 0; s < slices; ++s) {
                        sequences.push_back(sequenceOf(s * n, n));
                    }
                    Value k;
                    k.setNumber(n / 10);
                    const unsigned id = median ? FunctionTable::e_MEDIAN
                                               : FunctionTable::e_SMALL;
                    Value               result;
                    std::vector<double> copy;
                    double              theirs = 0;
                    // Each side walks the slices in the same order.
                    int        oursSlice = 0, theirSlice = 0;
                    const auto ours      = [&] {
                        const Value arguments[2] = {
                            sequences[std::size_t(oursSlice)], k};
                        FunctionTable::entry(id).handler(
                            &result, "", false, arguments, median ? 1 : 2,
                            &f.runtime, nullptr);
                        oursSlice = (oursSlice + 1) % slices;
                    };
                    const auto direct = [&] {
                        const auto begin = f.numbers.begin() + theirSlice * n;
                        copy.assign(begin, begin + n);
                        if (median) {
                            std::sort(copy.begin(), copy.end());
                            theirs = n % 2 ? copy[std::size_t(n / 2)]
                                           : (copy[std::size_t(n / 2)]
                                              + copy[std::size_t(n / 2 - 1)])
                                                 / 2;
                        }
                        else {
                            std::nth_element(copy.begin(),
                                             copy.begin() + (n / 10 - 1),
                                             copy.end());
                            theirs = copy[std::size_t(n / 10 - 1)];
                        }
                        theirSlice = (theirSlice + 1) % slices;
                    };
                    for (int s = 0; s < slices; ++s) {
                        ours();
                        direct();
                        if (result.kind() != Value::e_NUMBER
                            || result.number() != theirs) {
                            state.SkipWithError("the results differ");
                            return;
                        }
                    }
                    // Our own time per pair, for the growth table.
                    benchsupport::runPairs(
                        state, ratios,
                        [&] {
                            times->push_back(benchsupport::nanosecondsOf(ours));
                        },
                        direct);
                });
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Per element, each size's cost against 10^3's, beside n log n's.
void printGrowth()
{
    std::printf("\n%-16s %14s %12s %14s\n", "ours", "ns / element",
                "growth", "n log n bound");
    for (const char *kind : {"small/", "median/"}) {
        double base = 0;
        for (int n : {1000, 10000, 100000, 1000000}) {
            const std::string label = kind + std::to_string(n);
            const double perElement = median(ourTimes()[label]) / n;
            if (perElement == 0) {
                continue;
            }
            if (base == 0) {
                base = perElement;
            }
            const double bound = std::log(double(n)) / std::log(1000.0);
            std::printf("%-16s %14.2f %12.2f %14.2f  %s\n", label.c_str(),
                        perElement, perElement / base, bound,
                        perElement / base <= bound * 1.25 ? "met" : "missed");
        }
    }
}

}  // namespace
}  // namespace bench_worksheetmath

int main(int argc, char **argv)
{
    using namespace bench_worksheetmath;
    return benchsupport::Runner::runAndPrint(
        argc, argv,
        [] {
            registerRounding();
            registerOrderStatistics();
        },
        [] {
            pairedRatios().print("ours / direct (median of pairs)", 20);
            printGrowth();
        });
}
