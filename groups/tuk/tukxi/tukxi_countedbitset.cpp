#include <tukxi_countedbitset.h>

#include <tukxi_countutil.h>
#include <tukxi_indexmap.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <utility>

namespace tukxi {
namespace {

const int k_GROUP_WORDS  = CountedBitSet::k_GROUP_WORDS;
const int k_GROUP_BITS   = CountedBitSet::k_GROUP_BITS;
const int k_BLOCK_GROUPS = CountedBitSet::k_BLOCK_GROUPS;
const int k_BLOCK_BITS   = CountedBitSet::k_BLOCK_BITS;

const std::uint16_t k_NO_GROUP = 0xFFFF;  // above every start within a block

// The lowest bit of each of the seven word starts of a group.
const std::uint64_t k_WORD_START_ONES = 0x0040201008040201ULL;

// The word starts of the group at `group`.
std::uint64_t wordStartsOf(const std::uint64_t *group)
{
    std::uint64_t starts  = 0;
    int           running = 0;
    for (int w = 1; w < k_GROUP_WORDS; ++w) {
        running += CountUtil::countBits(group[w - 1]);
        starts |= std::uint64_t(running) << (9 * (w - 1));
    }
    return starts;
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
    // bytes 0 .. i
    const std::uint64_t running = CountUtil::byteCounts(word) * 0x0101010101010101ULL;
    int byte = 0;
    while (int(running >> (8 * byte) & 0xFF) <= k) {
        ++byte;
    }
    const int before = byte > 0 ? int(running >> (8 * (byte - 1)) & 0xFF) : 0;
    return 8 * byte + k_SELECT_IN_BYTE.position[word >> (8 * byte) & 0xFF][k - before];
}

// The position (0 .. 511) of the set bit of rank `k` in the group at
// `group` with the word starts `wordStarts`, which has more than `k` set
// bits: the word is the last whose start is at most k.
int selectInGroup(const std::uint64_t *group, std::uint64_t wordStarts, int k)
{
    int word = 0;
    for (int w = 1; w < k_GROUP_WORDS; ++w) {
        word += CountedBitSet::wordStart(wordStarts, w) <= k;
    }
    return 64 * word + selectInWord(group[word], k - CountedBitSet::wordStart(wordStarts, word));
}

// Words for `size` bits, whole groups.
std::size_t wordsFor(int size)
{
    const std::size_t groups = (std::size_t(size) + k_GROUP_BITS - 1) / k_GROUP_BITS;
    return groups * k_GROUP_WORDS;
}

}  // namespace

CountedBitSet::CountedBitSet(kyrma::Allocator *basicAllocator)
: d_words(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_groupStart(d_words.get_allocator())
, d_wordStarts(d_words.get_allocator())
, d_blockStart(d_words.get_allocator())
, d_size(0)
, d_count(0)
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
    // Both may throw: nothing changed yet.
    const std::size_t groups = words->size() / k_GROUP_WORDS;
    const std::size_t blocks = (groups + k_BLOCK_GROUPS - 1) / k_BLOCK_GROUPS;
    std::pmr::vector<std::uint16_t> groupStart(blocks * k_BLOCK_GROUPS, 0,
                                               d_groupStart.get_allocator());
    std::pmr::vector<int> blockStart((blocks + 7) / 8 * 8, 0, d_blockStart.get_allocator());
    std::pmr::vector<std::uint64_t> wordStarts(groups, 0, d_wordStarts.get_allocator());
    d_words.swap(*words);
    d_groupStart.swap(groupStart);
    d_wordStarts.swap(wordStarts);
    d_blockStart.swap(blockStart);
    d_size = size;
    ++d_changes;
    rebuildCounts();
}

void CountedBitSet::clear()
{
    std::pmr::vector<std::uint64_t>(d_words.get_allocator()).swap(d_words);
    // Empty vectors allocate nothing, so that clearing cannot fail: a view
    // falls back on it after a failure.
    std::pmr::vector<std::uint16_t>(d_groupStart.get_allocator()).swap(d_groupStart);
    std::pmr::vector<std::uint64_t>(d_wordStarts.get_allocator()).swap(d_wordStarts);
    std::pmr::vector<int>(d_blockStart.get_allocator()).swap(d_blockStart);
    d_size  = 0;
    d_count = 0;
    ++d_changes;
}

void CountedBitSet::swap(CountedBitSet &other)
{
    d_words.swap(other.d_words);
    d_groupStart.swap(other.d_groupStart);
    d_wordStarts.swap(other.d_wordStarts);
    d_blockStart.swap(other.d_blockStart);
    std::swap(d_size, other.d_size);
    std::swap(d_count, other.d_count);
    // Not exchanged: each count only ever moves on, so that a count once
    // read from a set is never read from it again with other bits.
    ++d_changes;
    ++other.d_changes;
}

void CountedBitSet::rebuildCounts()
{
    const int groups = int(d_words.size()) / k_GROUP_WORDS;
    d_count          = 0;
    for (int g = 0; g < groups; ++g) {
        const std::size_t block = std::size_t(g / k_BLOCK_GROUPS);
        if (g % k_BLOCK_GROUPS == 0) {
            d_blockStart[block] = d_count;
        }
        d_groupStart[std::size_t(g)] = std::uint16_t(d_count - d_blockStart[block]);
        const std::uint64_t *words = d_words.data() + std::size_t(g) * k_GROUP_WORDS;
        const std::uint64_t  starts = wordStartsOf(words);
        d_wordStarts[std::size_t(g)] = starts;
        d_count += wordStart(starts, k_GROUP_WORDS - 1)
                   + CountUtil::countBits(words[k_GROUP_WORDS - 1]);
    }
    std::fill(d_groupStart.begin() + groups, d_groupStart.end(), k_NO_GROUP);
    const int blocks = (groups + k_BLOCK_GROUPS - 1) / k_BLOCK_GROUPS;
    std::fill(d_blockStart.begin() + blocks, d_blockStart.end(), INT_MAX);
}

void CountedBitSet::set(int position, bool value)
{
    std::uint64_t      &word = d_words[std::size_t(position) >> 6];
    const std::uint64_t bit  = std::uint64_t(1) << (position & 63);
    if (((word & bit) != 0) == value) {
        return;
    }
    word ^= bit;
    ++d_changes;
    const int delta = value ? 1 : -1;
    d_count += delta;
    const int groups   = int(d_words.size()) / k_GROUP_WORDS;
    const int group    = position / k_GROUP_BITS;
    const int block    = group / k_BLOCK_GROUPS;
    // The starts of the group's words after the bit's, none past word 7.
    const std::uint64_t later = k_WORD_START_ONES
                                & (~std::uint64_t(0) << (9 * ((position >> 6) & 7)));
    std::uint64_t &wordStarts = d_wordStarts[std::size_t(group)];
    wordStarts = value ? wordStarts + later : wordStarts - later;
    // Every start of the block passed, masked: a loop of fixed length
    // becomes a few vector adds.
    const int      at     = group - block * k_BLOCK_GROUPS;
    const int      last   = groups - block * k_BLOCK_GROUPS;  // past the real groups
    std::uint16_t *starts = d_groupStart.data() + std::size_t(block) * k_BLOCK_GROUPS;
    for (int g = 0; g < k_BLOCK_GROUPS; ++g) {
        starts[g] = std::uint16_t(starts[g] + ((g > at && g < last) ? delta : 0));
    }
    const int blocks = (groups + k_BLOCK_GROUPS - 1) / k_BLOCK_GROUPS;
    for (int b = block + 1; b < blocks; ++b) {
        d_blockStart[std::size_t(b)] += delta;
    }
}

int CountedBitSet::rank(int position) const
{
    const std::size_t group = std::size_t(position) / k_GROUP_BITS;
    if (group * k_GROUP_WORDS >= d_words.size()) {
        return d_count;  // the end of a set of whole groups
    }
    return rankInWord(position, d_words[std::size_t(position) >> 6]);
}

int CountedBitSet::select(int k) const
{
    // The last block, then the last group in it, whose start is at most k.
    const int block = CountUtil::countAtMost(d_blockStart.data(), int(d_blockStart.size()), k) - 1;
    k -= d_blockStart[std::size_t(block)];
    const std::uint16_t *starts = d_groupStart.data() + std::size_t(block) * k_BLOCK_GROUPS;
    const int            at     = CountUtil::countAtMost(starts, k_BLOCK_GROUPS, k) - 1;
    k -= starts[at];
    const std::size_t group = std::size_t(block) * k_BLOCK_GROUPS + std::size_t(at);
    return int(group * k_GROUP_BITS)
           + selectInGroup(d_words.data() + group * k_GROUP_WORDS, d_wordStarts[group], k);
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
        const int count = CountUtil::countBits(bits);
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
