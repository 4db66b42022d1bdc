#include <kemcc_fixedqueueindexmanager.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_threadutil.h>
#include <kyrs_assert.h>

#include <new>

namespace kemcc {
namespace {

const unsigned int k_NO_INDEX = 0xffffffffu;   // never a combined index

// Pauses between two looks of a consumer at a cell in a transient state,
// doubling from one, and the looks at a cell being written before the
// consumer gives up spinning (63 pauses in all): a commit is a few
// instructions away unless its producer lost its core, and then spinning
// longer only keeps that producer off a core on a busy machine.
const int k_WRITER_LOOKS = 6;

// Tells a spinning core that it spins.
inline void pause(int times)
{
    for (int i = 0; i < times; ++i) {
        kyrmt::ThreadUtil::pause();
    }
}

unsigned int stateWord(unsigned int generation, unsigned int state)
{
    return generation << 2 | state;
}

// A capacity the queue can work with even after a returning contract
// violation handler.
int checkedCapacity(int capacity)
{
    const int k_MAX_CAPACITY = FixedQueueIndexManager::k_MAX_CAPACITY;
    KYRS_ASSERT(0 < capacity);
    KYRS_ASSERT(capacity <= k_MAX_CAPACITY);
    if (capacity <= 0) {
        return 1;
    }
    return capacity > k_MAX_CAPACITY ? k_MAX_CAPACITY : capacity;
}

}  // close unnamed namespace

FixedQueueIndexManager::FixedQueueIndexManager(int               capacity,
                                               kyrma::Allocator *basicAllocator)
: d_pushIndex(0)
, d_popIndex(0)
, d_capacity(checkedCapacity(capacity))
, d_maxGeneration(0)
, d_maxCombinedIndex(0)
, d_states(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    unsigned int generations = 0x80000000u / static_cast<unsigned>(d_capacity);
    if (generations > static_cast<unsigned>(k_MAX_CAPACITY)) {
        generations = k_MAX_CAPACITY;
    }
    d_maxGeneration    = generations - 1;
    d_maxCombinedIndex = static_cast<unsigned>(d_capacity) * generations - 1;

    void *block = d_allocator_p->allocate(sizeof(std::atomic<unsigned int>)
                                          * d_capacity);
    d_states = static_cast<std::atomic<unsigned int> *>(block);
    for (int i = 0; i < d_capacity; ++i) {
        new (d_states + i) std::atomic<unsigned int>(0);
    }
}

FixedQueueIndexManager::~FixedQueueIndexManager()
{
    d_allocator_p->deallocate(d_states);
}

int FixedQueueIndexManager::reservePushIndex(unsigned int *generation,
                                             unsigned int *index)
{
    const unsigned int capacity  = static_cast<unsigned>(d_capacity);
    unsigned int       push      = d_pushIndex.load(std::memory_order_seq_cst);
    unsigned int       savedPush = k_NO_INDEX;
    for (;;) {
        if (push & k_DISABLED_FLAG) {
            return -1;
        }
        const unsigned int g    = push / capacity;
        const unsigned int i    = push % capacity;
        const unsigned int cell = d_states[i].load(std::memory_order_acquire);
        if (cell == stateWord(g, e_EMPTY)) {
            // Moving the index past an empty cell reserves it: one locked
            // operation, and nobody else writes the cell until its commit.
            if (d_pushIndex.compare_exchange_weak(push, nextCombined(push),
                                                  std::memory_order_seq_cst,
                                                  std::memory_order_seq_cst)) {
                d_states[i].store(stateWord(g, e_WRITING),
                                  std::memory_order_relaxed);
                *generation = g;
                *index      = i;
                return 0;
            }
            continue;   // `push` holds the index as it is now
        }
        if (isPreviousLap(g, cell >> 2)) {
            // The cell still holds the previous lap's element: full here.
            if ((cell & 3) != e_READING) {
                if (savedPush == push) {
                    return 1;
                }
                savedPush = push;
            }
            kyrmt::ThreadUtil::yield();
        }
        // Otherwise another producer has reserved the cell since the index
        // was read.
        push = d_pushIndex.load(std::memory_order_seq_cst);
    }
}

void FixedQueueIndexManager::commitPushIndex(unsigned int generation,
                                             unsigned int index)
{
    // A plain store: the queue's look for waiting consumers after it pairs
    // with their heavy fence, not with a locked store here.
    d_states[index].store(stateWord(generation, e_FULL),
                          std::memory_order_release);
}

int FixedQueueIndexManager::reservePop(unsigned int *generation,
                                       unsigned int *index,
                                       unsigned int  endCombined,
                                       int           writerResult)
{
    const unsigned int capacity = static_cast<unsigned>(d_capacity);
    unsigned int       pop      = d_popIndex.load(std::memory_order_seq_cst);
    unsigned int       savedPop = k_NO_INDEX;
    int                writerLooks = 0;
    for (;;) {
        if (pop == endCombined) {
            return -1;
        }
        const unsigned int g    = pop / capacity;
        const unsigned int i    = pop % capacity;
        const unsigned int cell = d_states[i].load(std::memory_order_acquire);
        if (cell == stateWord(g, e_FULL)) {
            // Moving the index past a full cell reserves it.
            if (d_popIndex.compare_exchange_weak(pop, nextCombined(pop),
                                                 std::memory_order_seq_cst,
                                                 std::memory_order_seq_cst)) {
                d_states[i].store(stateWord(g, e_READING),
                                  std::memory_order_relaxed);
                *generation = g;
                *index      = i;
                return 0;
            }
            continue;   // `pop` holds the index as it is now
        }
        const unsigned int cellGeneration = cell >> 2;
        if (isPreviousLap(g, cellGeneration)) {
            return 1;   // not written in this lap
        }
        if (cellGeneration == g) {
            const unsigned int state = isReservedForPush(pop, cell)
                                           ? unsigned(e_WRITING)
                                           : cell & 3;
            if (state == e_EMPTY) {
                if (savedPop == pop) {
                    return 1;
                }
                savedPop = pop;
                // No producer is under way: on a busy machine the threads
                // that will publish may need this core, and a consumer that
                // gives it to them for a moment often finds the element on
                // its second look instead of going to sleep.
                kyrmt::ThreadUtil::yield();
            }
            else if (state == e_WRITING) {
                if (writerLooks < k_WRITER_LOOKS) {
                    pause(1 << writerLooks);
                    ++writerLooks;
                }
                else if (writerResult != 0) {
                    return writerResult;
                }
                else {
                    // No way to block here: let the producer have a core.
                    kyrmt::ThreadUtil::yield();
                }
            }
            else {
                // Being read: reserved by another consumer since the index
                // was read, or a push whose element could not be written is
                // being given up.  Look again.
                pause(1);
            }
        }
        pop = d_popIndex.load(std::memory_order_seq_cst);
    }
}

int FixedQueueIndexManager::reservePopIndex(unsigned int *generation,
                                            unsigned int *index)
{
    return reservePop(generation, index, k_NO_INDEX, 0);
}

int FixedQueueIndexManager::tryReservePopIndex(unsigned int *generation,
                                               unsigned int *index)
{
    return reservePop(generation, index, k_NO_INDEX, 2);
}

int FixedQueueIndexManager::tryReservePopRange(unsigned int *generation,
                                               unsigned int *index,
                                               unsigned int  maxCells)
{
    const unsigned int capacity = static_cast<unsigned>(d_capacity);
    unsigned int       pop      = d_popIndex.load(std::memory_order_seq_cst);
    for (;;) {
        const unsigned int g    = pop / capacity;
        const unsigned int i    = pop % capacity;
        const unsigned int full = stateWord(g, e_FULL);
        if (d_states[i].load(std::memory_order_acquire) != full) {
            // Nothing to take in bulk: the single reservation knows how to
            // wait for a cell in a transient state.
            const int rc = reservePop(generation, index, k_NO_INDEX, 2);
            return rc == 0 ? 1 : -rc;
        }
        // No cell past the pop index can be reserved by anyone else while
        // the index stays where it was read, so the cells seen full here
        // stay full until the exchange below takes them all.
        const unsigned int room  = capacity - i;
        const unsigned int limit = maxCells < room ? maxCells : room;
        unsigned int       count = 1;
        while (count < limit
               && d_states[i + count].load(std::memory_order_acquire) == full) {
            ++count;
        }
        if (d_popIndex.compare_exchange_weak(pop, combinedAfter(pop, count),
                                             std::memory_order_seq_cst,
                                             std::memory_order_seq_cst)) {
            for (unsigned int k = 0; k < count; ++k) {
                d_states[i + k].store(stateWord(g, e_READING),
                                      std::memory_order_relaxed);
            }
            *generation = g;
            *index      = i;
            return static_cast<int>(count);
        }
        // `pop` holds the index as it is now.
    }
}

bool FixedQueueIndexManager::isFrontBeingWritten() const
{
    const unsigned int capacity = static_cast<unsigned>(d_capacity);
    const unsigned int pop      = d_popIndex.load(std::memory_order_seq_cst);
    const unsigned int cell     = d_states[pop % capacity].load(
                                                     std::memory_order_seq_cst);
    return cell == stateWord(pop / capacity, e_WRITING)
        || isReservedForPush(pop, cell);
}

bool FixedQueueIndexManager::isReservedForPush(unsigned int combined,
                                               unsigned int cell) const
{
    // Empty for its lap while the push index is past it: a producer has
    // reserved it and not yet marked it.  The push index never falls
    // behind a cell that a consumer can look at.
    const unsigned int capacity = static_cast<unsigned>(d_capacity);
    return cell == stateWord(combined / capacity, e_EMPTY)
        && (d_pushIndex.load(std::memory_order_seq_cst) & ~k_DISABLED_FLAG)
               != combined;
}

int FixedQueueIndexManager::reservePopIndexForClear(
                                                 unsigned int *generation,
                                                 unsigned int *index,
                                                 unsigned int  endGeneration,
                                                 unsigned int  endIndex)
{
    return reservePop(generation, index,
                      endGeneration * static_cast<unsigned>(d_capacity)
                          + endIndex,
                      0);
}

void FixedQueueIndexManager::commitPopIndex(unsigned int generation,
                                            unsigned int index)
{
    // A plain store: a producer waiting for room judges by the pop index,
    // which the reservation has already moved with a locked operation.
    d_states[index].store(stateWord(nextGeneration(generation), e_EMPTY),
                          std::memory_order_release);
}

int FixedQueueIndexManager::fullCellAhead(unsigned int ahead) const
{
    const unsigned int capacity = static_cast<unsigned>(d_capacity);
    if (ahead >= capacity) {
        return -1;
    }
    const unsigned int combined =
        combinedAfter(d_popIndex.load(std::memory_order_relaxed), ahead);
    const unsigned int index = combined % capacity;
    const unsigned int cell  = d_states[index].load(std::memory_order_acquire);
    return cell == stateWord(combined / capacity, e_FULL) ? static_cast<int>(index) : -1;
}

void FixedQueueIndexManager::abortPushIndexReservation(unsigned int generation,
                                                       unsigned int index)
{
    d_states[index].store(stateWord(generation, e_READING),
                          std::memory_order_seq_cst);
    unsigned int expected = generation * static_cast<unsigned>(d_capacity)
                          + index;
    d_popIndex.compare_exchange_strong(expected, nextCombined(expected),
                                       std::memory_order_seq_cst);
    commitPopIndex(generation, index);
}

void FixedQueueIndexManager::disable()
{
    d_pushIndex.fetch_or(k_DISABLED_FLAG, std::memory_order_seq_cst);
}

void FixedQueueIndexManager::enable()
{
    d_pushIndex.fetch_and(~k_DISABLED_FLAG, std::memory_order_seq_cst);
}

bool FixedQueueIndexManager::isEnabled() const
{
    return !(d_pushIndex.load(std::memory_order_seq_cst) & k_DISABLED_FLAG);
}

void FixedQueueIndexManager::resetToPosition(unsigned int combinedIndex)
{
    const unsigned int capacity = static_cast<unsigned>(d_capacity);
    for (unsigned int k = 0; k < capacity; ++k) {
        const unsigned int combined = combinedAfter(combinedIndex, k);
        d_states[combined % capacity].store(
                                   stateWord(combined / capacity, e_EMPTY),
                                   std::memory_order_relaxed);
    }
    d_popIndex.store(combinedIndex, std::memory_order_seq_cst);
    d_pushIndex.store(combinedIndex, std::memory_order_seq_cst);
}

int FixedQueueIndexManager::length() const
{
    return lengthAt(d_pushIndex.load(std::memory_order_seq_cst) & ~k_DISABLED_FLAG);
}

int FixedQueueIndexManager::lengthWhenEnabled() const
{
    const unsigned int push = d_pushIndex.load(std::memory_order_seq_cst);
    return push & k_DISABLED_FLAG ? -1 : lengthAt(push);
}

int FixedQueueIndexManager::lengthAt(unsigned int push) const
{
    // The push index is read first: the pop index may have moved on since,
    // which can only make the difference smaller.
    const unsigned int pop   = d_popIndex.load(std::memory_order_seq_cst);
    const unsigned int range = d_maxCombinedIndex + 1;
    long long difference = static_cast<long long>(push) - pop;
    if (difference < 0) {
        if (-difference < range / 2) {
            return 0;   // the pop index passed the push index read earlier
        }
        difference += range;   // the push index wrapped
    }
    if (difference > d_capacity) {
        return 0;   // a torn read
    }
    return static_cast<int>(difference);
}

}  // namespace kemcc
