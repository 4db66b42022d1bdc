/*
 * Runs Housekeeping on real files in a temporary directory that becomes the current one, because
 * the scan and the deletions work relative to it. File times are set by hand, so the order by age
 * does not depend on how fast the files are made. The crash-file list outlives a test, so the
 * fixture clears it before and after each one.
 */
#include <kvocrashmon/crashmon/crashmon_housekeeping.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using kvocrashmon::crashmon::CrashFiles;
using kvocrashmon::crashmon::Housekeeping;

// True for directories too, which the check of "crash-dir.log" needs.
bool fileExists(const std::string &path)
{
    struct stat status;
    return 0 == ::stat(path.c_str(), &status);
}

// Makes `name` with a last-write time `seconds` after an epoch.
void makeFile(const std::string &name, long seconds)
{
    // The unnamed stream is closed at the end of this statement, so the write is over before the
    // file time is set below; a later write would change the time again.
    std::ofstream(name) << name;
    // The first value is the access time and the second the last-write time, the one the scan
    // reads.
    const struct timeval times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
    ::utimes(name.c_str(), times);
}

class HousekeepingTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kvocrashmon_housekeeping_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_directory = pattern;
        ASSERT_NE(nullptr, ::getcwd(d_previous, sizeof d_previous));
        ASSERT_EQ(0, ::chdir(pattern));
        Housekeeping::clearCrashFiles();
    }
    void TearDown() override
    {
        Housekeeping::clearCrashFiles();
        // The process goes back before the directory under it is removed.
        ASSERT_EQ(0, ::chdir(d_previous));
        std::system(("rm -rf " + d_directory).c_str());
    }
    std::string d_directory;
    char        d_previous[4096];
};

TEST_F(HousekeepingTest, NameRules)
{
    // The base name and kind are compared only for names that are taken, as a refused name leaves
    // both outputs unset. The byte 0xC7 differs from 'G' only in its top bit and must not pass for
    // it.
    struct Case {
        const char *name;
        bool        taken;
        const char *base;
        bool        isLog;
    } const cases[] = {
        {"crash-a-1.log", true, "crash-a-1", true},
        {"crash-a-1.LOG", true, "crash-a-1", true},
        {"crash-a.b.Dmp", true, "crash-a.b", false},
        {"crash-a.txt", false, "", false},
        {"crash-a", false, "", false},
        {".log", false, "", false},
        {"crash-a.log.bak", false, "", false},
        {"crash-a.lo\xC7", false, "", false},
    };
    for (const Case &c : cases) {
        std::string_view base;
        bool             isLog = false;
        EXPECT_EQ(c.taken, Housekeeping::classifyCrashFileName(c.name, &base, &isLog)) << c.name;
        if (c.taken) {
            EXPECT_EQ(c.base, base) << c.name;
            EXPECT_EQ(c.isLog, isLog) << c.name;
        }
    }
}

TEST_F(HousekeepingTest, ThirtyFiveSetsLoseTheFiveOldest)
{
    for (int i = 0; i < 35; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "crash-app-%02d", i);
        // Sets are 10 seconds apart and a dump is one second younger than its log, so the time of
        // each set is that of its log.
        makeFile(std::string(base) + ".log", i * 10);
        if (i != 1) {
            makeFile(std::string(base) + ".dmp", i * 10 + 1);  // set 1 has only its log
        }
    }
    makeFile("crash-app-00.txt", 0);   // another ending: ignored
    makeFile("other-00.log", 0);       // not "crash-*": ignored
    ::mkdir("crash-dir.log", 0700);    // a directory paired like a file
    // Earlier than the base time used by makeFile, which puts the directory at the front of the
    // list.
    const struct timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimes("crash-dir.log", old);    // the oldest set of all

    Housekeeping::collectCrashFiles();
    // The 35 sets and the directory.
    ASSERT_EQ(36u, Housekeeping::crashFiles().size());
    EXPECT_EQ("crash-dir.log", Housekeeping::crashFiles().front().errorLog);
    EXPECT_EQ("", Housekeeping::crashFiles().front().dump);
    // Index 0 is the directory and index 1 set 00, so set 01 is at index 2; its dump name is empty
    // as no such file was made.
    EXPECT_EQ("crash-app-01.log", Housekeeping::crashFiles()[2].errorLog);
    EXPECT_EQ("", Housekeeping::crashFiles()[2].dump);

    Housekeeping::deleteOldCrashFiles();
    // Six of the 36 sets are dropped: the directory, whose deletion fails, and sets 00 to 04.
    EXPECT_EQ(30u, Housekeeping::crashFiles().size());
    EXPECT_TRUE(fileExists("crash-dir.log")) << "a directory is not deleted as a file";
    for (int i = 0; i < 5; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "crash-app-%02d", i);
        EXPECT_FALSE(fileExists(std::string(base) + ".log")) << base;
        EXPECT_FALSE(fileExists(std::string(base) + ".dmp")) << base;
    }
    EXPECT_TRUE(fileExists("crash-app-05.log"));
    EXPECT_TRUE(fileExists("crash-app-00.txt"));
    EXPECT_TRUE(fileExists("other-00.log"));
    EXPECT_EQ("crash-app-05.log", Housekeeping::crashFiles().front().errorLog);
}

TEST_F(HousekeepingTest, TrackingAppendsAndPrunes)
{
    Housekeeping::collectCrashFiles();  // nothing here: the list stays
    EXPECT_TRUE(Housekeeping::crashFiles().empty());
    // Thirty pairs of empty names fill the list to its limit without any file to delete.
    for (int i = 0; i < 30; ++i) {
        Housekeeping::trackCrashFiles("", "");
    }
    makeFile("crash-new.log", 0);
    makeFile("crash-new.dmp", 0);
    // The 31st set pushes out one empty pair from the front, while the new files at the back are
    // kept.
    Housekeeping::trackCrashFiles("crash-new.log", "crash-new.dmp");
    EXPECT_EQ(30u, Housekeeping::crashFiles().size()) << "one empty pair dropped";
    EXPECT_EQ("crash-new.log", Housekeeping::crashFiles().back().errorLog);
    EXPECT_TRUE(fileExists("crash-new.dmp"));
}

TEST_F(HousekeepingTest, TwelveLogFilesKeepTheTenNewest)
{
    for (int day = 1; day <= 12; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "kvocrashmon.202612%02d.log", day);
        // Name and file time both grow with the day, so the ten newest are days 03 to 12 by either
        // measure.
        makeFile(name, day);
    }
    // The pattern is an absolute path here; %Y%M%D stands where the names have digits such as
    // 20261203.
    Housekeeping::deleteOldLogFiles((d_directory + "/kvocrashmon.%Y%M%D.log").c_str());
    EXPECT_FALSE(fileExists("kvocrashmon.20261201.log"));
    EXPECT_FALSE(fileExists("kvocrashmon.20261202.log"));
    EXPECT_TRUE(fileExists("kvocrashmon.20261203.log"));
    EXPECT_TRUE(fileExists("kvocrashmon.20261212.log"));
}

}  // namespace
