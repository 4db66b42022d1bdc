/*
 * Exercises the allocator protocol on the new/delete, malloc/free, buffer and test allocators,
 * both directly and through standard pmr containers. TestAllocator does the bookkeeping: a test
 * lets its objects go out of scope or frees them by hand, then reads the counts of live blocks and
 * mismatches. The buffer tests instead compare returned addresses with positions in a local array.
 * The overflow test shares two file-level variables with its callback.
 */
#include <kyrma_allocator.h>

#include <kyrma_bufferallocator.h>
#include <kyrma_mallocfreeallocator.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

namespace {

std::uintptr_t addressOf(void *p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// The four allocators are driven through the base pointer, so the zero and null rules are checked
// as part of the common contract.
TEST(AllocatorTest, ZeroBytesGiveNullAndNullIsIgnored)
{
    kyrma::NewDeleteAllocator  newDelete;
    kyrma::MallocFreeAllocator mallocFree;
    char                       buffer[16];
    kyrma::BufferAllocator     bufferAllocator(buffer, sizeof buffer);
    kyrma::TestAllocator       test;
    kyrma::Allocator *all[] = {&newDelete, &mallocFree, &bufferAllocator,
                               &test};
    for (kyrma::Allocator *a : all) {
        EXPECT_EQ(nullptr, a->allocate(0));
        a->deallocate(nullptr);
    }
    // A zero request returns before any padding is computed, so it must not move the cursor.
    EXPECT_EQ(0u, bufferAllocator.cursor());
    EXPECT_EQ(0, test.numAllocations());
}

TEST(AllocatorTest, NewDeleteAndMallocFreeRoundTrip)
{
    kyrma::NewDeleteAllocator  newDelete;
    kyrma::MallocFreeAllocator mallocFree;
    for (kyrma::Allocator *a : {static_cast<kyrma::Allocator *>(&newDelete),
                                static_cast<kyrma::Allocator *>(&mallocFree)}) {
        char *p = static_cast<char *>(a->allocate(100));
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, addressOf(p) % 8);
        p[99] = 'x';
        a->deallocate(p);
    }
}

TEST(AllocatorTest, MallocFreeThrowsWhenMallocFails)
{
    kyrma::MallocFreeAllocator mallocFree;
    // Half the range of size_t, 2^63 - 1 on a 64-bit platform, is more than malloc can supply, so
    // the failure needs no real memory shortage.
    EXPECT_THROW(mallocFree.allocate(~std::size_t(0) / 2), std::bad_alloc);
}

TEST(AllocatorTest, ServesPmrContainers)
{
    kyrma::TestAllocator ta;
    {
        std::pmr::string text("a text long enough to need the allocator",
                              &ta);
        std::pmr::vector<std::pmr::string> list(&ta);
        list.push_back(text);
        // The pmr vector passes its own resource to the elements it constructs; a plain copy of a
        // pmr string would have taken the default resource instead.
        EXPECT_EQ(&ta, list[0].get_allocator().resource());
        // The original string and its copy in the list are each too long for the in-object buffer,
        // so at least two blocks are live, besides the vector's array.
        EXPECT_LE(2, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(AllocatorTest, OverAlignedPmrRequestsAreAlignedAndFreedWhole)
{
    struct alignas(64) Wide {
        char bytes[64];
    };
    kyrma::TestAllocator ta;
    {
        std::pmr::vector<Wide> wides(&ta);
        // Growing one element at a time forces reallocations, so the alignment is checked on
        // several different blocks.
        for (int i = 0; i < 5; ++i) {
            wides.emplace_back();
            EXPECT_EQ(0u, addressOf(wides.data()) % 64);
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(AllocatorTest, CopyTextCopiesUpToTheNulIntoOneBlock)
{
    kyrma::TestAllocator ta;
    EXPECT_EQ(nullptr, ta.copyText(nullptr));
    EXPECT_EQ(0, ta.numAllocations());

    // The literal has an embedded NUL: only the four letters before it and that NUL may be copied,
    // hence the 5 bytes expected below.
    const char text[] = "name\0hidden";
    char      *copy   = ta.copyText(text);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(text, copy);
    EXPECT_STREQ("name", copy);
    EXPECT_EQ(1, ta.numBlocksInUse());
    EXPECT_EQ(5, ta.numBytesInUse());   // the NUL, nothing after it
    ta.deallocate(copy);

    // Empty text is not null text: it still yields a block, holding just the NUL.
    char  empty[1] = {'\0'};
    char *none     = ta.copyText(empty);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ('\0', none[0]);
    ta.deallocate(none);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(BufferAllocatorTest, NaturalAlignment)
{
    alignas(16) char       buffer[128];
    kyrma::BufferAllocator a(buffer, sizeof buffer);

    // From an aligned start the blocks land at offsets 0, 2, 4, 8, 20, 24, 48, 52 and 64, so
    // padding appears only where a size calls for it. The last block ends at 80, inside the 128
    // bytes.
    struct Case {
        std::size_t size;
        std::size_t alignment;
    } cases[] = {{1, 1}, {2, 2}, {1, 1}, {12, 4}, {1, 1}, {24, 8}, {3, 1},
                 {6, 2}, {16, 8}};
    char *previousEnd = buffer;
    for (const Case &c : cases) {
        char *p = static_cast<char *>(a.allocate(c.size));
        EXPECT_EQ(0u, addressOf(p) % c.alignment) << c.size;
        // First suitably aligned address at or after the previous block.
        EXPECT_LT(p - previousEnd, static_cast<std::ptrdiff_t>(c.alignment))
            << c.size;
        EXPECT_GE(p, previousEnd);
        previousEnd = p + c.size;
    }
}

TEST(BufferAllocatorTest, MaximumAlignmentAlwaysAlignsToEight)
{
    alignas(16) char       buffer[64];
    kyrma::BufferAllocator a(buffer, sizeof buffer,
                             kyrma::BufferAllocator::e_MAXIMUM);
    EXPECT_EQ(buffer, a.allocate(1));
    EXPECT_EQ(buffer + 8, a.allocate(2));
    EXPECT_EQ(buffer + 16, a.allocate(3));
}

// The callback receives nothing but a size, so what it saw and what it returns have to live
// outside the test body.
char g_overflowBlock[64];
std::size_t g_overflowSize = 0;

void *overflow(std::size_t size)
{
    g_overflowSize = size;
    return g_overflowBlock;
}

TEST(BufferAllocatorTest, OverflowGoesToTheCallbackElseThrows)
{
    alignas(8) char buffer[16];
    kyrma::BufferAllocator withCallback(buffer, sizeof buffer, &overflow);
    EXPECT_EQ(buffer, withCallback.allocate(16));
    // The first request filled all 16 bytes, so even 5 more must go to the callback.
    EXPECT_EQ(g_overflowBlock, withCallback.allocate(5));
    EXPECT_EQ(5u, g_overflowSize);

    kyrma::BufferAllocator withoutCallback(buffer, sizeof buffer);
    EXPECT_NE(nullptr, withoutCallback.allocate(10));
    // Ten bytes are used; aligning to 8 moves the offset to 16, which leaves no room for the 8
    // requested.
    EXPECT_THROW(withoutCallback.allocate(8), std::bad_alloc);
}

TEST(TestAllocatorTest, CountsBlocksMismatchesAndLimit)
{
    kyrma::TestAllocator ta;
    void *a = ta.allocate(10);
    void *b = ta.allocate(20);
    EXPECT_EQ(2, ta.numBlocksInUse());
    EXPECT_EQ(30, ta.numBytesInUse());
    EXPECT_EQ(20u, ta.lastAllocatedSize());
    int notMine;
    // A foreign address is only counted as a mismatch; the two real blocks stay in use.
    ta.deallocate(&notMine);
    EXPECT_EQ(1, ta.numMismatches());
    ta.deallocate(a);
    EXPECT_EQ(1, ta.numBlocksInUse());
    EXPECT_EQ(20, ta.numBytesInUse());
    // The limit counts allocations still permitted from here on: one succeeds, the next throws,
    // and -1 lifts the limit.
    ta.setAllocationLimit(1);
    void *c = ta.allocate(1);
    EXPECT_THROW(ta.allocate(1), std::bad_alloc);
    ta.setAllocationLimit(-1);
    ta.deallocate(b);
    ta.deallocate(c);
    EXPECT_EQ(0, ta.numBlocksInUse());
    // The size list keeps entries for freed blocks but has none for the request that threw.
    EXPECT_EQ((std::vector<std::size_t>{10, 20, 1}), ta.allocationSizes());
}

}  // close unnamed namespace
