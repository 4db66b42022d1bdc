/*
 * Checks the context table against known answers and against a plain ordered map. One test takes
 * chosen keys through the slots and the map by hand; the other plays random operations on a table
 * and a `std::map` model and compares their answers step by step. Both read contents through the
 * `walk` overloads, which give a table and a model the same result form, so one comparison covers
 * keys, values and order.
 */
#include <wybhud_contexttable.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

typedef wybhud::ContextTable<int> Table;
typedef Table::Key                Key;

std::vector<std::pair<Key, int>> walk(const Table &table, Key first = Key(0, 0),
                                      std::size_t most = SIZE_MAX)
{
    std::vector<std::pair<Key, int>> out;
    table.forEachFrom(first, [&](const Key &key, int value) {
        out.emplace_back(key, value);
        // The entry is stored before the limit is tested, so a `most` of 0 would still give one
        // entry here while the model's overload gives none; callers pass 1 or more.
        return out.size() < most;
    });
    return out;
}

std::vector<std::pair<Key, int>> walk(const std::map<Key, int> &model, Key first = Key(0, 0),
                                      std::size_t most = SIZE_MAX)
{
    std::vector<std::pair<Key, int>> out;
    for (auto it = model.lower_bound(first); it != model.end() && out.size() < most; ++it) {
        out.emplace_back(it->first, it->second);
    }
    return out;
}

TEST(ContextTableTest, SessionlessKeysShareSlotsWithTheMapInOneOrder)
{
    const std::uint32_t n = Table::k_SLOTS;
    Table               table;
    EXPECT_TRUE(table.empty());
    // Keys of one slot (request ids n apart), of sessions, and a duplicate.
    const Key keys[] = {{0, 5 + n}, {0, 5}, {2, 0}, {0, 5 + 2 * n}, {1, 3}, {0, 4}};
    int       value  = 0;
    // With n = 256 three ids share slot 5: 261 comes first and takes it, so 5 and 517 go to the
    // map. Key {0, 4} has slot 4 to itself, and the keys with a session never use a slot.
    for (const Key &key : keys) {
        int *entry = table.emplace(key);
        ASSERT_NE(nullptr, entry) << key.first << "/" << key.second;
        *entry = ++value;
    }
    EXPECT_EQ(nullptr, table.emplace(Key(0, 5)));       // in the map now
    EXPECT_EQ(nullptr, table.emplace(Key(0, 5 + n)));   // in its slot
    EXPECT_FALSE(table.empty());
    const std::vector<std::pair<Key, int>> expected = {
        {{0, 4}, 6}, {{0, 5}, 2}, {{0, 5 + n}, 1}, {{0, 5 + 2 * n}, 4}, {{1, 3}, 5},
        {{2, 0}, 3}};
    EXPECT_EQ(expected, walk(table));
    // The slot's key leaves; one in the map keeps its place, and the slot
    // takes the next key of its kind.
    EXPECT_TRUE(table.erase(Key(0, 5 + n)));
    EXPECT_FALSE(table.erase(Key(0, 5 + n)));
    EXPECT_EQ(nullptr, table.find(Key(0, 5 + n)));
    ASSERT_NE(nullptr, table.find(Key(0, 5)));
    EXPECT_EQ(2, *table.find(Key(0, 5)));
    // Slot 5 is free again, yet the key still lives in the map: the table must look there before
    // it hands out the slot, or the key would exist twice.
    EXPECT_EQ(nullptr, table.emplace(Key(0, 5)));
    // 773 & 255 is 5, so this key gets the freed slot; the walk below then has to take 517 from
    // the map before 773 from the slot.
    int *entry = table.emplace(Key(0, 5 + 3 * n));
    ASSERT_NE(nullptr, entry);
    *entry = 7;
    EXPECT_EQ((std::vector<std::pair<Key, int>>{{{0, 5 + 2 * n}, 4}, {{0, 5 + 3 * n}, 7}}),
              walk(table, Key(0, 6), 2));
    for (const Key &key : {Key(0, 4), Key(0, 5), Key(0, 5 + 2 * n), Key(0, 5 + 3 * n),
                           Key(1, 3), Key(2, 0)}) {
        EXPECT_TRUE(table.erase(key));
    }
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(walk(table).empty());
}

TEST(ContextTableTest, AgreesWithAnOrderedMapUnderRandomUse)
{
    const std::uint32_t n = Table::k_SLOTS;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937                       random(seed);
        Table                              table;
        std::map<Key, int>                 model;
        auto pick = [&] {
            // Mostly sessionless, with request ids that meet in few slots.
            const std::uint32_t session = random() % 4 == 0 ? random() % 3 : 0;
            // Eighteen request ids fall on six slots (0, 256 and 512 share slot 0), so keys keep
            // competing for them.
            const std::uint32_t request = random() % 6 + n * (random() % 3);
            return Key(session, request);
        };
        for (int step = 0; step < 400; ++step) {
            const Key key = pick();
            switch (random() % 5) {
            case 0:
            case 1: {
                int       *entry = table.emplace(key);
                // The model keeps the old value for a duplicate, as the table must, so a value is
                // written only when both added the key.
                const bool added = model.emplace(key, step).second;
                ASSERT_EQ(added, entry != nullptr) << "seed " << seed << " step " << step;
                if (entry) {
                    *entry = step;
                }
            } break;
            case 2: {
                ASSERT_EQ(model.erase(key) != 0, table.erase(key))
                    << "seed " << seed << " step " << step;
            } break;
            case 3: {
                const int *entry = table.find(key);
                const auto found = model.find(key);
                ASSERT_EQ(found != model.end(), entry != nullptr)
                    << "seed " << seed << " step " << step;
                if (entry) {
                    ASSERT_EQ(found->second, *entry);
                }
            } break;
            default: {
                const std::size_t most = random() % 2 ? SIZE_MAX : random() % 5 + 1;
                ASSERT_EQ(walk(model, key, most), walk(table, key, most))
                    << "seed " << seed << " step " << step;
                ASSERT_EQ(model.empty(), table.empty());
            } break;
            }
        }
        ASSERT_EQ(walk(model), walk(table)) << "seed " << seed;
    }
}

}  // namespace
