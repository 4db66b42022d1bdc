#include <benchsupport_interleaved.h>

#include <gtest/gtest.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the counters of each run it reports.
class CounterReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            for (const auto &counter : run.counters) {
                counters[run.run_name.function_name][counter.first] =
                    counter.second.value;
            }
        }
    }

    std::map<std::string, std::map<std::string, double>> counters;
};

TEST(InterleavedTest, TimedAddsTheBodysTimeToTheTotal)
{
    Clock::duration total = std::chrono::seconds(1);
    int             runs  = 0;
    benchsupport::timed(&total, [&] {
        ++runs;
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < std::chrono::microseconds(50)) {
        }
    });
    EXPECT_EQ(1, runs);
    EXPECT_GE(total, std::chrono::seconds(1) + std::chrono::microseconds(50));
    EXPECT_LT(total, std::chrono::seconds(2));
}

TEST(InterleavedTest, CompareCallsRunsBothBatchesAndReportsPerCall)
{
    std::string calls;
    benchmark::RegisterBenchmark(
        "interleaved/calls", [&](benchmark::State &state) {
            benchsupport::compareCalls(
                state, 3, "theirs_ns",
                [&](int i) { calls += "o" + std::to_string(i); },
                [&](int i) { calls += "t" + std::to_string(i); });
        })->Iterations(2);
    CounterReporter    reporter;
    std::ostringstream output;
    reporter.SetOutputStream(&output);
    reporter.SetErrorStream(&output);
    ASSERT_EQ(1u,
              benchmark::RunSpecifiedBenchmarks(&reporter,
                                                "^interleaved/calls/"));

    EXPECT_EQ("o0o1o2t0t1t2o0o1o2t0t1t2", calls);
    const auto &counters = reporter.counters["interleaved/calls"];
    ASSERT_EQ(1u, counters.count("ours_ns"));
    ASSERT_EQ(1u, counters.count("theirs_ns"));
    ASSERT_EQ(1u, counters.count("ratio"));
    EXPECT_GT(counters.at("ours_ns"), 0);
    EXPECT_GT(counters.at("theirs_ns"), 0);
    EXPECT_DOUBLE_EQ(counters.at("ours_ns") / counters.at("theirs_ns"),
                     counters.at("ratio"));
}

}  // namespace
