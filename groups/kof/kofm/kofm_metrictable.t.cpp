/*
 * Checks that ids are unique and stable, how user data from several sources combines, and that
 * threads racing to add the same metrics agree. Ids are compared as pointers, so equality means
 * the very same description. Each test builds its own table, so nothing carries over between them.
 */
#include <kofm_metrictable.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MetricTableTest, IdsAreStableAndCategoriesTakeTheDefault)
{
    kofm::MetricTable table;
    const kofm::MetricKey a = table.getId("net", "bytes");
    // Temporary strings give the same id as the literals: look-up goes by content, not by address.
    EXPECT_EQ(a, table.getId(std::string("net"), std::string("bytes")));
    EXPECT_NE(a, table.getId("net", "packets"));
    EXPECT_NE(a, table.getId("disk", "bytes"));
    EXPECT_STREQ("bytes", a->name());
    EXPECT_STREQ("net", a->category()->name());
    EXPECT_EQ(table.getId("net", "packets")->category(), a->category());
    EXPECT_TRUE(a->category()->enabled());
    EXPECT_EQ(0, a->preferredPublicationType());

    table.setDefaultEnabled(false);
    EXPECT_FALSE(table.getId("cpu", "load")->category()->enabled());
    EXPECT_TRUE(a->category()->enabled());  // existing ones keep theirs

    // Added in the order net, disk, cpu, but returned sorted by name.
    const std::vector<kofm::Category *> categories = table.categories();
    ASSERT_EQ(3u, categories.size());
    EXPECT_STREQ("cpu", categories[0]->name());
    EXPECT_STREQ("disk", categories[1]->name());
    EXPECT_STREQ("net", categories[2]->name());
    EXPECT_EQ(nullptr, table.findCategory("none"));
}

TEST(MetricTableTest, UserDataFromCategoryThenPrefixes)
{
    kofm::MetricTable table;
    int exact = 1, prefixA = 2, prefixAb = 3, other = 4;
    table.setUserData("abc", 0, &exact);
    table.setUserData("abc", 1, &exact);
    table.setPrefixUserData("a", 1, &prefixA);
    table.setPrefixUserData("a", 2, nullptr);   // nulls are not copied
    table.setPrefixUserData("ab", 2, &prefixAb);
    table.setPrefixUserData("x", 0, &other);

    // Key 0 has the exact entry alone. Key 1 has the exact entry and then prefix "a", which wins.
    // Key 2 gets its value from "ab", as the null of "a" is skipped. Prefix "x" does not match.
    const kofm::MetricKey id = table.getId("abc", "m");
    EXPECT_EQ(&exact, id->userData(0));
    EXPECT_EQ(&prefixA, id->userData(1));   // the prefix comes later
    EXPECT_EQ(&prefixAb, id->userData(2));
    EXPECT_EQ(nullptr, id->userData(3));
    EXPECT_EQ(nullptr, table.getId("b", "m")->userData(0));
    EXPECT_EQ(&other, table.getId("xyz", "m")->userData(0));
    // Only metrics made afterwards see later settings.
    table.setUserData("abc", 3, &other);
    // The description took its copy before key 3 was set, while the new metric "n" picks it up.
    EXPECT_EQ(nullptr, id->userData(3));
    EXPECT_EQ(&other, table.getId("abc", "n")->userData(3));
}

TEST(MetricTableTest, ConcurrentAddsAgreeOnOneId)
{
    kofm::MetricTable              table;
    constexpr int                  k_THREADS = 6;
    std::atomic<int>               ready(0);
    std::atomic<bool>              go(false);
    // Each thread writes its own run of 50 slots, thread t from t * 50, so the vector needs no
    // lock.
    std::vector<kofm::MetricKey>   ids(k_THREADS * 50);
    std::vector<std::thread>       threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 50; ++i) {
                // All threads ask for the same 50 metrics, spread over the categories c0 to c4, in
                // the same order, so they race to add each one.
                ids[t * 50 + i] = table.getId("c" + std::to_string(i % 5), "m" + std::to_string(i));
            }
        });
    }
    // Waits until all threads are spinning on `go`, which makes the first look-ups nearly
    // simultaneous.
    while (ready < k_THREADS) {
        std::this_thread::yield();
    }
    go = true;
    for (auto &thread : threads) {
        thread.join();
    }
    // Compares the ids of the other threads with those of thread 0, slot by slot.
    for (int t = 1; t < k_THREADS; ++t) {
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(ids[i], ids[t * 50 + i]);
        }
    }
    EXPECT_EQ(5u, table.categories().size());
}

}  // namespace
