#ifndef INCLUDED_TUJG_COLUMNSET
#define INCLUDED_TUJG_COLUMNSET

// A set of column numbers, one bit each.  Columns 0 to 63 sit in a word
// held inline, so that a row's set of the columns a reader was given, and
// every copy of it, costs no allocation for the usual narrow table; wider
// columns go to words on the heap.

#include <cstdint>
#include <memory>
#include <vector>

namespace tujg {

class ColumnSet {
  public:
    enum { k_INLINE_COLUMNS = 64 };

    ColumnSet() = default;
    // Inline, as the assignment below.
    ColumnSet(const ColumnSet &other)
    : d_first(other.d_first)
    {
        if (other.d_more) {
            assignMore(other);
        }
    }
    ColumnSet(ColumnSet &&) noexcept = default;
    ColumnSet &operator=(ColumnSet &&) noexcept = default;

    // Inline: an iterator takes a copy of its row's set for every row it
    // starts, mostly of columns below 64 alone.
    ColumnSet &operator=(const ColumnSet &other)
    {
        d_first = other.d_first;
        if (d_more || other.d_more) {
            assignMore(other);
        }
        return *this;
    }

    // Whether `column` was inserted (never for a negative one).
    bool contains(int column) const;

    // Adds `column`; a negative one is ignored.
    void insert(int column);

    // Adds the columns below `k_INLINE_COLUMNS` whose bits `bits` holds
    // (bit c: column c), as `insert` of each would: for a caller that
    // gathered a row's first.
    void insertInline(std::uint64_t bits) { d_first |= bits; }

    void clear();
    bool empty() const;

  private:
    typedef std::vector<std::uint64_t> Words;

    // Whether every word of `d_more` is zero.
    bool moreEmpty() const;

    // The copy of `other`'s wider words, one of the two sets holding some.
    void assignMore(const ColumnSet &other);

    // The wider words sit behind one pointer (null until a column from 64
    // on is inserted): a set is kept in every row of a section, and two
    // words rather than four keep a row's state on fewer cache lines.
    std::uint64_t          d_first = 0;  // columns 0 to 63
    std::unique_ptr<Words> d_more;       // 64 columns a word from 64 on
};

// Always inline: iterators ask it for every cell they consider.
[[gnu::always_inline]] inline bool ColumnSet::contains(int column) const
{
    if (column < 0) {
        return false;
    }
    if (column < k_INLINE_COLUMNS) {
        return (d_first >> column) & 1u;
    }
    const std::size_t word = std::size_t(column - k_INLINE_COLUMNS) / 64;
    return d_more && word < d_more->size() && (((*d_more)[word] >> (column % 64)) & 1u);
}

inline void ColumnSet::insert(int column)
{
    if (column < 0) {
        return;
    }
    if (column < k_INLINE_COLUMNS) {
        d_first |= std::uint64_t(1) << column;
        return;
    }
    const std::size_t word = std::size_t(column - k_INLINE_COLUMNS) / 64;
    if (!d_more) {
        d_more = std::make_unique<Words>();
    }
    if (word >= d_more->size()) {
        d_more->resize(word + 1, 0);
    }
    (*d_more)[word] |= std::uint64_t(1) << (column % 64);
}

// Inline: a reader asks it of every row it enters.
inline bool ColumnSet::empty() const
{
    return d_first == 0 && (!d_more || moreEmpty());
}

inline void ColumnSet::clear()
{
    d_first = 0;
    if (d_more) {
        d_more->clear();  // its room kept, as a vector's clear keeps it
    }
}

}  // namespace tujg

#endif
