#ifndef INCLUDED_KVOCRASHMON_KOFL_FIXEDSIZERECORDBUFFER
#define INCLUDED_KVOCRASHMON_KOFL_FIXEDSIZERECORDBUFFER

// A record buffer bounded by memory, not by a count: the records' sizes
// (each record object plus what its allocator holds) and the buffer's own
// bookkeeping storage together stay within the limit.  A push that fits
// only after eviction removes the oldest records (push back) or the most
// recent (push front) first; a record that cannot fit even alone is
// refused and the contents stay as they are.
//
// Thread safety: every operation takes the buffer's re-entrant mutex;
// `beginSequence` takes it and `endSequence` releases it, so one thread can
// hold the buffer across several calls.
//
//   kvocrashmon::kofl::FixedSizeRecordBuffer buffer(32768);
//   if (0 != buffer.pushBack(record)) { /* too large for the buffer */ }

#include <kvocrashmon/kofl/kofl_countingallocator.h>
#include <kvocrashmon/kofl/kofl_recordbuffer.h>

#include <deque>
#include <memory>
#include <memory_resource>
#include <mutex>

namespace kvocrashmon {
namespace kofl {

class FixedSizeRecordBuffer : public RecordBuffer {
  public:
    // A buffer of at most `limit` bytes.
    explicit FixedSizeRecordBuffer(int limit, kyrma::Allocator *basicAllocator = nullptr);
    FixedSizeRecordBuffer(const FixedSizeRecordBuffer &) = delete;
    FixedSizeRecordBuffer &operator=(const FixedSizeRecordBuffer &) = delete;
    ~FixedSizeRecordBuffer() override;

    void popBack() override;
    void popFront() override;
    int  pushBack(const std::shared_ptr<const Record> &record) override;
    int  pushFront(const std::shared_ptr<const Record> &record) override;
    void removeAll() override;
    void beginSequence() override;
    void endSequence() override;
    const std::shared_ptr<const Record> &back() const override;
    const std::shared_ptr<const Record> &front() const override;
    int  length() const override;

    int limit() const { return d_limit; }

    // The sizes of the held records, and of the buffer's own storage.
    int totalSize() const;
    int bookkeepingSize() const;

  private:
    typedef std::pmr::deque<std::shared_ptr<const Record>> Queue;

    int push(const std::shared_ptr<const Record> &record, bool atBack);

    mutable std::recursive_mutex d_mutex;
    int                          d_limit;
    int                          d_totalSize;
    CountingAllocator            d_queueAllocator;
    Queue                        d_queue;
};

}  // namespace kofl
}  // namespace kvocrashmon

#endif
