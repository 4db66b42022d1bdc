// decimal64 add, multiply, parse and print: kemdfp::DecimalCore beside the
// Intel library's own functions called directly, on the same inputs, in one
// run.  Each operation also runs as a pair (<op>/pair: ours and the
// library's one right after the other, in alternating order); the median
// ratios ours / library are printed at the end beside the goal, 1.10.  The library's to-string and from-string are its own
// text forms, not the system's, but do the same job.

#include <kemdfp_decimalcore.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <bid_conf.h>
#include <bid_functions.h>

namespace bench_decimal {
namespace {

using kemdfp::Decimal64;
using Core = kemdfp::DecimalCore;

// Times whole passes over one fixed set of 1024 inputs, so loop and call overhead is spread over
// many operations. The inputs are built once and shared read-only; each benchmark body makes its
// own Passes, which holds the result buffers and status flags. registerAll turns a table of
// member-function pointers into two single benchmarks and one paired benchmark per operation. The
// paired ones store their ratios in a static table, which main hands to the runner.
const int k_N = 1024;

struct Inputs {
    std::vector<Decimal64>   x, y;
    std::vector<std::string> texts;

    Inputs()
    {
        // Prices and quantities: 1 to 12 digits, 0 to 6 decimal places, and
        // a few large and tiny magnitudes.
        std::mt19937_64 rng(2024);
        // Required by the calls below, but its value is not looked at: an input that was rounded
        // is still a usable input.
        unsigned        flags = 0;
        for (int i = 0; i < k_N; ++i) {
            // The random shift spreads the sizes, which a plain remainder would keep mostly near
            // 12 digits. A shift of 39 leaves only 0 or 1, so zero can occur.
            const std::int64_t coefficient =
                std::int64_t(rng() % 1000000000000ULL) >> (rng() % 40);
            // Every sixteenth value, 64 of the 1024, gets an exponent from -20 to 19; the others
            // get -6 to 0.
            const int exponent = i % 16 == 0 ? int(rng() % 40) - 20
                                             : -int(rng() % 7);
            Decimal64 value = Core::scale(
                Core::fromInt64(rng() & 1 ? coefficient : -coefficient,
                                &flags),
                exponent, &flags);
            x.push_back(value);
            y.push_back(Core::scale(Core::fromInt64(std::int64_t(rng() % 100000),
                                                    &flags),
                                    -int(rng() % 4), &flags));
            char text[Core::k_TEXT_SIZE_64];
            texts.push_back(Core::toText(value, text));
        }
    }
};

const Inputs &inputs()
{
    // Built on the first call. Passes makes that call while it is constructed, ahead of the timing
    // loop, so the set-up is not measured.
    static const Inputs s_inputs;
    return s_inputs;
}

// One pass of each side over the inputs.
struct Passes {
    const Inputs           &in = inputs();
    std::vector<Decimal64>  out = std::vector<Decimal64>(k_N);
    std::vector<BID_UINT64> raw = std::vector<BID_UINT64>(k_N);
    // Neither this nor libraryFlags is reset between passes, so whatever the calls leave there
    // carries over to the next pass.
    unsigned                flags = 0;
    _IDEC_flags             libraryFlags = 0;
    char                    text[64];

    void addOurs()
    {
        for (int i = 0; i < k_N; ++i) {
            out[i] = Core::add(in.x[i], in.y[i], &flags);
        }
        // Makes the compiler treat the stored results as used; nothing else reads them.
        benchmark::ClobberMemory();
    }

    void addLibrary()
    {
        for (int i = 0; i < k_N; ++i) {
            raw[i] = __bid64_add(in.x[i].raw(), in.y[i].raw(),
                                 BID_ROUNDING_TO_NEAREST, &libraryFlags);
        }
        benchmark::ClobberMemory();
    }

    void multiplyOurs()
    {
        for (int i = 0; i < k_N; ++i) {
            out[i] = Core::multiply(in.x[i], in.y[i], &flags);
        }
        benchmark::ClobberMemory();
    }

    void multiplyLibrary()
    {
        for (int i = 0; i < k_N; ++i) {
            raw[i] = __bid64_mul(in.x[i].raw(), in.y[i].raw(),
                                 BID_ROUNDING_TO_NEAREST, &libraryFlags);
        }
        benchmark::ClobberMemory();
    }

    void parseOurs()
    {
        for (int i = 0; i < k_N; ++i) {
            out[i] = Core::parse(in.texts[i].c_str(), &flags);
        }
        benchmark::ClobberMemory();
    }

    void parseLibrary()
    {
        for (int i = 0; i < k_N; ++i) {
            // The library takes a non-const pointer. The text belongs to the shared inputs and is
            // parsed again in later passes, so it must stay unchanged.
            raw[i] = __bid64_from_string(
                const_cast<char *>(in.texts[i].c_str()),
                BID_ROUNDING_TO_NEAREST, &libraryFlags);
        }
        benchmark::ClobberMemory();
    }

    void printOurs()
    {
        static_assert(sizeof text >= Core::k_TEXT_SIZE_64);
        for (int i = 0; i < k_N; ++i) {
            Core::toText(in.x[i], text);
            // Each turn overwrites the same buffer, so every text is marked as used, not just the
            // last.
            benchmark::DoNotOptimize(text);
        }
        benchmark::ClobberMemory();
    }

    void printLibrary()
    {
        for (int i = 0; i < k_N; ++i) {
            __bid64_to_string(text, in.x[i].raw(), &libraryFlags);
            benchmark::DoNotOptimize(text);
        }
        benchmark::ClobberMemory();
    }
};

typedef void (Passes::*Pass)();

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    const struct {
        const char *op;
        Pass        ours, library;
    } ops[] = {
        {"Add", &Passes::addOurs, &Passes::addLibrary},
        {"Multiply", &Passes::multiplyOurs, &Passes::multiplyLibrary},
        {"Parse", &Passes::parseOurs, &Passes::parseLibrary},
        {"Print", &Passes::printOurs, &Passes::printLibrary},
    };
    for (const auto &op : ops) {
        const std::string name = op.op;
        for (const auto &[side, pass] :
             {std::pair<const char *, Pass>{"Ours", op.ours},
              std::pair<const char *, Pass>{"Library", op.library}}) {
            // A plain copy, because a C++17 lambda cannot capture a structured binding.
            const Pass run = pass;
            benchmark::RegisterBenchmark(
                ("BM_" + name + side).c_str(), [run](benchmark::State &s) {
                    Passes passes;
                    for (auto _ : s) {
                        (passes.*run)();
                    }
                    // One iteration is a full pass: 10 iterations count as 10240 items, which
                    // makes the reported rate operations per second.
                    s.SetItemsProcessed(s.iterations() * k_N);
                });
        }
        // The lambda below keeps this pointer while later turns add further rows, so a row's
        // address must stay valid.
        std::vector<double> *ratios = &pairedRatios().row(name);
        pairedRatios().setGoal(name, 1.10);
        // Copied by value, since the ops table is gone by the time the benchmarks run.
        const Pass ours = op.ours, library = op.library;
        benchmark::RegisterBenchmark(
            (name + "/pair").c_str(),
            [ratios, ours, library](benchmark::State &s) {
                // Both sides share this object, and therefore the inputs, but write to separate
                // result vectors except when printing, where they share the text buffer.
                Passes passes;
                benchsupport::runPairs(
                    s, ratios, [&passes, ours] { (passes.*ours)(); },
                    [&passes, library] { (passes.*library)(); });
            });
    }
}

}  // close unnamed namespace
}  // namespace bench_decimal

int main(int argc, char **argv)
{
    using namespace bench_decimal;
    // registerAll fills the same static table that is passed here, so its goals and ratios are the
    // ones reported.
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / library", 10);
}
