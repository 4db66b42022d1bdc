#ifndef INCLUDED_MEFT_INDEXRANGE
#define INCLUDED_MEFT_INDEXRANGE

// A half-open run of row or column positions {start, length}: it covers
// start .. start + length - 1.  The operations are pure functions; those
// that add a start and a length compute in 64 bits, so that a range
// reaching past the largest int neither wraps nor faults.
//
//   meft::IndexRange head{10, 5}, tail;
//   meft::IndexRange::splitAt(&head, 12, &tail);   // {10, 2} and {12, 3}
//
// Thread safety: a plain value.

#include <iosfwd>

namespace meft {

struct IndexRange {
    int start  = 0;
    int length = 0;

    // {begin, end - begin}.
    static IndexRange fromBounds(int begin, int end);

    // The part of the later-starting range that lies within the other one
    // ({later start, 0} when they do not overlap).
    static IndexRange intersection(const IndexRange &a, const IndexRange &b);

    // The range from the earlier start to the later end; meant for ranges
    // that overlap or touch.
    static IndexRange merge(const IndexRange &a, const IndexRange &b);

    // Whether `inner` lies within `outer` (an empty `inner` counts as one
    // position).
    static bool contains(const IndexRange &outer, const IndexRange &inner);

    // Whether the range that starts first ends at or after the other's
    // start.
    static bool overlapsOrTouches(const IndexRange &a, const IndexRange &b);

    // `range` moved by `offset`.
    static IndexRange shifted(const IndexRange &range, int offset);

    // Cuts `*range` at `position`: the part from `position` on goes to
    // `*tail`.  A position at or after the end changes nothing; one at or
    // before the start moves the whole range to `*tail` and leaves
    // `*range` empty.
    static void splitAt(IndexRange *range, int position, IndexRange *tail);

    friend bool operator==(const IndexRange &, const IndexRange &) = default;
};

// Prints "{start, length}".
std::ostream &operator<<(std::ostream &stream, const IndexRange &range);

}  // namespace meft

#endif
