/*
 * Runs the folder lookup against an environment that the fixture controls. The fixture saves and
 * unsets the variables that the lookup reads, sets a known HOME, and puts the old values back when
 * the test ends. The tests then change single variables and compare the resulting paths.
 */
#include <wincom_shellfolder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>
#include <string>

namespace {

// Folds every failure code into one marker text, so a test that cares about the exact code calls
// the function directly.
std::u16string folderOf(int csidl)
{
    WCHAR path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) {
        return u"(failed)";
    }
    return path;
}

class ShellFolderTest : public ::testing::Test {
  protected:
    ShellFolderTest()
    {
        // Clearing the variables keeps the settings of whoever runs the tests out of the expected
        // paths.
        for (const char *name : k_NAMES) {
            const char *value = std::getenv(name);
            // The optional tells an unset variable from an empty one, and the value is copied
            // because the pointer from `getenv` may not survive later changes.
            d_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        // The bytes C3 A9 are the UTF-8 form of U+00E9, so each path under this home also passes
        // through the two-byte conversion.
        setenv("HOME", "/home/d\xc3\xa9v", 1);
    }
    ~ShellFolderTest() override
    {
        for (const auto &[name, value] : d_saved) {
            if (value) {
                setenv(name, value->c_str(), 1);
            }
            else {
                unsetenv(name);
            }
        }
    }

    static constexpr const char *k_NAMES[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                              "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR"};
    std::vector<std::pair<const char *, std::optional<std::string>>> d_saved;
};

TEST_F(ShellFolderTest, FoldersFollowTheXdgConventions)
{
    EXPECT_EQ(u"/home/d\u00e9v", folderOf(CSIDL_PROFILE));
    EXPECT_EQ(u"/home/d\u00e9v/.config", folderOf(CSIDL_APPDATA));
    EXPECT_EQ(u"/home/d\u00e9v/.local/share", folderOf(CSIDL_LOCAL_APPDATA));
    EXPECT_EQ(u"/home/d\u00e9v/Documents", folderOf(CSIDL_PERSONAL));
    EXPECT_EQ(u"/home/d\u00e9v/Desktop", folderOf(CSIDL_DESKTOPDIRECTORY));

    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(u"/data", folderOf(CSIDL_LOCAL_APPDATA));
    EXPECT_EQ(u"/home/d\u00e9v/.config", folderOf(CSIDL_APPDATA));

    EXPECT_EQ(u"(failed)", folderOf(0x0026));  // a folder this layer does not know
    // Called directly because `folderOf` always passes a buffer.
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, nullptr));
    setenv("HOME", "/home/\xff", 1);
    EXPECT_EQ(u"(failed)", folderOf(CSIDL_PROFILE));  // not UTF-8
    // One slash and 300 letters make 301 characters.
    setenv("HOME", ("/" + std::string(300, 'h')).c_str(), 1);
    EXPECT_EQ(u"(failed)", folderOf(CSIDL_PROFILE));  // does not fit
}

TEST_F(ShellFolderTest, CreateFlagMakesTheFolder)
{
    // A writable array, since `mkdtemp` replaces the X characters in place.
    char pattern[] = "/tmp/wincom_shellfolder_XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    // Shows that the folder is missing beforehand, so its later presence is the call's doing.
    EXPECT_FALSE(std::filesystem::exists(root / "Desktop"));
    EXPECT_NE(u"(failed)", folderOf(CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Desktop"));
    std::filesystem::remove_all(root);
}

}  // close unnamed namespace
