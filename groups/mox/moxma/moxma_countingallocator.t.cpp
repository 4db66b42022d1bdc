/*
 * Checks CountingAllocator against a real statistics tree and a test allocator underneath. The
 * counting tests give an allocator a subcontext of a root table, then compare the bytes counted in
 * that context with the blocks the underlying allocator saw. A counted request is rounded up to 8
 * bytes and gains an 8-byte header. Direct values are read live, totals over subcontexts after
 * root.snapshot. The underlying allocator and the root are declared before the allocators that use
 * them, so they are destroyed after them.
 */
#include <moxma_countingallocator.h>

#include <moxst_statcontext.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_sequentialallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

using moxma::CountingAllocator;

// A table root with the one value counting allocators count in.
moxst::StatContextConfiguration tableConfig()
{
    moxst::StatContextConfiguration config("memory");
    config.value("Bytes", moxst::StatValue::e_CONTINUOUS, 2).isTable(true);
    return config;
}

// Reads value 0, Bytes, for this context alone: memory taken through child allocators stays out of
// it. No snapshot is needed first.
std::int64_t direct(const moxst::StatContext &context)
{
    return context.value(moxst::StatContext::e_DIRECT_VALUE, 0).value();
}

TEST(MoxmaCountingAllocator, CountsRoundedBlocksWithAHeader)
{
    kyrma::TestAllocator underlying;
    moxst::StatContext   root(tableConfig());
    CountingAllocator    top(root.addSubcontext(moxst::StatContextConfiguration("top")),
                          &underlying);
    ASSERT_NE(nullptr, top.statContext());
    EXPECT_EQ("top", top.statContext()->name());

    // The second number is the request rounded up to a multiple of 8, plus 8 for the header: 8
    // gives 8 + 8 = 16, while 9 gives 16 + 8 = 24.
    const struct {
        std::size_t request;
        std::size_t taken;
    } rows[] = {{1, 16}, {7, 16}, {8, 16}, {9, 24}, {10, 24}, {100, 112}, {4096, 4104}};
    for (const auto &row : rows) {
        void *block = top.allocate(row.request);
        ASSERT_NE(nullptr, block);
        // The header is 8 bytes long, so the address handed out keeps the 8-byte alignment of the
        // block beneath it.
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % 8) << row.request;
        EXPECT_EQ(row.taken, underlying.lastAllocatedSize()) << row.request;
        EXPECT_EQ(std::int64_t(row.taken), direct(*top.statContext())) << row.request;
        std::memset(block, 0x5a, row.request);  // the whole request is usable
        top.deallocate(block);
        EXPECT_EQ(0, direct(*top.statContext())) << row.request;
        EXPECT_EQ(0, underlying.numBlocksInUse()) << row.request;
    }

    // Nothing for 0 bytes and for a null free.
    const auto before = underlying.numAllocations();
    EXPECT_EQ(nullptr, top.allocate(0));
    top.deallocate(nullptr);
    EXPECT_EQ(before, underlying.numAllocations());
    EXPECT_EQ(0, direct(*top.statContext()));

    // A request of 8 GiB is refused by an exception, not by a null return, and must leave nothing
    // in the count.
    EXPECT_THROW(top.allocate(std::size_t(1) << 33), std::bad_alloc);
    EXPECT_EQ(0, direct(*top.statContext()));
}

// Builds the chain top, parser, lexer. The inner scope destroys lexer before parser and both
// before top, so each child goes while its parent still exists.
TEST(MoxmaCountingAllocator, ChildrenCountInSubcontextsOfTheParent)
{
    kyrma::TestAllocator underlying;
    moxst::StatContext   root(tableConfig());
    CountingAllocator    top(root.addSubcontext(moxst::StatContextConfiguration("top")),
                          &underlying);
    {
        CountingAllocator parser("parser", &top);
        CountingAllocator lexer("lexer", &parser);
        // Children draw on the allocator at the bottom, not on their parent. Otherwise a block of
        // lexer would gain a header at each level and be counted in parser's direct value as well.
        EXPECT_EQ(&underlying, parser.underlyingAllocator());
        EXPECT_EQ(&underlying, lexer.underlyingAllocator());

        void *a = parser.allocate(10);   // 24
        void *b = lexer.allocate(30);    // 40
        void *c = top.allocate(1);       // 16
        EXPECT_EQ(3, underlying.numBlocksInUse());
        EXPECT_EQ(24, direct(*parser.statContext()));
        EXPECT_EQ(40, direct(*lexer.statContext()));
        EXPECT_EQ(16, direct(*top.statContext()));

        root.snapshot(1000);
        moxst::StatContext *topRow = root.getSubcontext("top");
        ASSERT_NE(nullptr, topRow);
        moxst::StatContext *parserRow = topRow->getSubcontext("parser");
        ASSERT_EQ(parser.statContext(), parserRow);
        ASSERT_EQ(lexer.statContext(), parserRow->getSubcontext("lexer"));
        // Totals include everything below a context: 24 + 40 + 16 = 80 for the root, and 24 + 40 =
        // 64 for parser with lexer under it.
        EXPECT_EQ(80, root.value(moxst::StatContext::e_TOTAL_VALUE, 0).value());
        EXPECT_EQ(64, parserRow->value(moxst::StatContext::e_TOTAL_VALUE, 0).value());

        lexer.deallocate(b);
        parser.deallocate(a);
        top.deallocate(c);
    }
    EXPECT_EQ(0, underlying.numBlocksInUse());
    // The previous snapshot was taken while all three blocks were live, so the totals need a new
    // one to show the frees.
    root.snapshot(2000);
    EXPECT_EQ(0, root.value(moxst::StatContext::e_TOTAL_VALUE, 0).value());
}

// Covers three ways to have no context: a plain allocator as the base, an empty context pointer,
// and a parent that has no context itself.
TEST(MoxmaCountingAllocator, WithoutAContextEverythingPassesThrough)
{
    kyrma::TestAllocator underlying;
    CountingAllocator    plain("plain", &underlying);           // on a plain allocator
    CountingAllocator    root(kyrma::ManagedPtr<moxst::StatContext>(), &underlying);
    CountingAllocator    child("child", &root);                 // on a non-counting one

    for (CountingAllocator *allocator : {&plain, &root, &child}) {
        EXPECT_EQ(nullptr, allocator->statContext());
        EXPECT_EQ(&underlying, allocator->underlyingAllocator());
        void *block = allocator->allocate(13);
        // 13 arrives as 13: without a context there is neither rounding nor a header. With one,
        // the same request would take 16 + 8 = 24.
        EXPECT_EQ(13u, underlying.lastAllocatedSize());
        allocator->deallocate(block);
        EXPECT_EQ(0, underlying.numBlocksInUse());
        EXPECT_EQ(nullptr, allocator->allocate(0));
    }
    EXPECT_EQ(0, underlying.numMismatches());
}

// Even workers share top and so contend for one context, odd ones allocate from their own child.
// The children are also created and destroyed while the owner thread may be snapshotting and
// cleaning up the tree.
TEST(MoxmaCountingAllocator, ThreadsAllocateWhileTheOwnerSnapshots)
{
    kyrma::TestAllocator underlying;
    moxst::StatContext   root(tableConfig());
    CountingAllocator    top(root.addSubcontext(moxst::StatContextConfiguration("top")),
                          &underlying);
    std::atomic<bool>    stop(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&top, t] {
            CountingAllocator mine("worker", &top);  // same name, four rows
            std::vector<void *> blocks;
            for (int i = 0; i < 2000; ++i) {
                blocks.push_back((t % 2 ? static_cast<kyrma::Allocator &>(mine)
                                        : static_cast<kyrma::Allocator &>(top))
                                     .allocate(1 + (i % 50)));
                // Keeps at most 16 blocks alive per worker and frees the oldest first, so that
                // frees are mixed in with the allocations.
                if (blocks.size() > 16) {
                    (t % 2 ? static_cast<kyrma::Allocator &>(mine)
                           : static_cast<kyrma::Allocator &>(top))
                        .deallocate(blocks.front());
                    blocks.erase(blocks.begin());
                }
            }
            // The blocks still held must go back before the lambda ends, because that destroys
            // mine.
            for (void *block : blocks) {
                (t % 2 ? static_cast<kyrma::Allocator &>(mine)
                       : static_cast<kyrma::Allocator &>(top))
                    .deallocate(block);
            }
        });
    }
    std::int64_t time = 0;
    // While this thread runs, nothing else touches time. The main thread uses it again only after
    // owner.join(), so it need not be atomic.
    std::thread  owner([&] {
        while (!stop.load()) {
            root.snapshot(time += 1000);
            root.cleanup();
        }
    });
    for (auto &thread : threads) {
        thread.join();
    }
    // Set only once the workers are joined, so the owner keeps snapshotting for as long as they
    // run.
    stop = true;
    owner.join();
    // Picks up frees that may have come after the owner's last snapshot.
    root.snapshot(time += 1000);
    root.cleanup();
    EXPECT_EQ(0, direct(*top.statContext()));
    EXPECT_EQ(0, root.value(moxst::StatContext::e_TOTAL_VALUE, 0).value());
    EXPECT_EQ(0, underlying.numBlocksInUse());
    EXPECT_EQ(0, underlying.numMismatches());
}

// Frees one block twice, then an address the allocator never gave out. Each must produce a
// violation and an error record, and leave the count alone.
TEST(MoxmaCountingAllocator, BadFreesAreLoggedReportedAndNotFreed)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration config;
    config.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, config);

    // A sequential underlying allocator keeps freed memory readable, so the
    // second free sees the freed mark as it would in a long-lived heap.
    kyrma::SequentialAllocator underlying;
    moxst::StatContext         root(tableConfig());
    CountingAllocator top(root.addSubcontext(moxst::StatContextConfiguration("top")),
                          &underlying);

    void *block = top.allocate(20);  // 32
    void *kept  = top.allocate(1);   // 16
    top.deallocate(block);
    // 32 + 16 = 48 bytes were taken and 32 given back.
    EXPECT_EQ(16, direct(*top.statContext()));

    // Imitates a block: the two 32-bit words fill the 8 bytes where a header would stand, and
    // foreign + 2 is the address a caller would hold. The second word fails the magic check.
    auto *foreign = static_cast<std::uint32_t *>(underlying.allocate(16));
    foreign[0] = 8;
    foreign[1] = 0x12345678;

    {
        // Records the failed checks and lets both calls return, so the test can go on to inspect
        // the results.
        kyrs::ViolationRecorder violations;
        top.deallocate(block);
        top.deallocate(foreign + 2);
        ASSERT_EQ(2, violations.count());
        EXPECT_EQ("header->d_data.d_magic == MAGIC", violations.texts()[0]);
        EXPECT_EQ("header->d_data.d_magic == MAGIC", violations.texts()[1]);
    }
    // Neither block was counted down.
    EXPECT_EQ(16, direct(*top.statContext()));

    std::vector<kivl_TestObserver::Publication> mine;
    for (const auto &p : observer.publications()) {
        if (p.category == "MOXMA.COUNTINGALLOCATOR") {
            mine.push_back(p);
        }
    }
    ASSERT_EQ(2u, mine.size());
    // Both frees fail the same check, so their violation texts are equal. Only the log message
    // tells a freed block from a foreign one.
    const char *starts[] = {"freeing previously freed memory.  Allocator: top.  Stack:\n",
                            "freeing unallocated memory.  Allocator: top.  Stack:\n"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(kivl_Severity::e_ERROR, mine[i].severity);
        // With position 0, rfind can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(0u, mine[i].message.rfind(starts[i], 0)) << mine[i].message;
        // A resolved trace follows, its first line the trace printer.
        EXPECT_NE(std::string::npos, mine[i].message.find("(0): ")) << mine[i].message;
    }
    top.deallocate(kept);
    EXPECT_EQ(0, direct(*top.statContext()));
}

// Adds a frame of its own, so an allocation made through it has a different stack from one made
// directly in the test body.
void *allocateHere(kyrma::Allocator &allocator, std::size_t size)
{
    void *result = allocator.allocate(size);
    asm volatile("" ::: "memory");  // keep the call a real frame
    return result;
}

TEST(MoxmaCountingAllocator, TheStackTraceTableCountsLargeAllocationsByStack)
{
    kyrma::TestAllocator underlying;
    moxst::StatContext   root(tableConfig());
    CountingAllocator    top(root.addSubcontext(moxst::StatContextConfiguration("top")),
                          &underlying);
    EXPECT_TRUE(top.stackTraceCounts().empty());
    // The limit is inclusive: of the requests below, 100 bytes is recorded and 99 is not.
    top.enableStackTraceTable(100);

    std::vector<void *> blocks;
    // The loop matters: a single call site gives the same return address three times, while three
    // written-out calls would give three stacks.
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(top.allocate(200));       // one stack, three times
    }
    blocks.push_back(top.allocate(99));            // below the threshold
    blocks.push_back(allocateHere(top, 100));      // another stack

    const CountingAllocator::StackCounts counts = top.stackTraceCounts();
    int total = 0;
    int maxCount = 0;
    for (const auto &entry : counts) {
        EXPECT_GT(entry.first.count, 0);
        total += entry.second;
        maxCount = std::max(maxCount, entry.second);
    }
    // Three requests of 200 bytes and one of 100 make 4, split 3 and 1 over two stacks.
    EXPECT_EQ(4, total);
    EXPECT_EQ(3, maxCount);
    EXPECT_EQ(2u, counts.size());
    for (void *block : blocks) {
        top.deallocate(block);
    }
    EXPECT_EQ(0, direct(*top.statContext()));
}

TEST(MoxmaCountingAllocator, StackKeysOrderByLengthThenUnsignedAddresses)
{
    auto key = [](std::vector<std::uintptr_t> addresses) {
        moxma::CountingAllocator_StackKey k;
        k.count = int(addresses.size());
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            k.addresses[i] = reinterpret_cast<void *>(addresses[i]);
        }
        return k;
    };
    // All bits set is the largest unsigned address, but would be -1 in a signed comparison and
    // sort before 1.
    const std::uintptr_t high = ~std::uintptr_t(0);
    const struct {
        std::vector<std::uintptr_t> a;
        std::vector<std::uintptr_t> b;
        bool                        less;
    } rows[] = {
        {{9}, {1, 1}, true},               // fewer addresses first
        {{1, 2}, {1, 3}, true},            // first difference decides
        {{1, high}, {2, 0}, true},
        {{high}, {1}, false},              // unsigned: high is the largest
        {{5, 6}, {5, 6}, false},           // equal
        {{}, {}, false},
    };
    for (const auto &row : rows) {
        // Checks both operators on each row; comparing the vectors themselves gives the expected
        // result for equality.
        EXPECT_EQ(row.less, key(row.a) < key(row.b));
        EXPECT_EQ(row.a == row.b, key(row.a) == key(row.b));
    }
    // Unused address slots do not take part.
    auto a = key({1});
    auto b = key({1});
    b.addresses[5] = reinterpret_cast<void *>(7);
    EXPECT_TRUE(a == b);
}

}  // namespace
