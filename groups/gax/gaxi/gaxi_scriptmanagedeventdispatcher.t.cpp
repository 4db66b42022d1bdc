/*
 * Exercises the script dispatcher over a hand-cranked queue, so each test decides when an event
 * comes up relative to kill, destruction or a garbage collection. An event travels from `dispatch`
 * through the managed dispatcher into the queue and runs on the thread that calls `runAll`. Block
 * counts from a test allocator show when records and the pool are released, and the last test uses
 * a real engine to check how long the owner is held.
 */
#include <gaxi_scriptmanagedeventdispatcher.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>
#include <zukp_scriptobject.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Queues events until the test runs them, as the script thread's
// dispatcher does between two turns of its loop.
struct QueueDispatcher : mefp::EventDispatcher {
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back(event);
    }
    // Takes the whole batch under the lock but runs it outside, so an event may dispatch again
    // without deadlocking on the mutex; what it adds waits for the next call. The local batch is
    // destroyed on return, which also releases the finished jobs and their records.
    void runAll()
    {
        std::deque<Event> events;
        {
            std::lock_guard<std::mutex> guard(mutex);
            events.swap(queue);
        }
        for (Event &event : events) {
            event();
        }
    }
    std::mutex        mutex;
    std::deque<Event> queue;
};

TEST(ScriptManagedEventDispatcherTest, RunsEventsAndDropsThoseStillQueuedAtDestruction)
{
    kyrma::TestAllocator allocator;
    QueueDispatcher      queue;
    int                  runs = 0;
    // Only stored and compared, never dereferenced: no owner is set here, so a job skips the
    // strong reference and leaves the engine alone.
    zukp::Engine        *engine = reinterpret_cast<zukp::Engine *>(0x1234);
    {
        gaxi::ScriptManagedEventDispatcher dispatcher(engine, &queue, &allocator);
        EXPECT_EQ(engine, dispatcher.engine());
        dispatcher.dispatch([&runs] { ++runs; });
        queue.runAll();
        EXPECT_EQ(1, runs);
        dispatcher.dispatch([&runs] { ++runs; });
        dispatcher.dispatch([&runs] { ++runs; });
        EXPECT_EQ(2u, queue.queue.size());
    }
    // The dispatcher is gone, but two jobs still sit in the queue, each sharing the data that
    // contains the pool.
    EXPECT_LT(0, allocator.numBlocksInUse()) << "the queued jobs keep the pool alive";
    queue.runAll();
    EXPECT_EQ(1, runs) << "queued before destruction, not called after it";
    EXPECT_EQ(0, allocator.numBlocksInUse()) << "the pool ended with the last job";
}

TEST(ScriptManagedEventDispatcherTest, KillDropsQueuedAndLaterEventsAndKeepsTheOwner)
{
    QueueDispatcher queue;
    int             runs = 0;
    gaxi::ScriptManagedEventDispatcher dispatcher(nullptr, &queue);
    EXPECT_EQ(nullptr, dispatcher.owner());
    // A made-up address is enough, as the null engine keeps a job from making a reference to it.
    zukp::ScriptObject *owner = reinterpret_cast<zukp::ScriptObject *>(0x40);
    dispatcher.setOwner(owner);
    EXPECT_EQ(owner, dispatcher.owner());
    EXPECT_TRUE(dispatcher.isAlive());
    dispatcher.dispatch([&runs] { ++runs; });
    dispatcher.kill();
    EXPECT_FALSE(dispatcher.isAlive());
    dispatcher.dispatch([&runs] { ++runs; });
    queue.runAll();
    EXPECT_EQ(0, runs) << "neither the queued nor the later event runs";
    dispatcher.kill();  // a second kill changes nothing
    EXPECT_FALSE(dispatcher.isAlive());
}

TEST(ScriptManagedEventDispatcherTest, ReusesPoolBlocksOnceJobsHaveFinished)
{
    kyrma::TestAllocator               allocator;
    QueueDispatcher                    queue;
    gaxi::ScriptManagedEventDispatcher dispatcher(nullptr, &queue, &allocator);
    int                                runs = 0;
    // Forty records are alive together before the first run, which sets the peak the pool must
    // serve. Later rounds never exceed it, so freed records can cover them all.
    for (int i = 0; i < 40; ++i) {
        dispatcher.dispatch([&runs] { ++runs; });
    }
    queue.runAll();
    // Counted after the batch has been destroyed, so the records are already back in the pool.
    const auto blocks = allocator.numBlocksInUse();
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 40; ++i) {
            dispatcher.dispatch([&runs] { ++runs; });
        }
        queue.runAll();
    }
    EXPECT_EQ(40 + 100 * 40, runs);
    EXPECT_EQ(blocks, allocator.numBlocksInUse()) << "no new chunks for reused records";
}

TEST(ScriptManagedEventDispatcherTest, AnEmptyEventRaisesBadFunctionCallWhenItRuns)
{
    QueueDispatcher                    queue;
    gaxi::ScriptManagedEventDispatcher dispatcher(nullptr, &queue);
    // Dispatching the empty event succeeds; the exception comes from the job and passes out
    // through `runAll`.
    dispatcher.dispatch(mefp::EventDispatcher::Event());
    EXPECT_THROW(queue.runAll(), std::bad_function_call);
}

// Four threads dispatch 500 events each, 2000 in all, which exercises the shared record pool
// concurrently. The events themselves run on the test thread, after the joins.
TEST(ScriptManagedEventDispatcherTest, DispatchesFromManyThreadsAtOnce)
{
    QueueDispatcher                    queue;
    gaxi::ScriptManagedEventDispatcher dispatcher(nullptr, &queue);
    std::atomic<int>                   runs{0};
    std::vector<std::thread>           threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                dispatcher.dispatch([&runs] { runs.fetch_add(1, std::memory_order_relaxed); });
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    queue.runAll();
    EXPECT_EQ(2000, runs.load());
}

TEST(ScriptManagedEventDispatcherTest, TheOwnerLivesThroughEachDeliveryOnly)
{
    v8::Isolate         *isolate = zu3u::V8TestUtil::isolate();
    v8::HandleScope      scope(isolate);
    kyrma::TestAllocator engineAllocator;
    zu3i::Engine         engine(&engineAllocator);
    QueueDispatcher      queue;
    gaxi::ScriptManagedEventDispatcher dispatcher(&engine, &queue);
    bool                                  collected = false;
    kyrma::ManagedPtr<zukp::ScriptObject> watch;
    {
        // The inner scope ends the local handles along with `owner`; a handle left in the outer
        // scope could keep the object reachable and spoil the test.
        v8::HandleScope inner(isolate);
        kyrma::ManagedPtr<zukp::ScriptObject> owner = engine.newObject();
        ASSERT_TRUE(owner);
        watch = engine.makeWeakReference(owner.get(), [&collected] { collected = true; });
        dispatcher.setOwner(owner.get());
    }  // the script's last reference to its owner goes
    // Starts as true so that the check below also fails if the event never runs.
    bool collectedDuring = true;
    dispatcher.dispatch([&] {
        // At this point the strong reference held by the running job is what keeps the owner from
        // being collected.
        zu3u::V8TestUtil::collectGarbage();
        collectedDuring = collected;
    });
    queue.runAll();
    EXPECT_FALSE(collectedDuring) << "held while the event ran";
    zu3u::V8TestUtil::collectGarbage();
    EXPECT_TRUE(collected) << "and let go afterwards";
    watch.reset();
}

}  // namespace
