/*
 * Turns a new order, told run by run, into the triple moves that produce it. The working list is
 * seen as the placed values followed by the others ascending, so the position of a run follows
 * from how many placed values lie below it. That number comes from a balanced tree of placed runs,
 * or from a flat binary indexed tree when a long permutation reaches a recorder with nothing
 * placed. Tree nodes are indices into one vector, where 0 means no node. Both ways write through
 * `emit`.
 */
#include <tukxi_moverecorder.h>

#include <tukxi_restindex.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tukxi {

// Node 0 is a placeholder with count, total and height 0 that stands for a missing child; real
// nodes start at 1. The output vector is not owned and must outlive the recorder's use.
MoveRecorder::MoveRecorder(std::pmr::vector<tukt::IndexMove> *output,
                           kyrma::Allocator                  *basicAllocator)
: d_nodes(1, Node{0, 0, 0, 0, 0, 0},
          kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_root(0)
, d_free(0)
, d_placed(0)
, d_nodeCount(0)
, d_output_p(output)
{
}

// Starts a new order but leaves the moves already written in the output. Shrinking to the
// placeholder node keeps the vector's capacity.
void MoveRecorder::clear()
{
    d_nodes.resize(1);
    d_root      = 0;
    d_free      = 0;
    d_placed    = 0;
    d_nodeCount = 0;
}

void MoveRecorder::recordMoves(const int *permutation, int count)
{
    // The flat way counts from zero and replaces the tree at the end, so it is taken only while
    // nothing is placed. When it returns false it has written nothing, and the loop below can
    // start from the first value.
    if (d_placed == 0 && d_root == 0 && count >= k_FLAT_FROM
        && recordPermutation(permutation, count)) {
        return;
    }
    for (int i = 0; i < count;) {
        int end = i + 1;
        // Extends the run while the values follow each other: 4 5 6 0 1 is recorded as (4, 3) and
        // (0, 2).
        while (end < count && permutation[end] == permutation[end - 1] + 1) {
            ++end;
        }
        recordMove(permutation[i], end - i);
        i = end;
    }
}

// Checks only that the values lie within 0 .. count-1; that none repeats is up to the caller.
bool MoveRecorder::recordPermutation(const int *permutation, int count)
{
    for (int i = 0; i < count; ++i) {
        if (permutation[i] < 0 || permutation[i] >= count) {
            return false;  // not a whole permutation: the tree's way
        }
    }
    // How many values below an unplaced one are placed: the lengths of the
    // placed runs that start below it (none reaches past it), summed by a
    // binary indexed tree over run starts in a flat array.
    std::pmr::vector<int> lengthAt(std::size_t(count) + 1, 0,
                                   d_nodes.get_allocator());
    // Slot i + 1 belongs to start i, so summing from slot `value` covers the starts 0 .. value-1.
    // Each step clears the lowest set bit: for 6 the slots read are 6 and 4.
    const auto lessThan = [&](int value) {
        int sum = 0;
        for (int i = value; i > 0; i &= i - 1) {
            sum += lengthAt[std::size_t(i)];
        }
        return sum;
    };
    // Climbs by the lowest set bit through the slots whose sums include this start: with start 4
    // and count 8 these are 5, 6 and 8.
    const auto place = [&](int start, int length) {
        for (int i = start + 1; i <= count; i += i & -i) {
            lengthAt[std::size_t(i)] += length;
        }
    };
    for (int i = 0; i < count;) {
        int end = i + 1;
        while (end < count && permutation[end] == permutation[end - 1] + 1) {
            ++end;
        }
        const int first  = permutation[i];
        const int length = end - i;
        const int destination = d_placed;
        // Has to be worked out before `place` and the new `d_placed`, as it describes the list
        // before this run moves.
        const int position    = d_placed + first - lessThan(first);
        place(first, length);
        d_placed += length;
        emit(destination, position, length);
        i = end;
    }
    // Every value is placed: the run tree would hold the one run of all.
    d_nodes.resize(1);
    // The freed indices went with the resize, so `insert` must append a node instead of taking one
    // from the list.
    d_free      = 0;
    d_root      = insert(0, 0, count);
    d_nodeCount = 1;
    return true;
}

// Drops a move that changes nothing and joins one that continues the last: {0, 3, 1} followed by
// {1, 4, 2} becomes {0, 3, 3}, since the second block stood right behind the first and lands right
// behind it.
void MoveRecorder::emit(int destination, int position, int length)
{
    if (destination == position) {
        return;
    }
    if (!d_output_p->empty()) {
        tukt::IndexMove &last = d_output_p->back();
        if (last.destination + last.count == destination
            && last.position + last.count == position) {
            last.count += length;
            return;
        }
    }
    d_output_p->push_back(tukt::IndexMove{destination, position, length});
}

// Reads the totals and heights of the children, so those must be right first. The rotations
// therefore update the node that went down before the one that came up.
void MoveRecorder::update(int node)
{
    Node &n  = d_nodes[node];
    n.total  = total(n.left) + n.count + total(n.right);
    n.height = 1 + std::max(height(n.left), height(n.right));
}

// Needs a right child. Returns the new top of the subtree, which the caller must store in the link
// that led to `node`.
int MoveRecorder::rotateLeft(int node)
{
    const int right        = d_nodes[node].right;
    d_nodes[node].right    = d_nodes[right].left;
    d_nodes[right].left    = node;
    update(node);
    update(right);
    return right;
}

int MoveRecorder::rotateRight(int node)
{
    const int left         = d_nodes[node].left;
    d_nodes[node].left     = d_nodes[left].right;
    d_nodes[left].right    = node;
    update(node);
    update(left);
    return left;
}

int MoveRecorder::balance(int node)
{
    update(node);
    const int skew = height(d_nodes[node].left) - height(d_nodes[node].right);
    if (skew > 1) {
        const int left = d_nodes[node].left;
        // When the inner grandchild is the taller one, a single rotation would only move the skew
        // to the other side, so the child is rotated first.
        if (height(d_nodes[left].left) < height(d_nodes[left].right)) {
            d_nodes[node].left = rotateLeft(left);
        }
        return rotateRight(node);
    }
    if (skew < -1) {
        const int right = d_nodes[node].right;
        if (height(d_nodes[right].right) < height(d_nodes[right].left)) {
            d_nodes[node].right = rotateRight(right);
        }
        return rotateLeft(node);
    }
    return node;
}

int MoveRecorder::insert(int node, int start, int count)
{
    if (!node) {
        int added;
        if (d_free) {
            added  = d_free;
            // Freed nodes are chained through `left`, so the next one is read before the node is
            // overwritten.
            d_free = d_nodes[added].left;
            d_nodes[added] = Node{start, count, count, 1, 0, 0};
        }
        else {
            d_nodes.push_back(Node{start, count, count, 1, 0, 0});
            added = int(d_nodes.size() - 1);
        }
        ++d_nodeCount;
        return added;
    }
    if (start < d_nodes[node].start) {
        // Held in a local because the insert may grow the vector and move the nodes; a reference
        // to this node taken before the call would dangle.
        const int left     = insert(d_nodes[node].left, start, count);
        d_nodes[node].left = left;
    }
    else {
        const int right     = insert(d_nodes[node].right, start, count);
        d_nodes[node].right = right;
    }
    return balance(node);
}

// Unlinks the leftmost node and reports its index without freeing it, since `erase` puts that node
// in place of the one it removes. `node` must not be 0.
int MoveRecorder::eraseSmallest(int node, int *smallest)
{
    if (!d_nodes[node].left) {
        *smallest = node;
        return d_nodes[node].right;
    }
    const int left     = eraseSmallest(d_nodes[node].left, smallest);
    d_nodes[node].left = left;
    return balance(node);
}

// `start` must be the start of a run in the tree: the descent has no stop for one that is missing.
int MoveRecorder::erase(int node, int start)
{
    if (start < d_nodes[node].start) {
        const int left     = erase(d_nodes[node].left, start);
        d_nodes[node].left = left;
        return balance(node);
    }
    if (start > d_nodes[node].start) {
        const int right     = erase(d_nodes[node].right, start);
        d_nodes[node].right = right;
        return balance(node);
    }
    // Both children are read first, because `left` is about to become the link of the free list.
    const int left  = d_nodes[node].left;
    const int right = d_nodes[node].right;
    d_nodes[node].left = d_free;
    d_free             = node;
    --d_nodeCount;
    if (!right) {
        return left;
    }
    // The smallest run to the right is the next in order, so it can stand between both subtrees.
    // Its total and height are renewed by `balance`.
    int       smallest = 0;
    const int rest     = eraseSmallest(right, &smallest);
    d_nodes[smallest].left  = left;
    d_nodes[smallest].right = rest;
    return balance(smallest);
}

// Widens the run at `start` and adds `delta` to the total of every node on the way. No rotation is
// needed: the run only spreads over a gap next to it, so the order and shape of the tree stay.
void MoveRecorder::grow(int node, int start, int newStart, int delta)
{
    if (start < d_nodes[node].start) {
        grow(d_nodes[node].left, start, newStart, delta);
    }
    else if (start > d_nodes[node].start) {
        grow(d_nodes[node].right, start, newStart, delta);
    }
    else {
        d_nodes[node].start = newStart;
        d_nodes[node].count += delta;
    }
    d_nodes[node].total += delta;
}

int MoveRecorder::lessThan(int value) const
{
    int less = 0;
    for (int node = d_root; node;) {
        const Node &n = d_nodes[node];
        // A run starting at or below `value` is counted whole, which is exact only if no placed
        // run reaches past it. With runs (0, 2) and (5, 3), value 4 gives 2.
        if (n.start > value) {
            node = n.left;
        }
        else {
            less += total(n.left) + n.count;
            node = n.right;
        }
    }
    return less;
}

int MoveRecorder::predecessor(int value) const
{
    int found = 0;
    for (int node = d_root; node;) {
        // Each step to the right leaves a better candidate behind, so the last one is the nearest
        // start below `value`. The result is 0 if there is none.
        if (d_nodes[node].start < value) {
            found = node;
            node  = d_nodes[node].right;
        }
        else {
            node = d_nodes[node].left;
        }
    }
    return found;
}

int MoveRecorder::successor(int value) const
{
    int found = 0;
    for (int node = d_root; node;) {
        // The mirror image: the last node left by a step to the left is the nearest start above.
        if (d_nodes[node].start > value) {
            found = node;
            node  = d_nodes[node].left;
        }
        else {
            node = d_nodes[node].right;
        }
    }
    return found;
}

void MoveRecorder::recordMove(int first, int length)
{
    if (length <= 0) {
        return;
    }
    // The working list: the placed values in their new order, then the
    // others ascending; `first` stands after the placed values and the
    // unplaced ones below it.
    const int less        = lessThan(first);
    // With 4 5 placed out of 0 .. 5, the list is 4 5 0 1 2 3. Recording 1 gives destination 2 and
    // position 2 + 1 - 0 = 3.
    const int destination = d_placed;
    const int position    = d_placed + first - less;

    const int  before = predecessor(first);
    const int  after  = successor(first);
    const bool joinsBefore =
        before && d_nodes[before].start + d_nodes[before].count == first;
    const bool joinsAfter = after && d_nodes[after].start == first + length;
    // Touching runs are merged, so the tree holds one node for each unbroken stretch. When the new
    // run closes a gap, the later run is erased and the earlier one takes over both lengths; the
    // start and count are read first because `erase` goes by start and frees the node.
    if (joinsBefore && joinsAfter) {
        const int afterStart = d_nodes[after].start;
        const int afterCount = d_nodes[after].count;
        d_root = erase(d_root, afterStart);
        const int beforeStart = d_nodes[before].start;
        grow(d_root, beforeStart, beforeStart, length + afterCount);
    }
    else if (joinsBefore) {
        grow(d_root, d_nodes[before].start, d_nodes[before].start, length);
    }
    else if (joinsAfter) {
        grow(d_root, d_nodes[after].start, first, length);
    }
    else {
        d_root = insert(d_root, first, length);
    }
    d_placed += length;
    emit(destination, position, length);
}

// Walks the new positions `lo` .. `hi` - 1 and works out which old row stands at each: a landing
// row from `movedFrom` at the positions in `finals`, a rest row elsewhere. `finals` must ascend
// and have no entry below `lo`.
void MoveRecorder::recordPlacement(std::pmr::vector<tukt::IndexMove> *output,
                                   const RestIndex                   &rest,
                                   const std::pmr::vector<int>       &places,
                                   const std::pmr::vector<int>       &finals,
                                   const std::pmr::vector<int>       &movedFrom,
                                   int                                lo,
                                   int                                hi,
                                   kyrma::Allocator                  *scratch)
{
    // Recorded apart, relative to the window, then shifted: no move of the
    // window joins one already in `*output`.
    std::pmr::vector<tukt::IndexMove> moves(scratch);
    MoveRecorder                      recorder(&moves, scratch);
    const int                         k        = int(finals.size());
    int                               runStart = -1, runLength = 0;
    // Holds back one run so that pieces that adjoin in the old list are recorded as one: (3, 2)
    // and then (5, 1) become (3, 3).
    const auto                        add = [&](int old, int length) {
        if (runLength > 0 && runStart + runLength == old) {
            runLength += length;
            return;
        }
        if (runLength > 0) {
            // The recorder counts unplaced values from 0, so old positions are given relative to
            // the window.
            recorder.recordMove(runStart - lo, runLength);
        }
        runStart  = old;
        runLength = length;
    };
    int position = lo;
    // The extra round at j == k takes the rest rows after the last landing one.
    for (int j = 0; j <= k && position < hi; ++j) {
        const int stop = j < k ? std::min(finals[std::size_t(j)], hi) : hi;
        // Rest rows up to the next landing one.
        while (position < stop) {
            // j landing rows stand before this position, so it holds rest row `position - j`.
            const int  old       = rest.place(position - j);
            const auto nextPlace = std::upper_bound(places.begin(), places.end(), old);
            // Old positions run on only up to the next entry of `places`, so the piece ends there
            // at the latest: from old 3 with the next entry at 6, at most 3 rows.
            const int  room   = nextPlace == places.end() ? stop - position : *nextPlace - old;
            const int  length = std::min(stop - position, room);
            add(old, length);
            position += length;
        }
        if (j < k && position < hi) {
            add(movedFrom[std::size_t(j)], 1);
            ++position;
        }
    }
    // The last run is still held back by `add` at this point.
    if (runLength > 0) {
        recorder.recordMove(runStart - lo, runLength);
    }
    for (const tukt::IndexMove &move : moves) {
        output->push_back(tukt::IndexMove::shifted(move, lo));
    }
}

}  // namespace tukxi
