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
        // The common case, a piece that still fits the buffer, inline: a
        // datum's fixed fields then cost a store each.
        if (length + d_remainder < k_BUFFER_SIZE) {
            if (length) {
                std::memcpy(reinterpret_cast<unsigned char *>(d_data) + d_remainder,
                            data, length);
            }
            d_length += length;
            d_remainder += length;
            return;
        }
        appendBlocks(data, length);
    }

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
    // `append` of a piece that fills the buffer: mixes whole blocks.
    void appendBlocks(const void *data, std::size_t length);

    static constexpr int         k_NUM_VARS   = 12;
    static constexpr std::size_t k_BLOCK_SIZE = k_NUM_VARS * 8;   // 96
    static constexpr std::size_t k_BUFFER_SIZE = 2 * k_BLOCK_SIZE; // 192

    // Bytes not yet mixed: up to two blocks.
    std::uint64_t d_data[2 * k_NUM_VARS];
    // The internal state (the two seeds until 192 bytes have come).
    std::uint64_t d_state[k_NUM_VARS];
    // Bytes appended in all.
    std::size_t   d_length;
    // Bytes held in `d_data`.
    std::size_t   d_remainder;
};

}  // namespace kyrh

#endif
