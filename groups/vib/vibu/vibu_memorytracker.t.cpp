/*
 * Feeds the tracker's heap hook made-up block addresses with chosen sizes, then checks the
 * counters and the text report against totals worked out by hand. The tracker is reached through
 * static functions, so its state outlives a test; the fixture therefore resets it and turns
 * tracking back on before each one. Two out-of-line call sites supply recognisable function names,
 * and a helper thread per site gives repeated allocations one identical call stack. Other tests
 * cover an instrumented allocator with a real block, concurrent events, symbol lookup, and
 * reporting after shutdown.
 */
#include <vibu_memorytracker.h>

#include <vibu_instrumentingallocator.h>
#include <vibu_perftools.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Call sites with names of their own, kept out of line so that each is a
// frame of the stacks the tracker records.
extern "C" __attribute__((noinline)) void vibu_test_allocateAtSiteA(std::uintptr_t block,
                                                                     std::size_t    size)
{
    // The block addresses the tests pass here were never allocated, so they can serve only as keys
    // and must not be dereferenced.
    vibu::MemoryTracker::onHeapEvent(1, reinterpret_cast<void *>(block), size, 0);
    asm volatile("" ::: "memory");  // no tail call: this frame stays
}

extern "C" __attribute__((noinline)) void vibu_test_allocateAtSiteB(std::uintptr_t block,
                                                                     std::size_t    size)
{
    vibu::MemoryTracker::onHeapEvent(1, reinterpret_cast<void *>(block), size, 0);
    asm volatile("" ::: "memory");
}

namespace {

// Runs every allocation of one site from the same loop of its own thread,
// so that all of them share one call stack.
class Site {
  public:
    typedef void (*Function)(std::uintptr_t, std::size_t);
    // A direct call from a test body puts that place's own return address on the stack, so two
    // calls on different lines would count as two call stacks. Here the allocating call is made
    // from one place in the loop, wherever the test itself calls from.
    explicit Site(Function function)
    : d_function(function), d_thread([this] { loop(); })
    {
    }
    // A request that is still pending is served before the loop sees the stop flag and returns, so
    // the join cannot drop one.
    ~Site()
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_stop = true;
        }
        d_wake.notify_all();
        d_thread.join();
    }
    // Hands one allocation to the site's thread and returns only once it has been recorded, so a
    // test can check totals right after the call.
    void operator()(std::uintptr_t block, std::size_t size)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        d_block = block;
        d_size = size;
        d_pending = true;
        // The caller and the site's thread wait on the same condition variable with different
        // predicates, hence notify_all and a predicate on both waits.
        d_wake.notify_all();
        d_wake.wait(lock, [this] { return !d_pending; });
    }

  private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        while (true) {
            d_wake.wait(lock, [this] { return d_pending || d_stop; });
            if (!d_pending) {
                return;
            }
            // Runs with the mutex held; the caller is inside its wait and cannot go on before the
            // pending flag is cleared.
            d_function(d_block, d_size);
            d_pending = false;
            d_wake.notify_all();
        }
    }
    Function                d_function;
    std::mutex              d_mutex;
    std::condition_variable d_wake;
    std::uintptr_t          d_block = 0;
    std::size_t             d_size = 0;
    bool                    d_pending = false;
    bool                    d_stop = false;
    // Must stay the last member: members are initialised in declaration order, and the new thread
    // at once uses the mutex, the condition variable and the flags above.
    std::thread             d_thread;
};

void release(std::uintptr_t block, std::size_t size)
{
    vibu::MemoryTracker::onHeapEvent(0, reinterpret_cast<void *>(block), size, 0);
}

std::string report()
{
    std::vector<char> buffer(vibu::MemoryTracker::k_REPORT_CAPACITY);
    const std::size_t length = vibu::MemoryTracker::reportNativeMemory(buffer.data());
    // The returned length must agree with the position of the terminating zero.
    EXPECT_EQ(length, std::string(buffer.data()).size());
    return std::string(buffer.data(), length);
}

int count(const std::string &text, const std::string &part)
{
    int n = 0;
    // Advancing by one character means that overlapping matches would be counted too.
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Gives every stack the same hash, so the tracker has to tell stacks apart by their addresses.
std::uint32_t sameHash(const std::uintptr_t *, int) { return 42; }

class MemoryTrackerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        vibu::MemoryTracker::enable();
        vibu::PerfTools::unload();  // the stand-in beside the test is not wanted here
    }
    void SetUp() override
    {
        // The reset also leaves tracking off, so enabling has to come after it.
        vibu::MemoryTracker::resetForTesting();
        vibu::MemoryTracker::enable();
        vibu::MemoryTracker::setTreeReport(false);
    }
    // Drops a hash function set by a test, so that the forced collisions do not reach the next
    // one.
    void TearDown() override { vibu::MemoryTracker::setStackHash(nullptr); }
};

TEST_F(MemoryTrackerTest, OffRecordsNothingAndTheReportIsTheSummaryAlone)
{
    vibu::MemoryTracker::resetForTesting();  // tracking off
    vibu_test_allocateAtSiteA(0x10000, 100000);
    EXPECT_EQ(1u, vibu::MemoryTracker::allocationCount());
    EXPECT_EQ(0u, vibu::MemoryTracker::trackedAllocationCount());
    EXPECT_EQ(0u, vibu::MemoryTracker::uniqueCallStackCount());
    const std::string text = report();
    EXPECT_EQ(0, count(text, "memtrack")) << text;
    // Kilobytes are rounded down: 100000 / 1024 is 97.7 and prints as 97. The summary must start
    // at position 0, with no section before it.
    EXPECT_EQ(0u, text.find("kvodatamodel: shim allocator: current=97 KB, max=97 KB, "
                            "maxSingle=97 KB. ForInstrumenting="))
        << text;
}

TEST_F(MemoryTrackerTest, SectionsAboveTheThresholdNameTheirCallSites)
{
    Site siteA(&vibu_test_allocateAtSiteA);
    Site siteB(&vibu_test_allocateAtSiteB);
    for (int i = 0; i < 3; ++i) {
        siteA(0x100000 + i * 0x10000, 32768);
    }
    siteB(0x200000, 65535);  // exactly 0xFFFF: not reported
    // A block of size zero is still recorded and counted as tracked, though it adds no bytes.
    siteB(0x210000, 0);
    vibu::MemoryTracker::onHeapEvent(1, nullptr, 5000000, 0);  // a failed request
    // Three blocks from A, two from B and the null one make 6; the null one is not recorded, which
    // leaves 5 tracked and adds no third call stack. Its size still counts as the largest request.
    EXPECT_EQ(6u, vibu::MemoryTracker::allocationCount());
    EXPECT_EQ(5u, vibu::MemoryTracker::trackedAllocationCount());
    EXPECT_EQ(2u, vibu::MemoryTracker::uniqueCallStackCount());
    EXPECT_EQ(3u * 32768 + 65535, vibu::MemoryTracker::shimRecord().trackedBytes());
    EXPECT_EQ(5000000u, vibu::MemoryTracker::shimRecord().largestRequest());

    std::string text = report();
    EXPECT_EQ(1, count(text, "memtrack: totalsize")) << text;
    // A holds 3 * 32768 = 98304 bytes, or 96 KB, out of 98304 + 65535 = 163839 tracked bytes,
    // which is 60 percent. The same total is one byte short of 160 KB, so the summary shows 159.
    EXPECT_NE(std::string::npos, text.find("memtrack: totalsize 96 KB 60 %:\n")) << text;
    EXPECT_NE(std::string::npos, text.find("memtrack:vibu_test_allocateAtSiteA\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("vibu_test_allocateAtSiteB")) << text;
    EXPECT_NE(std::string::npos, text.find("kvodatamodel: shim allocator: current=159 KB")) << text;

    // Frees on another thread lower the same total: 65,536 is still there.
    std::thread([] { release(0x100000, 32768); }).join();
    text = report();
    EXPECT_NE(std::string::npos, text.find("memtrack: totalsize 64 KB")) << text;
    siteB(0x220000, 1);  // B reaches 65,536
    text = report();
    EXPECT_EQ(2, count(text, "memtrack: totalsize 64 KB")) << text;

    // A falls to 32768 bytes, below the threshold, and loses its section, while B keeps its 65536.
    std::thread([] { release(0x110000, 32768); }).join();
    release(0x999999, 1 << 20);  // never recorded: changes no total
    text = report();
    EXPECT_EQ(1, count(text, "memtrack: totalsize")) << text;
    EXPECT_NE(std::string::npos, text.find("memtrack:vibu_test_allocateAtSiteB\n")) << text;
    EXPECT_EQ(2u, vibu::MemoryTracker::uniqueCallStackCount()) << "totals stay at 0";
}

TEST_F(MemoryTrackerTest, StacksSharingAHashStaySeparate)
{
    Site siteA(&vibu_test_allocateAtSiteA);
    Site siteB(&vibu_test_allocateAtSiteB);
    vibu::MemoryTracker::setStackHash(&sameHash);
    siteA(0x300000, 70000);
    siteB(0x310000, 90000);
    // With both stacks already stored under hash 42, this must find A's entry again and not add a
    // third. A then has 80000 bytes (78 KB) and B 90000 (87 KB).
    siteA(0x320000, 10000);
    EXPECT_EQ(2u, vibu::MemoryTracker::uniqueCallStackCount());
    const std::string text = report();
    ASSERT_EQ(2, count(text, "memtrack: totalsize")) << text;
    EXPECT_EQ(1, count(text, "memtrack: totalsize 78 KB")) << text;
    EXPECT_EQ(1, count(text, "memtrack: totalsize 87 KB")) << text;
    // B (90,000) comes first, and each section names its own site.
    const std::size_t nameA = text.find("vibu_test_allocateAtSiteA");
    const std::size_t nameB = text.find("vibu_test_allocateAtSiteB");
    // Finds where the first section ends, at its bare closing line followed by the next header.
    // Names before this point belong to the first section, names after it to the second.
    const std::size_t second = text.find("memtrack:\nmemtrack: totalsize", 1);
    EXPECT_LT(nameB, second) << text;
    EXPECT_GT(nameA, second) << text;
}

TEST_F(MemoryTrackerTest, TheCallTreeFollowsTheSectionsWhenAskedFor)
{
    vibu_test_allocateAtSiteA(0x400000, 200 * 1024);
    std::string text = report();
    // A section header goes on with a percentage after the size, so a size that ends its line can
    // only come from the call tree.
    EXPECT_EQ(std::string::npos, text.find(" 200 KB\n")) << text;

    vibu::MemoryTracker::setTreeReport(true);
    text = report();
    // The trailing space picks the tree row; in a section the name is followed directly by a line
    // break.
    const std::size_t line = text.find("vibu_test_allocateAtSiteA ");
    ASSERT_NE(std::string::npos, line) << text;
    const std::size_t start = text.rfind('\n', line) + 1;
    const std::size_t end = text.find('\n', line);
    const std::string row = text.substr(start, end - start);
    EXPECT_EQ(' ', row[0]);
    EXPECT_EQ(" 200 KB", row.substr(row.size() - 7)) << row;
    EXPECT_LT(line, text.find("kvodatamodel:")) << "the summary comes last";
}

TEST_F(MemoryTrackerTest, CountersStayExactUnderManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) {
                // Each thread and step gets an address of its own, 16 bytes apart, so no release
                // can hit another thread's block.
                const std::uintptr_t block = 0x1000000 + (t * 1000 + i) * 16;
                vibu::MemoryTracker::onHeapEvent(1, reinterpret_cast<void *>(block), 100, 0);
                if (i % 2) {
                    vibu::MemoryTracker::onHeapEvent(0, reinterpret_cast<void *>(block), 100, 0);
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const vibu::InstrumentingAllocator &shim = vibu::MemoryTracker::shimRecord();
    // The odd steps release their block, so 500 blocks of 100 bytes remain per thread, 200000
    // bytes in all. The maximum depends on how the threads interleave, so it only has a lower
    // bound.
    EXPECT_EQ(4u * 500 * 100, shim.currentBytes());
    EXPECT_EQ(4u * 500 * 100, shim.trackedBytes());
    EXPECT_GE(shim.maximumBytes(), shim.currentBytes());
    EXPECT_EQ(4000u, vibu::MemoryTracker::allocationCount());
    EXPECT_EQ(4000u, vibu::MemoryTracker::trackedAllocationCount());
}

TEST_F(MemoryTrackerTest, AnInstrumentedAllocatorCountsAndRecordsItsBlocks)
{
    vibu::InstrumentingAllocator record("cache");
    void *block = record.allocate(100);
    EXPECT_EQ(100u, record.currentBytes());
    EXPECT_EQ(100u, record.largestRequest());
    EXPECT_EQ(100u, record.trackedBytes());
    record.deallocate(block);
    // Releasing null must be accepted and leave the counters as they are.
    record.deallocate(nullptr);
    EXPECT_EQ(0u, record.currentBytes());
    EXPECT_EQ(100u, record.maximumBytes());
    EXPECT_EQ(0u, record.trackedBytes());
    char      buffer[256];
    const std::size_t length = record.report(buffer, sizeof buffer, false);
    EXPECT_EQ(0, std::string(buffer, length).find("kvodatamodel: cache allocator: current=0 KB"));
}

TEST_F(MemoryTrackerTest, SymbolsAreLookedUpAtOnceOrOnTheSymbolThread)
{
    // One byte past the entry lies inside the function, as a return address would, and must still
    // resolve to its name.
    const auto function = reinterpret_cast<std::uintptr_t>(&vibu_test_allocateAtSiteB) + 1;
    std::string name;
    EXPECT_EQ(0, vibu::MemoryTracker::lookupSymbol(function, &name, true));
    EXPECT_EQ("vibu_test_allocateAtSiteB", name);

    const std::uintptr_t nowhere = 0x10;
    // The waiting lookup above did not cache its result, so this one finds nothing, queues the
    // address and clears the name.
    EXPECT_EQ(-1, vibu::MemoryTracker::lookupSymbol(function, &name, false));
    EXPECT_EQ("", name);
    EXPECT_EQ(-1, vibu::MemoryTracker::lookupSymbol(nowhere, &name, false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int        found = -1;
    // Polls until the symbol thread has answered; the deadline turns a stalled thread into a
    // failed check instead of a hang.
    while (found != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        found = vibu::MemoryTracker::lookupSymbol(nowhere, &name, false);
    }
    EXPECT_EQ("Unknown", name);
    // This address was queued before the unresolvable one, so its name is expected to be ready by
    // now.
    EXPECT_EQ(0, vibu::MemoryTracker::lookupSymbol(function, &name, false));
    EXPECT_EQ("vibu_test_allocateAtSiteB", name);
}

TEST_F(MemoryTrackerTest, ShutdownStopsTrackingAndAReportStillHasItsSummary)
{
    vibu::MemoryTracker::shutdown();
    EXPECT_FALSE(vibu::MemoryTracker::isTracking());
    vibu_test_allocateAtSiteA(0x500000, 100000);
    EXPECT_EQ(0u, vibu::MemoryTracker::uniqueCallStackCount());
    std::vector<char> small(40);
    // The summary line alone is longer than 40 characters, so it is left out whole and not cut
    // short.
    const std::size_t length = vibu::MemoryTracker::shimRecord().report(small.data(), 40, true);
    EXPECT_EQ(0u, length) << "no room for the summary: nothing, still terminated";
    EXPECT_EQ('\0', small[0]);
}

}  // namespace
