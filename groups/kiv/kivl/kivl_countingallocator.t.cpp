/*
 * Compares the count with what a test allocator underneath reports, for single requests, for zero
 * and null, and for strings that use the allocator as their memory resource.
 */
#include <kivl_countingallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

namespace {

TEST(CountingAllocatorTest, ChargesRoundedSizePlusHeader)
{
    const struct {
        // The requests sit around the rounding steps: 8 still costs 16, while 9 moves up to 24,
        // and 100 rounds to 104 plus the 8-byte header.
        int request;
        int charge;
    } k_CASES[] = {{1, 16}, {7, 16}, {8, 16}, {9, 24}, {16, 24}, {100, 112}};
    for (const auto &c : k_CASES) {
        kyrma::TestAllocator   ta;
        kivl_CountingAllocator counting(&ta);
        void *p = counting.allocate(c.request);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.charge, counting.numBytes()) << "request " << c.request;
        EXPECT_EQ(c.charge, static_cast<int>(ta.lastAllocatedSize()));
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 8);
        counting.deallocate(p);
        EXPECT_EQ(0, counting.numBytes());
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ(0, ta.numMismatches());
    }
}

TEST(CountingAllocatorTest, ZeroAndNullChangeNothing)
{
    kyrma::TestAllocator   ta;
    kivl_CountingAllocator counting(&ta);
    EXPECT_EQ(nullptr, counting.allocate(0));
    counting.deallocate(nullptr);
    EXPECT_EQ(0, counting.numBytes());
    // A request for 0 bytes returns before it reaches the underlying allocator.
    EXPECT_EQ(0, ta.numAllocations());
}

TEST(CountingAllocatorTest, CountsWhatContainersHold)
{
    kyrma::TestAllocator   ta;
    kivl_CountingAllocator counting(&ta);
    {
        std::pmr::string a("a text long enough to leave the small buffer",
                           &counting);
        std::pmr::string b(200, 'x', &counting);
        // Both sides include the headers, so the totals match whatever capacity the strings
        // choose.
        EXPECT_EQ(ta.numBytesInUse(), counting.numBytes());
        EXPECT_EQ(2, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, counting.numBytes());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
