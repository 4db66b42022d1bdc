#include <vusa_win32files.h>

#include <vusa_win32apitest.t.h>

#include <winbase_changenotify.h>
#include <winbase_lasterror.h>
#include <winbase_shellassoc.h>

#include <wincom_shellexecute.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vusa_win32files_test {
namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32FilesTest : public Win32ScriptTest {
  protected:
    void SetUp() override
    {
        Win32ScriptTest::SetUp();
        char pattern[] = "/tmp/vusa_win32files_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        d_folder = pattern;
        app("var dir = '" + d_folder + "';");
        winbase::ShellAssocTestHook::reset();
        wincom::ShellExecuteTestHook::reset();
    }

    void TearDown() override
    {
        winbase::ShellAssocTestHook::reset();
        wincom::ShellExecuteTestHook::reset();
        const std::string command = "rm -rf '" + d_folder + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
        Win32ScriptTest::TearDown();
    }

    void touch(const std::string &name, off_t size = 0)
    {
        const int fd = open((d_folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(0, ftruncate(fd, size));
        close(fd);
    }

    std::string d_folder;
};

TEST_F(Win32FilesTest, AListingLoopSeesEveryNameAndClosesOnce)
{
    touch("a.txt");
    touch("b.txt");
    touch("c.log");
    EXPECT_EQ("., .., a.txt, b.txt, c.log, true, false",
              app("var names = []; var r = win32.findFirstFile(dir + '/*');"
                  "var h = r.handle; names.push(r.data.cFileName);"
                  "for (var d = win32.findNextFile(h); d !== null; d = win32.findNextFile(h))"
                  "  names.push(d.cFileName);"
                  "names.sort().join(', ') + ', ' + win32.findClose(h) + ', ' + win32.findClose(h)"));
    EXPECT_EQ("data,handle", app("var r = win32.findFirstFile(dir + '/*.txt'); win32.findClose(r.handle);"
                                 "Object.keys(r).join()"));
    EXPECT_EQ("null", app("String(win32.findFirstFile(dir + '/*.none'))"));
}

TEST_F(Win32FilesTest, FindFailuresOtherThanNoMatchRaise)
{
    const std::string error = thrown("win32.findFirstFile(dir + '/none/*')");
    EXPECT_EQ(0u, error.find("findFirstFile, Code: 3, Message: ")) << error;
    const std::string next = thrown("win32.findNextFile(12345676)");
    EXPECT_EQ(0u, next.find("findNextFile, Code: 6, Message: ")) << next;
}

TEST_F(Win32FilesTest, FindDataKeepsItsKeysTimesAndSizeWords)
{
    touch("five", off_t(5LL << 30));
    touch("three", off_t(3LL << 30));
    struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 5000000}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (d_folder + "/five").c_str(), times, 0));
    EXPECT_EQ("dwFileAttributes,ftCreationTime,ftLastAccessTime,ftLastWriteTime,nFileSizeHigh,"
              "nFileSizeLow,dwReserved0,dwReserved1,cFileName,cAlternateFileName",
              app("var r = win32.findFirstFile(dir + '/five'); win32.findClose(r.handle);"
                  "Object.keys(r.data).join()"));
    EXPECT_EQ("1 1073741824 128 ''",
              app("var d = r.data; d.nFileSizeHigh + ' ' + d.nFileSizeLow + ' ' + "
                  "d.dwFileAttributes + \" '\" + d.cAlternateFileName + \"'\""));
    EXPECT_EQ("946684800005", app("String(r.data.ftLastWriteTime.getTime())"));
    EXPECT_EQ("0 -1073741824", app("var t = win32.findFirstFile(dir + '/three'); win32.findClose(t.handle);"
                                   "t.data.nFileSizeHigh + ' ' + t.data.nFileSizeLow"));
}

TEST_F(Win32FilesTest, NamesThatAreNotUtf8ComeWithReplacementCharacters)
{
    touch("x\xfe" "y");
    EXPECT_EQ("120,65533,121", app("var r = win32.findFirstFile(dir + '/x*'); win32.findClose(r.handle);"
                                   "var n = r.data.cFileName; [0, 1, 2].map(function (i) {"
                                   "  return n.charCodeAt(i); }).join()"));
}

TEST_F(Win32FilesTest, ChangeHandlesSignalAndWaitsReadOnlyTheArray)
{
    const std::string handle = app(
        "var c = win32.findFirstChangeNotification(dir, false, 1); String(c)");
    ASSERT_NE("0", handle);
    EXPECT_EQ("258", app("String(win32.waitForMultipleObjects(1, [c], false, 0))"));
    // The low 32 bits of 2^32 are 0: no wait.
    EXPECT_EQ("258", app("String(win32.waitForMultipleObjects(1, [c], false, 4294967296))"));
    touch("new");
    EXPECT_EQ("0", app("String(win32.waitForMultipleObjects(1, [c], false, 0))"));
    EXPECT_EQ("true 258", app("win32.findNextChangeNotification(c) + ' ' + "
                              "win32.waitForMultipleObjects(1, [c], false, 0)"));
    EXPECT_EQ("4294967295 87", app("win32.waitForMultipleObjects(0, [], false, 0) + ' ' + "
                                   "win32.getLastError()"));
    EXPECT_EQ("4294967295 87", app("win32.waitForMultipleObjects(3, [c], false, 0) + ' ' + "
                                   "win32.getLastError()"));
    EXPECT_EQ("true false", app("win32.findCloseChangeNotification(c) + ' ' + "
                                "win32.findCloseChangeNotification(c)"));
    const std::string error = thrown("win32.findFirstChangeNotification(dir + '/none', true, 1)");
    EXPECT_EQ(0u, error.find("findFirstChangeNotification, Code: 3, Message: ")) << error;
}

TEST_F(Win32FilesTest, AttributesVolumesAndNetworkNames)
{
    EXPECT_EQ("16 -1", app("win32.getFileAttributes(dir) + ' ' + win32.getFileAttributes(dir + '/no')"));
    EXPECT_EQ("4", app("String(win32.getLogicalDrives())"));
    EXPECT_EQ("/proc/", app("win32.getVolumePathName('/proc/self/status')"));
    EXPECT_EQ("true true", app("var v = win32.getVolumeNameForVolumeMountPoint('/');"
                               "(v.indexOf('\\\\\\\\?\\\\Volume{') === 0) + ' ' + "
                               "(v.charAt(v.length - 1) === '\\\\')"));
    EXPECT_EQ("''", app("\"'\" + win32.getVolumeNameForVolumeMountPoint(dir) + \"'\""));
    EXPECT_EQ("''", app("\"'\" + win32.wNetGetUniversalName(dir) + \"'\""));
}

TEST_F(Win32FilesTest, ShellFoldersAndTypeNames)
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') {
        EXPECT_EQ(home, app("win32.shGetFolderPath(0x28)"));
    }
    EXPECT_EQ("''", app("\"'\" + win32.shGetFolderPath(0x7777) + \"'\""));
    winbase::ShellAssocTestHook::setFriendlyName(u".txt", u"Text Document");
    EXPECT_EQ("Text Document 13", app("var t = win32.assocQueryString('.txt'); t + ' ' + t.length"));
    EXPECT_EQ("''", app("\"'\" + win32.assocQueryString('.unknown') + \"'\""));
}

TEST_F(Win32FilesTest, ShellCallsAndSounds)
{
    touch("doc.txt");
    wincom::ShellExecuteTestHook::failExecute(SE_ERR_FNF);
    EXPECT_EQ("2", app("String(win32.openUrlInBrowser(dir + '/missing.txt'))"));
    wincom::ShellExecuteTestHook::failExecute(0);
    EXPECT_EQ("true", app("String(win32.openUrlInBrowser(dir + '/doc.txt') > 32)"));
    const auto executions = wincom::ShellExecuteTestHook::executions();
    ASSERT_FALSE(executions.empty());
    EXPECT_EQ(std::u16string(u"open"), executions.back().verb);
    EXPECT_EQ(SW_SHOWNORMAL, executions.back().showCommand);
    EXPECT_EQ("0", app("String(win32.selectFileInExplorer(dir + '/doc.txt'))"));
    EXPECT_EQ("true", app("String(win32.selectFileInExplorer(dir + '/missing') < 0)"));
    EXPECT_EQ("null", app("String(win32.playSound(dir + '/ding.wav'))"));
    const auto sounds = winbase::ShellAssocTestHook::sounds();
    ASSERT_EQ(1u, sounds.size());
    EXPECT_EQ(SND_FILENAME | SND_ASYNC, sounds[0].flags);
    EXPECT_EQ(nullptr, sounds[0].module);
}

}  // close unnamed namespace
}  // namespace vusa_win32files_test
