#include <vibu_heapshim.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <malloc.h>
#include <new>
#include <thread>
#include <vector>

namespace {

// Records the hook's events for one block of interest; other allocations
// (the test framework's) are ignored.
struct Event {
    int           isAllocation;
    void         *block;
    std::size_t   size;
    std::uint32_t counter;
};

const int         k_MAX_EVENTS = 16;
Event             g_events[k_MAX_EVENTS];
std::atomic<int>  g_numEvents{0};
std::atomic<bool> g_recording{false};

void recordHook(int isAllocation, void *block, std::size_t size,
                std::uint32_t counter)
{
    if (!g_recording.load()) {
        return;
    }
    const int index = g_numEvents.fetch_add(1);
    if (index < k_MAX_EVENTS) {
        g_events[index] = {isAllocation, block, size, counter};
    }
}

class HeapShimTest : public testing::Test {
  protected:
    void SetUp() override
    {
        g_numEvents = 0;
        vibu::HeapShim::setAllocationHook(&recordHook);
    }
    void TearDown() override
    {
        g_recording = false;
        vibu::HeapShim::setAllocationHook(nullptr);
        vibu::HeapShim::setNewHandler(nullptr);
        vibu::HeapShim::setNewMode(0);
    }
    // Runs `work` with the hook recording, on this thread only.
    template <class Work>
    void record(Work work)
    {
        g_numEvents = 0;
        g_recording = true;
        work();
        g_recording = false;
    }
};

TEST_F(HeapShimTest, InitializeSucceeds)
{
    EXPECT_EQ(1, vibu::HeapShim::initialize());
}

TEST_F(HeapShimTest, CountsLiveBytesAsTheHeapReportsThem)
{
    const std::int64_t before = vibu::HeapShim::allocatedBytes();
    void *blocks[3];
    for (void *&block : blocks) {
        block = std::malloc(100);
        ASSERT_NE(nullptr, block);
    }
    const std::int64_t each = ::malloc_usable_size(blocks[0]);
    EXPECT_GE(each, 100);
    std::free(blocks[1]);
    EXPECT_EQ(before + 2 * each, vibu::HeapShim::allocatedBytes());
    std::free(blocks[0]);
    std::free(blocks[2]);
    EXPECT_EQ(before, vibu::HeapShim::allocatedBytes());
}

TEST_F(HeapShimTest, HookHearsAllocationAndReleaseWithTheCounter)
{
    void *block = nullptr;
    record([&] { block = std::malloc(40); });
    ASSERT_EQ(1, g_numEvents.load());
    const std::size_t size = ::malloc_usable_size(block);
    EXPECT_EQ(1, g_events[0].isAllocation);
    EXPECT_EQ(block, g_events[0].block);
    EXPECT_EQ(size, g_events[0].size);
    const std::int64_t counter = vibu::HeapShim::allocatedBytes();
    EXPECT_EQ(static_cast<std::uint32_t>(counter), g_events[0].counter);

    record([&] { std::free(block); });
    ASSERT_EQ(1, g_numEvents.load());
    EXPECT_EQ(0, g_events[0].isAllocation);
    EXPECT_EQ(block, g_events[0].block);
    EXPECT_EQ(static_cast<std::uint32_t>(counter - size),
              g_events[0].counter);
}

TEST_F(HeapShimTest, ZeroByteMallocIsARealBlock)
{
    const std::int64_t before = vibu::HeapShim::allocatedBytes();
    void *block = nullptr;
    record([&] { block = std::malloc(0); });
    ASSERT_NE(nullptr, block);
    ASSERT_EQ(1, g_numEvents.load());
    EXPECT_EQ(::malloc_usable_size(block), g_events[0].size);
    EXPECT_EQ(before + std::int64_t(g_events[0].size),
              vibu::HeapShim::allocatedBytes());
    std::free(block);
    EXPECT_EQ(before, vibu::HeapShim::allocatedBytes());
}

TEST_F(HeapShimTest, ReallocReportsReleaseThenAllocation)
{
    char *block = static_cast<char *>(std::malloc(16));
    std::strcpy(block, "kept");
    const std::int64_t before = vibu::HeapShim::allocatedBytes();
    const std::size_t  oldSize = ::malloc_usable_size(block);
    char *grown = nullptr;
    record([&] { grown = static_cast<char *>(std::realloc(block, 4000)); });
    ASSERT_NE(nullptr, grown);
    EXPECT_STREQ("kept", grown);
    ASSERT_EQ(2, g_numEvents.load());
    EXPECT_EQ(0, g_events[0].isAllocation);
    EXPECT_EQ(block, g_events[0].block);
    EXPECT_EQ(static_cast<std::uint32_t>(before - oldSize),
              g_events[0].counter);
    EXPECT_EQ(1, g_events[1].isAllocation);
    EXPECT_EQ(grown, g_events[1].block);
    const std::size_t newSize = ::malloc_usable_size(grown);
    EXPECT_EQ(newSize, g_events[1].size);
    EXPECT_EQ(before - std::int64_t(oldSize) + std::int64_t(newSize),
              vibu::HeapShim::allocatedBytes());

    // realloc to 0 frees and returns null.
    EXPECT_EQ(nullptr, std::realloc(grown, 0));
    EXPECT_EQ(before - std::int64_t(oldSize),
              vibu::HeapShim::allocatedBytes());
}

// Keep the compiler from reasoning about the sizes and results of calls
// whose failure is the point of the test.
void *volatile g_sink;

std::size_t opaque(std::size_t value)
{
    volatile std::size_t copy = value;
    return copy;
}

TEST_F(HeapShimTest, SizeLimitAndOverflow)
{
    const std::size_t limit = vibu::HeapShim::k_MAX_REQUEST;
    EXPECT_EQ(2147479550u, limit);
    record([&] { g_sink = std::malloc(limit + 1); });
    EXPECT_EQ(nullptr, g_sink);
    EXPECT_EQ(0, g_numEvents.load());

    // The largest request is passed on to the heap.
    void *largest = std::malloc(limit);
    ASSERT_NE(nullptr, largest);
    std::free(largest);

    record([&] { g_sink = std::calloc(65536, 65537); });
    EXPECT_EQ(nullptr, g_sink);
    record([&] { g_sink = std::calloc(opaque(~std::size_t(0) / 2), 4); });
    EXPECT_EQ(nullptr, g_sink);
    EXPECT_EQ(0, g_numEvents.load());

    void *block = std::malloc(8);
    void *(*volatile reallocate)(void *, std::size_t) = &std::realloc;
    g_sink = reallocate(block, opaque(limit + 1));
    EXPECT_EQ(nullptr, g_sink);
    std::free(block);   // the old block stays valid
}

TEST_F(HeapShimTest, CallocZeroFillsAndRecallocKeepsContents)
{
    unsigned char *block = static_cast<unsigned char *>(std::calloc(10, 30));
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, block[i]) << i;
    }
    block[0] = 7;
    block = static_cast<unsigned char *>(
                               vibu::HeapShim::recalloc(block, 100, 30));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(7, block[0]);
    EXPECT_EQ(nullptr, vibu::HeapShim::recalloc(block, ~std::size_t(0), 2));
    vibu::HeapShim::free(block);

    unsigned char *fresh = static_cast<unsigned char *>(
                               vibu::HeapShim::recalloc(nullptr, 4, 4));
    ASSERT_NE(nullptr, fresh);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(0, fresh[i]);
    }
    vibu::HeapShim::free(fresh);
}

int g_handlerCalls = 0;
int g_handlerRetries = 0;

int countingHandler(std::size_t)
{
    ++g_handlerCalls;
    return g_handlerRetries-- > 0 ? 1 : 0;
}

TEST_F(HeapShimTest, OperatorNewRetriesThroughTheHandlerThenThrows)
{
    vibu::HeapShim::setNewHandler(&countingHandler);
    const std::size_t tooBig = vibu::HeapShim::k_MAX_REQUEST + 1;

    g_handlerCalls = 0;
    g_handlerRetries = 2;
    EXPECT_THROW(g_sink = ::operator new(tooBig), std::bad_alloc);
    EXPECT_EQ(3, g_handlerCalls);

    g_handlerCalls = 0;
    g_handlerRetries = 0;
    EXPECT_EQ(nullptr, ::operator new(tooBig, std::nothrow));
    EXPECT_EQ(nullptr, ::operator new[](tooBig, std::nothrow));
    EXPECT_EQ(2, g_handlerCalls);
}

TEST_F(HeapShimTest, OperatorNewWithoutHandlerThrows)
{
    const std::size_t tooBig = vibu::HeapShim::k_MAX_REQUEST + 1;
    EXPECT_THROW(g_sink = ::operator new(tooBig), std::bad_alloc);
    EXPECT_THROW(g_sink = ::operator new[](tooBig), std::bad_alloc);
    EXPECT_EQ(nullptr, ::operator new(tooBig, std::nothrow));
}

TEST_F(HeapShimTest, MallocUsesTheHandlerOnlyInNewMode)
{
    vibu::HeapShim::setNewHandler(&countingHandler);
    const std::size_t tooBig = vibu::HeapShim::k_MAX_REQUEST + 1;
    g_handlerCalls = 0;
    g_handlerRetries = 0;
    g_sink = std::malloc(tooBig);
    EXPECT_EQ(nullptr, g_sink);
    EXPECT_EQ(0, g_handlerCalls);

    vibu::HeapShim::setNewMode(1);
    g_handlerRetries = 1;
    g_sink = std::malloc(tooBig);
    EXPECT_EQ(nullptr, g_sink);
    EXPECT_EQ(2, g_handlerCalls);
}

TEST_F(HeapShimTest, EveryFormIsCountedAndBalanced)
{
    struct alignas(64) Wide {
        char bytes[64];
    };
    const std::int64_t before = vibu::HeapShim::allocatedBytes();
    {
        std::vector<int>      ints(1000);
        std::unique_ptr<Wide> wide(new Wide);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(wide.get()) % 64);
        int *array = new int[50];
        EXPECT_GT(vibu::HeapShim::allocatedBytes(), before + 4000);
        delete[] array;

        void *aligned = nullptr;
        ASSERT_EQ(0, ::posix_memalign(&aligned, 256, 100));
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(aligned) % 256);
        std::free(aligned);
        std::free(::aligned_alloc(32, 64));
        std::free(::valloc(10));
        std::free(::reallocarray(nullptr, 10, 10));
    }
    EXPECT_EQ(before, vibu::HeapShim::allocatedBytes());
}

TEST_F(HeapShimTest, CounterStaysExactUnderConcurrency)
{
    // Thread start-up and exit allocate and free, so the counter is read
    // only while every thread is running.
    vibu::HeapShim::setAllocationHook(nullptr);
    const int   k_THREADS = 4;
    std::latch  ready(k_THREADS), go(1), done(k_THREADS), finish(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            ready.count_down();
            go.wait();
            for (int i = 0; i < 20000; ++i) {
                void *p = std::malloc(16 + i % 200);
                p = std::realloc(p, 300);
                std::free(p);
            }
            done.count_down();
            finish.wait();
        });
    }
    ready.wait();
    const std::int64_t before = vibu::HeapShim::allocatedBytes();
    go.count_down();
    done.wait();
    EXPECT_EQ(before, vibu::HeapShim::allocatedBytes());
    finish.count_down();
    for (std::thread &thread : threads) {
        thread.join();
    }
}

}  // close unnamed namespace
