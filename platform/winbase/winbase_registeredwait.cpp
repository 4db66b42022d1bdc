/*
 * Runs callbacks for signalled objects on a single detached thread. Registering puts a
 * Registration in the handle table and on the thread's armed list; the thread moves signalled
 * entries to a local list, calls them back one by one with the object lock released, and arms the
 * repeating ones again. Unregistering removes the handle, marks the registration cancelled, takes
 * it off the list and, if asked, waits for a running callback. The object lock guards the list and
 * the state of each registration, and its mutex is also the one both condition variables wait
 * with.
 */
#include <winbase_registeredwait.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>
#include <winbase_sync.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

namespace winbase {
namespace {

// One registration; its state changes under the object lock.
class Registration : public Object {
  public:
    Registration(ObjectPtr<Object> target, WAITORTIMERCALLBACK callback, PVOID context)
    : Object(ObjectKind::e_WAIT_REGISTRATION)
    , d_target(std::move(target))
    , d_callback(callback)
    , d_context(context)
    {
    }

    ObjectPtr<Object>   d_target;
    WAITORTIMERCALLBACK d_callback;
    PVOID               d_context;
    bool                d_repeat     = false;  // armed again after each callback
    bool                d_cancelled  = false;
    bool                d_running    = false;
    // Meaningful only while `d_running` is true; it lets UnregisterWaitEx recognise a call made
    // from inside the callback.
    DWORD               d_runningTid = 0;
    std::condition_variable d_finished;  // `d_running` became false
};

// The wait thread and its armed registrations (under the object lock).
class WaitThread {
  public:
    WaitThread()
    {
        // Members are initialised before the constructor body runs, so the new thread finds
        // `d_waiter` and `d_armed` ready.
        std::thread(&WaitThread::run, this).detach();
    }

    // Under the lock.
    void arm(const ObjectPtr<Registration>& registration)
    {
        registration->d_target->addWaiter(&d_waiter);
        d_armed.push_back(registration);
        // The thread looks at the whole list when woken, so an object that was already signalled
        // when registered fires without a new signal.
        d_waiter.condition.notify_all();
    }

    // Under the lock: takes `registration` off the armed list, if it is on
    // it; the reference is moved to `*dropped`.
    void disarm(Registration *registration, ObjectPtr<Registration> *dropped)
    {
        auto it = std::find_if(d_armed.begin(), d_armed.end(),
                               [registration](const ObjectPtr<Registration>& r) {
                                   return r.get() == registration;
                               });
        // A registration that has already fired is not on the list; `*dropped` then stays empty
        // and `d_cancelled` alone stops what is left.
        if (it != d_armed.end()) {
            registration->d_target->removeWaiter(&d_waiter);
            *dropped = std::move(*it);
            d_armed.erase(it);
        }
    }

  private:
    void run()
    {
        const DWORD                          tid = currentThreadId();
        std::vector<ObjectPtr<Registration>> fired;
        std::unique_lock<std::mutex>         lock(ObjectLock::mutex());
        while (true) {
            collectFired(&fired, tid);
            if (fired.empty()) {
                // Waiting releases the object lock; any wake-up, even a spurious one, only leads
                // to another scan.
                d_waiter.condition.wait(lock);
                continue;
            }
            for (ObjectPtr<Registration>& registration : fired) {
                // The lock is released during each callback, so a later entry of `fired` may have
                // been cancelled since it was collected.
                if (registration->d_cancelled) {
                    continue;
                }
                // Set before the lock is released, so an unregistering thread sees either a
                // callback that is running or one that will be skipped.
                registration->d_running    = true;
                registration->d_runningTid = tid;
                lock.unlock();
                registration->d_callback(registration->d_context, FALSE);
                lock.lock();
                registration->d_running = false;
                // Checked again because UnregisterWaitEx may have run during the callback; arming
                // then would bring an ended registration back.
                if (registration->d_repeat && !registration->d_cancelled) {
                    arm(registration);
                }
                registration->d_finished.notify_all();
            }
            lock.unlock();
            fired.clear();  // drop references outside the lock
            // The next step is a scan, not a wait, so a signal that came while the lock was free
            // is still found.
            lock.lock();
        }
    }

    // Under the lock: moves each armed registration whose object is
    // signalled (acquiring the object) into `*fired`.
    void collectFired(std::vector<ObjectPtr<Registration>> *fired, DWORD tid)
    {
        for (std::size_t i = 0; i < d_armed.size();) {
            Object& target = *d_armed[i]->d_target;
            if (target.isSignalled(tid)) {
                target.acquire(tid);
                target.removeWaiter(&d_waiter);
                fired->push_back(std::move(d_armed[i]));
                // `i` stays put after an erase, because the next entry has moved into its place.
                d_armed.erase(d_armed.begin() + static_cast<std::ptrdiff_t>(i));
            }
            else {
                ++i;
            }
        }
    }

    Waiter                               d_waiter;
    std::vector<ObjectPtr<Registration>> d_armed;
};

WaitThread& waitThread()
{
    // The first call starts the thread; initialisation of a function-local static is thread-safe,
    // so concurrent first calls still create only one.
    static WaitThread *thread = new WaitThread;  // never destroyed: it runs on
    return *thread;
}

}  // close unnamed namespace
}  // namespace winbase

BOOL RegisterWaitForSingleObject(PHANDLE             phNewWaitObject,
                                 HANDLE              hObject,
                                 WAITORTIMERCALLBACK Callback,
                                 PVOID               Context,
                                 ULONG               dwMilliseconds,
                                 ULONG               dwFlags)
{
    using namespace winbase;
    const ULONG allowed = WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD | WT_EXECUTELONGFUNCTION;
    // The allowed bits are 0x08 | 0x04 | 0x10 = 0x1C, so flags of 0x28 leave 0x20 after masking
    // and are refused.
    if (!phNewWaitObject || !Callback || dwMilliseconds != INFINITE || (dwFlags & ~allowed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD             access = 0;
    ObjectPtr<Object> target = HandleTable::lookup(hObject, &access);
    if (!target || !target->isWaitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(access & SYNCHRONIZE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ObjectPtr<Registration> registration = ObjectPtr<Registration>::adopt(
                           new Registration(std::move(target), Callback, Context));
    registration->d_repeat = !(dwFlags & WT_EXECUTEONLYONCE);
    // The table gets its own reference and the local one is kept for arming. Inserting comes
    // first, so a failure here leaves nothing armed to undo.
    HANDLE handle = HandleTable::insert(ObjectPtr<Object>::share(registration.get()), 0);
    if (!handle) {
        return FALSE;
    }
    WaitThread& thread = waitThread();
    {
        std::lock_guard<std::mutex> guard(ObjectLock::mutex());
        thread.arm(registration);
    }
    *phNewWaitObject = handle;
    return TRUE;
}

BOOL UnregisterWaitEx(HANDLE WaitHandle, HANDLE CompletionEvent)
{
    using namespace winbase;
    if (CompletionEvent && CompletionEvent != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ObjectPtr<Object> object = HandleTable::lookup(WaitHandle,
                                                   ObjectKind::e_WAIT_REGISTRATION,
                                                   nullptr);
    if (!object) {
        return FALSE;
    }
    // Of two threads ending the same registration, only the one whose removal succeeds goes on to
    // cancel it.
    if (!HandleTable::remove(WaitHandle)) {
        return FALSE;  // ended by another thread meanwhile
    }
    auto                   *registration = static_cast<Registration *>(object.get());
    // Declared outside the locked block, so the reference taken off the list is released after the
    // lock.
    ObjectPtr<Registration> dropped;
    BOOL                    result = TRUE;
    {
        std::unique_lock<std::mutex> lock(ObjectLock::mutex());
        registration->d_cancelled = true;
        waitThread().disarm(registration, &dropped);
        if (registration->d_running) {
            // Waiting from inside the callback would never end, since `d_running` is cleared only
            // after the callback returns.
            if (registration->d_runningTid == currentThreadId() || !CompletionEvent) {
                result = FALSE;
            }
            else {
                // The wait gives up the object lock, which the wait thread needs to clear
                // `d_running`; `object` keeps the registration alive meanwhile.
                registration->d_finished.wait(lock, [registration] {
                    return !registration->d_running;
                });
            }
        }
    }
    if (!result) {
        SetLastError(ERROR_IO_PENDING);
    }
    return result;
}
