// The worksheet "regexmatch" and "countif" beside direct computations, on
// the same inputs, in one run, each pair timed alternately
// (benchsupport::runPairs); the median ratios ours / direct are printed at
// the end (no goal: the figures show prices, not targets):
//   regexmatch    10^4 calls of "regexmatch" (the pattern compiled on
//                 every call) beside one pcre_compile and 10^4 pcre_exec
//                 of the same pattern on the same subjects: the price of
//                 the per-call compile
//   countif/<n>   "countif" with the predicate of the criterion ">0" (the
//                 comparison row, as the engine calls it) over a sequence
//                 of n numbers, beside a direct count of the positive
//                 doubles, n from 10^3 to 10^6; the cost per cell is
//                 printed for each n beside linear growth

#include <ryhzx_runtime.h>

#include <ryhzx_criterionutil.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_functiontable.h>
#include <ryhzx_value.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <pcre.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_worksheetregex {
namespace {

using ryhzx::FunctionTable;
using ryhzx::Value;

const int  k_CELLS    = 1000000;
const int  k_SUBJECTS = 10000;
const char k_PATTERN[] = "([a-z]+)@([a-z]+)\\.(com|org)";

struct Fixture {
    ryhzx::Runtime           runtime;
    std::vector<double>      numbers;
    std::vector<std::string> subjects;
    std::vector<Value>       subjectValues;

    Fixture()
    {
        std::mt19937_64 rng(172);
        for (int i = 0; i < k_CELLS; ++i) {
            numbers.push_back(double(std::int64_t(rng() % 2001) - 1000));
        }
        static const char *const k_WORDS[] = {"alpha", "beta", "gamma", "delta"};
        for (int i = 0; i < k_SUBJECTS; ++i) {
            std::string s = std::string("mail ") + k_WORDS[rng() % 4];
            s += i % 3 ? "@" : " at ";
            s += k_WORDS[rng() % 4];
            s += i % 2 ? ".com" : ".net";
            subjects.push_back(s);
            Value v;
            v.setText(runtime.createString(s.data(), s.size()));
            subjectValues.push_back(v);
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

void registerRegexMatch()
{
    benchsupport::registerPaired(
        &pairedRatios(), "regexmatch", 0,
        [](benchmark::State &state, std::vector<double> *ratios) {
            Fixture          &f     = fixture();
            const ryhzx::Prim match = FunctionTable::entry(FunctionTable::e_REGEXMATCH).handler;
            Value             arguments[2];
            arguments[1].setText(f.runtime.createString(k_PATTERN));
            // A first worksheet match installs the wrapper's memory hooks
            // of the library, so that the direct side's compile and free
            // below go through the same ones.
            {
                Value warm;
                arguments[0] = f.subjectValues[0];
                match(&warm, "", false, arguments, 2, &f.runtime, nullptr);
            }
            const char *message = nullptr;
            int         offset  = 0;
            pcre *compiled = pcre_compile(k_PATTERN, PCRE_UTF8, &message, &offset, nullptr);
            if (!compiled) {
                state.SkipWithError("the pattern does not compile");
                return;
            }
            Value result;
            int   oursFound = 0, theirsFound = 0;
            const auto ours = [&] {
                oursFound = 0;
                for (int i = 0; i < k_SUBJECTS; ++i) {
                    arguments[0] = f.subjectValues[std::size_t(i)];
                    match(&result, "", false, arguments, 2, &f.runtime, nullptr);
                    oursFound += result.number() > 0;
                }
            };
            const auto theirs = [&] {
                int found = 0;
                int ovector[30];
                for (int i = 0; i < k_SUBJECTS; ++i) {
                    const std::string &s = f.subjects[std::size_t(i)];
                    found += pcre_exec(compiled, nullptr, s.data(), int(s.size()), 0,
                                       0, ovector, 30)
                             > 0;
                }
                benchmark::DoNotOptimize(found);
                theirsFound = found;
            };
            ours();
            theirs();
            if (oursFound != theirsFound) {
                state.SkipWithError("the match counts differ");
            }
            else {
                benchsupport::runPairs(state, ratios, ours, theirs);
            }
            pcre_free(compiled);
        });
}

// The engine's predicate: the comparison row with the parsed value.
struct Predicate : ryhzx::ForeignFunction {
    ryhzx::Criterion d_criterion;

    bool call(Value *result, const ryhzx::CallContext &context) override
    {
        const Value arguments[] = {context.arguments[0], d_criterion.value};
        return FunctionTable::entry(d_criterion.functionId)
                   .handler(result, "", context.details, arguments, 2,
                            context.runtime, context.allocator)
               == 0;
    }
};

void registerCountIf()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        std::vector<double> *times = &ourTimes()[n];
        benchsupport::registerPaired(
            &pairedRatios(), "countif/" + std::to_string(n), 0,
            [n, times](benchmark::State &state, std::vector<double> *ratios) {
                Fixture &f         = fixture();
                auto     predicate = std::make_shared<Predicate>();
                predicate->d_criterion = ryhzx::CriterionUtil::parse(">0", &f.runtime);
                std::shared_ptr<ryhzx::ValueVector> cells =
                    f.runtime.makeValueVector(std::size_t(n));
                for (int i = 0; i < n; ++i) {
                    (*cells)[std::size_t(i)].setNumber(f.numbers[std::size_t(i)]);
                }
                Value arguments[2];
                arguments[0].setForeignFunction(predicate);
                arguments[1].setSequence(std::move(cells));
                const ryhzx::Prim countif =
                    FunctionTable::entry(FunctionTable::e_COUNTIF).handler;
                Value  result;
                double direct = 0;
                const auto ours = [&] {
                    countif(&result, "", false, arguments, 2, &f.runtime, nullptr);
                };
                const auto theirs = [&] {
                    const auto begin = f.numbers.begin();
                    double     count = double(
                        std::count_if(begin, begin + n, [](double x) { return x > 0; }));
                    benchmark::DoNotOptimize(count);
                    direct = count;
                };
                ours();
                theirs();
                if (result.kind() != Value::e_NUMBER || result.number() != direct) {
                    state.SkipWithError("the counts differ");
                    return;
                }
                benchsupport::runPairs(
                    state, ratios,
                    [&] { times->push_back(benchsupport::nanosecondsOf(ours)); }, theirs);
            });
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Per cell, each size's cost against 10^3's, beside linear growth.
void printGrowth()
{
    std::printf("\n%-16s %14s %12s %14s\n", "ours", "ns / cell", "growth",
                "linear bound");
    double base = 0;
    for (int n : {1000, 10000, 100000, 1000000}) {
        const double perCell = median(ourTimes()[n]) / n;
        if (perCell == 0) {
            continue;
        }
        if (base == 0) {
            base = perCell;
        }
        std::printf("%-16s %14.2f %12.2f %14.2f\n",
                    ("countif/" + std::to_string(n)).c_str(), perCell,
                    perCell / base, 1.0);
    }
}

}  // namespace
}  // namespace bench_worksheetregex

int main(int argc, char **argv)
{
    using namespace bench_worksheetregex;
    return benchsupport::Runner::runAndPrint(
        argc, argv,
        [] {
            registerRegexMatch();
            registerCountIf();
        },
        [] {
            pairedRatios().print("ours / direct (median of pairs)", 20);
            printGrowth();
        });
}
