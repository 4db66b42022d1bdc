// Worksheet values beside the standard library on the same inputs, in one
// run, each pair timed alternately (benchsupport::runPairs):
//   copy/<mix>        copy 1024 values into a vector and destroy them,
//                     beside std::variant<double, std::string, ...> (goal:
//                     ratio <= 1.5)
//   vector/<n>        sequences of n numbers from Runtime::makeValueVector,
//                     each filled and dropped, beside a fresh
//                     std::make_shared<std::vector<Value>> (goal: ahead, < 1)
//   strings/<n>       n live texts made by the runtime's pools, then all
//                     released, beside n std::string; and the same with the
//                     pools off (RYH_MEMORY_POOLS=disable), 10^3 to 10^6
// The strings/<kind>/<n> runs alone give the cost per text as n grows.

#include <ryhzx_runtime.h>

#include <ryhzx_string.h>
#include <ryhzx_value.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace bench_worksheetvalue {
namespace {

using ryhzx::Value;

// This is also the capacity that registerCopies reserves on both sides, so assigning a whole mix
// never has to grow a vector.
const int k_VALUES = 1024;

// The standard library's counterpart of a worksheet value.
typedef std::variant<std::monostate, double, std::string, bool, kemt::Date,
                     kemt::Datetime, kemt::DatetimeInterval,
                     std::shared_ptr<const std::vector<double>>>
    Variant;

// A runtime made while the pools are off; final, so that its owner's
// delete is plainly of the whole object.
struct UnpooledRuntime final : ryhzx::Runtime {
};

// The state shared by the benchmark bodies: two runtimes and the texts that both string sides
// read. Since one pair of runtimes serves every run, whatever state a runtime keeps carries over
// from one benchmark to the next.
struct Fixture {
    ryhzx::Runtime                    pooled;
    std::unique_ptr<UnpooledRuntime>  unpooled;
    std::vector<std::string>          texts;   // 4 to 64 bytes

    Fixture()
    {
        // The order matters here. The member `pooled` is already constructed when this body
        // starts, so the setting is in force only while `unpooled` is made. Removing the variable
        // afterwards keeps it from reaching any runtime made later.
        setenv("RYH_MEMORY_POOLS", "disable", 1);
        unpooled = std::make_unique<UnpooledRuntime>();
        unsetenv("RYH_MEMORY_POOLS");
        // The fixed seed gives the same lengths in every run, so results stay comparable. The
        // length is 4 plus a remainder of 0 to 60, hence 4 to 64; text 27 is a run of 'b', as 27 %
        // 26 is 1.
        std::mt19937 rng(164);
        for (int i = 0; i < 4096; ++i) {
            texts.emplace_back(4 + rng() % 61, char('a' + i % 26));
        }
    }
};

// Built on the first call, which comes from a running benchmark and not from registration, and
// kept until the program exits. Strings made by its runtimes can therefore be held by any
// benchmark body.
Fixture &fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

// Registration takes the address of a row and the benchmark writes through it much later, so a row
// must stay in place while further rows are added.
benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

// The values of a mix, ours and theirs alike.
struct Mix {
    std::vector<Value>   ours;
    std::vector<Variant> theirs;
};

// Fills both sides in step, so that element i has the same kind in `ours` and `theirs`. A name
// other than the four tested below takes the kinds in turn: of 1024 values, kinds 0 to 3 get 171
// each and kinds 4 and 5 get 170.
Mix makeMix(const std::string &name)
{
    Fixture &f = fixture();
    Mix      mix;
    auto     sequence = std::make_shared<ryhzx::ValueVector>(4);
    // All sequence elements on this side share one vector, so copying such a variant raises a
    // reference count and copies no numbers.
    auto     doubles  = std::make_shared<const std::vector<double>>(4);
    for (int i = 0; i < k_VALUES; ++i) {
        const int kind = name == "number"      ? 0
                         : name == "shortText" ? 1
                         : name == "longText"  ? 2
                         : name == "sequence"  ? 3
                                               : i % 6;
        Value v;
        switch (kind) {
          case 0:
            v.setNumber(i * 0.5);
            mix.theirs.emplace_back(i * 0.5);
            break;
          case 1:
          case 2: {
            // Eight characters fit the internal buffer of the common std::string implementations,
            // while 40 do not and need an allocation for each copy. The two text mixes thus time
            // different paths.
            const std::string text(kind == 1 ? 8 : 40, char('a' + i % 26));
            v.setText(f.pooled.createString(text.data(), text.size()));
            mix.theirs.emplace_back(text);
            break;
          }
          case 3:
            v.setSequence(sequence);
            mix.theirs.emplace_back(doubles);
            break;
          case 4:
            // Days run from 1 to 28 and wrap, so the date is valid for every i: i = 4 gives day 5
            // and i = 28 gives day 1 again.
            v.setDate(kemt::Date(2020, 1, 1 + i % 28));
            mix.theirs.emplace_back(kemt::Date(2020, 1, 1 + i % 28));
            break;
          default:
            v.setLogical(i % 2);
            // The cast makes the argument exactly a bool, which selects that alternative of the
            // variant; a plain int matches none of the arithmetic ones exactly.
            mix.theirs.emplace_back(bool(i % 2));
            break;
        }
        mix.ours.push_back(v);
    }
    return mix;
}

void registerCopies()
{
    // The lambda keeps only the pointer `name`, which is enough because string literals live as
    // long as the program.
    for (const char *name :
         {"number", "shortText", "longText", "sequence", "mixed"}) {
        const std::string label = std::string("copy/") + name;
        std::vector<double> *ratios = &pairedRatios().row(label);
        pairedRatios().setGoal(label, 1.5);
        benchmark::RegisterBenchmark(
            label.c_str(), [ratios, name](benchmark::State &state) {
                const Mix            mix = makeMix(name);
                std::vector<Value>   ours;
                std::vector<Variant> theirs;
                // With the capacity reserved here and kept by clear(), the bodies below copy and
                // destroy elements without allocating the vector's own storage.
                ours.reserve(k_VALUES);
                theirs.reserve(k_VALUES);
                benchsupport::runPairs(
                    state, ratios,
                    [&] {
                        ours.assign(mix.ours.begin(), mix.ours.end());
                        benchmark::DoNotOptimize(ours.data());
                        ours.clear();
                    },
                    [&] {
                        theirs.assign(mix.theirs.begin(), mix.theirs.end());
                        benchmark::DoNotOptimize(theirs.data());
                        theirs.clear();
                    });
            });
    }
}

void registerVectors()
{
    for (int n : {4, 64, 1024, 16384, 262144}) {
        const std::string label = "vector/" + std::to_string(n);
        std::vector<double> *ratios = &pairedRatios().row(label);
        pairedRatios().setGoal(label, 1.0);
        benchmark::RegisterBenchmark(
            label.c_str(), [ratios, n](benchmark::State &state) {
                ryhzx::Runtime &runtime = fixture().pooled;
                // Both sides use the same fill, so they differ only in how the sequence is
                // obtained and released. The vector must hold at least n elements.
                const auto fill = [n](ryhzx::ValueVector &v) {
                    for (int i = 0; i < n; ++i) {
                        v[std::size_t(i)].setNumber(i);
                    }
                    benchmark::DoNotOptimize(v.data());
                };
                // Enough sequences per timing that the clock's own cost
                // stays out of the ratio.
                const int rounds = n < 16384 ? 16384 / n : 1;
                benchsupport::runPairs(
                    state, ratios,
                    [&] {
                        // Up to n = 16384 a timing covers 16384 elements: 4096 rounds for n = 4,
                        // 16 for n = 1024. Larger sizes take one round. `v` goes out of scope in
                        // each round, so dropping the sequence is part of the time.
                        for (int r = 0; r < rounds; ++r) {
                            std::shared_ptr<ryhzx::ValueVector> v =
                                runtime.makeValueVector(std::size_t(n));
                            fill(*v);
                        }
                    },
                    [&] {
                        for (int r = 0; r < rounds; ++r) {
                            auto v = std::make_shared<ryhzx::ValueVector>(
                                std::size_t(n));
                            fill(*v);
                        }
                    });
            });
    }
}

// Makes `n` texts with `runtime`, holds them all, then releases them.
void runtimeStrings(ryhzx::Runtime              *runtime,
                    std::vector<ryhzx::string>  *held,
                    int                          n)
{
    const std::vector<std::string> &texts = fixture().texts;
    for (int i = 0; i < n; ++i) {
        // The mask wraps the index over the 4096 texts, so i = 5000 reads text 904. It works only
        // while the number of texts is a power of two and the mask is one less.
        const std::string &t = texts[std::size_t(i) & 4095];
        held->emplace_back(runtime->createString(t.data(), t.size()));
    }
    benchmark::DoNotOptimize(held->data());
    // Releases all n texts within the timed work but keeps the vector's capacity for the next
    // call. Callers reserve n beforehand, otherwise growth of the vector would be counted too.
    held->clear();
}

void standardStrings(std::vector<std::string> *held, int n)
{
    const std::vector<std::string> &texts = fixture().texts;
    for (int i = 0; i < n; ++i) {
        const std::string &t = texts[std::size_t(i) & 4095];
        // Built from pointer and length, as createString is called, so both sides start from the
        // same raw bytes.
        held->emplace_back(t.data(), t.size());
    }
    benchmark::DoNotOptimize(held->data());
    held->clear();
}

void registerStrings()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        const std::string size = std::to_string(n);
        for (const char *kind : {"pooled", "unpooled", "std"}) {
            const std::string name = std::string("strings/") + kind + "/" + size;
            benchmark::RegisterBenchmark(
                name.c_str(), [kind, n](benchmark::State &state) {
                    Fixture                   &f = fixture();
                    std::vector<ryhzx::string> held;
                    std::vector<std::string>   standard;
                    held.reserve(std::size_t(n));
                    standard.reserve(std::size_t(n));
                    // Held as a std::string so that the tests below compare characters; comparing
                    // `kind` with a literal directly would compare addresses.
                    const std::string which = kind;
                    for (auto _ : state) {
                        if (which == "std") {
                            standardStrings(&standard, n);
                        }
                        else {
                            runtimeStrings(which == "pooled" ? &f.pooled
                                                             : f.unpooled.get(),
                                           &held, n);
                        }
                    }
                    // Counting n texts per iteration makes the reported rate one per text,
                    // comparable across sizes.
                    state.SetItemsProcessed(state.iterations() * n);
                })
                ->Unit(benchmark::kMillisecond);
        }
        for (const char *kind : {"pooled", "unpooled"}) {
            const std::string label =
                std::string("strings/") + size + " " + kind + " / std";
            // The row's label differs from the benchmark's name below. No goal is set for these
            // rows, unlike the copy and vector ones.
            std::vector<double> *ratios = &pairedRatios().row(label);
            benchmark::RegisterBenchmark(
                (std::string("strings/pair/") + kind + "/" + size).c_str(),
                [ratios, kind, n](benchmark::State &state) {
                    Fixture         &f       = fixture();
                    ryhzx::Runtime *runtime = std::string(kind) == "pooled"
                                                   ? &f.pooled
                                                   : f.unpooled.get();
                    std::vector<ryhzx::string> held;
                    std::vector<std::string>   standard;
                    held.reserve(std::size_t(n));
                    standard.reserve(std::size_t(n));
                    // Both vectors keep their n slots between calls, and either body leaves its
                    // own vector empty, so each call starts from the same state.
                    benchsupport::runPairs(
                        state, ratios,
                        [&] { runtimeStrings(runtime, &held, n); },
                        [&] { standardStrings(&standard, n); });
                })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace bench_worksheetvalue

int main(int argc, char **argv)
{
    using namespace bench_worksheetvalue;
    return benchsupport::Runner::runPaired(
        argc, argv,
        [] {
            registerCopies();
            registerVectors();
            registerStrings();
        },
        pairedRatios(), "ours / theirs (median of pairs)", 32);
}
