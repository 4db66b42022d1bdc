/*
 * Exercises the counting allocator on top of a test allocator that records block sizes, with a
 * statistics root of its own in each test. Allocations change a context's live values at once,
 * while `statistics()` moves only with `root.snapshot` and the table needs a `provider.update()`
 * after that. The tests therefore allocate, snapshot, update and compare in this order. Nested
 * tags, a store living on another store, and a store destroyed before its parent context cover how
 * contexts add up and depart.
 */
#include <moxma_statcontexttaggedallocatorstore.h>

#include <moxst_statcontext.h>
#include <moxst_statcontexttableinfoprovider.h>
#include <moxst_statvalue.h>

#include <moxu_tableutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using moxma::StatContextTaggedAllocatorStore;
using moxst::StatContext;

TEST(MoxmaStatContextTaggedAllocatorStore, CountsBytesAllocationsAndTotals)
{
    kyrma::TestAllocator underlying;
    StatContext          root(moxst::StatContextConfiguration("process"));
    {
        // The inner scope destroys the store before the last check, so memory the store took for
        // itself must be back in `underlying` too.
        StatContextTaggedAllocatorStore store(&root, "app", &underlying);
        StatContext *context = store.statContext();
        ASSERT_NE(nullptr, context);
        EXPECT_TRUE(context->isTable());
        EXPECT_EQ("Memory", context->valueName(0));
        EXPECT_EQ("Total", context->valueName(1));

        // Nothing counted yet: the summary is all zeros.
        root.snapshot(1000);
        const auto empty = store.statistics();
        EXPECT_EQ(0u, empty.largestBlock);
        EXPECT_EQ(0u, empty.totalBytes);
        EXPECT_EQ(0u, empty.totalAllocations);

        // A zero-byte request gives null and is not counted: `increments` below is 2, for the
        // blocks of 10 and 100 bytes.
        EXPECT_EQ(nullptr, store.allocate(0));
        void *block = store.allocate(10);
        EXPECT_EQ(24u, underlying.lastAllocatedSize());
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 8);
        void *big = store.allocate(100);
        // 100 rounds up to 104, and the 8-byte header makes 112.
        EXPECT_EQ(112u, underlying.lastAllocatedSize());
        const moxst::StatValue &memory = context->value(StatContext::e_DIRECT_VALUE, 0);
        // The context counts requested bytes, 10 + 100 = 110, not the 24 + 112 taken from
        // `underlying`.
        EXPECT_EQ(110, memory.value());
        EXPECT_EQ(2, memory.increments());
        store.deallocate(block);
        EXPECT_EQ(100, memory.value());
        EXPECT_EQ(1, memory.decrements());

        root.snapshot(2000);
        const auto summary = store.statistics();
        // The 10-byte block is already freed: 100 bytes in 1 block are in use, while the peak and
        // the total keep both blocks, 110 bytes in 2 allocations.
        EXPECT_EQ(100u, summary.largestBlock);
        EXPECT_EQ(110u, summary.maxBytes);
        EXPECT_EQ(1u, summary.numAllocations);
        EXPECT_EQ(100u, summary.numBytes);
        EXPECT_EQ(2u, summary.totalAllocations);
        EXPECT_EQ(110u, summary.totalBytes);
        store.deallocate(big);
        store.deallocate(nullptr);
        // 2^33 does not fit the header's 32-bit size, so the request must throw rather than store
        // a truncated size.
        EXPECT_THROW(store.allocate(std::size_t(1) << 33), std::bad_alloc);
    }
    EXPECT_EQ(0, underlying.numBlocksInUse());
}

TEST(MoxmaStatContextTaggedAllocatorStore, TagsNestAndShowInTheMemoryTable)
{
    kyrma::TestAllocator underlying;
    StatContext          root(moxst::StatContextConfiguration("process"));
    StatContextTaggedAllocatorStore store(&root, "app", &underlying);

    kyrma::Allocator *queue = store.allocator("d_recordQueue");
    EXPECT_EQ(queue, store.allocator("d_recordQueue"));
    kyrma::Allocator *idle  = store.allocator("idle");  // never holds memory
    // The tag interface returns a plain allocator; the cast reaches the child's own tags and
    // statistics.
    auto *queueStore = dynamic_cast<StatContextTaggedAllocatorStore *>(queue);
    ASSERT_NE(nullptr, queueStore);
    kyrma::Allocator *nodes = queueStore->allocator("d_nodes");
    EXPECT_NE(queue, idle);
    EXPECT_NE(queue, nodes);

    void *a = store.allocate(8);       // app: 8
    void *b = queue->allocate(1000);   // d_recordQueue: 1000
    void *c = nodes->allocate(2000);   // d_nodes: 2000
    void *d = nodes->allocate(16);
    // This snapshot sees 8 + 1000 + 2000 + 16 = 3024 bytes. The 16 are freed before the next one,
    // which gives the -16 in the "-delta-" column.
    root.snapshot(1000);
    nodes->deallocate(d);
    root.snapshot(2000);

    // A parent's summary includes its tags: 8 + 1000 + 2000 = 3008.
    EXPECT_EQ(3008u, store.statistics().numBytes);
    EXPECT_EQ(2000u, queueStore->statistics().largestBlock);
    EXPECT_EQ(3000u, queueStore->statistics().numBytes);

    moxst::StatContextTableInfoProvider provider;
    provider.setContext(store.statContext());
    StatContextTaggedAllocatorStore::configureTableInfoProvider(&provider);
    provider.printIntsWithSeparator(false);
    provider.update();
    std::ostringstream out;
    moxu::TableUtil::printCsv(out, provider);
    // A context with visible children gets a "*direct*" row for its own blocks; `d_nodes` has no
    // children and gets none. "idle" is filtered out, and "Max Block" is N/A because no block was
    // handed out between the two snapshots.
    EXPECT_EQ(",Bytes,-delta-,Max Bytes,Total Bytes,Max Block,Max Block Ever,"
              "Allocations,-delta-,Deallocations,-delta-\n"
              "app,3008,-16,3024,3024,N/A,2000,4,0,1,1\n"
              "*direct*,8,0,8,8,N/A,8,1,0,0,0\n"
              "d_recordQueue,3000,-16,3016,3016,N/A,2000,3,0,1,1\n"
              "*direct*,1000,0,1000,1000,N/A,1000,1,0,0,0\n"
              "d_nodes,2000,-16,2016,2016,N/A,2000,2,0,1,1\n",
              out.str());

    // The largest block of the last period shows once one was reported.
    void *e = nodes->allocate(40);
    root.snapshot(3000);
    provider.update();
    EXPECT_EQ(5, provider.rowCount());
    // Column 0 is the id, so column 5 is "Max Block".
    EXPECT_EQ(2, provider.cellWidth(0, 5));  // "40" in app's total
    EXPECT_EQ(3, provider.cellWidth(1, 5));  // "N/A": app's own values carry no report
    nodes->deallocate(e);

    std::ostringstream text;
    EXPECT_EQ(0, moxu::TableUtil::printTable(text, provider));
    EXPECT_EQ(1, provider.headerLevelCount());

    // Each block goes back through the store that handed it out, whose counters it was added to.
    store.deallocate(a);
    queue->deallocate(b);
    nodes->deallocate(c);
}

TEST(MoxmaStatContextTaggedAllocatorStore, TheTagMapUsesTheUnderlyingStoresTag)
{
    mefma::TaggedAllocatorUtil::enableTagging();
    kyrma::TestAllocator underlying;
    StatContext          root(moxst::StatContextConfiguration("process"));
    StatContextTaggedAllocatorStore outer(&root, "outer", &underlying);
    {
        // `inner` draws its own memory from `outer`, so the map behind its tags is charged to a
        // tag of `outer`.
        StatContextTaggedAllocatorStore inner(outer.statContext(), "inner", &outer);
        inner.allocator("x");
        auto *mapStore = dynamic_cast<StatContextTaggedAllocatorStore *>(
                                                   outer.allocator("d_statContextMap"));
        ASSERT_NE(nullptr, mapStore);
        // Had the map not used this tag, the lookup would have made a fresh store with a count of
        // 0.
        EXPECT_GT(mapStore->statContext()
                      ->value(StatContext::e_DIRECT_VALUE, 0)
                      .value(),
                  0);
    }
}

TEST(MoxmaStatContextTaggedAllocatorStore, ADepartedStoreShowsInParenthesesUntilCleanup)
{
    kyrma::TestAllocator underlying;
    StatContext          root(moxst::StatContextConfiguration("process"));
    StatContextTaggedAllocatorStore store(&root, "app", &underlying);
    void *kept = store.allocate(64);
    {
        StatContextTaggedAllocatorStore temp(store.statContext(), "temp", &underlying);
        // Allocated and freed within one period: bytes in use end at 0, yet the maximum and the
        // total keep 500.
        temp.deallocate(temp.allocate(500));
        root.snapshot(1000);
    }
    root.snapshot(2000);

    moxst::StatContextTableInfoProvider provider;
    provider.setContext(store.statContext());
    StatContextTaggedAllocatorStore::configureTableInfoProvider(&provider);
    provider.update();
    // The rows are app, its "*direct*" row and the departed "temp".
    ASSERT_EQ(3, provider.rowCount());
    EXPECT_EQ("temp", provider.row(2).context->name());
    EXPECT_TRUE(provider.row(2).context->isDeleted());
    std::ostringstream out;
    moxu::TableUtil::printCsv(out, provider);
    EXPECT_NE(std::string::npos, out.str().find("(temp),0,0,500,500,N/A,500,1,0,1,0\n"))
        << out.str();

    root.cleanup();
    root.snapshot(3000);
    provider.update();
    EXPECT_EQ(1, provider.rowCount());  // app alone: no visible children left
    store.deallocate(kept);
}

}  // namespace
