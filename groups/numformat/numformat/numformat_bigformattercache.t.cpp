/*
 * Tests the formatter cache mainly by pointer identity: the same address from two calls means that
 * nothing was parsed again. A counting allocator and a weak pointer show when memory and
 * formatters are released, and a threaded test lets first requests for the same texts compete.
 */
#include <numformat_bigformattercache.h>

#include <numformat_formatter.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using NumFormat::BigFormatterCache;
using NumFormat::Formatter;

TEST(BigFormatterCacheTest, GetParsesOnceAndKeepsValidTexts)
{
    kyrma::TestAllocator ta;
    {
        BigFormatterCache cache(&ta);
        // find() only looks, so it misses until get() has parsed the text.
        EXPECT_EQ(nullptr, cache.find("nc|d2"));
        const Formatter *f = cache.get("nc|d2", true);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(f, cache.get("nc|d2", true));
        EXPECT_EQ(f, cache.find("nc|d2"));
        EXPECT_EQ(1u, cache.size());
        EXPECT_LT(0, ta.numBlocksInUse());   // the map's nodes
    }
    // Checked after the inner scope, when the cache's destructor has given back every node.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(BigFormatterCacheTest, InvalidTextsAreNeverKept)
{
    BigFormatterCache cache;
    EXPECT_EQ(nullptr, cache.get("n|d0|", true));
    // Asking again shows that the first failure left no entry behind.
    EXPECT_EQ(nullptr, cache.get("n|d0|", true));
    EXPECT_EQ(nullptr, cache.find("n|d0|"));
    EXPECT_EQ(0u, cache.size());
}

TEST(BigFormatterCacheTest, TheKeyIsTheTextAlone)
{
    BigFormatterCache cache;
    const Formatter  *first = cache.get("n|f", false);
    ASSERT_NE(nullptr, first);
    EXPECT_FALSE(first->utf8());
    EXPECT_EQ(first, cache.get("n|f", true));   // the first flag stays
}

TEST(BigFormatterCacheTest, PutRemoveAndClear)
{
    BigFormatterCache cache;
    std::shared_ptr<const Formatter> mine = Formatter::parse("n|d3", true);
    // Watches without owning, so once the test resets its own handle, the cache holds the last
    // share.
    std::weak_ptr<const Formatter>   watch = mine;
    cache.put("custom", mine);
    EXPECT_EQ(mine.get(), cache.get("custom", true));   // not parsed

    // Replacing releases the old one.
    mine.reset();
    // The key need not be the formatter's own text: "custom" now holds a formatter whose text is
    // "n|d1".
    cache.put("custom", Formatter::parse("n|d1", true));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ("n|d1", cache.find("custom")->text());

    cache.get("n|d0", true);
    cache.remove("custom");
    // Removing an unknown text does nothing, so the count below is that of "n|d0" alone.
    cache.remove("absent");
    EXPECT_EQ(nullptr, cache.find("custom"));
    EXPECT_EQ(1u, cache.size());
    cache.clear();
    EXPECT_EQ(0u, cache.size());
}

TEST(BigFormatterCacheTest, ConcurrentRequestsShareOneFormatter)
{
    BigFormatterCache cache;
    const int         k_THREADS = 8;
    std::latch        start(k_THREADS);
    std::vector<std::set<const Formatter *>> seen(k_THREADS);
    std::vector<std::thread>                 threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Lets all threads go together, so that their first requests overlap.
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                // Ten texts, "n|d0" to "n|d9", each requested 20 times by every thread.
                const std::string text = "n|d" + std::to_string(i % 10);
                const Formatter  *f    = cache.get(text, true);
                // Each thread writes only its own set, so no lock is needed before the joins.
                seen[t].insert(f);
                char   buffer[32];
                double value = 1.5;
                f->format(buffer, value, sizeof buffer);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(10u, cache.size());
    for (int t = 0; t < k_THREADS; ++t) {
        // Had two threads received different formatters for one text, their address sets would
        // differ.
        EXPECT_EQ(seen[0], seen[t]);
    }
}

}  // close unnamed namespace
