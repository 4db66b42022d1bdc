/*
 * Runs the statement macros in the three states they meet: no manager, a live manager, and a
 * manager that has been shut down. Fallback output is captured from standard error or the debugger
 * output, and published records are read from a `TestObserver`. All tests share one static
 * category holder and the process-wide manager, so each test that creates a manager must shut it
 * down for the next one to start unattached.
 */
#include <kvocrashmon/kofl/kofl_log.h>

#include <kvocrashmon/kofl/kofl_loggermanager.h>
#include <kvocrashmon/kofl/kofl_testobserver.h>

#include <winbase_debugoutput.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>
#include <string>

#include <regex.h>
#include <unistd.h>

namespace test_log {

using namespace kvocrashmon::kofl;

KOFL_LOG_SET_CATEGORY("TEST.LOG");

// Searches for an extended regular expression anywhere in `text`; a pattern that must cover the
// whole text brings its own "^" and "$".
bool matches(const std::string &text, const char *pattern)
{
    regex_t expression;
    EXPECT_EQ(0, ::regcomp(&expression, pattern, REG_EXTENDED | REG_NOSUB));
    const bool found = 0 == ::regexec(&expression, text.c_str(), 0, nullptr, 0);
    ::regfree(&expression);
    return found;
}

TEST(LogTest, WithoutAManagerWarningsAndWorsePrintAFallbackLine)
{
    // Stops the test at once if a manager is left over, since the statements below would then
    // reach it instead of the fallback.
    ASSERT_EQ(nullptr, LoggerManager::singleton());
    ::testing::internal::CaptureStderr();
    KOFL_LOG_WARN << "warned " << 3;
    // The unattached holder lets INFO through its cached threshold, but `isCategoryEnabled`
    // refuses what is more detailed than WARN when there is no manager.
    KOFL_LOG_INFO << "not shown";
    KOFL_LOGF_ERROR("formatted %s", "error");
    KOFL_LOGF_DEBUG("not shown either");
    const std::string text = ::testing::internal::GetCapturedStderr();
    // The pattern is anchored at both ends and describes two lines, so any output from the INFO or
    // DEBUG statement would fail it. It accepts a time such as 02MAR2024_04:05:06.000078.
    EXPECT_TRUE(matches(text, "^[0-9]{2}[A-Z]{3}[0-9]{4}_[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} [0-9]+ [0-9]+ "
                              "WARN kofl_log\\.t\\.cpp [0-9]+ UNINITIALIZED_LOGGER_MANAGER warned 3\n"
                              "[^ ]+ [0-9]+ [0-9]+ ERROR kofl_log\\.t\\.cpp [0-9]+ "
                              "UNINITIALIZED_LOGGER_MANAGER formatted error\n$"))
        << text;
    EXPECT_EQ(CategorySlot::k_UNATTACHED, KOFL_LOG_HOLDER.threshold()) << "nothing to attach to";
}

// The child process keeps the closed descriptor and the replaced sink away from the other tests.
// The 300 letters alone exceed the 255-character line, so the unit must be exactly full, with the
// marker still ahead of the cut message.
TEST(LogTest, WithoutStandardErrorTheFallbackGoesToTheDebuggerOutput)
{
    // In a child with standard error closed: exit code 0 when one debugger
    // unit of 255 characters arrived with the marker.
    EXPECT_EXIT(
        {
            std::string unit;
            winbase::DebugOutput::setSink([&unit](std::string_view text) { unit.assign(text); });
            ::close(2);
            KOFL_LOG_WARN << std::string(300, 'w');
            std::_Exit(255 == unit.size() && std::string::npos != unit.find(" UNINITIALIZED_LOGGER_MANAGER www")
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Gives each test a fresh manager with one observer, and removes both afterwards.
class LogWithManagerTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        LoggerManagerConfiguration configuration;
        // The level 128 is INFO's value, so INFO and more severe records are published while DEBUG
        // (160) and TRACE (192) are not.
        configuration.setDefaultThresholdLevelsIfValid(0, 128, 0, 0);
        LoggerManager::createSingleton(configuration);
        d_observer = std::make_shared<TestObserver>();
        LoggerManager::singleton()->observer()->registerObserver("test", d_observer);
    }

    void TearDown() override
    {
        // Uses the singleton without a null test, so a test that shuts the manager down must
        // create another before it ends.
        LoggerManager::singleton()->observer()->deregisterAllObservers();
        LoggerManager::shutDownSingleton();
    }

    std::shared_ptr<TestObserver> d_observer;
};

TEST_F(LogWithManagerTest, StatementsAttachTheirHolderOnFirstUse)
{
    EXPECT_EQ(CategorySlot::k_UNATTACHED, KOFL_LOG_HOLDER.threshold());
    // TRACE passes the unattached holder, which is then attached and caches 128; as 192 is above
    // 128, nothing is logged.
    KOFL_LOG_TRACE << "attaches, then is dropped";
    EXPECT_EQ(128, KOFL_LOG_HOLDER.threshold());
    ASSERT_NE(nullptr, KOFL_LOG_HOLDER.category());
    EXPECT_STREQ("TEST.LOG", KOFL_LOG_HOLDER.category()->categoryName());

    bool ran = false;
    // With `ran` false, the outer else must run. If the macro expanded to an `if` without its own
    // else, this else would bind to that inner `if` and `ran` would stay false.
    if (ran)
        KOFL_LOG_INFO << "never";
    else
        ran = true;  // the statement's own branches leave this else alone
    EXPECT_TRUE(ran);
    KOFL_LOG_INFO << "shown";
    // The single expected line also proves that the TRACE statement and the skipped INFO published
    // nothing.
    EXPECT_EQ(std::vector<std::string>{"TEST.LOG INFO shown"}, d_observer->lines());
}

TEST_F(LogWithManagerTest, PrintfMessagesAreCutToTheMessageBuffer)
{
    const std::string longText(9000, 'x');
    KOFL_LOGF_INFO("%s", longText.c_str());
    ASSERT_EQ(1, d_observer->numPublications());
    // Of 9000 characters 8191 remain, as the buffer's last byte holds the terminator.
    EXPECT_EQ(std::string(8191, 'x'), d_observer->publication(0).d_message);
}

TEST_F(LogWithManagerTest, AfterShutDownStatementsFallBack)
{
    // Attaches the holder first, so that the check after the shutdown shows it being detached and
    // not merely never attached.
    KOFL_LOG_INFO << "attached";
    LoggerManager::singleton()->observer()->deregisterAllObservers();
    LoggerManager::shutDownSingleton();
    EXPECT_EQ(CategorySlot::k_UNATTACHED, KOFL_LOG_HOLDER.threshold());
    ::testing::internal::CaptureStderr();
    // The category is gone with the manager, so this takes the same fallback as a statement made
    // before any manager existed.
    KOFL_LOG_WARN << "late";
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches(text, " WARN kofl_log\\.t\\.cpp [0-9]+ UNINITIALIZED_LOGGER_MANAGER late\n$")) << text;
    LoggerManager::createSingleton(LoggerManagerConfiguration());  // for TearDown
}

TEST(LogConcurrencyTest, ThreadsLogAndDumpTogether)
{
    // Records of several threads are buffered, published and dumped by
    // each other's triggers; every passed record is published once.
    LoggerManagerConfiguration configuration;
    // DEBUG (160) lies between 128 and 192: it is admitted but not passed through, so it can
    // appear only when a FATAL (32) triggers a dump.
    configuration.setDefaultThresholdLevelsIfValid(192, 128, 32, 0);
    LoggerManager::createSingleton(configuration);
    auto observer = std::make_shared<TestObserver>();
    LoggerManager::singleton()->observer()->registerObserver("test", observer);
    constexpr int            k_THREADS = 4, k_RECORDS = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        // `t` is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t]() {
            for (int i = 0; i < k_RECORDS; ++i) {
                // Of 200 records, i = 0, 50, 100 and 150 are FATAL, the other 96 even ones INFO
                // and the 100 odd ones DEBUG.
                if (0 == i % 50) {
                    KOFL_LOGF_FATAL("fatal %d.%d", t, i);
                }
                else if (0 == i % 2) {
                    KOFL_LOG_INFO << "info " << t << '.' << i;
                }
                else {
                    KOFL_LOG_DEBUG << "debug " << t << '.' << i;
                }
            }
        });
    }
    // All threads must finish before the publications are counted.
    for (std::thread &thread : threads) {
        thread.join();
    }
    int passed = 0;
    for (int i = 0; i < observer->numPublications(); ++i) {
        // A record may also be published by a dump, with another cause, so only pass-through
        // publications are counted: 4 threads times 100 even records gives 400.
        passed += Transmission::e_PASSTHROUGH == observer->publication(i).d_context.cause();
    }
    EXPECT_EQ(k_THREADS * (k_RECORDS / 2), passed) << "every INFO and FATAL once";
    LoggerManager::singleton()->observer()->deregisterAllObservers();
    LoggerManager::shutDownSingleton();
}

}  // namespace test_log
