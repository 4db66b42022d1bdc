#include <tukxi_countutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(CountUtilTest, CountsTheValuesAtMostTheLimit)
{
    struct Case {
        std::vector<int> values;
        int              limit;
        int              expected;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{0}, -1, 0},
        {{0}, 0, 1},
        {{0, 5, 5, 9}, 5, 3},
        {{0, 5, 5, 9}, 4, 1},
        {{0, 5, 5, 9}, 9, 4},
        {{0, 0x7fffffff}, 0x7ffffffe, 1},
        {{-3, 2, -3, 8}, -3, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, tukxi::CountUtil::countAtMost(c.values.data(), int(c.values.size()),
                                                            c.limit))
            << "limit " << c.limit;
    }
}

// Lengths around the vector widths, 16-bit values up to their largest
// (which no limit below it counts), against a plain count.
TEST(CountUtilTest, AgreesWithAPlainCountForBothWidths)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        const int                  count = int(rng() % 70);
        std::vector<int>           wide(std::size_t(count), 0);
        std::vector<std::uint16_t> narrow(std::size_t(count), 0);
        for (int i = 0; i < count; ++i) {
            narrow[std::size_t(i)] = rng() % 4 == 0 ? 0xFFFF : std::uint16_t(rng() % 20000);
            wide[std::size_t(i)]   = int(rng() % 2000) - 1000;
        }
        const int narrowLimit = int(rng() % 20000);
        const int wideLimit   = int(rng() % 2000) - 1000;
        EXPECT_EQ(std::count_if(narrow.begin(), narrow.end(),
                                [&](std::uint16_t v) { return int(v) <= narrowLimit; }),
                  tukxi::CountUtil::countAtMost(narrow.data(), count, narrowLimit));
        EXPECT_EQ(std::count_if(wide.begin(), wide.end(), [&](int v) { return v <= wideLimit; }),
                  tukxi::CountUtil::countAtMost(wide.data(), count, wideLimit));
        EXPECT_EQ(std::count_if(wide.begin(), wide.end(), [&](int v) { return v < wideLimit; }),
                  tukxi::CountUtil::countBelow(wide.data(), count, wideLimit));
    }
}

// Words of every density and the edge words, counted by `countBitsOfOne`
// (with the processor's instruction where it has one) and by the word
// operations alone, against a count of one bit at a time.
TEST(CountUtilTest, CountsTheSetBitsOfAWordAsABitByBitCount)
{
    std::mt19937_64            rng(11);
    std::vector<std::uint64_t> words = {0, ~std::uint64_t(0), 1, std::uint64_t(1) << 63,
                                        0x5555555555555555ULL, 0xAAAAAAAAAAAAAAAAULL,
                                        0x0101010101010101ULL, 0x8000000000000001ULL};
    for (int round = 0; round < 2000; ++round) {
        // A random mask of random density: an and or an or of a few draws.
        std::uint64_t word = rng();
        for (int draws = int(rng() % 4); draws > 0; --draws) {
            word = rng() % 2 ? word & rng() : word | rng();
        }
        words.push_back(word);
    }
    for (const std::uint64_t word : words) {
        int expected = 0;
        for (int bit = 0; bit < 64; ++bit) {
            expected += int((word >> bit) & 1);
        }
        EXPECT_EQ(expected, tukxi::CountUtil::countBitsOfOne(word)) << std::hex << word;
        EXPECT_EQ(expected, tukxi::CountUtil::countBits(word)) << std::hex << word;
    }
}

}  // namespace
