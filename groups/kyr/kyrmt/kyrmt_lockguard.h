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

// What the three guards share: the lock held (null for none), its release
// when the guard goes out of scope, and `release`.  Each guard takes its
// kind of lock in its constructor.
template <class LOCK>
class LockGuardBase {
  public:
    LockGuardBase(const LockGuardBase &) = delete;
    LockGuardBase &operator=(const LockGuardBase &) = delete;

    // Stops guarding: the lock stays held and is returned (null when the
    // guard held none).
    LOCK *release()
    {
        LOCK *lock = d_lock_p;
        d_lock_p   = nullptr;
        return lock;
    }

  protected:
    explicit LockGuardBase(LOCK *lock) : d_lock_p(lock) {}
    ~LockGuardBase()
    {
        if (d_lock_p) {
            d_lock_p->unlock();
        }
    }

  private:
    LOCK *d_lock_p;
};

template <class LOCK>
class LockGuard : public LockGuardBase<LOCK> {
  public:
    explicit LockGuard(LOCK *lock) : LockGuardBase<LOCK>(lock)
    {
        if (lock) {
            lock->lock();
        }
    }
};

template <class LOCK>
class ReadLockGuard : public LockGuardBase<LOCK> {
  public:
    explicit ReadLockGuard(LOCK *lock) : LockGuardBase<LOCK>(lock)
    {
        if (lock) {
            lock->lockRead();
        }
    }
};

template <class LOCK>
class WriteLockGuard : public LockGuardBase<LOCK> {
  public:
    explicit WriteLockGuard(LOCK *lock) : LockGuardBase<LOCK>(lock)
    {
        if (lock) {
            lock->lockWrite();
        }
    }
};

}  // namespace kyrmt

#endif
