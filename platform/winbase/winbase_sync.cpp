/*
 * Implements unnamed events and mutexes as waitable objects reached through handles. The Win32
 * entry points look up the object, pass handles of the shared kind to SharedObjectUtil, and
 * otherwise change the local object under ObjectLock::mutex(). For both types isSignalled() tests
 * whether a thread may proceed and acquire() then takes the object, so the two belong under one
 * hold of the lock. Owned mutexes are also kept in a per-thread list, which lets thread exit
 * abandon those never released.
 */
#include <winbase_sync.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>
#include <winbase_sharedobject.h>
#include <winbase_threadexit.h>

#include <algorithm>
#include <vector>

namespace winbase {
namespace {

// An event holds one flag and no count, so two sets before a wait on an auto-reset event let only
// one acquire() through.
class EventObject : public Object {
  public:
    EventObject(bool manualReset, bool signalled)
    : Object(ObjectKind::e_EVENT)
    , d_manualReset(manualReset)
    , d_signalled(signalled)
    {
    }

    bool isWaitable() const override { return true; }
    bool isSignalled(DWORD) override { return d_signalled; }

    // An auto-reset event uses up its signal here, while a manual-reset one stays signalled until
    // reset(). The result tells whether the object was abandoned, which cannot happen to an event.
    bool acquire(DWORD) override
    {
        if (!d_manualReset) {
            d_signalled = false;
        }
        return false;
    }

    // Under the lock.
    void set()
    {
        d_signalled = true;
        wakeWaiters();
    }

    // Wakes nobody, since clearing the flag cannot let a waiter proceed.
    void reset() { d_signalled = false; }

  private:
    const bool d_manualReset;
    bool       d_signalled;
};

class MutexObject;

// The mutexes the calling thread owns; only that thread touches the list.
// It is made on the first acquisition and handed to the thread-exit hook,
// which abandons what is left and frees it.
typedef std::vector<ObjectPtr<MutexObject>> OwnedList;
thread_local OwnedList *t_owned = nullptr;

void abandonOwned(void *list);

// The exit hook is registered once for each list made, together with its creation. Must run on the
// thread that owns the mutexes, as the pointer is thread-local.
OwnedList& ownedList()
{
    if (!t_owned) {
        t_owned = new OwnedList;
        ThreadExit::atThreadExit(&abandonOwned, t_owned);
    }
    return *t_owned;
}

// A recursive mutex: d_owner is 0 exactly when d_count is 0, and a thread's list holds one entry
// per owned mutex whatever the depth.
class MutexObject : public Object {
  public:
    MutexObject()
    : Object(ObjectKind::e_MUTEX)
    {
    }

    bool isWaitable() const override { return true; }

    // The answer depends on who asks: the owner may enter again while other threads must wait.
    bool isSignalled(DWORD tid) override
    {
        return d_owner == 0 || d_owner == tid;
    }

    // Call only after isSignalled(tid) was true, and on thread tid itself: another owner would be
    // overwritten unchecked, and the entry goes on the calling thread's list.
    bool acquire(DWORD tid) override
    {
        if (d_owner == tid) {
            ++d_count;
            return false;
        }
        d_owner = tid;
        d_count = 1;
        ownedList().push_back(ObjectPtr<MutexObject>::share(this));
        // Reports abandonment once, to the first new owner, and clears it for those that follow.
        return std::exchange(d_abandoned, false);
    }

    // Under the lock, on the owner's thread: one level less.  False when the
    // caller is not the owner.  A released mutex is taken off the owner's
    // list; its reference is dropped into `*dropped` (outside the lock).
    bool release(DWORD tid, ObjectPtr<MutexObject> *dropped)
    {
        if (d_owner != tid || d_count == 0) {
            return false;
        }
        // After two acquisitions the first release only lowers the count to 1; the second frees
        // the mutex and wakes waiters.
        if (--d_count == 0) {
            d_owner = 0;
            OwnedList& owned = ownedList();
            auto it = std::find_if(owned.begin(), owned.end(),
                                   [this](const ObjectPtr<MutexObject>& m) {
                                       return m.get() == this;
                                   });
            if (it != owned.end()) {
                *dropped = std::move(*it);
                owned.erase(it);
            }
            wakeWaiters();
        }
        return true;
    }

    // Under the lock: the owner ended.
    void abandon()
    {
        d_owner     = 0;
        d_count     = 0;
        d_abandoned = true;
        wakeWaiters();
    }

  private:
    DWORD d_owner     = 0;
    DWORD d_count     = 0;
    bool  d_abandoned = false;
};

// Runs on the ending thread. abandon() leaves the list alone, so the loop can walk it safely,
// unlike release(), which erases from it.
void abandonOwned(void *list)
{
    auto *owned = static_cast<OwnedList *>(list);
    {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        for (ObjectPtr<MutexObject>& mutex : *owned) {
            mutex->abandon();
        }
    }
    // Cleared before the delete so that a later ownedList() call on this thread makes a new list
    // instead of using the freed one.
    t_owned = nullptr;
    delete owned;  // drops the references outside the lock
}

}  // close unnamed namespace
}  // namespace winbase

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    using namespace winbase;
    // Tests the pointer only, so an empty name is refused too.
    if (lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return HandleTable::insert(
        ObjectPtr<Object>::adopt(new EventObject(bManualReset, bInitialState)),
        EVENT_ALL_ACCESS);
}

BOOL SetEvent(HANDLE hEvent)
{
    using namespace winbase;
    ObjectPtr<Object> object = HandleTable::lookup(hEvent, nullptr);
    if (object && object->kind() == ObjectKind::e_SHARED) {
        return SharedObjectUtil::signal(object.get(), 1);
    }
    // Asking for the event kind is what makes the static_cast below valid; a handle to a mutex
    // must not reach it.
    object = HandleTable::lookup(hEvent, ObjectKind::e_EVENT, nullptr);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(ObjectLock::mutex());
    static_cast<EventObject *>(object.get())->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    using namespace winbase;
    ObjectPtr<Object> shared = HandleTable::lookup(hEvent, nullptr);
    if (shared && shared->kind() == ObjectKind::e_SHARED) {
        return SharedObjectUtil::reset(shared.get());
    }
    ObjectPtr<Object> object = HandleTable::lookup(hEvent, ObjectKind::e_EVENT, nullptr);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(ObjectLock::mutex());
    static_cast<EventObject *>(object.get())->reset();
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName)
{
    using namespace winbase;
    if (lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    ObjectPtr<Object> mutex = ObjectPtr<Object>::adopt(new MutexObject);
    if (bInitialOwner) {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        // Taken before the handle exists, so no other thread can own the mutex first. The result
        // is ignored because a new mutex cannot be abandoned.
        mutex->acquire(currentThreadId());
    }
    return HandleTable::insert(std::move(mutex), MUTEX_ALL_ACCESS);
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    using namespace winbase;
    ObjectPtr<Object> object = HandleTable::lookup(hMutex, nullptr);
    if (object && object->kind() == ObjectKind::e_SHARED) {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        return SharedObjectUtil::release(object.get());
    }
    object = HandleTable::lookup(hMutex, ObjectKind::e_MUTEX, nullptr);
    if (!object) {
        return FALSE;
    }
    // Declared outside the locked block so that the list's reference goes away after the lock is
    // released.
    ObjectPtr<MutexObject> dropped;
    bool                   released;
    {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        released = static_cast<MutexObject *>(object.get())
                       ->release(currentThreadId(), &dropped);
    }
    // Covers a mutex that is free as well as one held by another thread.
    if (!released) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
