#ifndef INCLUDED_WINBASE_OBJECT
#define INCLUDED_WINBASE_OBJECT

// The kernel objects behind handles: a reference-counted base class, the one
// lock that guards the state of every waitable object, and the waiters that
// sleep on them.
//
// All waitable state (signalled flags, mutex owners, waiter lists) changes
// only under `winbase::ObjectLock`; a wait on several objects therefore sees
// and acquires them atomically.  A waiter is a condition variable that the
// waiting thread registers with each object it waits on; an object that
// becomes signalled wakes its waiters, which re-check under the lock.
//
// New kinds (a descriptor-backed object, say) derive from `winbase::Object`
// and override `isSignalled` and `acquire`.
//
// Thread safety: reference counting is atomic; everything marked "under the
// lock" requires the caller to hold `winbase::ObjectLock::mutex()`.
//
//   winbase::ObjectPtr<winbase::Object> object = lookup(...);
//   std::unique_lock<std::mutex> guard(winbase::ObjectLock::mutex());
//   if (object->isSignalled(winbase::currentThreadId())) { ... }

#include <winbase_types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace winbase {

// The calling thread's kernel id (cached per thread).
DWORD currentThreadId();

// The kinds of kernel object the handle table holds.
enum class ObjectKind {
    e_EVENT,
    e_MUTEX,
    e_PROCESS,
    e_THREAD,
    e_SNAPSHOT,
    e_WAIT_REGISTRATION,
    e_SHARED,  // a descriptor-backed object another process can share
    e_PIPE,    // a named pipe's server end
    e_FIND,    // a directory search (`FindFirstFileW`)
    e_CHANGE_NOTIFICATION  // a directory watch (`FindFirstChangeNotificationW`)
};

// A thread sleeping in a wait; registered with each object it waits on.
struct Waiter {
    std::condition_variable condition;
};

// The one lock of all waitable state, and the set of active waiters that a
// change of the wait clock wakes.
struct ObjectLock {
    static std::mutex& mutex();

    // Under the lock: adds or removes a waiter of the clock.
    static void addClockWaiter(Waiter *waiter);
    static void removeClockWaiter(Waiter *waiter);

    // Wakes every waiter registered with the clock (takes the lock).
    static void wakeClockWaiters();

    // The number of threads blocked in a wait (takes the lock); tests use
    // it to know that a waiter has gone to sleep.
    static std::size_t clockWaiterCount();
};

// Base of every kernel object: an intrusive atomic reference count, a kind,
// and (for waitable kinds) a list of waiters.
class Object {
  public:
    explicit Object(ObjectKind kind);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    ObjectKind kind() const { return d_kind; }

    // True when the object can be waited on.
    virtual bool isWaitable() const;

    // Under the lock: true when a wait by thread `tid` would be satisfied
    // now.  The default is false.
    virtual bool isSignalled(DWORD tid);

    // Under the lock, after `isSignalled(tid)` was true: takes the object
    // for thread `tid` (resets an auto event, owns a mutex).  Returns true
    // when the wait is to report abandonment.
    virtual bool acquire(DWORD tid);

    // Under the lock: registers or removes a waiter.
    void addWaiter(Waiter *waiter);
    void removeWaiter(Waiter *waiter);

    // The number of registered waiters (under the lock).
    std::size_t waiterCount() const { return d_waiters.size(); }

    // Under the lock: wakes every registered waiter.
    void wakeWaiters();

    void addRef() { d_refs.fetch_add(1, std::memory_order_relaxed); }
    void releaseRef();

    // The number of references (a snapshot, for housekeeping).
    int refCount() const { return d_refs.load(std::memory_order_relaxed); }

  protected:
    virtual ~Object();

    // Under the lock: called after a waiter was added or removed.  Objects
    // whose state another process changes start or stop being watched
    // here; the default does nothing.
    virtual void waitersChanged();

    // Frees the object when its last reference goes; the default deletes it.
    virtual void destroy();

  private:
    std::atomic<int>      d_refs{1};
    ObjectKind            d_kind;
    std::vector<Waiter *> d_waiters;
};

// An owning pointer to an object (one reference).
template <class TYPE>
class ObjectPtr {
  public:
    ObjectPtr() = default;
    // Adopts the reference of a newly created object.
    static ObjectPtr adopt(TYPE *object) { ObjectPtr p; p.d_p = object; return p; }
    // Shares `object`, adding a reference.
    static ObjectPtr share(TYPE *object)
    {
        if (object) {
            object->addRef();
        }
        return adopt(object);
    }
    ObjectPtr(const ObjectPtr& other) : d_p(other.d_p) { if (d_p) d_p->addRef(); }
    ObjectPtr(ObjectPtr&& other) noexcept : d_p(std::exchange(other.d_p, nullptr)) {}
    ObjectPtr& operator=(ObjectPtr other) noexcept { std::swap(d_p, other.d_p); return *this; }
    ~ObjectPtr() { if (d_p) d_p->releaseRef(); }

    TYPE *get() const { return d_p; }
    TYPE *operator->() const { return d_p; }
    TYPE& operator*() const { return *d_p; }
    explicit operator bool() const { return d_p != nullptr; }

  private:
    TYPE *d_p = nullptr;
};

// Pages from mmap for objects that the crash path creates (it must not
// touch the heap): `size` bytes rounded up to whole pages, or null.
void *allocatePages(std::size_t size);
void  freePages(void *memory, std::size_t size);

// An object of `TYPE` on its own pages; `TYPE::destroy` must end it with
// `destroyOnPages`.  Empty when memory ran out.
template <class TYPE, class... ARGS>
ObjectPtr<TYPE> makeOnPages(ARGS&&... args)
{
    void *memory = allocatePages(sizeof(TYPE));
    if (!memory) {
        return {};
    }
    return ObjectPtr<TYPE>::adopt(new (memory) TYPE(std::forward<ARGS>(args)...));
}

template <class TYPE>
void destroyOnPages(TYPE *object)
{
    object->~TYPE();
    freePages(object, sizeof(TYPE));
}

}  // namespace winbase

#endif
