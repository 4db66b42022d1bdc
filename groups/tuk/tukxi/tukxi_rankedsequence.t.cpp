#include <tukxi_rankedsequence.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

using tukxi::RankedSequence;

// The key a keyed list keeps beside `handle` in these tests.
RankedSequence::Key keyOf(std::uint32_t handle)
{
    return RankedSequence::Key{kemd::Datum::createInteger(int(handle) * 7),
                               std::uint64_t(handle) << 20};
}

bool hasKeyOf(const RankedSequence::Key &key, std::uint32_t handle)
{
    return key.value == keyOf(handle).value && key.label == keyOf(handle).label;
}

// Every query of the list against a plain vector of its entries.
void expectSameEntries(const RankedSequence &list, const std::vector<std::uint32_t> &plain)
{
    ASSERT_EQ(int(plain.size()), list.size());
    for (int i = 0; i < int(plain.size()); ++i) {
        ASSERT_EQ(plain[std::size_t(i)], list.at(i)) << "at " << i;
        if (list.isKeyed()) {
            ASSERT_TRUE(hasKeyOf(list.keyAt(i), plain[std::size_t(i)] & RankedSequence::k_HANDLE))
                << "key at " << i;
        }
        const std::uint32_t handle = plain[std::size_t(i)] & RankedSequence::k_HANDLE;
        ASSERT_EQ(i, list.positionOf(handle)) << "position of " << handle;
        ASSERT_TRUE(list.contains(handle));
    }
    std::pmr::vector<std::uint32_t> all;
    list.appendTo(&all);
    ASSERT_EQ(plain, std::vector<std::uint32_t>(all.begin(), all.end()));
    if (!plain.empty()) {
        const int              from = int(plain.size()) / 3;
        RankedSequence::Cursor cursor(list, from);
        for (int i = from; i < int(plain.size()); ++i, cursor.next()) {
            ASSERT_EQ(plain[std::size_t(i)], cursor.entry()) << "cursor at " << i;
            if (list.isKeyed()) {
                ASSERT_TRUE(hasKeyOf(cursor.key(), plain[std::size_t(i)] & RankedSequence::k_HANDLE));
            }
        }
    }
}

TEST(RankedSequenceTest, RandomEditsAgreeWithAPlainVector)
{
    // Enough entries for leaves and nodes to split and empty out again.
    std::mt19937 rng(17);
    for (const int target : {10, 300, 20000, -10, -300, -20000}) {
        // Negative: the same with a key beside every entry.
        RankedSequence             list(target < 0, nullptr);
        std::vector<std::uint32_t> plain;
        std::vector<std::uint32_t> unused(std::size_t(std::abs(target)) * 2);
        std::iota(unused.begin(), unused.end(), 0u);
        std::shuffle(unused.begin(), unused.end(), rng);
        const int steps = std::abs(target) * 6;
        for (int step = 0; step < steps; ++step) {
            const bool grow = int(plain.size()) < std::abs(target) ? rng() % 4 != 0
                                                                   : rng() % 4 == 0;
            if ((grow || plain.empty()) && !unused.empty()) {
                // Runs of inserts at one spot too, as blocks of rows come in.
                const int           position = int(rng() % (plain.size() + 1));
                const std::uint32_t handle   = unused.back();
                unused.pop_back();
                const std::uint32_t entry = handle | (rng() % 2 ? RankedSequence::k_FLAG : 0);
                list.insert(position, entry, keyOf(handle));
                plain.insert(plain.begin() + position, entry);
            }
            else if (!plain.empty()) {
                const int position = step % 5 == 0 ? 0 : int(rng() % plain.size());
                unused.push_back(plain[std::size_t(position)] & RankedSequence::k_HANDLE);
                list.erase(position);
                plain.erase(plain.begin() + position);
            }
            if (!plain.empty() && step % 7 == 0) {
                const int  position = int(rng() % plain.size());
                const bool flag     = rng() % 2 != 0;
                list.setFlag(position, flag);
                std::uint32_t &e = plain[std::size_t(position)];
                e = flag ? e | RankedSequence::k_FLAG : e & RankedSequence::k_HANDLE;
            }
            if (step % (steps / 20) == 0) {
                expectSameEntries(list, plain);
            }
        }
        expectSameEntries(list, plain);
        for (const std::uint32_t handle : unused) {
            EXPECT_FALSE(list.contains(handle)) << handle;
        }
    }
}

TEST(RankedSequenceTest, AssignBuildsWhatInsertsWouldAndKeepsEditing)
{
    for (const int count : {0, 1, 95, 96, 97, 5000}) {
        std::vector<std::uint32_t> plain(std::size_t(count), 0u);
        std::iota(plain.begin(), plain.end(), 0u);
        std::mt19937 rng{unsigned(count)};
        std::shuffle(plain.begin(), plain.end(), rng);
        std::vector<RankedSequence::Key> keys;
        for (const std::uint32_t handle : plain) {
            keys.push_back(keyOf(handle));
        }
        RankedSequence list(count % 2 != 0, nullptr);
        list.assign(plain.data(), count, keys.data());
        expectSameEntries(list, plain);
        for (int i = 0; i < 300; ++i) {
            const int position = int(rng() % (plain.size() + 1));
            list.insert(position, std::uint32_t(count + i), keyOf(std::uint32_t(count + i)));
            plain.insert(plain.begin() + position, std::uint32_t(count + i));
        }
        expectSameEntries(list, plain);
        while (!plain.empty()) {
            const int position = int(rng() % plain.size());
            list.erase(position);
            plain.erase(plain.begin() + position);
        }
        expectSameEntries(list, plain);
        list.insert(0, 3);
        EXPECT_EQ(0, list.positionOf(3));
        list.clear();
        EXPECT_EQ(0, list.size());
        EXPECT_FALSE(list.contains(3));
    }
}

}  // namespace
