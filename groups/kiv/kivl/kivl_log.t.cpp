/*
 * Checks log statements first with no manager, where only the fallback line on standard error is
 * possible, and then with a manager that publishes to a test observer. The first group needs the
 * singleton to be null, so every test that makes a manager also destroys it. Both the printf and
 * the stream forms are covered, including skipped arguments, truncation and linking of the holder.
 * Expected line numbers come from __LINE__, so those statements must directly follow the line that
 * computes them.
 */
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kivl_category.h>
#include <kivl_loggermanager.h>
#include <kivl_testobserver.h>

#include <kemt_currenttime.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>
#include <kyrmt_threadutil.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unistd.h>

namespace {

// This holder is shared by the tests in the file. Destroying a manager unlinks it, which lets
// tests with and without a manager run in either order.
KIVL_LOG_SET_CATEGORY("KIVL.LOG.TEST");

// 2020-01-01 13:45:30.250000 UTC, while a test runs.
class FixedTime {
  public:
    // The seconds value is midnight of that day, 1577836800, plus 49530, which is 13 h 45 min 30
    // s. The previous callback is kept so that the destructor can restore it.
    FixedTime()
    : d_previous(kemt::CurrentTime::setCurrentTimeCallback(
          [] { return kyrs::TimeInterval(1577886330, 250000000); }))
    {
    }
    ~FixedTime() { kemt::CurrentTime::setCurrentTimeCallback(d_previous); }

  private:
    kemt::CurrentTime::CurrentTimeCallback d_previous;
};

// The default allocator is a test allocator while it exists.
class DefaultAllocatorGuard {
  public:
    // The guard must end before the allocator it installs, or the default would point to a
    // destroyed object.
    explicit DefaultAllocatorGuard(kyrma::Allocator *allocator)
    : d_saved(kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(allocator))
    {
    }
    ~DefaultAllocatorGuard()
    {
        kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(d_saved);
    }

  private:
    kyrma::Allocator *d_saved;
};

// The process and thread identifiers are read here, so the expected line is right only when built
// on the thread that logged.
std::string fallbackLine(const char *severity, int line, const std::string &text)
{
    return "\n01JAN2020_13:45:30.250000 " + std::to_string(::getpid()) + " "
         + std::to_string(kyrmt::ThreadUtil::selfId()) + " " + severity
         + " kivl_log.t.cpp " + std::to_string(line)
         + " UNINITIALIZED_LOGGER_MANAGER " + text + "\n";
}

int s_sideEffects = 0;
int sideEffect()
{
    return ++s_sideEffects;
}

// ---------------------------------------------------------------------------
// No logger manager

TEST(LogWithoutManagerTest, WarnAndMoreSeverePass)
{
    ASSERT_EQ(nullptr, kivl_LoggerManager::singleton());
    const kivl_CategoryHolder unlinked;
    // The pair 96 and 97 fixes the border: WARN itself passes and the next value does not, even
    // though it is no named severity.
    const struct {
        int  severity;
        bool passes;
    } k_CASES[] = {{0, true},    {32, true},   {64, true},   {96, true},
                   {97, false},  {128, false}, {160, false}, {192, false},
                   {224, false}};
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.passes, kivl_Log::isHolderEnabled(unlinked, c.severity))
            << c.severity;
    }
}

TEST(LogWithoutManagerTest, CallSiteTestPassesWarnAndMoreSevereAndLinksNothing)
{
    ASSERT_EQ(nullptr, kivl_LoggerManager::singleton());
    kivl_CategoryHolder fresh, orphaned;
    {
        // Linked while a manager lived, then left by it.
        kivl_TestObserver               observer;
        kivl_LoggerManagerConfiguration config;
        kivl_LoggerManager              manager(&observer, config);
        // Called only for its side effect. ERROR gets past both inline tests, so the slow path
        // links the holder.
        kivl_Log::isCallSiteEnabled(&orphaned, "KIVL.LOG.ORPHAN", kivl_Severity::e_ERROR);
        ASSERT_NE(nullptr, orphaned.category());
    }
    const struct {
        int  severity;
        bool passes;
    } k_CASES[] = {{0, true},    {32, true},   {64, true},   {96, true},
                   {97, false},  {128, false}, {160, false}, {192, false},
                   {224, false}};
    // A holder never linked and one whose manager has gone must behave alike.
    for (kivl_CategoryHolder *holder : {&fresh, &orphaned}) {
        for (const auto &c : k_CASES) {
            EXPECT_EQ(c.passes, kivl_Log::isCallSiteEnabled(holder, "KIVL.LOG.NONE", c.severity))
                << c.severity;
        }
        // Statements that pass without a manager return before the linking step, so the holder
        // stays ready to be linked by a later manager.
        EXPECT_EQ(nullptr, holder->category());
        EXPECT_EQ(256, holder->threshold());
    }
}

TEST(LogWithoutManagerTest, FallbackLineOfBothForms)
{
    FixedTime time;
    testing::internal::CaptureStderr();
    // The statement has to stay on the very next line, since its number is part of the expected
    // text.
    const int printfLine = __LINE__ + 1;
    KIVL_LOGF_WARN("value %d", 5);
    const int streamLine = __LINE__ + 1;
    KIVL_LOG_ERROR << "stream " << 6;
    KIVL_LOGF_INFO("dropped %d", 7);
    KIVL_LOG_DEBUG << "dropped";
    // Only the WARN and ERROR lines may appear; the comparison of the whole text also shows that
    // INFO and DEBUG wrote nothing.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fallbackLine("WARN", printfLine, "value 5")
                  + fallbackLine("ERROR", streamLine, "stream 6"),
              err);
}

TEST(LogWithoutManagerTest, FallbackOmitsAFinalNul)
{
    FixedTime time;
    testing::internal::CaptureStderr();
    const int line = __LINE__ + 1;
    KIVL_LOG_FATAL << "abc" << '\0';
    EXPECT_EQ(fallbackLine("FATAL", line, "abc"),
              testing::internal::GetCapturedStderr());
}

TEST(LogWithoutManagerTest, FallbackRecordIsFreedAndDroppedOnesCostNothing)
{
    kyrma::TestAllocator ta;
    {
        DefaultAllocatorGuard guard(&ta);
        testing::internal::CaptureStderr();
        KIVL_LOG_INFO << "dropped " << std::string(500, 'x');
        KIVL_LOGF_DEBUG("dropped %s", "too");
        // Checked before the ERROR statements, which do allocate: a dropped statement must not
        // even obtain a record.
        EXPECT_EQ(0, ta.numAllocations());
        KIVL_LOG_ERROR << "kept " << std::string(500, 'x');
        KIVL_LOGF_ERROR("kept %s", std::string(500, 'y').c_str());
        testing::internal::GetCapturedStderr();
    }
    // Shows that the fallback records came from this allocator, which gives the check for zero
    // blocks in use its meaning.
    EXPECT_LT(0, ta.numAllocations());
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(LogWithoutManagerTest, FormattedTextIsCutAt8191Characters)
{
    testing::internal::CaptureStderr();
    KIVL_LOGF_ERROR("%s", std::string(10000, 'z').c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    // The space before and the newline after pin the run to exactly 8191 characters, which with
    // the terminator fill 8192 bytes.
    EXPECT_NE(std::string::npos, err.find(" " + std::string(8191, 'z') + "\n"));
    EXPECT_EQ(std::string::npos, err.find(std::string(8192, 'z')));
}

TEST(LogTest, LevelTestsOfACategory)
{
    // The highest of the four levels, 96, acts as the threshold, so severity 96 is enabled and 97
    // is not.
    kivl_Category category("C", 10, 96, 20, 30);
    EXPECT_TRUE(kivl_Log::isCategoryEnabled(&category, 96));
    EXPECT_FALSE(kivl_Log::isCategoryEnabled(&category, 97));
    int levels[4] = {-1, -1, -1, -1};
    // The result is false, yet the four levels are copied all the same; the -1 values would reveal
    // an index left unset.
    EXPECT_FALSE(kivl_Log::checkThresholds(levels, category, 128));
    EXPECT_EQ(10, levels[kivl_Log::e_RECORD]);
    EXPECT_EQ(96, levels[kivl_Log::e_PASS]);
    EXPECT_EQ(20, levels[kivl_Log::e_TRIGGER]);
    EXPECT_EQ(30, levels[kivl_Log::e_TRIGGER_ALL]);
    EXPECT_TRUE(kivl_Log::checkThresholds(levels, category, 64));
}

TEST(LogTest, FormatReportsTruncation)
{
    char buffer[8];
    EXPECT_EQ(5, kivl_Log::format(buffer, sizeof buffer, "%d", 12345));
    EXPECT_STREQ("12345", buffer);
    // Seven characters and the terminator fill the eight bytes exactly; one more character is cut
    // and reported as -1.
    EXPECT_EQ(7, kivl_Log::format(buffer, sizeof buffer, "%s", "1234567"));
    EXPECT_EQ(-1, kivl_Log::format(buffer, sizeof buffer, "%s", "12345678"));
    EXPECT_STREQ("1234567", buffer);
    EXPECT_EQ(-1, kivl_Log::format(buffer, 0, "%s", "x"));
}

// ---------------------------------------------------------------------------
// With a logger manager

class LogWithManagerTest : public testing::Test {
  protected:
    void SetUp() override { make(kivl_LoggerManagerConfiguration()); }
    void make(const kivl_LoggerManagerConfiguration &config)
    {
        // The old manager is destroyed first. Assignment alone would construct the new one while
        // the old one still existed.
        d_manager.reset();
        d_manager = std::make_unique<kivl_LoggerManager>(&d_observer, config,
                                                         &d_ta);
    }
    void TearDown() override
    {
        // The manager must be gone before the count, as it still holds blocks while it lives.
        d_manager.reset();
        EXPECT_EQ(0, d_ta.numBlocksInUse());
    }

    kyrma::TestAllocator                d_ta;
    kivl_TestObserver                   d_observer;
    // Declared last and so destroyed first, because it uses the allocator and the observer above.
    std::unique_ptr<kivl_LoggerManager> d_manager;
};

TEST_F(LogWithManagerTest, StatementsReachTheObserverThroughTheirCategory)
{
    const int line = __LINE__ + 1;
    KIVL_LOGF_ERROR("formatted %d", 1);
    KIVL_LOG_ERROR << "streamed " << 2;
    KIVL_LOG_WARN << "below the pass level";
    // The WARN statement at 96 is above the default threshold of 64, so only the two ERROR
    // statements are published.
    ASSERT_EQ(2, d_observer.numPublications());
    const kivl_TestObserver::Publication p = d_observer.publication(0);
    EXPECT_EQ("formatted 1", p.message);
    EXPECT_EQ("KIVL.LOG.TEST", p.category);
    EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
    EXPECT_EQ("kivl_log.t.cpp", p.fileName);
    EXPECT_EQ(line, p.lineNumber);
    EXPECT_EQ("streamed 2", d_observer.publication(1).message);

    // The holder is linked; its threshold follows the category.
    ASSERT_NE(nullptr, KIVL_LOG_HOLDER.category());
    EXPECT_EQ("KIVL.LOG.TEST", KIVL_LOG_HOLDER.category()->categoryName());
    EXPECT_EQ(64, KIVL_LOG_HOLDER.threshold());
    // Changing the category's level must reach the linked holder directly, with no statement run
    // in between.
    d_manager->setPassLevels("KIVL.LOG.*", kivl_Severity::e_TRACE);
    EXPECT_EQ(192, KIVL_LOG_HOLDER.threshold());
    KIVL_LOGF_TRACE("now %s", "on");
    EXPECT_EQ("now on", d_observer.publication(2).message);

    d_manager.reset();
    // Back at 256, the holder no longer stops any statement inline, so the next manager can link
    // it again.
    EXPECT_EQ(nullptr, KIVL_LOG_HOLDER.category());
    EXPECT_EQ(256, KIVL_LOG_HOLDER.threshold());
}

TEST_F(LogWithManagerTest, DisabledStatementsEvaluateNothing)
{
    // The counter is shared by the whole file, so it starts from zero here.
    s_sideEffects = 0;
    KIVL_LOG_DEBUG << sideEffect();
    KIVL_LOGF_DEBUG("%d", sideEffect());
    // The arguments stand inside the branch taken only when the statement is enabled, so a
    // disabled one never calls the function.
    EXPECT_EQ(0, s_sideEffects);
    KIVL_LOG_ERROR << sideEffect();
    KIVL_LOGF_ERROR("%d", sideEffect());
    EXPECT_EQ(2, s_sideEffects);
    EXPECT_EQ(2, d_observer.numPublications());
}

TEST_F(LogWithManagerTest, StatementsAreSingleStatements)
{
    bool flag  = false;
    int  other = 0;
    // The bodies have no braces on purpose: a macro that expanded to two statements, or to an open
    // if, would break the else or bind it wrongly.
    if (flag)
        KIVL_LOG_ERROR << "never";
    else
        ++other;
    if (!flag)
        KIVL_LOG_ERROR << "once";
    for (int i = 0; i < 3; ++i)
        KIVL_LOGF_ERROR("loop %d", i);
    EXPECT_EQ(1, other);
    EXPECT_EQ(std::vector<std::string>({"once", "loop 0", "loop 1", "loop 2"}),
              d_observer.messages());
}

TEST_F(LogWithManagerTest, FormattedTextIsCutAtTheLoggerBufferSize)
{
    kivl_LoggerManagerConfiguration config;
    // The terminator takes one of the 100 bytes, which leaves 99 characters of the text.
    config.setLoggerBufferSize(100);
    make(config);
    KIVL_LOGF_ERROR("%s", std::string(500, 'q').c_str());
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ(std::string(99, 'q'), d_observer.publication(0).message);
}

TEST_F(LogWithManagerTest, CallSiteInFunctionScope)
{
    // The local holder and name hide those at file scope, so the statement below uses this
    // category.
    KIVL_LOG_SET_CATEGORY("KIVL.LOG.LOCAL");
    KIVL_LOG_ERROR << "local";
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ("KIVL.LOG.LOCAL", d_observer.publication(0).category);
}

}  // close unnamed namespace
