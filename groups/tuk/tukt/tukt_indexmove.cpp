#include <tukt_indexmove.h>

#include <algorithm>
#include <ostream>

namespace tukt {

void IndexMove::undo(const IndexMove *moves,
                     int              moveCount,
                     const int       *done,
                     int             *indexes,
                     int              count)
{
    int first = count;  // the first index after move k
    for (int k = moveCount - 1; k >= 0; --k) {
        while (first > 0 && done[first - 1] > k) {
            --first;
        }
        // Without branches (masks, not tests), so that the loop runs on
        // several indexes at once: an index in the moved block goes to the
        // block's old place (the gap further on), one in the span the block
        // passed over goes back by the block's length.
        const int      destination = moves[k].destination;
        const int      gap         = moves[k].position - destination;
        const int      moved       = moves[k].count;
        const unsigned width       = unsigned(gap + moved);
        for (int i = first; i < count; ++i) {
            const int      index   = indexes[i];
            const unsigned offset  = unsigned(index - destination);
            const int      inBlock = -int(offset < unsigned(moved));
            const int      inSpan  = -int(offset < width);
            indexes[i] = index + (gap & inBlock) - (moved & inSpan & ~inBlock);
        }
    }
}

int IndexMove::follow(const IndexMove *moves, int moveCount, Carried *carried, int capacity)
{
    capacity = std::min(capacity, k_MOST_CARRIED);
    // The `from` indexes of the carried elements, ascending: an element
    // not carried yet is found by its rank among the others.
    int from[k_MOST_CARRIED];
    int merged[k_MOST_CARRIED];
    int inside[k_MOST_CARRIED];
    int count = 0;
    for (int k = 0; k < moveCount; ++k) {
        IndexMove move = moves[k];
        normalize(&move);
        const int gap = move.position - move.destination;
        if (move.count <= 0 || gap <= 0) {
            continue;
        }
        const bool takeBlock = move.count <= gap;
        const int  first     = takeBlock ? move.position : move.destination;
        const int  taken     = takeBlock ? move.count : gap;
        // The carried elements before the taken side, and those on it.
        int below = 0;
        int on    = 0;
        for (int i = 0; i < count; ++i) {
            const int at = carried[i].to;
            if (at < first) {
                ++below;
            }
            else if (at < first + taken) {
                inside[on++] = at;
            }
        }
        const int fresh = taken - on;
        if (fresh > capacity - count) {
            return -1;
        }
        if (fresh > 0) {
            std::sort(inside, inside + on);
            // The elements not carried keep their order: those on the taken
            // side have the ranks from `first - below` on among them, and
            // their indexes before the moves skip the carried ones'.
            const int start = count;
            int       next  = 0;  // into `from`
            int       index = first - below;
            int       seen  = 0;  // into `inside`
            int       at    = first;
            for (int f = 0; f < fresh; ++f, ++index, ++at) {
                while (next < start && from[next] <= index) {
                    ++index;
                    ++next;
                }
                while (seen < on && inside[seen] == at) {
                    ++seen;
                    ++at;
                }
                carried[count++] = Carried{index, at};
            }
            // The new `from` indexes ascend: one merge keeps them all so.
            int a = 0;
            int b = start;
            int m = 0;
            while (a < start || b < count) {
                if (b == count || (a < start && from[a] < carried[b].from)) {
                    merged[m++] = from[a++];
                }
                else {
                    merged[m++] = carried[b++].from;
                }
            }
            std::copy(merged, merged + m, from);
        }
        // Every carried element goes where the move puts it: the block
        // back by the gap, the span it passes over on by the block.
        for (int i = 0; i < count; ++i) {
            int &at = carried[i].to;
            if (at >= move.destination && at < move.position) {
                at += move.count;
            }
            else if (at >= move.position && at < move.position + move.count) {
                at -= gap;
            }
        }
    }
    return count;
}

std::ostream &operator<<(std::ostream &stream, const IndexMove &move)
{
    return stream << '(' << move.destination << ", " << move.position << ", "
                  << move.count << ')';
}

}  // namespace tukt
