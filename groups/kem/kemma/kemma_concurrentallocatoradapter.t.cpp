/*
 * Runs four threads through one adapter over an unsynchronised allocator, then looks for blocks
 * handed out twice.
 */
#include <kemma_concurrentallocatoradapter.h>

#include <kyrma_sequentialallocator.h>
#include <kyrmt_mutex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(ConcurrentAllocatorAdapterTest, SerialisesAnUnsafeAllocator)
{
    kyrma::SequentialAllocator        unsafe;
    kyrmt::Mutex                      mutex;
    kemma::ConcurrentAllocatorAdapter shared(&mutex, &unsafe);

    const int k_THREADS = 4, k_EACH = 2000;
    std::vector<std::vector<char *>> blocks(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_EACH; ++i) {
                char *p = static_cast<char *>(shared.allocate(16));
                p[0] = static_cast<char>(t);
                // Needs no lock: the outer vector has its full size before the threads start, and
                // each thread appends only to its own element.
                blocks[t].push_back(p);
                shared.deallocate(p);  // a no-op underneath, but locked too
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    std::vector<char *> all;
    for (int t = 0; t < k_THREADS; ++t) {
        for (char *p : blocks[t]) {
            // A block given to two threads would hold the tag of only one of them.
            EXPECT_EQ(t, p[0]);
            all.push_back(p);
        }
    }
    std::sort(all.begin(), all.end());
    // Sorting puts equal addresses side by side, which also finds a block given twice to the same
    // thread.
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
}

}  // close unnamed namespace
