#ifndef INCLUDED_TUKT_INDEXRANGE
#define INCLUDED_TUKT_INDEXRANGE

// A run of `count` rows or columns starting at `position`: the entry of the
// insert, delete and range-encoded move parts of a table event, and the
// range argument of the table protocols.
//
// Thread safety: a plain value.
//
//   tukt::IndexRange range = tukt::IndexRange::fromBounds(3, 7);  // (3, 4)
//   table->insertRows(tukt::IndexRange::shifted(range, 10));      // (13, 4)

#include <iosfwd>

namespace tukt {

struct IndexRange {
    int position = 0;
    int count    = 0;

    // (begin, end - begin).
    static constexpr IndexRange fromBounds(int begin, int end)
    {
        return IndexRange{begin, end - begin};
    }

    // (position + offset, count).
    static constexpr IndexRange shifted(const IndexRange &range, int offset)
    {
        return IndexRange{range.position + offset, range.count};
    }

    friend bool operator==(const IndexRange &, const IndexRange &) = default;
};

// Prints "(position, count)".
std::ostream &operator<<(std::ostream &stream, const IndexRange &range);

}  // namespace tukt

#endif
