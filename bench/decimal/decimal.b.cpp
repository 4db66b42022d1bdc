// decimal64 add, multiply, parse and print: kemdfp::DecimalCore beside the
// Intel library's own functions called directly, on the same inputs, in one
// run.  Prints the ratio of each pair at the end (ours / library; the goal
// is at most 1.10).  The library's to-string and from-string are its own
// text forms, not the system's, but do the same job.

#include <kemdfp_decimalcore.h>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <bid_conf.h>
#include <bid_functions.h>

namespace {

using kemdfp::Decimal64;
using Core = kemdfp::DecimalCore;

const int k_N = 1024;

struct Inputs {
    std::vector<Decimal64>   x, y;
    std::vector<std::string> texts;

    Inputs()
    {
        // Prices and quantities: 1 to 12 digits, 0 to 6 decimal places, and
        // a few large and tiny magnitudes.
        std::mt19937_64 rng(2024);
        unsigned        flags = 0;
        for (int i = 0; i < k_N; ++i) {
            const std::int64_t coefficient =
                std::int64_t(rng() % 1000000000000ULL) >> (rng() % 40);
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
    static const Inputs s_inputs;
    return s_inputs;
}

void BM_AddOurs(benchmark::State &state)
{
    const Inputs          &in = inputs();
    std::vector<Decimal64> out(k_N);
    unsigned               flags = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            out[i] = Core::add(in.x[i], in.y[i], &flags);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

void BM_AddLibrary(benchmark::State &state)
{
    const Inputs           &in = inputs();
    std::vector<BID_UINT64> out(k_N);
    _IDEC_flags             flags = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            out[i] = __bid64_add(in.x[i].raw(), in.y[i].raw(),
                                 BID_ROUNDING_TO_NEAREST, &flags);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

void BM_MultiplyOurs(benchmark::State &state)
{
    const Inputs          &in = inputs();
    std::vector<Decimal64> out(k_N);
    unsigned               flags = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            out[i] = Core::multiply(in.x[i], in.y[i], &flags);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

void BM_MultiplyLibrary(benchmark::State &state)
{
    const Inputs           &in = inputs();
    std::vector<BID_UINT64> out(k_N);
    _IDEC_flags             flags = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            out[i] = __bid64_mul(in.x[i].raw(), in.y[i].raw(),
                                 BID_ROUNDING_TO_NEAREST, &flags);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

void BM_ParseOurs(benchmark::State &state)
{
    const Inputs          &in = inputs();
    std::vector<Decimal64> out(k_N);
    unsigned               flags = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            out[i] = Core::parse(in.texts[i].c_str(), &flags);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

void BM_ParseLibrary(benchmark::State &state)
{
    const Inputs           &in = inputs();
    std::vector<BID_UINT64> out(k_N);
    _IDEC_flags             flags = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            out[i] = __bid64_from_string(const_cast<char *>(in.texts[i].c_str()),
                                         BID_ROUNDING_TO_NEAREST, &flags);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

void BM_PrintOurs(benchmark::State &state)
{
    const Inputs &in = inputs();
    char          text[Core::k_TEXT_SIZE_64];
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            Core::toText(in.x[i], text);
            benchmark::DoNotOptimize(text);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

void BM_PrintLibrary(benchmark::State &state)
{
    const Inputs &in = inputs();
    char          text[64];
    _IDEC_flags   flags = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_N; ++i) {
            __bid64_to_string(text, in.x[i].raw(), &flags);
            benchmark::DoNotOptimize(text);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_N);
}

BENCHMARK(BM_AddOurs);
BENCHMARK(BM_AddLibrary);
BENCHMARK(BM_MultiplyOurs);
BENCHMARK(BM_MultiplyLibrary);
BENCHMARK(BM_ParseOurs);
BENCHMARK(BM_ParseLibrary);
BENCHMARK(BM_PrintOurs);
BENCHMARK(BM_PrintLibrary);

// Prints ours / library of each operation that ran.
void printRatios(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nratio ours / library (goal <= 1.10):\n");
    for (const char *op : {"Add", "Multiply", "Parse", "Print"}) {
        const auto pair = reporter.pair(std::string("BM_") + op + "Ours",
                                        std::string("BM_") + op + "Library");
        if (pair && pair->theirs > 0) {
            std::printf("  %-9s %.2f\n", op, pair->ratio());
        }
    }
}

}  // close unnamed namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // One figure per benchmark: the mean over repetitions when there are
    // several, else the single run.
    benchsupport::RatioReporter reporter(
        1, benchsupport::RatioReporter::e_MEAN);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
