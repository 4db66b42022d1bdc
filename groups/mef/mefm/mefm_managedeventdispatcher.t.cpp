/*
 * Checks the managed dispatcher against a queue that the test empties by hand, so that the owner
 * can die or detach between dispatch and delivery. Each test dispatches through the managed
 * object, which puts a wrapped event into QueueDispatcher, and then runs the queue to see whether
 * the original event still executes. Test allocators count the blocks that remain, which shows
 * when the shared state is released.
 */
#include <mefm_managedeventdispatcher.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Queues events until the test runs them, like the script thread's
// dispatcher between two turns of its loop.
struct QueueDispatcher : mefp::EventDispatcher {
    void dispatch(const Event &event) override { queue.push_back(event); }
    void runAll()
    {
        // The queue is tested again after each event, so events that a running one dispatches are
        // run too.
        while (!queue.empty()) {
            Event event = queue.front();
            // Taken off before it runs: an event that throws is already gone, and the next call
            // starts with its successor.
            queue.pop_front();
            event();
        }
    }
    // Needs a non-empty queue, since front on an empty deque is undefined.
    void runOne()
    {
        Event event = queue.front();
        queue.pop_front();
        event();
    }
    std::deque<Event> queue;
};

TEST(ManagedEventDispatcherTest, ForwardsUntilDestroyedThenDropsQueuedEvents)
{
    kyrma::TestAllocator allocator;
    QueueDispatcher      queue;
    int                  runs = 0;
    {
        mefm::ManagedEventDispatcher managed(&queue, &allocator);
        managed.dispatch([&runs] { ++runs; });
        ASSERT_EQ(1u, queue.queue.size());
        queue.runAll();
        EXPECT_EQ(1, runs);
        managed.dispatch([&runs] { ++runs; });
        // This second event stays queued while managed is destroyed at the end of the block.
        EXPECT_EQ(1u, queue.queue.size());
    }
    queue.runAll();
    EXPECT_EQ(1, runs) << "queued before destruction, not run after it";
    EXPECT_EQ(0, allocator.numBlocksInUse()) << "the state went with the last event";
}

TEST(ManagedEventDispatcherTest, MakeSharedTakesEachAllocatorForItsPart)
{
    kyrma::TestAllocator holder;
    kyrma::TestAllocator state;
    QueueDispatcher      queue;
    int                  runs = 0;
    {
        std::shared_ptr<mefm::ManagedEventDispatcher> managed =
            mefm::ManagedEventDispatcher::makeShared(&queue, &holder, &state);
        EXPECT_EQ(1, holder.numBlocksInUse()) << "object and count together";
        EXPECT_LT(0, state.numBlocksInUse());
        managed->dispatch([&runs] { ++runs; });
        queue.runAll();
        EXPECT_EQ(1, runs);
        managed->dispatch([&runs] { ++runs; });
    }
    // The object and its count are freed although an event is still queued; the event keeps only
    // the state alive.
    EXPECT_EQ(0, holder.numBlocksInUse());
    queue.runAll();
    EXPECT_EQ(1, runs) << "queued before the last owner went, not run after";
    EXPECT_EQ(0, state.numBlocksInUse());
}

TEST(ManagedEventDispatcherTest, DetachStopsForwarding)
{
    QueueDispatcher              queue;
    mefm::ManagedEventDispatcher managed(&queue);
    int                          runs = 0;
    managed.dispatch([&runs] { ++runs; });
    // The dispatcher object itself lives on here, so only the flag in the shared state can stop
    // both events.
    mefm::ManagedEventDispatcher::detach(managed.data().get());
    EXPECT_FALSE(mefm::ManagedEventDispatcher::isAlive(managed.data().get()));
    managed.dispatch([&runs] { ++runs; });
    EXPECT_EQ(1u, queue.queue.size()) << "the later dispatch is not forwarded";
    queue.runAll();
    EXPECT_EQ(0, runs) << "the forwarded one is dropped at delivery";
}

// A scope that records its opening and closing.
struct Scope {
    Scope(std::vector<std::string> *log, std::string name)
    : d_log(log), d_name(std::move(name))
    {
        d_log->push_back("open " + d_name);
    }
    ~Scope() { d_log->push_back("close " + d_name); }
    std::vector<std::string> *d_log;
    std::string               d_name;
};

TEST(ManagedEventDispatcherTest, ScopesOpenInOrderAndCloseFromTheFirst)
{
    kyrma::TestAllocator         allocator;
    QueueDispatcher              queue;
    std::vector<std::string>     log;
    mefm::ManagedEventDispatcher managed(&queue, &allocator);
    for (const char *name : {"0", "1"}) {
        // The lambda refers to log and allocator, which are declared before managed and so outlive
        // it; name points to a string literal.
        managed.addScopeFactory([&log, name, &allocator] {
            return kyrma::ManagedPtr<void>(
                kyrma::ManagedPtrUtil::make<Scope>(&allocator, &log, name));
        });
    }
    managed.dispatch([&log] { log.push_back("event"); });
    managed.dispatch([&log] {
        log.push_back("throwing");
        throw std::runtime_error("x");
    });
    managed.dispatch(mefp::EventDispatcher::Event());  // empty: throws late
    queue.runOne();
    std::vector<std::string> expected = {"open 0", "open 1", "event",
                                         "close 0", "close 1"};
    EXPECT_EQ(expected, log);

    log.clear();
    // runOne removed the event before calling it, so the exception leaves the empty event at the
    // front for the next call.
    EXPECT_THROW(queue.runOne(), std::runtime_error);
    expected = {"open 0", "open 1", "throwing", "close 0", "close 1"};
    EXPECT_EQ(expected, log) << "scopes close although the event threw";

    log.clear();
    EXPECT_THROW(queue.runOne(), std::bad_function_call);
    expected = {"open 0", "open 1", "close 0", "close 1"};
    EXPECT_EQ(expected, log);
}

}  // close unnamed namespace
