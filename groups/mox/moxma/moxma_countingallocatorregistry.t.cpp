/*
 * Exercises the registry on a plain base, on a counting base and from four threads at once.
 * Pointer comparisons show whether a name got a child of its own, and the statistics contexts show
 * where memory was counted. On a counting base, nested scopes destroy the registry before the base
 * it draws on, so the checks after a scope can expect its memory to be back.
 */
#include <moxma_countingallocatorregistry.h>

#include <moxma_countingallocator.h>

#include <moxst_statcontext.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

moxst::StatContextConfiguration registryTableConfig()
{
    moxst::StatContextConfiguration config("memory");
    config.value("Bytes", moxst::StatValue::e_CONTINUOUS, 2).isTable(true);
    return config;
}

TEST(MoxmaCountingAllocatorRegistry, APlainBaseIsHandedOutAsItIs)
{
    kyrma::TestAllocator             base;
    moxma::CountingAllocatorRegistry registry(&base);
    EXPECT_EQ(&base, registry.allocator("Queue Pool"));
    EXPECT_EQ(&base, registry.allocator("Router 0"));
    EXPECT_EQ(0, registry.numAllocators());
    // Neither constructing the registry nor the two calls may take memory from a plain base.
    EXPECT_EQ(0, base.numAllocations());
}

TEST(MoxmaCountingAllocatorRegistry, OneCountingChildPerName)
{
    kyrma::TestAllocator underlying;
    moxst::StatContext   root(registryTableConfig());
    {
        moxma::CountingAllocator base(
                 root.addSubcontext(moxst::StatContextConfiguration("router")), &underlying);
        {
            moxma::CountingAllocatorRegistry registry(&base);
            kyrma::Allocator *queues = registry.allocator("Queue Pool");
            kyrma::Allocator *urls   = registry.allocator("Url Handler Manager");
            // Passes the same name from another buffer: lookup goes by content, not by address.
            EXPECT_EQ(queues, registry.allocator(std::string("Queue Pool")));
            EXPECT_NE(queues, urls);
            EXPECT_NE(&base, queues);
            EXPECT_EQ(2, registry.numAllocators());

            auto *counting = dynamic_cast<moxma::CountingAllocator *>(queues);
            ASSERT_NE(nullptr, counting);
            ASSERT_NE(nullptr, counting->statContext());
            EXPECT_EQ("Queue Pool", counting->statContext()->name());
            EXPECT_EQ(&underlying, counting->underlyingAllocator());

            void *block = queues->allocate(10);
            // 10 is rounded up to 16 and the header adds 8, which makes 24 in the child's own
            // context.
            EXPECT_EQ(24, counting->statContext()
                              ->value(moxst::StatContext::e_DIRECT_VALUE, 0)
                              .value());
            root.snapshot(1000);
            moxst::StatContext *row = root.getSubcontext("router");
            ASSERT_NE(nullptr, row);
            EXPECT_EQ(counting->statContext(), row->getSubcontext("Queue Pool"));
            EXPECT_NE(nullptr, row->getSubcontext("Url Handler Manager"));
            // Must happen before the registry's scope ends, because that destroys queues.
            queues->deallocate(block);

            // The registry's own memory (map and children) is counted in the
            // base.
            EXPECT_GT(base.statContext()
                          ->value(moxst::StatContext::e_DIRECT_VALUE, 0)
                          .value(),
                      0);
        }
        // Everything the registry took went back.
        EXPECT_EQ(0, base.statContext()->value(moxst::StatContext::e_DIRECT_VALUE, 0).value());
    }
    EXPECT_EQ(0, underlying.numBlocksInUse());
}

TEST(MoxmaCountingAllocatorRegistry, ThreadsAskingForTheSameNamesShareChildren)
{
    kyrma::TestAllocator underlying;
    moxst::StatContext   root(registryTableConfig());
    moxma::CountingAllocator base(root.addSubcontext(moxst::StatContextConfiguration("r")),
                                  &underlying);
    // Sized up front, so each thread appends to its own inner vector and the outer one does not
    // change while they run.
    std::vector<std::vector<kyrma::Allocator *>> seen(4);
    {
        moxma::CountingAllocatorRegistry registry(&base);
        std::vector<std::thread>         threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&registry, &seen, t] {
                for (int i = 0; i < 8; ++i) {
                    // The name is a temporary that is gone after the call, so the registry has to
                    // hold its own copy as the map key.
                    seen[t].push_back(registry.allocator("Router " + std::to_string(i)));
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        // 4 threads with 8 names each make 32 calls but only 8 children.
        EXPECT_EQ(8, registry.numAllocators());
        for (int t = 1; t < 4; ++t) {
            // All threads ask for Router 0 to Router 7 in the same order, so shared children make
            // the lists equal element by element.
            EXPECT_EQ(seen[0], seen[t]);
        }
        EXPECT_EQ(8u, std::set<kyrma::Allocator *>(seen[0].begin(), seen[0].end()).size());
    }
    EXPECT_EQ(0, underlying.numBlocksInUse());
}

}  // namespace
