/*
 * Checks konsu_FileUtil against real files in a temporary directory that is made before each test
 * and removed afterwards. Tests build their tree with the fixture's helpers, call the utility with
 * absolute paths and compare names, result codes or times. Matches are sorted before comparison,
 * since the order in which a directory lists its entries is not fixed. One test changes the
 * working directory of the process and has to put it back.
 */
#include <konsu_fileutil.h>

#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test its own empty directory. Helper arguments are relative to it, and path() turns
// them into full paths.
class FileUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A TMPDIR that is unset or empty falls back to /tmp.
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp")
                          + "/konsu_fileutil.XXXXXX";
        // mkdtemp overwrites the six X's in place, so it needs the string's writable buffer, and
        // d_dir can only be set after it has succeeded.
        ASSERT_NE(nullptr, ::mkdtemp(templ.data())) << std::strerror(errno);
        d_dir = templ;
    }
    void TearDown() override
    {
        // The overload with an error code reports failure without throwing, so a failed cleanup
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(d_dir, ignored);
    }
    std::string path(const std::string &relative) const
    {
        return d_dir + "/" + relative;
    }
    void touch(const std::string &relative) const
    {
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk when the helper returns.
        std::ofstream(path(relative)) << "x";
    }
    void mkdir(const std::string &relative) const
    {
        // The leading :: is required, since the member of the same name hides the system call
        // here.
        ASSERT_EQ(0, ::mkdir(path(relative).c_str(), 0777)) << relative;
    }
    std::string d_dir;
};

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(FileUtilTest, CollectMatches)
{
    mkdir("dir");
    touch("dir/a.log");
    touch("dir/b.log");
    touch("dir/c.txt");
    // The brackets are part of the name. Read as a character class, the pattern "dir/[x].log"
    // would look for "x.log" and miss this file.
    touch("dir/[x].log");
    mkdir("dir/sub1");
    mkdir("dir/sub2");
    mkdir("dir/other");
    // Only sub1 receives x.txt, so the expected "dir/sub2/x.txt" below names a path that does not
    // exist.
    touch("dir/sub1/x.txt");

    struct Case {
        // Printed on failure to lead back to the row in the table.
        int                      line;
        std::string              pattern;
        std::vector<std::string> expected;   // relative to the folder
    } cases[] = {
        {__LINE__, "dir/*.log", {"dir/[x].log", "dir/a.log", "dir/b.log"}},
        {__LINE__, "dir/?.log", {"dir/a.log", "dir/b.log"}},
        {__LINE__, "dir/[x].log", {"dir/[x].log"}},   // '[' is literal
        {__LINE__, "dir/A.log", {}},                  // case-sensitive
        {__LINE__, "dir/*", {"dir/[x].log", "dir/a.log", "dir/b.log",
                             "dir/c.txt", "dir/other", "dir/sub1",
                             "dir/sub2"}},            // never "." or ".."
        // Literal components after a wildcard are appended unchecked.
        {__LINE__, "dir/sub*/x.txt", {"dir/sub1/x.txt", "dir/sub2/x.txt"}},
        {__LINE__, "di?/sub1/*.txt", {"dir/sub1/x.txt"}},
        {__LINE__, "dir/nothing*", {}},
        {__LINE__, "missing/*.log", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> expected;
        for (const std::string &e : c.expected) {
            expected.push_back(path(e));
        }
        // The old entry must vanish even when nothing matches, which shows that the result is
        // cleared and not appended to.
        std::vector<std::string> result = {"stale"};
        konsu_FileUtil::collectMatches(&result, path(c.pattern).c_str());
        EXPECT_EQ(expected, sorted(result)) << "line " << c.line;

        std::vector<std::string> visited;
        konsu_FileUtil::forEachMatch(path(c.pattern).c_str(),
                                     [&](const char *p) {
                                         visited.push_back(p);
                                     });
        EXPECT_EQ(expected, sorted(visited)) << "line " << c.line;
    }
}

TEST_F(FileUtilTest, PatternsWithoutDirectoryOrLeaf)
{
    touch("one.txt");
    touch("two.txt");
    touch("three.dat");
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the results are checked.
    char saved[4096];
    ASSERT_NE(nullptr, ::getcwd(saved, sizeof saved));
    ASSERT_EQ(0, ::chdir(d_dir.c_str()));
    std::vector<std::string> result;
    konsu_FileUtil::collectMatches(&result, "*.txt");
    ASSERT_EQ(0, ::chdir(saved));
    EXPECT_EQ((std::vector<std::string>{"one.txt", "two.txt"}),
              sorted(result)) << "bare names from the working directory";

    // The result still holds two names when the loop begins, so an empty vector also proves that
    // it was cleared.
    for (const char *pattern : {"", "/", "//"}) {
        konsu_FileUtil::collectMatches(&result, pattern);
        EXPECT_TRUE(result.empty()) << "'" << pattern << "'";
    }
}

TEST_F(FileUtilTest, EmptyVisitorThrowsAtTheFirstMatch)
{
    touch("a.txt");
    konsu_FileUtil::Visitor empty;
    // With no match the visitor is never called, so an empty one does no harm until a path has to
    // be reported.
    EXPECT_NO_THROW(konsu_FileUtil::forEachMatch(path("*.none").c_str(),
                                                 empty));
    EXPECT_THROW(konsu_FileUtil::forEachMatch(path("*.txt").c_str(), empty),
                 std::bad_function_call);
}

TEST_F(FileUtilTest, MakeParentDirectories)
{
    EXPECT_EQ(0, konsu_FileUtil::makeParentDirectories(
                                          path("a/b/file.txt").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(path("a")));
    EXPECT_TRUE(std::filesystem::is_directory(path("a/b")));
    EXPECT_FALSE(std::filesystem::exists(path("a/b/file.txt")))
        << "the last component is never created";

    // Now the full path exists, and the call must still return 0.
    touch("a/b/file.txt");
    EXPECT_EQ(0, konsu_FileUtil::makeParentDirectories(
                                          path("a/b/file.txt").c_str()));

    // A file where a directory should go: the creation fails.
    touch("plain");
    // "plain" is a regular file, so no directory "plain/c" can be made below it.
    EXPECT_EQ(-1, konsu_FileUtil::makeParentDirectories(
                                          path("plain/c/file.txt").c_str()));
}

TEST_F(FileUtilTest, CurrentDirectory)
{
    char expected[4096];
    ASSERT_NE(nullptr, ::getcwd(expected, sizeof expected));
    std::string result;
    EXPECT_EQ(0, konsu_FileUtil::currentDirectory(&result));
    EXPECT_EQ(expected, result);
}

TEST_F(FileUtilTest, LastModified)
{
    // A recognisable time that no file here carries; it must survive the failed call unchanged.
    const kemt::Datetime sentinel(2001, 2, 3, 4, 5, 6);
    kemt::Datetime       result = sentinel;
    EXPECT_EQ(-1, konsu_FileUtil::lastModified(&result,
                                               path("missing").c_str()));
    EXPECT_EQ(sentinel, result);

    touch("stamped.log");
    // 2020-05-06T07:08:09.250Z
    struct timespec times[2];
    // Index 0 is the access time and index 1 the modification time. The 250000000 nanoseconds
    // become the 250 milliseconds expected below.
    times[0].tv_sec = times[1].tv_sec = 1588748889;
    times[0].tv_nsec = times[1].tv_nsec = 250000000;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("stamped.log").c_str(), times,
                             0));
    EXPECT_EQ(0, konsu_FileUtil::lastModified(&result,
                                              path("stamped.log").c_str()));
    EXPECT_EQ(kemt::Datetime(2020, 5, 6, 7, 8, 9, 250), result);

    // Reset so that the second call has to write the time itself instead of passing on the value
    // left by the first.
    result = sentinel;
    EXPECT_EQ(0, konsu_FileUtil::lastModified(&result,
                                              path("stamp*.log").c_str()))
        << "a wildcard leaf takes the first match";
    EXPECT_EQ(kemt::Datetime(2020, 5, 6, 7, 8, 9, 250), result);
}

}  // close unnamed namespace
