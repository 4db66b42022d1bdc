#include <kemma_freelistcache.h>

#include <kemma_handoverfreelist.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace kemma_freelistcache_test {
namespace {

using kemma::FreeListCache;
using kemma::HandOverFreeList;

// A block laid out like the concurrent pool's: state word at +0, link at
// +8, then an owner word that catches a block handed to two takers.
struct Block {
    alignas(8) char  d_state[8];
    void            *d_link;
    std::atomic<int> d_owner;
};

const int k_LINK = 8, k_STATE = 0;

// `n` blocks on a list, and a cache in front of it.
struct Fixture {
    explicit Fixture(int n, std::size_t blockSize = sizeof(Block))
    : list(k_LINK, k_STATE)
    , blocks(std::size_t(n))
    , cache(&list, blockSize, k_LINK)
    {
        for (Block &block : blocks) {
            list.initBlock(&block);
            block.d_owner = 0;
            list.pushChain(&block, &block);
        }
    }

    // Blocks on the list now (no other thread may use it).
    int numListed()
    {
        std::vector<void *> taken;
        while (void *block = list.pop()) {
            taken.push_back(block);
        }
        for (void *block : taken) {
            list.push(block);
        }
        return int(taken.size());
    }

    HandOverFreeList   list;
    std::vector<Block> blocks;
    FreeListCache      cache;
};

TEST(FreeListCacheTest, BatchSizesDoNotShrinkForLargeBlocks)
{
    for (const std::size_t size : {std::size_t(16), std::size_t(1024), std::size_t(4168),
                                   std::size_t(8192), std::size_t(1) << 20}) {
        EXPECT_EQ(32, FreeListCache::batchSizeFor(size)) << size;
    }
}

TEST(FreeListCacheTest, ThousandsOfLargeBlocksGivenBackAreTakenAgainWithoutTheList)
{
    // A long blob of 4 KiB buffers freed and made again: every buffer comes
    // back from the caches.
    const int k_BLOCKS = 4096;
    Fixture   f(k_BLOCKS, 4168);
    std::vector<void *> taken;
    while (void *block = f.cache.pop()) {
        taken.push_back(block);
    }
    ASSERT_EQ(std::size_t(k_BLOCKS), taken.size());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        f.cache.push(*it);
    }
    EXPECT_EQ(k_BLOCKS, f.cache.numCached());
    EXPECT_EQ(-k_BLOCKS, f.cache.listBalance()) << "none went to the list";
    std::vector<void *> again;
    for (int i = 0; i < k_BLOCKS; ++i) {
        again.push_back(f.cache.pop());
    }
    EXPECT_EQ(taken, again) << "given back last first, taken again in order";
    EXPECT_EQ(-k_BLOCKS, f.cache.listBalance());
    EXPECT_EQ(nullptr, f.cache.pop());
}

TEST(FreeListCacheTest, AThreadTakesBackWhatItGaveLastFirstWithoutTheList)
{
    Fixture f(4);
    std::vector<void *> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(f.cache.pop());
        ASSERT_NE(nullptr, taken.back());
    }
    EXPECT_EQ(nullptr, f.cache.pop()) << "all taken, nothing cached";
    EXPECT_EQ(-4, f.cache.listBalance());
    for (void *block : taken) {
        f.cache.push(block);
    }
    EXPECT_EQ(4, f.cache.numCached());
    EXPECT_EQ(0, f.numListed()) << "given back into the cache, not the list";
    for (int i = 3; i >= 0; --i) {
        EXPECT_EQ(taken[std::size_t(i)], f.cache.pop());
    }
    EXPECT_EQ(0, f.cache.numCached());
    EXPECT_EQ(-4, f.cache.listBalance());
}

TEST(FreeListCacheTest, AFullSlotPassesItsOlderBatchOnAndDrainEmptiesEverything)
{
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    Fixture   f(3 * k_BATCH);
    std::vector<void *> taken;
    while (void *block = f.cache.pop()) {
        taken.push_back(block);
    }
    ASSERT_EQ(std::size_t(3 * k_BATCH), taken.size());
    for (int i = 0; i < 2 * k_BATCH; ++i) {
        f.cache.push(taken[std::size_t(i)]);
    }
    // The slot keeps its newest batch; the older one waits in the store.
    EXPECT_EQ(2 * k_BATCH, f.cache.numCached());
    EXPECT_EQ(taken[std::size_t(2 * k_BATCH - 1)], f.cache.pop()) << "the newest first";
    f.cache.push(taken[std::size_t(2 * k_BATCH - 1)]);

    for (int i = 2 * k_BATCH; i < 3 * k_BATCH; ++i) {
        f.cache.push(taken[std::size_t(i)]);
    }
    EXPECT_EQ(3 * k_BATCH, f.cache.numCached());
    f.cache.drain();
    EXPECT_EQ(0, f.cache.numCached());
    EXPECT_EQ(3 * k_BATCH, f.numListed());
    for (Block &block : f.blocks) {
        EXPECT_EQ(0, f.list.stateOf(&block)) << "back on the list, unclaimed";
    }
}

TEST(FreeListCacheTest, BlocksGivenBackOnOneThreadAreTakenOnAnotherWithoutTheList)
{
    // One way: the blocks another thread gave back (its slot, then the
    // batches it passed on) serve this thread's takes while the list is
    // empty; and what a thread cached before it ended is not stranded.
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    for (const int given : {3, 2 * k_BATCH, 5 * k_BATCH + 1}) {
        SCOPED_TRACE(given);
        Fixture             f(given);
        std::vector<void *> taken;
        while (void *block = f.cache.pop()) {
            taken.push_back(block);
        }
        ASSERT_EQ(std::size_t(given), taken.size());
        std::thread([&] {
            for (void *block : taken) {
                f.cache.push(block);
            }
        }).join();
        std::set<void *> again;
        for (int i = 0; i < given; ++i) {
            void *block = f.cache.pop();
            ASSERT_NE(nullptr, block) << "a cached block was not found";
            EXPECT_TRUE(again.insert(block).second) << "a block taken twice";
        }
        EXPECT_EQ(std::set<void *>(taken.begin(), taken.end()), again);
        EXPECT_EQ(nullptr, f.cache.pop());
    }
}

TEST(FreeListCacheTest, TakesLookingAheadLeaveTheBlocksBytesAsTheirGiverWroteThem)
{
    // A take asks for the next block's first bytes (the whole of a small
    // block) ahead: for blocks below, at and above that bound, given back on
    // another thread after it wrote them, every byte but the link word
    // comes back as written, in every block the cache hands out.
    for (const std::size_t size : {std::size_t(24), std::size_t(64), std::size_t(104),
                                   std::size_t(256), std::size_t(264), std::size_t(512),
                                   std::size_t(4096)}) {
        SCOPED_TRACE(size);
        const int                 k_COUNT = 3 * FreeListCache::batchSizeFor(size) + 5;
        HandOverFreeList          list(k_LINK, k_STATE);
        std::vector<std::uint64_t> arena(size / 8 * std::size_t(k_COUNT));  // sizes of whole words
        char *const               first = reinterpret_cast<char *>(arena.data());
        for (int i = 0; i < k_COUNT; ++i) {
            list.initBlock(first + size * std::size_t(i));
            list.pushChain(first + size * std::size_t(i), first + size * std::size_t(i));
        }
        FreeListCache       cache(&list, size, k_LINK);
        std::vector<char *> taken;
        while (void *block = cache.pop()) {
            taken.push_back(static_cast<char *>(block));
        }
        ASSERT_EQ(std::size_t(k_COUNT), taken.size());
        auto mark = [&](const char *block, std::size_t at) {
            return char((block - first) / std::ptrdiff_t(size) * 31 + std::ptrdiff_t(at));
        };
        std::thread([&] {
            for (char *block : taken) {
                for (std::size_t at = k_LINK + sizeof(void *); at < size; ++at) {
                    block[at] = mark(block, at);
                }
                cache.push(block);
            }
        }).join();
        std::set<char *> again;
        for (int i = 0; i < k_COUNT; ++i) {
            char *block = static_cast<char *>(cache.pop());
            ASSERT_NE(nullptr, block);
            EXPECT_TRUE(again.insert(block).second) << "a block taken twice";
            for (std::size_t at = k_LINK + sizeof(void *); at < size; ++at) {
                ASSERT_EQ(mark(block, at), block[at]) << "byte " << at;
            }
        }
        EXPECT_EQ(std::set<char *>(taken.begin(), taken.end()), again);
    }
}

TEST(FreeListCacheTest, ForgetDropsTheCachedBlocksWithoutTouchingThem)
{
    Fixture f(2);
    void   *a = f.cache.pop();
    void   *b = f.cache.pop();
    f.cache.push(a);
    f.cache.push(b);
    f.cache.forget();
    EXPECT_EQ(0, f.cache.numCached());
    EXPECT_EQ(0, f.cache.listBalance());
    EXPECT_EQ(nullptr, f.cache.pop());
}

TEST(FreeListCacheTest, ManyThreadsNeverShareABlockAndLoseNone)
{
    // Threads beyond the slot count use the list directly, beside threads
    // that own slots.
    const int k_THREADS = FreeListCache::k_NUM_SLOTS + 3;
    const int k_BLOCKS  = 64;
    const int k_ROUNDS  = 3000;
    Fixture   f(k_BLOCKS);
    std::barrier<> start(k_THREADS);
    std::vector<std::vector<void *>> handOff(k_THREADS);
    std::vector<std::atomic<int>>    ready(k_THREADS);
    std::atomic<int>                 doubleOwned{0};
    std::vector<std::thread>         threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937        random(unsigned(t) + 7);
            std::vector<void *> held;
            start.arrive_and_wait();
            for (int i = 0; i < k_ROUNDS; ++i) {
                if (held.size() < 4 && random() % 2) {
                    if (Block *block = static_cast<Block *>(f.cache.pop())) {
                        if (block->d_owner.exchange(t + 1) != 0) {
                            ++doubleOwned;
                        }
                        held.push_back(block);
                    }
                }
                else if (!held.empty()) {
                    Block *block = static_cast<Block *>(held.back());
                    held.pop_back();
                    block->d_owner = 0;
                    f.cache.push(block);
                }
            }
            for (void *block : held) {
                static_cast<Block *>(block)->d_owner = 0;
                f.cache.push(block);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, doubleOwned.load());
    // Free now: the blocks listed (those at the start, plus what went back,
    // minus what was taken) and those cached.
    EXPECT_EQ(k_BLOCKS, k_BLOCKS + f.cache.listBalance() + f.cache.numCached());
    f.cache.drain();
    EXPECT_EQ(k_BLOCKS, f.numListed());
}

TEST(FreeListCacheTest, PopAnyInAForkedChildPassesOverSlotsLeftLocked)
{
    // A child forked while other threads took and gave back blocks may
    // find their slot or transfer locks held by threads it does not have:
    // taking everything there still ends (the owner grows instead), and
    // no block comes back twice.
    const int k_THREADS = 2;
    const int k_BLOCKS  = 8 * FreeListCache::batchSizeFor(sizeof(Block));
    const int k_FORKS   = 40;
    Fixture   f(k_BLOCKS);
    void     *first = f.cache.pop();   // this thread's slot in use before
    ASSERT_NE(nullptr, first);
    f.cache.push(first);
    std::atomic<bool>        stop{false};
    std::atomic<int>         running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            std::vector<void *> held;
            ++running;
            while (!stop.load(std::memory_order_relaxed)) {
                // Batches of takes and gives, so that slots spill to the
                // transfer store and refill from it.
                for (int i = 0; i < 40; ++i) {
                    if (void *block = f.cache.pop()) {
                        held.push_back(block);
                    }
                }
                for (void *block : held) {
                    f.cache.push(block);
                }
                held.clear();
            }
        });
    }
    while (running.load() < k_THREADS) {
        std::this_thread::yield();
    }
    int ended = 0;
    for (int i = 0; i < k_FORKS; ++i) {
        const pid_t child = ::fork();
        if (child == -1) {
            ADD_FAILURE() << "no fork";
            break;
        }
        if (child == 0) {
            std::set<void *> taken;
            while (void *block = f.cache.popAny()) {
                if (!taken.insert(block).second || int(taken.size()) > k_BLOCKS) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i;
        ++ended;
    }
    stop = true;
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(k_FORKS, ended);
}

// The cache on one thread as a plain model: the slot a stack, the
// transfer store a stack of batches, the list a stack that takes chains
// in their order.
class CacheModel {
  public:
    CacheModel(const std::vector<void *> &listed, int batch)
    : d_list(listed.rbegin(), listed.rend()), d_batch(batch)
    {
    }

    void *pop()
    {
        if (!d_slot.empty()) {
            void *block = d_slot.back();
            d_slot.pop_back();
            return block;
        }
        if (!d_transfer.empty()) {
            std::vector<void *> chain = d_transfer.back();
            d_transfer.pop_back();
            d_slot.assign(chain.rbegin(), chain.rend() - 1);
            return chain.front();
        }
        if (d_list.empty()) {
            return nullptr;
        }
        void *block = d_list.front();
        d_list.pop_front();
        --d_balance;
        return block;
    }

    void push(void *block)
    {
        d_slot.push_back(block);
        if (int(d_slot.size()) < 2 * d_batch) {
            return;
        }
        // The older blocks, newest first, as the chain links them.
        const auto older = d_slot.begin() + (int(d_slot.size()) - d_batch);
        std::vector<void *> chain(std::make_reverse_iterator(older), d_slot.rend());
        d_slot.erase(d_slot.begin(), older);
        if (int(d_transfer.size()) < FreeListCache::k_MAX_BATCHES) {
            d_transfer.push_back(chain);
        }
        else {
            // Joined in front of the newest entry.
            d_transfer.back().insert(d_transfer.back().begin(), chain.begin(), chain.end());
        }
    }

    void drain()
    {
        giveBack(std::vector<void *>(d_slot.rbegin(), d_slot.rend()));
        d_slot.clear();
        for (const std::vector<void *> &chain : d_transfer) {
            giveBack(chain);
        }
        d_transfer.clear();
    }

    int numCached() const
    {
        int total = int(d_slot.size());
        for (const std::vector<void *> &chain : d_transfer) {
            total += int(chain.size());
        }
        return total;
    }

    int listBalance() const { return d_balance; }

    int slotSize() const { return int(d_slot.size()); }

  private:
    void giveBack(const std::vector<void *> &chain)
    {
        d_list.insert(d_list.begin(), chain.begin(), chain.end());
        d_balance += int(chain.size());
    }

    std::vector<void *>              d_slot;
    std::vector<std::vector<void *>> d_transfer;
    std::deque<void *>               d_list;
    int                              d_batch;
    int                              d_balance = 0;
};

TEST(FreeListCacheTest, TakesAndGivesOnOneThreadMatchThePlainModel)
{
    // Random takes, gives and drains at small sizes: every block taken,
    // the cached count and the list balance as the model says.
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const int    n = 1 + int(random() % unsigned(5 * k_BATCH));
        Fixture      f(n);
        std::vector<void *> listed;
        for (Block &block : f.blocks) {
            listed.push_back(&block);
        }
        CacheModel          model(listed, k_BATCH);
        std::vector<void *> held;
        for (int step = 0; step < 2000; ++step) {
            const int what = int(random() % 100);
            if (what < 1) {
                f.cache.drain();
                model.drain();
            }
            else if (what < 50 + int(seed % 3) * 10 && !held.empty()) {
                const std::size_t at = random() % held.size();
                std::swap(held[at], held.back());
                f.cache.push(held.back());
                model.push(held.back());
                held.pop_back();
            }
            else {
                void *block = f.cache.pop();
                ASSERT_EQ(model.pop(), block) << "step " << step;
                if (block) {
                    held.push_back(block);
                }
            }
            ASSERT_EQ(model.numCached(), f.cache.numCached()) << "step " << step;
            ASSERT_EQ(model.listBalance(), f.cache.listBalance()) << "step " << step;
        }
    }
}

TEST(FreeListCacheTest, GivesAndTakesAroundTheKeptBatchMatchThePlainModel)
{
    // A slot kept between one batch and two, so that takes cross the block
    // given back when it passed one batch and gives fill it again, with
    // runs of takes that empty it and take stored chains, and drains.  Every
    // other seed starts with a full transfer store, so that the chains taken
    // are often joined ones, longer than a batch.  Every block taken, the
    // cached count and the list balance as the model says.
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    const int k_FULL  = FreeListCache::k_MAX_BATCHES * k_BATCH;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const bool   full = seed % 2 == 0;
        const int    n    = (full ? k_FULL + 4 * k_BATCH : 6 * k_BATCH)
                      + int(random() % unsigned(k_BATCH));
        Fixture      f(n);
        std::vector<void *> listed;
        for (Block &block : f.blocks) {
            listed.push_back(&block);
        }
        CacheModel          model(listed, k_BATCH);
        std::vector<void *> held;
        const auto take = [&](int step) {
            void *block = f.cache.pop();
            EXPECT_EQ(model.pop(), block) << "step " << step;
            if (block) {
                held.push_back(block);
            }
        };
        const auto give = [&] {
            const std::size_t at = random() % held.size();
            std::swap(held[at], held.back());
            f.cache.push(held.back());
            model.push(held.back());
            held.pop_back();
        };
        if (full) {
            for (int i = 0; i < n; ++i) {
                take(-1);
            }
            while (!held.empty()) {
                give();
            }
        }
        for (int step = 0; step < 3000; ++step) {
            const int what = int(random() % 200);
            const int size = model.slotSize();
            if (what == 0) {
                f.cache.drain();
                model.drain();
            }
            else if (what < 6) {
                const int takes = 1 + int(random() % unsigned(4 * k_BATCH));
                for (int i = 0; i < takes; ++i) {
                    take(step);
                }
            }
            else if (!held.empty()
                     && int(random() % 100) < (size <= k_BATCH ? 75 : 50)) {
                give();
            }
            else {
                take(step);
            }
            ASSERT_FALSE(HasFailure());
            ASSERT_EQ(model.numCached(), f.cache.numCached()) << "step " << step;
            ASSERT_EQ(model.listBalance(), f.cache.listBalance()) << "step " << step;
        }
        for (void *block : held) {
            f.cache.push(block);
        }
        f.cache.drain();
        EXPECT_EQ(n, f.numListed()) << "every block back on the list";
    }
}

TEST(FreeListCacheTest, LongRunsOfTakesAndGivesMatchThePlainModelPastAFullStore)
{
    // Runs of takes and of gives long enough to fill the transfer store
    // and join chains to its newest entry, with takes of joined entries
    // between gives and drains at the end.  Every block taken, the cached count and the list balance as
    // the model says, after every step.
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    const int k_FULL  = FreeListCache::k_MAX_BATCHES * k_BATCH;
    const int k_SIZES[] = {k_FULL - 1, k_FULL + 3 * k_BATCH, 2 * k_FULL + 5 * k_BATCH + 7};
    unsigned seed = 0;
    for (const int n : k_SIZES) {
        ++seed;
        SCOPED_TRACE(n);
        std::mt19937 random(seed);
        Fixture      f(n);
        std::vector<void *> listed;
        for (Block &block : f.blocks) {
            listed.push_back(&block);
        }
        CacheModel          model(listed, k_BATCH);
        std::vector<void *> held;
        for (int run = 0; run < 12; ++run) {
            // Takes until nothing is left (or a random share of it), then
            // gives back a random share, in a random order.
            const bool all   = run % 3 == 0;
            const int  takes = all ? n : int(random() % unsigned(n));
            for (int i = 0; i < takes; ++i) {
                void *block = f.cache.pop();
                ASSERT_EQ(model.pop(), block) << "run " << run << " take " << i;
                if (!block) {
                    break;
                }
                held.push_back(block);
                ASSERT_EQ(model.numCached(), f.cache.numCached());
            }
            std::shuffle(held.begin(), held.end(), random);
            const std::size_t gives = all || run % 3 == 1 ? held.size()
                                                          : random() % (held.size() + 1);
            for (std::size_t i = 0; i < gives; ++i) {
                f.cache.push(held.back());
                model.push(held.back());
                held.pop_back();
                ASSERT_EQ(model.numCached(), f.cache.numCached()) << "run " << run;
                ASSERT_EQ(model.listBalance(), f.cache.listBalance()) << "run " << run;
            }
        }
        for (void *block : held) {
            f.cache.push(block);
            model.push(block);
        }
        f.cache.drain();
        model.drain();
        EXPECT_EQ(0, f.cache.numCached());
        EXPECT_EQ(model.listBalance(), f.cache.listBalance());
        EXPECT_EQ(n, f.numListed()) << "every block back on the list";
    }
}

TEST(FreeListCacheTest, AThreadThatEndsGivesItsCachedBlocksBack)
{
    const int k_BATCH = FreeListCache::batchSizeFor(sizeof(Block));
    for (const int given : {1, k_BATCH, 2 * k_BATCH - 1}) {
        SCOPED_TRACE(given);
        Fixture                 f(2 * k_BATCH);
        std::mutex              mutex;
        std::condition_variable changed;
        bool                    cached = false, checked = false;
        std::thread             thread([&] {
            std::vector<void *> taken;
            for (int i = 0; i < given; ++i) {
                taken.push_back(f.cache.pop());
            }
            for (void *block : taken) {
                f.cache.push(block);
            }
            std::unique_lock<std::mutex> lock(mutex);
            cached = true;
            changed.notify_all();
            changed.wait(lock, [&] { return checked; });
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return cached; });
            EXPECT_EQ(given, f.cache.numCached()) << "cached while it lives";
            EXPECT_EQ(-given, f.cache.listBalance());
            checked = true;
            changed.notify_all();
        }
        thread.join();
        EXPECT_EQ(0, f.cache.numCached()) << "given back when it ended";
        EXPECT_EQ(0, f.cache.listBalance());
        EXPECT_EQ(2 * k_BATCH, f.numListed());
        for (Block &block : f.blocks) {
            EXPECT_EQ(0, f.list.stateOf(&block)) << "back on the list, unclaimed";
        }
    }
}

// Runs `atEnd` as the thread's thread-locals go.
struct AtThreadEnd {
    std::function<void()> atEnd;
    ~AtThreadEnd()
    {
        if (atEnd) {
            atEnd();
        }
    }
};

thread_local AtThreadEnd t_atEnd;

TEST(FreeListCacheTest, ABlockGivenBackAfterItsThreadsNumberWentBackStaysOutOfTheSlotOfItsNewHolder)
{
    // A thread-local made before the thread first used a cache is destroyed
    // after the thread gave its number back, and gives a block back then;
    // meanwhile a thread started then holds that number and its slot.  The
    // block goes to the list: the slot's holder takes back only its own.
    Fixture f(4);
    void   *late      = nullptr;
    void   *own       = nullptr;
    void   *ownAgain  = nullptr;
    std::thread([&] {
        t_atEnd.atEnd = [&] {
            std::mutex              mutex;
            std::condition_variable changed;
            int                     phase = 0;
            std::thread             holder([&] {
                own = f.cache.pop();
                f.cache.push(own);
                std::unique_lock<std::mutex> lock(mutex);
                phase = 1;
                changed.notify_all();
                changed.wait(lock, [&] { return phase == 2; });
                ownAgain = f.cache.pop();
                f.cache.push(ownAgain);
            });
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return phase == 1; });
                f.cache.push(late);
                phase = 2;
                changed.notify_all();
            }
            holder.join();
        };
        late = f.cache.pop();
    }).join();
    ASSERT_NE(nullptr, late);
    ASSERT_NE(nullptr, own);
    EXPECT_NE(late, own);
    EXPECT_EQ(own, ownAgain) << "the slot's holder takes back what it gave";
    EXPECT_EQ(0, f.cache.numCached()) << "both threads ended";
    EXPECT_EQ(4, f.numListed());
}

TEST(FreeListCacheTest, ACacheGoneBeforeAThreadThatUsedItEndsIsLeftAlone)
{
    // A thread uses three caches; the middle one and then the first go
    // away while it lives; when it ends only the last gets its blocks back
    // (the address sanitizer catches a touch of the others).
    std::vector<std::unique_ptr<Fixture>> fixtures;
    for (int i = 0; i < 3; ++i) {
        fixtures.push_back(std::make_unique<Fixture>(4));
    }
    std::mutex              mutex;
    std::condition_variable changed;
    int                     phase = 0;
    std::thread             thread([&] {
        for (std::unique_ptr<Fixture> &f : fixtures) {
            void *block = f->cache.pop();
            f->cache.push(block);
        }
        std::unique_lock<std::mutex> lock(mutex);
        phase = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return phase == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return phase == 1; });
        fixtures[1].reset();
        fixtures[0].reset();
        phase = 2;
        changed.notify_all();
    }
    thread.join();
    EXPECT_EQ(0, fixtures[2]->cache.numCached());
    EXPECT_EQ(4, fixtures[2]->numListed());
}

TEST(FreeListCacheTest, BlocksTakenOnOneThreadAndFreedOnOthersAreHandedOutOnceAndNoneLost)
{
    // One thread takes blocks and hands them to several others, which give
    // them back (their caches pass them on in batches) and end; the taker
    // keeps taking what they gave back.  No block is held twice at once,
    // and at the end every block is found once.  The second case hands
    // over more at a time than the transfer store's entries hold, so that
    // the freers join chains to its newest entry.
    struct Case {
        int blocks, rounds, perRound;
    };
    const int  k_FULL = FreeListCache::k_MAX_BATCHES * FreeListCache::batchSizeFor(sizeof(Block));
    const Case k_CASES[] = {{512, 300, 48},
                            {2 * k_FULL + 300, 6, 6000}};
    for (const Case &c : k_CASES) {
        SCOPED_TRACE(c.blocks);
        const int k_BLOCKS = c.blocks, k_FREERS = 3, k_ROUNDS = c.rounds, k_PER_ROUND = c.perRound;
        Fixture   f(k_BLOCKS);
        struct Mailbox {
            std::mutex          mutex;
            std::vector<void *> blocks;
            bool                done = false;
        };
        std::vector<Mailbox> boxes(k_FREERS);
        std::atomic<int>     doubleOwned{0}, taken{0}, freed{0};
        std::vector<std::thread> freers;
        for (int t = 0; t < k_FREERS; ++t) {
            freers.emplace_back([&, t] {
                Mailbox &box = boxes[std::size_t(t)];
                for (;;) {
                    std::vector<void *> mine;
                    bool                done;
                    {
                        std::lock_guard<std::mutex> lock(box.mutex);
                        mine.swap(box.blocks);
                        done = box.done;
                    }
                    for (void *block : mine) {
                        if (static_cast<Block *>(block)->d_owner.exchange(0) != 1) {
                            ++doubleOwned;
                        }
                        f.cache.push(block);
                        ++freed;
                    }
                    if (done && mine.empty()) {
                        return;
                    }
                    std::this_thread::yield();
                }
            });
        }
        std::thread taker([&] {
            std::mt19937 random(5);
            for (int round = 0; round < k_ROUNDS; ++round) {
                Mailbox &box = boxes[random() % k_FREERS];
                std::vector<void *> batch;
                while (int(batch.size()) < k_PER_ROUND) {
                    void *block = f.cache.pop();
                    if (!block) {
                        std::this_thread::yield();   // the freers still hold some
                        continue;
                    }
                    if (static_cast<Block *>(block)->d_owner.exchange(1) != 0) {
                        ++doubleOwned;
                    }
                    batch.push_back(block);
                    ++taken;
                }
                std::lock_guard<std::mutex> lock(box.mutex);
                box.blocks.insert(box.blocks.end(), batch.begin(), batch.end());
            }
            for (Mailbox &box : boxes) {
                std::lock_guard<std::mutex> lock(box.mutex);
                box.done = true;
            }
        });
        taker.join();
        for (std::thread &thread : freers) {
            thread.join();
        }
        EXPECT_EQ(0, doubleOwned.load());
        EXPECT_EQ(k_ROUNDS * k_PER_ROUND, taken.load());
        EXPECT_EQ(taken.load(), freed.load());
        EXPECT_EQ(k_BLOCKS, k_BLOCKS + f.cache.listBalance() + f.cache.numCached());
        std::set<void *> again;
        while (void *block = f.cache.pop()) {
            EXPECT_TRUE(again.insert(block).second) << "a block found twice";
        }
        EXPECT_EQ(std::size_t(k_BLOCKS), again.size()) << "a block was lost";
    }
}

TEST(FreeListCacheTest, AChildForkedWhileThreadsComeAndGoUsesANewCache)
{
    // Threads start, use the cache and end all the time, so that the lists
    // of threads' slots are often being changed when the parent forks: the
    // child still enters its slot in a new cache and ends.
    Fixture                  f(256);
    std::atomic<bool>        stop{false};
    std::vector<std::thread> churners;
    for (int t = 0; t < 2; ++t) {
        churners.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                std::thread([&] {
                    void *block = f.cache.pop();
                    if (block) {
                        f.cache.push(block);
                    }
                }).join();
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        const pid_t child = ::fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            Fixture fresh(3);
            void   *block = fresh.cache.pop();
            fresh.cache.push(block);
            ::_exit(fresh.cache.pop() == block && fresh.cache.numCached() == 0 ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i;
    }
    stop = true;
    for (std::thread &thread : churners) {
        thread.join();
    }
}

}  // close unnamed namespace
}  // close namespace kemma_freelistcache_test
