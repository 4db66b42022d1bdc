/*
 * Exercises ReadProcessMemory on a forked child, then on the test's own mapping with an unreadable
 * second page, a null address, a size of 0 and a null handle.
 */
#include <winbase_processmemory.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ReadProcessMemoryTest, ReadsAChildsMemoryWhole)
{
    // Static storage sits at the same address in parent and child after the fork, so the parent's
    // pointer to `marker` is also right for the child.
    static char marker[32] = "child memory marker";
    int         ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (0 == child) {
        std::strcpy(marker, "changed in the child");
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    HANDLE process = OpenProcess(PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child);
    ASSERT_NE(nullptr, process);
    char byte;
    // Blocks until the child has rewritten its private copy; the parent's own copy keeps the old
    // text, so the new text can only come from the child.
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ::close(ready[0]);
    ::close(ready[1]);
    char   copy[32] = {};
    SIZE_T read     = 0;
    ASSERT_TRUE(ReadProcessMemory(process, marker, copy, sizeof copy, &read));
    EXPECT_STREQ("changed in the child", copy);
    EXPECT_EQ(sizeof copy, read);
    TerminateProcess(process, 9);
    CloseHandle(process);
}

TEST(ReadProcessMemoryTest, UnreadableRangesAndHandles)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    char      *two  = static_cast<char *>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, two);
    ::mprotect(two + page, page, PROT_NONE);
    std::vector<char> copy(2 * page);
    SIZE_T            read = 1;
    // Half readable: the first page arrives, the call fails.
    EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), two, copy.data(), 2 * page, &read));
    EXPECT_EQ(ERROR_PARTIAL_COPY, GetLastError());
    // With 4096-byte pages, 4096 of the 8192 bytes are counted; the call on the null address below
    // brings the count back to 0.
    EXPECT_EQ(SIZE_T(page), read);
    EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), nullptr, copy.data(), 8, &read));
    EXPECT_EQ(ERROR_PARTIAL_COPY, GetLastError());
    EXPECT_EQ(0u, read);
    EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), two, copy.data(), 0, &read));
    EXPECT_FALSE(ReadProcessMemory(nullptr, two, copy.data(), 8, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    ::munmap(two, 2 * page);
}

}  // namespace
