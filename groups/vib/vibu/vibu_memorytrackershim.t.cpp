// The memory tracker behind the real heap shim: every malloc and operator
// new of this program reaches it, its own tables included.

#include <vibu_heapshim.h>
#include <vibu_instrumentingallocator.h>
#include <vibu_memorytracker.h>
#include <vibu_perftools.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern "C" __attribute__((noinline)) void *vibu_test_mallocAtSiteA(std::size_t size)
{
    void *block = std::malloc(size);
    asm volatile("" ::: "memory");
    return block;
}

namespace {

std::string report()
{
    std::vector<char> buffer(vibu::MemoryTracker::k_REPORT_CAPACITY);
    const std::size_t length = vibu::MemoryTracker::reportNativeMemory(buffer.data());
    return std::string(buffer.data(), length);
}

TEST(MemoryTrackerShimTest, TracksTheProgramsBlocksButNotItsOwn)
{
    ASSERT_FALSE(vibu::MemoryTracker::enable());
    vibu::PerfTools::unload();
    vibu::HeapShim::setAllocationHook(&vibu::MemoryTracker::onHeapEvent);

    const std::uint64_t tracked = vibu::MemoryTracker::shimRecord().trackedBytes();
    const std::uint64_t before = vibu::MemoryTracker::trackedAllocationCount();
    std::vector<void *> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(vibu_test_mallocAtSiteA(300000));
    }
    const std::uint64_t after = vibu::MemoryTracker::trackedAllocationCount();
    EXPECT_LE(before + 4, after);
    EXPECT_LE(tracked + 4 * 300000, vibu::MemoryTracker::shimRecord().trackedBytes());

    // The report allocates on the tracking thread: those blocks are counted
    // among all allocations only.
    const std::uint64_t all = vibu::MemoryTracker::allocationCount();
    std::string text = report();
    EXPECT_LT(all, vibu::MemoryTracker::allocationCount());
    EXPECT_NE(std::string::npos, text.find("memtrack:vibu_test_mallocAtSiteA\n")) << text;
    EXPECT_NE(std::string::npos, text.find("kvodatamodel: shim allocator: current=")) << text;

    // Freed on another thread: the site's section goes.
    std::thread([&blocks] {
        for (void *block : blocks) {
            std::free(block);
        }
    }).join();
    text = report();
    EXPECT_EQ(std::string::npos, text.find("vibu_test_mallocAtSiteA")) << text;

    vibu::HeapShim::setAllocationHook(nullptr);
    vibu::MemoryTracker::shutdown();
    EXPECT_FALSE(vibu::MemoryTracker::isTracking());
}

}  // namespace
