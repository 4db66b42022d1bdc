#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string formatMessage(DWORD code, DWORD *result)
{
    char16_t buffer[512];
    *result = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, buffer, 512, nullptr);
    std::string text;
    if (*result) {
        kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(buffer, *result));
    }
    return text;
}

TEST(WinbaseLastError, IsPerThreadAndKeptBySuccess)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1;
    std::thread([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_INVALID_HANDLE);
    }).join();
    EXPECT_EQ(0u, seenByOther) << "a new thread starts with 0";
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "another thread's code leaks in";

    DWORD length = 0;
    formatMessage(ERROR_FILE_NOT_FOUND, &length);
    ASSERT_NE(0u, length);
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << "a successful call changed it";
}

TEST(WinbaseLastError, ErrnoTable)
{
    const struct {
        int   errnoValue;
        DWORD code;
    } cases[] = {
        {ENOENT, 2},  {ENOTDIR, 3},     {EACCES, 5},      {EPERM, 5},
        {EBADF, 6},   {ENOMEM, 8},      {EINVAL, 87},     {ENOTEMPTY, 145},
        {EEXIST, 183}, {EIO, ERROR_GEN_FAILURE}, {0, ERROR_GEN_FAILURE},
        {EAGAIN, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, winbase::errorFromErrno(c.errnoValue)) << "errno " << c.errnoValue;
        winbase::setLastErrorFromErrno(c.errnoValue);
        EXPECT_EQ(c.code, GetLastError()) << "errno " << c.errnoValue;
    }
    EXPECT_EQ(ENOENT, winbase::errnoFromError(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(EACCES, winbase::errnoFromError(ERROR_ACCESS_DENIED));
    EXPECT_EQ(0, winbase::errnoFromError(ERROR_PROC_NOT_FOUND));
}

TEST(WinbaseLastError, FormatMessageTexts)
{
    // Codes with an errno counterpart read the C library's text unchanged
    // ("No such file or directory", no full stop added).
    const struct {
        DWORD code;
        int   errnoValue;
    } errnoCases[] = {{2, ENOENT}, {3, ENOTDIR}, {5, EACCES}, {6, EBADF},
                      {8, ENOMEM}, {87, EINVAL}, {145, ENOTEMPTY}, {183, EEXIST}};
    for (const auto& c : errnoCases) {
        DWORD             length = 0;
        const std::string text   = formatMessage(c.code, &length);
        EXPECT_EQ(std::string(std::strerror(c.errnoValue)) + "\r\n", text) << c.code;
        EXPECT_EQ(text.size(), length) << "length without the NUL, code " << c.code;
    }
    // The layer's other codes have a short English text.
    const DWORD layerCodes[] = {0, 18, 31, 50, 122, 126, 127, 193, 288, 317, 997,
                                1812, 1813, 1814};
    for (DWORD code : layerCodes) {
        DWORD             length = 0;
        const std::string text   = formatMessage(code, &length);
        ASSERT_GT(text.size(), 3u) << code;
        EXPECT_EQ("\r\n", text.substr(text.size() - 2)) << code;
        EXPECT_EQ(std::string::npos, text.substr(0, text.size() - 2).find('\n')) << code;
    }
}

TEST(WinbaseLastError, FormatMessageFailures)
{
    char16_t buffer[256];
    SetLastError(0);
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 4242, 0, buffer, 256,
                                 nullptr));
    EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError()) << "unknown code";

    const DWORD badFlags[] = {0,                                  // no source
                              FORMAT_MESSAGE_FROM_SYSTEM | 0x800,  // from string? no
                              FORMAT_MESSAGE_FROM_SYSTEM | 0x2000,
                              FORMAT_MESSAGE_FROM_SYSTEM | 0xFF};
    for (DWORD flags : badFlags) {
        SetLastError(0);
        EXPECT_EQ(0u, FormatMessageW(flags, nullptr, 2, 0, buffer, 256, nullptr)) << flags;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << flags;
    }

    SetLastError(0);
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buffer, 4, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError()) << "text does not fit";
}

TEST(WinbaseLastError, FormatMessageAllocatesAndAnyLanguage)
{
    for (DWORD language : {0u, 0x409u, 0x407u}) {
        LPWSTR      text   = nullptr;
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM |
                                                FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                                FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, ERROR_NOT_OWNER, language,
                                            reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        ASSERT_NE(0u, length) << language;
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(u'\0', text[length]) << "terminated";
        EXPECT_EQ(u'\r', text[length - 2]);
        EXPECT_EQ(u'\n', text[length - 1]);
        EXPECT_EQ(nullptr, LocalFree(text));
    }
}

}  // close unnamed namespace
