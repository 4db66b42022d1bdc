/*
 * Checks the volume and temporary file calls against the real file system, so the results depend
 * on the machine's mounts, above all on /proc being mounted apart from the root. Cases that need a
 * folder of their own make it with `mkdtemp` under /tmp and remove it at the end. The TMPDIR case
 * changes the environment of the whole test process and puts it back afterwards.
 */
#include <winbase_volume.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Widens byte by byte, which is right for ASCII text only; the paths passed here are ASCII.
std::u16string volumeWide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

TEST(VolumeTest, RootIsAVolumeWithAGuidName)
{
    WCHAR name[MAX_PATH];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"/", name, MAX_PATH));
    const std::u16string text(name);
    EXPECT_EQ(0u, text.find(u"\\\\?\\Volume{")) << std::string(text.begin(), text.end());
    EXPECT_EQ(u'\\', text.back());
    // 11 units up to the brace, 8 digits, 16 for the zero groups with their dashes, 12 digits and
    // 2 to close. With the NUL a buffer needs 50, so the 10 units below are too few.
    EXPECT_EQ(49u, text.size());
    WCHAR small[10];
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"/", small, 10));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    // Refused for the missing separator before the folder is looked at, so it does not matter
    // whether /tmp is a mount point.
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"/tmp", name, MAX_PATH));
    EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
}

TEST(VolumeTest, VolumePathIsTheMountPointAbove)
{
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(GetVolumePathNameW(u"/proc/self/status", path, MAX_PATH));
    EXPECT_EQ(std::u16string(u"/proc/"), std::u16string(path));
    ASSERT_TRUE(GetVolumePathNameW(u"/", path, MAX_PATH));
    EXPECT_EQ(std::u16string(u"/"), std::u16string(path));
    // A missing path gives the volume of its nearest existing folder.
    WCHAR expected[MAX_PATH];
    ASSERT_TRUE(GetVolumePathNameW(u"/proc", expected, MAX_PATH));
    ASSERT_TRUE(GetVolumePathNameW(u"/proc/no/such/file", path, MAX_PATH));
    EXPECT_EQ(std::u16string(expected), std::u16string(path));
    // A folder that is no mount point is not a volume name.
    char pattern[] = "/tmp/winbase_volume_XXXXXX";
    // A freshly made folder lies on the same device as its parent, so it cannot be a mount point.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    WCHAR name[MAX_PATH];
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(volumeWide(std::string(pattern) + "/").c_str(), name,
                                                   MAX_PATH));
    EXPECT_EQ(ERROR_NOT_A_REPARSE_POINT, GetLastError());
    rmdir(pattern);
}

TEST(VolumeTest, NoPathIsOnANetworkDrive)
{
    BYTE  buffer[1024];
    DWORD size = sizeof buffer;
    EXPECT_EQ(ERROR_NOT_CONNECTED,
              WNetGetUniversalNameW(u"/tmp", UNIVERSAL_NAME_INFO_LEVEL, buffer, &size));
}

TEST(TempFileTest, TempPathFollowsTmpdir)
{
    const char *saved = std::getenv("TMPDIR");
    // Copied at once because `setenv` may invalidate the pointer from `getenv`. Later `saved` only
    // tells whether the variable was set at all.
    const std::string keep = saved ? saved : "";
    WCHAR path[MAX_PATH];
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(9u, GetTempPathW(MAX_PATH, path));
    EXPECT_EQ(std::u16string(u"/var/tmp/"), std::u16string(path));
    EXPECT_EQ(10u, GetTempPathW(4, path)) << "length needed with the NUL";
    // A relative value must be passed over in favour of "/tmp/", 5 units long, just as an unset
    // one is below.
    setenv("TMPDIR", "relative", 1);
    EXPECT_EQ(5u, GetTempPathW(MAX_PATH, path));
    EXPECT_EQ(std::u16string(u"/tmp/"), std::u16string(path));
    unsetenv("TMPDIR");
    EXPECT_EQ(5u, GetTempPathW(MAX_PATH, path));
    if (saved) {
        setenv("TMPDIR", keep.c_str(), 1);
    }
}

TEST(TempFileTest, UniqueNamesAreCreatedExclusively)
{
    char pattern[] = "/tmp/winbase_temp_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::u16string folder = volumeWide(pattern);
    WCHAR first[MAX_PATH], second[MAX_PATH];
    const UINT a = GetTempFileNameW(folder.c_str(), u"image", 0, first);
    const UINT b = GetTempFileNameW(folder.c_str(), u"image", 0, second);
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    // The numbers must differ because the first file still exists when the second name is sought
    // with the same folder and prefix.
    EXPECT_NE(a, b);
    const std::u16string name(first);
    EXPECT_EQ(0u, name.find(folder + u"/ima"));
    EXPECT_EQ(name.size() - 4, name.rfind(u".tmp"));
    const std::string narrowName(name.begin(), name.end());
    struct stat status;
    ASSERT_EQ(0, stat(narrowName.c_str(), &status));
    // Holds as long as the process's umask leaves the owner's read and write bits alone.
    EXPECT_EQ(0600u, status.st_mode & 0777);
    EXPECT_EQ(0, status.st_size);
    // A given number makes only the name.
    WCHAR given[MAX_PATH];
    EXPECT_EQ(0x1Fu, GetTempFileNameW(folder.c_str(), u"x", 0x1F, given));
    EXPECT_EQ(folder + u"/x1F.tmp", std::u16string(given));
    const std::string givenName = std::string(pattern) + "/x1F.tmp";
    EXPECT_NE(0, access(givenName.c_str(), F_OK));
    // Number 0 is needed to provoke this failure: only then is a file created, and the missing
    // folder noticed.
    EXPECT_EQ(0u, GetTempFileNameW((folder + u"/none").c_str(), u"x", 0, given));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    const std::string command = std::string("rm -rf '") + pattern + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
}

}  // close unnamed namespace
