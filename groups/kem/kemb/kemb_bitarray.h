#ifndef INCLUDED_KEMB_BITARRAY
#define INCLUDED_KEMB_BITARRAY

// A growable string of bits: a vector of 32-bit words and a length in bits,
// laid out as `kemb::BitstringUtil` expects (bit i is bit i mod 32 of word
// i / 32).  Bits can be opened (as 0s) and closed anywhere, shifting the
// bits above them; bits at or above the length are always 0.
//
// Requires indexes and counts inside the array, as each method states.
// Value semantics; allocates its words from the allocator it was given.
// Thread safety: none; one thread at a time per object.
//
//   kemb::BitArray bits(allocator);
//   bits.insert(0, 40);           // 40 zero bits
//   bits.assign(3, true);  bits.remove(0, 2);  // bit 1 is now set

#include <kyrma_allocator.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kemb {

class BitArray {
  public:
    // An empty array.
    explicit BitArray(kyrma::Allocator *basicAllocator = nullptr);

    BitArray(const BitArray &original,
             kyrma::Allocator *basicAllocator = nullptr);

    // Takes the words and the allocator of `original`, which becomes empty.
    BitArray(BitArray &&original) noexcept;

    BitArray &operator=(const BitArray &rhs);
    BitArray &operator=(BitArray &&rhs);

    // The number of bits.
    int length() const { return d_length; }

    // Bit `index`; requires 0 <= index < length().
    bool get(int index) const;

    // Sets the `count` bits from `index` on to `value`; requires
    // 0 <= index, 0 <= count and index + count <= length().
    void assign(int index, bool value, int count = 1);

    // Opens `count` zero bits at `index`, moving bits index.. up by
    // `count`; requires 0 <= index <= length(), 0 <= count.
    void insert(int index, int count);

    // Closes the `count` bits at `index`, moving the bits above them down;
    // requires 0 <= index, 0 <= count and index + count <= length().
    void remove(int index, int count);

    // The words, `numWords()` == ceil(length() / 32) of them, valid until
    // the next change of length.
    const std::uint32_t *data() const { return d_words.data(); }

    int numWords() const { return int(d_words.size()); }

    // The allocator the words come from.
    kyrma::Allocator *allocator() const;

    friend bool operator==(const BitArray &lhs, const BitArray &rhs);

  private:
    static int wordsFor(int numBits) { return (numBits + 31) >> 5; }

    std::pmr::vector<std::uint32_t> d_words;
    int                             d_length;
};

// Same length and the same bits.
bool operator==(const BitArray &lhs, const BitArray &rhs);

}  // namespace kemb

#endif
