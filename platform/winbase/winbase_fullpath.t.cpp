#include <winbase_fullpath.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <string>

#include <limits.h>
#include <unistd.h>

namespace {

std::u16string cwd()
{
    char buffer[PATH_MAX];
    EXPECT_NE(nullptr, getcwd(buffer, sizeof buffer));
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

TEST(FullPathTest, AbsoluteFormsAndFileParts)
{
    const std::u16string here = cwd() == u"/" ? u"" : cwd();
    const struct {
        std::u16string input;
        std::u16string full;
        std::u16string filePart;  // "-": none
    } cases[] = {
        {u"/usr/lib/x", u"/usr/lib/x", u"x"},
        {u"/usr//lib/./x/", u"/usr/lib/x/", u"-"},
        {u"/a/b/../../../c", u"/c", u"c"},
        {u"/", u"/", u"-"},
        {u"/..", u"/", u"-"},
        {u"name.txt", here + u"/name.txt", u"name.txt"},
        {u"./d/../e", here + u"/e", u"e"},
        {u"/no such/link/..", u"/no such", u"no such"},  // text only, nothing looked up
    };
    for (const auto& c : cases) {
        WCHAR  buffer[4096];
        LPWSTR part = buffer;
        const DWORD length = GetFullPathNameW(c.input.c_str(), 4096, buffer, &part);
        EXPECT_EQ(c.full.size(), length);
        EXPECT_EQ(c.full, std::u16string(buffer));
        EXPECT_EQ(c.filePart, part ? std::u16string(part) : u"-");
    }
}

TEST(FullPathTest, SmallBuffersAndBadNames)
{
    WCHAR buffer[16] = {u'x'};
    EXPECT_EQ(9u, GetFullPathNameW(u"/abc/def", 8, buffer, nullptr));  // 8 units + terminator
    EXPECT_EQ(u'x', buffer[0]);
    EXPECT_EQ(9u, GetFullPathNameW(u"/abc/def", 0, nullptr, nullptr));
    EXPECT_EQ(8u, GetFullPathNameW(u"/abc/def", 9, buffer, nullptr));
    EXPECT_EQ(u"/abc/def", std::u16string(buffer));

    SetLastError(0);
    EXPECT_EQ(0u, GetFullPathNameW(u"", 8, buffer, nullptr));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
    EXPECT_EQ(0u, GetFullPathNameW(nullptr, 8, buffer, nullptr));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
}

}  // close unnamed namespace
