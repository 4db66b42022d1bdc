/*
 * Exercises the registry through its public calls: refused additions, exact lookup, creation
 * order, holder linking and use from many threads. The first test counts memory through a test
 * allocator, and the last lets threads race for the same names to check that each name still
 * yields one category.
 */
#include <kivl_categorymanager.h>

#include <kivl_category.h>
#include <kivl_categoryholder.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CategoryManagerTest, AddRefusesBadLevelsAndDuplicates)
{
    kyrma::TestAllocator ta;
    {
        kivl_CategoryManager registry(&ta);
        // Levels are checked before anything is stored, so these two refusals leave the name free
        // for the valid addition below.
        EXPECT_EQ(nullptr, registry.addCategory(nullptr, "A", 256, 0, 0, 0));
        EXPECT_EQ(nullptr, registry.addCategory(nullptr, "A", 0, 0, 0, -1));
        EXPECT_EQ(0, registry.length());

        kivl_Category *a = registry.addCategory(nullptr, "A", 1, 2, 3, 4);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(4, a->threshold());
        EXPECT_EQ(nullptr, registry.addCategory(nullptr, "A", 0, 0, 0, 0));
        EXPECT_EQ(1, registry.length());
        EXPECT_EQ(1, a->recordLevel()) << "the duplicate changed nothing";
    }
    // The inner scope has destroyed the registry by now, so a block still in use would be a leak.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(CategoryManagerTest, LookupIsExactAndCaseSensitive)
{
    kivl_CategoryManager registry;
    kivl_Category *engine = registry.addCategory(nullptr, "ZU3I.ENGINE",
                                                 0, 64, 0, 0);
    // The empty name is an ordinary key, distinct from a failed lookup, which gives null.
    kivl_Category *empty  = registry.addCategory(nullptr, "", 0, 64, 0, 0);
    EXPECT_EQ(engine, registry.lookupCategory("ZU3I.ENGINE"));
    EXPECT_EQ(empty, registry.lookupCategory(""));
    // The misses differ by case, a missing last letter, an added suffix, a wildcard and a leading
    // space; none is treated as a pattern or trimmed.
    for (const char *miss : {"zu3i.engine", "ZU3I.ENGIN", "ZU3I.ENGINE.X",
                             "ZU3I.*", " ZU3I.ENGINE"}) {
        EXPECT_EQ(nullptr, registry.lookupCategory(miss)) << miss;
    }
}

TEST(CategoryManagerTest, CategoriesKeepCreationOrder)
{
    kivl_CategoryManager registry;
    // Creation order differs from the map's sorted order (A, AA, B, C, then the 0xff byte), so an
    // index taken from the map's order would fail here.
    const std::vector<std::string> names = {"C", "A", "B", "\xff", "AA"};
    for (const std::string &name : names) {
        registry.addCategory(nullptr, name, 0, 0, 0, 0);
    }
    ASSERT_EQ(5, registry.length());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(names[i], std::string(registry.categoryAt(i)->categoryName()));
        EXPECT_EQ(registry.categoryAt(i), registry.lookupCategory(names[i]));
    }
}

TEST(CategoryManagerTest, HoldersAreLinkedOnAddAndOnLookup)
{
    kivl_CategoryManager registry;
    kivl_CategoryHolder  first;
    kivl_CategoryHolder  second;
    kivl_CategoryHolder  unused;
    kivl_Category *category = registry.addCategory(&first, "X", 0, 96, 0, 0);
    EXPECT_EQ(category, first.category());
    EXPECT_EQ(96, first.threshold());

    EXPECT_EQ(category, registry.lookupCategory(&second, "X"));
    EXPECT_EQ(category, second.category());
    // A miss creates no category and leaves the holder unlinked, still at threshold 256.
    EXPECT_EQ(nullptr, registry.lookupCategory(&unused, "Y"));
    EXPECT_EQ(nullptr, unused.category());
    EXPECT_EQ(256, unused.threshold());

    // One category, two holders: a level change reaches both.
    category->setLevels(0, 160, 0, 0);
    EXPECT_EQ(160, first.threshold());
    EXPECT_EQ(160, second.threshold());

    registry.resetCategoryHolders();
    EXPECT_EQ(nullptr, first.category());
    EXPECT_EQ(256, first.threshold());
    EXPECT_EQ(nullptr, second.category());
    EXPECT_EQ(256, second.threshold());
}

// Many threads look up and create categories at once: each name is made
// once and every holder ends up linked to it with its threshold.
TEST(CategoryManagerTest, ConcurrentCreationAndLinking)
{
    const int            k_THREADS = 8;
    const int            k_NAMES   = 20;
    kivl_CategoryManager registry;
    // Sized once, because holders can be neither copied nor moved and the category lists keep
    // their addresses. Each thread has its own 20 slots: thread 2 with name 5 uses slot 45.
    std::vector<kivl_CategoryHolder> holders(k_THREADS * k_NAMES);
    std::barrier<>       start(k_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Releases all threads together, so that they compete to create the same names.
            start.arrive_and_wait();
            for (int n = 0; n < k_NAMES; ++n) {
                const std::string    name = "CAT." + std::to_string(n);
                kivl_CategoryHolder *holder = &holders[t * k_NAMES + n];
                if (!registry.lookupCategory(holder, name)) {
                    registry.addCategory(holder, name, 0, n, 0, 0);
                    // A thread that loses the race gets null from addCategory with its holder
                    // still unlinked, and this lookup links it to the winner's category. For the
                    // winner the holder is linked already and nothing changes.
                    registry.lookupCategory(holder, name);
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(k_NAMES, registry.length());
    for (int t = 0; t < k_THREADS; ++t) {
        for (int n = 0; n < k_NAMES; ++n) {
            const kivl_CategoryHolder &holder = holders[t * k_NAMES + n];
            ASSERT_NE(nullptr, holder.category());
            EXPECT_EQ("CAT." + std::to_string(n),
                      std::string(holder.category()->categoryName()));
            // The pass level is n and the other levels are 0, so the threshold is n whichever
            // thread created the category.
            EXPECT_EQ(n, holder.threshold());
        }
    }
}

}  // close unnamed namespace
