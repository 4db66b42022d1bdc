#include <tuzg_keysearch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tuzg_keysearch_test {

using tuzg::KeySearch;

std::size_t plain(const std::vector<std::int64_t> &keys, std::int64_t wanted)
{
    return std::size_t(std::lower_bound(keys.begin(), keys.end(), wanted) - keys.begin());
}

TEST(KeySearch, SmallTable)
{
    const std::vector<std::int64_t> keys = {2, 5, 5, 9};
    const struct {
        std::int64_t wanted;
        std::size_t  expected;
    } k_CASES[] = {{1, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 3}, {9, 3}, {10, 4}};
    for (const auto &c : k_CASES) {
        EXPECT_EQ(KeySearch::lowerBound(keys.data(), keys.size(), c.wanted), c.expected)
            << "wanted " << c.wanted;
    }
    EXPECT_EQ(KeySearch::lowerBound(nullptr, 0, 7), 0u);
}

// Every size up to a few hundred, keys with runs of equal ones, and
// wanted numbers below, among, between and above them (and the extremes
// of the type): the same places as the standard search.
TEST(KeySearch, RandomizedAgainstStandardSearch)
{
    std::mt19937_64 random(17);
    for (std::size_t size = 0; size <= 300; ++size) {
        std::vector<std::int64_t> keys(size);
        for (std::int64_t &key : keys) {
            key = std::int64_t(random() % 64) - 32;
        }
        if (size > 0 && random() % 4 == 0) {
            keys[random() % size] = std::numeric_limits<std::int64_t>::max();
            keys[random() % size] = std::numeric_limits<std::int64_t>::min();
        }
        std::sort(keys.begin(), keys.end());
        std::vector<std::int64_t> wanted = {std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
        for (std::int64_t w = -34; w <= 34; ++w) {
            wanted.push_back(w);
        }
        for (const std::int64_t w : wanted) {
            ASSERT_EQ(KeySearch::lowerBound(keys.data(), keys.size(), w), plain(keys, w))
                << "size " << size << " wanted " << w;
        }
    }
}

}  // namespace tuzg_keysearch_test
