/*
 * Drives the gate with a fake environment that counts registrations and fires its listeners on
 * demand. The gate cases cover a firm known at once, one that arrives later, and a listener that
 * outlives its gate. The last test works on the real logger configurer, in a child process that
 * reports its findings through the exit code.
 */
#include <vusapp_firmloggate.h>

#include <vusm_loggerconfigurer.h>
#include <vust_loggerconfiguration.h>

#include <larev_envinfo.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An environment whose firm the test sets and whose listeners the test
// fires.
class FakeEnvInfo : public larev::EnvInfo {
  public:
    int addObserver(const std::string &key, const Observer &observer) override
    {
        ++adds;
        // The id passed back is the key under which `removeObserver` finds this entry, and ids are
        // not reused.
        observers[key][nextId] = observer;
        return nextId++;
    }
    int removeObserver(const std::string &key, int id) override
    {
        ++removes;
        // `erase` returns the number of entries removed, so an unknown or already removed id gives
        // -1.
        return observers[key].erase(id) ? 0 : -1;
    }
    int terminalFirm(int *value) override
    {
        // A failing query leaves `*value` alone, so a firm set together with a negative status
        // does not reach the gate.
        if (status >= 0) {
            *value = firm;
        }
        return status;
    }
    void fire(const std::string &key)
    {
        // A listener may remove itself while it runs, which would invalidate an iterator into the
        // live map; the copy stays whole.
        const auto copy = observers[key];
        for (const auto &entry : copy) {
            entry.second();
        }
    }

    int                                            firm = 0;
    int                                            status = 0;
    int                                            adds = 0;
    int                                            removes = 0;
    // Starts at 7 so that a real id is neither 0 nor the gate's -1 for no listener.
    int                                            nextId = 7;
    std::map<std::string, std::map<int, Observer>> observers;
};

class FirmLogGateTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The list is one static object for the process, so it is saved here and put back after
        // the test.
        saved = vusapp::FirmLogGate::listedFirms();
        vusapp::FirmLogGate::listedFirms() = {1001, 2002};
    }
    void TearDown() override { vusapp::FirmLogGate::listedFirms() = saved; }

    std::vector<int> saved;
    int              enables = 0;
    // Captures the fixture, so the calls of all gates in a test add up in one counter; the loops
    // below reset it for each case.
    vusapp::FirmLogGate::Enabler enabler() { return [this] { ++enables; }; }
};

TEST_F(FirmLogGateTest, AFirmKnownAtConfigurationDecidesAtOnce)
{
    const struct {
        int  firm;
        int  enables;
        const char *what;
    } k_CASES[] = {
        {2002, 1, "listed: enabled, no listener"},
        {3003, 0, "not listed: nothing, no listener"},
    };
    for (const auto &c : k_CASES) {
        FakeEnvInfo         info;
        vusapp::FirmLogGate gate(enabler());
        enables = 0;
        info.firm = c.firm;
        gate.watch(&info);
        EXPECT_EQ(c.enables, enables) << c.what;
        EXPECT_EQ(0, info.adds) << c.what;
        EXPECT_EQ(-1, gate.subscriptionId()) << c.what;
    }
}

TEST_F(FirmLogGateTest, AnUnknownFirmIsWatchedUntilAnIdentifierArrives)
{
    for (const int status : {0, -1}) {  // 0 from the host, or a failed query
        FakeEnvInfo         info;
        vusapp::FirmLogGate gate(enabler());
        enables = 0;
        info.status = status;
        // With status -1 the listed firm 1001 is in place but undelivered: enabling here would
        // mean that the gate used the value of a failed query.
        info.firm = status < 0 ? 1001 : 0;  // a failed query's value is not read
        gate.watch(&info);
        gate.watch(&info);
        EXPECT_EQ(1, info.adds) << "one listener at most, status " << status;
        EXPECT_EQ(7, gate.subscriptionId());
        EXPECT_EQ(0, enables);

        info.status = 0;
        // A notification without an identifier must change nothing, since the gate still waits for
        // a firm.
        info.firm = 0;
        info.fire("terminalfirmid");  // still none: the listener stays
        EXPECT_EQ(0, info.removes);

        info.firm = 1001;
        info.fire("terminalfirmid");
        EXPECT_EQ(1, enables) << "listed firm arrived";
        EXPECT_EQ(1, info.removes);
        EXPECT_TRUE(info.observers["terminalfirmid"].empty());
        EXPECT_EQ(-1, gate.subscriptionId());
    }
}

TEST_F(FirmLogGateTest, AnUnlistedFirmRemovesTheListenerWithoutEnabling)
{
    // Declared outside the block because it has to outlive the gate and still hold the listener
    // after it.
    FakeEnvInfo info;
    {
        vusapp::FirmLogGate gate(enabler());
        gate.watch(&info);
        info.firm = 3003;
        info.fire("terminalfirmid");
        EXPECT_EQ(0, enables);
        EXPECT_EQ(1, info.removes);
        EXPECT_EQ(-1, gate.subscriptionId());

        info.firm = 0;
        gate.watch(&info);  // a new configuration without a firm
        EXPECT_EQ(2, info.adds);
    }
    // A listener that fires after the gate is gone does nothing.
    info.firm = 1001;
    // 1001 is listed, so a listener that still reached the gate's state would raise the counter.
    info.fire("terminalfirmid");
    EXPECT_EQ(0, enables);
}

TEST(FirmLogGateLogsTest, EnablingOpensThePlainLogAndAnOpenConsoleLogIsNoFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char pattern[] = "/tmp/vusapp_firmlogXXXXXX";
    // `mkdtemp` writes the final name over the six X characters, so the pattern is a writable
    // array.
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string dir = pattern;
    // The logger configurer is process-wide, so it is set up in a child. The exit codes tell the
    // outcomes apart: 2 when the console log failed to open at configuration, 3 when enabling left
    // the failure flag set, 4 when no plain log file exists, and 0 when all is as expected.
    EXPECT_EXIT(
        {
            vusm::LoggerConfigurer::init(nullptr);
            vust::LoggerConfiguration config(dir, "f");
            config.consoleLog = true;
            vusm::LoggerConfigurer::configure(config);
            const bool openedFailed = vusm::LoggerConfigurer::consoleLogFailed;
            vusapp::FirmLogGate::enablePlaintextLogs();
            std::string plain;
            vusm::LoggerConfigurer::plainLogFileName(&plain);
            struct stat status;
            const bool plainExists = !plain.empty() && ::stat(plain.c_str(), &status) == 0;
            const bool failed = vusm::LoggerConfigurer::consoleLogFailed;
            vusm::LoggerConfigurer::shutdown();
            // A threadsafe death test runs the test again in the child, so
            // the child made a folder of its own: remove it before leaving.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            std::_Exit(openedFailed ? 2 : failed ? 3 : plainExists ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    std::error_code ignored;
    // Removes the parent's own folder; an error in the clean-up does not fail the test.
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
