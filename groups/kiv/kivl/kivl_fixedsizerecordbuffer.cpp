/*
 * Bounds a double-ended queue of records by bytes: both push entry points share one routine that
 * refuses, inserts, then evicts from the opposite end. The running charge of the stored records
 * and the bytes reported by the queue's allocator are kept apart, and the limit applies to their
 * sum. Code that adds or removes a record must adjust the charge under the same lock, or later
 * evictions work from a wrong figure.
 */
#include <kivl_fixedsizerecordbuffer.h>

#include <kyrmt_lockguard.h>
#include <kyrs_assert.h>

// The queue is given the address of d_queueAllocator, so that member must stay declared before the
// queue: constructed first, destroyed last.
kivl_FixedSizeRecordBuffer::kivl_FixedSizeRecordBuffer(
                                             int               maxTotalSize,
                                             kyrma::Allocator *basicAllocator)
: d_maxTotalSize(maxTotalSize)
, d_currentTotalSize(0)
, d_queueAllocator(basicAllocator)
, d_queue(&d_queueAllocator)
{
}

kivl_FixedSizeRecordBuffer::~kivl_FixedSizeRecordBuffer()
{
    removeAll();
}

int kivl_FixedSizeRecordBuffer::charge(const kivl_Record &record)
{
    return record.numAllocatedBytes() + static_cast<int>(sizeof(kivl_Record));
}

int kivl_FixedSizeRecordBuffer::push(const kivl_RecordHandle &handle,
                                     bool                     atBack)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    const int size = charge(*handle);
    // Stored records are left out of this test because they can be evicted. With a limit of 1000,
    // 200 bytes of storage and a charge of 900, the sum 1100 is refused.
    if (d_maxTotalSize < d_queueAllocator.numBytes() + size) {
        return -1;
    }
    if (atBack) {
        d_queue.push_back(handle);
    }
    else {
        d_queue.push_front(handle);
    }
    if (d_maxTotalSize < d_queueAllocator.numBytes() + size) {
        // The queue's own storage grew past the limit for this record.
        if (atBack) {
            d_queue.pop_back();
        }
        else {
            d_queue.pop_front();
        }
        return -1;
    }
    d_currentTotalSize += size;
    // The new record is never evicted, as the checks above showed that it fits alone. With a limit
    // of 1000, 200 bytes of storage and charges of 300, 300 and 400, one eviction takes 1200 to
    // 900.
    while (d_maxTotalSize < d_currentTotalSize + d_queueAllocator.numBytes()
           && d_queue.size() > 1) {
        if (atBack) {
            // The charge is read before the pop, while the handle still keeps the record alive.
            d_currentTotalSize -= charge(*d_queue.front());
            d_queue.pop_front();
        }
        else {
            d_currentTotalSize -= charge(*d_queue.back());
            d_queue.pop_back();
        }
    }
    return 0;
}

int kivl_FixedSizeRecordBuffer::pushBack(const kivl_RecordHandle &handle)
{
    return push(handle, true);
}

int kivl_FixedSizeRecordBuffer::pushFront(const kivl_RecordHandle &handle)
{
    return push(handle, false);
}

void kivl_FixedSizeRecordBuffer::popBack()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    KYRS_ASSERT(!d_queue.empty());
    d_currentTotalSize -= charge(*d_queue.back());
    d_queue.pop_back();
}

void kivl_FixedSizeRecordBuffer::popFront()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    KYRS_ASSERT(!d_queue.empty());
    d_currentTotalSize -= charge(*d_queue.front());
    d_queue.pop_front();
}

void kivl_FixedSizeRecordBuffer::removeAll()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    d_queue.clear();
    d_currentTotalSize = 0;
}

void kivl_FixedSizeRecordBuffer::beginSequence()
{
    // Calls made inside the sequence lock again on this thread, which works only because the mutex
    // is recursive; the same thread must call endSequence.
    d_mutex.lock();
}

void kivl_FixedSizeRecordBuffer::endSequence()
{
    d_mutex.unlock();
}

const kivl_RecordHandle &kivl_FixedSizeRecordBuffer::back() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_queue.back();
}

const kivl_RecordHandle &kivl_FixedSizeRecordBuffer::front() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_queue.front();
}

int kivl_FixedSizeRecordBuffer::length() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return static_cast<int>(d_queue.size());
}

int kivl_FixedSizeRecordBuffer::currentTotalSize() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_currentTotalSize;
}

int kivl_FixedSizeRecordBuffer::queueStorageSize() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_queueAllocator.numBytes();
}
