#include <wybp_wirebytes.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using wybp::WireBytes;

// Every count up to past the short moves, from and to every alignment of a
// word: the bytes copied equal the source and nothing around the target
// changes.
TEST(WybpWireBytes, CopyTakesExactlyTheBytes)
{
    std::string source(96, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = char(1 + i);  // no two alike: a move from a wrong place shows
    }
    for (int n = 0; n <= 80; ++n) {
        for (int from = 0; from < 8; ++from) {
            for (int to = 0; to < 8; ++to) {
                std::string target(96, '#');
                WireBytes::copy(&target[std::size_t(to)], source.data() + from, n);
                std::string expected(96, '#');
                expected.replace(std::size_t(to), std::size_t(n), source, std::size_t(from),
                                 std::size_t(n));
                ASSERT_EQ(expected, target) << "n " << n << ", from " << from << ", to " << to;
            }
        }
    }
}

}  // namespace
