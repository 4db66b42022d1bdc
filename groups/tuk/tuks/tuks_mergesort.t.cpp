/*
 * Checks the merge sort in two ways: against a reference order where the comparison is consistent,
 * and for keeping every element where it is not. For the second kind the elements are usually the
 * numbers 0 to size - 1, so sorting the result again and comparing it with that sequence reveals
 * any lost or doubled element. The last test compares the blocked order and the plain pass order
 * with each other, including how many questions each asks.
 */
#include <tuks_mergesort.h>

#include <tukt_comparatorutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory_resource>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace tuks_mergesort_t {
namespace {

TEST(MergeSortTest, SortsStably)
{
    std::mt19937 random(1);
    for (int size : {0, 1, 2, 3, 7, 64, 1000}) {
        std::vector<std::pair<int, int>> values;
        for (int i = 0; i < size; ++i) {
            // The second member records the starting position and the comparison ignores it.
            // Comparing whole pairs with the std::stable_sort result thus fails if two equal keys
            // change places.
            values.emplace_back(int(random() % 10), i);
        }
        std::vector<std::pair<int, int>> expected = values;
        std::stable_sort(expected.begin(), expected.end(),
                         [](auto a, auto b) { return a.first < b.first; });
        tuks::MergeSort::sort(&values,
                              [](auto a, auto b) { return a.first < b.first; });
        EXPECT_EQ(expected, values) << size;
    }
}

TEST(MergeSortTest, ArbitraryAnswersKeepEveryElement)
{
    // Answers that contradict each other (random, or "always before")
    // still end with a permutation after a bounded number of questions.
    std::mt19937 random(2);
    for (int size : {2, 5, 33, 500}) {
        std::vector<int> values(static_cast<std::size_t>(size));
        std::iota(values.begin(), values.end(), 0);
        long questions = 0;
        // The sort takes its comparator by value, so the counter and the generator are captured by
        // reference; any copy made inside still counts here.
        tuks::MergeSort::sort(&values, [&](int, int) {
            ++questions;
            return random() % 2 == 0;
        });
        std::vector<int> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> all(static_cast<std::size_t>(size));
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(all, sorted);
        // A pass asks fewer than size questions, and there are as many passes as doublings needed
        // to reach size: 9 for 500 elements, so at most 4500 against a limit of 5000.
        EXPECT_LE(questions, long(size) * 10);
        tuks::MergeSort::sort(&values, [](int, int) { return true; });
        std::sort(values.begin(), values.end());
        EXPECT_EQ(all, values);
    }
}

TEST(MergeSortTest, MixedDatumsUnderEveryComparator)
{
    // NaN, large integers against doubles, numeric and other texts and
    // dates: none of the orders is a strict weak order over these.
    const std::int64_t two53 = std::int64_t(1) << 53;
    std::vector<kemd::Datum> values;
    for (int i = 0; i < 300; ++i) {
        switch (i % 7) {
          case 0:
            values.push_back(kemd::Datum::createDouble(
                std::numeric_limits<double>::quiet_NaN()));
            break;
          case 1:
            // The offsets 0, 1 and 2 put integers at and just above 2^53, where a double can no
            // longer represent every integer; the next case adds the double 2^53 itself.
            values.push_back(kemd::Datum::createInteger64(two53 + i % 3, nullptr));
            break;
          case 2:
            values.push_back(kemd::Datum::createDouble(double(two53)));
            break;
          case 3:
            values.push_back(kemd::Datum::createStringRef(
                i % 2 ? "12abc" : "x", nullptr));
            break;
          case 4:
            values.push_back(kemd::Datum::createDate(kemt::Date(2001, 1, 1)));
            break;
          case 5:
            values.push_back(kemd::Datum::createInteger(i % 11 - 5));
            break;
          default:
            values.push_back(kemd::Datum::createStringRef(" -3", nullptr));
            break;
        }
    }
    for (int type = 0; type < 4; ++type) {
        const auto compare = tukt::ComparatorUtil::compareFunction(type);
        std::vector<int> order(values.size());
        std::iota(order.begin(), order.end(), 0);
        tuks::MergeSort::sort(&order, [&](int a, int b) {
            const int c = compare(values[std::size_t(a)], values[std::size_t(b)]);
            // Ties fall back to the index, so two different elements never compare as equal, but
            // this does not make the contradictory answers consistent.
            return c != 0 ? c < 0 : a < b;
        });
        std::sort(order.begin(), order.end());
        // No particular order is expected of such values; the test asks only that each index is
        // still there exactly once.
        for (std::size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(int(i), order[i]) << "type " << type;
        }
    }
    for (const kemd::Datum &value : values) {
        kemd::Datum::destroy(value, nullptr);
    }
}

TEST(MergeSortTest, BlocksGiveThePassByPassOrder)
{
    // Answers that hang on the pair alone but contradict each other (a hash
    // of the pair, or a consistent key with ties): whatever the block, the
    // order is the one of the plain passes (a block as long as the vector),
    // and so is the question count.
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        const std::size_t size = 1 + random() % 3000;
        std::vector<std::uint32_t> values(size);
        for (std::uint32_t &value : values) {
            // Drawing from about a quarter as many values as there are elements gives plenty of
            // duplicates.
            value = random() % (1 + size / 4);
        }
        const bool     hashed = round % 2 == 0;
        const unsigned salt   = random();
        long           questions[2] = {0, 0};
        auto before = [&](int which) {
            // Each call makes a comparator with its own counter. The index is captured by value
            // because the parameter is gone once the outer lambda returns.
            return [&, which](std::uint32_t a, std::uint32_t b) {
                ++questions[which];
                if (hashed) {
                    return ((a * 2654435761u) ^ (b * 40503u) ^ salt) % 3 == 0;
                }
                // Halving makes different values tie, such as 2 and 3, so a change in the order of
                // tied elements is visible in the result.
                return a / 2 < b / 2;
            };
        };
        std::vector<std::uint32_t> plain = values;
        // A block as long as the vector skips the block phase, which makes this the reference
        // order.
        tuks::MergeSort::sortInBlocks(&plain, before(0), size);
        // Block 1 leaves all merging to the later passes. blockFor(4) is 65536, since doubling
        // stops when the next block would exceed 262144 bytes; that is longer than any vector in
        // these rounds, so it too takes the plain path.
        const std::size_t blocks[] = {1, 2, 4, 8, 64, 1024,
                                      tuks::MergeSort::blockFor(4)};
        const std::size_t block = blocks[random() % 7];
        std::vector<std::uint32_t> blocked = values;
        tuks::MergeSort::sortInBlocks(&blocked, before(1), block);
        ASSERT_EQ(plain, blocked) << "size " << size << " block " << block;
        ASSERT_EQ(questions[0], questions[1]) << "size " << size;
    }
    std::vector<std::uint32_t> values(5000);
    for (std::uint32_t &value : values) {
        value = random() % 100;
    }
    std::vector<std::uint32_t> plain = values, sorted = values;
    tuks::MergeSort::sortInBlocks(&plain, std::less<>(), values.size());
    tuks::MergeSort::sort(&sorted, std::less<>());
    EXPECT_EQ(plain, sorted);
}

}  // namespace
}  // namespace tuks_mergesort_t
