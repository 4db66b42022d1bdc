#ifndef INCLUDED_TUKXI_MOVERECORDER
#define INCLUDED_TUKXI_MOVERECORDER

// Turns a permutation of 0 .. n-1 (the new order of a list, as old
// positions) into a short list of backward block moves that produce it
// from 0 .. n-1: at most one triple {destination, position, count} per run
// of consecutive values out of place, each with destination < position, and
// none for values already in place.  The values are fed run by run in new
// order; a balanced tree (AVL, with subtree sums) of the runs placed so far
// tells where the next run stands in the working list, so r runs cost
// O(r log r) whatever their lengths.  A whole permutation given to a fresh
// recorder sums its placed runs in a flat binary indexed tree instead (far
// fewer cache misses than the tree's nodes for long ones), with the same
// moves.
//
// Thread safety: none; one thread at a time.
//
//   std::pmr::vector<tukt::IndexMove> moves(allocator);
//   tukxi::MoveRecorder recorder(&moves, allocator);
//   const int permutation[] = {1, 0, 3, 2};
//   recorder.recordMoves(permutation, 4);   // (0, 1, 1) (2, 3, 1)

#include <tukt_indexmove.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class RestIndex;

class MoveRecorder {
  public:
    // Appends its triples to `*output`; tree nodes on `basicAllocator`
    // (null: the default allocator).
    MoveRecorder(std::pmr::vector<tukt::IndexMove> *output,
                 kyrma::Allocator                  *basicAllocator = nullptr);

    MoveRecorder(const MoveRecorder &)            = delete;
    MoveRecorder &operator=(const MoveRecorder &) = delete;

    // Forgets what was placed (the output stays as it is).
    void clear();

    // Records the `count` values of `permutation` run by run.
    void recordMoves(const int *permutation, int count);

    // Records that the values first .. first+length-1 come next in the new
    // order.
    void recordMove(int first, int length);

    // Appends to `*output` the moves of the window `lo` .. `hi` - 1 of a
    // list whose entries at `places` (ascending) leave and land at `finals`
    // (ascending; the one landing at `finals[j]` stood at `movedFrom[j]`),
    // the rest (`rest`, over the same places) keeping its order: its runs
    // between the places that left are fed as runs, the landing entries
    // one each.  Positions are the list's own.
    static void recordPlacement(std::pmr::vector<tukt::IndexMove> *output,
                                const RestIndex                   &rest,
                                const std::pmr::vector<int>       &places,
                                const std::pmr::vector<int>       &finals,
                                const std::pmr::vector<int>       &movedFrom,
                                int                                lo,
                                int                                hi,
                                kyrma::Allocator                  *scratch);

    // The number of values placed so far, and of tree nodes.
    int placed() const { return d_placed; }
    int nodeCount() const { return d_nodeCount; }

  private:
    // Whole permutations of at least this many values given to a fresh
    // recorder are counted in a flat array rather than the run tree.
    static const int k_FLAT_FROM = 64;

    // Records `permutation` (of 0 .. count-1, on a fresh recorder) with a
    // binary indexed tree of placed values; false, recording nothing, when
    // it is not a permutation of those values.
    bool recordPermutation(const int *permutation, int count);

    // Appends the move of `length` values from `position` to
    // `destination`, joined to the last one when it continues it; nothing
    // when they are in place.
    void emit(int destination, int position, int length);

    struct Node {
        int start;
        int count;
        int total;  // counts of the subtree
        int height;
        int left;   // node indexes, 0 for none
        int right;
    };

    int  total(int node) const { return node ? d_nodes[node].total : 0; }
    int  height(int node) const { return node ? d_nodes[node].height : 0; }
    void update(int node);
    int  rotateLeft(int node);
    int  rotateRight(int node);
    int  balance(int node);

    int insert(int node, int start, int count);
    int erase(int node, int start);
    int eraseSmallest(int node, int *smallest);
    // Adds `delta` to the count of the node that starts at `start`, and
    // gives it `newStart`.
    void grow(int node, int start, int newStart, int delta);

    int lessThan(int value) const;
    int predecessor(int value) const;  // node, 0 for none
    int successor(int value) const;

    std::pmr::vector<Node>             d_nodes;  // [0] stands for none
    int                                d_root;
    int                                d_free;   // a chain through `left`
    int                                d_placed;
    int                                d_nodeCount;
    std::pmr::vector<tukt::IndexMove> *d_output_p;
};

}  // namespace tukxi

#endif
