/*
 * Checks that blocks of the list carry the marker, can be removed from different positions, and
 * are all returned by release or the destructor.
 */
#include <kemma_oversizedlist.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

int markerBelow(void *address)
{
    int marker;
    std::memcpy(&marker, static_cast<char *>(address) - 8, sizeof marker);
    return marker;
}

TEST(OversizedListTest, BlocksCarryTheMarkerAndLeaveInAnyOrder)
{
    kyrma::TestAllocator ta;
    {
        kemma::OversizedList list(&ta);
        void *blocks[4];
        for (int i = 0; i < 4; ++i) {
            // Of the sizes 5000 to 5003 only the first is a multiple of 8, so the rounding is
            // exercised too.
            blocks[i] = list.allocate(5000 + i);
            ASSERT_NE(nullptr, blocks[i]);
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(blocks[i]) % 8);
            EXPECT_EQ(kemma::OversizedList::k_MARKER, markerBelow(blocks[i]));
            std::memset(blocks[i], 0xAB, 5000 + i);   // the whole block
        }
        EXPECT_EQ(4, ta.numBlocksInUse());

        // The list runs 3, 2, 1, 0 from the head; these two removals leave 1 and 0 for release to
        // find.
        list.deallocate(blocks[2]);   // middle
        list.deallocate(blocks[3]);   // head (the newest)
        EXPECT_EQ(2, ta.numBlocksInUse());

        list.release();
        EXPECT_EQ(0, ta.numBlocksInUse());

        list.allocate(10000);   // usable again; the destructor frees it
        EXPECT_EQ(1, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
