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
    // Where each carried element stands now, and the `from` indexes in
    // ascending order (an element not carried yet is found by its rank
    // among the others).  The passes of every move over all of them are
    // without branches, so that they run on several elements at once.
    int where[k_MOST_CARRIED];
    int from[k_MOST_CARRIED];
    int inside[k_MOST_CARRIED];
    int count = 0;
    for (int k = 0; k < moveCount; ++k) {
        IndexMove move = moves[k];
        normalize(&move);
        const int gap = move.position - move.destination;
        if (move.count <= 0 || gap <= 0) {
            continue;
        }
        const bool     takeBlock = move.count <= gap;
        const int      first     = takeBlock ? move.position : move.destination;
        const int      taken     = takeBlock ? move.count : gap;
        // The carried elements before the taken side, and on it.
        int below = 0;
        int on    = 0;
        for (int i = 0; i < count; ++i) {
            below += int(where[i] < first);
            on += int(unsigned(where[i] - first) < unsigned(taken));
        }
        const int fresh = taken - on;
        if (fresh > capacity - count) {
            return -1;
        }
        if (fresh > 0) {
            int seen = 0;
            if (on > 0) {
                for (int i = 0; i < count; ++i) {
                    inside[seen] = where[i];
                    seen += int(unsigned(where[i] - first) < unsigned(taken));
                }
                std::sort(inside, inside + on);
                seen = 0;
            }
            // The elements not carried keep their order: those on the taken
            // side have the ranks from `first - below` on among them, and
            // their indexes before the moves skip the carried ones'.  Below
            // `from[j]` lie `from[j] - j` of them: the first `from` past the
            // rank is found by halving.
            const int rank = first - below;
            int       next = 0;
            for (int high = count; next < high;) {
                const int middle = next + (high - next) / 2;
                if (from[middle] - middle <= rank) {
                    next = middle + 1;
                }
                else {
                    high = middle;
                }
            }
            int       index = rank + next;
            int       at    = first;
            for (int f = 0; f < fresh; ++f, ++index, ++at) {
                while (next < count && from[next] <= index) {
                    ++index;
                    ++next;
                }
                while (seen < on && inside[seen] == at) {
                    ++seen;
                    ++at;
                }
                carried[count + f].from = index;
                where[count + f]        = at;
            }
            // The new `from` indexes ascend: merged in from the back, the
            // `from` indexes below them stay where they are.
            int a = count - 1;
            int w = count + fresh - 1;
            for (int b = fresh - 1; b >= 0; --w) {
                if (a >= 0 && from[a] > carried[count + b].from) {
                    from[w] = from[a--];
                }
                else {
                    from[w] = carried[count + b--].from;
                }
            }
            count += fresh;
        }
        // Every carried element goes where the move puts it: the block
        // back by the gap, the span it passes over on by the block.
        const unsigned spanned = unsigned(gap);
        for (int i = 0; i < count; ++i) {
            const unsigned offset  = unsigned(where[i] - move.destination);
            const int      inSpan  = -int(offset < spanned);
            const int      inBlock = -int(offset - spanned < unsigned(move.count));
            where[i] += (move.count & inSpan) - (gap & inBlock);
        }
    }
    for (int i = 0; i < count; ++i) {
        carried[i].to = where[i];
    }
    return count;
}

std::ostream &operator<<(std::ostream &stream, const IndexMove &move)
{
    return stream << '(' << move.destination << ", " << move.position << ", "
                  << move.count << ')';
}

}  // namespace tukt
