/*
 * Exercises the file observer on real files in a temporary directory, and two related observers on
 * in-memory targets. The fixture replaces the clock and the local time offset with functions that
 * return `s_now` and zero, so file names and rotation times are exact and a test moves time by
 * assigning `s_now`. `makeRecord` fills in fixed fields, so whole lines of output can be compared.
 * Record timestamps are independent of that clock: the timestamp decides when a rotation is due,
 * the clock what the new file is called.
 */
#include <ephm_fileobserver.h>
#include <ephm_filterobserver.h>
#include <ephm_formattingobserver.h>

#include <kivl_context.h>
#include <kivl_record.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kemt_currenttime.h>
#include <kemt_epochutil.h>
#include <kemt_localtimeoffset.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

using ephm::FileObserver;

// The test clock: seconds since 1970 that `CurrentTime` reports.
std::int64_t s_now = 0;
kyrs::TimeInterval testNow() { return kyrs::TimeInterval(s_now, 0); }
kyrs::TimeInterval noOffset(const kemt::Datetime &) { return kyrs::TimeInterval(); }
kyrs::TimeInterval plusTwoHours(const kemt::Datetime &)
{
    return kyrs::TimeInterval(7200, 0);
}

std::int64_t secondsOf(const kemt::Datetime &utc)
{
    return kemt::EpochUtil::convertToSeconds(utc);
}

// A missing file yields an empty string, so the caller's comparison fails, not this helper.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixed fields give the header text "42:7 WARN f.cpp:9 CAT". The default timestamp is midnight
// of 5 March 2026, while the fixture's clock stands at 13:30 that day.
kivl_RecordHandle makeRecord(const std::string    &message,
                             const kemt::Datetime &time =
                                                    kemt::Datetime(2026, 3, 5),
                             const std::string    &fileName = "f.cpp")
{
    auto record = std::make_shared<kivl_Record>();
    kivl_RecordAttributes &f = record->fixedFields();
    f.setMessage(message.c_str());
    f.setTimestamp(time);
    f.setProcessID(42);
    f.setThreadID(7);
    f.setSeverity(kivl_Severity::e_WARN);
    f.setCategory("CAT");
    f.setFileName(fileName.c_str());
    f.setLineNumber(9);
    return record;
}

class FileObserverTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/ephm.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_dir = pattern;
        // Each setter returns the callback it replaces; TearDown puts both back, since they would
        // otherwise stay in force for later tests.
        d_clock  = kemt::CurrentTime::setCurrentTimeCallback(&testNow);
        d_offset = kemt::LocalTimeOffset::setLocalTimeOffsetCallback(&noOffset);
        s_now = secondsOf(kemt::Datetime(2026, 3, 5, 13, 30));
    }
    void TearDown() override
    {
        kemt::CurrentTime::setCurrentTimeCallback(d_clock);
        kemt::LocalTimeOffset::setLocalTimeOffsetCallback(d_offset);
        std::system(("rm -rf " + d_dir).c_str());
    }

    std::string                                   d_dir;
    kemt::CurrentTime::CurrentTimeCallback        d_clock;
    kemt::LocalTimeOffset::LocalTimeOffsetCallback d_offset;
};

TEST(FileObserverPatternTest, ExpandsEveryCode)
{
    // Month, day, hour and second have one digit, so missing zero padding would show.
    const kemt::Datetime t(2026, 3, 5, 9, 30, 7);
    const struct {
        const char *pattern;
        std::string expected;
    } cases[] = {
        {"app.%Y%M%D.log", "app.20260305.log"},
        {"%T", "20260305_093007"},
        {"%h-%m-%s", "09-30-07"},
        {"pid%p", "pid1234"},
        {"a%%b", "ab"},
        {"%x", "%x"},
        {"end%", "end%"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, FileObserver::expandPattern(c.pattern, t, 1234))
            << c.pattern;
    }
}

TEST(FileObserverPatternTest, NextRotationLiesOnTheLocalGrid)
{
    const kemt::DatetimeInterval day(1);
    const kemt::Datetime         midnight(1, 1, 1);
    // This test has no fixture, so it saves the offset callback itself and restores it at the end.
    auto previous = kemt::LocalTimeOffset::setLocalTimeOffsetCallback(&noOffset);
    // 13.5 hours into the day, 10.5 hours remain until the next midnight.
    EXPECT_EQ(kemt::Datetime(2026, 3, 6),
              FileObserver::computeNextRotationTime(
                  midnight, day, kemt::Datetime(2026, 3, 5, 13, 30)));
    EXPECT_EQ(kemt::Datetime(2026, 3, 6),
              FileObserver::computeNextRotationTime(midnight, day,
                                                    kemt::Datetime(2026, 3, 5)))
        << "strictly after the file's time";
    // Local time two hours ahead: local midnight is 22:00 UTC.
    kemt::LocalTimeOffset::setLocalTimeOffsetCallback(&plusTwoHours);
    // 13:30 UTC is 15:30 local; the 8.5 hours left until local midnight, added to the UTC time,
    // give 22:00.
    EXPECT_EQ(kemt::Datetime(2026, 3, 5, 22),
              FileObserver::computeNextRotationTime(
                  midnight, day, kemt::Datetime(2026, 3, 5, 13, 30)));
    // An hourly grid through 00:15.
    kemt::LocalTimeOffset::setLocalTimeOffsetCallback(&noOffset);
    // Whole days are multiples of an hour, so the reference's distant date has no effect, only its
    // quarter past: at 13:30 the last grid point is 15 minutes back and the next 45 minutes ahead.
    EXPECT_EQ(kemt::Datetime(2026, 3, 5, 14, 15),
              FileObserver::computeNextRotationTime(
                  kemt::Datetime(2000, 1, 1, 0, 15), kemt::DatetimeInterval(0, 1),
                  kemt::Datetime(2026, 3, 5, 13, 30)));
    kemt::LocalTimeOffset::setLocalTimeOffsetCallback(previous);
}

TEST_F(FileObserverTest, WritesTheDefaultFormatAndRefusesASecondEnable)
{
    FileObserver observer;
    const std::string pattern = d_dir + "/app.%Y%M%D.log";
    EXPECT_FALSE(observer.isFileLoggingEnabled());
    // The exact comparison of the file's content below also shows that this record was not kept
    // for later.
    observer.publish(makeRecord("dropped"), kivl_Context());  // no file yet
    ASSERT_EQ(0, observer.enableFileLogging(pattern));
    EXPECT_EQ(d_dir + "/app.20260305.log", observer.fileName());
    EXPECT_EQ(1, observer.enableFileLogging(d_dir + "/other.log"));
    EXPECT_EQ(d_dir + "/app.20260305.log", observer.fileName());
    observer.publish(makeRecord("hello\nworld"), kivl_Context());
    EXPECT_EQ("\n05MAR2026_00:00:00.000000 42:7 WARN f.cpp:9 CAT hello\nworld \n",
              readFile(d_dir + "/app.20260305.log"));

    observer.setLogFormatFunctor(
        [](std::ostream &s, const kivl_Record &r) {
            s << r.fixedFields().message() << '|' << 1234567 << std::flush;
        });
    observer.publish(makeRecord("custom"), kivl_Context());
    // The blank and line feed sought here end the default record; the custom formatter adds no
    // line feed of its own, so its text follows directly.
    EXPECT_NE(std::string::npos,
              readFile(d_dir + "/app.20260305.log").find(" \ncustom|1234567"));

    observer.disableFileLogging();
    observer.publish(makeRecord("after close"), kivl_Context());
    EXPECT_EQ(std::string::npos,
              readFile(d_dir + "/app.20260305.log").find("after close"));
    EXPECT_FALSE(observer.isFileLoggingEnabled());
}

TEST_F(FileObserverTest, ExistingFileIsAppendedAndDatesTheRotation)
{
    const std::string name = d_dir + "/app.20260305.log";
    {
        std::ofstream(name) << "old\n";
    }
    // Last written two days before.
    struct utimbuf times;
    // This is the time `enableFileLogging` reads; left alone, the file would carry the real time
    // of the test run, not one on the test clock.
    times.actime = times.modtime = secondsOf(kemt::Datetime(2026, 3, 3, 8));
    ASSERT_EQ(0, ::utime(name.c_str(), &times));

    FileObserver observer;
    // Set before enabling, so that the first rotation time follows from the file's date: 3 March
    // 08:00 leads to midnight of 4 March.
    observer.rotateDaily();
    ASSERT_EQ(0, observer.enableFileLogging(d_dir + "/app.%Y%M%D.log"));
    EXPECT_EQ(kemt::Datetime(2026, 3, 4), observer.nextRotationTime());
    observer.setLogFormatFunctor([](std::ostream &s, const kivl_Record &r) {
        s << r.fixedFields().message() << '\n' << std::flush;
    });
    // A record of today: past the rotation time, so the file is reopened.
    std::vector<std::pair<int, std::string>> rotations;
    observer.setOnFileRotationCallback([&](int status, const std::string &n) {
        rotations.emplace_back(status, n);
    });
    // Two midnights have passed since the file's date, yet one rotation is expected, because the
    // next time is computed from the clock (5 March 13:30) and becomes 6 March. The pattern
    // expands to the same name and the file is opened for appending, so "old" survives.
    observer.publish(makeRecord("new", kemt::Datetime(2026, 3, 5, 13, 31)),
                     kivl_Context());
    EXPECT_EQ("old\nnew\n", readFile(name));
    ASSERT_EQ(1u, rotations.size());
    EXPECT_EQ(0, rotations[0].first);
    EXPECT_EQ(name, rotations[0].second);
    EXPECT_EQ(kemt::Datetime(2026, 3, 6), observer.nextRotationTime());
}

TEST_F(FileObserverTest, RotatesAtTheFirstRecordAtOrAfterMidnight)
{
    FileObserver observer;
    observer.rotateDaily();
    observer.setLogFormatFunctor([](std::ostream &s, const kivl_Record &r) {
        s << r.fixedFields().message() << '\n' << std::flush;
    });
    std::vector<std::pair<int, std::string>> rotations;
    observer.setOnFileRotationCallback([&](int status, const std::string &n) {
        rotations.emplace_back(status, n);
    });
    ASSERT_EQ(0, observer.enableFileLogging(d_dir + "/app.%Y%M%D.log"));
    EXPECT_EQ(kemt::Datetime(2026, 3, 6), observer.nextRotationTime());

    // One microsecond before the rotation time, so the record still belongs to the old file.
    observer.publish(makeRecord("late", kemt::Datetime(2026, 3, 5, 23, 59, 59,
                                                       999, 999)),
                     kivl_Context());
    EXPECT_TRUE(rotations.empty());
    // The clock must move before the next record is published, because the new name comes from it:
    // left at 5 March, the rotation would reopen app.20260305.log.
    s_now = secondsOf(kemt::Datetime(2026, 3, 6, 0, 0, 1));
    // Stamped exactly at the rotation time, which already counts as due.
    observer.publish(makeRecord("midnight", kemt::Datetime(2026, 3, 6)),
                     kivl_Context());
    ASSERT_EQ(1u, rotations.size());
    EXPECT_EQ(std::make_pair(0, d_dir + "/app.20260306.log"), rotations[0]);
    EXPECT_EQ("late\n", readFile(d_dir + "/app.20260305.log"));
    EXPECT_EQ("midnight\n", readFile(d_dir + "/app.20260306.log"));
    EXPECT_EQ(kemt::Datetime(2026, 3, 7), observer.nextRotationTime());
}

TEST_F(FileObserverTest, FailuresDisableFileLogging)
{
    FileObserver observer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, observer.enableFileLogging(d_dir + "/missing/dir/app.log"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("ERROR: ephm::FileObserver: Cannot open log file " + d_dir
                  + "/missing/dir/app.log: No such file or directory.  File "
                    "logging will be disabled!\n",
              err);
    EXPECT_FALSE(observer.isFileLoggingEnabled());

    // A device that refuses every write.
    ASSERT_EQ(0, observer.enableFileLogging("/dev/full"));
    testing::internal::CaptureStderr();
    observer.publish(makeRecord("lost"), kivl_Context());
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("ERROR: ephm::FileObserver: Error on file stream for /dev/full: "
              "No space left on device\n",
              err);
    EXPECT_FALSE(observer.isFileLoggingEnabled());
    testing::internal::CaptureStderr();
    // The failure closed the file, so `write` returns before it formats or reports anything.
    observer.publish(makeRecord("dropped silently"), kivl_Context());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(FilterObserverTest, ForwardsWhatTheFilterAccepts)
{
    kivl_TestObserver    downstream;
    ephm::FilterObserver filter(&downstream);
    // No filter has been set yet, and the record is still expected downstream.
    filter.publish(makeRecord("a"), kivl_Context());
    filter.setFilter([](const kivl_Record &r) {
        return std::string(r.fixedFields().message()) != "b";
    });
    filter.publish(makeRecord("b"), kivl_Context());
    filter.publish(makeRecord("c"), kivl_Context(kivl_Transmission::e_TRIGGER, 1, 2));
    EXPECT_EQ(std::vector<std::string>({"a", "c"}), downstream.messages());
    // Index 1 is "c", the second record forwarded, since "b" was held back; its context must
    // arrive unchanged.
    EXPECT_EQ(kivl_Context(kivl_Transmission::e_TRIGGER, 1, 2),
              downstream.publication(1).context);
}

TEST(FormattingObserverTest, DefaultAndCustomFormats)
{
    std::ostringstream         out;
    ephm::FormattingObserver   observer(&out);
    observer.publish(makeRecord("m"), kivl_Context());
    // Unlike the file observer's layout, blanks and not colons separate process from thread and
    // file from line.
    EXPECT_EQ("\n05MAR2026_00:00:00.000000 42 7 WARN f.cpp 9 CAT m \n",
              out.str());
    out.str("");
    observer.setFormatter([](std::ostream &s, const kivl_Record &r) {
        s << '<' << r.fixedFields().message() << '>';
    });
    observer.publish(makeRecord("x"), kivl_Context());
    EXPECT_EQ("<x>", out.str());
    out.str("");
    // A default-constructed format must displace the custom formatter set above, so the first
    // output is expected again.
    observer.setFormat(ephm::FormattingObserver::Format());  // the default
    observer.publish(makeRecord("m"), kivl_Context());
    EXPECT_EQ("\n05MAR2026_00:00:00.000000 42 7 WARN f.cpp 9 CAT m \n",
              out.str());
}

}  // close unnamed namespace

TEST_F(FileObserverTest, OpensForReadAndAppendWithMode0644)
{
    // With a zero mask the file gets exactly the mode passed to open; a mask of 022 would turn
    // 0666 into 0644 and hide the difference. The mask applies to the whole process, so it is put
    // back right after the open.
    const mode_t oldMask = ::umask(0);
    FileObserver observer;
    const std::string name = d_dir + "/modes.log";
    ASSERT_EQ(0, observer.enableFileLogging(name));
    ::umask(oldMask);
    struct stat st;
    ASSERT_EQ(0, ::stat(name.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);

    // Find the observer's descriptor and read its open flags.
    long flags = -1;
    // The observer does not expose its descriptor, so the test looks for it in Linux's /proc,
    // where each open descriptor is a link to its file.
    DIR *fds = ::opendir("/proc/self/fd");
    ASSERT_NE(nullptr, fds);
    while (dirent *e = ::readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminating zero, hence the string built from `n`. For "." and "..",
        // which are not links, it returns -1 and the entry is skipped.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == name) {
            std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
            std::string key;
            while (info >> key) {
                if (key == "flags:") {
                    std::string octal;
                    info >> octal;
                    flags = std::stol(octal, nullptr, 8);
                }
            }
        }
    }
    ::closedir(fds);
    ASSERT_NE(-1, flags);
    // The access mode is a value within O_ACCMODE, not a bit of its own, so it is compared after
    // masking, while the other two flags are tested as bits.
    EXPECT_EQ(O_RDWR, flags & O_ACCMODE);
    EXPECT_NE(0, flags & O_APPEND);
    EXPECT_NE(0, flags & O_CLOEXEC);
}

TEST_F(FileObserverTest, LongHeaderIsCutAtTheBufferEnd)
{
    FileObserver observer;
    const std::string name = d_dir + "/long.log";
    ASSERT_EQ(0, observer.enableFileLogging(name));
    // The text before the file name takes 37 characters, so 218 of the 400 x's fit. The rest of
    // the name, the line number and the blank after it are lost, and the category follows the last
    // x directly: 255 + 7 = 262 characters in all.
    observer.publish(makeRecord("m", kemt::Datetime(2026, 3, 5),
                                std::string(400, 'x')),
                     kivl_Context());
    const std::string text = readFile(name);
    // 255 characters and the terminating zero fill the 256-byte buffer.
    const std::string head = "\n05MAR2026_00:00:00.000000 42:7 WARN ";
    ASSERT_EQ(255u + std::string("CAT m \n").size(), text.size());
    EXPECT_EQ(head, text.substr(0, head.size()));
    EXPECT_EQ(std::string(255 - head.size(), 'x'),
              text.substr(head.size(), 255 - head.size()));
    EXPECT_EQ("CAT m \n", text.substr(255));
}
