/*
 * Exercises the logging set-up from end to end and its helpers one by one. The fixture makes a
 * temporary folder, diverts the debugger output into a list and prepares a configuration in which
 * only the debugger observer is on; tests switch on what they need and call initialize. Statements
 * from two categories then show which lines pass. The manager, the debugger output's sink and the
 * faked clock are process-wide, so each is put back before the next test runs.
 */
#include <kvocrashmon/pvuu/pvuu_loggersingletonutil.h>

#include <kvocrashmon/kems/kems_filesystemutil.h>
#include <kvocrashmon/kofl/kofl_log.h>
#include <kvocrashmon/kofl/kofl_loggermanager.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>
#include <kvocrashmon/kofl/kofl_testobserver.h>
#include <kvocrashmon/pvum/pvum_logservicesink.h>

#include <kemt_currenttime.h>
#include <kemt_epochutil.h>

#include <winbase_debugoutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kvocrashmon::pvuu::LoggerSingletonUtil;
namespace kofl = kvocrashmon::kofl;

// Statements of two categories, as components of the program would write.
namespace crashmon {
// Each namespace sets its own category, so the two log functions behave like separate components
// whose levels can differ.
KOFL_LOG_SET_CATEGORY("CRASHMON");
void log(int severity, const char *text)
{
    KOFL_LOG_STREAM(severity) << text;
}
}  // namespace crashmon

namespace other {
KOFL_LOG_SET_CATEGORY("OTHER.COMPONENT");
void log(int severity, const char *text)
{
    KOFL_LOG_STREAM(severity) << text;
}
}  // namespace other

// Stands in for the outside service: keeps the texts, ignores the flags, and shows through its
// count whether an observer still holds it.
class CountingSink : public kvocrashmon::pvum::LogServiceSink {
  public:
    HRESULT QueryInterface(const void *, void **object) override
    {
        *object = nullptr;
        return E_FAIL;
    }
    ULONG AddRef() override { return ULONG(++d_references); }
    ULONG Release() override { return ULONG(--d_references); }
    HRESULT Write(DWORD, const char *text) override
    {
        d_texts.emplace_back(text);
        return S_OK;
    }

    int                      d_references = 0;
    std::vector<std::string> d_texts;
};

// A folder for the level and log files; the debugger output collected.
class LoggerSingletonUtilTest : public ::testing::Test {
  protected:
    // Leaves a ready configuration but does not initialize logging, so a test can still change
    // settings or write a level file first.
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        d_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvocrashmon_pvuu.XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and d_dir holds the real name afterwards.
        ASSERT_NE(nullptr, ::mkdtemp(d_dir.data()));
        // The callback captures the fixture, so TearDown has to restore the saved sink before the
        // fixture goes away.
        d_saved = winbase::DebugOutput::setSink([this](std::string_view unit) { d_debugOutput.emplace_back(unit); });
        d_configuration.d_applicationName = "kvocrashmon";
        d_configuration.d_zlqObserver     = false;
        d_configuration.d_pramoObserver   = false;
        d_configuration.d_timestamps      = true;
        d_configuration.d_fileAndLine     = true;
        d_levelFile                       = path("kvocrashmon.dat");
        // The configuration keeps only a pointer into d_levelFile, so that string must not change
        // before initialize has copied the path.
        d_configuration.d_levelFilePath   = d_levelFile.c_str();
    }

    void TearDown() override
    {
        // Comes before the sink is restored, so anything logged during the shut-down still goes to
        // the list. For tests that shut down themselves this is a second call, made without a
        // manager.
        LoggerSingletonUtil::shutDown();
        winbase::DebugOutput::setSink(d_saved);
        std::filesystem::remove_all(d_dir);
    }

    std::string path(const std::string &name) const { return d_dir + "/" + name; }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // initialize reads it.
    void writeLevelFile(const std::string &text) { std::ofstream(d_levelFile) << text; }

    // The texts of the debugger lines, without their prefixes.
    std::vector<std::string> debugTexts() const
    {
        std::vector<std::string> texts;
        for (const std::string &unit : d_debugOutput) {
            // The search for "] " starts at "): [", where the file and line part begins, so the
            // earlier brackets of the prefix are passed over. The text starts two characters after
            // end; the length size - end - 3 also drops the closing newline.
            const std::size_t end = unit.find("] ", unit.find("): ["));
            texts.push_back(unit.substr(end + 2, unit.size() - end - 3));
        }
        return texts;
    }

    LoggerSingletonUtil::Configuration d_configuration;
    std::string                        d_dir;
    std::string                        d_levelFile;
    winbase::DebugOutput::Sink         d_saved;
    std::vector<std::string>           d_debugOutput;
};

TEST_F(LoggerSingletonUtilTest, TheMonitorsSettings)
{
    LoggerSingletonUtil::initialize(d_configuration);
    kofl::LoggerManager *manager = kofl::LoggerManager::singleton();
    ASSERT_NE(nullptr, manager);
    EXPECT_NE(nullptr, manager->observer()->findObserver("windebug"));
    // One observer means that the three switched-off kinds were not registered under any name.
    EXPECT_EQ(1, manager->observer()->numRegisteredObservers()) << "no zlq, pramo or log file";
    crashmon::log(kofl::Severity::e_INFO, "Starting kvocrashmon");
    crashmon::log(kofl::Severity::e_DEBUG, "dropped");
    ASSERT_EQ(1u, d_debugOutput.size());
    const std::string &line = d_debugOutput[0];
    EXPECT_NE(std::string::npos, line.find("](kvocrashmon-CRASHMON-INFO): [pvuu_loggersingletonutil.t.cpp:"))
        << line;
    // "Starting kvocrashmon" has 20 characters, and the newline makes 21.
    EXPECT_EQ("Starting kvocrashmon\n", line.substr(line.size() - 21));
    // A date such as 2024-03-02 fills positions 0 to 9, which puts the 'T' at position 10.
    EXPECT_EQ('T', line[10]) << "it starts with the time";

    LoggerSingletonUtil::shutDown();
    EXPECT_EQ(nullptr, kofl::LoggerManager::singleton());
    ::testing::internal::CaptureStderr();
    // With the manager gone, the statement must still come out, on standard error and with the
    // marker checked below.
    crashmon::log(kofl::Severity::e_WARN, "afterwards");
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("UNINITIALIZED_LOGGER_MANAGER"));
}

TEST_F(LoggerSingletonUtilTest, LevelFileLines)
{
    // Only the first and last lines count. The others fail in turn on a foreign selector, the
    // wrong keyword, a missing severity, an unknown severity and a leading "#", so OTHER.COMPONENT
    // stays at INFO. The last line tries the application name in another case, extra words and a
    // CRLF end.
    writeLevelFile("kivl CRASHMON debug\n"
                   "KIVL other::OTHER.COMPONENT trace\n"
                   "KIVLX OTHER.COMPONENT trace\n"
                   "KIVL OTHER.COMPONENT\n"
                   "KIVL OTHER.COMPONENT loud\n"
                   "# KIVL OTHER.COMPONENT trace\n"
                   "KIVL KVOCRASHMON::LoggerSingletonUtil Debug and more words\r\n");
    LoggerSingletonUtil::initialize(d_configuration);
    crashmon::log(kofl::Severity::e_DEBUG, "crashmon debug");
    // TRACE lies beyond the DEBUG level just set, so this one is dropped.
    crashmon::log(kofl::Severity::e_TRACE, "crashmon trace");
    other::log(kofl::Severity::e_DEBUG, "other debug");
    other::log(kofl::Severity::e_INFO, "other info");
    EXPECT_EQ((std::vector<std::string>{"Initialized LoggerSingletonUtil", "crashmon debug", "other info"}),
              debugTexts());
}

TEST_F(LoggerSingletonUtilTest, StarSetsEveryCategoryAndTheDefaults)
{
    LoggerSingletonUtil::initialize(d_configuration);
    // Uses the CRASHMON statement under a first manager, so that the second round checks the same
    // statement against the levels of a new one.
    crashmon::log(kofl::Severity::e_INFO, "attached before");
    LoggerSingletonUtil::shutDown();
    // Without this the lines of the first round would show up in the comparison below.
    d_debugOutput.clear();

    writeLevelFile("KIVL *::* TRACE\nKIVL CRASHMON warn\n");
    LoggerSingletonUtil::initialize(d_configuration);
    // A statement passes when its severity number is no greater than the pass level: INFO (128)
    // fails against WARN (96), WARN itself passes, and TRACE (192) passes for the other category
    // through "*".
    crashmon::log(kofl::Severity::e_INFO, "crashmon info");
    crashmon::log(kofl::Severity::e_WARN, "crashmon warn");
    other::log(kofl::Severity::e_TRACE, "other trace");
    EXPECT_EQ(
        (std::vector<std::string>{"Initialized LoggerSingletonUtil", "crashmon warn", "other trace"}),
        debugTexts())
        << "the later line wins for CRASHMON";
    EXPECT_EQ(kofl::ThresholdLevels(0, 192, 0, 0),
              kofl::LoggerManager::singleton()->defaultThresholdLevels());
    EXPECT_EQ(kofl::ThresholdLevels(0, 96, 0, 0),
              kofl::LoggerManager::singleton()->lookupCategory("CRASHMON")->thresholdLevels());
}

TEST_F(LoggerSingletonUtilTest, ExistingCategoriesMatchInAnyCase)
{
    LoggerSingletonUtil::initialize(d_configuration);
    // Makes sure CRASHMON exists before the file is applied, because matching in any case works on
    // existing categories.
    crashmon::log(kofl::Severity::e_INFO, "attach");
    writeLevelFile("KIVL Crashmon trace\n");
    LoggerSingletonUtil::applyLevelFile(d_levelFile.c_str(), "kvocrashmon");
    // Drops the "attach" line, so that only the traced statement is left to compare.
    d_debugOutput.clear();
    crashmon::log(kofl::Severity::e_TRACE, "now traced");
    EXPECT_EQ(std::vector<std::string>{"now traced"}, debugTexts());
    // A path that cannot be opened has to be accepted quietly.
    LoggerSingletonUtil::applyLevelFile(path("missing.dat").c_str(), "kvocrashmon");
}

TEST_F(LoggerSingletonUtilTest, OutsideServiceObserversWithoutADebugger)
{
    if (IsDebuggerPresent()) {
        GTEST_SKIP() << "run under a debugger";
    }
    CountingSink sink;
    d_configuration.d_zlqObserver = true;
    d_configuration.d_pramoObserver = true;
    d_configuration.d_zlqSink     = &sink;
    d_configuration.d_zlqBaseFlags = 8;
    LoggerSingletonUtil::initialize(d_configuration);
    kofl::BroadcastObserver *root = kofl::LoggerManager::singleton()->observer();
    EXPECT_NE(nullptr, root->findObserver("zlq"));
    EXPECT_NE(nullptr, root->findObserver("pramo"));
    // One reference only, although both observers are on: the pramo observer is made with a null
    // sink.
    EXPECT_EQ(1, sink.d_references);
    crashmon::log(kofl::Severity::e_WARN, "to the service");
    // The set-up's own DEBUG statement is dropped at the default level, so the warning is the only
    // text.
    ASSERT_EQ(1u, sink.d_texts.size());
    // A search rather than a full comparison, because the fixture turns on the timestamp and the
    // file part, which come first in the line.
    EXPECT_NE(std::string::npos, sink.d_texts[0].find("kvocrashmon: CRASHMON: to the service"));
    // Has to happen inside the test: the sink is a local variable and would be gone by the time
    // TearDown shuts logging down.
    LoggerSingletonUtil::shutDown();
    EXPECT_EQ(0, sink.d_references) << "the observers went with the shut-down";
}

TEST_F(LoggerSingletonUtilTest, DebuggerDisablesTheOutsideServices)
{
    // A child traced by this process sees a debugger; it reports what it
    // saw by its exit code: 0 when both warnings reached the debugger
    // output and no zlq observer was made, 3 when it cannot be traced.
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (0 == child) {
        // Makes the test process the tracer of this child.
        if (0 != ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)) {
            // _exit ends the child at once, without running the rest of the test program or its
            // exit handlers in the copy.
            _exit(3);
        }
        std::vector<std::string> units;
        // Replaces the sink inherited from the fixture, so the lines land in a list that belongs
        // to the child.
        winbase::DebugOutput::setSink([&units](std::string_view unit) { units.emplace_back(unit); });
        d_configuration.d_zlqObserver   = true;
        d_configuration.d_pramoObserver = true;
        LoggerSingletonUtil::initialize(d_configuration);
        const bool noZlq = !kofl::LoggerManager::singleton()->observer()->findObserver("zlq");
        auto       has   = [&units](const char *text) {
            return std::any_of(units.begin(), units.end(), [text](const std::string &unit) {
                return std::string::npos != unit.find(text);
            });
        };
        // The first text proves the category and severity of a warning, the other two that each
        // switched-on service was mentioned.
        const bool warned = has("-LoggerSingletonUtil-WARN): [pvuu_loggersingletonutil.cpp:")
                            && has("KOFL ZLQ logging is disabled because a debugger is attached.")
                            && has("KOFL PRAMO logging is disabled because a debugger is attached.");
        _exit(noZlq && warned ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A signal stops a traced child instead of ending it, so waitpid can return while the child is
    // still there. It is then killed and waited for again, so that it does not outlive the test.
    if (WIFSTOPPED(status)) {  // stopped by a signal: it is traced by us
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the traced child stopped on signal " << WSTOPSIG(status);
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (3 == WEXITSTATUS(status)) {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(LoggerSingletonUtilTest, SecondInitializationWarnsAndRefusesTheNames)
{
    LoggerSingletonUtil::initialize(d_configuration);
    auto observer = std::make_shared<kofl::TestObserver>();
    kofl::LoggerManager::singleton()->observer()->registerObserver("test", observer);
    kofl::LoggerManager *first = kofl::LoggerManager::singleton();
    // The second call must keep the existing manager and refuse the name "windebug", which is
    // taken: the count stays at 2, "windebug" and "test". The test observer was registered in
    // between, so it receives the warning as its first line.
    LoggerSingletonUtil::initialize(d_configuration);
    EXPECT_EQ(first, kofl::LoggerManager::singleton());
    EXPECT_EQ(2, first->observer()->numRegisteredObservers());
    ASSERT_LE(1, observer->numPublications());
    EXPECT_EQ(" WARN KOFL logger manager has already been initialized!", observer->lines()[0]);
}

// The faked clock of the log-file test.
kyrs::TimeInterval januaryThirteenth()
{
    return kyrs::TimeInterval(kemt::EpochUtil::convertToSeconds(kemt::Datetime(2024, 1, 13, 9, 30)));
}

TEST_F(LoggerSingletonUtilTest, LogFileWithOldLogsTrimmed)
{
    std::filesystem::create_directory(path("logs"));
    // Twelve old logs with 10 to keep: those of 1 and 2 January must go, and the new file of the
    // 13th is added afterwards.
    for (int day = 1; day <= 12; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "logs/kvocrashmon.202401%02d.log", day);
        std::ofstream(path(name)) << "old\n";
    }
    // Has the same shape but another base name, so the clean-up pattern must not match it.
    std::ofstream(path("logs/other.20240101.log")) << "not ours\n";
    // Fixes the date in the new file's name to 20240113. The previous callback is put back once
    // logging is down.
    const auto clock                  = kemt::CurrentTime::setCurrentTimeCallback(&januaryThirteenth);
    d_configuration.d_logFile         = true;
    d_configuration.d_logDirectory    = path("logs/");
    d_configuration.d_numLogFilesKept = 10;
    LoggerSingletonUtil::initialize(d_configuration);
    crashmon::log(kofl::Severity::e_ERROR, "into the file");
    // Shutting down before the folder is read lets go of the file observer first.
    LoggerSingletonUtil::shutDown();
    kemt::CurrentTime::setCurrentTimeCallback(clock);

    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path("logs"))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"kvocrashmon.20240103.log"};
    for (int day = 4; day <= 13; ++day) {
        // Pads single digits: day 4 gives "kvocrashmon.20240104.log".
        expected.push_back("kvocrashmon.202401" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".log");
    }
    expected.push_back("other.20240101.log");
    EXPECT_EQ(expected, names) << "1 and 2 January removed";
    std::ostringstream text;
    text << std::ifstream(path("logs/kvocrashmon.20240113.log")).rdbuf();
    EXPECT_NE(std::string::npos, text.str().find(" E:CRASHMON [pvuu_loggersingletonutil.t.cpp:")) << text.str();
    EXPECT_NE(std::string::npos, text.str().find("] into the file\n")) << text.str();
}

TEST(LoggerSingletonUtilCleanUpTest, SortsNewestFirstAndKeepsDirectoriesWithContents)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvocrashmon_pvuu_clean.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir.data()));
    // In the clean-up's order the matches are 20240103, 20240102, 20240101, 20240101.log.1,
    // 20231231 and 20231230. Three are kept, so the last three are up for removal.
    for (const char *name : {"a.20240101.log", "a.20240101.log.1", "a.20240102.log", "a.20240103.log"}) {
        std::ofstream(dir + "/" + name) << "x";
    }
    // The inner folder makes this directory non-empty, so it must survive although it lies beyond
    // the number kept; the empty one on the next line must go.
    std::filesystem::create_directories(dir + "/a.20231231.log/full");
    std::filesystem::create_directories(dir + "/a.20231230.log");
    const auto sleep = kvocrashmon::kems::FilesystemUtil::setSleepFunction([](int) {});
    LoggerSingletonUtil::removeOldLogFiles((dir + "/a.%Y%M%D.log").c_str(), 3);
    kvocrashmon::kems::FilesystemUtil::setSleepFunction(sleep);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a.20231231.log", "a.20240101.log", "a.20240102.log", "a.20240103.log"}),
              names)
        << "the leading part sorts before its longer name; a directory with contents stays";
    // The name has no ".log", so the call must return before it matches anything, even with 0 to
    // keep.
    LoggerSingletonUtil::removeOldLogFiles((dir + "/nolog").c_str(), 0);
    std::filesystem::remove_all(dir);
}

TEST(LoggerSingletonUtilParseTest, LevelLines)
{
    // Rows with rc -1 give no outputs; their empty category and 0 are placeholders, and the loop
    // checks that the starting values are still there.
    const struct {
        const char *line;
        int         rc;
        const char *category;
        int         level;
    } cases[] = {
        {"KIVL CRASHMON DEBUG", 0, "CRASHMON", 160},
        {"kIvL CRASHMON debug", 0, "CRASHMON", 160},
        {"KIVL   CRASHMON   info   extra", 0, "CRASHMON", 128},
        {"KIVL kvocrashmon::A off", 0, "A", 0},
        {"KIVL KVOCRASHMON::A none", 0, "A", 224},
        {"KIVL *::* fatal", 0, "*", 32},
        {"KIVL ::B error", 0, "B", 64},
        {"KIVL x::y::z warn", -1, "", 0},
        {"KIVL kvocrashmon::y::z warn", 0, "y::z", 96},
        {"KIVL other::A debug", -1, "", 0},
        {"KIVLX A debug", -1, "", 0},
        {"KIVL A", -1, "", 0},
        {"KIVL A warning", -1, "", 0},
        {"KIVL", -1, "", 0},
        {" KIVL A debug", -1, "", 0},
        {"KIVL\tA debug", -1, "", 0},
        {"KIVL A\tdebug\r", 0, "A", 160},
    };
    for (const auto &c : cases) {
        std::string category;
        // -5 is no level, so a refused line that wrote to the output would be noticed.
        int         level = -5;
        EXPECT_EQ(c.rc, LoggerSingletonUtil::parseLevelLine(&category, &level, c.line, "kvocrashmon")) << c.line;
        EXPECT_EQ(c.category, category) << c.line;
        EXPECT_EQ(0 == c.rc ? c.level : -5, level) << c.line;
    }
}

// Compares complete lines for Windows and Unix separators, a name without a directory, and a
// separator in first position, which stays. Severity 100 is none of the known ones and gives the
// letter X.
TEST(LoggerSingletonUtilFormatTest, TheMonitorsLogLine)
{
    kofl::Record record;
    record.setTimestamp(kemt::Datetime(2026, 12, 16, 9, 5, 1, 123, 456));
    record.setProcessId(12);
    record.setThreadId(34);
    record.setSeverity(kofl::Severity::e_INFO);
    record.setCategory("CRASHMON");
    record.setFileName("C:\\src\\kvocrashmon.m.cpp");
    record.setLineNumber(99);
    record.setMessage("Starting kvocrashmon");
    const struct {
        const char *file;
        int         severity;
        const char *expected;
    } cases[] = {
        {"C:\\src\\kvocrashmon.m.cpp", 128, "16DEC2026_09:05:01.123456 12:34 I:CRASHMON [kvocrashmon.m.cpp:99] Starting kvocrashmon\n"},
        {"a/b/c.cpp", 64, "16DEC2026_09:05:01.123456 12:34 E:CRASHMON [c.cpp:99] Starting kvocrashmon\n"},
        {"plain.cpp", 100, "16DEC2026_09:05:01.123456 12:34 X:CRASHMON [plain.cpp:99] Starting kvocrashmon\n"},
        {"/root.cpp", 32, "16DEC2026_09:05:01.123456 12:34 F:CRASHMON [/root.cpp:99] Starting kvocrashmon\n"},
    };
    for (const auto &c : cases) {
        // One record serves all the cases; only the file and severity change, so the rest of the
        // line stays the same.
        record.setFileName(c.file);
        record.setSeverity(c.severity);
        std::ostringstream stream;
        LoggerSingletonUtil::formatLogRecord(stream, record);
        EXPECT_EQ(c.expected, stream.str()) << c.file;
    }
}

}  // close unnamed namespace
