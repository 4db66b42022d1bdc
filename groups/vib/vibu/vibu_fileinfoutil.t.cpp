#include <vibu_fileinfoutil.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

typedef vibu::FileInfoUtil Util;

// A folder of its own for the files of one test, removed with its files.
class ScratchFolder {
  public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/vibu_fileinfoutil.XXXXXX";
        d_path         = ::mkdtemp(pattern);
    }
    ~ScratchFolder()
    {
        for (const std::string &f : d_files) {
            ::unlink(f.c_str());
        }
        ::rmdir(d_path.c_str());
    }

    std::string write(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        const std::string path = d_path + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        d_files.push_back(path);
        return path;
    }

    const std::string &path() const { return d_path; }

  private:
    std::string              d_path;
    std::vector<std::string> d_files;
};

void put32(std::vector<unsigned char> *bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// A header of `size` bytes: "MZ", the NT headers' offset at byte 60, and
// at that offset "PE\0\0" and the time stamp 8 bytes in (when they fit).
std::vector<unsigned char> header(std::size_t size, std::int32_t ntOffset, std::uint32_t stamp)
{
    std::vector<unsigned char> bytes(size, 0xAB);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    if (size >= 64) {
        put32(&bytes, 60, static_cast<std::uint32_t>(ntOffset));
    }
    if (ntOffset >= 0 && size >= std::size_t(ntOffset) + 12) {
        std::memcpy(&bytes[ntOffset], "PE\0\0", 4);
        put32(&bytes, ntOffset + 8, stamp);
    }
    return bytes;
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : d_name(name)
    {
        if (const char *old = std::getenv(name)) {
            d_old = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        }
        else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv()
    {
        if (d_old) {
            ::setenv(d_name.c_str(), d_old->c_str(), 1);
        }
        else {
            ::unsetenv(d_name.c_str());
        }
    }

  private:
    std::string                d_name;
    std::optional<std::string> d_old;
};

TEST(VibuFileInfoUtil, FormatsTimeStampsInUtcWithEnglishMonths)
{
    const struct {
        std::uint32_t stamp;
        const char   *date;
        const char   *time;
    } cases[] = {
        {0u, "Jan 01 1970", "00:00:00"},
        {59u, "Jan 01 1970", "00:00:59"},
        {86399u, "Jan 01 1970", "23:59:59"},
        {951782400u, "Feb 29 2000", "00:00:00"},      // leap day
        {1234567890u, "Feb 13 2009", "23:31:30"},
        {1700000000u, "Nov 14 2023", "22:13:20"},
        {2147483647u, "Jan 19 2038", "03:14:07"},     // the signed limit
        {2147483648u, "Jan 19 2038", "03:14:08"},     // read as unsigned
        {4294967295u, "Feb 07 2106", "06:28:15"},     // the largest stamp
        {1719792000u + 3723u, "Jul 01 2024", "01:02:03"},
    };
    ScopedEnv zone("TZ", "America/New_York");  // the local zone plays no part
    for (const auto &c : cases) {
        char date[Util::k_DATE_SIZE];
        char time[Util::k_TIME_SIZE];
        std::memset(date, 'x', sizeof date);
        std::memset(time, 'x', sizeof time);
        Util::formatLinkTime(date, time, c.stamp);
        EXPECT_STREQ(c.date, date) << c.stamp;
        EXPECT_STREQ(c.time, time) << c.stamp;
    }
}

TEST(VibuFileInfoUtil, ReadsTheLinkTimeFromTheHeaderOrSaysWhichStepFailed)
{
    ScratchFolder folder;
    const struct {
        const char                *name;
        std::vector<unsigned char> bytes;
        int                        expected;
        const char                *date;
        const char                *time;
    } cases[] = {
        {"empty", {}, 2, "", ""},
        {"short of 64 bytes", header(63, 0, 0), 2, "", ""},
        {"negative offset", header(512, -8, 0), 3, "", ""},
        {"offset past the end", header(512, 4096, 0), 4, "", ""},
        {"headers cut short", header(64 + 247, 64, 1234567890u), 4, "", ""},
        {"valid", header(64 + 248, 64, 1234567890u), 0, "Feb 13 2009", "23:31:30"},
        {"valid further in", header(1024, 0x80, 1700000000u), 0, "Nov 14 2023", "22:13:20"},
        {"offset inside the DOS header", header(300, 8, 0), 0, "Jan 01 1970", "00:00:00"},
    };
    for (const auto &c : cases) {
        const std::string path = folder.write(c.name, c.bytes);
        char              date[Util::k_DATE_SIZE] = "unchanged";
        char              time[Util::k_TIME_SIZE] = "same";
        EXPECT_EQ(c.expected, Util::readLinkTime(date, time, path.c_str())) << c.name;
        if (0 == c.expected) {
            EXPECT_STREQ(c.date, date) << c.name;
            EXPECT_STREQ(c.time, time) << c.name;
        }
        else {
            EXPECT_STREQ("unchanged", date) << c.name;
            EXPECT_STREQ("same", time) << c.name;
        }
    }
    char date[Util::k_DATE_SIZE];
    char time[Util::k_TIME_SIZE];
    EXPECT_EQ(1, Util::readLinkTime(date, time, (folder.path() + "/missing").c_str()));
    EXPECT_EQ(2, Util::readLinkTime(date, time, folder.path().c_str())) << "a folder";
}

TEST(VibuFileInfoUtil, ReadingTheLinkTimeClosesTheFileOnEveryPath)
{
    ScratchFolder     folder;
    const std::string paths[] = {folder.write("short", header(10, 0, 0)),
                                 folder.write("past", header(100, 5000, 0)),
                                 folder.write("valid", header(400, 64, 7))};
    auto openFiles = [] {
        int   n   = 0;
        DIR  *dir = ::opendir("/proc/self/fd");
        while (::readdir(dir)) {
            ++n;
        }
        ::closedir(dir);
        return n;
    };
    const int before = openFiles();
    char      date[Util::k_DATE_SIZE];
    char      time[Util::k_TIME_SIZE];
    for (int round = 0; round < 20; ++round) {
        for (const std::string &p : paths) {
            Util::readLinkTime(date, time, p.c_str());
        }
    }
    EXPECT_EQ(before, openFiles());
}

TEST(VibuFileInfoUtil, NoFileHasAVersionResourceHere)
{
    ScratchFolder     folder;
    const std::string fileWithHeader = folder.write("app.exe", header(400, 64, 7));
    const std::string files[] = {"/proc/self/exe", fileWithHeader, folder.path() + "/missing"};
    for (const std::string &f : files) {
        char version[Util::k_VERSION_SIZE] = "untouched";
        EXPECT_EQ(-1, Util::fileVersion(version, f.c_str())) << f;
        EXPECT_STREQ("untouched", version) << f;
    }
}

TEST(VibuFileInfoUtil, TempPathFollowsTmpdirAndItsLengthRules)
{
    const std::string longest(260, 'd');  // 261 with the separator added
    const struct {
        const char *tmpdir;  // null: unset
        int         expected;
        std::string path;
    } cases[] = {
        {nullptr, 0, "/tmp/"},
        {"", 0, "/tmp/"},
        {"/var/tmp", 0, "/var/tmp/"},
        {"/var/tmp/", 0, "/var/tmp/"},
        {"x", 0, "x/"},
        {"/", 1, ""},  // one character: too short
    };
    for (const auto &c : cases) {
        ScopedEnv   env("TMPDIR", c.tmpdir);
        std::string path = "before";
        EXPECT_EQ(c.expected, Util::tempPath(&path)) << (c.tmpdir ? c.tmpdir : "(unset)");
        EXPECT_EQ(0 == c.expected ? c.path : std::string("before"), path);
    }
    {
        ScopedEnv   env("TMPDIR", longest.c_str());
        std::string path;
        EXPECT_EQ(0, Util::tempPath(&path)) << "261 characters";
        EXPECT_EQ(261u, path.size());
    }
    {
        const std::string tooLong(261, 'd');
        ScopedEnv         env("TMPDIR", tooLong.c_str());
        std::string       path = "before";
        EXPECT_EQ(1, Util::tempPath(&path)) << "262 characters";
        EXPECT_EQ("before", path);
    }
}

}  // namespace
