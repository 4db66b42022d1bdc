#ifndef INCLUDED_TUKXI_LOWCOLUMNBITS
#define INCLUDED_TUKXI_LOWCOLUMNBITS

// A set of a view's base columns (the columns a filter's criteria read, a
// unique view's key columns) kept as bits for the columns below 64, so that
// a one-cell write's test of its column is one bit instead of a search of
// the view's own lists.  The bits answer only once made whole (`seal`):
// while they are being made (`reset` to `seal`), and for columns from 64
// on, `covers` is false and the caller asks its lists, so a making that
// throws partway leaves the lists' answer in use.
//
//   bits.reset();
//   for (int column : columns) { bits.add(column); }
//   bits.seal();
//   const bool member = bits.covers(c) ? bits.contains(c) : search(c);

#include <cstdint>

namespace tukxi {

class LowColumnBits {
  public:
    // Empty and out of force.
    void reset()
    {
        d_bits  = 0;
        d_limit = 0;
    }

    // Adds `column` (nothing for a column outside 0 .. 63).
    void add(int column)
    {
        if (unsigned(column) < 64u) {
            d_bits |= std::uint64_t(1) << column;
        }
    }

    // The bits made whole: in force from now on.
    void seal() { d_limit = 64; }

    // Whether the bits answer for `column`.
    bool covers(int column) const { return unsigned(column) < unsigned(d_limit); }

    // Whether `column`, which the bits cover, is in the set.
    bool contains(int column) const { return (d_bits >> column) & 1; }

  private:
    std::uint64_t d_bits  = 0;
    int           d_limit = 0;   // 64 once sealed
};

}  // namespace tukxi

#endif
