#include <vusa_win32registry.h>

#include <vusa_win32apitest.t.h>

#include <winreg_keys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vusa_win32registry_test {
namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32RegistryTest : public Win32ScriptTest {
  protected:
    void SetUp() override
    {
        Win32ScriptTest::SetUp();
        const char text[] = "[Software\\Sorvel\\Script]\n"
                            "Text=sz:caf\xc3\xa9\n"
                            "Count=dword:4294967295\n"
                            "Bytes=binary:0102\n";
        winreg::UserKeysTestHook::load(text, sizeof text - 1);
        d_open = winreg::KeysTestHook::openCount();
        app("var k = win32.regOpenKeyEx(win32.HKEY_CURRENT_USER, 'Software\\\\Sorvel\\\\Script', "
            "win32.KEY_ALL_ACCESS);");
    }

    void TearDown() override
    {
        app("win32.regCloseKey(k);");
        EXPECT_EQ(d_open, winreg::KeysTestHook::openCount());
        Win32ScriptTest::TearDown();
    }

    // Stores `bytes` of `type` as the value `name` of the test key.
    void store(const char16_t *name, DWORD type, const std::vector<BYTE> &bytes)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Sorvel\\Script", 0,
                                               KEY_ALL_ACCESS, &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, bytes.data(), DWORD(bytes.size())));
        RegCloseKey(key);
    }

    int d_open = 0;
};

TEST_F(Win32RegistryTest, OpenAndCreateKeys)
{
    EXPECT_EQ("true", app("var s = win32.regOpenKeyEx(win32.HKEY_CURRENT_USER, 'Software', "
                          "win32.KEY_READ); var ok = s > 0; win32.regCloseKey(s); String(ok)"));
    EXPECT_EQ("Failed to open key (rc 2)",
              thrown("win32.regOpenKeyEx(win32.HKEY_CURRENT_USER, 'Software\\\\None', win32.KEY_READ)"));
    EXPECT_EQ("key,disposition 1 2",
              app("var c = win32.regCreateKeyEx(k, 'Made', 0, win32.KEY_ALL_ACCESS);"
                  "var d = win32.regCreateKeyEx(k, 'Made', 0, win32.KEY_READ);"
                  "win32.regCloseKey(c.key); win32.regCloseKey(d.key);"
                  "Object.keys(c).join() + ' ' + c.disposition + ' ' + d.disposition"));
    EXPECT_EQ("Failed to create key (rc 6)",
              thrown("win32.regCreateKeyEx(win32.HKEY_USERS, 'x', 0, win32.KEY_READ)"));
    EXPECT_EQ("Failed to close key.", thrown("var t = win32.regOpenKeyEx(k, '', win32.KEY_READ);"
                                             "win32.regCloseKey(t); win32.regCloseKey(t)"));
}

TEST_F(Win32RegistryTest, StringsAndWordsReadBack)
{
    EXPECT_EQ("café 4 -1", app("var t = win32.regQueryValueEx(k, 'Text');"
                               "t + ' ' + t.length + ' ' + win32.regQueryValueEx(k, 'Count')"));
    EXPECT_EQ("null -1", app("String(win32.regSetValueEx(k, 'Minus', -1)) + ' ' + "
                             "win32.regQueryValueEx(k, 'Minus')"));
    EXPECT_EQ("null ñx", app("String(win32.regSetValueEx(k, 'Two', 'ñx')) + ' ' + "
                             "win32.regQueryValueEx(k, 'Two')"));
    HKEY  key  = nullptr;
    BYTE  data[16];
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Sorvel\\Script", 0, KEY_READ, &key));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Minus", nullptr, &type, data, &size));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(std::vector<BYTE>({0xFF, 0xFF, 0xFF, 0xFF}), std::vector<BYTE>(data, data + size));
    size = sizeof data;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, u"Two", nullptr, &type, data, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(std::vector<BYTE>({0xF1, 0, 'x', 0, 0, 0}), std::vector<BYTE>(data, data + size));
    RegCloseKey(key);
}

TEST_F(Win32RegistryTest, EveryFailureHasItsText)
{
    const struct {
        const char *source;
        const char *error;
    } cases[] = {
        {"win32.regQueryValueEx(k, 'Missing')", "Failed to get value metadata."},
        {"win32.regQueryValueEx(k, 'Bytes')", "Unsupported value type."},
        {"win32.regSetValueEx(k, 'v', 1.5)", "Unsupported value type."},
        {"win32.regSetValueEx(k, 'v', true)", "Unsupported value type."},
        {"win32.regSetValueEx(k, 'v', null)", "Unsupported value type."},
        {"win32.regSetValueEx(k, 'v', {})", "Unsupported value type."},
        {"var r = win32.regOpenKeyEx(k, '', win32.KEY_READ); try { win32.regSetValueEx(r, 'v', 1) }"
         " finally { win32.regCloseKey(r) }",
         "Failed to set value (rc 5)"},
        {"win32.regCloseKey(12)", "Failed to close key."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error, thrown(c.source)) << c.source;
    }
    EXPECT_EQ("Failed to get value metadata.", thrown("win32.regQueryValueEx(k, 'v')"))
        << "a refused value writes nothing";

    // Script strings are always valid UTF-8; other callers' datums need not be.
    const kemd::Datum key     = integer(std::stoi(app("String(k)")));
    const kemd::Datum user    = integer(int(0x80000001u));
    const kemd::Datum invalid = str("a\xff");
    EXPECT_EQ("1 Failed to decode UTF8 subkey.", call("regOpenKeyEx", {user, invalid, integer(1)}));
    EXPECT_EQ("1 Failed to decode UTF8 subkey.",
              call("regCreateKeyEx", {user, invalid, integer(0), integer(1)}));
    EXPECT_EQ("1 Failed to decode UTF8 value.", call("regQueryValueEx", {key, invalid}));
    EXPECT_EQ("1 Failed to decode UTF8 valueName.", call("regSetValueEx", {key, invalid, integer(1)}));
    EXPECT_EQ("1 Failed to decode UTF8 value.", call("regSetValueEx", {key, str("v"), invalid}));
    EXPECT_EQ("Failed to get value metadata.", thrown("win32.regQueryValueEx(k, 'v')"));
}

TEST_F(Win32RegistryTest, ValuesOfOtherTypesAndShapes)
{
    for (DWORD type : {REG_BINARY, REG_EXPAND_SZ, REG_MULTI_SZ, REG_QWORD}) {
        store(u"Other", type, {1, 0, 0, 0});
        EXPECT_EQ("Unsupported value type.", thrown("win32.regQueryValueEx(k, 'Other')")) << type;
    }
    // A string without a NUL is read within its size; an odd byte is dropped.
    store(u"NoNul", REG_SZ, {'a', 0, 'b', 0, 'c'});
    EXPECT_EQ("ab", app("win32.regQueryValueEx(k, 'NoNul')"));
    store(u"Empty", REG_SZ, {});
    EXPECT_EQ("''", app("\"'\" + win32.regQueryValueEx(k, 'Empty') + \"'\""));
    store(u"Lone", REG_SZ, {0x00, 0xD8, 0, 0});
    EXPECT_EQ("Failed to decode UTF16 value.", thrown("win32.regQueryValueEx(k, 'Lone')"));
    // A word longer than 4 bytes does not fit the 4-byte variable.
    store(u"Long", REG_DWORD, {1, 2, 3, 4, 5});
    EXPECT_EQ("Failed to get value (rc 234)", thrown("win32.regQueryValueEx(k, 'Long')"));
    store(u"Short", REG_DWORD, {7, 1});
    EXPECT_EQ("263", app("String(win32.regQueryValueEx(k, 'Short'))"));
}

}  // close unnamed namespace
}  // namespace vusa_win32registry_test
