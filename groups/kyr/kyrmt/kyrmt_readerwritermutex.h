#ifndef INCLUDED_KYRMT_READERWRITERMUTEX
#define INCLUDED_KYRMT_READERWRITERMUTEX

// A light reader-writer lock for short holds: any number of readers or one
// writer.  Uncontended read locks and unlocks are one compare-and-swap on a
// 64-bit state word (bits 0-31 active readers, bits 32-59 writers waiting to
// enter, bit 60 a writer holds).  Writers take priority: as soon as a writer
// waits, new readers queue behind it on the writers' mutex.  A writer that
// got in while readers were still active sleeps until the last of them
// leaves.  Not recursive, no upgrade.  Not copyable.
//
// Thread safety: any thread; unlock from the thread that locked.
//
//   kyrmt::ReaderWriterMutex lock;
//   kyrmt::ReadLockGuard<kyrmt::ReaderWriterMutex> guard(&lock);
//   kyrmt::WriteLockGuard<kyrmt::ReaderWriterMutex> exclusive(&lock);

#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrmt_semaphore.h>

#include <atomic>
#include <cstdint>

namespace kyrmt {

class ReaderWriterMutex {
  public:
    ReaderWriterMutex();
    ReaderWriterMutex(const ReaderWriterMutex &) = delete;
    ReaderWriterMutex &operator=(const ReaderWriterMutex &) = delete;

    // Takes a shared hold, waiting while a writer holds or waits.
    void lockRead();

    // Takes the exclusive hold, waiting for the other writers and for the
    // readers already in.
    void lockWrite();

    // Releases a shared hold; wakes a writer waiting for the last reader.
    void unlockRead();

    // Releases the exclusive hold.
    void unlockWrite();

    // Releases the caller's hold, whichever it is.
    void unlock();

  private:
    std::atomic<std::uint64_t> d_state;
    Mutex                      d_writerMutex;  // held by the writer
    Semaphore                  d_readersGone;  // the writer sleeps on it
};

}  // namespace kyrmt

#endif
