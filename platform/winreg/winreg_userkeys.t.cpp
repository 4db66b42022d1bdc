#include <winreg_userkeys.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const char k_KEY[] = "Software\\RemoteDisplayClient";

TEST(UserKeysTest, StringsReadBackWithTheirTerminatorAndSizeLimits)
{
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, k_KEY, "UserName0", REG_SZ, "dev", 3));

    char  buffer[32];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    // Key path and value name compare without case.
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueA(HKEY_CURRENT_USER, "software\\REMOTEDISPLAYCLIENT",
                                          "username0", RRF_RT_REG_SZ, &type, buffer, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(4u, size);
    EXPECT_STREQ("dev", buffer);

    // Too small a buffer gives the size needed; no buffer only the size.
    char small[3];
    size = sizeof small;
    EXPECT_EQ(ERROR_MORE_DATA, RegGetValueA(HKEY_CURRENT_USER, k_KEY, "UserName0",
                                            RRF_RT_REG_SZ, nullptr, small, &size));
    EXPECT_EQ(4u, size);
    size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueA(HKEY_CURRENT_USER, k_KEY, "UserName0",
                                          RRF_RT_REG_SZ, nullptr, nullptr, &size));
    EXPECT_EQ(4u, size);

    // A type outside the filter is refused.
    size = sizeof buffer;
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, RegGetValueA(HKEY_CURRENT_USER, k_KEY, "UserName0",
                                                   RRF_RT_REG_DWORD, nullptr, buffer, &size));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyValueA(HKEY_CURRENT_USER, k_KEY, "UserName0"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyValueA(HKEY_CURRENT_USER, k_KEY, "UserName0"));
}

TEST(UserKeysTest, MissingKeysValuesAndOtherRoots)
{
    char  buffer[8];
    DWORD size = sizeof buffer;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueA(HKEY_CURRENT_USER, "Software\\Nothing",
                                                 "UserName0", RRF_RT_ANY, nullptr, buffer, &size));
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, k_KEY, "Other", REG_SZ, "x", 2));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueA(HKEY_CURRENT_USER, k_KEY, "UserName0",
                                                 RRF_RT_ANY, nullptr, buffer, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegGetValueA(HKEY_PERFORMANCE_DATA, k_KEY, "Other",
                                                 RRF_RT_ANY, nullptr, buffer, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetKeyValueA(HKEY_PERFORMANCE_DATA, k_KEY, "Other",
                                                    REG_SZ, "x", 2));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyValueA(HKEY_CURRENT_USER, k_KEY, "Other"));
}

}  // close unnamed namespace
