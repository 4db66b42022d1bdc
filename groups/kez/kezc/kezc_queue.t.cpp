/*
 * Tests order, growth, empty and failed operations of `kezc_Queue`, first on one thread and then
 * with two producers and a consumer. Small integers converted to pointers serve as elements, so a
 * pop can be checked against the push it came from. `kyrma::TestAllocator` counts the buffers and
 * can be made to fail.
 */
#include <kezc_queue.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <thread>
#include <vector>

namespace {

// The pointer is only compared or converted back; it must not be dereferenced.
void *token(std::uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

TEST(QueueTest, PopsInPushOrderAcrossGrowthAndWrapAround)
{
    kyrma::TestAllocator ta;
    kezc_Queue           queue(&ta);
    EXPECT_EQ(0, ta.numAllocations()) << "no memory before the first push";

    // Move the head forward first, so that growing has to unwrap the ring.
    std::uintptr_t next = 1, expected = 1;
    for (int i = 0; i < 3; ++i) {
        queue.pushBack(token(next++));
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(token(expected++), queue.popFront());
    }
    // The head is now at slot 2 with one element left. Three pushes fill the four slots as 5, 6,
    // 3, 4, and the fourth push has to unwrap them.
    for (int i = 0; i < 40; ++i) {
        queue.pushBack(token(next++));
    }
    EXPECT_EQ(41, queue.length());
    while (expected < next) {
        EXPECT_EQ(token(expected), queue.popFront()) << "element " << expected;
        ++expected;
    }
    EXPECT_EQ(0, queue.length());
    EXPECT_EQ(5, ta.numAllocations()) << "buffers of 4, 8, 16, 32, 64 slots";
    // Each growth freed the buffer before it, so just the one of 64 slots remains.
    EXPECT_EQ(1, ta.numBlocksInUse());
}

TEST(QueueTest, TryPopOfAnEmptyQueueLeavesTheOutputAlone)
{
    kezc_Queue queue;
    void      *item = token(7);
    EXPECT_NE(0, queue.tryPopFront(&item));
    EXPECT_EQ(token(7), item);

    queue.pushBack(nullptr);   // a null pointer is an element like any other
    EXPECT_EQ(0, queue.tryPopFront(&item));
    EXPECT_EQ(nullptr, item);
}

TEST(QueueTest, FailedGrowthKeepsTheQueueIntact)
{
    kyrma::TestAllocator ta;
    kezc_Queue           queue(&ta);
    // Four elements fill the first buffer, so the fifth push must allocate.
    for (std::uintptr_t n = 1; n <= 4; ++n) {
        queue.pushBack(token(n));
    }
    ta.setAllocationLimit(0);
    EXPECT_THROW(queue.pushBack(token(5)), std::bad_alloc);
    ta.setAllocationLimit(-1);
    EXPECT_EQ(4, queue.length());
    for (std::uintptr_t n = 1; n <= 4; ++n) {
        EXPECT_EQ(token(n), queue.popFront());
    }
}

TEST(QueueTest, PopWaitsForProducersAndSeesEveryElementOnce)
{
    // Two producers push disjoint ranges while one consumer pops; each
    // producer's elements arrive in its own order and none is lost.
    kezc_Queue      queue;
    const int       k_PER_PRODUCER = 20000;
    std::thread     consumer([&] {
        std::uintptr_t last[2] = {0, 0};
        for (int i = 0; i < 2 * k_PER_PRODUCER; ++i) {
            const std::uintptr_t value =
                                reinterpret_cast<std::uintptr_t>(queue.popFront());
            // Undoes `p << 20 | n`: the producer sits above the low 20 bits, which hold numbers up
            // to 1048575 and so have room for 20000.
            const int producer = int(value >> 20);
            const std::uintptr_t n = value & 0xFFFFF;
            ASSERT_TRUE(producer == 0 || producer == 1) << value;
            // A gap, a repeat or a swap within one producer breaks this step of 1. A failed
            // assertion ends just this lambda; the producers never wait for the consumer, so the
            // joins still return.
            ASSERT_EQ(last[producer] + 1, n) << "producer " << producer;
            last[producer] = n;
        }
    });
    std::vector<std::thread> producers;
    for (std::uintptr_t p = 0; p < 2; ++p) {
        producers.emplace_back([&queue, p] {
            for (std::uintptr_t n = 1; n <= k_PER_PRODUCER; ++n) {
                queue.pushBack(token(p << 20 | n));
            }
        });
    }
    for (std::thread &producer : producers) {
        producer.join();
    }
    consumer.join();
    EXPECT_EQ(0, queue.length());
}

}  // namespace
