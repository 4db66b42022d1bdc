/*
 * Checks the bit string operations against hand-worked words and against a model that stores one
 * bool per bit. The randomised tests apply an operation to the model's words, make the same change
 * bit by bit in its bools, and then compare the two and look for stray writes. The search tests
 * compare each result with a linear scan. The generators have fixed seeds, so a failing round
 * comes back on the next run.
 */
#include <kemb_bitstringutil.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Util = kemb::BitstringUtil;

// A bit string kept both as words and as one bool per bit, so that every
// word-at-a-time result can be checked against the plain definition.
struct Model {
    // Rounded up to whole words plus a spare: 200 bits take 7 words and get an eighth.
    std::vector<std::uint32_t> words;
    std::vector<bool>          bits;

    // Without a generator the string is all 0s. With one, each random bit goes into both forms, so
    // a new model starts out consistent.
    explicit Model(int numBits, std::mt19937 *rng = nullptr)
    : words((numBits + 31) / 32 + 1, 0)   // one spare word: must stay 0
    , bits(numBits, false)
    {
        if (rng) {
            for (int i = 0; i < numBits; ++i) {
                bits[i] = (*rng)() & 1;
                if (bits[i]) {
                    words[i / 32] |= std::uint32_t(1) << (i % 32);
                }
            }
        }
    }

    ::testing::AssertionResult consistent() const
    {
        for (int i = 0; i < int(bits.size()); ++i) {
            if (Util::get(words.data(), i) != bits[i]) {
                return ::testing::AssertionFailure() << "bit " << i;
            }
        }
        // This covers the unused tail of the last used word as well as the spare word, so a write
        // that runs too far fails even when every bit inside the string is right.
        for (std::size_t i = bits.size(); i < words.size() * 32; ++i) {
            if (words[i / 32] >> (i % 32) & 1) {
                return ::testing::AssertionFailure()
                       << "bit " << i << " outside the string was touched";
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(BitstringUtilTest, AssignAcrossAWordBoundaryTouchesOnlyItsBits)
{
    std::uint32_t a[3] = {0, 0, 0};
    Util::assign(a, 30, true, 4);
    // Bits 30 and 31 are the top two of word 0; bits 32 and 33 are the low two of word 1.
    EXPECT_EQ(0xC0000000u, a[0]);
    EXPECT_EQ(0x00000003u, a[1]);
    EXPECT_EQ(0u, a[2]);

    std::uint32_t b[3] = {~0u, ~0u, ~0u};
    Util::assign(b, 5, false, 70);   // partial, whole and partial words
    EXPECT_EQ(0x0000001Fu, b[0]);
    EXPECT_EQ(0u, b[1]);
    // The run covers bits 5 to 74, and 74 is bit 10 of word 2, so that word keeps its 1s from bit
    // 11 up.
    EXPECT_EQ(~0u << 11, b[2]);

    // A count of 0 must leave even the bit at index unchanged.
    Util::assign(b, 0, true, 0);
    EXPECT_EQ(0x0000001Fu, b[0]);
}

TEST(BitstringUtilTest, RandomAssignsMatchTheModel)
{
    std::mt19937 rng(7);
    Model        m(200, &rng);
    for (int round = 0; round < 500; ++round) {
        const int  index = int(rng() % 200);
        // The modulus keeps index + count at 200 or less and lets a run be empty or reach the very
        // end.
        const int  count = int(rng() % (201 - index));
        const bool value = rng() & 1;
        Util::assign(m.words.data(), index, value, count);
        for (int i = index; i < index + count; ++i) {
            m.bits[i] = value;
        }
        ASSERT_TRUE(m.consistent()) << index << " " << count;
    }
}

TEST(BitstringUtilTest, CopyMovesOverlappingRangesIntact)
{
    // Bits 0..39 up by one (backward), then down by one (forward).
    std::mt19937 rng(11);
    Model        m(41, &rng);
    // Bit 40 is cleared in both forms: it is bit 8 of word 1, as 40 = 32 + 8. It only provides
    // room for the upward move.
    m.bits[40] = false;
    m.words[1] &= ~(std::uint32_t(1) << 8);
    const std::vector<bool> original = m.bits;

    // The ranges overlap in 39 bits. Going from the top down, each source bit is read before the
    // shifted copy lands on it.
    Util::copyBackward(m.words.data(), 1, m.words.data(), 0, 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(original[i], Util::get(m.words.data(), i + 1)) << i;
    }
    // Moving back down needs the other direction, and it has to restore the starting bits 0 to 39.
    Util::copy(m.words.data(), 0, m.words.data(), 1, 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(original[i], Util::get(m.words.data(), i)) << i;
    }
}

TEST(BitstringUtilTest, RandomCopiesMatchTheModel)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; ++round) {
        Model      m(160, &rng);
        const int  count = int(rng() % 100);
        // Both starts stay at 160 - count or below, so the ranges fit in the 160 bits; they may
        // coincide, overlap or lie apart.
        const int  src   = int(rng() % (161 - count));
        const int  dst   = int(rng() % (161 - count));
        // Overlapping moves are allowed in one direction for each copy.
        const bool forward = dst <= src;
        // The expected bits are taken from the model before the call, so an overlap in the words
        // cannot affect them.
        std::vector<bool> expected = m.bits;
        for (int i = 0; i < count; ++i) {
            expected[dst + i] = m.bits[src + i];
        }
        if (forward) {
            Util::copy(m.words.data(), dst, m.words.data(), src, count);
        }
        else {
            Util::copyBackward(m.words.data(), dst, m.words.data(), src,
                               count);
        }
        // The model takes on the expected bits, so the check below compares them with what the
        // copy wrote. The second half of the round also reads them as its source.
        m.bits = expected;
        ASSERT_TRUE(m.consistent())
            << (forward ? "copy" : "copyBackward") << " dst " << dst
            << " src " << src << " count " << count;

        // Between distinct arrays either direction works.
        Model other(160, &rng);
        std::vector<bool> expected2 = other.bits;
        for (int i = 0; i < count; ++i) {
            expected2[dst + i] = m.bits[src + i];
        }
        // The direction follows the round number and not the positions, so each copy also runs
        // with destinations on the side that an overlap would forbid.
        if (round & 1) {
            Util::copy(other.words.data(), dst, m.words.data(), src, count);
        }
        else {
            Util::copyBackward(other.words.data(), dst, m.words.data(), src,
                               count);
        }
        other.bits = expected2;
        ASSERT_TRUE(other.consistent()) << "dst " << dst << " src " << src
                                        << " count " << count;
    }
}

TEST(BitstringUtilTest, EqualityAndAny0)
{
    std::uint32_t a[2] = {~0u, 1u};     // 33 set bits
    EXPECT_FALSE(Util::isAny0(a, 33));
    // Bit 33 is the first 0, so it takes a count of 34 to include it.
    EXPECT_TRUE(Util::isAny0(a, 34));
    EXPECT_FALSE(Util::isAny0(a, 0));
    a[1] = 0;                           // bit 32 clear
    EXPECT_TRUE(Util::isAny0(a, 33));
    EXPECT_FALSE(Util::isAny0(a, 32));

    // Word 1 of a is 0 by now, so the two agree on bits 32 to 35 and first differ at bit 36. A
    // count of 36 stops just short of it.
    std::uint32_t b[2] = {~0u, 0xFFFFFFF0u};
    EXPECT_TRUE(Util::areEqual(a, b, 36));
    EXPECT_FALSE(Util::areEqual(a, b, 37));
    EXPECT_TRUE(Util::areEqual(a, b, 0));
    // Only bit 31 of word 0 now differs, which tests the partial-word path at 31 and the
    // whole-word path at 32.
    b[0] = 0x7FFFFFFFu;
    EXPECT_TRUE(Util::areEqual(a, b, 31));
    EXPECT_FALSE(Util::areEqual(a, b, 32));
}

TEST(BitstringUtilTest, FindsMatchALinearScan)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        // Sparse and dense strings, so that searches cross whole words.
        const int length = int(rng() % 130);
        Model     m(length);
        const unsigned density = rng() % 4;
        for (int i = 0; i < length; ++i) {
            // Density 0 makes about one bit in 50 a 1, density 1 about one in 50 a 0, and the
            // other two values mix them evenly.
            bool v = density == 0 ? rng() % 50 == 0
                   : density == 1 ? rng() % 50 != 0
                                  : (rng() & 1);
            m.bits[i] = v;
        }
        // Fill the words; the bits beyond the length are all 0 or all 1,
        // and every search must ignore them either way.
        const bool beyond = round & 1;
        m.words.assign(m.words.size(), 0);
        for (int i = 0; i < int(m.words.size()) * 32; ++i) {
            if (i < length ? bool(m.bits[i]) : beyond) {
                m.words[i / 32] |= std::uint32_t(1) << (i % 32);
            }
        }
        // Starts from -1 to length + 1 include one below the string and two that leave nothing to
        // search.
        for (int begin = -1; begin <= length + 1; ++begin) {
            int first1 = -1, first0 = -1;
            for (int i = std::max(begin, 0); i < length; ++i) {
                if (first1 < 0 && m.bits[i]) first1 = i;
                if (first0 < 0 && !m.bits[i]) first0 = i;
            }
            const std::uint32_t *a = m.words.data();
            EXPECT_EQ(first1, Util::find1AtMinIndexFrom(a, length, begin));
            EXPECT_EQ(first0, Util::find0AtMinIndex(a, length, begin));
            if (begin >= -1) {
                int after1 = -1, after0 = -1;
                for (int i = begin + 1; i < length; ++i) {
                    if (after1 < 0 && m.bits[i]) after1 = i;
                    if (after0 < 0 && !m.bits[i]) after0 = i;
                }
                EXPECT_EQ(after1, Util::find1AtMinIndexAfter(a, length, begin));
                EXPECT_EQ(after0, Util::find0AtMinIndexAfter(a, length, begin));
            }
        }
        int any1 = -1;
        for (int i = 0; i < length && any1 < 0; ++i) {
            if (m.bits[i]) any1 = i;
        }
        EXPECT_EQ(any1, Util::find1AtMinIndex(m.words.data(), length));

        // Index -1 must give -1. The upper limit is length - 1 because this search takes no length
        // and would count the filler bits.
        for (int index = -1; index < length; ++index) {
            int atOrBelow = -1;
            for (int i = index; i >= 0 && atOrBelow < 0; --i) {
                if (!m.bits[i]) atOrBelow = i;
            }
            EXPECT_EQ(atOrBelow,
                      Util::find0AtMaxIndexAtOrBelow(m.words.data(), index))
                << index;
            // Strictly below index + 1 means the same as at or below index, so one scan serves
            // both functions.
            EXPECT_EQ(atOrBelow, Util::find0AtMaxIndexBelow(m.words.data(),
                                                            index + 1))
                << index;
        }
    }
}

TEST(BitstringUtilTest, EmptyLengthsFindNothing)
{
    const std::uint32_t a[1] = {0x5u};
    // Bit 0 is set, yet a length of 0 must hide it.
    EXPECT_EQ(-1, Util::find1AtMinIndex(a, 0));
    EXPECT_EQ(-1, Util::find0AtMinIndex(a, 0, 0));
    EXPECT_EQ(-1, Util::find0AtMaxIndexBelow(a, 0));
    // 0x5 is binary 101, so bit 1 is the highest 0 below index 2.
    EXPECT_EQ(1, Util::find0AtMaxIndexBelow(a, 2));
    // Bit 2 is set, but the search starts after it, at 3, which is already the length.
    EXPECT_EQ(-1, Util::find1AtMinIndexAfter(a, 3, 2));
}

TEST(BitstringUtilTest, WordOperations)
{
    std::uint32_t w = 0xFFFFFFFFu;
    Util::setBits(&w, 4, 0x5, 4);
    // Bits 4 to 7 go from 1111 to 0101, which turns that hex digit from F into 5.
    EXPECT_EQ(0xFFFFFF5Fu, w);
    Util::setBits(&w, 0, 0xFFFFFFFFu, 32);
    EXPECT_EQ(0xFFFFFFFFu, w);
    Util::clearBits(&w, 28, 4);
    EXPECT_EQ(0x0FFFFFFFu, w);
    Util::setBits(&w, 4, 0xF0, 4);   // only the low 4 bits of the value
    EXPECT_EQ(0x0FFFFF0Fu, w);

    EXPECT_TRUE(Util::areBitsEqual(0x0F0u, 0xFF0u, 4, 4));
    // The words first differ at bit 8. Width 4 from bit 4 stops at bit 7, and width 5 takes in bit
    // 8.
    EXPECT_FALSE(Util::areBitsEqual(0x0F0u, 0xFF0u, 4, 5));
    EXPECT_TRUE(Util::areBitsEqual(1u, 2u, 5, 0));

    std::uint32_t a[2] = {0, 0};
    Util::setBitsSpanning(a, 28, 0xABCDEF12u, 32);
    // The lowest hex digit, 2, fills bits 28 to 31 of word 0; the other seven digits move into
    // word 1.
    EXPECT_EQ(0x20000000u, a[0]);
    EXPECT_EQ(0x0ABCDEF1u, a[1]);
    EXPECT_EQ(0xABCDEF12u, Util::getBitsSpanning(a, 28, 32));
    EXPECT_EQ(0x2u, Util::getBitsSpanning(a, 28, 4));
    EXPECT_EQ(0x12u, Util::getBitsSpanning(a, 28, 8));
    Util::setBitsSpanning(a, 30, 0, 4);
    // Bits 30 to 33 are cleared. The 2 in the top digit is bit 29, so word 0 keeps its value and
    // only bit 0 of word 1 changes.
    EXPECT_EQ(0x20000000u, a[0]);
    EXPECT_EQ(0x0ABCDEF0u, a[1]);
}

TEST(BitstringUtilTest, BitFunctions)
{
    EXPECT_EQ(-1, Util::highestSetBit(0));
    EXPECT_EQ(31, Util::highestSetBit(0x80000000u));
    EXPECT_EQ(0, Util::highestSetBit(1));
    EXPECT_EQ(4, Util::highestSetBit(0x1Fu));
    EXPECT_EQ(-1, Util::highestSetBit64(0));
    EXPECT_EQ(63, Util::highestSetBit64(std::uint64_t(1) << 63));
    EXPECT_EQ(40, Util::highestSetBit64((std::uint64_t(1) << 40) | 7));
    // For 0 this function gives the word size, whereas the highest-bit functions give -1.
    EXPECT_EQ(32, Util::lowestSetBit(0));
    EXPECT_EQ(0, Util::lowestSetBit(0xFFu));
    EXPECT_EQ(31, Util::lowestSetBit(0x80000000u));
    EXPECT_EQ(64, Util::numBitsSet64(~std::uint64_t(0)));
    // The set bits are 63, 32 and 0.
    EXPECT_EQ(3, Util::numBitsSet64(0x8000000100000001ULL));
}

}  // close unnamed namespace
