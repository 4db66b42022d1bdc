#include <meft_indexrange.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <utility>

namespace meft {
namespace {

std::int64_t endOf(const IndexRange &range)
{
    return static_cast<std::int64_t>(range.start) + range.length;
}

// Narrows a 64-bit result back to int, saturating instead of wrapping.
int narrow(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN,
                                                     INT32_MAX));
}

}  // close unnamed namespace

IndexRange IndexRange::fromBounds(int begin, int end)
{
    return {begin, narrow(static_cast<std::int64_t>(end) - begin)};
}

IndexRange IndexRange::intersection(const IndexRange &a, const IndexRange &b)
{
    const IndexRange &first  = a.start >= b.start ? a : b;
    const IndexRange &second = a.start >= b.start ? b : a;
    const std::int64_t secondEnd = endOf(second);
    if (first.start < secondEnd) {
        return {first.start,
                narrow(std::min<std::int64_t>(first.length,
                                              secondEnd - first.start))};
    }
    return {first.start, 0};
}

IndexRange IndexRange::merge(const IndexRange &a, const IndexRange &b)
{
    const IndexRange &first  = a.start <= b.start ? a : b;
    const IndexRange &second = a.start <= b.start ? b : a;
    if (contains(first, second)) {
        return first;
    }
    return {first.start, narrow(endOf(second) - first.start)};
}

bool IndexRange::contains(const IndexRange &outer, const IndexRange &inner)
{
    if (inner == outer) {
        return true;
    }
    if (inner.start < outer.start || inner.start >= endOf(outer)) {
        return false;
    }
    const std::int64_t innerLength = std::max(inner.length, 1);
    return static_cast<std::int64_t>(outer.length) - innerLength
        >= static_cast<std::int64_t>(inner.start) - outer.start;
}

bool IndexRange::overlapsOrTouches(const IndexRange &a, const IndexRange &b)
{
    const IndexRange &first  = a.start <= b.start ? a : b;
    const IndexRange &second = a.start <= b.start ? b : a;
    return endOf(first) >= second.start;
}

IndexRange IndexRange::shifted(const IndexRange &range, int offset)
{
    return {narrow(static_cast<std::int64_t>(range.start) + offset),
            range.length};
}

void IndexRange::splitAt(IndexRange *range, int position, IndexRange *tail)
{
    const std::int64_t end = endOf(*range);
    if (position >= end) {
        return;
    }
    if (position > range->start) {
        *tail         = {position, narrow(end - position)};
        range->length = position - range->start;
        return;
    }
    *tail         = *range;
    range->length = 0;
}

std::ostream &operator<<(std::ostream &stream, const IndexRange &range)
{
    return stream << '{' << range.start << ", " << range.length << '}';
}

}  // namespace meft
