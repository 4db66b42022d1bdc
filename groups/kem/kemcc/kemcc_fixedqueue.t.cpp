#include <kemcc_fixedqueue.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kemcc::FixedQueue;

TEST(FixedQueueTest, CapacityOnePushFullPopPush)
{
    FixedQueue<int> queue(1);
    EXPECT_EQ(0, queue.tryPushBack(1));
    EXPECT_EQ(1, queue.tryPushBack(2)) << "full";
    EXPECT_TRUE(queue.isFull());
    int value = 0;
    EXPECT_EQ(0, queue.tryPopFront(&value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(1, queue.tryPopFront(&value)) << "empty";
    EXPECT_EQ(0, queue.tryPushBack(3));
    queue.popFront(&value);
    EXPECT_EQ(3, value);
}

TEST(FixedQueueTest, FifoOrderOverManyLaps)
{
    FixedQueue<int> queue(3);
    int next = 0, expected = 0;
    for (int round = 0; round < 100; ++round) {
        while (queue.tryPushBack(next) == 0) {
            ++next;
        }
        EXPECT_EQ(3, queue.length());
        int value;
        while (queue.tryPopFront(&value) == 0) {
            ASSERT_EQ(expected, value);
            ++expected;
        }
    }
    EXPECT_EQ(300, expected);
}

TEST(FixedQueueTest, DisabledQueueRefusesPushesAndStillPops)
{
    FixedQueue<int> queue(4);
    queue.pushBack(1);
    queue.disable();
    EXPECT_FALSE(queue.isEnabled());
    EXPECT_LT(queue.tryPushBack(2), 0);
    EXPECT_LT(queue.pushBack(2), 0);
    EXPECT_EQ(1, queue.length());
    int value;
    EXPECT_EQ(0, queue.tryPopFront(&value));
    queue.enable();
    EXPECT_EQ(0, queue.pushBack(3));
}

// Counts live instances; copying throws when asked to.
struct Element {
    static int  s_live;
    static bool s_throwOnCopy;
    int         d_value;
    explicit Element(int value = 0) : d_value(value) { ++s_live; }
    Element(const Element &other) : d_value(other.d_value)
    {
        if (s_throwOnCopy) {
            throw std::runtime_error("copy");
        }
        ++s_live;
    }
    Element &operator=(const Element &) = default;
    ~Element() { --s_live; }
};
int  Element::s_live        = 0;
bool Element::s_throwOnCopy = false;

TEST(FixedQueueTest, RemoveAllAndTheDestructorDestroyTheElements)
{
    kyrma::TestAllocator ta;
    {
        FixedQueue<Element> queue(5, &ta);
        for (int i = 0; i < 4; ++i) {
            queue.pushBack(Element(i));
        }
        EXPECT_EQ(4, Element::s_live);
        queue.removeAll();
        EXPECT_EQ(0, Element::s_live);
        EXPECT_EQ(0, queue.length());
        queue.pushBack(Element(7));
        queue.pushBack(Element(8));
        Element out;
        EXPECT_EQ(0, queue.tryPopFront(&out));
        EXPECT_EQ(7, out.d_value);
    }
    EXPECT_EQ(0, Element::s_live);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(FixedQueueTest, AThrowingCopyClearsTheQueueUpToItsCell)
{
    FixedQueue<Element> queue(4);
    const Element       value(5);
    queue.pushBack(value);
    queue.pushBack(value);
    Element::s_throwOnCopy = true;
    EXPECT_THROW(queue.pushBack(value), std::runtime_error);
    Element::s_throwOnCopy = false;
    EXPECT_EQ(1, Element::s_live) << "only `value` itself is left";
    EXPECT_EQ(0, queue.length());
    Element out;
    EXPECT_EQ(1, queue.tryPopFront(&out));

    // The queue works on, across the released cell.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, queue.tryPushBack(Element(i)));
    }
    EXPECT_EQ(1, queue.tryPushBack(value));
    for (int i = 0; i < 4; ++i) {
        queue.popFront(&out);
        EXPECT_EQ(i, out.d_value);
    }
}

TEST(FixedQueueTest, ElementsAreBuiltOnTheQueuesAllocator)
{
    kyrma::TestAllocator ta;
    {
        FixedQueue<std::pmr::string> queue(2, &ta);
        queue.pushBack(std::pmr::string(std::string(100, 'z')));
        std::pmr::string out(&ta);
        queue.popFront(&out);
        EXPECT_EQ(100u, out.size());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(FixedQueueTest, ABlockedPushCompletesAfterAPop)
{
    FixedQueue<int> queue(2);
    queue.pushBack(1);
    queue.pushBack(2);
    std::atomic<int> result{-99};
    std::thread producer([&] { result = queue.pushBack(3); });
    int value;
    queue.popFront(&value);
    producer.join();
    EXPECT_EQ(0, result.load());
    queue.popFront(&value);
    EXPECT_EQ(2, value);
    queue.popFront(&value);
    EXPECT_EQ(3, value);
}

TEST(FixedQueueTest, DisablingReleasesBlockedPushersWithAFailure)
{
    FixedQueue<int> queue(1);
    queue.pushBack(1);
    std::vector<std::thread> producers;
    std::atomic<int>         failures{0};
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&] {
            if (queue.pushBack(2) < 0) {
                ++failures;
            }
        });
    }
    queue.disable();
    for (std::thread &producer : producers) {
        producer.join();
    }
    EXPECT_EQ(3, failures.load());
    EXPECT_EQ(1, queue.length());
}

TEST(FixedQueueTest, ABlockedPopCompletesAfterAPush)
{
    FixedQueue<int> queue(2);
    int             value = 0;
    std::thread     consumer([&] { queue.popFront(&value); });
    queue.pushBack(42);
    consumer.join();
    EXPECT_EQ(42, value);
}

// An element whose copy into its cell waits until the test lets it finish,
// so that a consumer meets the front cell while it is being written.
struct SlowCopy {
    static std::atomic<bool> s_entered;
    static std::atomic<bool> s_release;
    int                      value = 0;

    SlowCopy() = default;
    explicit SlowCopy(int v) : value(v) {}
    SlowCopy(const SlowCopy &other) : value(other.value)
    {
        if (value < 0) {   // only the pushed copy waits
            s_entered = true;
            while (!s_release) {
                std::this_thread::yield();
            }
        }
    }
    SlowCopy &operator=(const SlowCopy &) = default;
};
std::atomic<bool> SlowCopy::s_entered{false};
std::atomic<bool> SlowCopy::s_release{false};

TEST(FixedQueueTest, AConsumerBlocksOnAnElementBeingWrittenAndGetsIt)
{
    // Both pops must wait for the producer's commit rather than report an
    // empty queue, and they must have gone to sleep (registered as
    // waiting) rather than spin until it came.
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "popFront" : "tryPopFront");
        SlowCopy::s_entered = false;
        SlowCopy::s_release = false;
        FixedQueue<SlowCopy> queue(4);
        std::thread producer([&] { EXPECT_EQ(0, queue.pushBack(SlowCopy(-7))); });
        while (!SlowCopy::s_entered) {
            std::this_thread::yield();
        }
        std::atomic<int> rc{-99};
        SlowCopy         out;
        std::thread      consumer([&] {
            if (blocking) {
                queue.popFront(&out);
                rc = 0;
            }
            else {
                rc = queue.tryPopFront(&out);
            }
        });
        // Bounded only so that a consumer that never sleeps fails the test
        // instead of hanging it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (queue.numWaitingPoppers() == 0 && rc == -99
               && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        EXPECT_EQ(-99, rc.load()) << "returned before the element was committed";
        EXPECT_EQ(1, queue.numWaitingPoppers()) << "did not block on the writer";
        SlowCopy::s_release = true;
        consumer.join();
        producer.join();
        EXPECT_EQ(0, rc.load());
        EXPECT_EQ(-7, out.value);
        EXPECT_EQ(0, queue.numWaitingPoppers());
        EXPECT_EQ(0, queue.length());
    }
}

TEST(FixedQueueTest, ManyProducersAndConsumersDeliverEachElementOnceInOrder)
{
    const int k_PRODUCERS = 3;
    const int k_CONSUMERS = 3;
    const int k_ITEMS     = 5000;
    FixedQueue<int> queue(8);
    std::barrier<>  start(k_PRODUCERS + k_CONSUMERS);
    std::vector<std::vector<int>> received(k_CONSUMERS);
    std::vector<std::thread>      threads;
    for (int p = 0; p < k_PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < k_ITEMS; ++i) {
                if (i % 2) {
                    ASSERT_EQ(0, queue.pushBack(p * k_ITEMS + i));
                }
                else {
                    while (queue.tryPushBack(p * k_ITEMS + i) == 1) {
                        std::this_thread::yield();
                    }
                }
            }
        });
    }
    for (int c = 0; c < k_CONSUMERS; ++c) {
        threads.emplace_back([&, c] {
            start.arrive_and_wait();
            for (int i = 0; i < k_ITEMS; ++i) {
                int value;
                queue.popFront(&value);
                received[c].push_back(value);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::vector<int> seen(k_PRODUCERS * k_ITEMS, 0);
    for (const std::vector<int> &values : received) {
        std::vector<int> last(k_PRODUCERS, -1);
        for (int value : values) {
            ++seen[value];
            // Per producer, a consumer sees the values in push order.
            EXPECT_LT(last[value / k_ITEMS], value);
            last[value / k_ITEMS] = value;
        }
    }
    for (int count : seen) {
        ASSERT_EQ(1, count);
    }
    EXPECT_EQ(0, queue.length());
}

}  // close unnamed namespace
