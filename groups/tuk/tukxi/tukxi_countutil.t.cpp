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

}  // namespace
