#ifndef INCLUDED_KYRMT_READERWRITERLOCK
#define INCLUDED_KYRMT_READERWRITERLOCK

// A writer-preferring reader-writer lock with an upgradeable reservation.
//
// Any number of threads may hold it for reading, or one for writing.  Once a
// writer waits, new readers queue behind it; when the last writer leaves,
// every reader that queued meanwhile is admitted together.  A reservation
// (`lockReserveWrite`) is a read hold that at most one thread has, which
// readers may share but writers wait for, and which can be upgraded to the
// write hold; any read hold can be upgraded too, after a pending upgrade or
// a reservation of another thread.  Uncontended paths are one
// compare-and-swap on a 64-bit state word; waits sleep on conditions under
// one internal mutex, with a token naming who may go next.
//
// Not recursive: a thread that holds the lock must not lock it again (a
// reader asks for write access through `upgradeToWriteLock`).  `unlock`
// releases whatever hold the caller has.
//
// Thread safety: any thread; unlock from the thread that locked.
//
//   kyrmt::ReaderWriterLock lock;
//   lock.lockRead();  ...  lock.unlock();
//   kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&lock);

#include <kyrmt_condition.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrmt_threadutilimpl.h>

#include <atomic>
#include <cstdint>

namespace kyrmt {

class ReaderWriterLock {
  public:
    ReaderWriterLock();
    ReaderWriterLock(const ReaderWriterLock &) = delete;
    ReaderWriterLock &operator=(const ReaderWriterLock &) = delete;

    // Takes a read hold; waits while a writer holds or waits.
    void lockRead();

    // Takes the write hold; waits until the readers and writers ahead of
    // the caller have left.
    void lockWrite();

    // Takes the reservation: a read hold that only one thread may have and
    // that `upgradeToWriteLock` turns into the write hold.  When writers
    // hold or wait, the caller waits as `lockWrite` and gets the write hold
    // itself instead (its `upgradeToWriteLock` then returns -1).
    void lockReserveWrite();

    // Turns the caller's read hold (or reservation) into the write hold.
    // Returns 0 when the caller went first (at once when it was the only
    // reader, else after the other readers left); 1 when another upgrade
    // was pending or another thread holds the reservation, so that the
    // caller waited as an ordinary writer behind it; -1 at once, changing
    // nothing, when no read hold exists.
    int upgradeToWriteLock();

    // Releases the caller's hold: a read hold or reservation, else the
    // write hold.
    void unlock();

    // Snapshots of the state, for diagnostics and tests: threads holding a
    // read lock or the reservation; readers queued behind writers; writers
    // holding, waiting or reserved (a reservation counts as one).
    int numActiveReaders() const;
    int numWaitingReaders() const;
    int numWriters() const;

  private:
    // Sets `token` and wakes one thread of `queue`; under `d_mutex`.
    void handOff(int token, Condition *queue);

    // Waits on `queue` until the token is `token`, then consumes it.
    void waitForToken(int token, Condition *queue);

    void recordOwner();

    std::atomic<std::uint64_t>         d_state;
    Mutex                              d_mutex;
    Condition                          d_readerQueue;
    Condition                          d_writerQueue;
    Condition                          d_upgradeQueue;
    std::atomic<ThreadUtilImpl::Id>    d_owner;      // of write or reservation
    std::atomic<bool>                  d_ownerFlag;
    int                                d_token;      // under d_mutex
};

}  // namespace kyrmt

#endif
