#ifndef INCLUDED_BENCHSUPPORT_PAIREDRATIOS
#define INCLUDED_BENCHSUPPORT_PAIREDRATIOS

// Ratios from paired runs: a benchmark whose every iteration times our
// operation and the other library's one right after the other (in
// alternating order) and keeps ours / theirs.  On shared, noisy machines the
// median of these per-pair ratios is steadier than the ratio of two
// benchmarks run minutes apart.
//
// `PairedRatios` is the table of ratios by label, printed after the run as
// one row per label: the median ratio and the number of pairs, and, for a
// row given a goal, that goal beside it and whether the median meets it.
// `runPairs` is the body of a paired benchmark (`runTimedPairs` one that also
// keeps the time of each of our runs), `registerPaired` its registration,
// `registerTimedRounds` that of a benchmark timing one round of each side on
// the same inputs; `upperMedian` the middle of kept times, `forEachMedian`
// that of each list of kept times, `printMedianPerRow` a line of them.
// `TimedRounds` holds the ratios and our kept times of such benchmarks, and
// `registerSizedRounds` registers them for a list of sizes.
//
// Requires: `row` is called before the benchmarks run (at registration), so
// that the rows keep the order in which they were registered.  Thread
// safety: none; benchmarks run one at a time on one thread.
//
//   std::vector<double> *ratios = &table.row("read");
//   // in the benchmark: benchsupport::runPairs(state, ratios, ours, theirs);
//   table.print("ours / theirs", 22);

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace benchsupport {

class PairedRatios {
  public:
    PairedRatios() = default;
    PairedRatios(const PairedRatios &)            = delete;
    PairedRatios &operator=(const PairedRatios &) = delete;

    // The ratios kept under `label`; a label not seen before adds an empty
    // row after the others.  The reference stays valid as long as the table.
    std::vector<double> &row(const std::string &label);

    // Prints to `out` a header line (`title` padded to `labelWidth`,
    // "median", "pairs") and then, in the order the rows were added, one
    // line per row that has ratios: its label padded to `labelWidth`, the
    // median ratio (of an even count, the upper of the middle two) and the
    // number of pairs; then, for a row with a goal, "  goal <= G" and
    // "met" or "missed".
    void print(std::string_view title,
               int              labelWidth,
               std::FILE       *out = stdout) const;

    // Sets the goal of the row `label` (added if not seen before): the
    // median ratio it should not exceed, printed beside that median.
    void setGoal(const std::string &label, double goal);

  private:
    // A deque, so that the rows handed out stay where they are.
    std::deque<std::pair<std::string, std::vector<double>>> d_rows;
    std::map<std::string, double>                           d_goals;
};

// The wall time, in nanoseconds, that one call of `body` takes.
template <class Body>
double nanosecondsOf(Body &body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// Runs every iteration of `state` as one pair: `ours()` and `theirs()` are
// timed one right after the other, ours first in every other pair, and
// ours / theirs is appended to `*ratios`.
template <class Ours, class Theirs>
void runPairs(benchmark::State    &state,
              std::vector<double> *ratios,
              Ours                 ours,
              Theirs               theirs)
{
    bool oursFirst = true;
    for (auto _ : state) {
        double a, b;
        if (oursFirst) {
            a = nanosecondsOf(ours);
            b = nanosecondsOf(theirs);
        }
        else {
            b = nanosecondsOf(theirs);
            a = nanosecondsOf(ours);
        }
        oursFirst = !oursFirst;
        ratios->push_back(a / b);
    }
}

// `runPairs`, each run of `ours()` also appending its own time, in
// nanoseconds, to `*oursTimes`.
template <class Ours, class Theirs>
void runTimedPairs(benchmark::State    &state,
                   std::vector<double> *ratios,
                   std::vector<double> *oursTimes,
                   Ours                 ours,
                   Theirs               theirs)
{
    runPairs(
        state, ratios,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            ours();
            oursTimes->push_back(std::chrono::duration<double, std::nano>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
        },
        theirs);
}

// The median of `times` (of an even count, the upper of the middle two).
// Requires: `times` is not empty.
inline double upperMedian(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Calls `row(key, median)` for every key of `times` in order whose list is not
// empty, `median` being the `upperMedian` of that list.
template <class Key, class Row>
void forEachMedian(const std::map<Key, std::vector<double>> &times, Row row)
{
    for (const auto &entry : times) {
        if (!entry.second.empty()) {
            row(entry.first, upperMedian(entry.second));
        }
    }
}

// Prints, when `times` is not empty, the line of `label` (padded to
// `labelWidth`) in a table of our times: their `upperMedian` in milliseconds
// and, over `rows`, in nanoseconds per row.
inline void printMedianPerRow(const std::vector<double> &times,
                              const std::string         &label,
                              int                        labelWidth,
                              int                        rows)
{
    if (times.empty()) {
        return;
    }
    const double median = upperMedian(times);
    std::printf("%-*s %12.3f %10.2f\n", labelWidth, label.c_str(), median / 1e6,
                median / rows);
}

// Registers the paired benchmark `name` (real time, reported in
// milliseconds) with its row of `*table`, made now, and `goal` (0: none):
// `body(state, ratios)` runs it, `ratios` being that row.
template <class Body>
void registerPaired(PairedRatios      *table,
                    const std::string &name,
                    double             goal,
                    Body               body)
{
    std::vector<double> *ratios = &table->row(name);
    if (goal > 0) {
        table->setGoal(name, goal);
    }
    benchmark::RegisterBenchmark(name.c_str(),
                                 [ratios, body](benchmark::State &state) {
                                     body(state, ratios);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Registers, as `registerPaired` does, the paired benchmark `name` whose
// every iteration times `ours(in)` against `theirs(in)`, `in` being what
// `inputs()` returns when the benchmark starts (so that inputs are built only
// for the benchmarks that run), keeps the time of each of our rounds in
// `*oursTimes` and counts `itemsPerPair` items per iteration.
template <class Inputs, class Ours, class Theirs>
void registerTimedRounds(PairedRatios        *table,
                         const std::string   &name,
                         double               goal,
                         std::vector<double> *oursTimes,
                         std::int64_t         itemsPerPair,
                         Inputs               inputs,
                         Ours                 ours,
                         Theirs               theirs)
{
    registerPaired(
        table, name, goal,
        [=](benchmark::State &state, std::vector<double> *ratios) {
            auto &&in = inputs();
            runTimedPairs(
                state, ratios, oursTimes, [&] { benchmark::DoNotOptimize(ours(in)); },
                [&] { benchmark::DoNotOptimize(theirs(in)); });
            state.SetItemsProcessed(state.iterations() * itemsPerPair);
        });
}

// The table of a benchmark made of timed rounds: the ratios of its rows and
// the times of our rounds by `Key` (the row of a table printed after the
// run).
template <class Key>
struct TimedRounds {
    PairedRatios                       ratios;
    std::map<Key, std::vector<double>> oursTimes;

    // `registerTimedRounds` with these ratios, our times kept under `key`.
    template <class Inputs, class Ours, class Theirs>
    void add(const std::string &name,
             double             goal,
             const Key         &key,
             std::int64_t       itemsPerPair,
             Inputs             inputs,
             Ours               ours,
             Theirs             theirs)
    {
        registerTimedRounds(&ratios, name, goal, &oursTimes[key], itemsPerPair, inputs, ours,
                            theirs);
    }

    // An empty line, then the ratios under `title`.
    void printRatios(std::string_view title, int labelWidth) const
    {
        std::printf("\n");
        ratios.print(title, labelWidth);
    }
};

// Adds to `rounds`, for every n of `sizes` in order, the timed rounds
// "<prefix><n>" of OURS(in) against THEIRS(in), `in` being INPUTS(n), our
// times kept under n and `itemsPerRow * n` items counted per pair.
template <auto INPUTS, auto OURS, auto THEIRS, std::size_t N>
void registerSizedRounds(TimedRounds<int> *rounds,
                         const std::string &prefix,
                         double             goal,
                         std::int64_t       itemsPerRow,
                         const int (&sizes)[N])
{
    for (const int n : sizes) {
        rounds->add(
            prefix + std::to_string(n), goal, n, itemsPerRow * n,
            [n]() -> decltype(auto) { return INPUTS(n); },
            [](const auto &in) { return OURS(in); }, [](const auto &in) { return THEIRS(in); });
    }
}

}  // namespace benchsupport

#endif
