/*
 * Checks the path helpers as pure string functions and the filesystem helpers against real files
 * in a temporary folder. The path tests walk tables of inputs and expected results, where
 * backslash and slash both count as separators. The filesystem tests share a fixture that makes a
 * new folder for each test and swaps the sleep function for a counting one, so retries can be
 * counted without waiting. Failure cases also check that outputs or files stay as they were.
 * Set-up calls the standard library or POSIX directly, so a helper is not used to prepare its own
 * test.
 */
#include <kvocrashmon/kems/kems_filesystemutil.h>

#include <kemt_datetime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kvocrashmon::kems::FilesystemUtil;
using kvocrashmon::kems::PathUtil;

// The root takes in the separators that follow it. In \\srv\share\\x that is 2 + 3 + 1 + 5 = 11
// for the share, plus two separators, giving 13. In \\?\UNC\srv\share\x the prefix is 8, srv ends
// at 11, share at 17 and the separator makes 18. The //?/C:/x row gives 2, not 7: the long-path
// prefix counts only when written with backslashes.
TEST(PathUtilTest, RootLength)
{
    const struct {
        const char *path;
        int         length;
    } cases[] = {
        {"", 0},
        {"C:", 2},
        {"C:\\x", 3},
        {"C:\\/x", 4},
        {"c:dir", 2},
        {"\\dir", 1},
        {"/dir", 1},
        {"//", 2},
        {"\\\\srv", 5},
        {"\\\\srv\\share", 11},
        {"//srv/share/dir", 12},
        {"\\\\srv\\share\\\\x", 13},
        {"\\\\?\\C:\\x", 7},
        {"\\\\?\\UNC\\srv\\share\\x", 18},
        {"\\\\?\\UNC\\srv", 11},
        {"//?/C:/x", 2},
        {"\\\\?\\x", 2},
        {"dir/sub", 0},
        {"1:x", 0},
        {"a", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.length, PathUtil::rootLength(c.path)) << c.path;
    }
}

TEST(PathUtilTest, LeafAndDirectory)
{
    // "-" for no leaf: every operation then fails and changes nothing.
    const struct {
        const char *path;
        const char *leaf;
        const char *directory;
        const char *popped;
    } cases[] = {
        {"a\\b\\c", "c", "a\\b", "a\\b"},
        {"a/b\\\\", "b", "a", "a"},
        {"a\\b\\\\", "b", "a", "a"},
        {"C:\\a", "a", "C:\\", "C:\\"},
        {"C:a", "a", "C:", "C:"},
        {"a", "a", "", ""},
        {"/var/log/x.log", "x.log", "/var/log", "/var/log"},
        {"/x", "x", "/", "/"},
        {"\\\\srv\\share\\f", "f", "\\\\srv\\share\\", "\\\\srv\\share\\"},
        {"a\\\\b", "b", "a\\", "a\\"},
        {"C:\\", "-", "-", "-"},
        {"\\\\srv\\share", "-", "-", "-"},
        {"", "-", "-", "-"},
        {"///", "-", "-", "-"},
    };
    for (const auto &c : cases) {
        const bool  has = std::string("-") != c.leaf;
        // The outputs start with a marker text, so a failing call that clears or partly fills its
        // output is caught.
        std::string leaf = "unchanged", directory = "unchanged", popped = c.path;
        EXPECT_EQ(has, PathUtil::hasLeaf(c.path)) << c.path;
        // The overload that takes a root length must agree with the one that works it out itself.
        EXPECT_EQ(has, PathUtil::hasLeaf(c.path, PathUtil::rootLength(c.path))) << c.path;
        EXPECT_EQ(has ? 0 : -1, PathUtil::getLeaf(&leaf, c.path)) << c.path;
        EXPECT_EQ(has ? 0 : -1, PathUtil::getDirectory(&directory, c.path)) << c.path;
        EXPECT_EQ(has ? 0 : -1, PathUtil::popLeaf(&popped)) << c.path;
        EXPECT_EQ(has ? c.leaf : "unchanged", leaf) << c.path;
        EXPECT_EQ(has ? c.directory : "unchanged", directory) << c.path;
        EXPECT_EQ(has ? c.popped : c.path, popped) << c.path;
    }
}

// Covers the two ways to join. The checked one trims trailing separators from both sides and
// refuses a segment that has a root of its own; the raw one appends what it is given.
TEST(PathUtilTest, Joins)
{
    // joinIfRelative; "-" for a refused segment (the path unchanged).
    const struct {
        const char *path;
        const char *segment;
        const char *joined;
    } relative[] = {
        {"C:\\logs\\", "sub/", "C:\\logs/sub"},
        {"", "a.log", "a.log"},
        {"C:", "x", "C:/x"},
        {"\\", "x", "\\x"},
        {"///", "x", "/x"},
        {"/var/log", "Halvorn", "/var/log/Halvorn"},
        {"a", "", "a"},
        {"a//", "", "a"},
        {"a", "\\x", "-"},
        {"a", "/x", "-"},
        {"a", "D:x", "-"},
        {"a", "\\\\srv\\s", "-"},
    };
    for (const auto &c : relative) {
        const bool  refused = std::string("-") == c.joined;
        std::string path    = c.path;
        EXPECT_EQ(refused ? -1 : 0, PathUtil::joinIfRelative(&path, c.segment)) << c.path << " + " << c.segment;
        EXPECT_EQ(refused ? c.path : c.joined, path) << c.path << " + " << c.segment;
    }

    // joinRaw keeps the path's trailing separators; an empty segment
    // changes nothing.
    const struct {
        const char *path;
        const char *segment;
        const char *joined;
    } raw[] = {
        {"a\\b", "c", "a\\b/c"},
        {"a\\b\\", "c", "a\\b\\/c"},
        {"C:", "x", "C:/x"},
        {"C:\\", "x", "C:\\x"},
        {"", "x", "x"},
        {"a\\b", "", "a\\b"},
    };
    for (const auto &c : raw) {
        std::string path = c.path;
        PathUtil::joinRaw(&path, c.segment);
        EXPECT_EQ(c.joined, path) << c.path << " + " << c.segment;
    }
    std::string path = "dir";
    // An explicit length cuts the segment, here to its first 8 characters, file.log; a length of
    // -1, used below, takes the whole text.
    PathUtil::joinRaw(&path, "file.logXYZ", 8);
    EXPECT_EQ("dir/file.log", path);
    PathUtil::joinRaw(&path, "z", -1);
    EXPECT_EQ("dir/file.log/z", path);

    // A segment taken from the path itself.
    std::string self  = "logs/sub/";
    std::string other = "logs/sub/";
    // The segment views the buffer of the string being changed, so the join must not trim or
    // regrow the path in a way that spoils the view before it is copied. The second call uses an
    // independent string and gives the result to compare with.
    EXPECT_EQ(0, PathUtil::joinIfRelative(&self, std::string_view(self).substr(0, 4)));
    EXPECT_EQ(0, PathUtil::joinIfRelative(&other, std::string("logs")));
    EXPECT_EQ(other, self);
    EXPECT_EQ("logs/sub/logs", self);
}

// Shared by the fixture and countingSleep; SetUp sets it back to zero, so counts do not leak from
// one test to the next.
int s_sleeps = 0;

// Stands in for the real pause and returns at once. It also pins the length of each pause: five
// real ones would cost 5 * 500 = 2500 ms.
void countingSleep(int milliseconds)
{
    EXPECT_EQ(500, milliseconds);
    ++s_sleeps;
}

// A fresh folder for each test.
class FilesystemUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. The six X characters must end the string,
        // because mkdtemp overwrites them in place with a unique suffix.
        d_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvocrashmon_kems.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(d_dir.data()));
        s_sleeps  = 0;
        // The previous function is kept so that TearDown can put it back; the setting is global
        // and would otherwise reach later tests.
        d_sleep   = FilesystemUtil::setSleepFunction(&countingSleep);
    }

    void TearDown() override
    {
        FilesystemUtil::setSleepFunction(d_sleep);
        std::filesystem::remove_all(d_dir);
    }

    std::string path(const std::string &name) const { return d_dir + "/" + name; }

    void makeFile(const std::string &name, const std::string &text = "")
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk when
        // the method returns. The parent folder must exist already.
        std::ofstream(path(name)) << text;
    }

    void makeDirectory(const std::string &name) { std::filesystem::create_directories(path(name)); }

    // Runs a search and returns its matches sorted, since directory order is unspecified. The
    // expected return code is the number of matches, or 0 for none.
    std::vector<std::string> find(const std::string &pattern, int expectedRc)
    {
        // The old entry must be gone afterwards, even when nothing matches, which shows that the
        // search replaces the vector and does not append to it.
        std::vector<std::string> result = {"stale"};
        EXPECT_EQ(expectedRc, FilesystemUtil::findMatchingPaths(&result, pattern)) << pattern;
        std::sort(result.begin(), result.end());
        return result;
    }

    std::string                   d_dir;
    FilesystemUtil::SleepFunction d_sleep = nullptr;
};

TEST_F(FilesystemUtilTest, ExistsRemoveAndDirectories)
{
    makeFile("f");
    makeDirectory("d");
    makeDirectory("full/inner");
    EXPECT_TRUE(FilesystemUtil::exists(path("f")));
    EXPECT_FALSE(FilesystemUtil::isDirectory(path("f")));
    EXPECT_TRUE(FilesystemUtil::isDirectory(path("d")));
    EXPECT_FALSE(FilesystemUtil::exists(path("missing")));

    // A folder that is not empty is worth retrying, as its contents may be on their way out; a
    // missing one fails at the first attempt, without a sleep.
    EXPECT_EQ(-1, FilesystemUtil::removeEmptyDirectory(path("full")));
    EXPECT_EQ(5, s_sleeps) << "five attempts, a sleep after each";
    s_sleeps = 0;
    EXPECT_EQ(-1, FilesystemUtil::removeEmptyDirectory(path("missing")));
    EXPECT_EQ(0, s_sleeps) << "one attempt";
    // The general remove is not recursive: a folder with contents fails and keeps them.
    EXPECT_EQ(-1, FilesystemUtil::remove(path("full")));
    EXPECT_TRUE(FilesystemUtil::isDirectory(path("full/inner")));

    EXPECT_EQ(0, FilesystemUtil::remove(path("f")));
    EXPECT_EQ(0, FilesystemUtil::remove(path("d")));
    EXPECT_FALSE(FilesystemUtil::exists(path("f")));
    EXPECT_FALSE(FilesystemUtil::exists(path("d")));
    EXPECT_EQ(-1, FilesystemUtil::removeFile(path("f")));
    EXPECT_EQ(-1, FilesystemUtil::removeFile(path("full")));

    // A link to a directory is removed as a link.
    ASSERT_EQ(0, ::symlink(path("full").c_str(), path("link").c_str()));
    // The directory check follows the link, while remove must not: the target is not empty, so
    // treating the link as a folder would fail.
    EXPECT_TRUE(FilesystemUtil::isDirectory(path("link")));
    EXPECT_EQ(0, FilesystemUtil::remove(path("link")));
    EXPECT_TRUE(FilesystemUtil::isDirectory(path("full")));
}

TEST_F(FilesystemUtilTest, OpenAppendsAndNeverTruncates)
{
    makeFile("log", "old\n");
    const FilesystemUtil::FileDescriptor fd = FilesystemUtil::open(path("log"));
    ASSERT_NE(FilesystemUtil::k_INVALID_FD, fd);
    // Moving to the start does not affect where the write lands: append mode puts it at the end,
    // so old text survives.
    EXPECT_EQ(0, FilesystemUtil::seek(fd, 0, FilesystemUtil::e_SEEK_FROM_BEGINNING));
    ASSERT_EQ(4, ::write(fd, "new\n", 4));
    // Seek returns the resulting offset: 4 old bytes plus 4 new ones make 8, and two back from the
    // end is 6.
    EXPECT_EQ(8, FilesystemUtil::seek(fd, 0, FilesystemUtil::e_SEEK_FROM_CURRENT));
    EXPECT_EQ(6, FilesystemUtil::seek(fd, -2, FilesystemUtil::e_SEEK_FROM_END));
    char first[3] = {};
    EXPECT_EQ(0, FilesystemUtil::seek(fd, 0, FilesystemUtil::e_SEEK_FROM_BEGINNING));
    EXPECT_EQ(3, ::read(fd, first, 3)) << "opened for reading too";
    EXPECT_EQ(std::string("old"), std::string(first, 3));
    // A target before the start of the file and an unknown origin both fail with -1.
    EXPECT_EQ(-1, FilesystemUtil::seek(fd, -1, FilesystemUtil::e_SEEK_FROM_BEGINNING));
    EXPECT_EQ(-1, FilesystemUtil::seek(fd, 0, 3));
    ::close(fd);
    std::ostringstream text;
    text << std::ifstream(path("log")).rdbuf();
    EXPECT_EQ("old\nnew\n", text.str());

    const FilesystemUtil::FileDescriptor created = FilesystemUtil::open(path("fresh"));
    EXPECT_NE(FilesystemUtil::k_INVALID_FD, created);
    ::close(created);
    EXPECT_TRUE(FilesystemUtil::exists(path("fresh")));
    // Opening creates a missing file, but not the missing folders above it.
    EXPECT_EQ(FilesystemUtil::k_INVALID_FD, FilesystemUtil::open(path("no/such/dir/x")));
}

TEST_F(FilesystemUtilTest, LastWriteTime)
{
    makeFile("f");
    // The access time is left alone. The 678999999 nanoseconds must come out as 678 milliseconds,
    // so the value is cut off and not rounded up to 679.
    const timespec times[2] = {{0, UTIME_OMIT}, {1709388245, 678999999}};  // 2024-03-02 14:04:05.678
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path("f").c_str(), times, 0));
    kemt::Datetime when;
    ASSERT_EQ(0, FilesystemUtil::lastWriteTime(&when, path("f")));
    EXPECT_EQ(kemt::Datetime(2024, 3, 2, 14, 4, 5, 678), when);

    const kemt::Datetime unchanged(2000, 1, 1);
    when = unchanged;
    EXPECT_EQ(-1, FilesystemUtil::lastWriteTime(&when, path("missing")));
    EXPECT_EQ(unchanged, when);

    // Times outside the file-time range or the datetime range, where the
    // file system keeps them.
    const struct {
        std::int64_t seconds;
        int          rc;
    } outside[] = {{-11644473601LL, -2}, {253402300800LL, -3}, {910692730085LL, -2}};
    for (const auto &c : outside) {
        const timespec set[2] = {{0, UTIME_OMIT}, {time_t(c.seconds), 0}};
        struct stat    info;
        // A file system may refuse or clamp such a time. The value is read back, and the case is
        // skipped unless it was stored exactly.
        if (0 != ::utimensat(AT_FDCWD, path("f").c_str(), set, 0)
            || 0 != ::stat(path("f").c_str(), &info) || info.st_mtim.tv_sec != c.seconds) {
            continue;
        }
        EXPECT_EQ(c.rc, FilesystemUtil::lastWriteTime(&when, path("f"))) << c.seconds;
        EXPECT_EQ(unchanged, when);
    }
}

TEST_F(FilesystemUtilTest, MatchingLeafNames)
{
    // Each name tests one reason to match or not: a suffix after .log, seven digits where eight
    // characters are needed, another extension, another prefix, and a capital letter.
    for (const char *name : {"app.20240101.log", "app.20240102.log.1", "app.2024010.log",
                             "app.20240103.txt", "other.20240101.log", "App.20240104.log",
                             "app.2024010\xc3\xa9.log"}) {
        makeFile(name);
    }
    makeDirectory("app.20240105.log");
    // The accented letter takes two bytes but fills one question mark, so seven digits plus it
    // make eight. It sorts last because std::string compares bytes as unsigned.
    const std::vector<std::string> expected = {
        path("app.20240101.log"), path("app.20240102.log.1"), path("app.20240105.log"),
        path("app.2024010\xc3\xa9.log"),
    };
    EXPECT_EQ(expected, find(path("app.????????.log*"), 4));
    EXPECT_EQ(std::vector<std::string>{path("app.20240103.txt")}, find(path("*.txt"), 1));
    EXPECT_EQ(std::vector<std::string>{path("other.20240101.log")}, find(path("other.20240101.log"), 1));
    EXPECT_EQ(std::vector<std::string>(), find(path("*.none"), 0));
    // A folder that does not exist counts as no match, not as an error.
    EXPECT_EQ(std::vector<std::string>(), find(path("missing/*"), 0));
    EXPECT_EQ(std::vector<std::string>(), find(d_dir + "\\no*", 0));

    // Every entry but "." and "..".
    EXPECT_EQ(8u, find(path("*"), 8).size());
    EXPECT_EQ(8u, find(d_dir + "/*/", 8).size());

    int visits = 0;
    // A bare root and an empty pattern have no leaf to match, so the visitor is not called.
    EXPECT_EQ(0, FilesystemUtil::forEachMatchingPath("/", [&](const char *) { ++visits; }));
    EXPECT_EQ(0, FilesystemUtil::forEachMatchingPath("", [&](const char *) { ++visits; }));
    EXPECT_EQ(0, visits);

    // An exception from the visitor reaches the caller instead of becoming a return code.
    EXPECT_THROW(FilesystemUtil::forEachMatchingPath(path("*"), [](const char *) {
                     throw std::runtime_error("visitor");
                 }),
                 std::runtime_error);
}

TEST_F(FilesystemUtilTest, WildcardDirectories)
{
    makeDirectory("a1/x");
    makeFile("a2");
    makeDirectory("b");
    makeFile("a1/x/y.txt");
    makeFile("a1/x/z.log");
    // The components after a wildcard are appended unchecked; files match
    // as well as directories.
    const std::vector<std::string> expected = {path("a1/x.txt"), path("a2/x.txt")};
    EXPECT_EQ(expected, find(path("a*/x.txt"), 2));
    // Here a later wildcard forces a real listing: a2 cannot be listed and drops out, a1 yields x,
    // and in x only y.txt fits.
    EXPECT_EQ(std::vector<std::string>{path("a1/x/y.txt")}, find(path("a?/*/*.txt"), 1));
    EXPECT_EQ(std::vector<std::string>(), find(path("c*/x.txt"), 0));
}

TEST_F(FilesystemUtilTest, InvalidUtf8IsRefusedWithoutASystemCall)
{
    // The byte 0xff cannot occur in UTF-8. The entries really exist, so the failures below cannot
    // be put down to a missing file.
    makeFile("f\xff");
    makeDirectory("d\xff");
    const std::string bad = path("f\xff");
    EXPECT_FALSE(FilesystemUtil::exists(bad));
    EXPECT_FALSE(FilesystemUtil::isDirectory(path("d\xff")));
    EXPECT_EQ(-1, FilesystemUtil::removeFile(bad));
    EXPECT_EQ(-1, FilesystemUtil::remove(bad));
    EXPECT_EQ(-1, FilesystemUtil::removeEmptyDirectory(path("d\xff")));
    EXPECT_EQ(FilesystemUtil::k_INVALID_FD, FilesystemUtil::open(bad));
    kemt::Datetime when;
    EXPECT_EQ(-1, FilesystemUtil::lastWriteTime(&when, bad));
    std::vector<std::string> found;
    EXPECT_EQ(-1, FilesystemUtil::findMatchingPaths(&found, path("\xc3*")));
    // Nothing matches x*, so the bad byte after it is reported only if the whole pattern is
    // checked before the search.
    EXPECT_EQ(-1, FilesystemUtil::findMatchingPaths(&found, path("x*/\xc3")));
    // A C call would stop at the embedded zero and act on f, so the name has to be refused.
    EXPECT_EQ(-1, FilesystemUtil::removeFile(std::string_view("f\0x", 3)));
    // Asked of the standard library, since the helper's own exists answers false for this name.
    EXPECT_TRUE(std::filesystem::exists(bad)) << "untouched";
    // Entries of such names are skipped by the search.
    EXPECT_EQ(std::vector<std::string>(), find(path("*"), 0));
}

// Needs no temporary folder, so it does not use the fixture.
TEST(FilesystemUtilCwdTest, WorkingDirectory)
{
    std::string cwd;
    ASSERT_EQ(0, FilesystemUtil::getWorkingDirectory(&cwd));
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
}

}  // close unnamed namespace
