#include <wybr_requestidtable.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace wybr_requestidtable_test {
namespace {

using wybr::RequestIdTable;
typedef RequestIdTable::Key   Key;
typedef RequestIdTable::Value Value;

// A value to store: never followed.
Value valueOf(std::uint64_t n)
{
    return reinterpret_cast<Value>(static_cast<std::uintptr_t>(n * 16 + 8));
}

typedef std::vector<std::pair<Key, Value>> Entries;

// The plain model: the entries by key, and the keys in the order they were
// added (a key removed and added again goes last).
struct Model {
    std::map<Key, Value> values;
    std::vector<Key>     order;

    bool emplace(Key key)
    {
        if (!values.emplace(key, nullptr).second) {
            return false;
        }
        order.push_back(key);
        return true;
    }

    bool erase(Key key)
    {
        if (values.erase(key) == 0) {
            return false;
        }
        order.erase(std::find(order.begin(), order.end(), key));
        return true;
    }

    void clear()
    {
        values.clear();
        order.clear();
    }

    Entries walk() const
    {
        Entries all;
        for (Key key : order) {
            all.emplace_back(key, values.at(key));
        }
        return all;
    }
};

Entries walk(const RequestIdTable &table)
{
    Entries all;
    table.forEach([&](Key key, Value value) { all.emplace_back(key, value); });
    return all;
}

// Keys as the router makes them: (session id, request id), most sessionless,
// from ranges small enough to collide and repeat; shape 2 takes any bits.
Key randomKey(std::mt19937_64 &random, int shape)
{
    if (shape == 2) {
        return random();
    }
    const std::uint64_t session = random() % 4 == 0 ? random() % (shape == 0 ? 3 : 1000) : 0;
    const std::uint64_t request = random() % (shape == 0 ? 40 : 5000);
    return session << 32 | request;
}

void expectSame(const RequestIdTable &table, const Model &model, unsigned seed, int step)
{
    ASSERT_EQ(model.values.size(), table.size()) << seed << " " << step;
    ASSERT_EQ(model.values.empty(), table.empty()) << seed << " " << step;
    ASSERT_EQ(model.walk(), walk(table)) << seed << " " << step;
    if (!model.order.empty()) {
        ASSERT_EQ(model.values.at(model.order.front()), table.front()) << seed << " " << step;
    }
    // Grown by doubling once full.
    ASSERT_LE(table.size(), table.bucketCount()) << seed << " " << step;
    ASSERT_EQ(0u, table.bucketCount() & (table.bucketCount() - 1)) << seed << " " << step;
}

TEST(RequestIdTableTest, HoldsFindsAndWalksAsThePlainModel)
{
    // The same random calls on the table and on the model: every result the
    // same, and after each call the same entries in the order of addition,
    // through growth, removals down to empty and clears.
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937_64      random(seed);
        kyrma::TestAllocator memory;
        {
            const int        shape = static_cast<int>(seed % 3);
            RequestIdTable   table(&memory);
            Model            model;
            std::vector<Key> seen;
            std::uint64_t    next  = 1;
            const int        steps = seed % 10 == 0 ? 6000 : 600;
            // Phases that fill, hold and drain, so the table grows far and
            // empties again.
            const unsigned   phase = static_cast<unsigned>(steps / 3);
            for (int step = 0; step < steps; ++step) {
                const unsigned fill = step < static_cast<int>(phase)       ? 60
                                      : step < static_cast<int>(2 * phase) ? 40
                                                                           : 15;
                const unsigned what = static_cast<unsigned>(random() % 100);
                Key            key  = randomKey(random, shape);
                if (!seen.empty() && random() % 2 == 0) {
                    key = seen[random() % seen.size()];   // one that was there
                }
                if (what < fill) {
                    bool         added = false;
                    Value *const slot  = table.emplace(key, &added);
                    ASSERT_EQ(model.emplace(key), added) << seed << " " << step;
                    ASSERT_EQ(model.values.at(key), *slot) << seed << " " << step;
                    if (added || random() % 4 == 0) {
                        *slot = model.values[key] = valueOf(next++);
                    }
                    seen.push_back(key);
                }
                else if (what < 75) {
                    ASSERT_EQ(model.erase(key), table.erase(key)) << seed << " " << step;
                }
                else if (what < 99) {
                    Value *const       found  = table.find(key);
                    const auto         inModel = model.values.find(key);
                    const RequestIdTable &constTable = table;
                    ASSERT_EQ(inModel != model.values.end(), found != nullptr)
                        << seed << " " << step;
                    ASSERT_EQ(found, constTable.find(key)) << seed << " " << step;
                    // The look-up ahead finds the same, and gives the value
                    // of the entry added right after the one found.
                    Value  following = valueOf(0);
                    ASSERT_EQ(found, table.findAhead(key, &following)) << seed << " " << step;
                    Value  expected = nullptr;
                    if (found) {
                        const auto at = std::find(model.order.begin(), model.order.end(), key);
                        if (at + 1 != model.order.end()) {
                            expected = model.values.at(*(at + 1));
                        }
                    }
                    ASSERT_EQ(expected, following) << seed << " " << step;
                    if (found) {
                        ASSERT_EQ(inModel->second, *found) << seed << " " << step;
                        if (random() % 3 == 0) {
                            *found = inModel->second = valueOf(next++);
                        }
                    }
                }
                else if (random() % 4 == 0) {
                    table.clear();
                    model.clear();
                }
                expectSame(table, model, seed, step);
            }
            // Draining through the oldest entry, as the router's log-off
            // does, meets the entries in the order of addition.
            while (!table.empty()) {
                const Key oldest = model.order.front();
                ASSERT_EQ(model.values.at(oldest), table.front()) << seed;
                ASSERT_TRUE(table.erase(oldest)) << seed;
                model.erase(oldest);
                ASSERT_EQ(model.walk(), walk(table)) << seed;
            }
        }
        EXPECT_EQ(0, memory.numBlocksInUse()) << seed;
        EXPECT_EQ(0, memory.numMismatches()) << seed;
    }
}

TEST(RequestIdTableTest, ReusesEntriesAndKeepsOrderThroughGrowthAndClear)
{
    struct Case {
        const char   *name;
        std::uint64_t session;   // high half of every key
        int           count;
    };
    const Case cases[] = {
        {"sessionless", 0, 1000},
        {"one session", 7, 1000},
        {"widest session", 0xffffffffu, 300},
    };
    for (const Case &c : cases) {
        kyrma::TestAllocator memory;
        {
            RequestIdTable table(&memory);
            EXPECT_TRUE(table.empty()) << c.name;
            EXPECT_EQ(nullptr, table.find(c.session << 32)) << c.name;
            EXPECT_FALSE(table.erase(c.session << 32)) << c.name;

            // Keys whose low halves are all alike but the top: the buckets
            // must spread them on the high bits too.
            Model model;
            for (int i = 0; i < c.count; ++i) {
                const Key key   = c.session << 32 | (static_cast<Key>(c.count - i) << 20);
                bool      added = false;
                *table.emplace(key, &added) = model.values[key] = valueOf(i + 1);
                ASSERT_TRUE(added) << c.name << " " << i;
                model.order.push_back(key);
            }
            expectSame(table, model, 0, c.count);

            // A value changed in place and a look-up keep the entry's place;
            // one removed and added again goes last.
            const Key first = model.order.front();
            bool      added = true;
            *table.emplace(first, &added) = model.values[first] = valueOf(9999);
            EXPECT_FALSE(added) << c.name;
            const Key second = model.order[1];
            EXPECT_TRUE(table.erase(second)) << c.name;
            model.erase(second);
            *table.emplace(second, &added) = valueOf(5);
            model.emplace(second);
            model.values[second] = valueOf(5);
            EXPECT_TRUE(added) << c.name;
            expectSame(table, model, 0, -1);

            // Cleared, then filled again: no block taken beyond the first
            // fill, and the order starts afresh.
            const std::int64_t blocks = memory.numBlocksInUse();
            table.clear();
            model.clear();
            expectSame(table, model, 0, -2);
            for (int i = 0; i < c.count; ++i) {
                const Key key = c.session << 32 | static_cast<Key>(i);
                *table.emplace(key, &added) = model.values[key] = valueOf(i + 1);
                model.order.push_back(key);
            }
            expectSame(table, model, 0, -3);
            EXPECT_EQ(blocks, memory.numBlocksInUse()) << c.name;
        }
        EXPECT_EQ(0, memory.numBlocksInUse()) << c.name;
    }
}

// Ids a peer could choose against a hash that multiplies by a fixed
// constant: every one of them in one bucket at every size, so that each
// look-up walked them all.  Under a drawn multiplier they spread as any ids
// do (tables with fixed seeds, whose buckets repeat on every run).  Ids of
// ordinary traffic, requests or sessions in sequence, spread in those and
// in default tables alike: the multiplier kept is one under which they do.
TEST(RequestIdTableTest, IdsChosenToCollideSpreadAcrossTheBuckets)
{
    const std::uint64_t k_FIXED = 0x9e3779b97f4a7c15ull;   // the fixed multiplier
    std::uint64_t       inverse = k_FIXED;                 // its inverse mod 2^64
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - k_FIXED * inverse;
    }
    ASSERT_EQ(1u, k_FIXED * inverse);
    struct Case {
        const char *name;
        Key (*key)(std::uint64_t inverse, std::uint64_t i);
        bool collidedBefore;   // under the fixed multiplier
    };
    const Case cases[] = {
        {"products 0, 1, 2, ...",
         [](std::uint64_t inv, std::uint64_t i) -> Key { return i * inv; }, true},
        {"products spaced 2^30 apart",
         [](std::uint64_t inv, std::uint64_t i) -> Key { return (i << 30) * inv; }, true},
        {"sessionless, in sequence",
         [](std::uint64_t, std::uint64_t i) -> Key { return i + 1; }, false},
        {"one session, in sequence from far",
         [](std::uint64_t, std::uint64_t i) -> Key { return 77ull << 32 | (i + 123456); }, false},
        {"a session each",
         [](std::uint64_t, std::uint64_t i) -> Key { return (i + 1) << 32 | 1; }, false},
    };
    const std::uint64_t seeds[] = {1, 0x5bd1e9955bd1e995ull, 0xfedcba9876543210ull};
    const std::uint64_t k_COUNT = 1000;
    for (const Case &c : cases) {
        // Before: the bucket the fixed multiplier gave (top bits, at the
        // size these ids grow the table to).
        std::map<std::uint64_t, int> before;
        for (std::uint64_t i = 0; i < k_COUNT; ++i) {
            ++before[(c.key(inverse, i) * k_FIXED) >> 54];
        }
        int longestBefore = 0;
        for (const auto &bucket : before) {
            longestBefore = std::max(longestBefore, bucket.second);
        }
        EXPECT_EQ(c.collidedBefore, longestBefore == static_cast<int>(k_COUNT)) << c.name;

        for (int t = 0; t < 6; ++t) {
            kyrma::TestAllocator memory;
            RequestIdTable       drawn(&memory);
            RequestIdTable       fixed(seeds[t % 3], &memory);
            RequestIdTable      &table = t < 3 ? fixed : drawn;
            for (std::uint64_t i = 0; i < k_COUNT; ++i) {
                bool added = false;
                *table.emplace(c.key(inverse, i), &added) = valueOf(i + 1);
                ASSERT_TRUE(added) << c.name << " " << i;
            }
            ASSERT_EQ(1024u, table.bucketCount()) << c.name;
            // 1000 ids over 1024 buckets at random: the longest chain is
            // about 6, and 15 or more about once in 10^9 tables.  Ids in
            // sequence under a multiplier kept for them: a few at most.
            if (t < 3 || !c.collidedBefore) {
                EXPECT_LT(table.longestChain(), c.collidedBefore ? 15u : 5u)
                    << c.name << ", table " << t;
            }
            for (std::uint64_t i = 0; i < k_COUNT; ++i) {
                const Value *const found = table.find(c.key(inverse, i));
                ASSERT_TRUE(found) << c.name << " " << i;
                EXPECT_EQ(valueOf(i + 1), *found) << c.name << " " << i;
            }
        }
    }
}

// Whoever knew a table's multiplier could choose ids that share its
// buckets: ids found to share one bucket of a table (all of them in one
// chain there) spread in tables of other seeds.
TEST(RequestIdTableTest, IdsSharingABucketUnderOneSeedSpreadUnderAnother)
{
    const std::uint64_t  k_SEED  = 0x0123456789abcdefull;
    const std::uint64_t  k_COUNT = 1000;
    kyrma::TestAllocator memory;
    RequestIdTable       probe(k_SEED, &memory);
    for (Key key = 1; probe.bucketCount() < 1024; ++key) {
        bool added = false;
        probe.emplace(key << 40, &added);
    }
    ASSERT_EQ(1024u, probe.bucketCount());
    std::vector<Key>  chosen;
    const std::size_t target = probe.bucketIndex(0);
    for (Key key = 0; chosen.size() < k_COUNT; ++key) {
        if (probe.bucketIndex(key) == target) {
            chosen.push_back(key);
        }
    }
    RequestIdTable same(k_SEED, &memory);
    RequestIdTable other(k_SEED + 1, &memory);
    RequestIdTable third(~k_SEED, &memory);
    for (RequestIdTable *table : {&same, &other, &third}) {
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            bool added = false;
            *table->emplace(chosen[i], &added) = valueOf(i + 1);
            ASSERT_TRUE(added) << i;
        }
        ASSERT_EQ(1024u, table->bucketCount());
    }
    EXPECT_EQ(k_COUNT, same.longestChain());
    EXPECT_LT(other.longestChain(), 15u);
    EXPECT_LT(third.longestChain(), 15u);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        ASSERT_TRUE(other.find(chosen[i])) << i;
        EXPECT_EQ(valueOf(i + 1), *other.find(chosen[i])) << i;
    }
}

}  // close unnamed namespace
}  // close namespace wybr_requestidtable_test
