/*
 * Checks that a new record is empty and that a copy stands on its own. The second test destroys
 * the original before it looks at the copy, so a member that still leaned on the original would
 * show up. A weak pointer follows the bundle's share count through copying, assignment and
 * release, and two test allocators show where memory comes from and that all of it is returned.
 */
#include <gaxt_applicationcontext.h>

#include <hlzi_memorybundle.h>

#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ApplicationContextTest, DefaultRecordHoldsNothing)
{
    kyrma::TestAllocator     ta;
    gaxt::ApplicationContext context(&ta);
    EXPECT_EQ(&ta, context.allocator());
    EXPECT_TRUE(context.metricsPrefix.empty());
    // A selection id of -1 means that no alternative of the loader configuration has been chosen.
    EXPECT_EQ(-1, context.defaultLoaderConfiguration.selectionId());
    EXPECT_EQ(-1, context.loaderConfiguration.selectionId());
    EXPECT_FALSE(context.disposeEngineFunction);
    EXPECT_FALSE(context.heapStatsFunction);
    EXPECT_FALSE(context.memoryBundle);
    EXPECT_FALSE(context.flag);
    EXPECT_EQ(nullptr, context.processCreator);
    EXPECT_EQ(nullptr, context.reliableTimerService);
    EXPECT_EQ(nullptr, context.eventDispatcher);
    EXPECT_EQ(nullptr, context.scriptCache);
    EXPECT_EQ(nullptr, context.watchdog);
    EXPECT_EQ(nullptr, context.objectFactory);
}

TEST(ApplicationContextTest, CopyKeepsTheMemoryBundleAliveAndCopiesEveryMember)
{
    // Both allocators are declared outside the inner block so that they outlive the records and
    // the bundle, which take their memory from them.
    kyrma::TestAllocator ta, tb;
    int                  disposed = 0;
    std::weak_ptr<hlzi::MemoryBundle> watch;
    {
        // Held by pointer so that the original can be destroyed in the middle of the block while
        // the copy lives on.
        std::unique_ptr<gaxt::ApplicationContext> original =
            std::make_unique<gaxt::ApplicationContext>(&ta);
        original->setMemoryBundle(
            kyrma::ManagedPtrUtil::make<hlzi::MemoryBundle>(&ta, &ta));
        watch = original->memoryBundle;
        original->metricsPrefix = "a rather long metrics prefix, not inline";
        original->loaderConfiguration.makeSearching().makeDisk().path() =
                                                              "/opt/bundles";
        original->defaultLoaderConfiguration.makeDownloading();
        original->flag = true;
        original->disposeEngineFunction = [&disposed](zukp::Engine *) {
            ++disposed;
        };
        // The marker is never read; its address alone stands in for a service pointer, which the
        // record copies without following it.
        int marker;
        original->reserved2     = &marker;
        original->timerService  = reinterpret_cast<mefp::TimerService *>(&marker);

        gaxt::ApplicationContext copy(*original, &tb);
        EXPECT_EQ(&tb, copy.allocator());
        original.reset();  // the copy owns its members and a bundle share

        EXPECT_FALSE(watch.expired());
        // The original's share went with it, so the copy's is the one that remains.
        EXPECT_EQ(1, watch.use_count());
        EXPECT_EQ("a rather long metrics prefix, not inline", copy.metricsPrefix);
        EXPECT_EQ(&tb, copy.metricsPrefix.get_allocator().resource());
        EXPECT_EQ("/opt/bundles",
                  copy.loaderConfiguration.searching().disk().path());
        EXPECT_EQ(gaxt::LoaderConfiguration::e_SELECTION_ID_DOWNLOADING,
                  copy.defaultLoaderConfiguration.selectionId());
        EXPECT_TRUE(copy.flag);
        EXPECT_EQ(&marker, copy.reserved2);
        EXPECT_EQ(reinterpret_cast<mefp::TimerService *>(&marker),
                  copy.timerService);
        // The copied function still refers to the same counter, because the lambda captured it by
        // reference.
        copy.disposeEngineFunction(nullptr);
        EXPECT_EQ(1, disposed);

        // Assignment shares the bundle too; an empty pointer releases it.
        gaxt::ApplicationContext other(&tb);
        other = copy;
        // One share belongs to copy and one to other.
        EXPECT_EQ(2, watch.use_count());
        other.setMemoryBundle(kyrma::ManagedPtr<hlzi::MemoryBundle>());
        EXPECT_FALSE(other.memoryBundle);
        EXPECT_EQ(1, watch.use_count());
    }
    EXPECT_TRUE(watch.expired());
    // A weak pointer keeps the shared control block allocated even after the bundle is gone, so it
    // must let go before the blocks are counted.
    watch.reset();
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, tb.numBlocksInUse());
}

}  // close unnamed namespace
