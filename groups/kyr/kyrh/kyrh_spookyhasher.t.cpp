#include <kyrh_spookyhasher.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using kyrh::SpookyHasher;

// The algorithm's customary test message: byte i is i + 128 (mod 256).
std::vector<unsigned char> message(std::size_t length)
{
    std::vector<unsigned char> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(i + 128);
    }
    return bytes;
}

std::uint32_t hash32(const std::vector<unsigned char> &bytes)
{
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
    SpookyHasher::hash128(bytes.data(), bytes.size(), &h1, &h2);
    return static_cast<std::uint32_t>(h1);
}

TEST(SpookyHasher, ShortPathMatchesThePublishedReferenceResults)
{
    // The 32-bit results (low word, seed 0) for the messages of length 0 to
    // 15 as its author published them with the algorithm's own test.
    const std::uint32_t expected[16] = {
        0x6bf50919, 0x70de1d26, 0xa2b37298, 0x35bc5fbf,
        0x8223b279, 0x5bcb315e, 0x53fe88a1, 0xf9f1a233,
        0xee193982, 0x54f86f29, 0xc8772d36, 0x9ed60886,
        0x5f23d1da, 0x1ed9f474, 0xf2ef0c89, 0x83ec01f9};
    for (std::size_t length = 0; length < 16; ++length) {
        EXPECT_EQ(expected[length], hash32(message(length)))
            << "length " << length;
    }
}

// Both words on either side of the 192-byte boundary between the short and
// the block path, and of the 96-byte blocks beyond it.  These were computed
// by this implementation (whose short path matches the published results
// above) and keep every later change honest; see the note in the test.
struct Pinned {
    std::size_t   length;
    std::uint64_t h1;
    std::uint64_t h2;
};

const Pinned k_PINNED[] = {
    {31, 0xf99c41b7027bca7cULL, 0xb7f22776b43a1e77ULL},
    {32, 0x8382f14fe5cfc8b6ULL, 0x97bee62a5b8d415eULL},
    {47, 0x9429e36775728d0aULL, 0x49408dc96fe4d72fULL},
    {191, 0x57067b56e13d9e19ULL, 0x2f4af0dc8be304d6ULL},
    {192, 0x246ed6ee77e012bdULL, 0xd3aeed226839e477ULL},
    {193, 0x2cc90c582d05114cULL, 0x8d535d63e790b65cULL},
    {287, 0xae8b1714c22c642dULL, 0x40c6aadcaa589c12ULL},
    {288, 0x4371099947880140ULL, 0x34556b92bc6745a9ULL},
    {383, 0x8f58873f4827f45cULL, 0x4991881039ffaf82ULL},
    {384, 0x15c74e1944eb5634ULL, 0xbebbef8c7623fa2bULL},
    {511, 0x7195ceb7cc1c8250ULL, 0x2e1729409b8fd713ULL},
};

TEST(SpookyHasher, BothPathsKeepTheirPinnedResults)
{
    // Not checked against outside reference values: the values of the
    // block path (192 bytes and more) are this implementation's own.
    for (const Pinned &p : k_PINNED) {
        std::uint64_t h1 = 0;
        std::uint64_t h2 = 0;
        const std::vector<unsigned char> bytes = message(p.length);
        SpookyHasher::hash128(bytes.data(), bytes.size(), &h1, &h2);
        EXPECT_EQ(p.h1, h1) << "length " << p.length;
        EXPECT_EQ(p.h2, h2) << "length " << p.length;
    }
}

TEST(SpookyHasher, TheStreamDoesNotDependOnHowItIsCut)
{
    std::mt19937 random(7);
    for (std::size_t length : {0, 1, 15, 16, 95, 96, 191, 192, 193, 300,
                               383, 384, 385, 1000}) {
        const std::vector<unsigned char> bytes = message(length);
        std::uint64_t one1 = 11;
        std::uint64_t one2 = 22;
        SpookyHasher::hash128(bytes.data(), length, &one1, &one2);
        for (int round = 0; round < 20; ++round) {
            SpookyHasher hasher(11, 22);
            std::size_t  done = 0;
            while (done < length) {
                std::size_t piece = random() % (length - done + 1);
                if (round == 0) {
                    piece = 1;   // byte by byte
                }
                hasher.append(bytes.data() + done, piece);
                done += piece;
            }
            hasher.append(nullptr, 0);
            std::uint64_t h1;
            std::uint64_t h2;
            hasher.finalize(&h1, &h2);
            ASSERT_EQ(one1, h1) << "length " << length << " round " << round;
            ASSERT_EQ(one2, h2) << "length " << length << " round " << round;
        }
    }
}

TEST(SpookyHasher, FinalizeLeavesTheHasherGoing)
{
    const std::vector<unsigned char> bytes = message(250);
    SpookyHasher                     hasher(1, 2);
    hasher.append(bytes.data(), 100);
    std::uint64_t early1;
    std::uint64_t early2;
    hasher.finalize(&early1, &early2);
    hasher.append(bytes.data() + 100, 150);
    std::uint64_t h1;
    std::uint64_t h2;
    hasher.finalize(&h1, &h2);
    std::uint64_t e1 = 1;
    std::uint64_t e2 = 2;
    SpookyHasher::hash128(bytes.data(), 100, &e1, &e2);
    EXPECT_EQ(e1, early1);
    EXPECT_EQ(e2, early2);
    e1 = 1;
    e2 = 2;
    SpookyHasher::hash128(bytes.data(), 250, &e1, &e2);
    EXPECT_EQ(e1, h1);
    EXPECT_EQ(e2, h2);
}

TEST(SpookyHasher, SeedsAndEveryByteMatter)
{
    const std::vector<unsigned char> bytes = message(200);
    std::uint64_t a1 = 1, a2 = 2, b1 = 2, b2 = 1;
    SpookyHasher::hash128(bytes.data(), 200, &a1, &a2);
    SpookyHasher::hash128(bytes.data(), 200, &b1, &b2);
    EXPECT_NE(a1, b1);
    for (std::size_t at : {0, 95, 96, 191, 199}) {
        std::vector<unsigned char> changed = bytes;
        changed[at] ^= 1;
        std::uint64_t c1 = 1, c2 = 2;
        SpookyHasher::hash128(changed.data(), 200, &c1, &c2);
        EXPECT_NE(a1, c1) << "byte " << at;
    }
}

}  // namespace
