#include <winbase_wait.h>

#include <winbase_clock.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>
#include <winbase_sharedobject.h>
#include <winbase_sync.h>

#include <array>
#include <chrono>

namespace winbase {
namespace {

typedef std::array<ObjectPtr<Object>, MAXIMUM_WAIT_OBJECTS> ObjectArray;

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
        (*objects)[i] = std::move(object);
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
    ObjectLock::removeClockWaiter(&waiter);
    for (DWORD i = 0; i < count; ++i) {
        objects[i]->removeWaiter(&waiter);
    }
    return result;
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
