#include <kyrh_spookyhasher.h>

#include <cstring>

namespace kyrh {
namespace {

// Copies the twelve state words one whole-word load and store each: the
// state is read back soon after it is written, and a wider read of words
// written one by one waits until they reach the cache.  The empty asm keeps
// the compiler from merging the words into vectors.
inline void copyState(std::uint64_t *to, const std::uint64_t *from)
{
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) {
        std::uint64_t word = from[i];
        asm("" : "+r"(word));
        to[i] = word;
    }
}

}  // namespace

struct SpookyHasher::State {
    std::uint64_t h[12];

    void start(std::uint64_t seed1, std::uint64_t seed2)
    {
        for (int i = 0; i < 12; i += 3) {
            h[i]     = seed1;
            h[i + 1] = seed2;
            h[i + 2] = k_CONST;
        }
    }

    // Mixes one 96-byte block in.  Unrolled in full, so that every index
    // and rotation is a constant and the state stays in registers.
    void mix(const unsigned char *block)
    {
        mixWords([block](int i) { return load64(block + 8 * i); });
    }

    // Mixes in the block whose word `i` is `word(i)`.
    template <class WORD>
    [[gnu::always_inline]] void mixWords(WORD word)
    {
        constexpr int k_ROT[12] = {11, 32, 43, 31, 17, 28,
                                   39, 57, 55, 54, 22, 46};
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) {
            h[i] += word(i);
            h[(i + 2) % 12] ^= h[(i + 10) % 12];
            h[(i + 11) % 12] ^= h[i];
            h[i] = rot(h[i], k_ROT[i]);
            h[(i + 11) % 12] += h[(i + 1) % 12];
        }
    }

    void endPartial()
    {
        constexpr int k_ROT[12] = {44, 15, 34, 21, 38, 33,
                                   10, 13, 38, 53, 42, 54};
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) {
            h[(i + 11) % 12] += h[(i + 1) % 12];
            h[(i + 2) % 12] ^= h[(i + 11) % 12];
            h[(i + 1) % 12] = rot(h[(i + 1) % 12], k_ROT[i]);
        }
    }

    // Ends with the last block: the `words` whole words at `w`, then the
    // open word `tail`, zeros, and the count `remainder` (< 96) of those
    // bytes as the last byte.  The parts never overlap, so adding each to
    // the state adds the padded block.
    void endWithWords(const std::uint64_t *w,
                      std::size_t          words,
                      std::uint64_t        tail,
                      std::size_t          remainder)
    {
        // Every index a constant, so that the state stays in registers.
#pragma GCC unroll 12
        for (std::size_t i = 0; i < 12; ++i) {
            h[i] += i < words ? w[i] : i == words ? tail : 0;
        }
        h[11] += std::uint64_t(remainder) << 56;
        endPartial();
        endPartial();
        endPartial();
    }

    // Ends with the last `remainder` (< 96) bytes at `tail`.
    void endWithTail(const unsigned char *tail, std::size_t remainder)
    {
        std::uint64_t     words[12];
        const std::size_t count = remainder / 8;
        for (std::size_t i = 0; i < count; ++i) {
            words[i] = load64(tail + 8 * i);
        }
        endWithWords(words, count, loadPartial(tail + 8 * count, remainder % 8),
                     remainder);
    }
};

void SpookyHasher::appendWords(const void *data, std::size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (d_length + length < k_BUFFER_WORDS * 8) {
        putBytes(d_words, d_length, d_tail, p, length);
        return;
    }
    const std::size_t    used = d_length % 8;
    const std::size_t    word = d_length / 8;
    const std::size_t    fill = 8 - used;
    const std::uint64_t first =
        d_tail | ((fill == 8 ? load64(p) : loadPartial(p, fill)) << (8 * used));
    p += fill;
    length -= fill;
    const std::size_t count = length / 8;
    const std::size_t open  = length % 8;
    d_tail   = loadPartial(p + 8 * count, open);
    d_length = (word + 1 + count) * 8 + open;
    appendBlocks(word, first, p, count);
}

void SpookyHasher::appendFramedBlocks(std::uint64_t head,
                                      std::size_t   headSize,
                                      const void   *data,
                                      std::size_t   length,
                                      std::uint64_t tail,
                                      std::size_t   tailSize)
{
    appendSmall(lowBytes(head, headSize), headSize);
    append(data, length);
    appendSmall(lowBytes(tail, tailSize), tailSize);
}

void SpookyHasher::appendSmall(std::uint64_t value, std::size_t size)
{
    const std::size_t word   = d_length / 8;
    const bool        blocks = d_length >= k_BUFFER_WORDS * 8;
    // The word completed, if any, is held: in a stream that stays short, or
    // on the block path when it is not a block's last.
    const bool held = blocks ? word % k_BLOCK_WORDS != k_BLOCK_WORDS - 1
                             : d_length + size < k_BUFFER_WORDS * 8;
    if (held || d_length % 8 + size < 8) {
        putSmall(d_words + (blocks ? word % k_BLOCK_WORDS : word), d_length,
                 d_tail, value, size);
        return;
    }
    append(&value, size);
}

void SpookyHasher::appendBlocks(std::size_t          word,
                                std::uint64_t        first,
                                const unsigned char *p,
                                std::size_t          count)
{
    // The buffer holds every word before `word` while the stream is short,
    // else those after its last whole block; a block is mixed as soon as it
    // is whole, which is what the one-call path does with all but the tail.
    std::size_t held;
    std::size_t limit;
    State       state;
    if (word < k_BUFFER_WORDS) {
        held  = word;
        limit = k_BUFFER_WORDS;
        state.start(d_state[0], d_state[1]);
    }
    else {
        held  = word % k_BLOCK_WORDS;
        limit = k_BLOCK_WORDS;
        if (held + 1 + count < limit) {
            d_words[held] = first;
            copyWords(d_words + held + 1, p, count);
            return;
        }
        copyState(state.h, d_state);
    }
    if (held == 0) {
        // Nothing held but `first`: the block is `first` and the piece's
        // next eleven words, mixed where they are.
        state.mixWords([first, p](int i) {
            return i == 0 ? first : load64(p + 8 * (i - 1));
        });
        p += 8 * (k_BLOCK_WORDS - 1);
        count -= k_BLOCK_WORDS - 1;
    }
    else {
        d_words[held++] = first;
        const std::size_t fill = limit - held;   // at most `count`
        copyWords(d_words + held, p, fill);
        p += 8 * fill;
        count -= fill;
        for (std::size_t at = 0; at < limit; at += k_BLOCK_WORDS) {
            state.mix(reinterpret_cast<const unsigned char *>(d_words + at));
        }
    }
    for (; count >= k_BLOCK_WORDS; count -= k_BLOCK_WORDS, p += 8 * k_BLOCK_WORDS) {
        state.mix(p);
    }
    copyWords(d_words, p, count);
    copyState(d_state, state.h);
}

void SpookyHasher::finalizeBlocks(std::uint64_t *hash1, std::uint64_t *hash2) const
{
    State state;
    copyState(state.h, d_state);
    const std::size_t remainder = d_length % (k_BLOCK_WORDS * 8);
    state.endWithWords(d_words, remainder / 8, d_tail, remainder);
    *hash1 = state.h[0];
    *hash2 = state.h[1];
}

void SpookyHasher::hash128(const void    *data,
                           std::size_t    length,
                           std::uint64_t *hash1,
                           std::uint64_t *hash2)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (length < k_BUFFER_WORDS * 8) {
        shortPath(*hash1, *hash2, length,
                  [p](std::size_t i) { return load64(p + 8 * i); },
                  loadPartial(p + length / 8 * 8, length % 8), hash1, hash2);
        return;
    }
    State state;
    state.start(*hash1, *hash2);
    const unsigned char *end = p + (length / 96) * 96;
    for (; p < end; p += 96) {
        state.mix(p);
    }
    state.endWithTail(end, length % 96);
    *hash1 = state.h[0];
    *hash2 = state.h[1];
}

}  // namespace kyrh
