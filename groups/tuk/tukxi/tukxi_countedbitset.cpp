#include <tukxi_countedbitset.h>

#include <tukxi_indexmap.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <utility>

namespace tukxi {
namespace {

const int k_BLOCK_BITS = 512;

// The set bits of `word`, in a few word operations (the build targets no
// instruction of its own for it, and the library call costs more).
int countBits(std::uint64_t word)
{
    word = word - ((word >> 1) & 0x5555555555555555ULL);
    word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return int((word * 0x0101010101010101ULL) >> 56);
}

// The `count` (1 .. 64) bits of `words` from bit `position` on, low first.
std::uint64_t readBits(const std::pmr::vector<std::uint64_t> &words,
                       std::int64_t                           position,
                       int                                    count)
{
    const std::size_t word   = std::size_t(position >> 6);
    const int         offset = int(position & 63);
    std::uint64_t     bits   = words[word] >> offset;
    if (offset + count > 64) {
        bits |= words[word + 1] << (64 - offset);
    }
    return count == 64 ? bits : bits & ((std::uint64_t(1) << count) - 1);
}

// Writes the low `count` (1 .. 64) bits of `bits` at bit `position`.
void writeBits(std::uint64_t *words, std::int64_t position, int count, std::uint64_t bits)
{
    const std::size_t   word   = std::size_t(position >> 6);
    const int           offset = int(position & 63);
    const std::uint64_t mask =
        count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
    words[word] = (words[word] & ~(mask << offset)) | ((bits & mask) << offset);
    if (offset + count > 64) {
        const int rest = offset + count - 64;
        const std::uint64_t restMask = (std::uint64_t(1) << rest) - 1;
        words[word + 1] = (words[word + 1] & ~restMask)
                          | ((bits & mask) >> (64 - offset));
    }
}

// For each byte value and rank, the position of the set bit of that rank
// in the byte (8 for none).
struct SelectInByteTable {
    std::uint8_t position[256][8];

    constexpr SelectInByteTable()
    : position()
    {
        for (int byte = 0; byte < 256; ++byte) {
            int rank = 0;
            for (int bit = 0; bit < 8; ++bit) {
                position[byte][bit] = 8;
            }
            for (int bit = 0; bit < 8; ++bit) {
                if (byte >> bit & 1) {
                    position[byte][rank++] = std::uint8_t(bit);
                }
            }
        }
    }
};

constexpr SelectInByteTable k_SELECT_IN_BYTE;

// The position (0 .. 63) of the set bit of rank `k` in `word`, which has
// more than `k` set bits: the byte from the running byte counts, the bit
// from a table.
int selectInWord(std::uint64_t word, int k)
{
    std::uint64_t counts = word - ((word >> 1) & 0x5555555555555555ULL);
    counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
    counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    const std::uint64_t running = counts * 0x0101010101010101ULL;  // bytes 0 .. i
    int byte = 0;
    while (int(running >> (8 * byte) & 0xFF) <= k) {
        ++byte;
    }
    const int before = byte > 0 ? int(running >> (8 * (byte - 1)) & 0xFF) : 0;
    return 8 * byte + k_SELECT_IN_BYTE.position[word >> (8 * byte) & 0xFF][k - before];
}

// Words for `size` bits, whole blocks.
std::size_t wordsFor(int size)
{
    const std::size_t blocks = (std::size_t(size) + k_BLOCK_BITS - 1) / k_BLOCK_BITS;
    return blocks * (k_BLOCK_BITS / 64);
}

}  // namespace

CountedBitSet::CountedBitSet(kyrma::Allocator *basicAllocator)
: d_words(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_wordBefore(d_words.get_allocator())
, d_tree(1, 0, d_words.get_allocator())
, d_size(0)
, d_count(0)
, d_treeTop(0)
{
}

void CountedBitSet::assign(int size, bool value)
{
    std::pmr::vector<std::uint64_t> words(wordsFor(size), 0, d_words.get_allocator());
    if (value) {
        const std::size_t whole = std::size_t(size) >> 6;
        for (std::size_t w = 0; w < whole; ++w) {
            words[w] = ~std::uint64_t(0);
        }
        if ((size & 63) != 0) {
            words[whole] = (std::uint64_t(1) << (size & 63)) - 1;
        }
    }
    adopt(&words, size);
}

void CountedBitSet::adopt(std::pmr::vector<std::uint64_t> *words, int size)
{
    std::pmr::vector<int> tree(d_tree.get_allocator());
    tree.reserve(words->size() / k_BLOCK_WORDS + 1);  // may throw: nothing changed
    std::pmr::vector<std::uint16_t> before(words->size(), 0, d_wordBefore.get_allocator());
    d_words.swap(*words);
    d_wordBefore.swap(before);
    d_tree.swap(tree);
    d_size = size;
    rebuildCounts();
}

void CountedBitSet::clear()
{
    std::pmr::vector<std::uint64_t>(d_words.get_allocator()).swap(d_words);
    std::pmr::vector<std::uint16_t>(d_wordBefore.get_allocator()).swap(d_wordBefore);
    // The tree keeps its storage (never empty since construction), so that
    // clearing cannot fail: a view falls back on it after a failure.
    d_tree.resize(1);
    d_tree[0] = 0;
    d_size    = 0;
    d_count   = 0;
    d_treeTop = 0;
}

void CountedBitSet::swap(CountedBitSet &other)
{
    d_words.swap(other.d_words);
    d_wordBefore.swap(other.d_wordBefore);
    d_tree.swap(other.d_tree);
    std::swap(d_size, other.d_size);
    std::swap(d_count, other.d_count);
    std::swap(d_treeTop, other.d_treeTop);
}

void CountedBitSet::rebuildCounts()
{
    const int blocks = int(d_words.size()) / k_BLOCK_WORDS;
    d_tree.assign(std::size_t(blocks) + 1, 0);
    d_count = 0;
    for (int b = 0; b < blocks; ++b) {
        int count = 0;
        for (int w = 0; w < k_BLOCK_WORDS; ++w) {
            const std::size_t word = std::size_t(b * k_BLOCK_WORDS + w);
            d_wordBefore[word]     = std::uint16_t(count);
            count += countBits(d_words[word]);
        }
        d_tree[std::size_t(b) + 1] = count;
        d_count += count;
    }
    for (int i = 1; i <= blocks; ++i) {
        const int parent = i + (i & -i);
        if (parent <= blocks) {
            d_tree[std::size_t(parent)] += d_tree[std::size_t(i)];
        }
    }
    d_treeTop = blocks > 0 ? int(std::bit_floor(unsigned(blocks))) : 0;
}

void CountedBitSet::set(int position, bool value)
{
    std::uint64_t      &word = d_words[std::size_t(position) >> 6];
    const std::uint64_t bit  = std::uint64_t(1) << (position & 63);
    if (((word & bit) != 0) == value) {
        return;
    }
    word ^= bit;
    const int delta = value ? 1 : -1;
    d_count += delta;
    const std::size_t index = std::size_t(position) >> 6;
    const std::size_t end   = (index / k_BLOCK_WORDS + 1) * k_BLOCK_WORDS;
    for (std::size_t w = index + 1; w < end; ++w) {
        d_wordBefore[w] = std::uint16_t(d_wordBefore[w] + delta);
    }
    const int blocks = numBlocks();
    for (int i = position / k_BLOCK_BITS + 1; i <= blocks; i += i & -i) {
        d_tree[std::size_t(i)] += delta;
    }
}

int CountedBitSet::rank(int position) const
{
    const int block = position / k_BLOCK_BITS;
    int       sum   = 0;
    for (int i = block; i > 0; i &= i - 1) {
        sum += d_tree[std::size_t(i)];
    }
    const std::size_t word = std::size_t(position) >> 6;
    if (word >= d_words.size()) {
        return sum;  // the end of a set of whole blocks
    }
    sum += d_wordBefore[word];
    if ((position & 63) != 0) {
        sum += countBits(d_words[word] & ((std::uint64_t(1) << (position & 63)) - 1));
    }
    return sum;
}

int CountedBitSet::select(int k) const
{
    int       block  = 0;
    const int blocks = numBlocks();
    for (int step = d_treeTop; step > 0; step >>= 1) {
        const int next = block + step;
        if (next <= blocks && d_tree[std::size_t(next)] <= k) {
            block = next;
            k -= d_tree[std::size_t(next)];
        }
    }
    // The last word of the block with no more than k bits before it.
    std::size_t       word = std::size_t(block) * k_BLOCK_WORDS;
    const std::size_t end  = word + k_BLOCK_WORDS;
    while (word + 1 < end && d_wordBefore[word + 1] <= k) {
        ++word;
    }
    return int(word * 64) + selectInWord(d_words[word], k - d_wordBefore[word]);
}

int CountedBitSet::nextSet(int position) const
{
    if (position >= d_size) {
        return d_size;
    }
    std::size_t   w    = std::size_t(position) >> 6;
    std::uint64_t bits = d_words[w] & (~std::uint64_t(0) << (position & 63));
    while (bits == 0) {
        if (++w >= d_words.size()) {
            return d_size;
        }
        bits = d_words[w];
    }
    return int(w * 64) + std::countr_zero(bits);
}

int CountedBitSet::advanceSet(int position, int k) const
{
    if (k == 0) {
        return position;
    }
    const int from = position + 1;
    if (from >= d_size) {
        return d_size;
    }
    // Whole words counted, the one that holds the bit searched.
    std::size_t   w    = std::size_t(from) >> 6;
    std::uint64_t bits = d_words[w] & (~std::uint64_t(0) << (from & 63));
    for (;;) {
        const int count = countBits(bits);
        if (k <= count) {
            return int(w * 64) + selectInWord(bits, k - 1);
        }
        k -= count;
        if (++w >= d_words.size()) {
            return d_size;
        }
        bits = d_words[w];
    }
}

void CountedBitSet::assignRemapped(const CountedBitSet &source,
                                   const IndexMap      &map,
                                   bool                 fill)
{
    const int                       size = map.totalSize();
    std::pmr::vector<std::uint64_t> words(wordsFor(size), 0, d_words.get_allocator());
    for (int r = 0; r < map.numRuns(); ++r) {
        const IndexMap::Run &run = map.run(r);
        for (int done = 0; done < run.count;) {
            const int           chunk = std::min(64, run.count - done);
            const std::uint64_t bits =
                run.base < 0 ? (fill ? ~std::uint64_t(0) : 0)
                             : readBits(source.d_words, std::int64_t(run.base) + done, chunk);
            writeBits(words.data(), std::int64_t(run.start) + done, chunk, bits);
            done += chunk;
        }
    }
    adopt(&words, size);
}

}  // namespace tukxi
