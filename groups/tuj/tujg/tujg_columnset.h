#ifndef INCLUDED_TUJG_COLUMNSET
#define INCLUDED_TUJG_COLUMNSET

// A set of column numbers, one bit each, in one word: columns 0 to 62 sit
// in the word itself, so that a row's set of the columns a reader was
// given, and every copy of it, costs no allocation for the usual narrow
// table; a set given a wider column (63 on) keeps all its columns in
// words on the heap, the word then holding their address.

#include <cstdint>
#include <vector>

namespace tujg {

class ColumnSet {
  public:
    enum { k_INLINE_COLUMNS = 63 };

    ColumnSet() = default;
    // Inline, as the assignment below.
    ColumnSet(const ColumnSet &other)
    : d_word(other.d_word)
    {
        if (other.isWide()) {
            d_word = 0;
            assignWide(other);
        }
    }
    // The set moved from is empty.
    ColumnSet(ColumnSet &&other) noexcept
    : d_word(other.d_word)
    {
        other.d_word = 0;
    }
    ColumnSet &operator=(ColumnSet &&other) noexcept
    {
        if (this != &other) {
            freeWide();
            d_word       = other.d_word;
            other.d_word = 0;
        }
        return *this;
    }

    // Inline: an iterator takes a copy of its row's set for every row it
    // starts, mostly of columns below 63 alone.
    ColumnSet &operator=(const ColumnSet &other)
    {
        if (((d_word | other.d_word) & k_WIDE) == 0) {
            d_word = other.d_word;
        }
        else if (this != &other) {
            assignWide(other);
        }
        return *this;
    }

    ~ColumnSet() { freeWide(); }

    // Whether `column` was inserted (never for a negative one).
    bool contains(int column) const;

    // Adds `column`; a negative one is ignored.
    void insert(int column);

    // Adds the columns below 64 whose bits `bits` holds (bit c: column c),
    // as `insert` of each would: for a caller that gathered a row's first
    // (those below `k_INLINE_COLUMNS`, mostly).
    void insertInline(std::uint64_t bits)
    {
        if (((d_word | bits) & k_WIDE) == 0) {
            d_word |= bits;
            return;
        }
        insertWide(bits);
    }

    void clear();
    bool empty() const;

  private:
    // 64 columns a word, from column 0.
    typedef std::vector<std::uint64_t> Words;

    // The word's top bit: the rest is the address of the set's `Words`
    // (heap addresses leave it clear).
    static constexpr std::uint64_t k_WIDE = std::uint64_t(1) << 63;

    bool   isWide() const { return (d_word & k_WIDE) != 0; }
    Words *words() const { return reinterpret_cast<Words *>(d_word & ~k_WIDE); }

    // `contains` past the word's own columns.
    bool containsWide(int column) const;
    // Adds columns 0 to 63 of `bits` to a set that is or becomes wide.
    void insertWide(std::uint64_t bits);
    // Makes the set wide (the columns it holds kept): its words.
    Words *widen();
    // The copy of `other`, one of the two sets being wide: this set's
    // words kept where it has them.
    void assignWide(const ColumnSet &other);
    void freeWide()
    {
        if (isWide()) {
            delete words();
        }
    }
    // Whether every word of a wide set is zero.
    bool wideEmpty() const;

    // Columns 0 to 62, or (top bit set) the address of the words.
    std::uint64_t d_word = 0;
};

// Always inline: iterators ask it for every cell they consider.
[[gnu::always_inline]] inline bool ColumnSet::contains(int column) const
{
    if (unsigned(column) < unsigned(k_INLINE_COLUMNS) && !isWide()) {
        return (d_word >> column) & 1u;
    }
    return containsWide(column);
}

inline void ColumnSet::insert(int column)
{
    if (unsigned(column) < unsigned(k_INLINE_COLUMNS) && !isWide()) {
        d_word |= std::uint64_t(1) << column;
        return;
    }
    if (column < 0) {
        return;
    }
    Words            *all  = isWide() ? words() : widen();
    const std::size_t word = std::size_t(column) / 64;
    if (word >= all->size()) {
        all->resize(word + 1, 0);
    }
    (*all)[word] |= std::uint64_t(1) << (column % 64);
}

// Inline: a reader asks it of every row it enters.
inline bool ColumnSet::empty() const
{
    return d_word == 0 || (isWide() && wideEmpty());
}

inline void ColumnSet::clear()
{
    if (isWide()) {
        words()->clear();  // its room kept, as a vector's clear keeps it
        return;
    }
    d_word = 0;
}

}  // namespace tujg

#endif
