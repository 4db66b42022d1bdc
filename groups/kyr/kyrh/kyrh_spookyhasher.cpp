#include <kyrh_spookyhasher.h>

#include <bit>
#include <cstring>

namespace kyrh {
namespace {

const std::uint64_t k_CONST = 0xdeadbeefdeadbeefULL;

inline std::uint64_t rot(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

inline std::uint64_t load64(const unsigned char *p)
{
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

inline std::uint32_t load32(const unsigned char *p)
{
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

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

// The twelve-word state of the block path.
struct State {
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

    // Adds the last, padded block and runs the three final rounds.
    void end(const unsigned char *block)
    {
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) {
            h[i] += load64(block + 8 * i);
        }
        endPartial();
        endPartial();
        endPartial();
    }
};

inline void shortMix(std::uint64_t &h0, std::uint64_t &h1,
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

inline void shortEnd(std::uint64_t &h0, std::uint64_t &h1,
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

// Adds the remainder `r` (< 16 bytes) and the length, then ends the short
// path.  `low` and `high` are the remainder's first and second eight bytes
// (zero beyond it).
inline void shortFinish(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                        std::uint64_t d, std::size_t length, std::size_t r,
                        std::uint64_t low, std::uint64_t high,
                        std::uint64_t *hash1, std::uint64_t *hash2)
{
    d += std::uint64_t(length) << 56;
    if (r == 0) {
        c += k_CONST;
        d += k_CONST;
    }
    else {
        c += low;
        d += high;
    }
    shortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

// The `length` (< 8) bytes at `p` as the low bytes of a word.
inline std::uint64_t loadTail(const unsigned char *p, std::size_t length)
{
    if (length >= 4) {
        return load32(p)
               | (std::uint64_t(load32(p + length - 4)) << (8 * (length - 4)));
    }
    if (length == 0) {
        return 0;
    }
    return p[0] | (std::uint64_t(p[length / 2]) << (8 * (length / 2)))
           | (std::uint64_t(p[length - 1]) << (8 * (length - 1)));
}

// The short path, for fewer than 192 bytes at `p`.
void shortHash(const unsigned char *p, std::size_t length,
               std::uint64_t *hash1, std::uint64_t *hash2)
{
    std::size_t   remainder = length % 32;
    std::uint64_t a = *hash1, b = *hash2, c = k_CONST, d = k_CONST;
    if (length > 15) {
        const unsigned char *end = p + (length / 32) * 32;
        for (; p < end; p += 32) {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            a += load64(p + 16);
            b += load64(p + 24);
        }
        if (remainder >= 16) {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }
    const std::uint64_t low  = remainder >= 8 ? load64(p) : loadTail(p, remainder);
    const std::uint64_t high = remainder > 8 ? loadTail(p + 8, remainder - 8) : 0;
    shortFinish(a, b, c, d, length, remainder, low, high, hash1, hash2);
}

// The short path over a stream held as whole words and an open `tail`
// word: the same steps as `shortHash`, word by word.
void shortHashWords(const std::uint64_t *w, std::size_t length,
                    std::uint64_t tail, std::uint64_t *hash1,
                    std::uint64_t *hash2)
{
    std::size_t   remainder = length % 32;
    std::uint64_t a = *hash1, b = *hash2, c = k_CONST, d = k_CONST;
    if (length > 15) {
        const std::uint64_t *end = w + (length / 32) * 4;
        for (; w < end; w += 4) {
            c += w[0];
            d += w[1];
            shortMix(a, b, c, d);
            a += w[2];
            b += w[3];
        }
        if (remainder >= 16) {
            c += w[0];
            d += w[1];
            shortMix(a, b, c, d);
            w += 2;
            remainder -= 16;
        }
    }
    // The remainder starts on a word: its whole word, if any, is stored,
    // and the open word is `tail`.
    const std::uint64_t low  = remainder >= 8 ? w[0] : tail;
    const std::uint64_t high = remainder >= 8 ? tail : 0;
    shortFinish(a, b, c, d, length, remainder, low, high, hash1, hash2);
}

// Ends `state` with the last block: the `words` whole words at `w`, then the
// open word `tail`, zeros, and the count `remainder` (< 96) of those bytes
// as the last byte.  The parts never overlap, so adding each to the state
// adds the padded block.
void endWithWords(State *state, const std::uint64_t *w, std::size_t words,
                  std::uint64_t tail, std::size_t remainder)
{
    for (std::size_t i = 0; i < words; ++i) {
        state->h[i] += w[i];
    }
    state->h[words] += tail;
    state->h[11] += std::uint64_t(remainder) << 56;
    state->endPartial();
    state->endPartial();
    state->endPartial();
}

// Ends `state` with the last `remainder` (< 96) bytes at `tail`.
void endWithTail(State *state, const unsigned char *tail, std::size_t remainder)
{
    std::uint64_t words[12];
    const std::size_t count = remainder / 8;
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = load64(tail + 8 * i);
    }
    endWithWords(state, words, count, loadTail(tail + 8 * count, remainder % 8),
                 remainder);
}

// Adds the `length` bytes at `p` to a stream below 192 bytes that has `at`
// bytes: its whole words in `words`, the last `at % 8` bytes in `open`.
[[gnu::always_inline]] inline void putBytes(std::uint64_t       *words,
                                            std::size_t         &at,
                                            std::uint64_t       &open,
                                            const unsigned char *p,
                                            std::size_t          length)
{
    const std::size_t used = at % 8;
    const std::size_t word = at / 8;
    at += length;
    if (used + length < 8) {
        open |= loadTail(p, length) << (8 * used);
        return;
    }
    if (used == 0) {
        // On a word: one copy of the piece (its open bytes go to the buffer
        // too, unread, where the next piece's first word will go).
        std::memcpy(words + word, p, length);
        open = loadTail(p + (length & ~std::size_t(7)), length % 8);
        return;
    }
    const std::size_t fill = 8 - used;
    // Completes the open word: its bytes so far, then the first of the piece.
    words[word] = open | (loadTail(p, fill) << (8 * used));
    p += fill;
    length -= fill;
    const std::size_t count = length / 8;
    if (count) {
        std::memcpy(words + word + 1, p, 8 * count);
    }
    open = loadTail(p + 8 * count, length % 8);
}

// Adds the `size` (at most 8) low bytes of `value`, zero above them, to a
// stream as `putBytes` does.
[[gnu::always_inline]] inline void putSmall(std::uint64_t *words,
                                            std::size_t   &at,
                                            std::uint64_t &open,
                                            std::uint64_t  value,
                                            std::size_t    size)
{
    const std::size_t used = at % 8;
    open |= value << (8 * used);
    if (used + size >= 8) {
        words[at / 8] = open;
        // The bytes of `value` beyond the completed word (none when `used`
        // is 0: the shift would be 64).
        open = used ? value >> (64 - 8 * used) : 0;
    }
    at += size;
}

}  // namespace

// Only the seeds are set: the rest of the state and the buffer are written
// before they are read (clearing them cost more than a short hash).
SpookyHasher::SpookyHasher(std::uint64_t seed1, std::uint64_t seed2)
: d_length(0)
, d_tail(0)
{
    d_state[0] = seed1;
    d_state[1] = seed2;
}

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
        d_tail | ((fill == 8 ? load64(p) : loadTail(p, fill)) << (8 * used));
    p += fill;
    length -= fill;
    const std::size_t count = length / 8;
    const std::size_t open  = length % 8;
    d_tail   = loadTail(p + 8 * count, open);
    d_length = (word + 1 + count) * 8 + open;
    appendBlocks(word, first, p, count);
}

void SpookyHasher::appendFramed(std::uint64_t head,
                                std::size_t   headSize,
                                const void   *data,
                                std::size_t   length,
                                std::uint64_t tail,
                                std::size_t   tailSize)
{
    static_assert(std::endian::native == std::endian::little,
                  "a word's low bytes are its first bytes in memory");
    if (d_length + headSize + length + tailSize >= k_BUFFER_WORDS * 8) {
        append(&head, headSize);
        append(data, length);
        append(&tail, tailSize);
        return;
    }
    // A short stream: the count and the open word stay in registers across
    // the three pieces.
    // Only the named low bytes count.
    const auto low = [](std::uint64_t value, std::size_t size) {
        return size == 8 ? value : value & ((std::uint64_t(1) << (8 * size)) - 1);
    };
    head = low(head, headSize);
    tail = low(tail, tailSize);
    std::size_t   at   = d_length;
    std::uint64_t open = d_tail;
    putSmall(d_words, at, open, head, headSize);
    putBytes(d_words, at, open, static_cast<const unsigned char *>(data), length);
    putSmall(d_words, at, open, tail, tailSize);
    d_length = at;
    d_tail   = open;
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
            std::memcpy(d_words + held + 1, p, 8 * count);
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
        std::memcpy(d_words + held, p, 8 * fill);
        p += 8 * fill;
        count -= fill;
        for (std::size_t at = 0; at < limit; at += k_BLOCK_WORDS) {
            state.mix(reinterpret_cast<const unsigned char *>(d_words + at));
        }
    }
    for (; count >= k_BLOCK_WORDS; count -= k_BLOCK_WORDS, p += 8 * k_BLOCK_WORDS) {
        state.mix(p);
    }
    if (count) {
        std::memcpy(d_words, p, 8 * count);
    }
    copyState(d_state, state.h);
}

void SpookyHasher::finalize(std::uint64_t *hash1, std::uint64_t *hash2) const
{
    if (d_length < k_BUFFER_WORDS * 8) {
        *hash1 = d_state[0];
        *hash2 = d_state[1];
        shortHashWords(d_words, d_length, d_tail, hash1, hash2);
        return;
    }
    State state;
    copyState(state.h, d_state);
    const std::size_t remainder = d_length % (k_BLOCK_WORDS * 8);
    endWithWords(&state, d_words, remainder / 8, d_tail, remainder);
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
        shortHash(p, length, hash1, hash2);
        return;
    }
    State state;
    state.start(*hash1, *hash2);
    const unsigned char *end = p + (length / 96) * 96;
    for (; p < end; p += 96) {
        state.mix(p);
    }
    endWithTail(&state, end, length % 96);
    *hash1 = state.h[0];
    *hash2 = state.h[1];
}

}  // namespace kyrh
