/*
 * Checks the file observer in two ways: static functions are called directly with fixed datetimes,
 * and the fixture's tests run whole observers, mostly against a fresh temporary directory. In the
 * fixture time stands still unless a test moves s_now, because installed callbacks return s_now
 * and s_offsetSeconds; file names, record stamps and rotation instants therefore follow from the
 * same numbers. A rotation test sets the interval, enables logging, moves the clock, publishes and
 * compares names and contents. These statics outlive a test, so set-up resets them and tear-down
 * puts the earlier callbacks back.
 */
#include <kvocrashmon/kofl/kofl_fileobserver2.h>

#include <kvocrashmon/kofl/kofl_context.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>

#include <kemt_currenttime.h>
#include <kemt_epochutil.h>
#include <kemt_localtimeoffset.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_fileobserver2 {

using namespace kvocrashmon::kofl;

// The faked clock and local-time offset of these tests.
kemt::Datetime s_now(2024, 3, 2, 20, 0, 0);
int            s_offsetSeconds = 0;

kyrs::TimeInterval sinceEpoch(const kemt::Datetime &when)
{
    const std::int64_t micro = when.microsecondsSinceEpoch() - kemt::EpochUtil::epoch().microsecondsSinceEpoch();
    // Splits microseconds into seconds and nanoseconds: 1500000 becomes 1 second and 500000000
    // nanoseconds.
    return kyrs::TimeInterval(micro / 1000000, micro % 1000000 * 1000);
}

kyrs::TimeInterval fakeNow()
{
    return sinceEpoch(s_now);
}

kyrs::TimeInterval fakeOffset(const kemt::Datetime &)
{
    // The same offset applies at any date, so no daylight saving change disturbs the expected
    // instants.
    return kyrs::TimeInterval(s_offsetSeconds);
}

std::string readText(const std::string &path)
{
    std::ostringstream text;
    // A missing or empty file inserts no characters and gives an empty string, so a check for
    // expected text then fails.
    text << std::ifstream(path).rdbuf();
    return text.str();
}

const Context k_CONTEXT(Transmission::e_PASSTHROUGH, 0, 1);

// Gives each test its own directory, a clock fixed at 20:00 UTC on 2 March 2024 and an offset of
// zero.
class FileObserver2Test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        d_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvocrashmon_kofl.XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs the string's own
        // modifiable storage.
        ASSERT_NE(nullptr, ::mkdtemp(d_dir.data()));
        s_now           = kemt::Datetime(2024, 3, 2, 20, 0, 0);
        s_offsetSeconds = 0;
        // The setters return the callbacks they replace, which are kept for TearDown.
        d_clock         = kemt::CurrentTime::setCurrentTimeCallback(&fakeNow);
        d_offset        = kemt::LocalTimeOffset::setLocalTimeOffsetCallback(&fakeOffset);
    }

    void TearDown() override
    {
        // Tests outside this fixture run in the same process and must not inherit the faked clock
        // or offset.
        kemt::CurrentTime::setCurrentTimeCallback(d_clock);
        kemt::LocalTimeOffset::setLocalTimeOffsetCallback(d_offset);
        std::filesystem::remove_all(d_dir);
    }

    std::string path(const std::string &name) const { return d_dir + "/" + name; }

    // Publishes a record of `message` stamped with the faked clock.
    void publish(FileObserver2 *observer, const std::string &message)
    {
        Record record;
        // Rotation compares the record's stamp, so it has to come from the same clock that names
        // the files.
        record.setTimestamp(s_now);
        record.setMessage(message);
        observer->publish(record, k_CONTEXT);
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(d_dir)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting makes the lists comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string                             d_dir;
    kemt::CurrentTime::CurrentTimeCallback  d_clock  = nullptr;
    kemt::LocalTimeOffset::LocalTimeOffsetCallback d_offset = nullptr;
};

TEST(FileObserver2PatternTest, Fields)
{
    // Single-digit month, day and time parts show the zero padding.
    const kemt::Datetime when(2024, 3, 2, 4, 5, 6);
    const struct {
        const char *pattern;
        const char *name;
    } cases[] = {
        {"x.%Y%M%D.log", "x.20240302.log"},
        {"%h:%m:%s", "04:05:06"},
        {"t%T", "t20240302_040506"},
        {"p%p", "p4711"},
        {"a%%b", "ab"},
        {"a%qb", "a%qb"},
        {"a%", "a%"},
        {"%%%", "%"},
        {"%", "%"},
        {"", ""},
    };
    // The old content shows that the result is cleared first. The explicit length of 4 carries the
    // NUL into the pattern, where a plain literal would end at it.
    std::string withNul = "stale";
    FileObserver2::expandPattern(&withNul, std::string_view("a%\0b", 4), when, 1);
    EXPECT_EQ(std::string("a%\0b", 4), withNul) << "a character after '%' stays, even a NUL";
    for (const auto &c : cases) {
        std::string name = "stale";
        FileObserver2::expandPattern(&name, c.pattern, when, 4711);
        EXPECT_EQ(c.name, name) << c.pattern;
    }
}

TEST(FileObserver2PatternTest, NextRotationTime)
{
    const kemt::DatetimeInterval day(1);
    // With a daily interval a tenth is 2.4 hours: 21:40 lies 2 hours 20 minutes before this
    // reference and gets a full day, while 21:00 lies 3 hours before and rotates at the reference
    // itself. Being close to a later midnight, as at 23:55 on 2 March, earns no such extension.
    const kemt::Datetime         reference(2024, 3, 2);
    const struct {
        kemt::Datetime started;
        kemt::Datetime next;
        const char    *why;
    } cases[] = {
        {kemt::Datetime(2024, 3, 1, 23, 55), kemt::Datetime(2024, 3, 2, 23, 55), "5 minutes before the reference"},
        {kemt::Datetime(2024, 3, 1, 21, 40), kemt::Datetime(2024, 3, 2, 21, 40), "within 2.4 hours before"},
        {kemt::Datetime(2024, 3, 2, 2, 20), kemt::Datetime(2024, 3, 3, 2, 20), "within 2.4 hours after"},
        {kemt::Datetime(2024, 3, 1, 21, 0), kemt::Datetime(2024, 3, 2), "3 hours before: the reference"},
        {kemt::Datetime(2024, 3, 2, 23, 55), kemt::Datetime(2024, 3, 3), "a later instant: no exception"},
        {kemt::Datetime(2024, 3, 5, 10, 0), kemt::Datetime(2024, 3, 6), "days later"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.next, FileObserver2::computeNextRotationTime(c.started, reference, day)) << c.why;
    }
    // East of UTC the local midnight comes earlier in UTC.
    s_offsetSeconds   = 7200;
    const auto before = kemt::LocalTimeOffset::setLocalTimeOffsetCallback(&fakeOffset);
    // The start at 10:00 UTC is 12:00 local time, so 12 hours remain until local midnight, which
    // is 22:00 UTC.
    EXPECT_EQ(kemt::Datetime(2024, 3, 2, 22, 0),
              FileObserver2::computeNextRotationTime(kemt::Datetime(2024, 3, 2, 10, 0), kemt::Datetime(1, 1, 1),
                                                     day));
    // This test does not use the fixture, so it puts the callback back itself.
    kemt::LocalTimeOffset::setLocalTimeOffsetCallback(before);
}

TEST(FileObserver2FormatTest, DefaultLineFormat)
{
    Record record;
    // The 999 microseconds must not show: the time is cut to .678, not rounded to .679.
    record.setTimestamp(kemt::Datetime(2024, 3, 2, 14, 4, 5, 678, 999));
    record.setProcessId(12);
    record.setThreadId(34);
    record.setSeverity(Severity::e_INFO);
    record.setFileName("f.cpp");
    record.setLineNumber(7);
    record.setCategory("CRASHMON");
    record.setMessage("text");
    // Each user field is followed by a blank, which explains the one before the final newline in
    // the expected line.
    record.userFields().emplace_back().setInt64(5);
    record.userFields().emplace_back().setString("s");
    std::ostringstream line;
    FileObserver2::formatRecord(line, record);
    EXPECT_EQ("\n02MAR2024_14:04:05.678 12:34 INFO f.cpp:7 CRASHMON text 5 s \n", line.str());
}

TEST_F(FileObserver2Test, AppendsToAnExistingFileDatedByItsModification)
{
    {
        std::ofstream(path("app.20240302.log")) << "old";
    }
    // UTIME_OMIT leaves the access time alone; only the modification time is set, eight hours
    // before the faked clock, so the two cannot be confused.
    const timespec times[2] = {{0, UTIME_OMIT}, {1709380800, 0}};  // 2024-03-02 12:00:00 UTC
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("app.20240302.log").c_str(), times, 0));
    FileObserver2 observer;
    EXPECT_EQ(0, observer.enableFileLogging(path("app.%Y%M%D.log").c_str()));
    EXPECT_TRUE(observer.isFileLoggingEnabled());
    EXPECT_EQ(path("app.20240302.log"), observer.logFileName());
    EXPECT_EQ(kemt::Datetime(2024, 3, 2, 12, 0), observer.logFileTimestamp());
    publish(&observer, "new");
    // rfind at position 0 tests for a prefix. The newline after "old" is the one the default
    // format writes before each record.
    EXPECT_EQ(0, readText(path("app.20240302.log")).rfind("old\n", 0)) << "appended, never truncated";
    EXPECT_NE(std::string::npos, readText(path("app.20240302.log")).find(" new \n"));

    s_now = kemt::Datetime(2024, 3, 5);
    // The clock and the pattern both differ now, yet the call must return 1 and leave the name
    // untouched.
    EXPECT_EQ(1, observer.enableFileLogging(path("other.%Y%M%D.log").c_str()));
    EXPECT_EQ(path("app.20240302.log"), observer.logFileName()) << "the first file stays";
}

TEST_F(FileObserver2Test, MissingDirectoryMeansNoFileLogging)
{
    FileObserver2 observer;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, observer.enableFileLogging(path("missing/app.log").c_str()));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The report must be the first thing on standard error, with the severity and the source file
    // in front.
    EXPECT_EQ(0u, errors.find("ERROR kofl_fileobserver2.cpp:")) << errors;
    EXPECT_NE(std::string::npos, errors.find("Cannot open log file " + path("missing/app.log")
                                             + ": No such file or directory. File logging will be disabled!"))
        << errors;
    EXPECT_FALSE(observer.isFileLoggingEnabled());
    // Publishing with no open file drops the record quietly and must not create a file.
    publish(&observer, "lost");
    EXPECT_EQ(std::vector<std::string>(), files());
}

TEST_F(FileObserver2Test, DailyRotationAtLocalMidnight)
{
    // West of nowhere: UTC is local time, so the name changes at midnight.
    FileObserver2 observer;
    // Set before the file is opened, so enableFileLogging computes the first instant: 4 hours
    // after 20:00.
    observer.setRotationInterval(kemt::DatetimeInterval(1), kemt::Datetime(1, 1, 1));
    ASSERT_EQ(0, observer.enableFileLogging(path("app.%Y%M%D.log").c_str()));
    EXPECT_EQ(kemt::Datetime(2024, 3, 3), observer.nextRotationTime());
    // One millisecond short of the instant still belongs to the old file; a stamp equal to it
    // already rotates.
    s_now = kemt::Datetime(2024, 3, 2, 23, 59, 59, 999);
    publish(&observer, "before midnight");
    s_now = kemt::Datetime(2024, 3, 3);
    publish(&observer, "at midnight");
    s_now = kemt::Datetime(2024, 3, 3, 12, 0);
    publish(&observer, "noon");
    // The date in the name has changed, so no file stands in the way and nothing is moved.
    EXPECT_EQ((std::vector<std::string>{"app.20240302.log", "app.20240303.log"}), files());
    EXPECT_NE(std::string::npos, readText(path("app.20240302.log")).find("before midnight"));
    const std::string second = readText(path("app.20240303.log"));
    EXPECT_EQ(0, second.find("\n03MAR2024_00:00:00.000")) << "the record past the instant opens the new file";
    EXPECT_NE(std::string::npos, second.find("noon"));
    // The second file started exactly on an instant, so its remainder is 0 and it lasts the whole
    // day.
    EXPECT_EQ(kemt::Datetime(2024, 3, 4), observer.nextRotationTime());
}

TEST_F(FileObserver2Test, RotationEastOfUtcMovesTheFileOfTheSameName)
{
    // Local time is UTC + 2: local midnight is 22:00 UTC, while the UTC date
    // in the name has not changed yet.
    s_offsetSeconds = 7200;
    FileObserver2 observer;
    observer.setRotationInterval(kemt::DatetimeInterval(1), kemt::Datetime(1, 1, 1));
    ASSERT_EQ(0, observer.enableFileLogging(path("app.%Y%M%D.log").c_str()));
    // The file starts at 20:00 UTC, which is 22:00 local time, leaving 2 hours.
    EXPECT_EQ(kemt::Datetime(2024, 3, 2, 22, 0), observer.nextRotationTime());
    publish(&observer, "evening");
    s_now = kemt::Datetime(2024, 3, 2, 22, 0);
    publish(&observer, "local midnight");
    // Both files expand to the same name, so the first is moved aside under its start time, 20:00
    // UTC.
    EXPECT_EQ((std::vector<std::string>{"app.20240302.log", "app.20240302.log.20240302_200000"}), files());
    EXPECT_NE(std::string::npos, readText(path("app.20240302.log.20240302_200000")).find("evening"));
    const std::string current = readText(path("app.20240302.log"));
    EXPECT_NE(std::string::npos, current.find("local midnight"));
    // The old record must have gone with the moved file, not stayed in the current one.
    EXPECT_EQ(std::string::npos, current.find("evening"));
}

TEST_F(FileObserver2Test, FailedRenameAppendsToTheExistingFile)
{
    FileObserver2 observer;
    observer.setRotationInterval(kemt::DatetimeInterval(1), kemt::Datetime(1, 1, 1));
    // The pattern has no fields, so each rotation meets its own earlier file.
    ASSERT_EQ(0, observer.enableFileLogging(path("fixed.log").c_str()));
    publish(&observer, "first day");
    // A directory is put where the old file would be moved to, and rename cannot replace a
    // directory with a file.
    std::filesystem::create_directories(path("fixed.log.20240302_200000/full"));
    s_now = kemt::Datetime(2024, 3, 3, 1, 0);
    ::testing::internal::CaptureStderr();
    publish(&observer, "second day");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("WARN kofl_fileobserver2.cpp:")) << errors;
    EXPECT_NE(std::string::npos, errors.find("Cannot rename " + path("fixed.log") + " to "
                                             + path("fixed.log.20240302_200000") + ": "))
        << errors;
    const std::string text = readText(path("fixed.log"));
    EXPECT_NE(std::string::npos, text.find("first day"));
    EXPECT_NE(std::string::npos, text.find("second day"));
    // A failed move costs only the separate file: logging goes on and both days end up in one.
    EXPECT_TRUE(observer.isFileLoggingEnabled());
}

TEST_F(FileObserver2Test, NoRotationWithoutAnInterval)
{
    FileObserver2 observer;
    ASSERT_EQ(0, observer.enableFileLogging(path("app.%Y%M%D.log").c_str()));
    publish(&observer, "one");
    // The interval is zero by default. The name is expanded only on enabling or rotating, so a
    // record of April still lands in the file named for March.
    s_now = kemt::Datetime(2024, 4, 9);
    publish(&observer, "two");
    EXPECT_EQ(std::vector<std::string>{"app.20240302.log"}, files());
}

TEST_F(FileObserver2Test, FormatterHookAndStreamFailures)
{
    FileObserver2 observer;
    // The hook replaces the whole line, including the newlines. It flushes itself so that the text
    // can be read back while the observer still has the file open.
    observer.setRecordFormatter([](std::ostream &stream, const Record &record) {
        stream << "[" << record.messageText() << "]";
        stream.flush();
    });
    ASSERT_EQ(0, observer.enableFileLogging(path("hook.log").c_str()));
    publish(&observer, "a");
    publish(&observer, "b");
    EXPECT_EQ("[a][b]", readText(path("hook.log")));

    FileObserver2 full;
    // On Linux this device opens normally but fails writes for lack of space, so the error arises
    // in publish and not in enableFileLogging. The default formatter's flush brings it out with
    // the first record.
    ASSERT_EQ(0, full.enableFileLogging("/dev/full"));
    ::testing::internal::CaptureStderr();
    publish(&full, "no room");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("Error on file stream for /dev/full: No space left on device."))
        << errors;
    EXPECT_FALSE(full.isFileLoggingEnabled()) << "the file was closed";
}

}  // namespace test_fileobserver2
