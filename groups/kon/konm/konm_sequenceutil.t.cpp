/*
 * Checks the null-bit functions by writing bit arrays as '0'/'1' texts, running one operation and
 * comparing the resulting text. The insert and remove cases are tables walked by a loop, and the
 * word count, vector growth and allocator swap have direct checks.
 */
#include <konm_sequenceutil.h>

#include <kemb_bitstringutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The first `length` bits of `bits` as '0'/'1' characters, bit 0 first.
std::string text(const std::uint32_t *bits, int length)
{
    std::string result;
    for (int i = 0; i < length; ++i) {
        result += kemb::BitstringUtil::get(bits, i) ? '1' : '0';
    }
    return result;
}

// Bits 0..n-1 from a '0'/'1' text into a zeroed two-word array.
void load(std::uint32_t *bits, const std::string &pattern)
{
    // Clearing both words first leaves the bits behind the pattern 0. A pattern may have at most
    // 64 characters.
    bits[0] = bits[1] = 0;
    for (int i = 0; i < int(pattern.size()); ++i) {
        kemb::BitstringUtil::assign(bits, i, pattern[i] == '1', 1);
    }
}

TEST(SequenceUtilTest, WordsForAtLeastOne)
{
    // The count is rounded up: 0 gives 31 / 32 = 0, which is raised to 1; 32 gives 63 / 32 = 1; 33
    // gives 64 / 32 = 2.
    EXPECT_EQ(1, konm_SequenceUtil::wordsFor(0));
    EXPECT_EQ(1, konm_SequenceUtil::wordsFor(32));
    EXPECT_EQ(2, konm_SequenceUtil::wordsFor(33));
}

TEST(SequenceUtilTest, InsertAndRemoveMoveTheBitsBehind)
{
    const struct {
        const char *before;
        int         index;
        int         count;
        bool        value;
        const char *after;
    } k_INSERTS[] = {
        {"1011", 0, 2, true, "111011"},
        {"1011", 1, 1, false, "10011"},
        {"1011", 4, 3, true, "1011111"},
        {"", 0, 1, false, "0"},
        // Across a word boundary.
        {"1000000000000000000000000000000101", 1, 2, true,
         "111000000000000000000000000000000101"},
    };
    for (const auto &c : k_INSERTS) {
        std::uint32_t bits[2];
        load(bits, c.before);
        const int length = int(std::string(c.before).size());
        // For "1011" with one 0 inserted at 1, bits 1..3 move to 2..4 and bit 1 is cleared, giving
        // "10011". An index equal to the length moves nothing and only sets the new bits.
        konm_SequenceUtil::insertBits(bits, length, c.index, c.count,
                                      c.value);
        EXPECT_EQ(c.after, text(bits, length + c.count))
            << "insert " << c.count << " at " << c.index << " into "
            << c.before;
    }

    const struct {
        const char *before;
        int         index;
        int         count;
        const char *after;   // the full length: freed bits are cleared
    } k_REMOVES[] = {
        {"111011", 0, 2, "101100"},
        {"10011", 1, 1, "10110"},
        {"1011111", 4, 3, "1011000"},
        {"111000000000000000000000000000000101", 1, 2,
         "100000000000000000000000000000010100"},
    };
    for (const auto &c : k_REMOVES) {
        std::uint32_t bits[2];
        load(bits, c.before);
        const int length = int(std::string(c.before).size());
        konm_SequenceUtil::removeBits(bits, length, c.index, c.count);
        // Comparing over the old length shows the cleared tail too: "10011" less the item at 1
        // becomes "1011" plus a freed 0.
        EXPECT_EQ(c.after, text(bits, length))
            << "remove " << c.count << " at " << c.index << " from "
            << c.before;
    }
}

TEST(SequenceUtilTest, GrowNullBitsNeverShrinks)
{
    kyrma::TestAllocator            ta;
    std::pmr::vector<std::uint32_t> bits(1, 5, &ta);
    // 33 bits need a second word, which must arrive as 0 while the first keeps its 5. The later
    // call for 1 bit needs one word and must leave both.
    konm_SequenceUtil::growNullBits(&bits, 33);
    ASSERT_EQ(2u, bits.size());
    EXPECT_EQ(5u, bits[0]);
    EXPECT_EQ(0u, bits[1]);
    konm_SequenceUtil::growNullBits(&bits, 1);
    EXPECT_EQ(2u, bits.size());
}

TEST(SequenceUtilTest, SwapTakesTheAllocatorsAlong)
{
    kyrma::TestAllocator            ta1, ta2;
    std::pmr::vector<std::uint32_t> a(3, 1, &ta1), b(1, 2, &ta2);
    konm_SequenceUtil::swapWithAllocators(&a, &b);
    EXPECT_EQ(&ta2, a.get_allocator().resource());
    EXPECT_EQ(&ta1, b.get_allocator().resource());
    // Vector equality looks at the elements only, so the expected values can use the default
    // memory resource.
    EXPECT_EQ(std::pmr::vector<std::uint32_t>({2}), a);
    EXPECT_EQ(std::pmr::vector<std::uint32_t>({1, 1, 1}), b);
}

}  // namespace
