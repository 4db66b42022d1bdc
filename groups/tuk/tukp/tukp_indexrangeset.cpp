#include <tukp_indexrangeset.h>

#include <algorithm>
#include <iterator>

namespace tukp {

IndexRangeSet::IndexRangeSet(kyrma::Allocator *basicAllocator)
: d_pool(basicAllocator)
, d_ranges(&d_pool)
{
}

IndexRangeSet::~IndexRangeSet() = default;

IndexRangeSet::Ranges::iterator
IndexRangeSet::firstMet(const tukt::IndexRange &range)
{
    // Stored ranges are disjoint, so their ends grow with their positions:
    // only the last one starting at or before `range.position` can reach it.
    Ranges::iterator it = d_ranges.upper_bound(range.position);
    if (it != d_ranges.begin()) {
        Ranges::iterator before = std::prev(it);
        if (before->first + before->second >= range.position) {
            return before;
        }
    }
    return it;
}

IndexRangeSet::Ranges::iterator
IndexRangeSet::firstAfter(const tukt::IndexRange &range)
{
    return d_ranges.upper_bound(range.position + range.count);
}

IndexRangeSet::const_iterator IndexRangeSet::add(const tukt::IndexRange &range)
{
    Ranges::iterator first = firstMet(range);
    Ranges::iterator after = firstAfter(range);
    if (first == after) {
        if (range.count == 0) {
            return end();
        }
        return const_iterator(
            d_ranges.emplace_hint(after, range.position, range.count));
    }
    Ranges::iterator last     = std::prev(after);
    const int        position = std::min(range.position, first->first);
    const int        end      = std::max(range.position + range.count,
                                         last->first + last->second);
    d_ranges.erase(first, last);
    // The last node carries the union; its key may move down, which keeps
    // the order since everything between was erased.
    Ranges::node_type node = d_ranges.extract(last);
    node.key()             = position;
    node.mapped()          = end - position;
    return const_iterator(d_ranges.insert(after, std::move(node)));
}

void IndexRangeSet::remove(const tukt::IndexRange &range)
{
    if (range.count <= 0) {
        return;
    }
    Ranges::iterator first = firstMet(range);
    Ranges::iterator after = firstAfter(range);
    if (first == after) {
        return;
    }
    const int        end  = range.position + range.count;
    Ranges::iterator last = std::prev(after);
    // At most two pieces remain: the front of the first range and the back
    // of the last one.
    const int headPosition = first->first;
    const int headEnd      = std::min(first->first + first->second,
                                      range.position);
    const int tailPosition = std::max(last->first, end);
    const int tailEnd      = last->first + last->second;
    d_ranges.erase(first, after);
    if (headPosition < headEnd) {
        d_ranges.emplace_hint(after, headPosition, headEnd - headPosition);
    }
    if (tailPosition < tailEnd) {
        d_ranges.emplace_hint(after, tailPosition, tailEnd - tailPosition);
    }
}

}  // namespace tukp
