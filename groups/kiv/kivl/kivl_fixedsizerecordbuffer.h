#ifndef INCLUDED_KIVL_FIXEDSIZERECORDBUFFER
#define INCLUDED_KIVL_FIXEDSIZERECORDBUFFER

// The record buffer of the logger manager: a double-ended queue of record
// handles bounded in bytes, not records.  Each stored record is charged its
// counted bytes (kivl_Record::numAllocatedBytes) plus the size of the record
// object, and the queue's own storage counts too (it is allocated through a
// kivl_CountingAllocator).  Invariant after every operation:
// currentTotalSize() + queue storage <= maxTotalSize().  Pushing at one end
// evicts records from the other end until the invariant holds again; a
// record that alone does not fit is refused (-1) and nothing changes.
//
// Thread safety: every operation under one recursive mutex;
// `beginSequence`/`endSequence` hold it across several operations.
//
//   kivl_FixedSizeRecordBuffer buffer(32768, allocator);
//   buffer.pushBack(handle);           // may evict the oldest records
//   int kept = buffer.length();

#include <kivl_countingallocator.h>
#include <kivl_recordbuffer.h>

#include <kyrmt_mutex.h>

#include <deque>
#include <memory_resource>

namespace kyrma { class Allocator; }

class kivl_FixedSizeRecordBuffer : public kivl_RecordBuffer {
  public:
    // An empty buffer of at most `maxTotalSize` bytes; the queue's storage
    // from `basicAllocator` (null: the default allocator).
    explicit kivl_FixedSizeRecordBuffer(int               maxTotalSize,
                                        kyrma::Allocator *basicAllocator = nullptr);

    // Releases every handle and the queue's storage.
    ~kivl_FixedSizeRecordBuffer() override;

    void popBack() override;
    void popFront() override;

    // Append `handle` at the back (front); when the buffer is then over its
    // size, records are dropped from the front (back).  -1 when the record
    // and the queue's storage alone exceed the maximum.
    int pushBack(const kivl_RecordHandle &handle) override;
    int pushFront(const kivl_RecordHandle &handle) override;

    void removeAll() override;
    void beginSequence() override;
    void endSequence() override;
    const kivl_RecordHandle &back() const override;
    const kivl_RecordHandle &front() const override;
    int length() const override;

    // Bytes charged for the stored records (not the queue's storage).
    int currentTotalSize() const;

    // Bytes of the queue's own storage.
    int queueStorageSize() const;

    int maxTotalSize() const { return d_maxTotalSize; }

    // What a stored `record` is charged.
    static int charge(const kivl_Record &record);

  private:
    typedef std::pmr::deque<kivl_RecordHandle> Queue;

    // Adds `handle` at one end; evicts from the other while too large.
    int push(const kivl_RecordHandle &handle, bool atBack);

    mutable kyrmt::Mutex   d_mutex;
    int                    d_maxTotalSize;
    int                    d_currentTotalSize;
    kivl_CountingAllocator d_queueAllocator;
    Queue                  d_queue;
};

#endif
