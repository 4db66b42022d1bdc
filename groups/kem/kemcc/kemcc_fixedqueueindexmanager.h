#ifndef INCLUDED_KEMCC_FIXEDQUEUEINDEXMANAGER
#define INCLUDED_KEMCC_FIXEDQUEUEINDEXMANAGER

// Hands out the cells of a ring of fixed capacity to concurrent producers
// and consumers without locks: the index half of `kemcc::FixedQueue`.
//
// A combined index c names cell c mod capacity in generation c / capacity
// and wraps to 0 after `maxCombinedIndex()`.  Each cell has a 32-bit state
// word, generation * 4 + state, with the states 0 empty (free for a push of
// its generation), 1 being written, 2 full and 3 being read.  A producer
// that finds the cell at the push index empty reserves it by moving the push
// index past it (the one locked operation of a push), marks it being
// written, writes its element and commits (full); a consumer that finds the
// cell at the pop index full reserves it by moving the pop index past it,
// marks it being read, takes the element and commits, which leaves the cell
// empty for the next generation.  The marks and commits are plain stores
// (release where they publish): only the reserving thread writes a cell
// until its commit.  A cell still empty for its lap while the push index is
// past it counts as being written.  A producer that meets a cell of the
// last lap still being read yields (a sleep of 0 ms).  A consumer that
// finds the front cell being written does not yield: it pauses briefly
// between looks, and when the cell is still being written after its pauses
// it either waits there (`reservePopIndex`) or is told so
// (`tryReservePopIndex`), so that its queue can block it until the commit.
// "Full" and "empty" are reported only after the same index has been seen
// twice, with a yield between the two looks at an empty queue, so a
// transient state never gives a false answer on the first look.
//
// Bit 31 of the push index disables pushing.
//
// Requires: 0 < capacity <= k_MAX_CAPACITY (2^30); every reservation is
// committed by the thread that made it.
//
// Thread safety: every operation from any thread at once.  A commit of a
// push happens-before the reservation that pops that cell returns, and a
// commit of a pop happens-before the reservation that pushes into it again.
//
//   unsigned int generation, index;
//   if (manager.reservePushIndex(&generation, &index) == 0) {
//       new (&slots[index]) T(value);
//       manager.commitPushIndex(generation, index);
//   }
#include <kyrma_allocator.h>
#include <kyrmt_threadutil.h>

#include <atomic>

namespace kemcc {

class FixedQueueIndexManager {
  public:
    static constexpr int          k_MAX_CAPACITY  = 0x40000000;
    static constexpr unsigned int k_DISABLED_FLAG = 0x80000000u;

    enum CellState {
        e_EMPTY   = 0,
        e_WRITING = 1,
        e_FULL    = 2,
        e_READING = 3
    };

    // A manager of `capacity` cells, all empty, pushing enabled, the cell
    // states on `basicAllocator` (null: the default allocator).  Capacity
    // 0 or above 2^30 is a contract violation.
    explicit FixedQueueIndexManager(int               capacity,
                                    kyrma::Allocator *basicAllocator = nullptr);

    FixedQueueIndexManager(const FixedQueueIndexManager &) = delete;
    FixedQueueIndexManager &operator=(const FixedQueueIndexManager &) = delete;

    ~FixedQueueIndexManager();

    // Reserves the cell at the push index for writing: 0 with its
    // generation and index, 1 when the queue is full, -1 when pushing is
    // disabled.
    int reservePushIndex(unsigned int *generation, unsigned int *index);

    // Marks the reserved cell full (its element is written), with a
    // release store.
    void commitPushIndex(unsigned int generation, unsigned int index);

    // Reserves the cell at the pop index for reading: 0 with its generation
    // and index, 1 when the queue is empty.  Waits while the front cell is
    // being written.
    int reservePopIndex(unsigned int *generation, unsigned int *index);

    // As `reservePopIndex`, but 2 (nothing reserved) when the front cell is
    // still being written after a brief spin: the caller can then block
    // until the producer commits (see `isFrontBeingWritten`).
    int tryReservePopIndex(unsigned int *generation, unsigned int *index);

    // Reserves for reading, with one locked operation, the full cells from
    // the pop index on, at most `maxCells` and none past the end of the
    // ring: their count with the first one's generation and index (the
    // others follow it in the same generation), else what
    // `tryReservePopIndex` would return, negated: -1 when the queue is
    // empty, -2 when the front cell is still being written.  Requires:
    // 0 < maxCells.
    int tryReservePopRange(unsigned int *generation,
                           unsigned int *index,
                           unsigned int  maxCells);

    // Whether the cell at the pop index is being written for the pop
    // index's generation at the moment of reading (sequentially consistent
    // loads; a consumer that announces itself and then asks must separate
    // the two with a fence that pairs with one after the producer's commit,
    // which is a release store).
    bool isFrontBeingWritten() const;

    // Marks the reserved cell empty for its next generation, with a
    // release store (the pop index moved on at the reservation).
    void commitPopIndex(unsigned int generation, unsigned int index);

    // The index of the cell `ahead` places past the pop index when it is
    // full for its lap (its commit happens-before the return), else -1.
    // For a consumer that is the only one popping, which can then read that
    // cell until it pops it; nothing is reserved.
    int fullCellAhead(unsigned int ahead) const;

    // As `reservePopIndex`, but -1 once the pop index has reached the cell
    // `endIndex` of `endGeneration`: used to empty the queue up to a cell
    // reserved for a push that failed.
    int reservePopIndexForClear(unsigned int *generation,
                                unsigned int *index,
                                unsigned int  endGeneration,
                                unsigned int  endIndex);

    // Gives up the push reservation of (`generation`, `index`) whose
    // element could not be written, once every cell before it has been
    // popped (see `reservePopIndexForClear`): the cell is marked as read,
    // the pop index moves past it and it becomes empty for the next
    // generation.
    void abortPushIndexReservation(unsigned int generation,
                                   unsigned int index);

    // Sets (disable) or clears (enable) bit 31 of the push index.
    void disable();
    void enable();
    bool isEnabled() const;

    // The number of elements at some recent moment, 0 to capacity; counts
    // elements also while pushing is disabled.
    int length() const;

    // `length()`, or -1 while pushing is disabled, from one read of the push
    // index: a consumer asking both pays once for the line producers write.
    int lengthWhenEnabled() const;

    // The push index without the disabled mark, and the pop index: how
    // many cells have been reserved for pushing and for popping so far,
    // wrapping after `maxCombinedIndex()`.  A thread that has just reserved
    // a cell for pushing reads the push index from its own cache.
    unsigned int pushPosition() const
    {
        return d_pushIndex.load(std::memory_order_seq_cst) & ~k_DISABLED_FLAG;
    }
    unsigned int popPosition() const { return d_popIndex.load(std::memory_order_seq_cst); }

    // How many reservations `later` is past `earlier`, both positions:
    // negative when `later` is behind (by less than half the range).
    int positionsApart(unsigned int earlier, unsigned int later) const
    {
        const unsigned int range = d_maxCombinedIndex + 1;
        const unsigned int ahead = later >= earlier ? later - earlier : later + (range - earlier);
        return ahead < range / 2 ? static_cast<int>(ahead) : static_cast<int>(ahead - range);
    }

    int capacity() const { return d_capacity; }

    // G - 1, where G = min(2^31 / capacity, 2^30) generations.
    unsigned int maxGeneration() const { return d_maxGeneration; }

    // capacity * G - 1.
    unsigned int maxCombinedIndex() const { return d_maxCombinedIndex; }

    // Empties the manager and places both indices at `combinedIndex`
    // (<= `maxCombinedIndex()`), each cell empty for the generation in which
    // the indices reach it next; pushing is enabled.  For tests of the
    // wrap-around, which takes billions of operations from a fresh start.
    // Requires: no element is queued and no other thread uses the manager.
    void resetToPosition(unsigned int combinedIndex);

    // The state word of cell `index` (generation * 4 + state), for tests
    // and diagnostics.
    unsigned int cellState(int index) const
    {
        return d_states[index].load(std::memory_order_acquire);
    }

    // Asks for the state word a few lines after cell `index` to be brought
    // into this core's cache for writing (a hint: no effect on the
    // manager), so that a producer reserving it later does not wait for it.
    void prefetchPushState(unsigned int index) const
    {
        constexpr unsigned int k_AHEAD = 4 * 64 / sizeof(std::atomic<unsigned int>);
        kyrmt::ThreadUtil::prefetchForWrite(&d_states[cellAhead(index, k_AHEAD)]);
    }

    // The cell `distance` cells after cell `index`, wrapping at the end.
    unsigned int cellAhead(unsigned int index, unsigned int distance) const
    {
        const unsigned int capacity = static_cast<unsigned int>(d_capacity);
        const unsigned int ahead    = index + distance;
        return ahead >= capacity ? ahead % capacity : ahead;
    }

  private:
    // The combined index after `combined`, wrapping.
    unsigned int nextCombined(unsigned int combined) const
    {
        return combined == d_maxCombinedIndex ? 0 : combined + 1;
    }

    // The combined index `ahead` (at most the largest) after `combined`,
    // wrapping.
    unsigned int combinedAfter(unsigned int combined, unsigned int ahead) const
    {
        const unsigned int room = d_maxCombinedIndex - ahead;
        return combined > room ? combined - room - 1 : combined + ahead;
    }

    // The generation after `generation`, wrapping.
    unsigned int nextGeneration(unsigned int generation) const
    {
        return generation == d_maxGeneration ? 0 : generation + 1;
    }

    // Whether `cellGeneration` is one lap behind `generation`.
    bool isPreviousLap(unsigned int generation,
                       unsigned int cellGeneration) const
    {
        return generation - cellGeneration == 1
            || cellGeneration - generation == d_maxGeneration;
    }

    // Whether the cell of `combined`, whose state word is `cell`, has been
    // reserved by a producer that has not yet marked it being written.
    bool isReservedForPush(unsigned int combined, unsigned int cell) const;

    // The pop reservation; `writerResult` is returned (nothing reserved)
    // when the front cell is still being written after the spin, unless it
    // is 0, which makes the call wait for the writer.
    int reservePop(unsigned int *generation, unsigned int *index,
                   unsigned int endCombined, int writerResult);

    // The length for `push`, a push index read without its flag.
    int lengthAt(unsigned int push) const;

    alignas(64) std::atomic<unsigned int> d_pushIndex;
    alignas(64) std::atomic<unsigned int> d_popIndex;
    alignas(64) int                       d_capacity;
    unsigned int                          d_maxGeneration;
    unsigned int                          d_maxCombinedIndex;
    std::atomic<unsigned int>            *d_states;
    kyrma::Allocator                     *d_allocator_p;
};

}  // namespace kemcc

#endif
