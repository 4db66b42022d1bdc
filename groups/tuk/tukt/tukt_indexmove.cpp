#include <tukt_indexmove.h>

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

std::ostream &operator<<(std::ostream &stream, const IndexMove &move)
{
    return stream << '(' << move.destination << ", " << move.position << ", "
                  << move.count << ')';
}

}  // namespace tukt
