#include <winbase_global.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(GlobalMemoryTest, BlocksAreZeroedLockedAndFreedOnce)
{
    const int live  = winbase::GlobalMemoryTestHook::liveCount();
    HGLOBAL   block = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(live + 1, winbase::GlobalMemoryTestHook::liveCount());
    EXPECT_EQ(16u, GlobalSize(block));
    const unsigned char *bytes = static_cast<unsigned char *>(GlobalLock(block));
    ASSERT_NE(nullptr, bytes);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0, bytes[i]);
    }
    EXPECT_FALSE(GlobalUnlock(block)) << "the count reached 0";
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_EQ(nullptr, GlobalFree(block));
    EXPECT_EQ(live, winbase::GlobalMemoryTestHook::liveCount());
    EXPECT_EQ(block, GlobalFree(block)) << "a block freed twice is refused";
    EXPECT_EQ(nullptr, GlobalLock(block));
    EXPECT_EQ(0u, GlobalSize(block));
}

TEST(GlobalMemoryTest, LocksCountAndLockedRangesAreFound)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 10);
    ASSERT_NE(nullptr, block);
    EXPECT_LT(std::uintptr_t(block), std::uintptr_t(1) << 32) << "fits 32 bits";
    const char *bytes = static_cast<const char *>(block);
    EXPECT_EQ(0u, winbase::GlobalMemoryUtil::lockedBytesAt(bytes)) << "not locked";
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(ERROR_NOT_LOCKED, GetLastError());
    ASSERT_EQ(block, GlobalLock(block));
    ASSERT_EQ(block, GlobalLock(block));
    EXPECT_EQ(2, winbase::GlobalMemoryUtil::lockCount(block));
    EXPECT_EQ(10u, winbase::GlobalMemoryUtil::lockedBytesAt(bytes));
    EXPECT_EQ(3u, winbase::GlobalMemoryUtil::lockedBytesAt(bytes + 7));
    EXPECT_EQ(0u, winbase::GlobalMemoryUtil::lockedBytesAt(bytes + 10)) << "past the size";
    EXPECT_EQ(0u, winbase::GlobalMemoryUtil::lockedBytesAt(bytes - 1));
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(0u, winbase::GlobalMemoryUtil::lockedBytesAt(bytes));
    EXPECT_EQ(nullptr, GlobalFree(block));
    EXPECT_EQ(-1, winbase::GlobalMemoryUtil::lockCount(block));
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // close unnamed namespace
