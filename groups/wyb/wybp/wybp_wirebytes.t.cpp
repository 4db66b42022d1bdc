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
    std::string source(64, '\0');
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = char('a' + i % 26);
    }
    for (int n = 0; n <= 40; ++n) {
        for (int from = 0; from < 8; ++from) {
            for (int to = 0; to < 8; ++to) {
                std::string target(64, '#');
                WireBytes::copy(&target[std::size_t(to)], source.data() + from, n);
                std::string expected(64, '#');
                expected.replace(std::size_t(to), std::size_t(n), source, std::size_t(from),
                                 std::size_t(n));
                ASSERT_EQ(expected, target) << "n " << n << ", from " << from << ", to " << to;
            }
        }
    }
}

}  // namespace
