/*
 * Builds range-encoded orders by appending to the caller's vector: one function widens a block's
 * order to the whole sequence, the other compresses single values into runs.
 */
#include <tukp_indexrangeutil.h>

namespace tukp {

void IndexRangeUtil::completeOrder(std::pmr::vector<tukt::IndexRange> *out,
                                   tukt::Span<tukt::IndexRange>        order,
                                   const tukt::IndexRange             &block,
                                   int                                 total)
{
    if (total == 0 || order.empty()) {
        return;
    }
    const int           blockEnd = block.position + block.count;
    // An index, because the appends below may reallocate; it also keeps entries that were already
    // in the vector untouched.
    const std::size_t   first    = out->size();
    if (order[0].position != 0) {
        out->push_back(tukt::IndexRange{0, block.position});
    }
    for (const tukt::IndexRange &range : order) {
        out->push_back(tukt::IndexRange::shifted(range, block.position));
    }
    if (order[0].position == 0) {
        tukt::IndexRange &head = (*out)[first];
        head = tukt::IndexRange{0, block.position + head.count};
    }
    const tukt::IndexRange &last = order[order.size() - 1];
    if (last.position + last.count != block.count) {
        out->push_back(tukt::IndexRange{blockEnd, total - blockEnd});
    }
    else {
        // Follows the head rewrite because both may be the same entry: order (0, 3) in block (2,
        // 3) of 7 gives (2, 3), then (0, 5), then (0, 7).
        tukt::IndexRange &tail = out->back();
        tail.count             = total - tail.position;
    }
}

void IndexRangeUtil::appendRuns(std::pmr::vector<tukt::IndexRange> *out,
                                tukt::Span<int>                     values)
{
    for (std::uint32_t i = 0; i < values.size();) {
        std::uint32_t end = i + 1;
        while (end < values.size() && values[end] == values[end - 1] + 1) {
            ++end;
        }
        out->push_back(tukt::IndexRange{values[i], int(end - i)});
        i = end;
    }
    // The size includes entries from before the call. For a permutation of 0 to n - 1, a single
    // run can only be the identity.
    if (out->size() == 1) {
        out->clear();
    }
}

}  // namespace tukp
