#include <winbase_wait.h>

#include <winbase_clock.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <new>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace winbase {
namespace {

// The objects of one wait, resolved from its handles.  Only as many
// references as the wait names are made and let go: a wait may name 64
// objects but mostly names one, and a full array of references would be
// cleared and looked at 64 times for every wait.
class ObjectArray {
  public:
    typedef ObjectPtr<Object> Entry;

    ObjectArray() = default;
    ObjectArray(const ObjectArray&)            = delete;
    ObjectArray& operator=(const ObjectArray&) = delete;
    ~ObjectArray()
    {
        for (DWORD i = 0; i < d_count; ++i) {
            entry(i)->~Entry();
        }
    }

    // Adds `object` (at most MAXIMUM_WAIT_OBJECTS in all).
    void push(Entry&& object)
    {
        ::new (static_cast<void *>(d_storage + d_count * sizeof(Entry))) Entry(std::move(object));
        ++d_count;
    }

    const Entry& operator[](DWORD i) const { return *entry(i); }

  private:
    Entry *entry(DWORD i) const
    {
        return std::launder(reinterpret_cast<Entry *>(
            const_cast<unsigned char *>(d_storage) + i * sizeof(Entry)));
    }

    alignas(Entry) unsigned char d_storage[MAXIMUM_WAIT_OBJECTS * sizeof(Entry)];
    DWORD d_count = 0;
};

// Resolves and checks the handles; WAIT_OBJECT_0 on success, else
// WAIT_FAILED with the last error set.
DWORD resolve(ObjectArray *objects, DWORD count, const HANDLE *handles)
{
    for (DWORD i = 0; i < count; ++i) {
        DWORD             access = 0;
        ObjectPtr<Object> object = HandleTable::lookup(handles[i], &access);
        if (!object || !object->isWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (!(access & SYNCHRONIZE)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return WAIT_FAILED;
        }
        for (DWORD j = 0; j < i; ++j) {
            if ((*objects)[j].get() == object.get()) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
        objects->push(std::move(object));
    }
    return WAIT_OBJECT_0;
}

// Under the lock: the result for the lowest signalled object, acquiring
// it, or WAIT_TIMEOUT when none is signalled.
DWORD tryAcquire(const ObjectArray& objects, DWORD count, DWORD tid)
{
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->isSignalled(tid)) {
            return objects[i]->acquire(tid) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
        }
    }
    return WAIT_TIMEOUT;
}

// The descriptor that wakes the calling thread's polled waits (an eventfd
// of its own, made at its first such wait), or -1 when none can be made.
class ThreadWakeFd {
  public:
    ThreadWakeFd() : d_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ThreadWakeFd()
    {
        if (d_fd >= 0) {
            ::close(d_fd);
            d_fd = -1;  // a wait in a later thread-exit destructor polls no more
        }
    }
    ThreadWakeFd(const ThreadWakeFd&)            = delete;
    ThreadWakeFd& operator=(const ThreadWakeFd&) = delete;

    int fd() const { return d_fd; }

    // Takes the wake-ups written so far.
    void drain() const
    {
        std::uint64_t count;
        (void)!::read(d_fd, &count, sizeof count);
    }

  private:
    int d_fd;
};

const ThreadWakeFd& threadWakeFd()
{
    static thread_local ThreadWakeFd wakeFd;
    return wakeFd;
}

// Fills `*fds` (after the entry of the thread's wake descriptor) with the
// descriptors of the shared objects among `objects`; false when the wait
// cannot poll them all (a shared mutex) or has none of them.
bool sharedPollFds(std::array<pollfd, MAXIMUM_WAIT_OBJECTS + 1> *fds,
                   nfds_t                                      *numFds,
                   const ObjectArray&                           objects,
                   DWORD                                        count)
{
    *numFds = 1;
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->kind() != ObjectKind::e_SHARED) {
            continue;
        }
        int fd = -1;
        if (!SharedObjectUtil::pollFd(objects[i].get(), &fd)) {
            return false;
        }
        (*fds)[(*numFds)++] = pollfd{fd, POLLIN, 0};
    }
    return *numFds > 1;
}

// Takes `waiter` off the clock and off every one of `objects`; `result`.
DWORD stopWaiting(Waiter *waiter, const ObjectArray& objects, DWORD count, DWORD result)
{
    ObjectLock::removeClockWaiter(waiter);
    for (DWORD i = 0; i < count; ++i) {
        objects[i]->removeWaiter(waiter);
    }
    return result;
}

// Under `lock`, after nothing of `objects` was signalled: the wait of the
// calling thread on in-process objects and descriptors of other processes
// together.  The thread polls the shared objects' descriptors itself and
// an eventfd that the in-process objects write to when they change, so
// that a change in another process wakes it with no other thread in
// between.  WAIT_FAILED, having waited for nothing, when the wait must take
// the general path.
DWORD waitPolling(std::unique_lock<std::mutex>& lock,
                  const ObjectArray&            objects,
                  DWORD                         count,
                  DWORD                         milliseconds,
                  DWORD                         tid)
{
    std::array<pollfd, MAXIMUM_WAIT_OBJECTS + 1> fds;
    nfds_t                                       numFds = 0;
    const ThreadWakeFd&                          wakeFd = threadWakeFd();
    if (wakeFd.fd() < 0 || !sharedPollFds(&fds, &numFds, objects, count)) {
        return WAIT_FAILED;
    }
    fds[0] = pollfd{wakeFd.fd(), POLLIN, 0};
    const bool      infinite = milliseconds == INFINITE;
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    Waiter          waiter;
    waiter.wakeFd = wakeFd.fd();
    // Registered with the shared objects too (a change of theirs in this
    // process wakes it as well), which the watcher leaves to this poll.
    for (DWORD i = 0; i < count; ++i) {
        objects[i]->addWaiter(&waiter);
    }
    ObjectLock::addClockWaiter(&waiter);
    DWORD result = WAIT_TIMEOUT;
    while (true) {
        const ULONGLONG now = GetTickCount64();
        if (!infinite && now >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        const int timeout =
            infinite ? -1 : static_cast<int>(std::min<ULONGLONG>(deadline - now, INT_MAX));
        lock.unlock();
        fds[0].revents = 0;
        ::poll(fds.data(), numFds, timeout);
        if (fds[0].revents) {
            wakeFd.drain();
        }
        lock.lock();
        result = tryAcquire(objects, count, tid);
        if (result != WAIT_TIMEOUT) {
            break;
        }
    }
    return stopWaiting(&waiter, objects, count, result);
}

DWORD waitAny(const ObjectArray& objects, DWORD count, DWORD milliseconds)
{
    DWORD result = WAIT_TIMEOUT;
    if (count == 1 && objects[0]->kind() == ObjectKind::e_SHARED &&
        SharedObjectUtil::waitAlone(objects[0].get(), &milliseconds, &result)) {
        // Another process changes it: woken without the watcher's hop.
        return result;
    }
    const DWORD                  tid = currentThreadId();
    std::unique_lock<std::mutex> lock(ObjectLock::mutex());
    result = tryAcquire(objects, count, tid);
    if (result != WAIT_TIMEOUT || milliseconds == 0) {
        return result;
    }
    if (milliseconds == INFINITE || !TickClock::isManual()) {
        // Shared objects among others: this thread polls them itself, rather
        // than the watcher thread for it (a manual clock's time-out is
        // judged by the waits it wakes, below).
        result = waitPolling(lock, objects, count, milliseconds, tid);
        if (result != WAIT_FAILED) {
            return result;
        }
    }
    const bool      infinite = milliseconds == INFINITE;
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    Waiter          waiter;
    for (DWORD i = 0; i < count; ++i) {
        objects[i]->addWaiter(&waiter);
    }
    ObjectLock::addClockWaiter(&waiter);
    while (true) {
        const ULONGLONG now = GetTickCount64();
        if (!infinite && now >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (infinite || TickClock::isManual()) {
            waiter.condition.wait(lock);
        }
        else {
            waiter.condition.wait_for(lock, std::chrono::milliseconds(deadline - now));
        }
        result = tryAcquire(objects, count, tid);
        if (result != WAIT_TIMEOUT) {
            break;
        }
    }
    return stopWaiting(&waiter, objects, count, result);
}

}  // close unnamed namespace
}  // namespace winbase

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    using namespace winbase;
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable)
{
    using namespace winbase;
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

DWORD WaitForMultipleObjects(DWORD         nCount,
                             const HANDLE *lpHandles,
                             BOOL          bWaitAll,
                             DWORD         dwMilliseconds)
{
    using namespace winbase;
    return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD         nCount,
                               const HANDLE *lpHandles,
                               BOOL          bWaitAll,
                               DWORD         dwMilliseconds,
                               BOOL)
{
    using namespace winbase;
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (bWaitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    ObjectArray objects;
    if (resolve(&objects, nCount, lpHandles) == WAIT_FAILED) {
        return WAIT_FAILED;
    }
    return waitAny(objects, nCount, dwMilliseconds);
}
