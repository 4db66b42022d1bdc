#ifndef INCLUDED_KYRH_SPOOKYHASHER
#define INCLUDED_KYRH_SPOOKYHASHER

// The 128-bit SpookyHash (version 2) of a byte stream, fed in pieces:
// seeded with two 64-bit words, `append` adds bytes, `finalize` gives two
// 64-bit words.  The result depends only on the concatenated bytes, never on
// how they were cut into `append` calls.  Streams below 192 bytes in total
// take the algorithm's short path; longer ones its block path.  The words
// are read in the machine's (little-endian) byte order, as the algorithm
// defines them on the platforms it was written for.
//
// A value type: copy it to hash two continuations of one prefix.  Not
// thread-safe; one hasher per thread.
//
//   kyrh::SpookyHasher hasher(1, 2);
//   hasher.append(text.data(), text.size());
//   std::uint64_t h1, h2;  hasher.finalize(&h1, &h2);

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyrh {

class SpookyHasher {
  public:
    // A hasher with the seeds `seed1` and `seed2` and no bytes yet.
    SpookyHasher(std::uint64_t seed1, std::uint64_t seed2);

    // Adds the `length` bytes at `data` (null only when `length` is 0).
    void append(const void *data, std::size_t length)
    {
        // A piece that does not complete the open word (a datum's small
        // fields) only joins that word, inline.
        const std::size_t used = d_length % 8;
        if (used + length < 8) {
            d_tail |= loadPartial(static_cast<const unsigned char *>(data),
                                  length)
                      << (8 * used);
            d_length += length;
            return;
        }
        appendWords(data, length);
    }

    // Adds the `headSize` low bytes of `head`, the `length` bytes at `data`
    // and the `tailSize` low bytes of `tail` (sizes at most 8): the same as
    // three appends, in one call, for a field between two small ones.
    void appendFramed(std::uint64_t head,
                      std::size_t   headSize,
                      const void   *data,
                      std::size_t   length,
                      std::uint64_t tail,
                      std::size_t   tailSize);

    // The two words of the hash of every byte appended so far.  The hasher
    // is unchanged: more bytes may follow and `finalize` be called again.
    void finalize(std::uint64_t *hash1, std::uint64_t *hash2) const;

    // The two words of the hash of the `length` bytes at `data` with the
    // seeds `*hash1` and `*hash2`, in one call.
    static void hash128(const void    *data,
                        std::size_t    length,
                        std::uint64_t *hash1,
                        std::uint64_t *hash2);

  private:
    // The `length` (< 8) bytes at `p` as the low bytes of a word, read
    // without touching a byte beyond them.
    static std::uint64_t loadPartial(const unsigned char *p, std::size_t length)
    {
        if (length >= 4) {
            std::uint32_t low;
            std::uint32_t high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + length - 4, 4);
            return low | (std::uint64_t(high) << (8 * (length - 4)));
        }
        if (length == 0) {
            return 0;
        }
        return p[0] | (std::uint64_t(p[length / 2]) << (8 * (length / 2)))
               | (std::uint64_t(p[length - 1]) << (8 * (length - 1)));
    }

    // `append` of a piece that completes the open word.
    void appendWords(const void *data, std::size_t length);

    // `appendWords` once the stream has reached the block path: `first` is
    // stream word `word`, and `count` more words follow at `p`.
    void appendBlocks(std::size_t          word,
                      std::uint64_t        first,
                      const unsigned char *p,
                      std::size_t          count);

    static constexpr std::size_t k_BLOCK_WORDS  = 12;                 // 96 bytes
    static constexpr std::size_t k_BUFFER_WORDS = 2 * k_BLOCK_WORDS; // 192 bytes

    // The complete words not yet mixed: every word of a stream below 192
    // bytes, else those after the last whole block (fewer than 12).  A word
    // is copied whole from a piece or merged in a register and stored once,
    // never put together from smaller stores: reading such a word back
    // waits until those stores reach the cache.
    std::uint64_t d_words[k_BUFFER_WORDS];
    // The internal state (the two seeds until 192 bytes have come).
    std::uint64_t d_state[k_BLOCK_WORDS];
    // Bytes appended in all.
    std::size_t   d_length;
    // The last `d_length % 8` bytes, in the low bytes; the rest zero.
    std::uint64_t d_tail;
};

}  // namespace kyrh

#endif
