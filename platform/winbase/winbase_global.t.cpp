#include <winbase_global.h>

#include <gtest/gtest.h>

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
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_EQ(nullptr, GlobalFree(block));
    EXPECT_EQ(live, winbase::GlobalMemoryTestHook::liveCount());
    EXPECT_EQ(block, GlobalFree(block)) << "a block freed twice is refused";
    EXPECT_EQ(nullptr, GlobalLock(block));
    EXPECT_EQ(0u, GlobalSize(block));
}

}  // close unnamed namespace
