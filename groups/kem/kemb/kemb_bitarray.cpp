/*
 * Keeps a string of bits in a vector of 32-bit words and leaves the moving of bits to
 * BitstringUtil. The vector has exactly as many words as the length needs. Insertion relies on the
 * bits above the length being 0 and removal restores that, so every edit must keep words and
 * length in step.
 */
#include <kemb_bitarray.h>

#include <kemb_bitstringutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

namespace kemb {

BitArray::BitArray(kyrma::Allocator *basicAllocator)
: d_words(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_length(0)
{
}

BitArray::BitArray(const BitArray &original, kyrma::Allocator *basicAllocator)
: d_words(original.d_words, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_length(original.d_length)
{
}

// The vector's move takes its allocator along, but the int length is merely copied, so the source
// is reset by hand.
BitArray::BitArray(BitArray &&original) noexcept
: d_words(std::move(original.d_words))
, d_length(original.d_length)
{
    original.d_words.clear();
    original.d_length = 0;
}

BitArray &BitArray::operator=(const BitArray &rhs)
{
    if (this != &rhs) {
        d_words  = rhs.d_words;
        d_length = rhs.d_length;
    }
    return *this;
}

BitArray &BitArray::operator=(BitArray &&rhs)
{
    if (this != &rhs) {
        // With different allocators the vector copies: still correct.
        d_words  = std::move(rhs.d_words);
        d_length = rhs.d_length;
        // With different allocators the source vector can still hold its words after the move;
        // clearing it matches them to length 0.
        rhs.d_words.clear();
        rhs.d_length = 0;
    }
    return *this;
}

bool BitArray::get(int index) const
{
    KYRS_ASSERT(0 <= index && index < d_length);
    return BitstringUtil::get(d_words.data(), index);
}

void BitArray::assign(int index, bool value, int count)
{
    // Subtracting avoids the int overflow that index + count could cause.
    KYRS_ASSERT(0 <= index && 0 <= count && index <= d_length - count);
    BitstringUtil::assign(d_words.data(), index, value, count);
}

void BitArray::insert(int index, int count)
{
    KYRS_ASSERT(0 <= index && index <= d_length && 0 <= count);
    if (count <= 0) {
        return;
    }
    const int oldLength = d_length;
    // New words come in as 0, and the bits above the old length already
    // are 0, so an insertion at the end needs nothing more.
    d_words.resize(wordsFor(oldLength + count), 0);
    d_length = oldLength + count;
    if (index != oldLength) {
        // Source and target overlap with the target higher, hence the backward copy. Inserting 3
        // at 0 into 30 bits moves bits 0-29 to 3-32, and then the stale bits 0-2 are cleared.
        BitstringUtil::copyBackward(d_words.data(), index + count,
                                    d_words.data(), index,
                                    oldLength - index);
        BitstringUtil::assign(d_words.data(), index, false, count);
    }
}

void BitArray::remove(int index, int count)
{
    KYRS_ASSERT(0 <= index && 0 <= count && index <= d_length - count);
    if (count <= 0) {
        return;
    }
    // With length 10, removing 3 bits at 2 moves bits 5-9 to 2-6, clears 7-9 and leaves length 7.
    BitstringUtil::copy(d_words.data(), index,
                        d_words.data(), index + count,
                        d_length - index - count);
    // Keep the bits above the new length 0.
    BitstringUtil::assign(d_words.data(), d_length - count, false, count);
    d_length -= count;
    d_words.resize(wordsFor(d_length));
}

kyrma::Allocator *BitArray::allocator() const
{
    return static_cast<kyrma::Allocator *>(
        d_words.get_allocator().resource());
}

bool operator==(const BitArray &lhs, const BitArray &rhs)
{
    // Comparing lengths first keeps areEqual from reading beyond the shorter array.
    return lhs.d_length == rhs.d_length
        && BitstringUtil::areEqual(lhs.d_words.data(), rhs.d_words.data(),
                                   lhs.d_length);
}

}  // namespace kemb
