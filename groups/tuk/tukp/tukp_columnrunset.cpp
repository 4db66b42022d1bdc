#include <tukp_columnrunset.h>

#include <algorithm>
#include <iterator>

namespace tukp {

ColumnRunSet::ColumnRunSet(kyrma::Allocator *basicAllocator)
: d_pool(basicAllocator)
, d_runs(&d_pool)
{
}

ColumnRunSet::~ColumnRunSet() = default;

void ColumnRunSet::add(const Run &added)
{
    if (added.count <= 0) {
        return;
    }
    Run       run    = added;
    const int offset = run.source - run.target;

    // The left neighbour: the run that starts before the new one.
    Runs::iterator next = d_runs.lower_bound(run.target);
    if (next != d_runs.begin()) {
        Runs::iterator left     = std::prev(next);
        const int      leftEnd  = left->first + left->second.count;
        const int      over     = leftEnd - run.target;
        if (over >= 0 && left->second.source - left->first == offset) {
            // Same offset and touching: one run covers both.
            const int end = std::max(leftEnd, run.target + run.count);
            run = Run{left->first, left->second.source, end - left->first};
        }
        else if (over > 0) {
            // Another offset: the left run keeps its part before the new
            // one, and a part beyond it when it reaches that far.
            const int end      = run.target + run.count;
            left->second.count = run.target - left->first;
            if (leftEnd > end) {
                d_runs.emplace_hint(
                    next, end,
                    Mapped{left->second.source + (end - left->first),
                           leftEnd - end});
                d_runs.emplace_hint(std::next(left), run.target,
                                    Mapped{run.source, run.count});
                return;
            }
        }
    }

    // The right neighbour: the run that starts last at or before the end.
    int            end   = run.target + run.count;
    Runs::iterator after = d_runs.upper_bound(end);
    if (after != d_runs.begin()) {
        Runs::iterator right    = std::prev(after);
        const int      rightEnd = right->first + right->second.count;
        if (right->first >= run.target && rightEnd > end) {
            const int covered = end - right->first;
            if (right->second.source - right->first == offset) {
                run.count = rightEnd - run.target;
                end       = rightEnd;
            }
            else if (covered > 0) {
                Runs::node_type node = d_runs.extract(right);
                node.key()           = end;
                node.mapped()        = Mapped{node.mapped().source + covered,
                                              node.mapped().count - covered};
                d_runs.insert(after, std::move(node));
            }
        }
    }

    // Everything the run now covers is replaced by it; its first node is
    // reused when there is one.
    Runs::iterator first = d_runs.lower_bound(run.target);
    Runs::iterator last  = d_runs.lower_bound(end);
    if (first == last) {
        d_runs.emplace_hint(last, run.target, Mapped{run.source, run.count});
        return;
    }
    d_runs.erase(std::next(first), last);
    Runs::node_type node = d_runs.extract(first);
    node.key()           = run.target;
    node.mapped()        = Mapped{run.source, run.count};
    d_runs.insert(last, std::move(node));
}

}  // namespace tukp
