#ifndef INCLUDED_TUKXI_COUNTEDBITSET
#define INCLUDED_TUKXI_COUNTEDBITSET

// A bit per row of a list with order statistics: how many set bits lie
// before a position (`rank`, a few reads) and where the k-th set bit is
// (`select`: a count of the n / 16384 block starts, one of at most 32
// group starts, then one group's word starts and a word), and a bit flipped in
// O(32 + n / 16384).  What a view that shows a subset of its base's rows
// in base order (a filter) numbers its rows with:
// view row v is the base row `select(v)`, base row b is view row `rank(b)`
// when its bit is set.  Structural edits (`assignRemapped`) rebuild the set in one
// pass of O(n / 64 + runs).
//
// The bits are words of 64 in groups of 8 (512 bits), and the groups in
// blocks of 32.  Each block keeps its start (the set bits before it), each
// group its start within its block and the starts of its words within it
// (seven of 9 bits in one word), so that rank counts the bits of one word
// only and select finds its word without counting any.  Positions are the caller's: 0 <= position < size(),
// and 0 <= k < count() for `select`.  Thread safety: none; the owner's thread.
//
//   tukxi::CountedBitSet rows(allocator);
//   rows.assign(5, false);
//   rows.set(1, true);  rows.set(3, true);
//   rows.rank(3);     // 1
//   rows.select(1);   // 3

#include <tukxi_countutil.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class IndexMap;

class CountedBitSet {
  public:
    // The layout (above): words in groups of 8, groups in blocks of 32,
    // whose group starts fit 16 bits.
    static constexpr int k_GROUP_WORDS  = 8;
    static constexpr int k_GROUP_BITS   = 64 * k_GROUP_WORDS;
    static constexpr int k_BLOCK_GROUPS = 32;
    static constexpr int k_BLOCK_BITS   = k_GROUP_BITS * k_BLOCK_GROUPS;

    // The start of word `word` (0 .. 7) in a group's packed word starts.
    static int wordStart(std::uint64_t wordStarts, int word)
    {
        const int field = int((wordStarts >> ((9 * (word - 1)) & 63)) & 0x1FF);
        return word == 0 ? 0 : field;
    }

    // `wordStart` with word 0 masked to 0, not branched on: for the rank of
    // a position that follows no order (one write's row), which finds word
    // 0 one time in eight, too often to predict.  Ranks taken in order keep
    // the branch, which they predict.
    static int wordStartUnordered(std::uint64_t wordStarts, int word)
    {
        const int field = int((wordStarts >> ((9 * (word - 1)) & 63)) & 0x1FF);
        return field & -int(word != 0);
    }

    // Empty, on `basicAllocator` (null: the default allocator).
    explicit CountedBitSet(kyrma::Allocator *basicAllocator = nullptr);

    CountedBitSet(const CountedBitSet &)            = delete;
    CountedBitSet &operator=(const CountedBitSet &) = delete;

    // `size` bits, all `value`.  Allocation failure leaves the set as it
    // was.
    void assign(int size, bool value);

    // No bits; the words' memory is freed.  Never allocates or throws.
    void clear();

    int size() const { return d_size; }

    // The number of set bits.
    int count() const { return d_count; }

    // A count of the changes of the bits, moved by every call that may
    // change them (and by a swap, on both sides): while it reads the same
    // the bits are the same, so that a reader may keep what it derived
    // from them (a copy of the ranks) and test it with one compare.
    std::uint64_t changes() const { return d_changes; }

    bool test(int position) const
    {
        return (d_words[std::size_t(position) >> 6] >> (position & 63)) & 1;
    }

    // Asks for the memory that `test`, `rank` and `set` of `position`
    // (0 <= position < size()) read: its word and its group's starts, so
    // that a caller with many scattered positions has their misses
    // overlap.  Changes nothing.
    void prefetch(int position) const
    {
        const std::size_t group = std::size_t(position) / k_GROUP_BITS;
        __builtin_prefetch(&d_words[std::size_t(position) >> 6]);
        __builtin_prefetch(&d_groupStart[group]);
        __builtin_prefetch(&d_wordStarts[group]);
    }

    // Sets bit `position` to `value`.
    void set(int position, bool value);

    // Sets bit `position` to `value` and leaves the counts behind: for a
    // pass that edits many bits, which `recount` ends before the next
    // `count`, `rank` or `select` (`test` and `nextSet` stay exact).
    void setUncounted(int position, bool value)
    {
        std::uint64_t      &word = d_words[std::size_t(position) >> 6];
        const std::uint64_t bit  = std::uint64_t(1) << (position & 63);
        word = value ? word | bit : word & ~bit;
        ++d_changes;
    }

    // Brings the counts up to date after `setUncounted`; never allocates.
    void recount() { rebuildCounts(); }

    // Exchanges the bits of the two sets (of one allocator).
    void swap(CountedBitSet &other);

    // The number of set bits before `position` (0 <= position <= size()).
    int rank(int position) const;

    // `test(position) ? rank(position) : -1` (0 <= position < size()),
    // inline and reading the position's word once for both: a view that
    // maps each row of an event asks this of every one.
    int rankIfSet(int position) const { return rankIfSetOf<false>(position); }

    // `rankIfSet` of a position that follows no order, as one write's row
    // (see `wordStartUnordered`).
    int rankIfSetUnordered(int position) const { return rankIfSetOf<true>(position); }

    // The position of the set bit of rank `k`.
    int select(int k) const;

    // The first set bit at or after `position` (0 <= position <= size()),
    // or size() when there is none.
    int nextSet(int position) const;

    // Where `k` (>= 0) steps of `p = nextSet(p + 1)` from p = `position`
    // (-1 <= position <= size()) end: the k-th set bit after `position`,
    // size() when there are fewer, `position` for k = 0.  In O(words
    // passed), for a reader that moves a little ahead.
    int advanceSet(int position, int k) const;

    // Replaces the bits by those that `map` describes: position p of the
    // result is bit `map.baseIndex(p)` of `source` (which may be this set),
    // or `fill` for a new position.  The map's base indexes lie inside
    // `source`.  Allocation failure leaves the set as it was.
    void assignRemapped(const CountedBitSet &source,
                        const IndexMap      &map,
                        bool                 fill);

  private:
    template <bool UNORDERED>
    int rankIfSetOf(int position) const
    {
        const std::uint64_t word = d_words[std::size_t(position) >> 6];
        if (((word >> (position & 63)) & 1) == 0) {
            return -1;
        }
        return rankInWord<UNORDERED>(position, word);
    }

    // `rank(position)` for a position inside the set whose word is `word`:
    // the block's start, the group's, the word's, then the bits below
    // `position` in its word.
    // UNORDERED: the word's start read by `wordStartUnordered`.
    template <bool UNORDERED = false>
    int rankInWord(int position, std::uint64_t word) const
    {
        const std::size_t   group = std::size_t(position) / k_GROUP_BITS;
        const std::uint64_t below = word & ((std::uint64_t(1) << (position & 63)) - 1);
        const int           inGroup = (position >> 6) & (k_GROUP_WORDS - 1);
        return d_blockStart[std::size_t(position) / k_BLOCK_BITS] + d_groupStart[group]
               + (UNORDERED ? wordStartUnordered(d_wordStarts[group], inGroup)
                            : wordStart(d_wordStarts[group], inGroup))
               + CountUtil::countBitsOfOne(below);
    }

    // Recomputes every start (their room is the words').
    void rebuildCounts();

    // Takes `*words` (whole groups) as the bits of a set of `size`; an
    // allocation failure leaves the set as it was.
    void adopt(std::pmr::vector<std::uint64_t> *words, int size);

    std::pmr::vector<std::uint64_t> d_words;
    // By group, whole blocks: the set bits of the block before the group,
    // 0xFFFF past the last group.
    std::pmr::vector<std::uint16_t> d_groupStart;
    // By group: field i - 1 (9 bits at 9 * (i - 1)) the set bits of the
    // group's words before word i, i = 1 .. 7.
    std::pmr::vector<std::uint64_t> d_wordStarts;
    // By block, to a multiple of 8: the set bits before the block, INT_MAX
    // past the last.
    std::pmr::vector<int>           d_blockStart;
    int                             d_size;
    int                             d_count;
    std::uint64_t                   d_changes = 0;  // see `changes`
};

}  // namespace tukxi

#endif
