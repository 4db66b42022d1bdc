/*
 * Checks the seek arithmetic against a table of edge positions and extreme offsets, and the
 * int-sized stepping by recording the amounts handed to the callback.
 */
#include <kemsb_streambufutil.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

TEST(StreamBufUtilTest, SeekTargetStaysInsideTheBuffer)
{
    typedef std::ios_base I;
    // k_MAX plus a base of 3 or 10 would overflow, so the rows that use it need the range check to
    // come before the addition.
    const std::streamoff k_MAX = std::numeric_limits<std::streamoff>::max();
    const std::streamoff k_MIN = std::numeric_limits<std::streamoff>::min();
    // With current 3 and end 10 the three directions have different bases (0, 3 and 10), so a
    // mixed-up base shows in the result. The rows reach both ends of the range and one step past
    // each; those with end 0 cover an empty buffer.
    const struct {
        std::streamoff         offset;
        std::ios_base::seekdir direction;
        std::streamoff         current;
        std::streamoff         end;
        std::streamoff         expected;
    } k_CASES[] = {
        {0, I::beg, 3, 10, 0},     {10, I::beg, 3, 10, 10},
        {11, I::beg, 3, 10, -1},   {-1, I::beg, 3, 10, -1},
        {2, I::cur, 3, 10, 5},     {-3, I::cur, 3, 10, 0},
        {-4, I::cur, 3, 10, -1},   {8, I::cur, 3, 10, -1},
        {0, I::end, 3, 10, 10},    {-10, I::end, 3, 10, 0},
        {1, I::end, 3, 10, -1},    {-11, I::end, 3, 10, -1},
        {0, I::beg, 0, 0, 0},      {0, I::end, 0, 0, 0},
        {k_MAX, I::end, 3, 10, -1}, {k_MIN, I::cur, 3, 10, -1},
        {k_MAX, I::cur, 3, 10, -1}, {k_MIN, I::beg, 3, 10, -1},
        {0, std::ios_base::seekdir(7), 3, 10, -1},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.expected,
                  kemsb::StreamBufUtil::seekTarget(c.offset, c.direction,
                                                   c.current, c.end))
            << "offset " << c.offset << " direction " << int(c.direction)
            << " current " << c.current << " end " << c.end;
    }
}

TEST(StreamBufUtilTest, AdvanceInIntStepsAddsUpToTheDistance)
{
    // These lengths lie around the points where the number of steps changes: INT_MAX still fits in
    // one call, one more takes two, and the last takes four.
    const std::size_t k_DISTANCES[] = {0, 1, std::size_t(INT_MAX),
                                       std::size_t(INT_MAX) + 1,
                                       3 * std::size_t(INT_MAX) + 5};
    for (std::size_t distance : k_DISTANCES) {
        std::vector<int> steps;
        kemsb::StreamBufUtil::advanceInIntSteps(
                                  distance, [&](int n) { steps.push_back(n); });
        // Summed in 64 bits, since two steps can already exceed an int.
        std::uint64_t total = 0;
        for (int n : steps) {
            EXPECT_LE(0, n);
            total += std::uint64_t(n);
        }
        EXPECT_EQ(distance, total) << distance;
        // As few steps as fit, and one (of 0) for no distance.
        const std::size_t k_STEP = std::size_t(INT_MAX);
        // Division rounded up: 3 * INT_MAX + 5 gives 4. A distance of 0 gives 0, which the check
        // below raises to 1.
        const std::size_t needed = (distance + k_STEP - 1) / k_STEP;
        EXPECT_EQ(needed ? needed : 1, steps.size()) << distance;
    }
}

}  // namespace
