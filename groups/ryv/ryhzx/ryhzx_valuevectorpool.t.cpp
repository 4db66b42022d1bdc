/*
 * Checks the sizing rule of value vectors and the recycling done by the pool. Where leaks are
 * counted, the pool sits in an inner scope, so that it has given back its own blocks before the
 * test allocator is asked.
 */
#include <ryhzx_valuevectorpool.h>

#include <ryhzx_testvalues.t.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using ryhzx::Value;
using ryhzx::ValueVector;
using ryhzx::ValueVectorPool;

TEST(ValueVectorPoolTest, ResizeKeepsThePrefixAndAppendsNils)
{
    kyrma::TestAllocator allocator;
    ValueVector          vector(&allocator);
    for (int i = 0; i < 5; ++i) {
        vector.push_back(ryhzx::TestValues::number(i));
    }
    ValueVectorPool::resize(&vector, 3);
    ASSERT_EQ(3u, vector.size());
    EXPECT_EQ(2, vector[2].number());
    // Indexes 3 and 4 held numbers before the shrink, so growing again must show nils there and
    // not the old values.
    ValueVectorPool::resize(&vector, 7);
    ASSERT_EQ(7u, vector.size());
    EXPECT_EQ(0, vector[0].number());
    for (std::size_t i = 3; i < 7; ++i) {
        EXPECT_TRUE(vector[i].isNil()) << i;
    }
}

TEST(ValueVectorPoolTest, CapacityDoublesUntilItHoldsTheSize)
{
    kyrma::TestAllocator allocator;
    ValueVector          vector(&allocator);
    ValueVectorPool::resize(&vector, 1);
    EXPECT_EQ(1u, vector.capacity());
    // From capacity 1 the doubling goes 2, 4, 8, and size 9 then takes one more step to 16. The
    // standard leaves a vector's own growth open, so these numbers rest on the explicit `reserve`.
    ValueVectorPool::resize(&vector, 5);
    EXPECT_EQ(8u, vector.capacity());
    ValueVectorPool::resize(&vector, 9);
    EXPECT_EQ(16u, vector.capacity());
}

TEST(ValueVectorPoolTest, TooManyElementsIsALengthError)
{
    ValueVector vector;
    vector.push_back(ryhzx::TestValues::number(1));
    try {
        // The size is refused before anything is reserved, so the test never needs memory for that
        // many elements and the vector keeps its one.
        ValueVectorPool::resize(&vector, ValueVectorPool::k_MAX_ELEMENTS + 1);
        FAIL() << "no length error";
    }
    catch (const std::length_error &error) {
        EXPECT_STREQ("vector<...>::resize(n): vector too long", error.what());
    }
    EXPECT_EQ(1u, vector.size());
}

TEST(ValueVectorPoolTest, AReturnedVectorKeepsItsElements)
{
    kyrma::TestAllocator allocator;
    {
        ValueVectorPool pool(&allocator);
        // Outlives the shared pointer without holding the vector; it is only compared, never
        // followed.
        ValueVector    *address;
        {
            std::shared_ptr<ValueVector> vector = pool.getObject();
            address                             = vector.get();
            vector->push_back(ryhzx::TestValues::number(42));
        }
        // The first batch is a single vector, so the next `getObject` has no other to give and the
        // addresses must match.
        EXPECT_EQ(1, pool.numAvailableObjects());
        std::shared_ptr<ValueVector> again = pool.getObject();
        EXPECT_EQ(address, again.get());
        ASSERT_EQ(1u, again->size());
        EXPECT_EQ(42, (*again)[0].number());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ValueVectorPoolTest, BatchesDoubleUpToThirtyTwo)
{
    kyrma::TestAllocator allocator;
    ValueVectorPool      pool(&allocator);
    std::vector<std::shared_ptr<ValueVector>> taken;
    std::vector<int>                          built;
    for (int i = 0; i < 100; ++i) {
        taken.push_back(pool.getObject());
        // Notes the total only when a batch has changed it. `taken` holds each vector, so none
        // comes back during the loop: 1, then 1+2=3, up to 63, then 63+32=95 and 127, which covers
        // the 100 taken.
        if (built.empty() || built.back() != pool.numObjects()) {
            built.push_back(pool.numObjects());
        }
    }
    EXPECT_EQ((std::vector<int>{1, 3, 7, 15, 31, 63, 95, 127}), built);
    taken.clear();
    EXPECT_EQ(127, pool.numAvailableObjects());
}

TEST(ValueVectorPoolTest, ThreadsTakeAndReturnVectorsAtOnce)
{
    kyrma::TestAllocator allocator;
    {
        ValueVectorPool          pool(&allocator);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // `t` is copied because the loop goes on changing it while the thread runs.
            threads.emplace_back([&pool, t] {
                for (int i = 0; i < 2000; ++i) {
                    std::shared_ptr<ValueVector> v = pool.getObject();
                    ValueVectorPool::resize(v.get(), 3);
                    (*v)[0].setNumber(t);
                    // Nobody else holds it while this thread does.
                    if ((*v)[0].number() != t) {
                        ADD_FAILURE() << "a vector was handed out twice";
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        // The counts can be compared only after the joins, when each thread has dropped its last
        // vector.
        EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
