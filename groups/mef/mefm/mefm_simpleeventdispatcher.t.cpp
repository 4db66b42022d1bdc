/*
 * Drives the dispatcher with a runner that records its thread and calls the event at once, first
 * from the test's thread and then from a second one. Another test gives it an empty runner.
 */
#include <mefm_simpleeventdispatcher.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

TEST(SimpleEventDispatcherTest, RunsEachEventOnTheCallersThreadBeforeReturning)
{
    std::vector<std::thread::id> runnerThreads;
    int                          runs = 0;
    mefm::SimpleEventDispatcher::Runner runner =
        [&](const mefp::EventDispatcher::Event &event) {
            runnerThreads.push_back(std::this_thread::get_id());
            event();
        };
    mefm::SimpleEventDispatcher dispatcher(runner);
    runner = nullptr;  // the dispatcher kept its own copy
    mefp::EventDispatcher &protocol = dispatcher;

    protocol.dispatch([&] { ++runs; });
    EXPECT_EQ(1, runs);
    std::thread other([&] { protocol.dispatch([&] { ++runs; }); });
    // Read before join, because a joined thread object reports the default id.
    const std::thread::id otherId = other.get_id();
    other.join();
    // join orders the other thread's writes before these reads, so runs and runnerThreads need no
    // lock.
    EXPECT_EQ(2, runs);
    ASSERT_EQ(2u, runnerThreads.size());
    EXPECT_EQ(std::this_thread::get_id(), runnerThreads[0]);
    EXPECT_EQ(otherId, runnerThreads[1]);
}

TEST(SimpleEventDispatcherTest, AnEmptyRunnerThrowsAtTheFirstDispatch)
{
    // Braces, because parentheses here would declare a function.
    mefm::SimpleEventDispatcher dispatcher{
        mefm::SimpleEventDispatcher::Runner()};
    bool ran = false;
    EXPECT_THROW(dispatcher.dispatch([&] { ran = true; }),
                 std::bad_function_call);
    EXPECT_FALSE(ran);
}

}  // namespace
