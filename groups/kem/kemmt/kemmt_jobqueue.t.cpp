#include <kemmt_jobqueue.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace {

typedef kemmt::JobQueue::Job Job;

// A job that appends `id` to `*ran` when it runs.
Job recorder(std::vector<int> *ran, int id)
{
    return [ran, id] { ran->push_back(id); };
}

// Runs the front job of `queue` and pops it; returns the id it recorded.
int runFront(kemmt::JobQueue *queue, std::vector<int> *ran)
{
    queue->front()();
    queue->popFront();
    return ran->back();
}

TEST(JobQueue, keepsFifoOrderThroughWrapsAndGrowth)
{
    // Each step pushes, then pops, a number of jobs; the ring wraps and
    // grows with its first job at every position.
    struct Step { int pushes, pops; };
    const std::vector<std::vector<Step>> cases = {
        {{1, 1}, {1, 1}},
        {{4, 0}, {1, 0}},                     // grows from full, head 0
        {{3, 2}, {3, 0}, {5, 7}},             // grows with head mid-ring
        {{4, 3}, {2, 0}, {1, 1}, {20, 21}},   // wrapped, then twice grown
        {{100, 50}, {60, 110}},
    };
    for (const std::vector<Step> &steps : cases) {
        kyrma::TestAllocator allocator;
        {
            kemmt::JobQueue  queue(&allocator);
            std::deque<int>  model;
            std::vector<int> ran;
            int              next = 0;
            for (const Step &step : steps) {
                for (int i = 0; i < step.pushes; ++i) {
                    queue.pushBack(recorder(&ran, next));
                    model.push_back(next++);
                    ASSERT_EQ(model.size(), queue.size());
                    queue.back()();
                    ASSERT_EQ(model.back(), ran.back());
                }
                for (int i = 0; i < step.pops; ++i) {
                    ASSERT_FALSE(queue.empty());
                    ASSERT_EQ(model.front(), runFront(&queue, &ran));
                    model.pop_front();
                }
            }
            EXPECT_EQ(model.size(), queue.size());
            EXPECT_EQ(model.empty(), queue.empty());
            EXPECT_GE(queue.capacity(), queue.size());
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
    }
}

TEST(JobQueue, stopsAllocatingOnceGrownToItsWorkingSize)
{
    kyrma::TestAllocator allocator;
    kemmt::JobQueue      queue(&allocator);
    EXPECT_EQ(0, allocator.numAllocations());
    EXPECT_EQ(0u, queue.capacity());
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) {
        queue.pushBack(recorder(&ran, i));
    }
    const std::int64_t grown = allocator.numAllocations();
    // Filled and drained in turn, up to three jobs at a time, the head
    // going round the ring many times.
    for (int round = 0; round < 1000; ++round) {
        runFront(&queue, &ran);
        queue.pushBack(recorder(&ran, round));
    }
    EXPECT_EQ(grown, allocator.numAllocations());
    queue.clear();
    EXPECT_TRUE(queue.empty());
    queue.pushBack(recorder(&ran, 0));
    EXPECT_EQ(grown, allocator.numAllocations());  // clear keeps the slots
}

TEST(JobQueue, givesBackARingABacklogGrewOnceItHasDrained)
{
    const int retained = int(kemmt::JobQueue::k_RETAINED_CAPACITY);
    // Backlogs up to the retained size keep their slots; larger ones give
    // them back when the last job leaves, from either end.
    struct Case { int backlog; bool fromFront; bool kept; };
    const Case cases[] = {
        {retained, true, true},
        {retained, false, true},
        {retained + 1, true, false},
        {4 * retained, false, false},
    };
    for (const Case &c : cases) {
        kyrma::TestAllocator allocator;
        kemmt::JobQueue      queue(&allocator);
        std::vector<int>     ran;
        for (int i = 0; i < c.backlog; ++i) {
            queue.pushBack(recorder(&ran, i));
        }
        const std::size_t grown = queue.capacity();
        for (int i = 0; i < c.backlog - 1; ++i) {
            c.fromFront ? queue.popFront() : queue.popBack();
        }
        EXPECT_EQ(grown, queue.capacity()) << c.backlog;  // not yet empty
        c.fromFront ? queue.popFront() : queue.popBack();
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(c.kept ? grown : 0u, queue.capacity()) << c.backlog;
        EXPECT_EQ(c.kept ? 1 : 0, allocator.numBlocksInUse()) << c.backlog;
        queue.pushBack(recorder(&ran, 7));  // usable again either way
        queue.front()();
        EXPECT_EQ(7, ran.back());
    }
}

TEST(JobQueue, destroysWhatJobsCapturedWhenTheyLeave)
{
    kyrma::TestAllocator allocator;
    auto token = std::make_shared<int>(0);
    {
        kemmt::JobQueue queue(&allocator);
        for (int i = 0; i < 10; ++i) {
            queue.pushBack([token] {});
        }
        EXPECT_EQ(11, token.use_count());
        queue.popFront();
        queue.popBack();
        EXPECT_EQ(9, token.use_count());
        queue.clear();
        EXPECT_EQ(1, token.use_count());
        for (int i = 0; i < 5; ++i) {
            queue.pushBack([token] {});
        }
        queue.pushBack(Job());  // an empty function is kept as given
        EXPECT_EQ(6u, queue.size());
        EXPECT_FALSE(queue.back());
    }
    EXPECT_EQ(1, token.use_count());
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// Queues a job on `d_queue` when destroyed.
struct RequeueOnDestruction {
    kemmt::JobQueue  *d_queue;
    std::vector<int> *d_ran;
    bool              d_armed = true;

    RequeueOnDestruction(kemmt::JobQueue *queue, std::vector<int> *ran)
    : d_queue(queue), d_ran(ran) {}
    RequeueOnDestruction(RequeueOnDestruction &&other)
    : d_queue(other.d_queue), d_ran(other.d_ran)
    {
        other.d_armed = false;
    }
    ~RequeueOnDestruction()
    {
        if (d_armed) {
            d_queue->pushBack(recorder(d_ran, 99));
        }
    }
};

TEST(JobQueue, aJobDestroyedByAPopMayQueueAnother)
{
    // The ring is full, so the new job lands in the slot the popped one
    // had: the popped job must have left that slot first.
    for (bool fromFront : {true, false}) {
        kemmt::JobQueue  queue;
        std::vector<int> ran;
        auto requeuer = [&] {
            auto shared = std::make_shared<RequeueOnDestruction>(&queue,
                                                                 &ran);
            queue.pushBack([shared] {});
        };
        if (fromFront) {
            requeuer();
        }
        queue.pushBack(recorder(&ran, 0));
        while (queue.size() < queue.capacity() - (fromFront ? 0 : 1)) {
            queue.pushBack(recorder(&ran, int(queue.size())));
        }
        if (!fromFront) {
            requeuer();
        }
        const std::size_t full = queue.size();
        ASSERT_EQ(queue.capacity(), full);
        if (fromFront) {
            queue.popFront();
        }
        else {
            queue.popBack();
        }
        ASSERT_EQ(full, queue.size()) << fromFront;
        queue.back()();
        EXPECT_EQ(99, ran.back()) << fromFront;
        queue.front()();
        EXPECT_EQ(0, ran.back()) << fromFront;
    }
}

}  // close unnamed namespace
