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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyrh {

class SpookyHasher {
  public:
    // A hasher with the seeds `seed1` and `seed2` and no bytes yet.  Only
    // the seeds and the count are set: the rest is written before it is
    // read (clearing it cost more than a short hash).
    SpookyHasher(std::uint64_t seed1, std::uint64_t seed2)
    : d_length(0)
    , d_tail(0)
    {
        d_state[0] = seed1;
        d_state[1] = seed2;
    }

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
    [[gnu::always_inline]] void appendFramed(std::uint64_t head,
                                             std::size_t   headSize,
                                             const void   *data,
                                             std::size_t   length,
                                             std::uint64_t tail,
                                             std::size_t   tailSize)
    {
        if (d_length + headSize + length + tailSize >= k_BUFFER_WORDS * 8) {
            appendFramedBlocks(head, headSize, data, length, tail, tailSize);
            return;
        }
        // A short stream, inline: the count and the open word stay in
        // registers across the three pieces.
        std::size_t   at   = d_length;
        std::uint64_t open = d_tail;
        putSmall(d_words + at / 8, at, open, lowBytes(head, headSize),
                 headSize);
        putBytes(d_words, at, open, static_cast<const unsigned char *>(data),
                 length);
        putSmall(d_words + at / 8, at, open, lowBytes(tail, tailSize),
                 tailSize);
        d_length = at;
        d_tail   = open;
    }

    // The two words of the hash of every byte appended so far.  The hasher
    // is unchanged: more bytes may follow and `finalize` be called again.
    [[gnu::always_inline]] void finalize(std::uint64_t *hash1,
                                         std::uint64_t *hash2) const
    {
        if (d_length < k_BUFFER_WORDS * 8) {
            // Inline, so that a datum's hash is one run of code from the
            // seeds to the result; each word is read where it was stored.
            const std::uint64_t *words = d_words;
            shortPath(d_state[0], d_state[1], d_length,
                      [words](std::size_t i) { return words[i]; }, d_tail,
                      hash1, hash2);
            return;
        }
        finalizeBlocks(hash1, hash2);
    }

    // The two words of the hash of the `length` bytes at `data` with the
    // seeds `*hash1` and `*hash2`, in one call.
    static void hash128(const void    *data,
                        std::size_t    length,
                        std::uint64_t *hash1,
                        std::uint64_t *hash2);

  private:
    static_assert(std::endian::native == std::endian::little,
                  "a word's low bytes are its first bytes in memory");

    static constexpr std::uint64_t k_CONST = 0xdeadbeefdeadbeefULL;

    static std::uint64_t rot(std::uint64_t x, int k)
    {
        return (x << k) | (x >> (64 - k));
    }

    static std::uint64_t load64(const unsigned char *p)
    {
        std::uint64_t value;
        std::memcpy(&value, p, 8);
        return value;
    }

    // The `length` (< 8) bytes at `p` as the low bytes of a word, read
    // without touching a byte beyond them.
    [[gnu::always_inline]] static std::uint64_t loadPartial(const unsigned char *p, std::size_t length)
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

    // The `size` (at most 8) low bytes of `value`, zero above them.
    static std::uint64_t lowBytes(std::uint64_t value, std::size_t size)
    {
        return size == 8 ? value
                         : value & ((std::uint64_t(1) << (8 * size)) - 1);
    }

    // Copies the `count` words at `from` to `to`, one whole-word store each:
    // a word read back soon after is then taken from that one store.  The
    // empty asm keeps the compiler from merging the words into vectors.
    [[gnu::always_inline]] static void copyWords(std::uint64_t       *to,
                          const unsigned char *from,
                          std::size_t          count)
    {
#pragma GCC unroll 4
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t word = load64(from + 8 * i);
            asm("" : "+r"(word));
            to[i] = word;
        }
    }

    // Adds the `length` bytes at `p` to a stream below 192 bytes that has
    // `at` bytes: its whole words in `words`, the last `at % 8` bytes in
    // `open`.
    [[gnu::always_inline]] static void putBytes(std::uint64_t       *words,
                         std::size_t         &at,
                         std::uint64_t       &open,
                         const unsigned char *p,
                         std::size_t          length)
    {
        const std::size_t used = at % 8;
        std::size_t       word = at / 8;
        at += length;
        if (used + length < 8) {
            open |= loadPartial(p, length) << (8 * used);
            return;
        }
        if (used != 0) {
            // Completes the open word: its bytes so far, then the first of
            // the piece.
            const std::size_t fill = 8 - used;
            words[word++] = open | (loadPartial(p, fill) << (8 * used));
            p += fill;
            length -= fill;
        }
        const std::size_t count = length / 8;
        copyWords(words + word, p, count);
        open = loadPartial(p + 8 * count, length % 8);
    }

    // Adds the `size` (at most 8) low bytes of `value`, zero above them, to
    // a stream of `at` bytes whose last `at % 8` are in `open`: the word
    // they complete, if any, goes to `slot`.
    [[gnu::always_inline]] static void putSmall(std::uint64_t *slot,
                                                std::size_t   &at,
                                                std::uint64_t &open,
                                                std::uint64_t  value,
                                                std::size_t    size)
    {
        const std::size_t used = at % 8;
        open |= value << (8 * used);
        if (used + size >= 8) {
            *slot = open;
            // The bytes of `value` beyond the completed word (none when
            // `used` is 0: the shift would be 64).
            open = used ? value >> (64 - 8 * used) : 0;
        }
        at += size;
    }

    [[gnu::always_inline]] static void shortMix(std::uint64_t &h0, std::uint64_t &h1,
                         std::uint64_t &h2, std::uint64_t &h3)
    {
        h2 = rot(h2, 50);  h2 += h3;  h0 ^= h2;
        h3 = rot(h3, 52);  h3 += h0;  h1 ^= h3;
        h0 = rot(h0, 30);  h0 += h1;  h2 ^= h0;
        h1 = rot(h1, 41);  h1 += h2;  h3 ^= h1;
        h2 = rot(h2, 54);  h2 += h3;  h0 ^= h2;
        h3 = rot(h3, 48);  h3 += h0;  h1 ^= h3;
        h0 = rot(h0, 38);  h0 += h1;  h2 ^= h0;
        h1 = rot(h1, 37);  h1 += h2;  h3 ^= h1;
        h2 = rot(h2, 62);  h2 += h3;  h0 ^= h2;
        h3 = rot(h3, 34);  h3 += h0;  h1 ^= h3;
        h0 = rot(h0, 5);   h0 += h1;  h2 ^= h0;
        h1 = rot(h1, 36);  h1 += h2;  h3 ^= h1;
    }

    [[gnu::always_inline]] static void shortEnd(std::uint64_t &h0, std::uint64_t &h1,
                         std::uint64_t &h2, std::uint64_t &h3)
    {
        h3 ^= h2;  h2 = rot(h2, 15);  h3 += h2;
        h0 ^= h3;  h3 = rot(h3, 52);  h0 += h3;
        h1 ^= h0;  h0 = rot(h0, 26);  h1 += h0;
        h2 ^= h1;  h1 = rot(h1, 51);  h2 += h1;
        h3 ^= h2;  h2 = rot(h2, 28);  h3 += h2;
        h0 ^= h3;  h3 = rot(h3, 9);   h0 += h3;
        h1 ^= h0;  h0 = rot(h0, 47);  h1 += h0;
        h2 ^= h1;  h1 = rot(h1, 54);  h2 += h1;
        h3 ^= h2;  h2 = rot(h2, 32);  h3 += h2;
        h0 ^= h3;  h3 = rot(h3, 25);  h0 += h3;
        h1 ^= h0;  h0 = rot(h0, 63);  h1 += h0;
    }

    // The short path over a stream of `length` (< 192) bytes with the seeds
    // `a` and `b`: `word(i)` is its whole word `i`, `open` the bytes after
    // its last whole word (zero above them).
    template <class WORD>
    [[gnu::always_inline]] static void shortPath(std::uint64_t  a,
                                                 std::uint64_t  b,
                                                 std::size_t    length,
                                                 WORD           word,
                                                 std::uint64_t  open,
                                                 std::uint64_t *hash1,
                                                 std::uint64_t *hash2)
    {
        std::uint64_t c         = k_CONST;
        std::uint64_t d         = k_CONST;
        std::size_t   remainder = length % 32;
        std::size_t   i         = 0;
        for (; i < length / 32 * 4; i += 4) {
            c += word(i);
            d += word(i + 1);
            shortMix(a, b, c, d);
            a += word(i + 2);
            b += word(i + 3);
        }
        if (remainder >= 16) {
            c += word(i);
            d += word(i + 1);
            shortMix(a, b, c, d);
            i += 2;
            remainder -= 16;
        }
        // The remainder (< 16 bytes) and the length.
        d += std::uint64_t(length) << 56;
        if (remainder == 0) {
            c += k_CONST;
            d += k_CONST;
        }
        else if (remainder >= 8) {
            c += word(i);
            d += open;
        }
        else {
            c += open;
        }
        shortEnd(a, b, c, d);
        *hash1 = a;
        *hash2 = b;
    }

    // `append` of a piece that completes the open word.
    void appendWords(const void *data, std::size_t length);

    // Adds the `size` (at most 8) low bytes of `value`, zero above them,
    // without a copy in memory unless they complete a block or take the
    // stream to the block path.
    void appendSmall(std::uint64_t value, std::size_t size);

    // `appendFramed` of pieces that take the stream to the block path.
    void appendFramedBlocks(std::uint64_t head,
                            std::size_t   headSize,
                            const void   *data,
                            std::size_t   length,
                            std::uint64_t tail,
                            std::size_t   tailSize);

    // `appendWords` once the stream has reached the block path: `first` is
    // stream word `word`, and `count` more words follow at `p`.
    void appendBlocks(std::size_t          word,
                      std::uint64_t        first,
                      const unsigned char *p,
                      std::size_t          count);

    // The twelve-word state of the block path.
    struct State;

    // `finalize` of a stream on the block path.
    void finalizeBlocks(std::uint64_t *hash1, std::uint64_t *hash2) const;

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
