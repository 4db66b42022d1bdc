#ifndef INCLUDED_KYRMT_LOCKGUARD
#define INCLUDED_KYRMT_LOCKGUARD

// Scope guards for the locks of this package.  `LockGuard` holds anything
// with lock/unlock (a `kyrmt::Mutex`); `ReadLockGuard` and `WriteLockGuard`
// hold anything with lockRead/lockWrite/unlock (the reader-writer locks).
// Each releases its lock when it goes out of scope, if it still holds one;
// a guard made with a null pointer holds nothing.  Not copyable; a guard
// belongs to the thread that made it.
//
//   kyrmt::LockGuard<kyrmt::Mutex> guard(&mutex);
//   kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> reading(&rwLock);
//   kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> writing(&rwLock);

namespace kyrmt {

template <class LOCK>
class LockGuard {
  public:
    explicit LockGuard(LOCK *lock) : d_lock_p(lock)
    {
        if (d_lock_p) {
            d_lock_p->lock();
        }
    }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
    ~LockGuard()
    {
        if (d_lock_p) {
            d_lock_p->unlock();
        }
    }

    // Stops guarding: the lock stays held and is returned (null when the
    // guard held none).
    LOCK *release()
    {
        LOCK *lock = d_lock_p;
        d_lock_p   = nullptr;
        return lock;
    }

  private:
    LOCK *d_lock_p;
};

template <class LOCK>
class ReadLockGuard {
  public:
    explicit ReadLockGuard(LOCK *lock) : d_lock_p(lock)
    {
        if (d_lock_p) {
            d_lock_p->lockRead();
        }
    }
    ReadLockGuard(const ReadLockGuard &) = delete;
    ReadLockGuard &operator=(const ReadLockGuard &) = delete;
    ~ReadLockGuard()
    {
        if (d_lock_p) {
            d_lock_p->unlock();
        }
    }

    // Stops guarding; see `LockGuard::release`.
    LOCK *release()
    {
        LOCK *lock = d_lock_p;
        d_lock_p   = nullptr;
        return lock;
    }

  private:
    LOCK *d_lock_p;
};

template <class LOCK>
class WriteLockGuard {
  public:
    explicit WriteLockGuard(LOCK *lock) : d_lock_p(lock)
    {
        if (d_lock_p) {
            d_lock_p->lockWrite();
        }
    }
    WriteLockGuard(const WriteLockGuard &) = delete;
    WriteLockGuard &operator=(const WriteLockGuard &) = delete;
    ~WriteLockGuard()
    {
        if (d_lock_p) {
            d_lock_p->unlock();
        }
    }

    // Stops guarding; see `LockGuard::release`.
    LOCK *release()
    {
        LOCK *lock = d_lock_p;
        d_lock_p   = nullptr;
        return lock;
    }

  private:
    LOCK *d_lock_p;
};

}  // namespace kyrmt

#endif
