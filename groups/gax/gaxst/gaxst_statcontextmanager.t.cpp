/*
 * Checks that the live set follows the managed pointers exactly, in one thread, across several
 * threads and when memory runs out. A counting allocator confirms that nothing is left behind.
 */
#include <gaxst_statcontextmanager.h>

#include <moxst_statcontext.h>

#include <kyrma_allocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using gaxst::StatContextManager;
using moxst::StatContextConfiguration;

// Yields nothing for every request.
class EmptyAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type) override { return nullptr; }
    void  deallocate(void *) override {}
};

TEST(StatContextManagerTest, ContextsEnterAndLeaveTheLiveSet)
{
    kyrma::TestAllocator ta;
    {
        StatContextManager manager(&ta);
        EXPECT_EQ(&ta, manager.contextsAllocator()) << "tagging is off";
        StatContextConfiguration config("requests");
        config.value("count", moxst::StatValue::e_CONTINUOUS, 4);

        auto first  = manager.createContext(config);
        auto second = manager.createContext(config);
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(2, manager.numLiveContexts()) << "same configuration, two entries";
        EXPECT_TRUE(manager.isLive(first.get()));
        EXPECT_EQ("requests", first->name());
        EXPECT_EQ(1, first->numValues());

        first.reset();
        EXPECT_EQ(1, manager.numLiveContexts());
        EXPECT_TRUE(manager.isLive(second.get()));

        int visited = 0;
        manager.addExtraContext(second.get());
        manager.forEachContext([&](moxst::StatContext &) { ++visited; });
        // The one remaining context is in both sets, so the visitor sees it twice.
        EXPECT_EQ(2, visited);
        // The extra entry is taken out before the context is released, because the set does not
        // own it and would keep a dead address.
        manager.removeExtraContext(second.get());
        EXPECT_EQ(0, manager.numExtraContexts());

        second.reset();
        EXPECT_EQ(0, manager.numLiveContexts());
    }
    // Read after the manager's scope ends, so the memory of the two sets counts as well as the
    // contexts.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(StatContextManagerTest, NoMemoryGivesAnEmptyPointerAndNoEntry)
{
    EmptyAllocator     empty;
    StatContextManager manager(&empty);
    // The sets would need memory too, but nothing was entered.
    auto context = manager.createContext(StatContextConfiguration("x"));
    EXPECT_FALSE(context);
    EXPECT_EQ(0, manager.numLiveContexts());
}

// Each context is released at the end of its loop pass, so creations and releases from four
// threads interleave on the same set and must still end at 0.
TEST(StatContextManagerTest, ManyThreadsCreateAndRelease)
{
    StatContextManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto context = manager.createContext(StatContextConfiguration(i));
                // A failing ASSERT inside the lambda ends that thread's function alone; the other
                // threads go on and are joined.
                ASSERT_TRUE(context);
                ASSERT_TRUE(manager.isLive(context.get()));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, manager.numLiveContexts());
}

}  // close unnamed namespace
