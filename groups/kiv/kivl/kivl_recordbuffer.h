#ifndef INCLUDED_KIVL_RECORDBUFFER
#define INCLUDED_KIVL_RECORDBUFFER

// The protocol of a buffer of recent log records (shared handles), which a
// logger fills with the records whose record level passes and empties into
// the observers when a trigger fires.  `beginSequence` and `endSequence`
// bracket a series of operations that other threads must not interleave
// with (a dump).
//
// Thread safety: implementations are thread-safe.
//
//   buffer->beginSequence();
//   while (buffer->length()) { publish(buffer->back()); buffer->popBack(); }
//   buffer->endSequence();

#include <kivl_record.h>

class kivl_RecordBuffer {
  public:
    virtual ~kivl_RecordBuffer();

    // Remove the most recent / the oldest record.  Require: not empty.
    virtual void popBack() = 0;
    virtual void popFront() = 0;

    // Add `handle` as the most recent / the oldest record; 0 when kept, -1
    // when refused.
    virtual int pushBack(const kivl_RecordHandle &handle) = 0;
    virtual int pushFront(const kivl_RecordHandle &handle) = 0;

    // Removes every record.
    virtual void removeAll() = 0;

    // Make the operations between them atomic for the calling thread.
    virtual void beginSequence() = 0;
    virtual void endSequence() = 0;

    // The most recent / the oldest record.  Require: not empty.
    virtual const kivl_RecordHandle &back() const = 0;
    virtual const kivl_RecordHandle &front() const = 0;

    // Number of records held.
    virtual int length() const = 0;
};

#endif
