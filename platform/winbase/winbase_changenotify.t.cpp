/*
 * Exercises directory change handles against a real folder under /tmp. The fixture makes a fresh
 * folder for each test and removes it afterwards; the tests create files in it and look at the
 * handles with waits, mostly of zero time-out, so that a wrong state fails at once instead of
 * hanging. The mask test at the end needs no folder.
 */
#include <winbase_changenotify.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Widens one byte to one code unit, which is right only for ASCII; the paths used here are ASCII.
std::u16string changeWide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

class ChangeNotifyTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the pattern must be a writable array, and it
        // holds the folder's real name afterwards.
        char pattern[] = "/tmp/winbase_change_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        d_folder = pattern;
    }

    void TearDown() override
    {
        const std::string command = "rm -rf '" + d_folder + "'";
        ASSERT_EQ(0, std::system(command.c_str()));
    }

    // Creates an empty file; the name may lead through a subfolder that exists. Use a new name
    // each time, since opening a file that exists raises no IN_CREATE.
    void touch(const std::string &name)
    {
        const int fd = open((d_folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }

    std::string d_folder;
};

TEST_F(ChangeNotifyTest, SignalledByAChangeUntilRearmed)
{
    const HANDLE change = FindFirstChangeNotificationW(changeWide(d_folder).c_str(), FALSE,
                                                       FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(INVALID_HANDLE_VALUE, change);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(change, 0));
    touch("one");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 0)) << "a wait does not reset it";
    // Takes the queued creation event; without this the next wait would still succeed and the
    // second touch would prove nothing.
    EXPECT_TRUE(FindNextChangeNotification(change));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(change, 0));
    touch("two");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 0));
    EXPECT_TRUE(FindCloseChangeNotification(change));
    // The first close ended the handle, so both later calls must refuse it.
    EXPECT_FALSE(FindCloseChangeNotification(change));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(FindNextChangeNotification(change));
}

TEST_F(ChangeNotifyTest, ABlockedWaitWakesWhenAChangeComes)
{
    const HANDLE change = FindFirstChangeNotificationW(changeWide(d_folder).c_str(), FALSE,
                                                       FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(INVALID_HANDLE_VALUE, change);
    // The file is made only once clockWaiterCount reports a waiter. Made earlier, the event could
    // already be queued when the wait starts, and the test would pass without a blocked thread
    // having been woken.
    std::thread writer([this] {
        while (winbase::ObjectLock::clockWaiterCount() == 0) {
            std::this_thread::yield();
        }
        touch("late");
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, INFINITE));
    writer.join();
    FindCloseChangeNotification(change);
}

TEST_F(ChangeNotifyTest, SubtreeWatchesTheFoldersPresent)
{
    // The subfolder exists before either handle is opened: its own creation then signals neither,
    // and the subtree handle finds it to watch.
    ASSERT_EQ(0, mkdir((d_folder + "/sub").c_str(), 0755));
    const HANDLE flat = FindFirstChangeNotificationW(changeWide(d_folder).c_str(), FALSE,
                                                     FILE_NOTIFY_CHANGE_FILE_NAME);
    const HANDLE deep = FindFirstChangeNotificationW(changeWide(d_folder).c_str(), TRUE,
                                                     FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(INVALID_HANDLE_VALUE, flat);
    ASSERT_NE(INVALID_HANDLE_VALUE, deep);
    touch("sub/inner");
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(flat, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(deep, 0));
    const HANDLE both[] = {flat, deep};
    // The result carries the index of the signalled handle: flat at 0 is quiet, deep at 1 is
    // signalled.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));
    FindCloseChangeNotification(flat);
    FindCloseChangeNotification(deep);
}

TEST_F(ChangeNotifyTest, BadArgumentsFail)
{
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              FindFirstChangeNotificationW(changeWide(d_folder + "/none").c_str(), FALSE,
                                           FILE_NOTIFY_CHANGE_FILE_NAME));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstChangeNotificationW(changeWide(d_folder).c_str(), FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              FindFirstChangeNotificationW(nullptr, FALSE, FILE_NOTIFY_CHANGE_SIZE));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(ChangeNotifyUtilTest, FilterBitsMapToInotifyMasks)
{
    using winbase::ChangeNotifyUtil;
    const unsigned names = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    EXPECT_EQ(names, ChangeNotifyUtil::maskOf(FILE_NOTIFY_CHANGE_FILE_NAME));
    EXPECT_EQ(names, ChangeNotifyUtil::maskOf(FILE_NOTIFY_CHANGE_DIR_NAME));
    EXPECT_EQ(unsigned(IN_ATTRIB), ChangeNotifyUtil::maskOf(FILE_NOTIFY_CHANGE_SECURITY));
    EXPECT_EQ(unsigned(IN_MODIFY | IN_CLOSE_WRITE), ChangeNotifyUtil::maskOf(FILE_NOTIFY_CHANGE_LAST_WRITE));
    EXPECT_EQ(unsigned(IN_ACCESS), ChangeNotifyUtil::maskOf(FILE_NOTIFY_CHANGE_LAST_ACCESS));
    // 0x80 lies between the header's 0x40 and 0x100 and is no defined filter bit.
    EXPECT_EQ(0u, ChangeNotifyUtil::maskOf(0x80));
}

}  // close unnamed namespace
