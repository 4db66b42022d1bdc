#include <wybp_wirebytes.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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

// A payload area in one buffer of exactly its size: one element of three
// words (a head of 3 words, 3 bytes of content, a pad of 1), then a rest of
// 0 to 11 bytes too short to be an element, of any bytes; or a rest alone.
// The copy is the area's bytes, nothing past the target's end is written,
// and (under the address sanitizer) nothing past the buffer is read.
TEST(WybpWireBytes, CopyPayloadsTakesAShortRestAsItIs)
{
    const unsigned char element[12] = {0, 0, 0, 3, 7, 0, 0, 3, 'a', 'b', 'c', 1};
    for (int withElement = 0; withElement < 2; ++withElement) {
        for (int rest = 0; rest < 12; ++rest) {
            const int   size = withElement * 12 + rest;
            std::string bytes(reinterpret_cast<const char *>(element),
                              std::size_t(withElement * 12));
            for (int i = 0; i < rest; ++i) {
                bytes += char(i == 3 ? 3 : 0x40 + i);  // a count of 3 if read
            }
            if (size == 0) {
                continue;  // no buffer of no bytes
            }
            std::shared_ptr<char> buffer(new char[std::size_t(size)],
                                         std::default_delete<char[]>());
            std::memcpy(buffer.get(), bytes.data(), std::size_t(size));
            kuwb::Blob area;
            area.appendDataBuffer(kuwb::BlobBuffer(std::move(buffer), size));
            std::string target(std::size_t(size) + 8, '#');
            unsigned char *to = reinterpret_cast<unsigned char *>(&target[0]);
            ASSERT_EQ(to + size, WireBytes::copyPayloads(to, area)) << size;
            ASSERT_EQ(bytes + std::string(8, '#'), target) << size;
        }
    }
}

}  // namespace
