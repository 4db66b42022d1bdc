/*
 * Reads, writes, compares, copies and searches runs of bits packed into 32-bit words, taking whole
 * words at a time and masking the partial words at the ends. The searches for the smallest index
 * share one helper, which finds 0s by inverting each word and looking for 1s. Both copies move
 * their bits through getBitsSpanning and setBitsSpanning, which join or split a field that crosses
 * two words. Masks keep the bits outside a written range unchanged, and no call leaves state for
 * the next.
 */
#include <kemb_bitstringutil.h>

#include <kyrs_assert.h>

#include <algorithm>

namespace kemb {

namespace {

const std::uint32_t k_ALL_ONES = ~std::uint32_t(0);

// The smallest index in [begin, length) whose bit equals `one`, or -1.
// `flip` is all ones when searching for 0s, so that the wanted bits are 1s
// in `word ^ flip`.
int findMin(const std::uint32_t *array,
            int                  length,
            int                  begin,
            std::uint32_t        flip)
{
    // A negative start counts as 0; shifted as it is, it would give a negative word index.
    if (begin < 0) {
        begin = 0;
    }
    // This also covers length 0 before any word is read.
    if (begin >= length) {
        return -1;
    }
    // Using length - 1 keeps a multiple of 32 inside the array: length 64 gives last word 1, not
    // 2.
    const int     lastWord = (length - 1) >> 5;
    int           w        = begin >> 5;
    // Only the first word loses the bits below begin. For begin 37 that is word 1 with its bits 0
    // to 4 cleared, which are indexes 32 to 36.
    std::uint32_t word     = (array[w] ^ flip) & (k_ALL_ONES << (begin & 31));
    while (true) {
        // The last word is handled before the general hit test, because bits at or past length may
        // hold anything and must not count. With length 40 the last word is 1 and lowMask(40 - 32)
        // keeps its low 8 bits.
        if (w == lastWord) {
            word &= BitstringUtil::lowMask(length - (w << 5));
            return word ? (w << 5) + BitstringUtil::lowestSetBit(word) : -1;
        }
        if (word) {
            return (w << 5) + BitstringUtil::lowestSetBit(word);
        }
        word = array[++w] ^ flip;
    }
}

}  // close unnamed namespace

void BitstringUtil::assign(std::uint32_t *array,
                           int            index,
                           bool           value,
                           int            count)
{
    KYRS_ASSERT(index >= 0);
    KYRS_ASSERT(count >= 0);
    // Returning here keeps a zero count from touching array[w], which may lie past the end, as
    // with index 64 in a two-word array.
    if (count <= 0) {
        return;
    }
    const std::uint32_t fill   = value ? k_ALL_ONES : 0;
    int                 w      = index >> 5;
    const int           offset = index & 31;
    // A run inside one word needs a mask bounded at both ends: index 5 with count 3 gives 7 << 5,
    // or 0xE0. The code below would fill everything up to bit 31.
    if (offset + count <= 32) {
        const std::uint32_t mask = lowMask(count) << offset;
        array[w] = (array[w] & ~mask) | (fill & mask);
        return;
    }
    // Partial first word, whole words, partial last word.
    const std::uint32_t firstMask = k_ALL_ONES << offset;
    // The run goes past this word, so all bits from offset up belong to it. Index 5 with count 70
    // writes 27 bits here and leaves 43: one whole word, then 11 bits.
    array[w] = (array[w] & ~firstMask) | (fill & firstMask);
    count -= 32 - offset;
    ++w;
    for (; count >= 32; count -= 32) {
        array[w++] = fill;
    }
    // When the run ends on a word boundary, array[w] is no longer part of it and must not be read.
    if (count) {
        const std::uint32_t lastMask = lowMask(count);
        array[w] = (array[w] & ~lastMask) | (fill & lastMask);
    }
}

bool BitstringUtil::areEqual(const std::uint32_t *lhs,
                             const std::uint32_t *rhs,
                             int                  count)
{
    KYRS_ASSERT(count >= 0);
    const int fullWords = count >> 5;
    for (int w = 0; w < fullWords; ++w) {
        if (lhs[w] != rhs[w]) {
            return false;
        }
    }
    const int rest = count & 31;
    // The XOR has a 1 wherever the strings differ, and the mask ignores differences past count.
    // With count 64 the rest is 0 and word 2 is not read.
    return !rest || !((lhs[fullWords] ^ rhs[fullWords]) & lowMask(rest));
}

bool BitstringUtil::isAny0(const std::uint32_t *array, int count)
{
    KYRS_ASSERT(count >= 0);
    const int fullWords = count >> 5;
    for (int w = 0; w < fullWords; ++w) {
        if (array[w] != k_ALL_ONES) {
            return true;
        }
    }
    const int rest = count & 31;
    return rest && (~array[fullWords] & lowMask(rest));
}

void BitstringUtil::copy(std::uint32_t       *dst,
                         int                  dstIndex,
                         const std::uint32_t *src,
                         int                  srcIndex,
                         int                  count)
{
    KYRS_ASSERT(dstIndex >= 0 && srcIndex >= 0 && count >= 0);
    // Each step reads its source bits before writing, and with the
    // destination below the source no write reaches a bit still to be read.
    int done      = 0;
    // The destination is aligned first so that the main loop can store whole words without
    // merging. dstIndex 30 with count 40 moves 2 bits, then 32 into word 1, then 6 into word 2.
    // The source may stay unaligned.
    const int off = dstIndex & 31;
    if (off && count > 0) {
        // A short copy can end before the word boundary; done then equals count and the later
        // steps do nothing.
        const int n = std::min(count, 32 - off);
        setBitsSpanning(dst, dstIndex, getBitsSpanning(src, srcIndex, n), n);
        done = n;
    }
    for (; count - done >= 32; done += 32) {
        dst[(dstIndex + done) >> 5] = getBitsSpanning(src, srcIndex + done, 32);
    }
    if (done < count) {
        const int n = count - done;
        setBitsSpanning(dst,
                        dstIndex + done,
                        getBitsSpanning(src, srcIndex + done, n),
                        n);
    }
}

void BitstringUtil::copyBackward(std::uint32_t       *dst,
                                 int                  dstIndex,
                                 const std::uint32_t *src,
                                 int                  srcIndex,
                                 int                  count)
{
    KYRS_ASSERT(dstIndex >= 0 && srcIndex >= 0 && count >= 0);
    // Mirror image of `copy`: the partial top word first, then whole words
    // downwards, then the partial bottom word.
    int       remaining = count;
    // Here the end of the destination is aligned, not its start. dstIndex 30 with count 40 ends at
    // 70, so 6 bits go to word 2, 32 to word 1 and the last 2 to the top of word 0.
    const int endOffset = (dstIndex + count) & 31;
    if (endOffset && remaining > 0) {
        // The run may start above bit 0 of this word: dstIndex 4 with count 3 ends at offset 7,
        // yet only 3 bits are to be moved.
        const int n = std::min(remaining, endOffset);
        remaining -= n;
        setBitsSpanning(dst,
                        dstIndex + remaining,
                        getBitsSpanning(src, srcIndex + remaining, n),
                        n);
    }
    for (; remaining >= 32; remaining -= 32) {
        dst[(dstIndex + remaining - 32) >> 5] =
            getBitsSpanning(src, srcIndex + remaining - 32, 32);
    }
    if (remaining > 0) {
        setBitsSpanning(dst,
                        dstIndex,
                        getBitsSpanning(src, srcIndex, remaining),
                        remaining);
    }
}

int BitstringUtil::find0AtMaxIndexAtOrBelow(const std::uint32_t *array,
                                            int                  index)
{
    if (index < 0) {
        return -1;
    }
    int           w    = index >> 5;
    // Inverted, the 0s become 1s, and bits above index are masked off. The + 1 keeps index itself;
    // index 31 keeps the whole word.
    std::uint32_t word = ~array[w] & lowMask((index & 31) + 1);
    while (!word) {
        if (--w < 0) {
            return -1;
        }
        word = ~array[w];
    }
    return (w << 5) + highestSetBit(word);
}

int BitstringUtil::find0AtMaxIndexBelow(const std::uint32_t *array, int index)
{
    // Index 0 becomes -1, which yields -1 without a read of the array.
    return find0AtMaxIndexAtOrBelow(array, index - 1);
}

int BitstringUtil::find0AtMinIndex(const std::uint32_t *array,
                                   int                  length,
                                   int                  begin)
{
    return findMin(array, length, begin, k_ALL_ONES);
}

int BitstringUtil::find0AtMinIndexAfter(const std::uint32_t *array,
                                        int                  length,
                                        int                  begin)
{
    return findMin(array, length, begin + 1, k_ALL_ONES);
}

int BitstringUtil::find1AtMinIndex(const std::uint32_t *array, int length)
{
    return findMin(array, length, 0, 0);
}

int BitstringUtil::find1AtMinIndexFrom(const std::uint32_t *array,
                                       int                  length,
                                       int                  begin)
{
    return findMin(array, length, begin, 0);
}

int BitstringUtil::find1AtMinIndexAfter(const std::uint32_t *array,
                                        int                  length,
                                        int                  begin)
{
    return findMin(array, length, begin + 1, 0);
}

void BitstringUtil::setBits(std::uint32_t *word,
                            int            offset,
                            std::uint32_t  value,
                            int            numBits)
{
    KYRS_ASSERT(offset >= 0 && numBits >= 0 && offset + numBits <= 32);
    // The shift is made in 64 bits because offset 32 with numBits 0 is allowed, and shifting a
    // 32-bit value by 32 is undefined. The mask then comes out as 0 and the word keeps its value.
    const std::uint32_t mask = std::uint32_t(
        std::uint64_t(lowMask(numBits)) << offset);
    *word = (*word & ~mask) | ((value << (offset & 31)) & mask);
}

void BitstringUtil::setBitsSpanning(std::uint32_t *array,
                                    int            index,
                                    std::uint32_t  value,
                                    int            numBits)
{
    KYRS_ASSERT(index >= 0 && numBits >= 0 && numBits <= 32);
    const int           w      = index >> 5;
    const int           offset = index & 31;
    // A 32-bit field at offset 31 ends at bit 63, so 64 bits hold every field. The low half
    // belongs to word w, the high half to word w + 1.
    const std::uint64_t mask   = std::uint64_t(lowMask(numBits)) << offset;
    const std::uint64_t bits   = std::uint64_t(value) << offset & mask;
    array[w] = (array[w] & ~std::uint32_t(mask)) | std::uint32_t(bits);
    if (offset + numBits > 32) {
        array[w + 1] = (array[w + 1] & ~std::uint32_t(mask >> 32))
                     | std::uint32_t(bits >> 32);
    }
}

std::uint32_t BitstringUtil::getBitsSpanning(const std::uint32_t *array,
                                             int                  index,
                                             int                  numBits)
{
    KYRS_ASSERT(index >= 0 && numBits >= 0 && numBits <= 32);
    const int     w      = index >> 5;
    const int     offset = index & 31;
    std::uint64_t bits   = array[w] >> offset;
    // A field that crosses has an offset of at least 1, so the shift below is at most 31. For
    // index 28 and 32 bits, the top 4 bits of the first word land at the bottom and the next word
    // follows from bit 4.
    if (offset + numBits > 32) {
        // Only read the next word when the field reaches into it.
        bits |= std::uint64_t(array[w + 1]) << (32 - offset);
    }
    return std::uint32_t(bits) & lowMask(numBits);
}

void BitstringUtil::clearBits(std::uint32_t *word, int offset, int numBits)
{
    setBits(word, offset, 0, numBits);
}

bool BitstringUtil::areBitsEqual(std::uint32_t lhs,
                                 std::uint32_t rhs,
                                 int           offset,
                                 int           numBits)
{
    KYRS_ASSERT(offset >= 0 && numBits >= 0 && offset + numBits <= 32);
    const std::uint32_t mask = std::uint32_t(
        std::uint64_t(lowMask(numBits)) << offset);
    return !((lhs ^ rhs) & mask);
}

}  // namespace kemb
