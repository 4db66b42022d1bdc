/*
 * Drives the manager through the logging macros and compares what a `TestObserver` receives. A
 * test calls `start` with the levels it needs, in the order record, pass, trigger, trigger-all,
 * and `TearDown` removes the manager so that the next test can make its own. FATAL is 32, ERROR
 * 64, WARN 96, INFO 128 and DEBUG 160; a severity meets a level when it is not above it, so a
 * level of 0 switches that action off for them.
 */
#include <kvocrashmon/kofl/kofl_loggermanager.h>

#include <kvocrashmon/kofl/kofl_log.h>
#include <kvocrashmon/kofl/kofl_testobserver.h>

#include <kyrs_log.h>

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace test_loggermanager {

using namespace kvocrashmon::kofl;

// The shut-down after a test resets the holder behind this category, so the statements of the next
// test attach anew with that test's levels.
KOFL_LOG_SET_CATEGORY("TEST.MANAGER");

// A manager made with `levels` as default levels (and the configuration's
// other settings), a test observer registered on it.
class LoggerManagerTest : public ::testing::Test {
  protected:
    void start(const ThresholdLevels &levels, LoggerManagerConfiguration configuration = {})
    {
        configuration.setDefaultThresholdLevelsIfValid(levels.recordLevel(), levels.passLevel(),
                                                       levels.triggerLevel(), levels.triggerAllLevel());
        // Read before `createSingleton` installs its own handler, for the comparison in
        // `TearDown`.
        d_previousHandler = ::kyrs::Log::messageHandler();
        LoggerManager::createSingleton(configuration);
        d_manager = LoggerManager::singleton();
        // A failed ASSERT leaves `start` but not the calling test.
        ASSERT_NE(nullptr, d_manager);
        d_observer = std::make_shared<TestObserver>();
        d_manager->observer()->registerObserver("test", d_observer);
    }

    void TearDown() override
    {
        // A test may have shut the manager down itself, as the one on categories does.
        if (LoggerManager::singleton()) {
            LoggerManager::singleton()->observer()->deregisterAllObservers();
            LoggerManager::shutDownSingleton();
        }
        EXPECT_EQ(d_previousHandler, ::kyrs::Log::messageHandler());
    }

    std::vector<Context> contexts() const
    {
        std::vector<Context> result;
        for (int i = 0; i < d_observer->numPublications(); ++i) {
            result.push_back(d_observer->publication(i).d_context);
        }
        return result;
    }

    LoggerManager                *d_manager = nullptr;
    std::shared_ptr<TestObserver> d_observer;
    ::kyrs::Log::MessageHandler   d_previousHandler = nullptr;
};

TEST_F(LoggerManagerTest, PassLevelPublishesAtOnceAndBuffersNothing)
{
    // INFO (128) meets the pass level exactly and DEBUG (160) is above it, for the stream and the
    // printf form alike; record level 0 keeps the buffer empty.
    start(ThresholdLevels(0, 128, 0, 0));
    KOFL_LOG_INFO << "info " << 1;
    KOFL_LOG_DEBUG << "debug";
    KOFL_LOGF_INFO("printf %d", 2);
    KOFL_LOGF_DEBUG("printf debug");
    EXPECT_EQ((std::vector<std::string>{"TEST.MANAGER INFO info 1", "TEST.MANAGER INFO printf 2"}),
              d_observer->lines());
    EXPECT_EQ((std::vector<Context>{Context(Transmission::e_PASSTHROUGH, 0, 1),
                                    Context(Transmission::e_PASSTHROUGH, 0, 1)}),
              contexts());
    EXPECT_EQ(0, d_manager->recordBuffer()->length());
    EXPECT_EQ("kofl_loggermanager.t.cpp", d_observer->publication(0).d_fileName);
}

TEST_F(LoggerManagerTest, TriggerDumpsTheBufferBetweenMarkersNewestFirst)
{
    // DEBUG (160) is buffered but is above the pass level 64. FATAL (32) is buffered, passed and
    // triggers, so it appears twice: at once, and as the newest record of the dump. LIFO and
    // markers are what a default configuration gives.
    start(ThresholdLevels(192, 64, 32, 0));
    KOFL_LOG_DEBUG << "buffered";
    EXPECT_EQ(0, d_observer->numPublications());
    EXPECT_EQ(1, d_manager->recordBuffer()->length());
    KOFL_LOG_FATAL << "fatal";
    EXPECT_EQ((std::vector<std::string>{
                  "TEST.MANAGER FATAL fatal",
                  "TEST.MANAGER FATAL --- BEGIN RECORD DUMP CAUSED BY TRIGGER ---",
                  "TEST.MANAGER FATAL fatal",
                  "TEST.MANAGER DEBUG buffered",
                  "TEST.MANAGER FATAL --- END RECORD DUMP CAUSED BY TRIGGER ---",
              }),
              d_observer->lines());
    // The positions count within the dump of two records; the passed record and the markers stand
    // as 0 of 1.
    EXPECT_EQ((std::vector<Context>{
                  Context(Transmission::e_PASSTHROUGH, 0, 1),
                  Context(Transmission::e_TRIGGER, 0, 1),
                  Context(Transmission::e_TRIGGER, 0, 2),
                  Context(Transmission::e_TRIGGER, 1, 2),
                  Context(Transmission::e_TRIGGER, 0, 1),
              }),
              contexts());
    EXPECT_EQ(0, d_manager->recordBuffer()->length());
}

TEST_F(LoggerManagerTest, OneBufferedRecordIsDumpedAlone)
{
    // With pass level 0 the three publications are the BEGIN marker, the record and the END
    // marker, which puts the record at index 1.
    start(ThresholdLevels(32, 0, 32, 0));
    KOFL_LOG_FATAL << "only";
    ASSERT_EQ(3, d_observer->numPublications());
    EXPECT_EQ("only", d_observer->publication(1).d_message);
    EXPECT_EQ(Context(Transmission::e_TRIGGER, 0, 1), d_observer->publication(1).d_context);
}

TEST_F(LoggerManagerTest, TriggerAllInFifoOrderWithoutMarkers)
{
    LoggerManagerConfiguration configuration;
    configuration.setLogOrder(LoggerManagerConfiguration::e_FIFO);
    configuration.setTriggerMarkers(LoggerManagerConfiguration::e_NO_MARKERS);
    // DEBUG (160) and INFO (128) are buffered without a dump; ERROR (64) meets the trigger-all
    // level after being buffered itself, so the dump has three records.
    start(ThresholdLevels(192, 0, 0, 64), configuration);
    KOFL_LOG_DEBUG << "first";
    KOFL_LOG_INFO << "second";
    EXPECT_EQ(0, d_observer->numPublications());
    KOFL_LOG_ERROR << "third";
    EXPECT_EQ((std::vector<std::string>{"TEST.MANAGER DEBUG first", "TEST.MANAGER INFO second",
                                        "TEST.MANAGER ERROR third"}),
              d_observer->lines());
    EXPECT_EQ((std::vector<Context>{Context(Transmission::e_TRIGGER_ALL, 0, 3),
                                    Context(Transmission::e_TRIGGER_ALL, 1, 3),
                                    Context(Transmission::e_TRIGGER_ALL, 2, 3)}),
              contexts());
}

TEST_F(LoggerManagerTest, TriggerAllMarkers)
{
    // Record level 0 leaves the buffer empty, so the dump publishes nothing between its markers.
    start(ThresholdLevels(0, 0, 0, 64));
    KOFL_LOG_ERROR << "e";
    EXPECT_EQ((std::vector<std::string>{
                  "TEST.MANAGER ERROR --- BEGIN RECORD DUMP CAUSED BY TRIGGER ALL ---",
                  "TEST.MANAGER ERROR --- END RECORD DUMP CAUSED BY TRIGGER ALL ---",
              }),
              d_observer->lines());
}

TEST_F(LoggerManagerTest, LowLevelLogArrivesAsKyrsLog)
{
    // KYRS.LOG is made on the first message with these default levels, so WARN (96) and FATAL (32)
    // both pass.
    start(ThresholdLevels(0, 128, 0, 0));
    EXPECT_EQ(&LoggerManager::lowLevelLogHandler, ::kyrs::Log::messageHandler());
    ::kyrs::Log::logFormatted(::kyrs::LogSeverity::e_WARN, "base.cpp", 7, "low %d", 1);
    ::kyrs::Log::logFormatted(::kyrs::LogSeverity::e_FATAL, "base.cpp", 8, "fatal");
    ASSERT_EQ(2, d_observer->numPublications());
    const TestObserver::Publication warn = d_observer->publication(0);
    EXPECT_EQ("KYRS.LOG", warn.d_category);
    EXPECT_EQ(96, warn.d_severity);
    EXPECT_EQ("low 1", warn.d_message);
    EXPECT_EQ("base.cpp", warn.d_fileName);
    EXPECT_EQ(7, warn.d_lineNumber);
    EXPECT_EQ(32, d_observer->publication(1).d_severity);

    // The category exists by now and gets new levels: WARN (96) is above 32, so the count stays at
    // 2.
    d_manager->setCategory("KYRS.LOG", ThresholdLevels(0, 32, 0, 0));
    ::kyrs::Log::logFormatted(::kyrs::LogSeverity::e_WARN, "base.cpp", 9, "filtered");
    EXPECT_EQ(2, d_observer->numPublications());
}

TEST_F(LoggerManagerTest, UnknownLowLevelSeverityIsAContractFailure)
{
    start(ThresholdLevels(0, 128, 0, 0));
    // 9 is none of the six low-level severities. The statement runs in a child process, so the
    // abort does not touch this process's manager, and the pattern is matched against the child's
    // standard error.
    EXPECT_EXIT(LoggerManager::lowLevelLogHandler(9, "x.cpp", 1, "nine"), ::testing::KilledBySignal(SIGABRT),
                "Assertion failed: Unreachable by design");
}

TEST_F(LoggerManagerTest, SecondCreationWarnsAndKeepsTheManager)
{
    start(ThresholdLevels(0, 96, 0, 0));
    LoggerManagerConfiguration other;
    other.setDefaultThresholdLevelsIfValid(0, 255, 0, 0);
    LoggerManager::createSingleton(other);
    EXPECT_EQ(d_manager, LoggerManager::singleton());
    // The line begins with a space because the default category's name is empty; WARN (96) just
    // meets the pass level.
    EXPECT_EQ((std::vector<std::string>{" WARN KOFL logger manager has already been initialized!"}),
              d_observer->lines());
    EXPECT_EQ(ThresholdLevels(0, 96, 0, 0), d_manager->defaultThresholdLevels());
}

TEST_F(LoggerManagerTest, CategoriesAndTheirLevels)
{
    LoggerManagerConfiguration configuration;
    // The cast keeps `toupper` defined for bytes that a signed char holds as negative.
    configuration.setCategoryNameFilterCallback([](std::string *result, const char *name) {
        for (const char *c = name; *c; ++c) {
            result->push_back(char(std::toupper(static_cast<unsigned char>(*c))));
        }
    });
    // Receives the name after the filter, hence the capital 'V' for "verbose"; names with another
    // first letter get pass level 64. For the categories made through a holder, these levels
    // replace the ones given to `start`.
    configuration.setDefaultThresholdLevelsCallback([](int *r, int *p, int *t, int *ta, const char *name) {
        *r = *t = *ta = 0;
        *p = 'V' == name[0] ? 192 : 64;
    });
    start(ThresholdLevels(0, 64, 0, 0), configuration);

    CategorySlot    holder;
    const Category *verbose = d_manager->setCategory(&holder, "verbose");
    ASSERT_NE(nullptr, verbose);
    EXPECT_STREQ("VERBOSE", verbose->categoryName());
    EXPECT_EQ(192, verbose->threshold());
    EXPECT_EQ(192, holder.threshold());
    EXPECT_EQ(verbose, holder.category());
    // Both spellings filter to VERBOSE, so no second category is made.
    EXPECT_EQ(verbose, d_manager->setCategory(&holder, "Verbose")) << "found again";

    d_manager->setCategory("verbose", ThresholdLevels(0, 32, 0, 0));
    EXPECT_EQ(32, holder.threshold()) << "holders follow their category";
    EXPECT_NE(nullptr, d_manager->setCategory("later", ThresholdLevels(0, 160, 0, 0)));
    EXPECT_EQ(160, d_manager->lookupCategory("LATER")->threshold());
    // 256 is out of range, and the call returns before it looks the name up.
    EXPECT_EQ(nullptr, d_manager->setCategory("later", ThresholdLevels(0, 256, 0, 0)));

    // `addCategory` does not filter names, so the taken name has to be spelled VERBOSE to collide,
    // and "bad" is looked up as written.
    EXPECT_EQ(nullptr, d_manager->addCategory(nullptr, "bad", ThresholdLevels(0, -1, 0, 0)));
    EXPECT_EQ(nullptr, d_manager->addCategory(nullptr, "VERBOSE", ThresholdLevels(0, 1, 0, 0)));
    EXPECT_EQ(nullptr, d_manager->lookupCategory("bad"));
    EXPECT_EQ(-1, d_manager->setDefaultThresholdLevels(ThresholdLevels(300, 0, 0, 0)));
    EXPECT_EQ(0, d_manager->setDefaultThresholdLevels(ThresholdLevels(0, 96, 0, 0)));
    EXPECT_EQ(ThresholdLevels(0, 96, 0, 0), d_manager->defaultThresholdLevels());

    // Shut down here because `holder` is a local: its reset can be checked, and it leaves its
    // category before it goes out of scope.
    LoggerManager::singleton()->observer()->deregisterAllObservers();
    LoggerManager::shutDownSingleton();
    EXPECT_EQ(CategorySlot::k_UNATTACHED, holder.threshold()) << "reset by the shut-down";
    EXPECT_EQ(nullptr, holder.category());
}

TEST_F(LoggerManagerTest, RecordPoolGrowsToBlocksOf32)
{
    start(ThresholdLevels(0, 128, 0, 0));
    Logger               &logger = d_manager->getLogger();
    std::vector<Record *> taken;
    ASSERT_EQ(0, logger.numRecordsInPool());
    // No record is given back in the loop, so the pool has to grow: 1 + 2 + 4 + 8 + 16 + 32 makes
    // 63, and a further block of 32 makes 95. The 96th request adds another 32, giving 127.
    for (int i = 0; i < 95; ++i) {
        taken.push_back(logger.getRecord("f", i));
    }
    EXPECT_EQ(95, logger.numRecordsInPool()) << "1 + 2 + 4 + 8 + 16 + 32 + 32";
    taken.push_back(logger.getRecord("f", 0));
    EXPECT_EQ(127, logger.numRecordsInPool());
    // These records were not logged, so `deleteRecord` is what returns them.
    for (Record *record : taken) {
        logger.deleteRecord(record);
    }
}

}  // namespace test_loggermanager
