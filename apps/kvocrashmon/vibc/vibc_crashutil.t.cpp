/*
 * Exercises the crash facility against real files: the fixture moves the process into a temporary
 * directory, `initialize` then picks that directory, and small helpers plant and inspect files
 * there. The facility is static, so its directory and file names outlive a test. A test that
 * depends on them therefore calls `initialize` itself, after SetUp has changed directory; the
 * file-move test passes full paths and needs no such call.
 */
#include <kvocrashmon/vibc/vibc_crashutil.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kvocrashmon::vibc::CrashUtil;

// A file that cannot be opened reads as an empty string, so a match with a non-empty text also
// proves that the file exists.
std::string readFile(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    // The unnamed stream dies at the end of the statement, which flushes and closes the file
    // before the tested code looks at it.
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string &path)
{
    struct stat status;
    return 0 == ::stat(path.c_str(), &status);
}

void writeCrashmonFields(char *buffer, int size, void *)
{
    // The text carries no newline; the report test searches for "field: test\n", so the log writer
    // has to supply it.
    std::snprintf(buffer, static_cast<std::size_t>(size), "field: test");
}

// Every test works in a fresh current directory, the crash directory.
class CrashUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array, and its name is
        // copied only afterwards.
        char pattern[] = "/tmp/kvocrashmon_crashutil_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        d_directory = pattern;
        ASSERT_NE(nullptr, ::getcwd(d_previous, sizeof d_previous));
        ASSERT_EQ(0, ::chdir(pattern));
    }
    void TearDown() override
    {
        // Leave the directory before deleting it: otherwise the process would stand in a removed
        // directory and the next SetUp's getcwd would fail.
        ASSERT_EQ(0, ::chdir(d_previous));
        std::system(("rm -rf " + d_directory).c_str());
    }
    std::string in(const std::string &name) const { return d_directory + "/" + name; }

    std::string d_directory;
    char        d_previous[4096];
};

TEST_F(CrashUtilTest, InitializeNamesTheFilesAndKeepsTheOldOnes)
{
    writeFile(in("own.log"), "earlier log");
    // Copy 01 is taken, so the backup must choose 02 and leave 01 as it is.
    writeFile(in("own01.log"), "earliest log");
    writeFile(in("own99.dmp"), "dump of a numbered base");
    CrashUtil::initialize("own", "own99");
    EXPECT_EQ(d_directory, CrashUtil::crashDirectory());
    EXPECT_EQ(in("own.log"), CrashUtil::errorLogPath());
    EXPECT_EQ(in("own99.dmp"), CrashUtil::dumpPath());
    EXPECT_FALSE(exists(in("own.log"))) << "moved to the first free copy";
    EXPECT_EQ("earlier log", readFile(in("own02.log")));
    EXPECT_EQ("earliest log", readFile(in("own01.log")));
    EXPECT_EQ("dump of a numbered base", readFile(in("own99.dmp"))) << "a base ending in two digits keeps no copy";
    EXPECT_TRUE(CrashUtil::hasCrashThread());
}

TEST_F(CrashUtilTest, AllNineCopiesShiftAndTheOldestIsGone)
{
    CrashUtil::initialize("setup", "setup");  // the crash directory: here
    // Each copy holds its own number, which makes the shift visible: afterwards full02 holds "copy
    // 1", full09 holds "copy 8", and "copy 9" is gone.
    for (int n = 1; n <= 9; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "full%02d.log", n);
        writeFile(in(name), "copy " + std::to_string(n));
    }
    writeFile(in("full.log"), "current");
    EXPECT_TRUE(CrashUtil::backupExistingFile("full", ".log"));
    EXPECT_FALSE(exists(in("full.log")));
    EXPECT_EQ("current", readFile(in("full01.log")));
    for (int n = 2; n <= 9; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "full%02d.log", n);
        EXPECT_EQ("copy " + std::to_string(n - 1), readFile(in(name))) << name;
    }
    EXPECT_TRUE(CrashUtil::backupExistingFile("absent", ".log")) << "nothing to keep";
}

TEST_F(CrashUtilTest, BackupReportsAFailedFinalMove)
{
    CrashUtil::initialize("setup", "setup");
    for (int n = 1; n <= 9; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "stuck%02d.log", n);
        writeFile(in(name), "copy");
    }
    writeFile(in("stuck.log"), "current");
    // The file cannot leave the folder it is in: the last move fails.
    ::chmod(d_directory.c_str(), 0500);
    // Keep the result instead of checking it here: the directory must be writable again before any
    // exit from the test, or TearDown could not empty it.
    const bool kept = CrashUtil::backupExistingFile("stuck", ".log");
    ::chmod(d_directory.c_str(), 0700);
    if (0 == ::geteuid()) {
        GTEST_SKIP() << "root moves files in a read-only folder";
    }
    EXPECT_FALSE(kept);
    EXPECT_EQ("current", readFile(in("stuck.log")));
}

TEST_F(CrashUtilTest, MoveFileViaTempFileReplacesTheDestination)
{
    writeFile(in("source"), "new");
    writeFile(in("target"), "old");
    // A leftover temporary file must neither block the replacement nor survive it.
    writeFile(in("target.tmp"), "stale");
    EXPECT_TRUE(CrashUtil::MoveFileViaTempFile(in("source").c_str(), in("target").c_str()));
    EXPECT_EQ("new", readFile(in("target")));
    EXPECT_FALSE(exists(in("source")));
    EXPECT_FALSE(exists(in("target.tmp")));

    // A missing source must leave the existing destination untouched.
    EXPECT_FALSE(CrashUtil::MoveFileViaTempFile(in("missing").c_str(), in("target").c_str()));
    EXPECT_EQ("new", readFile(in("target")));
    writeFile(in("plain"), "moved");
    EXPECT_TRUE(CrashUtil::MoveFileViaTempFile(in("plain").c_str(), in("fresh").c_str()));
    EXPECT_EQ("moved", readFile(in("fresh")));
}

TEST_F(CrashUtilTest, CrashReportWritesTheLogThenTheDump)
{
    CrashUtil::initialize("report", "report");
    CrashUtil::addVersionCallback(&writeCrashmonFields, nullptr);
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    // The registers are this thread's real ones, so only the exception itself is made up; its
    // address is the captured instruction pointer.
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.ExceptionCode    = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    EXCEPTION_POINTERS pointers = {&record, &context};
    CrashUtil::writeCrashReport(&pointers, static_cast<DWORD>(::gettid()));

    const std::string log = readFile(in("report.log"));
    EXPECT_NE(std::string::npos, log.find("Exception number: C0000005 (access_violation).")) << log;
    const std::size_t version = log.find("Calling version callback 0x");
    const std::size_t field   = log.find("field: test\n");
    const std::size_t details = log.find("Virtual Used:");
    EXPECT_NE(std::string::npos, version);
    EXPECT_LT(version, field);
    EXPECT_LT(field, details) << "the version texts come between the preamble and the details";
    // A minidump file begins with the signature "MDMP".
    EXPECT_EQ("MDMP", readFile(in("report.dmp")).substr(0, 4));
}

TEST_F(CrashUtilTest, ReserveAndRecordAreOnce)
{
    CrashUtil::initialize("once", "once");
    EXPECT_TRUE(CrashUtil::releaseReserve());
    EXPECT_FALSE(CrashUtil::releaseReserve()) << "given back once";
}

}  // namespace
