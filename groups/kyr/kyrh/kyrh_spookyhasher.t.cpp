#include <kyrh_spookyhasher.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// A plain byte-wise form of the algorithm, written for clarity, not speed:
// the hasher (one call or many) must give its two words for every input.
namespace plain {

const std::uint64_t k_CONST = 0xdeadbeefdeadbeefULL;

std::uint64_t rot(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// Byte `i` of `bytes` at bit 8 * `at`, as the little-endian words read it.
std::uint64_t byteAt(const unsigned char *bytes, std::size_t i, int at)
{
    return std::uint64_t(bytes[i]) << (8 * at);
}

std::uint64_t word(const unsigned char *bytes, std::size_t at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= byteAt(bytes, at + i, i);
    }
    return value;
}

void shortMix(std::uint64_t h[4])
{
    const int k_ROT[12] = {50, 52, 30, 41, 54, 48, 38, 37, 62, 34, 5, 36};
    for (int i = 0; i < 12; ++i) {
        // Step i rotates word (i + 2) % 4, adds word (i + 3) % 4 to it and
        // xors the sum into word i % 4.
        const int x = (i + 2) % 4, y = (i + 3) % 4, z = i % 4;
        h[x] = rot(h[x], k_ROT[i]);
        h[x] += h[y];
        h[z] ^= h[x];
    }
}

void shortEnd(std::uint64_t h[4])
{
    const int k_ROT[11] = {15, 52, 26, 51, 28, 9, 47, 54, 32, 25, 63};
    for (int i = 0; i < 11; ++i) {
        const int x = (i + 3) % 4, y = (i + 2) % 4;
        h[x] ^= h[y];
        h[y] = rot(h[y], k_ROT[i]);
        h[x] += h[y];
    }
}

void shortHash(const std::vector<unsigned char> &bytes, std::uint64_t seed[2])
{
    const std::size_t length = bytes.size();
    std::uint64_t     h[4]   = {seed[0], seed[1], k_CONST, k_CONST};
    std::size_t       at     = 0;
    // Whole 32-byte groups, then a 16-byte half, each mixed in.
    for (; length > 15 && length - at >= 32; at += 32) {
        h[2] += word(bytes.data(), at);
        h[3] += word(bytes.data(), at + 8);
        shortMix(h);
        h[0] += word(bytes.data(), at + 16);
        h[1] += word(bytes.data(), at + 24);
    }
    if (length > 15 && length - at >= 16) {
        h[2] += word(bytes.data(), at);
        h[3] += word(bytes.data(), at + 8);
        shortMix(h);
        at += 16;
    }
    h[3] += std::uint64_t(length) << 56;
    if (at == length) {
        h[2] += k_CONST;
        h[3] += k_CONST;
    }
    for (std::size_t i = at; i < length; ++i) {
        const std::size_t k = i - at;
        h[k < 8 ? 2 : 3] += byteAt(bytes.data(), i, int(k % 8));
    }
    shortEnd(h);
    seed[0] = h[0];
    seed[1] = h[1];
}

void mix(std::uint64_t h[12], const unsigned char *block)
{
    const int k_ROT[12] = {11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46};
    for (int i = 0; i < 12; ++i) {
        h[i] += word(block, 8 * std::size_t(i));
        h[(i + 2) % 12] ^= h[(i + 10) % 12];
        h[(i + 11) % 12] ^= h[i];
        h[i] = rot(h[i], k_ROT[i]);
        h[(i + 11) % 12] += h[(i + 1) % 12];
    }
}

void endPartial(std::uint64_t h[12])
{
    const int k_ROT[12] = {44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54};
    for (int i = 0; i < 12; ++i) {
        h[(i + 11) % 12] += h[(i + 1) % 12];
        h[(i + 2) % 12] ^= h[(i + 11) % 12];
        h[(i + 1) % 12] = rot(h[(i + 1) % 12], k_ROT[i]);
    }
}

void longHash(const std::vector<unsigned char> &bytes, std::uint64_t seed[2])
{
    std::uint64_t h[12];
    for (int i = 0; i < 12; i += 3) {
        h[i]     = seed[0];
        h[i + 1] = seed[1];
        h[i + 2] = k_CONST;
    }
    std::size_t at = 0;
    for (; bytes.size() - at >= 96; at += 96) {
        mix(h, bytes.data() + at);
    }
    // The tail, zero-padded to a block whose last byte is its length.
    unsigned char last[96] = {};
    const std::size_t remainder = bytes.size() - at;
    for (std::size_t i = 0; i < remainder; ++i) {
        last[i] = bytes[at + i];
    }
    last[95] = static_cast<unsigned char>(remainder);
    for (int i = 0; i < 12; ++i) {
        h[i] += word(last, 8 * std::size_t(i));
    }
    endPartial(h);
    endPartial(h);
    endPartial(h);
    seed[0] = h[0];
    seed[1] = h[1];
}

void hash(const std::vector<unsigned char> &bytes, std::uint64_t seed[2])
{
    if (bytes.size() < 192) {
        shortHash(bytes, seed);
    }
    else {
        longHash(bytes, seed);
    }
}

}  // namespace plain

TEST(SpookyHasher, PlainFormAgreesWithThePublishedAndPinnedResults)
{
    // The reference below is only as good as this check of it.
    for (std::size_t length = 0; length < 16; ++length) {
        std::uint64_t seed[2] = {0, 0};
        plain::hash(message(length), seed);
        std::uint64_t h1 = 0;
        std::uint64_t h2 = 0;
        SpookyHasher::hash128(message(length).data(), length, &h1, &h2);
        EXPECT_EQ(hash32(message(length)), std::uint32_t(seed[0]))
            << "length " << length;
        EXPECT_EQ(h2, seed[1]) << "length " << length;
    }
    for (const Pinned &p : k_PINNED) {
        std::uint64_t seed[2] = {0, 0};
        plain::hash(message(p.length), seed);
        EXPECT_EQ(p.h1, seed[0]) << "length " << p.length;
        EXPECT_EQ(p.h2, seed[1]) << "length " << p.length;
    }
}

TEST(SpookyHasher, RandomStreamsInRandomPiecesMatchThePlainForm)
{
    // Random bytes and seeds, 0 to 1000 bytes, fed in one call, in random
    // pieces (many of them small, as a datum's fields are) and through a
    // copy made midway: every way must give the plain form's two words.
    std::mt19937_64 random(2027);
    for (int round = 0; round < 600; ++round) {
        const std::size_t length = round < 400 ? std::size_t(round)
                                               : std::size_t(random() % 1001);
        std::vector<unsigned char> bytes(length);
        for (unsigned char &byte : bytes) {
            byte = static_cast<unsigned char>(random());
        }
        const std::uint64_t seed1 = random();
        const std::uint64_t seed2 = random();
        std::uint64_t       expected[2] = {seed1, seed2};
        plain::hash(bytes, expected);

        std::uint64_t h1 = seed1;
        std::uint64_t h2 = seed2;
        SpookyHasher::hash128(bytes.data(), length, &h1, &h2);
        ASSERT_EQ(expected[0], h1) << "one call, length " << length;
        ASSERT_EQ(expected[1], h2) << "one call, length " << length;

        SpookyHasher whole(seed1, seed2);
        whole.append(bytes.data(), length);
        whole.finalize(&h1, &h2);
        ASSERT_EQ(expected[0], h1) << "one append, length " << length;
        ASSERT_EQ(expected[1], h2) << "one append, length " << length;

        SpookyHasher pieces(seed1, seed2);
        SpookyHasher copy(0, 0);
        std::size_t  done   = 0;
        std::size_t  prefix = 0;
        while (done < length) {
            const std::size_t left  = length - done;
            const std::size_t limit = random() % 4 == 0 ? left : 12;
            const std::size_t piece =
                std::min<std::size_t>(left, random() % (limit + 1));
            pieces.append(bytes.data() + done, piece);
            done += piece;
            if (prefix == 0 && done >= length / 2) {
                copy   = pieces;
                prefix = done;
            }
        }
        pieces.finalize(&h1, &h2);
        ASSERT_EQ(expected[0], h1) << "pieces, length " << length;
        ASSERT_EQ(expected[1], h2) << "pieces, length " << length;
        // Framed pieces: a small field, a piece and a small field per call,
        // from wherever the stream stands.
        SpookyHasher framed(seed1, seed2);
        done = 0;
        while (done < length) {
            std::uint64_t     small[2] = {0, 0};
            const std::size_t headSize =
                std::min<std::size_t>(length - done, random() % 9);
            std::memcpy(&small[0], bytes.data() + done, headSize);
            const std::size_t middle = std::min<std::size_t>(
                length - done - headSize, random() % (random() % 2 ? 300 : 20));
            const unsigned char *data = bytes.data() + done + headSize;
            const std::size_t    tailSize = std::min<std::size_t>(
                length - done - headSize - middle, random() % 9);
            std::memcpy(&small[1], data + middle, tailSize);
            framed.appendFramed(small[0], headSize, data, middle, small[1],
                                tailSize);
            done += headSize + middle + tailSize;
        }
        framed.finalize(&h1, &h2);
        ASSERT_EQ(expected[0], h1) << "framed, length " << length;
        ASSERT_EQ(expected[1], h2) << "framed, length " << length;
        if (prefix != 0) {
            // The copy holds the prefix: finalised midway it hashes that,
            // and continued with the rest in one call it hashes the whole.
            std::uint64_t early[2] = {seed1, seed2};
            plain::hash(std::vector<unsigned char>(bytes.begin(),
                                                   bytes.begin() + prefix),
                        early);
            copy.finalize(&h1, &h2);
            ASSERT_EQ(early[0], h1) << "prefix " << prefix << " of " << length;
            ASSERT_EQ(early[1], h2) << "prefix " << prefix << " of " << length;
            copy.append(bytes.data() + prefix, length - prefix);
            copy.finalize(&h1, &h2);
            ASSERT_EQ(expected[0], h1) << "copy, length " << length;
            ASSERT_EQ(expected[1], h2) << "copy, length " << length;
        }
    }
}

TEST(SpookyHasher, FramedCallsFromEveryStartMatchThePlainForm)
{
    // A datum's hash: one framed call on a fresh hasher (a small field, a
    // piece, a small field), and more framed calls after it, on the hasher
    // and on a copy of it taken between them; random seeds, small fields of
    // 0 to 8 bytes (junk above their size) and pieces of 0 to 600 bytes.
    std::mt19937_64 random(38);
    for (int round = 0; round < 3000; ++round) {
        const std::uint64_t        seed1 = random();
        const std::uint64_t        seed2 = random();
        std::vector<unsigned char> stream;
        SpookyHasher               hasher(seed1, seed2);
        SpookyHasher               copy(0, 0);
        std::size_t                copied = 0;
        const int                  calls  = 1 + int(random() % 3);
        for (int call = 0; call < calls; ++call) {
            const std::size_t   headSize = random() % 9;
            const std::size_t   tailSize = random() % 9;
            const std::size_t   length   = round < 600 ? std::size_t(round)
                                                       : random() % 601;
            const std::uint64_t head     = random();
            const std::uint64_t tail     = random();
            std::vector<unsigned char> piece(length);
            for (unsigned char &byte : piece) {
                byte = static_cast<unsigned char>(random());
            }
            const auto *headBytes = reinterpret_cast<const unsigned char *>(&head);
            const auto *tailBytes = reinterpret_cast<const unsigned char *>(&tail);
            stream.insert(stream.end(), headBytes, headBytes + headSize);
            stream.insert(stream.end(), piece.begin(), piece.end());
            stream.insert(stream.end(), tailBytes, tailBytes + tailSize);
            hasher.appendFramed(head, headSize, piece.data(), length, tail,
                                tailSize);
            if (call == 0 && calls > 1) {
                copy   = hasher;
                copied = stream.size();
            }
            else if (call > 0) {
                copy.appendFramed(head, headSize, piece.data(), length, tail,
                                  tailSize);
            }
        }
        std::uint64_t expected[2] = {seed1, seed2};
        plain::hash(stream, expected);
        std::uint64_t h1;
        std::uint64_t h2;
        hasher.finalize(&h1, &h2);
        ASSERT_EQ(expected[0], h1) << "round " << round << ", " << stream.size()
                                   << " bytes in " << calls << " calls";
        ASSERT_EQ(expected[1], h2) << "round " << round;
        if (copied != 0) {
            copy.finalize(&h1, &h2);
            ASSERT_EQ(expected[0], h1) << "copy after " << copied << " of "
                                       << stream.size() << " bytes";
            ASSERT_EQ(expected[1], h2) << "copy, round " << round;
        }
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
