/*
 * Checks the ring's slot numbers, newest-first order and allocation count while it fills and
 * wraps.
 */
#include <vusapp_circularbuffer.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> newestFirst(const vusapp::CircularBuffer<int> &ring)
{
    std::vector<int> result;
    for (int i = 0; i < ring.size(); ++i) {
        // After pushing 1 to 4 into three slots the next slot is 1, so `recent(0)` reads slot 0
        // (4) and `recent(1)` wraps from -1 to slot 2 (3).
        result.push_back(ring.recent(i));
    }
    return result;
}

TEST(VusappCircularBuffer, KeepsTheNewestAndOverwritesInPlace)
{
    kyrma::TestAllocator allocator;
    vusapp::CircularBuffer<int> ring(3, &allocator);
    EXPECT_EQ(0, ring.size());
    EXPECT_EQ(3, ring.capacity());
    // Taken after construction has reserved the storage, so it must not grow.
    const auto allocations = allocator.numAllocations();

    const struct {
        int              value;
        int              slot;
        std::vector<int> held;
    } steps[] = {
        {1, 0, {1}},
        {2, 1, {2, 1}},
        {3, 2, {3, 2, 1}},
        {4, 0, {4, 3, 2}},  // full: the oldest goes
        {5, 1, {5, 4, 3}},
        {6, 2, {6, 5, 4}},
        {7, 0, {7, 6, 5}},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(s.slot, ring.push(s.value));
        EXPECT_EQ(s.held, newestFirst(ring)) << s.value;
    }
    // Slot 0 took the last push, 7, so the change shows as the newest element.
    ring.slot(0) = 70;
    EXPECT_EQ(70, ring.recent(0));
    EXPECT_EQ(allocations, allocator.numAllocations()) << "pushing never allocates";

    vusapp::CircularBuffer<int> one(1);
    for (int v : {8, 9}) {
        EXPECT_EQ(0, one.push(v));
        EXPECT_EQ(std::vector<int>({v}), newestFirst(one));
    }
}

}  // namespace
