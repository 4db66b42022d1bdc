/*
 * The test makes, drops and remakes a shared object through one pooling store, then compares
 * addresses and allocation counts to show that the second object takes the first one's block. The
 * inner scope destroys the pointers and the store before the final counts are read.
 */
#include <ryhzx_sharedpoolallocator.h>

#include <ryhzx_allocatorstore.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Counts destructions in an int that the test owns, so that int must outlive every payload.
struct Payload {
    explicit Payload(int *destroyed) : d_destroyed_p(destroyed) {}
    ~Payload() { ++*d_destroyed_p; }
    int *d_destroyed_p;
    char d_bytes[40];
};

TEST(SharedPoolAllocatorTest, ObjectsReuseTheBlockOfTheirSize)
{
    unsetenv("RYH_MEMORY_POOLS");
    kyrma::TestAllocator allocator;
    int                  destroyed = 0;
    {
        ryhzx::AllocatorStore store(&allocator);
        ASSERT_TRUE(store.isPooling());
        std::shared_ptr<Payload> first =
            ryhzx::SharedPoolAllocatorUtil::allocateShared<Payload>(
                &store, nullptr, &destroyed);
        const void *block = first.get();
        first.reset();
        EXPECT_EQ(1, destroyed);

        // Read after the first object is gone, so what the pool requested to serve it is not
        // counted.
        const std::int64_t allocations = allocator.numAllocations();
        std::shared_ptr<Payload> second =
            ryhzx::SharedPoolAllocatorUtil::allocateShared<Payload>(
                &store, nullptr, &destroyed);
        EXPECT_EQ(block, second.get()) << "the freed block is reused";
        EXPECT_EQ(allocations, allocator.numAllocations());
        std::shared_ptr<Payload> copy = second;
        second.reset();
        EXPECT_EQ(1, destroyed) << "one holder left";
    }
    EXPECT_EQ(2, destroyed);
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
