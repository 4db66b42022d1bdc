// Sorting by the datum key order and hashing datums, beside the standard
// library and xxHash on the same inputs, in one run.
//
// sort/<kind>/<side>/<n>: sorting n values (10^3 to 10^6) held in a vector
//   (copied in before each sort, on both sides): ours sorts datums with
//   std::sort and tukt::DatumOrderingVisitor::KeyLess; std sorts the plain
//   values with std::less: `double`, `std::string_view` (over strings of 1
//   to 12 letters) and, for the mix of both, `std::variant<double,
//   std::string_view>`.  Goal: ours / std <= 1.5 at every n, and the time
//   per n log2 n flat.
// hash/<side>/<bytes>: one hash of each of 1024 strings of 8 to 256 bytes:
//   ours seeds a kyrh::SpookyHasher, appends the STRING datum with
//   tukt::DatumHashUtil::hashAppend and finalises; xxh3 is XXH3_64bits of
//   the bytes.  Goal: ours / xxh3 <= 2.0, and the time per byte flat.
// The tables after the run give the ratios and the growth.

#include <tukt_datumhashutil.h>
#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>
#include <kyrh_spookyhasher.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace bench_datumorder {
namespace {

using kemd::Datum;

const int k_SIZES[]      = {1000, 10000, 100000, 1000000};
const int k_HASH_BYTES[] = {8, 16, 32, 64, 128, 256};
const int k_HASH_COUNT   = 1024;

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

using Mixed = std::variant<double, std::string_view>;

// The values of one kind and size, as datums and as plain values: a few
// different draws of n values one after the other for the small sizes, so
// that a sort does not meet the very input it sorted before (a branch
// predictor learns one input of a thousand values and flatters the sort).
struct Inputs {
    int                           n;
    int                           draws;
    std::vector<std::string>      texts;  // owns the strings' bytes
    std::vector<Datum>            datums;
    std::vector<double>           doubles;
    std::vector<std::string_view> views;
    std::vector<Mixed>            mixed;

    Inputs(const Inputs &) = delete;
    Inputs(const std::string &kind, int size)
    : n(size)
    , draws(std::max(1, 100000 / size))
    {
        std::mt19937_64                        rng(20240601 + n);
        std::uniform_real_distribution<double> number(-1e6, 1e6);
        texts.reserve(std::size_t(n) * std::size_t(draws));
        for (int i = 0; i < n * draws; ++i) {
            const bool isText = kind == "string" || (kind == "mix" && rng() % 2);
            if (!isText) {
                const double value = number(rng);
                datums.push_back(Datum::createDouble(value));
                doubles.push_back(value);
                mixed.emplace_back(value);
                continue;
            }
            std::string text(1 + rng() % 12, 'a');
            for (char &c : text) {
                c = char('a' + rng() % 26);
            }
            texts.push_back(std::move(text));
            const std::string_view view = texts.back();
            datums.push_back(Datum::copyString(view, allocator()));
            views.push_back(view);
            mixed.emplace_back(view);
        }
    }

    ~Inputs()
    {
        for (const Datum &datum : datums) {
            Datum::destroy(datum, allocator());
        }
    }
};

// The inputs of `kind` and `n`, made once.
const Inputs &inputs(const std::string &kind, int n)
{
    static std::map<std::pair<std::string, int>, std::unique_ptr<Inputs>> s_made;
    std::unique_ptr<Inputs> &made = s_made[std::make_pair(kind, n)];
    if (!made) {
        made = std::make_unique<Inputs>(kind, n);
    }
    return *made;
}

// Sorts a copy of draw `draw` of `values` into `*work` by `less`.
template <class VALUE, class LESS>
void sortDraw(std::vector<VALUE>       *work,
              const Inputs             &in,
              const std::vector<VALUE> &values,
              int                       draw,
              LESS                      less)
{
    const auto first = values.begin() + std::ptrdiff_t(draw) * in.n;
    std::copy(first, first + in.n, work->begin());
    std::sort(work->begin(), work->end(), less);
    benchmark::DoNotOptimize(work->data());
    benchmark::ClobberMemory();
}

// Sorts copies of the draws of `values` in turn by `less` as long as the
// benchmark runs.
template <class VALUE, class LESS>
void sortCopies(benchmark::State         &state,
                const Inputs             &in,
                const std::vector<VALUE> &values,
                LESS                      less)
{
    std::vector<VALUE> work(std::size_t(in.n));
    int                draw = 0;
    for (auto _ : state) {
        sortDraw(&work, in, values, draw, less);
        draw = (draw + 1) % in.draws;
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(in.n));
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

// Ours and std on the same draw, one right after the other, as one pair.
template <class VALUE, class LESS>
void sortPairs(benchmark::State         &state,
               std::vector<double>      *ratios,
               const Inputs             &in,
               const std::vector<VALUE> &plain,
               LESS                      less)
{
    std::vector<Datum> ours(std::size_t(in.n));
    std::vector<VALUE> theirs(std::size_t(in.n));
    // Both sides of a pair sort the same draw, whichever goes first.
    int        calls = 0;
    const auto draw  = [&] { return calls++ / 2 % in.draws; };
    benchsupport::runPairs(
        state, ratios,
        [&] {
            sortDraw(&ours, in, in.datums, draw(),
                     tukt::DatumOrderingVisitor::KeyLess());
        },
        [&] { sortDraw(&theirs, in, plain, draw(), less); });
}

std::string sortName(const std::string &kind, const char *side, int n)
{
    return "sort/" + kind + "/" + side + "/" + std::to_string(n);
}

std::string hashName(const char *side, int bytes)
{
    return "hash/" + std::string(side) + "/" + std::to_string(bytes);
}

void registerSorts()
{
    for (const std::string kind : {"double", "string", "mix"}) {
        for (const int n : k_SIZES) {
            benchmark::RegisterBenchmark(
                sortName(kind, "ours", n).c_str(),
                [kind, n](benchmark::State &state) {
                    const Inputs &in = inputs(kind, n);
                    sortCopies(state, in, in.datums,
                               tukt::DatumOrderingVisitor::KeyLess());
                })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                sortName(kind, "std", n).c_str(),
                [kind, n](benchmark::State &state) {
                    const Inputs &in = inputs(kind, n);
                    if (kind == "double") {
                        sortCopies(state, in, in.doubles, std::less<double>());
                    }
                    else if (kind == "string") {
                        sortCopies(state, in, in.views,
                                   std::less<std::string_view>());
                    }
                    else {
                        sortCopies(state, in, in.mixed, std::less<Mixed>());
                    }
                })
                ->Unit(benchmark::kMicrosecond);
            const std::string   label  = kind + " " + std::to_string(n);
            std::vector<double> *ratios = &pairedRatios().row(label);
            pairedRatios().setGoal(label, 1.5);
            benchmark::RegisterBenchmark(
                sortName(kind, "pair", n).c_str(),
                [kind, n, ratios](benchmark::State &state) {
                    const Inputs &in = inputs(kind, n);
                    if (kind == "double") {
                        sortPairs(state, ratios, in, in.doubles,
                                  std::less<double>());
                    }
                    else if (kind == "string") {
                        sortPairs(state, ratios, in, in.views,
                                  std::less<std::string_view>());
                    }
                    else {
                        sortPairs(state, ratios, in, in.mixed,
                                  std::less<Mixed>());
                    }
                })
                // A median needs a few pairs even where one takes a second.
                ->MinTime(n >= 100000 ? 4.0 : 1.0);
        }
    }
}

// 1024 strings of `bytes` bytes, and their datums.
struct HashInputs {
    std::vector<std::string> texts;
    std::vector<Datum>       datums;

    explicit HashInputs(int bytes)
    {
        std::mt19937_64 rng(7 + bytes);
        for (int i = 0; i < k_HASH_COUNT; ++i) {
            std::string text(std::size_t(bytes), ' ');
            for (char &c : text) {
                c = char(rng());
            }
            texts.push_back(text);
            datums.push_back(Datum::copyString(texts.back(), allocator()));
        }
    }

    ~HashInputs()
    {
        for (const Datum &datum : datums) {
            Datum::destroy(datum, allocator());
        }
    }
};

// Hashes each of `items` with `hash` as long as the benchmark runs.
template <class ITEM, class HASH>
void hashAll(benchmark::State &state, const std::vector<ITEM> &items, HASH hash)
{
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const ITEM &item : items) {
            sum += hash(item);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(items.size()));
}

void registerHashes()
{
    for (const int bytes : k_HASH_BYTES) {
        benchmark::RegisterBenchmark(
            hashName("ours", bytes).c_str(), [bytes](benchmark::State &state) {
                const HashInputs in(bytes);
                hashAll(state, in.datums, [](const Datum &datum) {
                    kyrh::SpookyHasher hasher(0, 0);
                    tukt::DatumHashUtil::hashAppend(hasher, datum);
                    std::uint64_t h1, h2;
                    hasher.finalize(&h1, &h2);
                    return h1;
                });
            });
        // The hasher alone: the same bytes a STRING datum hashes (code,
        // bytes, length), prepared outside, in one append.
        benchmark::RegisterBenchmark(
            hashName("spooky", bytes).c_str(), [bytes](benchmark::State &state) {
                const HashInputs         in(bytes);
                std::vector<std::string> framed;
                for (const std::string &text : in.texts) {
                    const std::uint32_t code = Datum::e_STRING;
                    const std::uint32_t size = std::uint32_t(text.size());
                    framed.push_back(
                        std::string(reinterpret_cast<const char *>(&code), 4)
                        + text
                        + std::string(reinterpret_cast<const char *>(&size), 4));
                }
                hashAll(state, framed, [](const std::string &bytesOfDatum) {
                    kyrh::SpookyHasher hasher(0, 0);
                    hasher.append(bytesOfDatum.data(), bytesOfDatum.size());
                    std::uint64_t h1, h2;
                    hasher.finalize(&h1, &h2);
                    return h1;
                });
            });
        benchmark::RegisterBenchmark(
            hashName("xxh3", bytes).c_str(), [bytes](benchmark::State &state) {
                const HashInputs in(bytes);
                hashAll(state, in.texts, [](const std::string &text) {
                    return std::uint64_t(XXH3_64bits(text.data(), text.size()));
                });
            });
    }
}

// Prints ours / the other side per size, and ours per unit of growth.
void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nsort: ours / std (goal <= 1.5) of the separate runs, and ours"
                " in ns per n log2 n (the paired ratios follow)\n");
    std::printf("%-8s %9s %8s %8s %8s %12s\n", "kind", "n", "ours us",
                "std us", "ratio", "ns/nlog2n");
    for (const std::string kind : {"double", "string", "mix"}) {
        for (const int n : k_SIZES) {
            const auto pair = reporter.pair(sortName(kind, "ours", n),
                                            sortName(kind, "std", n));
            if (!pair) {
                continue;
            }
            std::printf("%-8s %9d %8.1f %8.1f %8.2f %12.3f\n", kind.c_str(), n,
                        pair->ours, pair->theirs, pair->ratio(),
                        pair->ours * 1000 / (n * std::log2(double(n))));
        }
    }
    std::printf("\n");
    pairedRatios().print("sort ours / std, paired", 16);
    std::printf("\nhash: ours / xxh3 (goal <= 2.0), ours in ns per byte, and the"
                " hasher alone on the same bytes\n");
    std::printf("%6s %10s %10s %8s %-6s %10s %10s\n", "bytes", "ours ns",
                "xxh3 ns", "ratio", "goal", "ns/byte", "spooky ns");
    for (const int bytes : k_HASH_BYTES) {
        const auto pair =
            reporter.pair(hashName("ours", bytes), hashName("xxh3", bytes));
        if (!pair) {
            continue;
        }
        const double ours = pair->ours / k_HASH_COUNT;
        const double xxh3 = pair->theirs / k_HASH_COUNT;
        const auto spooky = reporter.time(hashName("spooky", bytes));
        std::printf("%6d %10.2f %10.2f %8.2f %-6s %10.3f %10.2f\n", bytes, ours,
                    xxh3, pair->ratio(), benchsupport::verdict(pair->ratio() <= 2.0),
                    ours / bytes, spooky ? *spooky / k_HASH_COUNT : 0.0);
    }
}

// Checks that both sides agree before anything is timed: the key order
// sorts the datums into the plain values' order.
bool sidesAgree()
{
    const Inputs       in("mix", 1000);
    std::vector<Datum> datums(in.datums.begin(), in.datums.begin() + in.n);
    std::vector<Mixed> plain(in.mixed.begin(), in.mixed.begin() + in.n);
    std::sort(datums.begin(), datums.end(),
              tukt::DatumOrderingVisitor::KeyLess());
    std::sort(plain.begin(), plain.end());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const bool same =
            plain[i].index() == 0
                ? datums[i].type() == Datum::e_DOUBLE
                      && datums[i].theDouble() == std::get<0>(plain[i])
                : datums[i].type() == Datum::e_STRING
                      && datums[i].theString() == std::get<1>(plain[i]);
        if (!same) {
            std::fprintf(stderr, "datumorder: sorted orders differ at %zu\n", i);
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace bench_datumorder

int main(int argc, char **argv)
{
    using namespace bench_datumorder;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            registerSorts();
            registerHashes();
        },
        printTables,
        sidesAgree);
}
