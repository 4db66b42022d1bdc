#ifndef INCLUDED_BENCHSUPPORT_RATIOREPORTER
#define INCLUDED_BENCHSUPPORT_RATIOREPORTER

// A console reporter that also keeps one time per benchmark, so that a
// program can print the ratio of named pairs of benchmarks (ours beside the
// other library's) after the run.  It prints every run as the plain console
// reporter does.
//
// The time kept for a benchmark is the chosen aggregate (median or mean)
// over repetitions when the run has repetitions, else the single run's; in
// the benchmark's time unit (nanoseconds unless set), divided by the number
// of units (items, calls) one iteration handles.  Benchmarks are told apart
// by their function name (the name given at registration).
//
// Requires: used as the reporter of one `RunSpecifiedBenchmarks` call.
// Thread safety: the library reports from the thread that runs the
// benchmarks; read the times after the run, on that thread.
//
//   benchsupport::RatioReporter reporter(k_ITEMS);
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   if (auto p = reporter.pair("add/ours", "add/theirs")) print(p->ratio());

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Which figure stands for a benchmark run with repetitions.
    enum Aggregate { e_MEDIAN, e_MEAN };

    // The times of two benchmarks, ours and the one we compare against.
    struct Pair {
        double ours;
        double theirs;

        double ratio() const { return ours / theirs; }
    };

    // Keeps each benchmark's time divided by `unitsPerIteration` (which is
    // positive), taking `aggregate` over repetitions.
    explicit RatioReporter(double    unitsPerIteration = 1,
                           Aggregate aggregate         = e_MEDIAN);

    RatioReporter(const RatioReporter &)            = delete;
    RatioReporter &operator=(const RatioReporter &) = delete;

    // Keeps the times of `runs`, then prints them as the console reporter.
    void ReportRuns(const std::vector<Run> &runs) override;

    // The time kept for the benchmark `name`, or none if it has not run.
    std::optional<double> time(const std::string &name) const;

    // The times of `ours` and `theirs`, or none unless both have run.
    std::optional<Pair> pair(const std::string &ours,
                             const std::string &theirs) const;

  private:
    double                        d_unitsPerIteration;
    const char                   *d_aggregateName;
    std::map<std::string, double> d_times;
    std::map<std::string, bool>   d_haveAggregate;
};

}  // namespace benchsupport

#endif
