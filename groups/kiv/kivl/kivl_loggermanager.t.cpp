/*
 * Drives the logger manager from the logging statement to the observer and checks what comes out.
 * A statement is imitated by a helper that finds the category through the singleton, takes a
 * record from the default logger and hands it to `kivl_Log`; the tests then read the observer's
 * publications, the buffer and the category levels. Fixture tests construct their manager
 * directly, so low-level messages reach it only where a test installs the handler. An observer
 * local to a test body must see the manager destroyed before it goes, which is why such tests
 * reset `d_manager` themselves. Scenarios around `initSingleton` run in child processes, since it
 * makes a manager only once per process.
 */
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerscopedguard.h>

#include <kivl_category.h>
#include <kivl_categoryholder.h>
#include <kivl_log.h>
#include <kivl_multiplexobserver.h>
#include <kivl_record.h>
#include <kivl_testobserver.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>
#include <konm_list.h>

#include <kemt_currenttime.h>
#include <kemt_epochutil.h>

#include <kyrma_testallocator.h>
#include <kyrmt_threadutil.h>
#include <kyrs_log.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

typedef kivl_TestObserver::Publication Publication;

// These texts are compared exactly. The "TRIGGER ALL" pair differs from the plain pair in text
// only: its markers are also published with the cause `e_TRIGGER`, while the records between them
// carry `e_TRIGGER_ALL`.
const char k_BEGIN[]     = "--- BEGIN RECORD DUMP CAUSED BY TRIGGER ---";
const char k_END[]       = "--- END RECORD DUMP CAUSED BY TRIGGER ---";
const char k_BEGIN_ALL[] = "--- BEGIN RECORD DUMP CAUSED BY TRIGGER ALL ---";
const char k_END_ALL[]   = "--- END RECORD DUMP CAUSED BY TRIGGER ALL ---";

// The order is record, pass, trigger, triggerAll throughout these tests. Smaller severities are
// graver (FATAL 32, ERROR 64, WARN 96, INFO 128, DEBUG 160, TRACE 192), and a level acts on
// severities up to its own value, so 0 switches it off. With (192, 64, 32, 0) an INFO is only
// buffered, an ERROR is buffered and passed, and a FATAL also triggers a dump.
kivl_LoggerManagerConfiguration configuration(int recordLevel,
                                              int passLevel,
                                              int triggerLevel,
                                              int triggerAllLevel)
{
    kivl_LoggerManagerConfiguration result;
    result.setDefaultThresholdLevels(recordLevel, passLevel, triggerLevel,
                                     triggerAllLevel);
    return result;
}

// Logs `text` at `severity` in `category` of the singleton manager, as a
// statement does once its call site is linked.
void logAt(const char *category, int severity, const std::string &text)
{
    // Needs a live singleton, as the pointer is used without a test. No threshold is checked here
    // either, so a record that the levels reject still goes to `kivl_Log::logMessage`, and it is
    // the category's levels that decide its fate.
    kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
    // The null holder means that no call site is linked; the category is still created with the
    // default levels the first time its name is used and found again afterwards.
    kivl_Category *c = manager->setCategory(nullptr, category);
    // The fixed file name and line number are what the stamp and marker tests compare against
    // later.
    kivl_Record *record = manager->getLogger().getRecord("source.cpp", 42);
    record->fixedFields().setMessage(text.c_str());
    // The record is handed over here and must not be used afterwards; nothing in this function
    // frees it.
    kivl_Log::logMessage(c, severity, record);
}

// `index` and `length` place a record within its dump, counted in the order of publication. A
// passed-through record and a marker each stand alone as index 0 of length 1, so markers are not
// counted in the length of the dump they enclose.
void expectPublication(const Publication       &publication,
                       const std::string        &message,
                       kivl_Transmission::Cause  cause,
                       int                       index,
                       int                       length)
{
    EXPECT_EQ(message, publication.message);
    EXPECT_EQ(kivl_Context(cause, index, length), publication.context)
        << message << ": context {" << publication.context.transmissionCause()
        << ", " << publication.context.recordIndex() << ", "
        << publication.context.sequenceLength() << "}";
}

// A manager of its own per test, made from a test allocator.
class LoggerManagerTest : public testing::Test {
  protected:
    void make(const kivl_LoggerManagerConfiguration &config)
    {
        // A manager becomes the singleton only when there is none. With one left over, `logAt`
        // would go to that other manager and the test would examine an observer that receives
        // nothing.
        ASSERT_EQ(nullptr, kivl_LoggerManager::singleton());
        d_manager = std::make_unique<kivl_LoggerManager>(&d_observer, config,
                                                         &d_ta);
        ASSERT_EQ(d_manager.get(), kivl_LoggerManager::singleton());
    }
    void TearDown() override
    {
        // The manager must go before the counts are read, because its loggers, buffers and
        // categories are held from `d_ta` until then. For tests that have already destroyed it,
        // resetting the empty pointer does nothing.
        d_manager.reset();
        EXPECT_EQ(nullptr, kivl_LoggerManager::singleton());
        EXPECT_EQ(0, d_ta.numBlocksInUse());
        EXPECT_EQ(0, d_ta.numMismatches());
    }
    int bufferLength() { return d_manager->getLogger().recordBuffer().length(); }

    // The declaration order matters: members are destroyed in reverse, so the manager goes before
    // the observer it publishes to and the allocator it frees into, even if `TearDown` has not
    // reset it.
    kyrma::TestAllocator                d_ta;
    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_manager;
};

// With the default pass level of 64, ERROR (64) is just inside and WARN (96) is outside. The
// record level is 0, so neither record is buffered.
TEST_F(LoggerManagerTest, DefaultConfigurationPublishesErrorsOnly)
{
    make(kivl_LoggerManagerConfiguration());
    EXPECT_EQ(0, d_manager->defaultRecordLevel());
    EXPECT_EQ(64, d_manager->defaultPassLevel());
    logAt("A.B", kivl_Severity::e_ERROR, "error");
    logAt("A.B", kivl_Severity::e_WARN, "warning");
    ASSERT_EQ(1, d_observer.numPublications());
    expectPublication(d_observer.publication(0), "error",
                      kivl_Transmission::e_PASSTHROUGH, 0, 1);
    EXPECT_EQ(0, bufferLength());
}

TEST_F(LoggerManagerTest, RecordsAreStamped)
{
    // The clock is process-wide, so it is put back straight after the single statement and before
    // the first ASSERT that could leave the test early. The fixed time is 1577836800 seconds,
    // which is 2020-01-01 00:00:00 UTC, plus 123456000 nanoseconds, hence the expected 123
    // milliseconds and 456 microseconds.
    kemt::CurrentTime::CurrentTimeCallback previous =
        kemt::CurrentTime::setCurrentTimeCallback(
            [] { return kyrs::TimeInterval(1577836800, 123456000); });
    struct Stamps : kivl_Observer {
        // Keeping the handle keeps the record readable after `publish` has returned, so that its
        // fields can be checked from the test body.
        kivl_RecordHandle d_record;
        void publish(const kivl_RecordHandle &r, const kivl_Context &) override
        {
            d_record = r;
        }
        using kivl_Observer::publish;
    } stamps;
    // Built here and not through `make`, which would connect the fixture's own observer.
    d_manager = std::make_unique<kivl_LoggerManager>(
                             &stamps, kivl_LoggerManagerConfiguration(), &d_ta);
    logAt("STAMP.ME", kivl_Severity::e_FATAL, "stamped");
    kemt::CurrentTime::setCurrentTimeCallback(previous);
    ASSERT_TRUE(stamps.d_record);
    const kivl_RecordAttributes &fields = stamps.d_record->fixedFields();
    EXPECT_EQ(kemt::Datetime(2020, 1, 1, 0, 0, 0, 123, 456), fields.timestamp());
    EXPECT_EQ(::getpid(), fields.processID());
    EXPECT_EQ(std::uint64_t(kyrmt::ThreadUtil::selfId()), fields.threadID());
    EXPECT_EQ("STAMP.ME", fields.category());
    EXPECT_EQ(kivl_Severity::e_FATAL, fields.severity());
    EXPECT_EQ("source.cpp", fields.fileName());
    EXPECT_EQ(42, fields.lineNumber());
    // The handle is dropped first, then the manager, both while `stamps` exists. Leaving the
    // manager to `TearDown` would destroy it after this local observer.
    stamps.d_record.reset();
    d_manager.reset();
}

// The FATAL passes first, then enters the buffer, then triggers the dump, so it is published
// twice: once alone and once as the newest of four buffered records. That gives 1 passed record, 2
// markers and 4 dumped records, 7 in total.
TEST_F(LoggerManagerTest, TriggerDumpsMostRecentFirstIncludingItself)
{
    make(configuration(192, 64, 32, 0));
    for (int i = 1; i <= 3; ++i) {
        logAt("T", kivl_Severity::e_INFO, "info " + std::to_string(i));
    }
    EXPECT_EQ(0, d_observer.numPublications());
    EXPECT_EQ(3, bufferLength());
    logAt("T", kivl_Severity::e_FATAL, "fatal");

    const std::vector<Publication> p = d_observer.publications();
    ASSERT_EQ(7u, p.size());
    expectPublication(p[0], "fatal", kivl_Transmission::e_PASSTHROUGH, 0, 1);
    expectPublication(p[1], k_BEGIN, kivl_Transmission::e_TRIGGER, 0, 1);
    expectPublication(p[2], "fatal", kivl_Transmission::e_TRIGGER, 0, 4);
    expectPublication(p[3], "info 3", kivl_Transmission::e_TRIGGER, 1, 4);
    expectPublication(p[4], "info 2", kivl_Transmission::e_TRIGGER, 2, 4);
    expectPublication(p[5], "info 1", kivl_Transmission::e_TRIGGER, 3, 4);
    expectPublication(p[6], k_END, kivl_Transmission::e_TRIGGER, 0, 1);
    // Dumping takes the records out of the buffer, so a later trigger does not repeat them.
    EXPECT_EQ(0, bufferLength());
    // The markers carry the triggering record's stamp.
    for (int i : {1, 6}) {
        EXPECT_EQ("T", p[i].category);
        EXPECT_EQ(kivl_Severity::e_FATAL, p[i].severity);
        EXPECT_EQ("source.cpp", p[i].fileName);
        EXPECT_EQ(42, p[i].lineNumber);
    }
}

// An observer that keeps the handles (as an asynchronous one does) still
// reads the begin marker's text after the dump: each marker is its own
// record.
TEST_F(LoggerManagerTest, MarkersAreSeparateRecords)
{
    // Holds on to the handles it is given. If both markers were written into one record, the first
    // handle would show the end text once the dump was over.
    struct Keeper : kivl_Observer {
        std::vector<kivl_RecordHandle> d_handles;
        void publish(const kivl_RecordHandle &r, const kivl_Context &) override
        {
            d_handles.push_back(r);
        }
        using kivl_Observer::publish;
    } keeper;
    // The pass level is 0, so the FATAL arrives through the dump alone and exactly three handles
    // are expected: begin marker, record, end marker.
    d_manager = std::make_unique<kivl_LoggerManager>(
                           &keeper, configuration(192, 0, 32, 0), &d_ta);
    logAt("T", kivl_Severity::e_FATAL, "fatal");
    ASSERT_EQ(3u, keeper.d_handles.size());
    EXPECT_STREQ(k_BEGIN, keeper.d_handles[0]->fixedFields().message());
    EXPECT_STREQ("fatal", keeper.d_handles[1]->fixedFields().message());
    EXPECT_STREQ(k_END, keeper.d_handles[2]->fixedFields().message());
    // The handles refer to records made by this manager, so they are released before it is
    // destroyed.
    keeper.d_handles.clear();
    d_manager.reset();
}

// Log order 0 reverses only the records inside the dump; the passed-through copy and the markers
// keep their places. Indexes still follow the order of publication, so here "info 1" has index 0
// and the triggering "fatal" has index 3 of 4.
TEST_F(LoggerManagerTest, TriggerDumpsOldestFirstWithLogOrderZero)
{
    kivl_LoggerManagerConfiguration config = configuration(192, 64, 32, 0);
    config.setLogOrder(0);
    make(config);
    for (int i = 1; i <= 3; ++i) {
        logAt("T", kivl_Severity::e_INFO, "info " + std::to_string(i));
    }
    logAt("T", kivl_Severity::e_FATAL, "fatal");
    const std::vector<std::string> expected = {"fatal", k_BEGIN, "info 1",
                                               "info 2", "info 3", "fatal",
                                               k_END};
    EXPECT_EQ(expected, d_observer.messages());
    expectPublication(d_observer.publication(2), "info 1",
                      kivl_Transmission::e_TRIGGER, 0, 4);
    expectPublication(d_observer.publication(5), "fatal",
                      kivl_Transmission::e_TRIGGER, 3, 4);
}

// Without markers the same sequence shrinks to the passed-through "fatal" followed by the dump
// itself, newest first.
TEST_F(LoggerManagerTest, NoMarkersWhenTheyAreOff)
{
    kivl_LoggerManagerConfiguration config = configuration(192, 64, 32, 0);
    config.setTriggerMarkers(0);
    make(config);
    logAt("T", kivl_Severity::e_INFO, "info");
    logAt("T", kivl_Severity::e_FATAL, "fatal");
    const std::vector<std::string> expected = {"fatal", "fatal", "info"};
    EXPECT_EQ(expected, d_observer.messages());
}

// With pass level 0, whatever reaches the observer comes from a dump or its markers. DEBUG (160)
// lies just inside the record level, and ERROR (64) just inside the trigger level.
TEST_F(LoggerManagerTest, DumpSizesZeroOneAndMore)
{
    make(configuration(160, 0, 64, 0));
    logAt("T", kivl_Severity::e_DEBUG, "debug");
    logAt("T", kivl_Severity::e_ERROR, "error");
    std::vector<Publication> p = d_observer.publications();
    ASSERT_EQ(4u, p.size());
    expectPublication(p[0], k_BEGIN, kivl_Transmission::e_TRIGGER, 0, 1);
    expectPublication(p[1], "error", kivl_Transmission::e_TRIGGER, 0, 2);
    expectPublication(p[2], "debug", kivl_Transmission::e_TRIGGER, 1, 2);
    expectPublication(p[3], k_END, kivl_Transmission::e_TRIGGER, 0, 1);

    d_observer.clear();
    // The previous dump emptied the buffer, so this record is the only one in its dump, with index
    // 0 and length 1.
    logAt("T", kivl_Severity::e_ERROR, "alone");
    p = d_observer.publications();
    ASSERT_EQ(3u, p.size());
    expectPublication(p[1], "alone", kivl_Transmission::e_TRIGGER, 0, 1);

    // Not buffered: the dump is empty, the markers still come.
    d_observer.clear();
    // Record level 0 keeps the next ERROR out of the buffer while trigger level 64 still fires.
    d_manager->lookupCategory("T")->setLevels(0, 0, 64, 0);
    logAt("T", kivl_Severity::e_ERROR, "lone");
    EXPECT_EQ(std::vector<std::string>({k_BEGIN, k_END}),
              d_observer.messages());
}

// Trigger level 0 and trigger-all level 32 let the FATAL cause the second kind of dump alone. The
// dumped records carry `e_TRIGGER_ALL` as their cause, so an observer can tell the two kinds apart
// by cause for records but only by text for markers.
TEST_F(LoggerManagerTest, TriggerAllDumpsWithItsOwnCauseAndMarkers)
{
    make(configuration(192, 0, 0, 32));
    logAt("T", kivl_Severity::e_INFO, "info");
    logAt("T", kivl_Severity::e_FATAL, "fatal");
    const std::vector<Publication> p = d_observer.publications();
    ASSERT_EQ(4u, p.size());
    expectPublication(p[0], k_BEGIN_ALL, kivl_Transmission::e_TRIGGER, 0, 1);
    expectPublication(p[1], "fatal", kivl_Transmission::e_TRIGGER_ALL, 0, 2);
    expectPublication(p[2], "info", kivl_Transmission::e_TRIGGER_ALL, 1, 2);
    expectPublication(p[3], k_END_ALL, kivl_Transmission::e_TRIGGER, 0, 1);
}

// A FATAL (32) meets the pass, trigger and trigger-all levels at once. The trigger dump runs
// before the trigger-all dump and empties the buffer, so the second dump consists of its two
// markers with nothing between them.
TEST_F(LoggerManagerTest, PassTriggerAndTriggerAllInThatOrder)
{
    make(configuration(192, 32, 32, 32));
    logAt("T", kivl_Severity::e_INFO, "info");
    logAt("T", kivl_Severity::e_FATAL, "fatal");
    const std::vector<std::string> expected = {
        "fatal", k_BEGIN, "fatal", "info", k_END, k_BEGIN_ALL, k_END_ALL};
    EXPECT_EQ(expected, d_observer.messages());
}

// The 200 messages hold 60000 characters, far above the limit of 8192. Text alone would allow at
// most 27 records; fewer than 20 are expected because the limit also counts each record's other
// storage and the queue that holds the records.
TEST_F(LoggerManagerTest, RecordBufferIsBoundedInBytes)
{
    kivl_LoggerManagerConfiguration config = configuration(192, 0, 0, 0);
    config.setRecordBufferSize(8192);
    make(config);
    for (int i = 0; i < 200; ++i) {
        logAt("T", kivl_Severity::e_INFO, std::string(300, 'x'));
    }
    // The sizes are read through the concrete buffer type. The cast to a reference throws
    // `std::bad_cast` if the logger uses another kind of buffer, so the test cannot pass by
    // mistake in that case.
    const kivl_FixedSizeRecordBuffer &buffer =
        dynamic_cast<const kivl_FixedSizeRecordBuffer &>(
                                       d_manager->getLogger().recordBuffer());
    EXPECT_LT(0, buffer.length());
    EXPECT_GT(20, buffer.length());
    EXPECT_LE(buffer.currentTotalSize() + buffer.queueStorageSize(), 8192);
}

// A holder caches its category's threshold, the largest of the four levels. Two call sites with
// the same name must share one category, and a level change must reach both holders: the threshold
// is 64 with the default levels and 128 after the pass level is raised.
TEST_F(LoggerManagerTest, SetCategoryLinksEveryHolderToOneCategory)
{
    make(kivl_LoggerManagerConfiguration());
    kivl_CategoryHolder first;
    kivl_CategoryHolder second;
    kivl_Category *a = d_manager->setCategory(&first, "ZU3I.ENGINE");
    kivl_Category *b = d_manager->setCategory(&second, "ZU3I.ENGINE");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, first.category());
    EXPECT_EQ(a, second.category());
    EXPECT_EQ(64, first.threshold());
    a->setLevels(0, 128, 0, 0);
    EXPECT_EQ(128, first.threshold());
    EXPECT_EQ(128, second.threshold());
    EXPECT_EQ(2, d_manager->numCategories()) << "with the default category";
    EXPECT_EQ("", d_manager->defaultCategory().categoryName());

    // The manager is destroyed while the holders still exist, since its destructor writes to them.
    // Each must return to the unlinked state: no category, and the threshold 256, which is above
    // the legal levels 0..255.
    d_manager.reset();
    for (kivl_CategoryHolder *holder : {&first, &second}) {
        EXPECT_EQ(256, holder->threshold());
        EXPECT_EQ(nullptr, holder->category());
    }
}

// Both ends of the range 0..255 are tried. The refused calls must leave nothing behind, which the
// later valid call for the same name "X" confirms; repeating that call is then refused because the
// name exists.
TEST_F(LoggerManagerTest, InvalidLevelsAreRefused)
{
    make(kivl_LoggerManagerConfiguration());
    const int before = d_manager->numCategories();
    EXPECT_EQ(nullptr, d_manager->addCategory("X", 0, 256, 0, 0));
    EXPECT_EQ(nullptr, d_manager->addCategory("X", -1, 0, 0, 0));
    EXPECT_EQ(before, d_manager->numCategories());
    EXPECT_EQ(-1, d_manager->setPassLevels("*", 300));
    EXPECT_EQ(-1, d_manager->setPassLevels("*", -1));
    ASSERT_NE(nullptr, d_manager->addCategory("X", 1, 2, 3, 4));
    EXPECT_EQ(nullptr, d_manager->addCategory("X", 1, 2, 3, 4));
}

// The names are chosen around the prefix rule. "ABC.*" takes names that begin with "ABC.",
// including "ABC." itself, but not "ABC", which lacks the dot, nor "XABC.D", where the prefix is
// not at the start.
TEST_F(LoggerManagerTest, SetPassLevelsPatterns)
{
    make(kivl_LoggerManagerConfiguration());
    for (const char *name : {"ABC.DEF", "ABC.XYZ", "ABD.X", "ABC", "ABC.",
                             "XABC.D"}) {
        d_manager->addCategory(name, 10, 20, 30, 40);
    }
    auto pass = [&](const char *name) {
        return d_manager->lookupCategory(name)->passLevel();
    };
    EXPECT_EQ(3, d_manager->setPassLevels("ABC.*", 128));
    for (const char *name : {"ABC.DEF", "ABC.XYZ", "ABC."}) {
        const kivl_Category *c = d_manager->lookupCategory(name);
        EXPECT_EQ(128, c->passLevel()) << name;
        // Setting the pass level by pattern also clears the other three levels, so the threshold
        // of a matched category falls or rises to the new pass level, here 128.
        EXPECT_EQ(0, c->recordLevel()) << name;
        EXPECT_EQ(0, c->triggerLevel()) << name;
        EXPECT_EQ(0, c->triggerAllLevel()) << name;
        EXPECT_EQ(128, c->threshold()) << name;
    }
    for (const char *name : {"ABD.X", "ABC", "XABC.D"}) {
        EXPECT_EQ(20, pass(name)) << name;
        // An unmatched category keeps its 10, 20, 30, 40, and its threshold is the largest of
        // them, 40.
        EXPECT_EQ(40, d_manager->lookupCategory(name)->threshold()) << name;
    }
    EXPECT_EQ(0, d_manager->setPassLevels("NO.SUCH", 96));
    EXPECT_EQ(1, d_manager->setPassLevels("ABD.X", 96));
    EXPECT_EQ(96, pass("ABD.X"));
    EXPECT_EQ(1, d_manager->setPassLevels("", 96))
        << "the empty pattern names the default category";
    EXPECT_EQ(96, d_manager->defaultCategory().passLevel());
    d_manager->addCategory("", 0, 0, 0, 0);  // exists: refused
    // The count is the six names above plus the default category. The refused call just before
    // adds nothing to it.
    EXPECT_EQ(7, d_manager->setPassLevels("*", 32));
    EXPECT_EQ(32, d_manager->defaultCategory().passLevel());
    EXPECT_EQ(32, pass("XABC.D"));
}

TEST_F(LoggerManagerTest, NameFilterAppliesToEveryNamedOperation)
{
    // The filter writes the name to use into its first argument. Lookups, creation and patterns go
    // through it as well, so differently written forms of a name meet in one category, and stored
    // names are in the filtered form.
    kivl_LoggerManagerConfiguration config;
    config.setCategoryNameFilterCallback(
        [](std::string *out, const char *in) {
            *out = in;
            for (char &c : *out) {
                c = static_cast<char>(std::toupper(c));
            }
        });
    make(config);
    kivl_CategoryHolder holder;
    kivl_Category *c = d_manager->setCategory(&holder, "zu3i.engine");
    EXPECT_EQ("ZU3I.ENGINE", c->categoryName());
    EXPECT_EQ(c, d_manager->lookupCategory("Zu3i.Engine"));
    // Refused as a duplicate: after the filter this name equals that of the category already made
    // through `setCategory`.
    EXPECT_EQ(nullptr, d_manager->addCategory("ZU3I.engine", 0, 0, 0, 0));
    EXPECT_EQ(1, d_manager->setPassLevels("zu3i.ENGINE", 160));
    EXPECT_EQ(160, holder.threshold());
    d_manager.reset();  // before the holder goes
}

TEST_F(LoggerManagerTest, DefaultThresholdsFunctionChoosesNewLevels)
{
    kivl_LoggerManagerConfiguration config;
    // The levels this function writes are used in place of the configured ones when a category is
    // new. For "BAD" it yields 999, outside 0..255, so no category can be made: `setCategory`
    // falls back to the default category and a lookup of "BAD" finds nothing.
    config.setDefaultThresholdLevelsCallback(
        [](int *record, int *pass, int *trigger, int *triggerAll,
           const char *name) {
            *record     = 1;
            *pass       = std::string(name) == "LOUD" ? 192 : 2;
            *trigger    = 3;
            *triggerAll = std::string(name) == "BAD" ? 999 : 4;
        });
    make(config);
    kivl_Category *loud = d_manager->setCategory(nullptr, "LOUD");
    EXPECT_EQ(1, loud->recordLevel());
    EXPECT_EQ(192, loud->passLevel());
    EXPECT_EQ(3, loud->triggerLevel());
    EXPECT_EQ(4, loud->triggerAllLevel());
    EXPECT_EQ(2, d_manager->setCategory(nullptr, "QUIET")->passLevel());
    // The default category keeps the configuration's levels.
    EXPECT_EQ(64, d_manager->defaultCategory().passLevel());
    // A function that yields a bad level: the default category.
    kivl_CategoryHolder holder;
    EXPECT_EQ(&d_manager->defaultCategory(),
              d_manager->setCategory(&holder, "BAD"));
    EXPECT_EQ(nullptr, d_manager->lookupCategory("BAD"));

    // An empty function restores the configured levels, so "LATER" gets the pass level 64 and not
    // the 2 that the function would have given it.
    d_manager->setDefaultThresholdLevelsCallback({});
    EXPECT_EQ(64, d_manager->setCategory(nullptr, "LATER")->passLevel());
}

// The limit counts the default category, so 3 leaves room for "A" and "B" only. At the limit
// `setCategory` still gives a usable category, the default one, while `addCategory` returns null.
// Names that exist are found as before, and a limit of 0 allows new ones again.
TEST_F(LoggerManagerTest, CategoryLimitFallsBackToTheDefaultCategory)
{
    make(kivl_LoggerManagerConfiguration());
    d_manager->setMaxNumCategories(3);  // the default one and two more
    kivl_Category *a = d_manager->setCategory(nullptr, "A");
    kivl_Category *b = d_manager->setCategory(nullptr, "B");
    EXPECT_NE(&d_manager->defaultCategory(), a);
    EXPECT_NE(&d_manager->defaultCategory(), b);
    EXPECT_EQ(&d_manager->defaultCategory(),
              d_manager->setCategory(nullptr, "C"));
    EXPECT_EQ(nullptr, d_manager->addCategory("C", 0, 0, 0, 0));
    EXPECT_EQ(a, d_manager->setCategory(nullptr, "A")) << "lookups still work";
    d_manager->setMaxNumCategories(0);
    EXPECT_NE(nullptr, d_manager->addCategory("C", 0, 0, 0, 0));
}

TEST_F(LoggerManagerTest, UserFieldPopulators)
{
    kivl_LoggerManagerConfiguration config;
    int fieldsCalls = 0;
    // The function captures the counter by reference, so the manager that calls it must be gone
    // before this test's locals are. It runs once for the one statement logged below.
    config.setUserFieldsPopulatorCallback([&](kivl_UserFields *fields) {
        ++fieldsCalls;
        const std::int64_t id = 77;
        fields->list()->appendElement(
                            &id, konm_Descriptor::forType(konm_ElemType::INT64));
        fields->refresh();
    });
    struct Fields : kivl_Observer {
        std::vector<int> d_types;
        void publish(const kivl_RecordHandle &r, const kivl_Context &) override
        {
            for (int i = 0; i < r->userFields().length(); ++i) {
                // Collects the field types during `publish`, while the record is at hand, so no
                // handle has to be kept.
                d_types.push_back(r->userFields().type(i));
            }
        }
        using kivl_Observer::publish;
    } fields;
    d_manager = std::make_unique<kivl_LoggerManager>(&fields, config, &d_ta);
    logAt("U", kivl_Severity::e_ERROR, "with fields");
    EXPECT_EQ(1, fieldsCalls);
    EXPECT_EQ(std::vector<int>({kivl_UserFields::e_INT64}), fields.d_types);
    d_manager.reset();

    // With both, the schema populator is used and gets the schema.
    int schemaCalls = 0;
    konm_Schema schema;
    schema.createRecord("UserFields", 0);
    // Both functions are now set in the same configuration. `fieldsCalls` staying at 1 after two
    // more statements shows that the plain populator is no longer called.
    config.setUserFieldSchema(schema);
    config.setSchemaPopulatorCallback(
        [&](konm_List *list, const konm_Schema &given) {
            ++schemaCalls;
            EXPECT_NE(nullptr, given.lookupRecord("UserFields"));
            // Two statements are logged so that the second may reuse the first one's record;
            // fields left in its list would make the length nonzero here.
            EXPECT_EQ(0, list->length()) << "a recycled record starts empty";
        });
    d_manager = std::make_unique<kivl_LoggerManager>(&fields, config, &d_ta);
    logAt("U", kivl_Severity::e_ERROR, "schema");
    logAt("U", kivl_Severity::e_ERROR, "schema again");
    EXPECT_EQ(2, schemaCalls);
    EXPECT_EQ(1, fieldsCalls);
    d_manager.reset();
}

// This observer keeps its handles, as an asynchronous one would. The manager's destructor must ask
// it exactly once to let them go, because the records come from the manager's memory, which
// `TearDown` then expects to be fully returned.
TEST_F(LoggerManagerTest, DestructionReleasesTheObserversRecords)
{
    kivl_TestObserver keeper(true);
    d_manager = std::make_unique<kivl_LoggerManager>(
                              &keeper, configuration(192, 64, 0, 0), &d_ta);
    logAt("K", kivl_Severity::e_ERROR, "kept by the observer");
    EXPECT_EQ(1, keeper.numKeptHandles());
    d_manager.reset();
    EXPECT_EQ(1, keeper.numReleaseRecordsCalls());
    EXPECT_EQ(0, keeper.numKeptHandles());
}

// The root observer removes itself when destroyed: it is not called again,
// and the manager's destructor reports it instead of calling it.
TEST_F(LoggerManagerTest, DestroyedRootObserverIsNeverCalled)
{
    auto observer = std::make_unique<kivl_TestObserver>();
    d_manager = std::make_unique<kivl_LoggerManager>(
                   observer.get(), kivl_LoggerManagerConfiguration(), &d_ta);
    logAt("R", kivl_Severity::e_ERROR, "before");
    EXPECT_EQ(1, observer->numPublications());
    // The observer goes first here, the reverse of the usual order. The logger has to notice this
    // by itself: its observer pointer becomes null, and the next statement is processed without
    // being delivered.
    observer.reset();
    EXPECT_TRUE(d_manager->getLogger().isObserverDestroyed());
    EXPECT_EQ(nullptr, d_manager->getLogger().observer());
    logAt("R", kivl_Severity::e_ERROR, "after");  // goes nowhere

    // The report is written by the manager's destructor, so capturing must begin before the reset.
    testing::internal::CaptureStderr();
    d_manager.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              err.find("ERROR: kivl_LoggerManager: Observer is destroyed but "
                       "still being used.\n"))
        << err;
}

// ---------------------------------------------------------------------------
// The low-level log

struct LowLevelGuard {
    // Both settings are process-wide, so the previous ones are saved for the destructor.
    // Installing the handler returns the old one, and the old threshold is read before the body
    // opens it to TRACE; without that change the less severe messages could be dropped before they
    // reach the handler.
    LowLevelGuard()
    : d_handler(kyrs::Log::setMessageHandler(
                                   &kivl_LoggerManager::lowLevelLogHandler))
    , d_threshold(kyrs::Log::severityThreshold())
    {
        kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_TRACE);
    }
    ~LowLevelGuard()
    {
        kyrs::Log::setMessageHandler(d_handler);
        kyrs::Log::setSeverityThreshold(d_threshold);
    }
    kyrs::Log::MessageHandler d_handler;
    int                       d_threshold;
};

// The severities map as (n + 1) * 32, so 0 becomes 32 and 5 becomes 192. Pass level 255 lets all
// six through, which makes the publications match the loop index one for one.
TEST_F(LoggerManagerTest, LowLevelMessagesAreForwardedUnderKyrsLog)
{
    make(configuration(0, 255, 0, 0));
    LowLevelGuard guard;
    const int k_MAPPED[] = {32, 64, 96, 128, 160, 192};
    for (int severity = 0; severity <= 5; ++severity) {
        kyrs::Log::logFormatted(severity, "low.cpp", 100 + severity,
                                "message %d", severity);
    }
    const std::vector<Publication> p = d_observer.publications();
    ASSERT_EQ(6u, p.size());
    for (int severity = 0; severity <= 5; ++severity) {
        EXPECT_EQ("KYRS.LOG", p[severity].category);
        EXPECT_EQ(k_MAPPED[severity], p[severity].severity);
        EXPECT_EQ("message " + std::to_string(severity), p[severity].message);
        EXPECT_EQ("low.cpp", p[severity].fileName);
        EXPECT_EQ(100 + severity, p[severity].lineNumber);
    }
    const kivl_Category *category = d_manager->lookupCategory("KYRS.LOG");
    ASSERT_NE(nullptr, category);
    EXPECT_EQ(255, category->passLevel()) << "made with the default levels";

    // The category's levels decide, as for any other statement.
    d_observer.clear();
    // The comparison uses the mapped severities: INFO arrives as 128 and is dropped by the level
    // 96, while WARN arrives as exactly 96 and is kept.
    d_manager->setPassLevels("KYRS.LOG", kivl_Severity::e_WARN);
    kyrs::Log::logFormatted(kyrs::LogSeverity::e_INFO, "low.cpp", 1, "drop");
    kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, "low.cpp", 2, "keep");
    EXPECT_EQ(std::vector<std::string>({"keep"}), d_observer.messages());
}

TEST_F(LoggerManagerTest, UnknownLowLevelSeverityIsAnError)
{
    make(configuration(0, 255, 0, 0));
    // The recorder notes the failed assertion so that the test can go on and check what the
    // handler does next: severity 7 has no mapping, yet the message is still published, as an
    // ERROR.
    kyrs::ViolationRecorder violations;
    testing::internal::CaptureStderr();
    kivl_LoggerManager::lowLevelLogHandler(7, "low.cpp", 1, "odd");
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(1, violations.count());
    EXPECT_EQ("false && \"Unreachable by design\"", violations.texts()[0]);
    ASSERT_EQ(1, d_observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_ERROR, d_observer.publication(0).severity);
    EXPECT_EQ("odd", d_observer.publication(0).message);
}

// A low-level message raised inside an observer, while the handler runs on
// the same thread, goes to the default handler instead of deadlocking.
TEST_F(LoggerManagerTest, NestedLowLevelMessageGoesToTheDefaultHandler)
{
    // Each call raises a further low-level message. Were that message forwarded again, `publish`
    // would call itself without end; instead it must leave `d_calls` at 1 and appear on standard
    // error.
    struct Noisy : kivl_Observer {
        int d_calls = 0;
        void publish(const kivl_RecordHandle &, const kivl_Context &) override
        {
            ++d_calls;
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, "noisy.cpp",
                                    7, "from inside the observer");
        }
        using kivl_Observer::publish;
    } noisy;
    d_manager = std::make_unique<kivl_LoggerManager>(
                                 &noisy, configuration(0, 255, 0, 0), &d_ta);
    LowLevelGuard guard;
    testing::internal::CaptureStderr();
    kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, "outer.cpp", 3,
                            "outer");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, noisy.d_calls);
    EXPECT_EQ("ERROR noisy.cpp:7 from inside the observer\n", err);

    // A kivl statement inside the observer (not the low-level log) is an
    // ordinary nested log call and is delivered.
    d_manager.reset();
}

// The handler publishes outside its lock: a thread whose observer holds its
// own lock and raises a low-level message is not blocked by another thread
// that waits for that observer lock inside the handler.
TEST_F(LoggerManagerTest, LowLevelMessagesFromTwoThreadsDoNotDeadlock)
{
    struct Gate : kivl_Observer {
        // Recursive because `publish` is entered again on the same thread: the low-level message
        // raised under the lock is forwarded to this observer. The outer call there came from a
        // plain statement and not from the low-level handler, so the default handler does not take
        // over.
        std::recursive_mutex     d_mutex;
        std::atomic<bool>        d_holderHasLock{false};
        std::atomic<bool>        d_lowLevelArrived{false};
        std::vector<std::string> d_messages;  // under d_mutex

        void publish(const kivl_RecordHandle &record,
                     const kivl_Context &) override
        {
            std::string message(record->fixedFields().messageRef());
            // The message reference may include the terminating null character, which would make
            // the comparisons below fail.
            if (!message.empty() && message.back() == '\0') {
                message.pop_back();
            }
            if (message == "from the low-level thread") {
                // Set before the mutex is requested, since this thread is about to block on it.
                // The holder waits for this flag, so it raises its own message only when the other
                // thread is already inside the handler.
                d_lowLevelArrived = true;
            }
            std::lock_guard<std::recursive_mutex> lock(d_mutex);
            d_messages.push_back(message);
            if (message == "holder") {
                d_holderHasLock = true;
                // Waits with the observer's lock held, on purpose: this sets up the crossing of
                // the two threads. If the handler kept a lock of its own while publishing, the
                // message raised next could not get through and neither thread would finish.
                while (!d_lowLevelArrived) {
                    kyrmt::ThreadUtil::yield();
                }
                kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, "b.cpp",
                                        2, "raised under the observer lock");
            }
        }
        using kivl_Observer::publish;
    } gate;
    d_manager = std::make_unique<kivl_LoggerManager>(
                                  &gate, configuration(0, 255, 0, 0), &d_ta);
    LowLevelGuard guard;

    std::atomic<int> finished(0);
    std::thread holder([&] {
        logAt("T.HOLDER", kivl_Severity::e_ERROR, "holder");
        ++finished;
    });
    std::thread lowLevel([&] {
        while (!gate.d_holderHasLock) {
            kyrmt::ThreadUtil::yield();
        }
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, "a.cpp", 1,
                                "from the low-level thread");
        ++finished;
    });
    // Waits at least 10 seconds (10000 sleeps of 1 millisecond) before giving up. A plain join
    // would hang forever on a deadlock, so the process is ended with a message instead.
    for (int i = 0; i < 10000 && finished != 2; ++i) {
        kyrmt::ThreadUtil::microSleep(1000);
    }
    if (finished != 2) {
        std::fprintf(stderr, "the two threads deadlocked\n");
        std::abort();  // they cannot be joined
    }
    holder.join();
    lowLevel.join();
    // The order is fixed by the lock: the holder appends its own message and the nested one before
    // it lets go, and only then can the waiting thread append.
    EXPECT_EQ(std::vector<std::string>({"holder",
                                        "raised under the observer lock",
                                        "from the low-level thread"}),
              gate.d_messages);
    d_manager.reset();
}

// The dying-process cycle: one thread dumps the record buffer (a trigger)
// and its observer raises a low-level message, while another thread is in
// the low-level handler waiting for that buffer.  The handler holds no
// lock of the manager while it waits, so both finish.
TEST_F(LoggerManagerTest, LowLevelMessageDuringATriggerDumpDoesNotDeadlock)
{
    // Lets the populator below tell the threads apart, since it runs on whichever thread is
    // logging. Being per thread, it stays false on the dumping thread.
    static thread_local bool t_isWaiter = false;
    std::atomic<bool>        waiterInside(false);
    std::atomic<bool>        dumping(false);

    struct Dumper : kivl_TestObserver {
        std::atomic<bool> *d_dumping      = nullptr;
        std::atomic<bool> *d_waiterInside = nullptr;
        bool               d_raised       = false;  // the dumping thread only

        void publish(const kivl_RecordHandle &record,
                     const kivl_Context      &context) override
        {
            // The record is stored before anything else happens, which makes the dumped record
            // publication 0 whatever follows.
            kivl_TestObserver::publish(record, context);
            if (context.transmissionCause() != kivl_Transmission::e_TRIGGER ||
                d_raised) {
                return;
            }
            // Only the first dumped record takes part in the meeting of the threads. Setting the
            // flag before raising the message keeps a later dumped record from waiting and raising
            // again.
            d_raised   = true;
            *d_dumping = true;
            // Keeps the dump open until the other thread is in the handler. The wait is bounded,
            // so a waiter that never arrives shows up in the check of `waiterInside` at the end
            // and not as a hang.
            for (int i = 0; i < 10000 && !*d_waiterInside; ++i) {
                kyrmt::ThreadUtil::microSleep(1000);
            }
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, "d.cpp", 4,
                                    "raised during the dump");
        }
        using kivl_TestObserver::publish;
    } dumper;
    dumper.d_dumping      = &dumping;
    dumper.d_waiterInside = &waiterInside;

    // Record level 255 buffers whatever is logged, pass level 0 publishes nothing directly, and
    // only the FATAL triggers. The waiter's WARN therefore needs the buffer but starts no dump of
    // its own.
    kivl_LoggerManagerConfiguration config =
                   configuration(255, 0, kivl_Severity::e_FATAL, 0);
    config.setTriggerMarkers(0);  // the first publication is the buffer's
    // Runs on the logging thread before its record enters the buffer: the
    // waiter is then past everything the handler does before the buffer.
    config.setUserFieldsPopulatorCallback([&](kivl_UserFields *) {
        if (t_isWaiter) {
            waiterInside = true;
        }
    });
    d_manager = std::make_unique<kivl_LoggerManager>(&dumper, config, &d_ta);
    LowLevelGuard guard;

    std::atomic<int> finished(0);
    std::thread dumpingThread([&] {
        logAt("T.DUMP", kivl_Severity::e_FATAL, "dump now");
        ++finished;
    });
    std::thread waiter([&] {
        t_isWaiter = true;
        while (!dumping) {
            kyrmt::ThreadUtil::yield();
        }
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, "w.cpp", 5,
                                "from the waiting thread");
        ++finished;
    });
    for (int i = 0; i < 10000 && finished != 2; ++i) {
        kyrmt::ThreadUtil::microSleep(1000);
    }
    if (finished != 2) {
        std::fprintf(stderr, "the dump and the handler deadlocked\n");
        std::abort();  // they cannot be joined
    }
    dumpingThread.join();
    waiter.join();
    // Confirms that the intended overlap took place; without it the test could pass although the
    // two threads never met.
    EXPECT_TRUE(waiterInside.load());
    EXPECT_EQ("dump now", dumper.publication(0).message);
    // The populator and the observer refer to locals of this test, so the manager is destroyed
    // while they exist.
    d_manager.reset();
}

// Index 0 is the default category because the constructor makes it; the others follow in the order
// in which they were added.
TEST_F(LoggerManagerTest, CategoriesByIndexAndDefaultLevelSetter)
{
    make(configuration(0, 64, 0, 0));
    kivl_Category *a = d_manager->addCategory("IDX.A", 0, 1, 2, 3);
    kivl_Category *b = d_manager->addCategory("IDX.B", 0, 1, 2, 3);
    ASSERT_EQ(3, d_manager->numCategories());
    EXPECT_EQ(&d_manager->defaultCategory(), d_manager->categoryAt(0));
    EXPECT_EQ(a, d_manager->categoryAt(1));
    EXPECT_EQ(b, d_manager->categoryAt(2));

    EXPECT_EQ(0, d_manager->setDefaultThresholdLevels(1, 192, 3, 4));
    EXPECT_EQ(1, d_manager->defaultRecordLevel());
    EXPECT_EQ(192, d_manager->defaultPassLevel());
    EXPECT_EQ(3, d_manager->defaultTriggerLevel());
    EXPECT_EQ(4, d_manager->defaultTriggerAllLevel());
    EXPECT_EQ(1, a->passLevel()) << "existing categories keep their levels";
    kivl_Category *c = d_manager->setCategory(nullptr, "IDX.C");
    EXPECT_EQ(192, c->passLevel()) << "new categories take the new defaults";

    // A level outside 0..255 changes nothing.
    const int k_BAD[][4] = {{-1, 0, 0, 0}, {0, 256, 0, 0}, {0, 0, 999, 0},
                            {0, 0, 0, -5}};
    for (const auto &bad : k_BAD) {
        EXPECT_EQ(-1, d_manager->setDefaultThresholdLevels(bad[0], bad[1],
                                                           bad[2], bad[3]));
        EXPECT_EQ(192, d_manager->defaultPassLevel());
        EXPECT_EQ(1, d_manager->defaultRecordLevel());
    }
}

// The handler may run when there is no manager to forward to. It then gives the message to the
// default handler, with the original low-level severity, so 1 is printed as ERROR.
TEST(LowLevelLogHandlerTest, WithoutManagerUsesTheDefaultHandler)
{
    ASSERT_EQ(nullptr, kivl_LoggerManager::singleton());
    testing::internal::CaptureStderr();
    kivl_LoggerManager::lowLevelLogHandler(1, "alone.cpp", 9, "no manager");
    EXPECT_EQ("ERROR alone.cpp:9 no manager\n",
              testing::internal::GetCapturedStderr());
}

// ---------------------------------------------------------------------------
// Concurrency

// Threads log pass-through and buffered records while one triggers dumps:
// every pass-through record is published exactly once, and no buffered
// record appears in two dumps.
TEST_F(LoggerManagerTest, ConcurrentLoggingAndDumps)
{
    // An ERROR is passed and buffered, an INFO is buffered only, and a FATAL triggers a dump. INFO
    // records thus reach the observer only through dumps, which makes them the ones to check for
    // duplicates.
    kivl_LoggerManagerConfiguration config = configuration(128, 64, 32, 0);
    config.setRecordBufferSize(1 << 20);
    make(config);
    const int                k_THREADS = 4;
    const int                k_RECORDS = 200;
    // The extra place is for the thread that triggers the dumps, so that logging and dumping start
    // together.
    std::barrier<>           start(k_THREADS + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        // `t` is copied because the loop goes on changing it while the thread runs; the rest is
        // shared and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < k_RECORDS; ++i) {
                const std::string id = std::to_string(t) + ":" + std::to_string(i);
                logAt("C", kivl_Severity::e_ERROR, "error " + id);
                logAt("C", kivl_Severity::e_INFO, "info " + id);
            }
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 20; ++i) {
            logAt("C", kivl_Severity::e_FATAL, "fatal");
        }
    });
    for (std::thread &thread : threads) {
        thread.join();
    }
    int passedErrors = 0;
    std::vector<std::string> dumped;
    for (const Publication &p : d_observer.publications()) {
        // The cause has to be checked as well as the text, since an ERROR may be published a
        // second time as part of a dump. Only the direct copies must add up to 4 * 200 = 800.
        if (p.context.transmissionCause() == kivl_Transmission::e_PASSTHROUGH
            && p.message.rfind("error ", 0) == 0) {
            ++passedErrors;
        }
        if (p.context.transmissionCause() == kivl_Transmission::e_TRIGGER
            && p.message.rfind("info ", 0) == 0) {
            dumped.push_back(p.message);
        }
    }
    EXPECT_EQ(k_THREADS * k_RECORDS, passedErrors);
    // Sorting brings equal texts together, so one look at neighbours finds a repeat. The thread
    // and loop numbers make each text unique, so a repeat means one record was dumped twice. The
    // number of dumped records is not checked, as those logged after the last dump stay in the
    // buffer.
    std::sort(dumped.begin(), dumped.end());
    EXPECT_EQ(dumped.end(), std::adjacent_find(dumped.begin(), dumped.end()));
}

// The root observer is destroyed while other threads log: it is never
// called once its destructor has begun.
TEST_F(LoggerManagerTest, RootObserverDestroyedWhileThreadsLog)
{
    // Static, so that a call arriving too late could still be counted without touching the
    // destroyed observer.
    static std::atomic<bool> s_dead(false);
    static std::atomic<int>  s_callsAfterDeath(0);
    static std::atomic<int>  s_calls(0);
    struct Mortal : kivl_Observer {
        ~Mortal() override
        {
            // Detaching comes first in the most derived destructor, while the object is still
            // whole. `s_dead` is set only afterwards, so a `publish` that sees it set is one that
            // detaching failed to stop or wait for.
            detachFromHolders();
            s_dead = true;
        }
        void publish(const kivl_RecordHandle &, const kivl_Context &) override
        {
            if (s_dead) {
                ++s_callsAfterDeath;
            }
            ++s_calls;
        }
        using kivl_Observer::publish;
    };
    auto mortal = std::make_unique<Mortal>();
    d_manager = std::make_unique<kivl_LoggerManager>(
              mortal.get(), kivl_LoggerManagerConfiguration(), &d_ta);

    const int                k_THREADS = 4;
    std::atomic<bool>        stop(false);
    std::latch               running(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            // Counted down only after a statement has been logged, so once the latch opens the
            // observer has had at least one call from each of the four threads, which is the lower
            // bound checked at the end.
            logAt("M", kivl_Severity::e_ERROR, "first");
            running.count_down();
            while (!stop) {
                logAt("M", kivl_Severity::e_ERROR, "more");
            }
        });
    }
    running.wait();  // every thread has published at least once
    // The observer is destroyed with the threads still in their loops, so a publication may be
    // under way at this moment.
    mortal.reset();
    for (int i = 0; i < 100; ++i) {
        logAt("M", kivl_Severity::e_ERROR, "after");
    }
    stop = true;
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_LE(k_THREADS, s_calls.load());
    EXPECT_EQ(0, s_callsAfterDeath.load());
    // Destroying a manager whose observer has gone writes a report to standard error; it is
    // captured only to keep the test output quiet.
    testing::internal::CaptureStderr();
    d_manager.reset();
    testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// The singleton: once per process, so each scenario runs in its own.

class SingletonTest : public testing::Test {
  protected:
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, so it does not inherit threads or the used-up once-per-process state.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SingletonTest, InitForwardsTheLowLevelLogAndShutdownRestoresIt)
{
    // Failed expectations in the child would not reach the parent, so the child counts its
    // failures and returns the count as its exit code; only 0 passes. After the shutdown it checks
    // that the default low-level handler is back, the holder is unlinked, the observer was asked
    // once to release its records and the allocator has its memory back.
    EXPECT_EXIT(
        {
            static kivl_TestObserver    s_observer;
            static kyrma::TestAllocator s_ta;
            int failures = 0;
            kivl_CategoryHolder holder;
            kivl_LoggerManager::initSingleton(&s_observer,
                                              kivl_LoggerManagerConfiguration(),
                                              &s_ta);
            failures += s_ta.numBlocksInUse() == 0;
            kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
            failures += !manager;
            failures += kyrs::Log::messageHandler()
                     != &kivl_LoggerManager::lowLevelLogHandler;
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, "f.cpp", 1,
                                    "forwarded");
            failures += s_observer.numPublications() != 1
                     || s_observer.publication(0).category != "KYRS.LOG";
            manager->setCategory(&holder, "S.T");
            failures += holder.category() == nullptr;

            kivl_LoggerManager::shutDownSingleton();
            failures += kivl_LoggerManager::singleton() != nullptr;
            failures += kyrs::Log::messageHandler()
                     != &kyrs::Log::defaultMessageHandler;
            failures += holder.category() != nullptr
                     || holder.threshold() != 256;
            failures += s_observer.numReleaseRecordsCalls() != 1;
            failures += s_ta.numBlocksInUse() != 0;
            std::exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SingletonTest, SecondInitKeepsTheFirstAndWarns)
{
    // Pass level 96 lets the WARN about the repeated call through, and it must come out of the
    // first manager while the second observer gets nothing. After the shutdown a further call
    // still makes no manager, and with none to log through, the warning goes to standard error as
    // the fallback line.
    EXPECT_EXIT(
        {
            static kivl_TestObserver s_first;
            static kivl_TestObserver s_second;
            int failures = 0;
            kivl_LoggerManager::initSingleton(&s_first,
                                              configuration(0, 96, 0, 0));
            kivl_LoggerManager *manager = kivl_LoggerManager::singleton();
            kivl_LoggerManager::initSingleton(&s_second,
                                              configuration(0, 96, 0, 0));
            failures += kivl_LoggerManager::singleton() != manager;
            failures += s_second.numPublications() != 0;
            failures += s_first.numPublications() != 1;
            if (s_first.numPublications() == 1) {
                // Read only when the count is 1, so that a missing warning is counted as a failure
                // and does not lead to reading a publication that is not there.
                const Publication p = s_first.publication(0);
                failures += p.message
                         != "KIVL logger manager has already been "
                            "initialized!";
                failures += p.severity != kivl_Severity::e_WARN;
                failures += p.fileName != "kivl_loggermanager";
                failures += p.category != "";
            }
            kivl_LoggerManager::shutDownSingleton();

            // Once per process: no second manager, a fallback warning.
            testing::internal::CaptureStderr();
            kivl_LoggerManager::initSingleton(&s_second,
                                              kivl_LoggerManagerConfiguration());
            const std::string err = testing::internal::GetCapturedStderr();
            failures += kivl_LoggerManager::singleton() != nullptr;
            failures += err.find(" WARN kivl_loggermanager ") == std::string::npos;
            failures += err.find("UNINITIALIZED_LOGGER_MANAGER KIVL logger "
                                 "manager has already been initialized!\n")
                     == std::string::npos;
            std::exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SingletonTest, WarningIsQuietWhenTheDefaultCategoryDropsWarn)
{
    // The warning is an ordinary statement in the default category: WARN (96) lies beyond the
    // default pass level 64 and is dropped. The exit code is the number of publications, so any
    // published record fails the test.
    EXPECT_EXIT(
        {
            static kivl_TestObserver s_observer;
            kivl_LoggerManager::initSingleton(&s_observer,
                                              kivl_LoggerManagerConfiguration());
            kivl_LoggerManager::initSingleton(&s_observer,
                                              kivl_LoggerManagerConfiguration());
            std::exit(s_observer.numPublications());
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SingletonTest, ScopedGuardMakesAndShutsDownTheManager)
{
    // The inner braces end the guard's life before the remaining checks, which look for the same
    // results as an explicit shutdown: no singleton, no memory in use and the default low-level
    // handler installed. Pass level 255 lets the INFO inside the scope be published directly.
    EXPECT_EXIT(
        {
            static kivl_TestObserver    s_observer;
            static kyrma::TestAllocator s_ta;
            int failures = 0;
            {
                kivl_LoggerManagerScopedGuard guard(
                         &s_observer, configuration(0, 255, 0, 0), &s_ta);
                failures += kivl_LoggerManager::singleton() == nullptr;
                failures += s_ta.numBlocksInUse() == 0;
                logAt("GUARD.T", kivl_Severity::e_INFO, "inside");
                failures += s_observer.messages()
                         != std::vector<std::string>({"inside"});
            }
            failures += kivl_LoggerManager::singleton() != nullptr;
            failures += s_ta.numBlocksInUse() != 0;
            failures += kyrs::Log::messageHandler()
                     != &kyrs::Log::defaultMessageHandler;
            std::exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

}  // close unnamed namespace
