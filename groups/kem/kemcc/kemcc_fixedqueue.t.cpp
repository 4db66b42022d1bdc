#include <kemcc_fixedqueue.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory_resource>
#include <random>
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

// A queue placed just before the wrap of its combined index keeps its order
// through the wrap, and the positions its index manager shows move by one
// for every push and every pop (the two accessors are member templates, so
// only a use such as this one compiles them).
TEST(FixedQueueTest, AQueuePlacedBeforeTheWrapKeepsOrderAndItsPositionsCount)
{
    for (int capacity : {1, 3, 64}) {
        SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
        FixedQueue<int>                      queue(capacity);
        const kemcc::FixedQueueIndexManager &indexes = queue.indexManager();
        const unsigned int                   start = indexes.maxCombinedIndex() - 2;
        queue.resetToPosition(start);
        ASSERT_EQ(start, indexes.pushPosition());
        ASSERT_EQ(start, indexes.popPosition());

        int next = 0, expected = 0, pushes = 0, pops = 0;
        for (int lap = 0; lap < 4; ++lap) {
            while (queue.tryPushBack(next) == 0) {
                ++next;
                ++pushes;
                ASSERT_EQ(pushes, indexes.positionsApart(start, indexes.pushPosition()));
            }
            ASSERT_EQ(capacity, queue.length());
            int value;
            while (queue.tryPopFront(&value) == 0) {
                ASSERT_EQ(expected, value);
                ++expected;
                ++pops;
                ASSERT_EQ(pops, indexes.positionsApart(start, indexes.popPosition()));
            }
        }
        EXPECT_EQ(next, expected);
        EXPECT_EQ(4 * capacity, pops);
        EXPECT_LT(indexes.pushPosition(), start) << "past the wrap";
    }
}

// A push asks for cells some lines ahead of its own, wrapping at the ring's
// end: at capacities below, at and around that distance, and for elements
// smaller and larger than a line, pushes at every position of the ring,
// with the queue filled to every level, keep their order over many laps.
template <class ELEMENT>
void expectFifoAtEveryFillLevel(int capacity)
{
    SCOPED_TRACE(::testing::Message() << "capacity " << capacity << ", element of "
                                      << sizeof(ELEMENT) << " bytes");
    FixedQueue<ELEMENT> queue(capacity);
    int next = 0, expected = 0;
    for (int level = 1; level <= capacity; level += 1 + capacity / 7) {
        for (int lap = 0; lap < 3 * capacity; ++lap) {
            while (queue.length() < level) {
                ASSERT_EQ(0, queue.tryPushBack(ELEMENT(next)));
                ++next;
            }
            ELEMENT value(-1);
            ASSERT_EQ(0, queue.tryPopFront(&value));
            ASSERT_EQ(expected, value.id());
            ++expected;
        }
        ELEMENT value(-1);
        while (queue.tryPopFront(&value) == 0) {
            ASSERT_EQ(expected, value.id());
            ++expected;
        }
    }
    EXPECT_EQ(next, expected);
}

template <int SIZE>
struct Sized {
    explicit Sized(int value) : bytes{} { std::memcpy(bytes, &value, sizeof value); }
    int id() const
    {
        int value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    char bytes[SIZE];
};

TEST(FixedQueueTest, FifoOrderAtCapacitiesAroundThePushLookAhead)
{
    for (int capacity : {1, 2, 5, 15, 16, 17, 63, 64, 65, 129}) {
        expectFifoAtEveryFillLevel<Sized<4>>(capacity);
        expectFifoAtEveryFillLevel<Sized<16>>(capacity);
        expectFifoAtEveryFillLevel<Sized<100>>(capacity);
        expectFifoAtEveryFillLevel<Sized<300>>(capacity);
    }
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

// Waits, with a bound that only keeps a broken queue from hanging the
// test, until `done()` holds; returns whether it does.
template <class DONE>
bool eventually(DONE done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    return done();
}

TEST(FixedQueueTest, APushClaimsTheSleeperSoThatLaterPushesPostNothing)
{
    // The push that finds a sleeper takes its announcement: the pushes
    // behind it, while the sleeper wakes, must find none and not post again
    // (those posts would end later sleeps at once, with nothing to pop).
    // The consumer pops once per sleep, and announces itself again only
    // when the test lets it, so the count read after a push is the push's.
    FixedQueue<int>   queue(8);
    std::atomic<int>  popped{0};
    std::atomic<bool> again{false};
    std::vector<int>  values;
    std::thread       consumer([&] {
        for (int round = 0; round < 2; ++round) {
            while (round == 1 && !again) {
                std::this_thread::yield();
            }
            int value = 0;
            queue.popFront(&value);
            values.push_back(value);
            ++popped;
        }
    });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually([&] { return queue.numWaitingPoppers() == 1; }));
        ASSERT_EQ(0, queue.pushBack(10 + round));
        EXPECT_EQ(0, queue.numWaitingPoppers()) << "the push left the sleeper unclaimed";
        ASSERT_TRUE(eventually([&] { return popped.load() == round + 1; }));
        EXPECT_EQ(0, queue.numWaitingPoppers());
        again = true;
    }
    consumer.join();
    EXPECT_EQ((std::vector<int>{10, 11}), values);
    EXPECT_EQ(0, queue.length());
}

// Producers pushing bursts between random sleeps and consumers popping with
// `popFront` (and sometimes dozing), on a queue that is empty most of the
// time: the consumers sleep and wake all the time.  Every element comes out
// once, in push order per producer for each consumer, and no consumer
// sleeps with an element queued (the bound of the wait reports it).
TEST(FixedQueueTest, SleepingConsumersAreWokenForEveryBurstAndMissNothing)
{
    std::mt19937 seeds(11);
    for (int round = 0; round < 8; ++round) {
        kemcc::AsymmetricFence::forceReadModifyWrite(round % 2 == 1);
        const int producers = 1 + static_cast<int>(seeds() % 4);
        const int consumers = 1 + static_cast<int>(seeds() % 4);
        const int items     = 400 + static_cast<int>(seeds() % 400);
        const int total     = producers * items;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << producers
                                        << " producers, " << consumers << " consumers");
        FixedQueue<int>               queue(64);
        std::atomic<int>              received{0};
        std::vector<std::vector<int>> seen(static_cast<std::size_t>(consumers));
        std::vector<std::thread>      threads;
        for (int p = 0; p < producers; ++p) {
            const unsigned seed = seeds();
            threads.emplace_back([&, p, seed] {
                std::mt19937 random(seed);
                for (int i = 0; i < items;) {
                    for (int burst = 1 + static_cast<int>(random() % 8);
                         burst > 0 && i < items; --burst, ++i) {
                        EXPECT_EQ(0, queue.pushBack(p * items + i));
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60));
                }
            });
        }
        for (int c = 0; c < consumers; ++c) {
            const unsigned seed = seeds();
            threads.emplace_back([&, c, seed] {
                std::mt19937 random(seed);
                for (;;) {
                    int value = 0;
                    queue.popFront(&value);
                    if (value < 0) {
                        return;   // the end of the round
                    }
                    seen[c].push_back(value);
                    ++received;
                    if (random() % 16 == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30));
                    }
                }
            });
        }
        const bool all = eventually([&] { return received.load() == total; });
        EXPECT_TRUE(all) << received.load() << " of " << total
                         << " elements received: a consumer sleeps on a queued element";
        for (int c = 0; c < consumers; ++c) {
            EXPECT_EQ(0, queue.pushBack(-1));
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        std::vector<int> counts(static_cast<std::size_t>(total), 0);
        for (const std::vector<int> &values : seen) {
            std::vector<int> last(static_cast<std::size_t>(producers), -1);
            for (int value : values) {
                ASSERT_LE(0, value);
                ASSERT_GT(total, value);
                ++counts[value];
                EXPECT_LT(last[value / items], value) << "out of push order";
                last[value / items] = value;
            }
        }
        EXPECT_EQ(std::vector<int>(static_cast<std::size_t>(total), 1), counts);
        EXPECT_EQ(0, queue.length());
    }
    kemcc::AsymmetricFence::forceReadModifyWrite(false);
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

// Starts a producer pushing `SlowCopy(-7)` into `*queue` and returns it once
// the element is being written (its copy waits for `SlowCopy::s_release`).
std::thread startSlowPush(FixedQueue<SlowCopy> *queue)
{
    SlowCopy::s_entered = false;
    SlowCopy::s_release = false;
    std::thread producer([queue] { EXPECT_EQ(0, queue->pushBack(SlowCopy(-7))); });
    while (!SlowCopy::s_entered) {
        std::this_thread::yield();
    }
    return producer;
}

TEST(FixedQueueTest, AConsumerBlocksOnAnElementBeingWrittenAndGetsIt)
{
    // Both pops must wait for the producer's commit rather than report an
    // empty queue, and they must have gone to sleep (registered as
    // waiting) rather than spin until it came.
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "popFront" : "tryPopFront");
        FixedQueue<SlowCopy> queue(4);
        std::thread          producer = startSlowPush(&queue);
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

TEST(FixedQueueTest, EveryConsumerWaitingOnAnElementBeingWrittenWakesAtItsCommit)
{
    // Three `tryPopFront` calls meet the one element while it is being
    // written and go to sleep on its commit: one gets it, the two others
    // must come back with "empty" then, not sleep until a later push.
    FixedQueue<SlowCopy> queue(4);
    std::thread          producer = startSlowPush(&queue);
    const int                      k_CONSUMERS = 3;
    std::atomic<int>               returned{0}, got{0}, empty{0};
    std::vector<std::thread>       consumers;
    for (int c = 0; c < k_CONSUMERS; ++c) {
        consumers.emplace_back([&] {
            SlowCopy out;
            const int rc = queue.tryPopFront(&out);
            (rc == 0 && out.value == -7 ? got : empty) += rc == 0 || rc == 1;
            ++returned;
        });
    }
    const auto until = [&](auto done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        return done();
    };
    EXPECT_TRUE(until([&] { return queue.numWaitingPoppers() == k_CONSUMERS; }))
        << "the consumers did not all block on the writer";
    SlowCopy::s_release = true;
    producer.join();
    const bool allBack = until([&] { return returned == k_CONSUMERS; });
    EXPECT_TRUE(allBack) << returned.load() << " of " << k_CONSUMERS
                         << " came back after the commit";
    while (returned < k_CONSUMERS) {   // a failed run still ends
        queue.tryPushBack(SlowCopy(1));
        std::this_thread::yield();
    }
    for (std::thread &consumer : consumers) {
        consumer.join();
    }
    if (allBack) {
        EXPECT_EQ(1, got.load());
        EXPECT_EQ(k_CONSUMERS - 1, empty.load());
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

// Random single-threaded operations against a bounded deque: every result,
// value and length as the plain model says, across many laps of small
// queues.
TEST(FixedQueueTest, RandomOperationsMatchABoundedDeque)
{
    std::mt19937 random(20261231);
    for (int round = 0; round < 200; ++round) {
        const int       capacity = 1 + static_cast<int>(random() % 6);
        FixedQueue<int> queue(capacity);
        std::deque<int> model;
        bool            enabled = true;
        int             next    = 0;
        for (int step = 0; step < 300; ++step) {
            const unsigned op = random() % 100;
            if (op < 40) {
                const int expected = !enabled ? -1
                                   : static_cast<int>(model.size()) == capacity
                                         ? 1
                                         : 0;
                const int rc = queue.tryPushBack(next);
                ASSERT_EQ(expected < 0, rc < 0) << round << ' ' << step;
                if (expected >= 0) {
                    ASSERT_EQ(expected, rc) << round << ' ' << step;
                }
                if (rc == 0) {
                    model.push_back(next);
                }
                ++next;
            }
            else if (op < 80) {
                int       value = -1;
                const int rc    = queue.tryPopFront(&value);
                ASSERT_EQ(model.empty() ? 1 : 0, rc) << round << ' ' << step;
                if (rc == 0) {
                    ASSERT_EQ(model.front(), value);
                    model.pop_front();
                }
            }
            else if (op < 86 && !model.empty()) {
                int value = -1;
                queue.popFront(&value);
                ASSERT_EQ(model.front(), value);
                model.pop_front();
            }
            else if (op < 90) {
                queue.disable();
                enabled = false;
            }
            else if (op < 96) {
                queue.enable();
                enabled = true;
            }
            else if (op < 98) {
                queue.removeAll();
                model.clear();
            }
            else if (enabled && static_cast<int>(model.size()) < capacity) {
                ASSERT_EQ(0, queue.pushBack(next));
                model.push_back(next++);
            }
            ASSERT_EQ(static_cast<int>(model.size()), queue.length());
            ASSERT_EQ(enabled, queue.isEnabled());
            ASSERT_EQ(enabled ? static_cast<int>(model.size()) : -1, queue.lengthWhenEnabled());
            ASSERT_EQ(model.empty(), queue.isEmpty());
            ASSERT_EQ(static_cast<int>(model.size()) == capacity, queue.isFull());
            for (unsigned int ahead = 0; ahead <= static_cast<unsigned>(capacity); ++ahead) {
                const int *seen = queue.peek(ahead);
                if (ahead < model.size()) {
                    ASSERT_NE(nullptr, seen) << round << ' ' << step << " ahead " << ahead;
                    ASSERT_EQ(model[ahead], *seen) << round << ' ' << step;
                }
                else {
                    ASSERT_EQ(nullptr, seen) << round << ' ' << step << " ahead " << ahead;
                }
            }
        }
    }
}

// Random pushes, single pops and batch pops of random sizes against a
// bounded deque: a batch holds the deque's front in order, as many as
// asked, queued and left before the end of the ring (which the model
// tracks by the count of elements ever popped).
TEST(FixedQueueTest, RandomBatchPopsMatchABoundedDeque)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 200; ++round) {
        const int          capacity = 1 + static_cast<int>(random() % 7);
        FixedQueue<int>    queue(capacity);
        std::deque<int>    model;
        unsigned long long poppedEver = 0;
        int                next       = 0;
        std::vector<int>   batch(static_cast<std::size_t>(capacity) + 2, -1);
        for (int step = 0; step < 400; ++step) {
            const unsigned op = random() % 100;
            if (op < 50) {
                const int rc = queue.tryPushBack(next);
                ASSERT_EQ(static_cast<int>(model.size()) == capacity ? 1 : 0, rc);
                if (rc == 0) {
                    model.push_back(next);
                }
                ++next;
            }
            else if (op < 60) {
                int value = -1;
                ASSERT_EQ(model.empty() ? 1 : 0, queue.tryPopFront(&value));
                if (!model.empty()) {
                    ASSERT_EQ(model.front(), value);
                    model.pop_front();
                    ++poppedEver;
                }
            }
            else {
                const int asked   = 1 + static_cast<int>(random() % batch.size());
                const int toEnd   = capacity - static_cast<int>(poppedEver % capacity);
                const int expected = std::min({asked, toEnd, static_cast<int>(model.size())});
                ASSERT_EQ(expected, queue.tryPopFrontBatch(batch.data(), asked))
                    << round << ' ' << step;
                for (int k = 0; k < expected; ++k) {
                    ASSERT_EQ(model.front(), batch[static_cast<std::size_t>(k)]);
                    model.pop_front();
                }
                poppedEver += static_cast<unsigned>(expected);
            }
            ASSERT_EQ(static_cast<int>(model.size()), queue.length());
        }
    }
}

// Producers and consumers taking batches at once: every element comes out
// once, each batch in push order per producer, and a consumer that takes
// batches from a queue it alone pops sees each producer's elements in order
// across its batches.
TEST(FixedQueueTest, ConcurrentBatchPopsLoseAndRepeatNothing)
{
    const int k_ITEMS = 20000;
    for (int consumers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << consumers << " consumers");
        const int                     producers = 2;
        FixedQueue<int>               queue(16);
        std::atomic<int>              received{0};
        std::vector<std::vector<int>> seen(static_cast<std::size_t>(consumers));
        std::vector<std::thread>      threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&queue, p] {
                for (int i = 0; i < k_ITEMS; ++i) {
                    ASSERT_EQ(0, queue.pushBack(p * k_ITEMS + i));
                }
            });
        }
        for (int c = 0; c < consumers; ++c) {
            threads.emplace_back([&, c] {
                int values[8];
                while (received.load() < producers * k_ITEMS) {
                    const int n = queue.tryPopFrontBatch(values, 1 + c % 8 + 4);
                    if (n == 0) {
                        std::this_thread::yield();
                        continue;
                    }
                    seen[static_cast<std::size_t>(c)].insert(
                        seen[static_cast<std::size_t>(c)].end(), values, values + n);
                    received += n;
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        std::vector<int> count(producers * k_ITEMS, 0);
        for (const std::vector<int> &values : seen) {
            std::vector<int> last(producers, -1);
            for (int value : values) {
                ++count[static_cast<std::size_t>(value)];
                EXPECT_LT(last[static_cast<std::size_t>(value / k_ITEMS)], value);
                last[static_cast<std::size_t>(value / k_ITEMS)] = value;
            }
        }
        for (int n : count) {
            ASSERT_EQ(1, n);
        }
        EXPECT_EQ(0, queue.length());
    }
}

// Producers fill a small queue while its only consumer looks ahead at
// random distances before it pops: what it saw is what it pops that many
// elements later, although the producers go on writing the cells around it.
TEST(FixedQueueTest, TheOnlyConsumerPopsLaterWhatItSawAhead)
{
    const int                capacity    = 8;
    const int                producers   = 2;
    const int                perProducer = 20000;
    FixedQueue<int>          queue(capacity);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < perProducer; ++i) {
                ASSERT_EQ(0, queue.pushBack(p * perProducer + i));
            }
        });
    }
    std::mt19937     random(7);
    std::deque<int>  expected;   // seen ahead, by distance from the front
    std::vector<int> last(producers, -1);
    int              seenAhead = 0;
    for (int popped = 0; popped < producers * perProducer; ++popped) {
        const unsigned int ahead = random() % (capacity + 1);
        if (const int *seen = queue.peek(ahead)) {
            expected.resize(std::max<std::size_t>(expected.size(), ahead + 1), -1);
            ASSERT_TRUE(expected[ahead] == -1 || expected[ahead] == *seen) << popped;
            expected[ahead] = *seen;
            ++seenAhead;
        }
        int value = -1;
        queue.popFront(&value);
        if (!expected.empty()) {
            ASSERT_TRUE(expected.front() == -1 || expected.front() == value) << popped;
            expected.pop_front();
        }
        const int producer = value / perProducer;
        ASSERT_LT(last[producer], value % perProducer);
        last[producer] = value % perProducer;
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_GT(seenAhead, 0);
    EXPECT_EQ(nullptr, queue.peek(0));
}

// An element whose copy into its cell takes a random while, and sometimes
// gives up its core, so that consumers often meet cells being written.
struct Dawdler {
    int value = -1;

    Dawdler() = default;
    explicit Dawdler(int v) : value(v) {}
    Dawdler(const Dawdler &other) : value(other.value)
    {
        const unsigned mix = static_cast<unsigned>(value) * 2654435761u;
        if (mix % 61 == 0) {
            std::this_thread::yield();
        }
        for (unsigned i = mix % 97; i > 0; --i) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
    }
    Dawdler &operator=(const Dawdler &) = default;
};

// Producers pushing with and without blocking, consumers popping with and
// without blocking, and a thread disabling and enabling pushes at random,
// on queues small enough to be full and empty all the time.  Every element
// comes out once, each consumer sees each producer's elements in push
// order, and every consumer that sleeps is woken: a lost post would leave
// a consumer asleep with its element queued, which the stalled count reports.
TEST(FixedQueueTest, RandomConcurrentUseLosesAndRepeatsNothing)
{
    const int k_ITEMS = 3000;
    std::mt19937 seeds(7);
    // New rounds stop starting after a few seconds, once both kinds of fence
    // have had one: where the threads lack a processor each (a busy machine)
    // every yield gives away a time slice and twenty rounds took minutes.
    const auto budgetEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int round = 0;
         round < 20 && (round < 2 || std::chrono::steady_clock::now() < budgetEnd);
         ++round) {
        // Half the rounds with the fences the system offers, half with the
        // read-modify-writes used where it offers none.
        kemcc::AsymmetricFence::forceReadModifyWrite(round % 2 == 1);
        const int producers = 1 + static_cast<int>(seeds() % 3);
        const int consumers = 1 + static_cast<int>(seeds() % 3);
        const int capacity  = 1 + static_cast<int>(seeds() % 5);
        const int total     = producers * k_ITEMS;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << producers
                                        << " producers, " << consumers
                                        << " consumers, capacity " << capacity);
        FixedQueue<Dawdler>           queue(capacity);
        std::atomic<int>              tickets{0};
        std::atomic<int>              received{0};
        std::atomic<bool>             producing{true};
        std::vector<std::vector<int>> seen(static_cast<std::size_t>(consumers));
        std::vector<std::thread>      threads;
        for (int p = 0; p < producers; ++p) {
            const unsigned seed = seeds();
            threads.emplace_back([&, p, seed] {
                std::mt19937 random(seed);
                for (int i = 0; i < k_ITEMS;) {
                    const Dawdler element(p * k_ITEMS + i);
                    const int rc = random() % 2 ? queue.pushBack(element)
                                                : queue.tryPushBack(element);
                    if (rc == 0) {
                        ++i;
                    }
                    else {
                        // Full, or disabled: the same element again later.
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (int c = 0; c < consumers; ++c) {
            const unsigned seed = seeds();
            threads.emplace_back([&, c, seed] {
                std::mt19937 random(seed);
                // A ticket is a promise of one element still to come.
                while (tickets.fetch_add(1) < total) {
                    Dawdler element;
                    if (random() % 2) {
                        queue.popFront(&element);
                    }
                    else {
                        while (queue.tryPopFront(&element) != 0) {
                            std::this_thread::yield();
                        }
                    }
                    seen[c].push_back(element.value);
                    ++received;
                }
            });
        }
        std::thread toggler([&] {
            std::mt19937 random(seeds());
            while (producing.load()) {
                queue.disable();
                if (random() % 2) {
                    std::this_thread::yield();
                }
                queue.enable();
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
            }
        });
        // A lost post leaves a consumer asleep with its element queued, and
        // the count stops: the wait ends when it has not moved for a long
        // while, not at a fixed time, which a busy machine that runs these
        // threads in turns can reach while they still make progress.
        int  lastCount = -1;
        auto lastMove  = std::chrono::steady_clock::now();
        while (received.load() < total) {
            const int  count = received.load();
            const auto now   = std::chrono::steady_clock::now();
            if (count != lastCount) {
                lastCount = count;
                lastMove  = now;
            }
            else if (now - lastMove > std::chrono::seconds(30)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        producing = false;
        toggler.join();
        queue.enable();
        const int stuck = total - received.load();
        EXPECT_EQ(0, stuck) << "elements not received: the count stopped moving";
        // Release whoever is stuck so that the threads can be joined.
        for (int i = 0; i < stuck; ++i) {
            queue.tryPushBack(Dawdler(total + i));
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        if (stuck != 0) {
            kemcc::AsymmetricFence::forceReadModifyWrite(false);
            return;
        }
        std::vector<int> counts(static_cast<std::size_t>(total), 0);
        for (const std::vector<int> &values : seen) {
            std::vector<int> last(static_cast<std::size_t>(producers), -1);
            for (int value : values) {
                ASSERT_LE(0, value);
                ASSERT_GT(total, value);
                ++counts[value];
                EXPECT_LT(last[value / k_ITEMS], value) << "out of push order";
                last[value / k_ITEMS] = value;
            }
        }
        EXPECT_EQ(std::vector<int>(static_cast<std::size_t>(total), 1), counts);
        EXPECT_EQ(0, queue.length());
        EXPECT_EQ(0, queue.numWaitingPoppers());
    }
    kemcc::AsymmetricFence::forceReadModifyWrite(false);
}

}  // close unnamed namespace
