/*
 * Exercises the narrow registry functions on the process-wide store, and the file form through the
 * reload hook. The store outlives each test, so the first two tests delete the values they set,
 * and the last one reloads after removing its temporary file. Values from the file are read back
 * through the same public function that programs use, by way of a small helper.
 */
#include <winreg_userkeys.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char k_KEY[] = "Software\\RemoteDisplayClient";

TEST(UserKeysTest, StringsReadBackWithTheirTerminatorAndSizeLimits)
{
    // Length 3 leaves out the NUL; the store adds one, which is why the size read back is 4.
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
    // Three bytes would hold "dev" but not its terminator.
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
    // Length 2 counts the NUL this time. The key now exists, so the next lookup fails on the value
    // name alone.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, k_KEY, "Other", REG_SZ, "x", 2));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueA(HKEY_CURRENT_USER, k_KEY, "UserName0",
                                                 RRF_RT_ANY, nullptr, buffer, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegGetValueA(HKEY_PERFORMANCE_DATA, k_KEY, "Other",
                                                 RRF_RT_ANY, nullptr, buffer, &size));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetKeyValueA(HKEY_PERFORMANCE_DATA, k_KEY, "Other",
                                                    REG_SZ, "x", 2));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyValueA(HKEY_CURRENT_USER, k_KEY, "Other"));
}

// Gives the value's bytes, or an empty vector for any failure, which includes a value longer than
// 64 bytes.
std::vector<BYTE> read(const char *key, const char *name, DWORD *type)
{
    BYTE  buffer[64];
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, type, buffer, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return std::vector<BYTE>(buffer, buffer + size);
}

TEST(UserKeysTest, TheRegistryFileFillsTheStoreAndIsNeverWritten)
{
    char path[] = "/tmp/winreg_userkeys_XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_NE(-1, descriptor);
    // The text mixes "\r\n" and "\n" endings and stops without a newline, so the last entry also
    // tests the end of the input.
    const std::string text =
        "Orphan=sz:before any key\n"
        "# a comment\r\n"
        "[Software\\RemoteDisplayClient]\r\n"
        "UserName0=sz:dev=1:x\r\n"
        "Retries=dword:4294967295\n"
        "TooBig=dword:4294967296\n"
        "Token=binary:0A1b\n"
        "Odd=binary:0a1\n"
        "Nothing=none:1\n"
        "no equals sign\n"
        "[Broken\n"
        "Lost=sz:under a broken key\n"
        "[Other]\n"
        "Empty=sz:";
    ASSERT_EQ(ssize_t(text.size()), write(descriptor, text.data(), text.size()));
    close(descriptor);
    setenv("SORVEL_REGISTRY_FILE", path, 1);
    // A store already filled by another test would not look at the new file without this.
    winreg::UserKeysTestHook::reload();

    DWORD type = REG_NONE;
    const std::vector<BYTE> user = read(k_KEY, "username0", &type);
    EXPECT_EQ(REG_SZ, type);
    // The count of 8 takes in the literal's own NUL, to match the terminator that is read back.
    EXPECT_EQ(std::string("dev=1:x", 8), std::string(user.begin(), user.end()));
    EXPECT_EQ(std::vector<BYTE>({0xFF, 0xFF, 0xFF, 0xFF}), read(k_KEY, "Retries", &type));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(std::vector<BYTE>({0x0A, 0x1B}), read(k_KEY, "Token", &type));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::vector<BYTE>({0}), read("Other", "Empty", &type));
    // The reasons, in turn: one above the 32-bit limit, an odd number of digits, an unknown type,
    // no key yet, and a heading without its "]".
    for (const char *skipped : {"TooBig", "Odd", "Nothing", "Orphan", "Lost"}) {
        EXPECT_TRUE(read(k_KEY, skipped, &type).empty()) << skipped;
    }
    // The entry above the first heading is not put under the root key either.
    EXPECT_TRUE(read("", "Orphan", &type).empty());

    // Changes stay in the process.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyValueA(HKEY_CURRENT_USER, k_KEY, "UserName0"));
    // Reading the file again brings the deleted value back, which shows that the deletion did not
    // reach the file.
    winreg::UserKeysTestHook::reload();
    EXPECT_FALSE(read(k_KEY, "UserName0", &type).empty());

    // Without a file the store is empty.
    std::remove(path);
    winreg::UserKeysTestHook::reload();
    EXPECT_TRUE(read(k_KEY, "UserName0", &type).empty());
    unsetenv("SORVEL_REGISTRY_FILE");
}

}  // close unnamed namespace
