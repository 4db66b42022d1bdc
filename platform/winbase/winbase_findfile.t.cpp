/*
 * Runs the directory search against real files. The fixture makes a fresh folder under /tmp for
 * each test and removes it afterwards; touch puts files in it, and list walks a whole search from
 * the first match to the close. The tests cover pattern matching, error codes, the life of a
 * handle, the fields of the record and names that are not UTF-8, and they also call the conversion
 * helpers directly.
 */
#include <winbase_findfile.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns each char into one unit without decoding, so it suits ASCII paths only.
std::u16string findWide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

// A unit outside ASCII shows as '#', which keeps the result plain for comparison.
std::string findNarrowAscii(const WCHAR *text)
{
    std::string result;
    for (; *text; ++text) {
        result += *text < 0x80 ? char(*text) : '#';
    }
    return result;
}

class FindFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/winbase_findfile_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        d_folder = pattern;
    }

    void TearDown() override
    {
        const std::string command = "rm -rf '" + d_folder + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }

    void touch(const std::string &name, off_t size = 0)
    {
        const int fd = open((d_folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        // ftruncate extends the file without writing data, so a size of several GiB takes hardly
        // any disk space where sparse files are supported.
        ASSERT_EQ(0, ftruncate(fd, size));
        close(fd);
    }

    // Every name a search for `pattern` gives.
    std::set<std::string> list(const std::string &pattern)
    {
        std::set<std::string> names;
        WIN32_FIND_DATAW      data{};
        const HANDLE find = FindFirstFileW(findWide(d_folder + "/" + pattern).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            // A search that fails to start also gives the empty set; the tests that care about the
            // reason call FindFirstFileW themselves.
            return names;
        }
        do {
            names.insert(findNarrowAscii(data.cFileName));
        } while (FindNextFileW(find, &data));
        // Checked before another call can change the last error.
        EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
        EXPECT_TRUE(FindClose(find));
        return names;
    }

    std::string d_folder;
};

TEST_F(FindFileTest, PatternsMatchNamesAndDotEntries)
{
    touch("a.txt");
    touch("b.txt");
    touch("c.log");
    touch("noext");
    ASSERT_EQ(0, mkdir((d_folder + "/sub").c_str(), 0755));
    EXPECT_EQ((std::set<std::string>{".", "..", "a.txt", "b.txt", "c.log", "noext", "sub"}), list("*"));
    EXPECT_EQ(list("*"), list("*.*"));
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt"}), list("*.txt"));
    // `?` stands for exactly one character.
    EXPECT_EQ((std::set<std::string>{"c.log"}), list("?.log"));
    EXPECT_EQ((std::set<std::string>{"noext"}), list("noext"));
    EXPECT_EQ((std::set<std::string>{}), list("no*match"));
}

TEST_F(FindFileTest, FailuresTellMissingFolderFromNoMatch)
{
    WIN32_FIND_DATAW data{};
    // Here the folder exists and only the pattern finds nothing; in the next case the folder
    // itself is missing.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(findWide(d_folder + "/*.none").c_str(), &data));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(findWide(d_folder + "/nope/*").c_str(), &data));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(nullptr, &data));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(FindFileTest, HandleClosesOnceAndOnlyForSearches)
{
    touch("x");
    WIN32_FIND_DATAW data{};
    const HANDLE     find = FindFirstFileW(findWide(d_folder + "/x").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    // The name has no wildcard, so FindFirstFileW has already used up the single match.
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(FindFileTest, DataCarriesSizeTimesAndAttributes)
{
    // Too large for 32 bits: 5368709120 is 1 x 2^32 + 1073741824, which the two halves of the size
    // must show.
    const long long fiveGiB = 5LL << 30;
    touch("big", off_t(fiveGiB));
    // The access time comes first, the modification time second. The latter's 5000000 ns are 50000
    // ticks of 100 ns, the term added to `write` below.
    struct timespec times[2] = {{1000000000, 123456789}, {946684800, 5000000}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (d_folder + "/big").c_str(), times, 0));
    WIN32_FIND_DATAW data{};
    const HANDLE     find = FindFirstFileW(findWide(d_folder + "/big").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ(1u, data.nFileSizeHigh);
    EXPECT_EQ(1073741824u, data.nFileSizeLow);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, data.dwFileAttributes);
    // 2000-01-01 00:00:00.005 UTC
    const unsigned long long write =
        (946684800ULL + 11644473600ULL) * 10000000ULL + 50000ULL;
    EXPECT_EQ(DWORD(write), data.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(DWORD(write >> 32), data.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(0, data.cAlternateFileName[0]);
    FindClose(find);

    ASSERT_EQ(0, mkdir((d_folder + "/.hidden").c_str(), 0755));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN,
              GetFileAttributesW(findWide(d_folder + "/.hidden").c_str()));
    touch("ro");
    ASSERT_EQ(0, chmod((d_folder + "/ro").c_str(), 0444));
    EXPECT_EQ(FILE_ATTRIBUTE_READONLY, GetFileAttributesW(findWide(d_folder + "/ro").c_str()));
    ASSERT_EQ(0, symlink("ro", (d_folder + "/link").c_str()));
    // The link points to the read-only file, yet READONLY is absent: the attributes are the link's
    // own.
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, GetFileAttributesW(findWide(d_folder + "/link").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(findWide(d_folder + "/none").c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(FindFileTest, NamesThatAreNotUtf8GetReplacementCharacters)
{
    // Two literals, because "\xffb" would be read as one hexadecimal escape.
    touch("a\xff" "b");
    WIN32_FIND_DATAW data{};
    const HANDLE     find = FindFirstFileW(findWide(d_folder + "/a*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ(std::u16string(u"a\uFFFDb"), std::u16string(data.cFileName));
    FindClose(find);

    const struct {
        const char     *bytes;
        std::u16string  expected;
    } cases[] = {
        {"\xc3\xa9", u"\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"\xc0\xaf", u"\uFFFD\uFFFD"},     // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate's encoding
        {"\xe2\x82", u"\uFFFD\uFFFD"},      // cut short
    };
    // Each refused byte gives its own U+FFFD: in ED A0 80 the lead fails because the value is a
    // surrogate, and the two continuation bytes cannot start a sequence.
    for (const auto &c : cases) {
        WCHAR buffer[16];
        winbase::FindFileUtil::nameToWide(buffer, 16, c.bytes, std::char_traits<char>::length(c.bytes));
        EXPECT_EQ(c.expected, std::u16string(buffer)) << c.bytes;
    }
    // Room for two units and the NUL.
    WCHAR small[3];
    winbase::FindFileUtil::nameToWide(small, 3, "abcd", 4);
    EXPECT_EQ(std::u16string(u"ab"), std::u16string(small));
}

TEST(FindFileUtilTest, FileTimesCountFrom1601)
{
    const FILETIME epoch = winbase::FindFileUtil::fileTimeOf(0, 0);
    EXPECT_EQ(116444736000000000ULL,
              (ULONGLONG(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime);
    // 199 ns hold one whole tick, so one second and 199 ns are 10000000 + 1 ticks.
    const FILETIME later = winbase::FindFileUtil::fileTimeOf(1, 199);
    EXPECT_EQ(116444736000000000ULL + 10000001ULL,
              (ULONGLONG(later.dwHighDateTime) << 32) | later.dwLowDateTime);
    EXPECT_EQ(4u, GetLogicalDrives());
}

}  // close unnamed namespace
