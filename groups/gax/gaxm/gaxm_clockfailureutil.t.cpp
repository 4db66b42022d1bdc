/*
 * Runs the fatal path in death-test child processes and matches what they write to standard error.
 * The reporter and the replaced pause both print there, so a single pattern can check content and
 * order: report first, pause second, then SIGABRT.
 */
#include <gaxm_clockfailureutil.h>

#include <gaxp_errorreporter.h>

#include <zuku_reader.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

using gaxm::ClockFailureUtil;

// Prints each generic report's four members on standard error.
struct PrintingReporter : gaxp::ErrorReporter {
    // What the generic report returns; a test sets it non-zero to act as a reporter that fails.
    int d_result = 0;

    int reportScriptError(const ScriptErrorInfo &) override { return 0; }
    int reportGenericError(const zuku::Reader &error) override
    {
        std::fprintf(stderr, "report %s|%s|%s|%d\n",
                     std::string(error.property("message").asString()).c_str(),
                     std::string(error.property("module").asString()).c_str(),
                     std::string(error.property("type").asString()).c_str(),
                     error.property("isFatal").asBool() ? 1 : 0);
        std::fflush(stderr);
        return d_result;
    }
};

void printPause(int milliseconds)
{
    std::fprintf(stderr, "pause %d\n", milliseconds);
    std::fflush(stderr);
}

class ClockFailureUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // In this style the child re-executes the test binary and runs the test from its start, so
        // `SetUp` also installs the printing pause in the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        d_previous = ClockFailureUtil::setSleepFunction(&printPause);
    }
    // The pause function is process-wide, so the previous one must be put back for later tests.
    void TearDown() override { ClockFailureUtil::setSleepFunction(d_previous); }

    ClockFailureUtil::SleepFunction d_previous = nullptr;
};

TEST_F(ClockFailureUtilTest, ReportsPausesAndAborts)
{
    PrintingReporter reporter;
    EXPECT_EXIT(ClockFailureUtil::reportFatalClockFailure(
                    &reporter, "getUTCTime: lazp::Clock::nowAsEpochMilliseconds failed",
                    "sorvel"),
                ::testing::KilledBySignal(SIGABRT),
                "report getUTCTime: lazp::Clock::nowAsEpochMilliseconds failed\\|sorvel\\|"
                "mej-ostrel-clock\\|1\npause 1000");
}

// Whatever became of the report, the process ends after the pause.
TEST_F(ClockFailureUtilTest, AbortsWithoutOrDespiteTheReport)
{
    // Anchored at both ends: without a reporter, the pause must be the only output.
    EXPECT_EXIT(ClockFailureUtil::reportFatalClockFailure(nullptr, "clock gone", "m"),
                ::testing::KilledBySignal(SIGABRT), "^pause 1000\n$");
    PrintingReporter failing;
    failing.d_result = -7;
    EXPECT_EXIT(ClockFailureUtil::reportFatalClockFailure(&failing, "clock gone", "m"),
                ::testing::KilledBySignal(SIGABRT), "pause 1000");
}

}  // namespace
