/*
 * Keeps a double-ended queue of shared records within a byte budget, with the records' sizes
 * summed in `d_totalSize` and the queue's own storage measured by `d_queueAllocator`. Both public
 * pushes go through `push`, which tests the new record alone, inserts it, tests again and then
 * evicts from the opposite end. The mutex is re-entrant, so `push` can call the pops while it
 * holds the lock.
 */
#include <kvocrashmon/kofl/kofl_fixedsizerecordbuffer.h>

#include <kvocrashmon/kofl/kofl_record.h>

namespace kvocrashmon {
namespace kofl {
namespace {

typedef std::lock_guard<std::recursive_mutex> Guard;

int sizeOf(const std::shared_ptr<const Record> &record)
{
    return record->totalSize();
}

}  // close unnamed namespace

// The allocator member is declared before the queue, so it exists when the queue takes its address
// and outlives the queue's storage.
FixedSizeRecordBuffer::FixedSizeRecordBuffer(int limit, kyrma::Allocator *basicAllocator)
: d_limit(limit)
, d_totalSize(0)
, d_queueAllocator(basicAllocator)
, d_queue(&d_queueAllocator)
{
}

FixedSizeRecordBuffer::~FixedSizeRecordBuffer() = default;

int FixedSizeRecordBuffer::push(const std::shared_ptr<const Record> &record, bool atBack)
{
    Guard     guard(d_mutex);
    const int size = sizeOf(record);
    if (d_limit < d_queueAllocator.numBytesInUse() + size) {
        return 1;
    }
    if (atBack) {
        d_queue.push_back(record);
    }
    else {
        d_queue.push_front(record);
    }
    // Inserting may have made the queue allocate another block, so the test is repeated with the
    // new bookkeeping size. The record is taken out at the end it entered, before `d_totalSize`
    // has counted it.
    if (d_limit < d_queueAllocator.numBytesInUse() + size) {
        if (atBack) {
            d_queue.pop_back();
        }
        else {
            d_queue.pop_front();
        }
        return 1;
    }
    d_totalSize += size;
    // With limit 1000, bookkeeping 600 and three records of 100, pushing one of 150 gives 1050, so
    // one old record goes and 950 remains. The last record is never evicted: it is the new one,
    // which has just been shown to fit alone.
    while (1 < d_queue.size() && d_limit < d_queueAllocator.numBytesInUse() + d_totalSize) {
        if (atBack) {
            popFront();
        }
        else {
            popBack();
        }
    }
    return 0;
}

int FixedSizeRecordBuffer::pushBack(const std::shared_ptr<const Record> &record)
{
    return push(record, true);
}

int FixedSizeRecordBuffer::pushFront(const std::shared_ptr<const Record> &record)
{
    return push(record, false);
}

// The buffer must not be empty. The size is read again here, so a record's size must not change
// while it is held, or `d_totalSize` would drift.
void FixedSizeRecordBuffer::popBack()
{
    Guard guard(d_mutex);
    d_totalSize -= sizeOf(d_queue.back());
    d_queue.pop_back();
}

void FixedSizeRecordBuffer::popFront()
{
    Guard guard(d_mutex);
    d_totalSize -= sizeOf(d_queue.front());
    d_queue.pop_front();
}

void FixedSizeRecordBuffer::removeAll()
{
    Guard guard(d_mutex);
    d_queue.clear();
    d_totalSize = 0;
}

void FixedSizeRecordBuffer::beginSequence()
{
    d_mutex.lock();
}

void FixedSizeRecordBuffer::endSequence()
{
    d_mutex.unlock();
}

// The reference points into the queue and the lock ends with the call, so a caller that shares the
// buffer keeps a sequence open while using it. The buffer must not be empty.
const std::shared_ptr<const Record> &FixedSizeRecordBuffer::back() const
{
    Guard guard(d_mutex);
    return d_queue.back();
}

const std::shared_ptr<const Record> &FixedSizeRecordBuffer::front() const
{
    Guard guard(d_mutex);
    return d_queue.front();
}

int FixedSizeRecordBuffer::length() const
{
    Guard guard(d_mutex);
    return int(d_queue.size());
}

int FixedSizeRecordBuffer::totalSize() const
{
    Guard guard(d_mutex);
    return d_totalSize;
}

int FixedSizeRecordBuffer::bookkeepingSize() const
{
    Guard guard(d_mutex);
    return d_queueAllocator.numBytesInUse();
}

}  // namespace kofl
}  // namespace kvocrashmon
