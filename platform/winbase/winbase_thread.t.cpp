#include <winbase_thread.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

TEST(WinbaseThread, OpensThreadsOfThisProcessOnly)
{
    std::latch started(1);
    std::latch finish(1);
    DWORD      helper = 0;
    std::thread thread([&] {
        helper = GetCurrentThreadId();
        started.count_down();
        finish.wait();
    });
    started.wait();
    HANDLE handle = OpenThread(THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, helper);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(helper, GetThreadId(handle));
    DWORD id = 0, access = 0;
    ASSERT_TRUE(winbase::ThreadObjectUtil::lookup(handle, &id, &access));
    EXPECT_EQ(helper, id);
    EXPECT_EQ(THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, access);
    EXPECT_EQ(GetCurrentThreadId(), GetThreadId(GetCurrentThread()));
    EXPECT_TRUE(CloseHandle(handle));
    finish.count_down();
    thread.join();

    for (DWORD bad : {0u, 1u /* init's thread */, 0x7FFFFFF0u}) {
        SetLastError(0);
        EXPECT_EQ(nullptr, OpenThread(THREAD_ALL_ACCESS, FALSE, bad)) << bad;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << bad;
    }
    HANDLE event = nullptr;
    SetLastError(0);
    EXPECT_EQ(0u, GetThreadId(event));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // close unnamed namespace
