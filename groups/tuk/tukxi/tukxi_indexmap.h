#ifndef INCLUDED_TUKXI_INDEXMAP
#define INCLUDED_TUKXI_INDEXMAP

// One dimension (the rows or the columns) of a derived list as a
// run-length mapping from its positions to the indexes of a base list: a
// position comes from the base (it has a base index) or is new (-1).  The
// working memory of everything that folds a sequence of table changes into
// one: each edit costs in proportion to the number of runs, not of
// positions, because blocks of rows move together.
//
// A run {start, count, base} maps positions start .. start+count-1 to
// base, base+1 ... (or all to -1).  The runs tile 0 .. totalSize()-1 in
// order after every public operation; neighbours that continue each other
// are merged where an edit meets them (the mapping, not the split into
// runs, is the contract).  Runs are fixed-size blocks of a pool of the
// map's own (341 a chunk), so splitting and merging never call the general
// allocator; the first run of an identity lives inside the map.
//
// Positions and ranges are the caller's: they lie inside the map, and the
// lists of `removeRanges` and `insertRanges` are in the descending order of
// table events.  Move triples are taken in either direction (a forward
// triple is normalised, `tukt::IndexMove::normalize`).  Thread safety:
// none; one thread at a time.
//
//   tukxi::IndexMap rows(5, allocator);      // 0 1 2 3 4
//   rows.remove({1, 2});                     // 0 3 4
//   rows.move({0, 2, 1});                    // 4 0 3

#include <kemma_pool.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class IndexMap {
  public:
    struct Run {
        int start = 0;  // first position in the derived list
        int count = 0;  // at least 1 for a stored run
        int base  = 0;  // base index of `start`, or -1 for new positions

        friend bool operator==(const Run &, const Run &) = default;
    };

    // Empty, base size 0, on `basicAllocator` (null: the default).
    explicit IndexMap(kyrma::Allocator *basicAllocator = nullptr);

    // The identity of `size` positions.
    IndexMap(int size, kyrma::Allocator *basicAllocator);

    // The same runs and base size as `original`, in a pool of its own.
    IndexMap(const IndexMap &original, kyrma::Allocator *basicAllocator);

    IndexMap(const IndexMap &)            = delete;
    IndexMap &operator=(const IndexMap &) = delete;

    ~IndexMap();

    // Sets the base size to `size` and, when it is above 0, appends the
    // embedded run {0, size, 0}.  For an empty map (after `releaseRuns`).
    void assignIdentity(int size);

    // Returns every run to the pool and empties the map; the base size
    // stays.
    void releaseRuns();

    // `releaseRuns`, then `assignIdentity(size)`; nothing when the map is
    // that identity already, on its embedded run (a table's map after a
    // transaction of cell writes alone), which leaves the same map.
    void resetToIdentity(int size);

    // Empties the map, returns the pool's chunks, frees the run vector and
    // sets the base size to 0.
    void clear();

    int totalSize() const
    {
        return d_runs.empty() ? 0 : d_runs.back()->start + d_runs.back()->count;
    }

    // The size of the base list: set by `assignIdentity`, raised by
    // `append`.
    int  baseSize() const { return d_baseSize; }
    void setBaseSize(int size) { d_baseSize = size; }

    int        numRuns() const { return int(d_runs.size()); }
    const Run &run(int index) const { return *d_runs[index]; }

    // The base index of `position` (-1 for a new one); requires
    // 0 <= position < totalSize().
    int baseIndex(int position) const;

    // Cuts the run holding `position` there and returns the index of the
    // run that starts at `position`; `numRuns()` for a position at or past
    // the end, which changes nothing.
    int splitAt(int position);

    // Joins run `index + 1` into run `index` when it continues it (both
    // new, or the base indexes continue) and returns `index`; else returns
    // `index + 1`.  0 for a negative index.
    int mergeWithNext(int index);

    // Recomputes the starts of the runs from `index` (at least 0) on.
    void renumberFrom(int index);

    // Inserts `run` (its start a position of the map, or the end) before
    // the positions from there on.
    void insert(const Run &run);

    // Inserts `count` new positions at `position`; nothing when `count`
    // is not above 0.
    void insertNew(int position, int count);

    // Removes the positions of `range`.
    void remove(const tukt::IndexRange &range);

    // Moves the block of `move` (either direction).
    void move(const tukt::IndexMove &move);

    // Appends `run` (count 0 is ignored) at the end, whatever its start;
    // raises the base size to its end when it is not new.
    void append(const Run &run);

    // Appends `run` at the end, or adds its count to the last run when
    // that run continues into it; `*lastIndex` (-1 when nothing was
    // appended yet) is the index of the last run.
    void appendOrExtend(const Run &run, int *lastIndex);

    // Removes a delete list of a table event (descending positions, in the
    // numbering before any of them) in one pass; equals removing them one
    // by one in list order.
    void removeRanges(tukt::Span<tukt::IndexRange> ranges);

    // Inserts an insert list of a table event (descending positions, each
    // counted before any insert) in one pass; equals `insertNew` of them
    // one by one in list order.
    void insertRanges(tukt::Span<tukt::IndexRange> ranges);

    // Appends the base index of every position, in order.
    void toIndexes(std::pmr::vector<int> *out) const;

    // The same as `toIndexes`, run by run, with the room reserved first.
    void toVector(std::pmr::vector<int> *out) const;

    // Rebuilds an empty map from base indexes (-1 for new): consecutive
    // values v, v+1 ... and consecutive -1 form one run each.
    void assignFromVector(tukt::Span<int> values);

    // Reorders the positions by a range-encoded order (an empty order
    // changes nothing).  Works on the runs: the cost follows the number of
    // ranges and runs, not of positions.
    void applyRangeOrder(tukt::Span<tukt::IndexRange> order);

    // Applies triple moves in list order through the expanded vector, in
    // one pass when `tukt::TableEventUtil::exceedsMoveBudget` says they are
    // heavy.
    void applyMoves(tukt::Span<tukt::IndexMove> moves);

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    typedef std::pmr::vector<Run *> Runs;

    Run *newRun(const Run &run);
    void freeRun(Run *run);

    // Whether `next` continues `run`.
    static bool continues(const Run &run, const Run &next);

    // The base index of `position` of `run`.
    static int baseAt(const Run &run, int position);

    // The one-pass edits rebuild the runs into `d_spare`: the part
    // [from, to) of `run`, starting at `start` in the new numbering.
    void beginRebuild(std::size_t extra);
    void emitPart(const Run &run, int from, int to, int start, Run **reuse);
    void endRebuild();

    // Walks every run once: `step(run, cursor, end, &reuse)` handles the
    // part of `run` from `cursor` and returns where it stopped; a run object
    // no part took goes back to the pool.
    template <class STEP>
    void walkRuns(STEP step);

    // Appends to `runs` or extends its last run; `reuse` (may be null) is
    // an old run object to take before the pool.
    void appendOrExtendTo(Runs *runs, const Run &run, Run **reuse);

    // The index of the run holding `position` (< totalSize()).
    int find(int position) const;

    kyrma::Allocator *d_allocator_p;
    Runs              d_runs;
    Runs              d_spare;  // the one-pass edits build into it
    kemma::Pool       d_pool;
    int               d_baseSize;
    Run               d_embedded;
};

}  // namespace tukxi

#endif
