/*
 * Runs the dump file functions against real files in a temporary directory and checks both the
 * results on disk and the log records. Each test that touches the disk sets up a log capture and a
 * directory of its own, which their destructors take down again. Since file names carry the
 * current second and pruning depends on age, the tests bracket calls with clock readings and set
 * modification times by hand instead of sleeping.
 */
#include <moxst_orvsutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/moxst_orvsutil_XXXXXX";
        path        = ::mkdtemp(name);
    }
    // Runs also when a failed ASSERT leaves the test early, so the tree is removed either way.
    ~TempDir() { fs::remove_all(path); }
};

struct Logs {
    // Declared before the manager, which is given its address, so that it is destroyed after the
    // manager. A test has to create Logs before the calls whose records it wants to see.
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration config;
    std::unique_ptr<kivl_LoggerManager> manager;
    Logs()
    {
        // Successful writes and deletions are logged at TRACE, so the thresholds have to go down
        // to that level for the tests to see them.
        config.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        manager = std::make_unique<kivl_LoggerManager>(&observer, config);
    }
    std::vector<std::pair<int, std::string>> mine() const
    {
        std::vector<std::pair<int, std::string>> result;
        for (const auto &p : observer.publications()) {
            // Records of other categories are dropped, which lets the tests compare exact record
            // counts.
            if (p.category == "MOXST.ORVSUTIL") {
                result.emplace_back(p.severity, p.message);
            }
        }
        return result;
    }
};

long long nowSeconds()
{
    return static_cast<long long>(kyrs::SystemTime::nowRealtimeClock().seconds());
}

std::string read(const std::string &path)
{
    std::ifstream     in(path, std::ios_base::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void touch(const std::string &path, long long secondsAgo)
{
    // Uses the same clock as the code under test, so ages agree with its cutoff. The path must
    // exist already, as utimensat creates nothing.
    const long long when = nowSeconds() - secondsAgo;
    timespec        times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

TEST(MoxstOrvsUtil, FileNamesCarryTheDirectoryAsGiven)
{
    // The second may change during the call, so the stamp is compared with readings taken on both
    // sides of it.
    const long long before = nowSeconds();
    std::string     name;
    moxst::OrvsUtil::makeDumpFileName(&name, "/d/", "a", "b", "c");
    const long long after = nowSeconds();
    EXPECT_TRUE(name == "/d/b_c_orvs_stats_a." + std::to_string(before) ||
                name == "/d/b_c_orvs_stats_a." + std::to_string(after))
        << name;

    moxst::OrvsUtil::makeDumpFileName(&name, "rel", "", "x", "y");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // stamp is left out of the comparison, and the empty first part leaves "_." behind.
    EXPECT_EQ(0u, name.rfind("relx_y_orvs_stats_.", 0)) << name;
}

TEST(MoxstOrvsUtil, WritesThroughTheWriterIntoNewDirectories)
{
    Logs              logs;
    TempDir           temp;
    // Neither "one" nor "two" exists yet, so the open can succeed only if writeDumpFile makes both
    // levels.
    const std::string directory = temp.path + "/one/two/";

    int  calls  = 0;
    const long long before = nowSeconds();
    EXPECT_EQ(0, moxst::OrvsUtil::writeDumpFile(directory, "host", "app", "daily",
                                                [&calls](std::ostream &out) {
                                                    ++calls;
                                                    out << "a\nb\n";
                                                }));
    const long long after = nowSeconds();
    EXPECT_EQ(1, calls);

    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(directory)) {
        files.push_back(entry.path().string());
    }
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(files[0] == directory + "app_daily_orvs_stats_host." + std::to_string(before) ||
                files[0] == directory + "app_daily_orvs_stats_host." + std::to_string(after))
        << files[0];
    EXPECT_EQ("a\nb\n", read(files[0]));

    const auto records = logs.mine();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(kivl_Severity::e_TRACE, records[0].first);
    EXPECT_EQ("Generated ORVS dump file " + files[0], records[0].second);

    // The same parts in the same second replace the file.
    std::string name;
    moxst::OrvsUtil::makeDumpFileName(&name, directory, "host", "app", "daily");
    // The replacement can be checked only if the second has not changed. Equal names before and
    // after the write prove that it went to the same file; otherwise the check is skipped.
    if (name == files[0]) {
        moxst::OrvsUtil::writeDumpFile(directory, "host", "app", "daily",
                                       [](std::ostream &out) { out << "second"; });
        std::string again;
        moxst::OrvsUtil::makeDumpFileName(&again, directory, "host", "app", "daily");
        if (again == name) {
            EXPECT_EQ("second", read(name));
        }
    }
}

TEST(MoxstOrvsUtil, RefusedAndUnopenableFilesNeverReachTheWriter)
{
    Logs    logs;
    TempDir temp;
    // A regular file whose name the last row uses as a directory, so the path below it cannot be
    // made or opened.
    std::ofstream(temp.path + "/plain") << "x";

    // The first three rows fail the check of the name parts, one part each; the last passes it and
    // fails at the open.
    const struct {
        std::string directory;
        const char *a;
        const char *b;
        const char *c;
    } rows[] = {
        {temp.path + "/", "../escape", "b", "c"},
        {temp.path + "/", "a", "sub/b", "c"},
        {temp.path + "/", "a", "b", "..\\c"},
        {temp.path + "/plain/", "a", "b", "c"},  // a file where a directory should be
    };
    for (const auto &row : rows) {
        bool called = false;
        EXPECT_EQ(-1, moxst::OrvsUtil::writeDumpFile(row.directory, row.a, row.b, row.c,
                                                     [&called](std::ostream &) {
                                                         called = true;
                                                     }));
        EXPECT_FALSE(called);
    }
    int entries = 0;
    for (const auto &entry : fs::recursive_directory_iterator(temp.path)) {
        (void)entry;
        ++entries;
    }
    // Only "plain" is left: the refused calls made neither files nor directories.
    EXPECT_EQ(1, entries);
    EXPECT_FALSE(fs::exists("/tmp/escape"));

    const auto records = logs.mine();
    ASSERT_EQ(4u, records.size());
    for (const auto &record : records) {
        EXPECT_EQ(kivl_Severity::e_WARN, record.first);
    }
    // Records come in row order, so index 3 is the failed open. Only the start is compared because
    // the name ends in a time stamp.
    EXPECT_EQ(0u, records[3].second.rfind("Error opening ORVS dump file " + temp.path +
                                              "/plain/b_c_orvs_stats_a.",
                                          0))
        << records[3].second;
}

TEST(MoxstOrvsUtil, CleanupDeletesByAgeAndGoesOnPastFailures)
{
    Logs              logs;
    TempDir           temp;
    const std::string d = temp.path + "/";
    for (const char *name : {"s_old1", "s_old2", "s_new", "other_old"}) {
        std::ofstream(d + name) << "x";
    }
    fs::create_directory(d + "s_emptydir");
    fs::create_directory(d + "s_fulldir");
    // Has to come before the touch calls: adding an entry sets the directory's modification time
    // to now, which would make s_fulldir too young to be picked.
    std::ofstream(d + "s_fulldir/inner") << "x";
    touch(d + "s_old1", 100);
    touch(d + "s_old2", 3600);
    touch(d + "s_new", 10);
    touch(d + "other_old", 3600);
    touch(d + "s_emptydir", 100);
    touch(d + "s_fulldir", 100);

    // Five paths match. s_new is only 10 seconds old and stays; of the four older than 50 seconds,
    // s_fulldir cannot be removed because it is not empty, which gives the 1. other_old is old
    // enough but does not match the pattern.
    EXPECT_EQ(1, moxst::OrvsUtil::cleanupOldFiles((d + "s_*").c_str(), 50));
    EXPECT_FALSE(fs::exists(d + "s_old1"));
    EXPECT_FALSE(fs::exists(d + "s_old2"));
    EXPECT_FALSE(fs::exists(d + "s_emptydir"));
    EXPECT_TRUE(fs::exists(d + "s_new"));
    EXPECT_TRUE(fs::exists(d + "other_old"));
    EXPECT_TRUE(fs::exists(d + "s_fulldir/inner"));

    int traces = 0;
    int warns  = 0;
    for (const auto &record : logs.mine()) {
        if (record.first == kivl_Severity::e_TRACE) {
            ++traces;
            EXPECT_EQ(0u, record.second.rfind("Deleted old ORVS dump file " + d + "s_", 0));
        }
        else {
            ++warns;
            EXPECT_EQ("Error deleting old ORVS dump file.  Filename: " + d +
                          "s_fulldir, Ret: 1",
                      record.second);
        }
    }
    // One each for s_old1, s_old2 and s_emptydir.
    EXPECT_EQ(3, traces);
    EXPECT_EQ(1, warns);

    // Age 0 takes every match written before the call.
    touch(d + "s_new", 1);
    // The 1 is s_fulldir again, still there and still not empty; s_new is now a second old and is
    // deleted.
    EXPECT_EQ(1, moxst::OrvsUtil::cleanupOldFiles((d + "s_*").c_str(), 0));
    EXPECT_FALSE(fs::exists(d + "s_new"));
    // A pattern without matches is no failure.
    EXPECT_EQ(0, moxst::OrvsUtil::cleanupOldFiles((d + "none_*").c_str(), 0));
}

}  // namespace
