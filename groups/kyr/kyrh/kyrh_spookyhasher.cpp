#include <kyrh_spookyhasher.h>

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
        constexpr int k_ROT[12] = {11, 32, 43, 31, 17, 28,
                                   39, 57, 55, 54, 22, 46};
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) {
            h[i] += load64(block + 8 * i);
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

// The short path, for fewer than 192 bytes.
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
    d += std::uint64_t(length) << 56;
    switch (remainder) {
      case 15: d += std::uint64_t(p[14]) << 48; [[fallthrough]];
      case 14: d += std::uint64_t(p[13]) << 40; [[fallthrough]];
      case 13: d += std::uint64_t(p[12]) << 32; [[fallthrough]];
      case 12: d += load32(p + 8); c += load64(p); break;
      case 11: d += std::uint64_t(p[10]) << 16; [[fallthrough]];
      case 10: d += std::uint64_t(p[9]) << 8; [[fallthrough]];
      case 9:  d += std::uint64_t(p[8]); [[fallthrough]];
      case 8:  c += load64(p); break;
      case 7:  c += std::uint64_t(p[6]) << 48; [[fallthrough]];
      case 6:  c += std::uint64_t(p[5]) << 40; [[fallthrough]];
      case 5:  c += std::uint64_t(p[4]) << 32; [[fallthrough]];
      case 4:  c += load32(p); break;
      case 3:  c += std::uint64_t(p[2]) << 16; [[fallthrough]];
      case 2:  c += std::uint64_t(p[1]) << 8; [[fallthrough]];
      case 1:  c += std::uint64_t(p[0]); break;
      case 0:  c += k_CONST; d += k_CONST; break;
    }
    shortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

// Pads the last `remainder` (< 96) bytes at `tail` into a full block whose
// last byte is the count, and ends `state` with it.
void endWithTail(State *state, const unsigned char *tail, std::size_t remainder)
{
    unsigned char block[96];
    std::memcpy(block, tail, remainder);
    std::memset(block + remainder, 0, sizeof block - remainder);
    block[sizeof block - 1] = static_cast<unsigned char>(remainder);
    state->end(block);
}

}  // namespace

// Only the seeds are set: the rest of the state and the buffer are written
// before they are read (clearing them cost more than a short hash).
SpookyHasher::SpookyHasher(std::uint64_t seed1, std::uint64_t seed2)
: d_length(0)
, d_remainder(0)
{
    d_state[0] = seed1;
    d_state[1] = seed2;
}

void SpookyHasher::appendBlocks(const void *data, std::size_t length)
{
    const unsigned char *p      = static_cast<const unsigned char *>(data);
    unsigned char       *buffer = reinterpret_cast<unsigned char *>(d_data);
    State state;
    if (d_length < k_BUFFER_SIZE) {
        state.start(d_state[0], d_state[1]);
    }
    else {
        std::memcpy(state.h, d_state, sizeof state.h);
    }
    d_length += length;
    if (d_remainder) {
        const std::size_t prefix = k_BUFFER_SIZE - d_remainder;
        std::memcpy(buffer + d_remainder, p, prefix);
        state.mix(buffer);
        state.mix(buffer + k_BLOCK_SIZE);
        p += prefix;
        length -= prefix;
    }
    const unsigned char *end = p + (length / k_BLOCK_SIZE) * k_BLOCK_SIZE;
    for (; p < end; p += k_BLOCK_SIZE) {
        state.mix(p);
    }
    d_remainder = length % k_BLOCK_SIZE;
    if (d_remainder) {
        std::memcpy(buffer, end, d_remainder);
    }
    std::memcpy(d_state, state.h, sizeof d_state);
}

void SpookyHasher::finalize(std::uint64_t *hash1, std::uint64_t *hash2) const
{
    const unsigned char *buffer =
                           reinterpret_cast<const unsigned char *>(d_data);
    if (d_length < k_BUFFER_SIZE) {
        *hash1 = d_state[0];
        *hash2 = d_state[1];
        shortHash(buffer, d_length, hash1, hash2);
        return;
    }
    State state;
    std::memcpy(state.h, d_state, sizeof state.h);
    std::size_t remainder = d_remainder;
    if (remainder >= k_BLOCK_SIZE) {
        state.mix(buffer);
        buffer += k_BLOCK_SIZE;
        remainder -= k_BLOCK_SIZE;
    }
    endWithTail(&state, buffer, remainder);
    *hash1 = state.h[0];
    *hash2 = state.h[1];
}

void SpookyHasher::hash128(const void    *data,
                           std::size_t    length,
                           std::uint64_t *hash1,
                           std::uint64_t *hash2)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (length < k_BUFFER_SIZE) {
        shortHash(p, length, hash1, hash2);
        return;
    }
    State state;
    state.start(*hash1, *hash2);
    const unsigned char *end = p + (length / k_BLOCK_SIZE) * k_BLOCK_SIZE;
    for (; p < end; p += k_BLOCK_SIZE) {
        state.mix(p);
    }
    endWithTail(&state, end, length % k_BLOCK_SIZE);
    *hash1 = state.h[0];
    *hash2 = state.h[1];
}

}  // namespace kyrh
