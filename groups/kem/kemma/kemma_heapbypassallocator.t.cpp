#include <kemma_heapbypassallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(HeapBypassAllocatorTest, ChunksAreMultiplesOfTheUnit)
{
    kemma::HeapBypassAllocator a;
    EXPECT_EQ(nullptr, a.allocate(0));
    EXPECT_EQ(0u, a.lastChunkSize());

    char *small = static_cast<char *>(a.allocate(10));
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(65536u, a.lastChunkSize());
    std::memset(small, 1, 10);

    // Successive requests are 8-aligned and share the chunk.
    char *next = static_cast<char *>(a.allocate(3));
    EXPECT_EQ(small + 16, next);

    // Larger than the unit: a chunk of its own, rounded up to the unit.
    char *large = static_cast<char *>(a.allocate(70000));
    ASSERT_NE(nullptr, large);
    EXPECT_EQ(131072u, a.lastChunkSize());
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(large) % 8);
    std::memset(large, 2, 70000);

    // Exactly the unit does not fit beside the header: rounded up too.
    a.allocate(65536);
    EXPECT_EQ(131072u, a.lastChunkSize());
}

}  // close unnamed namespace
