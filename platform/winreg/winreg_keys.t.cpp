#include <winreg_keys.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class KeysTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char text[] = "[Software\\Sorvel\\Test]\n"
                            "Name=sz:caf\xc3\xa9\n"
                            "Count=dword:7\n"
                            "Blob=binary:0102\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
                            "Path=sz:/opt/vendor\n";
        winreg::UserKeysTestHook::load(text, sizeof text - 1);
        d_open = winreg::KeysTestHook::openCount();
    }

    void TearDown() override { EXPECT_EQ(d_open, winreg::KeysTestHook::openCount()); }

    int d_open = 0;
};

TEST_F(KeysTest, OpenFindsFileKeysTheirParentsAndTheStandardOnes)
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, u"SOFTWARE", 0, KEY_READ, &key));
        EXPECT_LT(0, int(reinterpret_cast<ULONG_PTR>(key)));
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
        EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
    }
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\sorvel", 0, KEY_READ, &key));
    HKEY below = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key, u"Test", 0, KEY_READ, &below));
    RegCloseKey(below);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key, u"None", 0, KEY_READ, &below));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Sorvel", 0, KEY_READ, &below));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(HKEY_CLASSES_ROOT, u".txt", 0, KEY_READ, &below));
    RegCloseKey(key);
    HKEY test = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Sorvel\\Test", 0, KEY_READ, &test));
    RegCloseKey(test);
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
}

TEST_F(KeysTest, ValuesKeepTypeAndBytesStringsInTheWideForm)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Sorvel\\Test", 0, KEY_READ, &key));
    DWORD type = 0, size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(10u, size);
    WCHAR text[5];
    DWORD small = 4;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, u"Name", nullptr, &type,
                                                reinterpret_cast<BYTE *>(text), &small));
    EXPECT_EQ(10u, small);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Name", nullptr, &type,
                                              reinterpret_cast<BYTE *>(text), &size));
    EXPECT_EQ(std::u16string(u"caf\u00e9"), std::u16string(text));
    DWORD count = 0;
    size        = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Count", nullptr, &type,
                                              reinterpret_cast<BYTE *>(&count), &size));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(7u, count);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"None", nullptr, &type, nullptr, &size));
    // The narrow reader still sees UTF-8.
    char  narrow[16];
    DWORD narrowSize = sizeof narrow;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueA(HKEY_CURRENT_USER, "Software\\Sorvel\\Test", "Name",
                                          RRF_RT_REG_SZ, nullptr, narrow, &narrowSize));
    EXPECT_EQ(6u, narrowSize);
    EXPECT_STREQ("caf\xc3\xa9", narrow);
    // A key opened for reading only refuses writes.
    const DWORD one = 1;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(key, u"New", 0, REG_DWORD,
                                                  reinterpret_cast<const BYTE *>(&one), 4));
    RegCloseKey(key);
}

TEST_F(KeysTest, CreatedKeysAndSetValuesLastForTheProcess)
{
    HKEY  key         = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New\\Deep", 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                             &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    const BYTE bytes[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Five", 0, REG_BINARY, bytes, 5));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\new\\deep", 0, nullptr,
                                             0, KEY_READ, nullptr, &key, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    BYTE  back[8];
    DWORD size = sizeof back;
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"FIVE", nullptr, &type, back, &size));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 5), std::vector<BYTE>(back, back + size));
    RegCloseKey(key);
    HKEY parent = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, KEY_READ, &parent));
    RegCloseKey(parent);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, KEY_READ, &parent));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegCreateKeyExW(HKEY_USERS, u"x", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegSetValueExW(HKEY_CURRENT_USER, u"x", 1, REG_BINARY, bytes, 1));
}

}  // close unnamed namespace
