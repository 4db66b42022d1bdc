#include <tukt_tableeventutil.h>

#include <cstdint>

namespace tukt {

IndexRange TableEventUtil::movedSpan(Span<IndexRange> order, int total)
{
    std::uint32_t first  = 0;
    int           prefix = 0;
    while (first < order.size() && order[first].position == prefix) {
        prefix += order[first].count;
        ++first;
    }
    if (first == order.size()) {
        return IndexRange{0, 0};
    }
    // In an order that covers every element once, the walk from the back
    // stops at the first range out of place at the latest.
    std::uint32_t last = order.size();
    int           end  = total;
    while (last > 0 && order[last - 1].position + order[last - 1].count == end) {
        end -= order[last - 1].count;
        --last;
    }
    return IndexRange{prefix, end - prefix};
}

bool TableEventUtil::exceedsMoveBudget(int elementCount, Span<IndexMove> moves)
{
    const double budget =
        double(std::int64_t(elementCount) * (elementCount - 1)) / 2;
    std::int64_t sum = 0;
    for (const IndexMove &move : moves) {
        // The distance is a 32-bit quantity (wrapping, never undefined).
        const std::int32_t distance = std::int32_t(
            std::uint32_t(move.position) + std::uint32_t(move.count)
            - std::uint32_t(move.destination) - 1U);
        sum += distance;
        if (double(sum) / budget > 0.57) {
            return true;
        }
    }
    return false;
}

}  // namespace tukt
