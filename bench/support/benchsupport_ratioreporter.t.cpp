#include <benchsupport_ratioreporter.h>

#include <gtest/gtest.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using benchsupport::RatioReporter;

// Registers a benchmark of `iterations` iterations per repetition, one
// repetition per entry of `secondsPerIteration`, whose repetition r reports
// `secondsPerIteration[r]` as the time of each iteration.  Manual time makes
// the figures exact, whatever the machine does.
void registerManual(const std::string  &name,
                    std::vector<double> secondsPerIteration,
                    int                 iterations)
{
    const int repetitions = int(secondsPerIteration.size());
    auto     *bench       = benchmark::RegisterBenchmark(
        name.c_str(),
        [seconds    = std::move(secondsPerIteration),
         repetition = std::size_t(0)](benchmark::State &state) mutable {
            const double time = seconds[repetition++];
            for (auto _ : state) {
                state.SetIterationTime(time);
            }
        });
    bench->UseManualTime()->Iterations(iterations);
    if (repetitions > 1) {
        bench->Repetitions(repetitions);
    }
}

// Runs the benchmarks whose names match `filter` through `reporter`, its
// console output kept in `output`.  The filter sees the full run name, with
// "/iterations:N" and such after the registered name.
void run(RatioReporter *reporter, const std::string &filter,
         std::ostringstream *output)
{
    reporter->SetOutputStream(output);
    reporter->SetErrorStream(output);
    ASSERT_GT(benchmark::RunSpecifiedBenchmarks(reporter, filter), 0u)
        << "no benchmark matches " << filter;
}

TEST(RatioReporterTest, KeepsTheSingleRunsTimePerUnitAndStillPrintsIt)
{
    registerManual("single/ours", {0.002}, 3);
    registerManual("single/theirs", {0.004}, 3);
    RatioReporter      reporter(1000);
    std::ostringstream output;
    run(&reporter, "^single/", &output);

    // 2 ms per iteration in nanoseconds, per one of 1000 units.
    ASSERT_TRUE(reporter.time("single/ours").has_value());
    EXPECT_DOUBLE_EQ(2000, *reporter.time("single/ours"));
    const auto pair = reporter.pair("single/ours", "single/theirs");
    ASSERT_TRUE(pair.has_value());
    EXPECT_DOUBLE_EQ(2000, pair->ours);
    EXPECT_DOUBLE_EQ(4000, pair->theirs);
    EXPECT_DOUBLE_EQ(0.5, pair->ratio());
    EXPECT_NE(std::string::npos, output.str().find("single/ours"))
        << "the console lines of the runs are missing:\n" << output.str();
}

TEST(RatioReporterTest, WithRepetitionsKeepsTheChosenAggregate)
{
    // Repetitions of 1, 2 and 6 ms: the median is 2 ms, the mean 3 ms.
    const struct {
        RatioReporter::Aggregate aggregate;
        const char              *name;
        double                   expected;
    } cases[] = {
        {RatioReporter::e_MEDIAN, "repeated/median", 2e6},
        {RatioReporter::e_MEAN, "repeated/mean", 3e6},
    };
    for (const auto &c : cases) {
        registerManual(c.name, {0.001, 0.002, 0.006}, 1);
        RatioReporter      reporter(1, c.aggregate);
        std::ostringstream output;
        run(&reporter, std::string("^") + c.name + "/", &output);
        ASSERT_TRUE(reporter.time(c.name).has_value()) << c.name;
        EXPECT_DOUBLE_EQ(c.expected, *reporter.time(c.name)) << c.name;
    }
}

TEST(RatioReporterTest, APairIsMissingUnlessBothSidesRan)
{
    registerManual("partial/ours", {0.001}, 1);
    registerManual("partial/theirs", {0.001}, 1);
    RatioReporter      reporter;
    std::ostringstream output;
    run(&reporter, "^partial/ours/", &output);

    EXPECT_TRUE(reporter.time("partial/ours").has_value());
    EXPECT_FALSE(reporter.time("partial/theirs").has_value());
    EXPECT_FALSE(reporter.pair("partial/ours", "partial/theirs").has_value());
    EXPECT_FALSE(reporter.pair("partial/theirs", "partial/ours").has_value());
}

}  // namespace
