/*
 * Checks the error text of a known code, the result for a code the system has no text for, and the
 * release of a system buffer.
 */
#include <nire_systemerrorutil.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(SystemErrorUtilTest, KnownCodeGivesTheSystemTextWithoutLineBreak)
{
    // The old content must be gone afterwards: the text is replaced, not appended to.
    std::string text = "old";
    ASSERT_EQ(0, nire::SystemErrorUtil::errorText(&text,
                                                  ERROR_FILE_NOT_FOUND));
    // The system's text for ENOENT as it stands: nothing added or cut.
    EXPECT_EQ(std::string(std::strerror(ENOENT)), text);
    EXPECT_NE('\n', text.back());
}

TEST(SystemErrorUtilTest, UnknownCodeGivesTheLookupsErrorAndKeepsText)
{
    std::string text = "kept";
    EXPECT_EQ(-1 - 10 * static_cast<int>(ERROR_MR_MID_NOT_FOUND),
              nire::SystemErrorUtil::errorText(&text, 0x7654321));
    // A failed lookup returns before the conversion, the first step that writes to the text.
    EXPECT_EQ("kept", text);
}

TEST(SystemErrorUtilTest, FreeLocalReleasesASystemBuffer)
{
    LPWSTR buffer = nullptr;
    ASSERT_NE(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 nullptr, ERROR_ACCESS_DENIED, 0,
                                 reinterpret_cast<LPWSTR>(&buffer), 0,
                                 nullptr));
    ASSERT_NE(nullptr, buffer);
    nire::SystemErrorUtil::freeLocal(buffer);  // the sanitizer build checks
    // A null buffer must be accepted too, as `LocalFree` does nothing with it.
    nire::SystemErrorUtil::freeLocal(nullptr);
}

}  // namespace
