/*
 * Drives both shell calls through success and preset failure, then reads back what was recorded.
 * The record outlives a test, so each test resets it before its first call and again at the end.
 */
#include <wincom_shellexecute.h>

#include <wincom_unknown.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using wincom::ShellExecuteTestHook;

TEST(WincomShellExecute, ExecutionsAreRecordedAndMayFail)
{
    ShellExecuteTestHook::reset();
    HINSTANCE rc = ShellExecuteW(nullptr, u"open", u"/tmp/x.txt", nullptr, nullptr, 1);
    EXPECT_GT(reinterpret_cast<INT_PTR>(rc), 32);
    ShellExecuteTestHook::failExecute(SE_ERR_NOASSOC);
    // The null verb and the preset failure share one call, which shows that a failing call is
    // recorded too.
    rc = ShellExecuteW(nullptr, nullptr, u"y", nullptr, nullptr, 0);
    EXPECT_EQ(SE_ERR_NOASSOC, reinterpret_cast<INT_PTR>(rc));
    const auto runs = ShellExecuteTestHook::executions();
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(u"open", runs[0].verb);
    EXPECT_EQ(u"/tmp/x.txt", runs[0].file);
    EXPECT_EQ(u"", runs[1].verb);
    ShellExecuteTestHook::reset();
    EXPECT_TRUE(ShellExecuteTestHook::executions().empty());
}

TEST(WincomShellExecute, SelectionsNeedAFolderList)
{
    ShellExecuteTestHook::reset();
    EXPECT_EQ(E_INVALIDARG, SHOpenFolderAndSelectItems(nullptr, 0, nullptr, 0));
    char path[] = "/tmp/wincom_selectXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(path));
    // Widens byte by byte, which is correct only because the path is plain ASCII.
    std::u16string wide(path, path + std::char_traits<char>::length(path));
    PIDLIST_ABSOLUTE list = ILCreateFromPathW(wide.c_str());
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(S_OK, SHOpenFolderAndSelectItems(list, 0, nullptr, 0));
    ShellExecuteTestHook::failSelect(E_FAIL);
    EXPECT_EQ(E_FAIL, SHOpenFolderAndSelectItems(list, 0, nullptr, 0));
    ILFree(list);
    const auto selected = ShellExecuteTestHook::selections();
    // Two entries from three calls: the null folder was turned away before recording, the preset
    // failure was not.
    ASSERT_EQ(2u, selected.size());
    EXPECT_EQ(wide, selected[0]);
    ShellExecuteTestHook::reset();
    rmdir(path);
}

}  // namespace
