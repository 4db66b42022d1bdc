#include <wybp_wirebytes.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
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

// A payload area of `bytes` in one buffer of exactly its size, so that a
// read past its end shows under the address sanitizer.
kuwb::Blob exactArea(const std::string &bytes)
{
    kuwb::Blob area;
    if (!bytes.empty()) {
        std::shared_ptr<char> buffer(new char[bytes.size()], std::default_delete<char[]>());
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        area.appendDataBuffer(kuwb::BlobBuffer(std::move(buffer), int(bytes.size())));
    }
    return area;
}

// One payload element as its writer lays it out: the head (word count,
// 2, kind), the content, 1 to 4 pad bytes that each hold the pad count.
std::string element(const std::string &content, unsigned char kind)
{
    const unsigned padded = (unsigned(content.size()) + 4) & ~3u;
    const unsigned words  = (padded + 8) / 4;
    std::string    bytes  = {char(words >> 24), char(words >> 16), char(words >> 8),
                             char(words), 0, 2, 0, char(kind)};
    bytes += content;
    bytes.append(padded - content.size(), char(padded - content.size()));
    return bytes;
}

// Random payload areas: one element of any content length (the lengths
// that leave a whole pad word, which the copy takes in pieces placed by
// the area's length alone, as often as the others), several elements, and
// such areas with a word count, a pad byte or any byte changed, so that
// an area can look like one element and be none.  Both entries copy
// exactly the area's bytes and return their end, nothing past the target's
// end is written, and nothing past the area is read.
TEST(WybpWireBytes, RandomPayloadAreasCopyAsTheirBytes)
{
    std::mt19937 rng(20270104);
    const auto   pick = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    int oneWholeWord = 0, damaged = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const int   elements = pick(0, 2) == 0 ? pick(0, 3) : 1;
        for (int e = 0; e < elements; ++e) {
            int length = pick(0, 3) == 0 ? pick(0, 80) : pick(60, 1100);
            if (pick(0, 1) == 0) {
                length &= ~3;  // a whole pad word
            }
            std::string content(std::size_t(length), '\0');
            for (char &c : content) {
                c = char(pick(0, 255));
            }
            bytes += element(content, static_cast<unsigned char>(pick(0, 255)));
        }
        if (!bytes.empty() && pick(0, 3) == 0) {
            // The head's low count byte, the last byte (as a pad of 4 or
            // another), or any byte.
            const int choice = pick(0, 2);
            const std::size_t at = choice == 0   ? 3
                                   : choice == 1 ? bytes.size() - 1
                                                 : std::size_t(pick(0, int(bytes.size()) - 1));
            bytes[at] = pick(0, 1) == 0 ? char(4) : char(bytes[at] + pick(1, 3));
            ++damaged;
        }
        oneWholeWord += elements == 1 && bytes.size() % 4 == 0 && !bytes.empty()
                        && bytes.back() == 4;
        const kuwb::Blob area = exactArea(bytes);
        for (int entry = 0; entry < 2; ++entry) {
            std::string    target(bytes.size() + 16, '#');
            unsigned char *to  = reinterpret_cast<unsigned char *>(&target[0]);
            unsigned char *end = entry == 0 ? WireBytes::copyPayloads(to, area)
                                            : WireBytes::copyPayloadsInOneBuffer(to, area);
            ASSERT_EQ(to + bytes.size(), end) << round << " " << entry;
            ASSERT_EQ(bytes + std::string(16, '#'), target) << round << " " << entry;
        }
    }
    EXPECT_GT(oneWholeWord, 500);
    EXPECT_GT(damaged, 500);
}

}  // namespace
