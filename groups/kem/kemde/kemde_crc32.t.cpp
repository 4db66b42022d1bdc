/*
 * Checks the incremental CRC-32 against fixed checksums, against itself with the input cut in two,
 * and against a bit-by-bit computation that uses no table. `crcOf` gives the one-piece result that
 * the tests compare with.
 */
#include <kemde_crc32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

unsigned int crcOf(const std::string &text)
{
    kemde::Crc32 crc;
    crc.update(text.data(), text.size());
    return crc.checksum();
}

TEST(Crc32Test, KnownChecksums)
{
    const struct {
        const char  *text;
        unsigned int checksum;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.checksum, crcOf(c.text)) << '"' << c.text << '"';
    }
}

TEST(Crc32Test, StartsAtAllOnesAndNothingChangesIt)
{
    kemde::Crc32 crc;
    EXPECT_EQ(0xFFFFFFFFu, crc.value());
    crc.update(nullptr, 0);
    EXPECT_EQ(0xFFFFFFFFu, crc.value());
    EXPECT_EQ(0u, crc.checksum());
}

TEST(Crc32Test, PiecesGiveTheSameValueAsOneUpdate)
{
    // Every split point and every length mod 4 on both sides, with bytes
    // above 0x7F so that sign mistakes show.
    std::string data;
    for (int i = 0; i < 37; ++i) {
        data.push_back(static_cast<char>(i * 71 + 200));
    }
    const unsigned int whole = crcOf(data);
    // Both ends are included, so an empty first or second piece is fed too; cut 5 gives pieces of
    // 5 and 32 bytes.
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        kemde::Crc32 crc;
        crc.update(data.data(), cut);
        crc.update(data.data() + cut, data.size() - cut);
        EXPECT_EQ(whole, crc.checksum()) << "cut at " << cut;
    }
}

TEST(Crc32Test, MatchesTheBitwiseDefinition)
{
    // 1000 is a multiple of 4, so this input runs wholly through the four-per-turn loop.
    std::string data(1000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 7919) >> 3);
    }
    unsigned int expected = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        expected ^= b;
        for (int k = 0; k < 8; ++k) {
            // `0u - bit` is all ones for 1 and zero for 0, so the polynomial is applied only when
            // a one is shifted out.
            expected = (expected >> 1) ^ (0xEDB88320u & (0u - (expected & 1)));
        }
    }
    EXPECT_EQ(~expected, crcOf(data));
}

}  // close unnamed namespace
