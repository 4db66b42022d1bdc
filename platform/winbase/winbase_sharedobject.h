#ifndef INCLUDED_WINBASE_SHAREDOBJECT
#define INCLUDED_WINBASE_SHAREDOBJECT

// Synchronisation objects that two processes share through descriptors:
// the form a host program's mutexes, semaphores and events take here.
//
// In the creating process each object is a descriptor; another process
// takes it over by reopening /proc/<pid>/fd/<n> (see `DuplicateHandle`) and
// gets a handle whose kind follows from the descriptor:
// - a memfd named "winbase-mutex": one robust, process-shared, recursive
//   mutex.  A wait locks it (an owner that died gives `WAIT_ABANDONED`);
//   `ReleaseMutex` unlocks it.
// - a pipe opened read-write: a semaphore (or event) of one byte per count.
//   A wait takes one byte; `ReleaseSemaphore` and `SetEvent` write.
// - a pipe's write end: a mutex that the holder owns by holding the
//   descriptor.  A wait succeeds at once; `ReleaseMutex` closes it.
// - an eventfd: a manual-reset event.  `SetEvent` adds to the counter, a
//   wait takes nothing, `ResetEvent` drains it.
// - a pipe's read end: the watch of such a mutex.  A wait completes, as
//   abandoned, once no writer is left anywhere.
// A wait on one of these alone is done by the waiting thread itself: it
// locks the mutex (woken by the holder's unlock) or polls the pipe (woken
// by the writer), with no other thread in between.  So is a wait on
// several objects none of which is a shared mutex: the waiting thread polls
// the descriptors together with one of its own that the in-process objects
// write to.  Any other wait on several objects joins the layer's waits: a
// watcher thread polls the pipes of objects that have such waiters and
// wakes them (the mutex, which cannot be polled, is looked at every 50
// microseconds while someone waits for it).
//
// Thread safety: every function may be called from any thread.
//
//   int sem = winbase::SharedObjectUtil::createSemaphore(1);  // creator
//   HANDLE h = winbase::SharedObjectUtil::adopt(dup(sem));    // a waiter
//   WaitForSingleObject(h, INFINITE);                         // takes it

#include <winbase_object.h>
#include <winbase_types.h>

inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;

// Adds `lReleaseCount` (1 or more) to a shared semaphore.  The previous
// count is not known here: `*lpPreviousCount`, when given, gets 0.  FALSE
// with `ERROR_INVALID_HANDLE` when `hSemaphore` is not one, or with the
// system's error when the pipe takes no more.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

namespace winbase {

struct SharedObjectUtil {
    // The creator's side: new close-on-exec descriptors, -1 (errno set) on
    // failure.
    // A memfd holding an unowned shared mutex.
    static int createMutex();
    // A pipe opened read-write, holding `initialCount` bytes.
    static int createSemaphore(int initialCount);
    // An eventfd: a manual-reset event, set when `initialState`.
    static int createEvent(bool initialState);
    // A pipe: `*readEnd` and `*writeEnd` (a lifetime mutex and its watch).
    static int createLifetimePipe(int *readEnd, int *writeEnd);

    // Makes a handle of the kind of descriptor `fd` of this process (see
    // above) and takes the descriptor over (it is closed with the handle).
    // NULL with `ERROR_NOT_SUPPORTED` (descriptor left open) when `fd` is
    // none of those kinds, `ERROR_GEN_FAILURE` when the mutex cannot be
    // mapped.
    static HANDLE adopt(int fd);

    // True when `fd` is a descriptor that `adopt` takes.
    static bool isSharedKind(int fd);

    // Outside the object lock, on an object of kind `e_SHARED`: the wait of
    // the calling thread on `object` alone for `*milliseconds`.  True with
    // the wait's `*result` (`WAIT_OBJECT_0`, `WAIT_ABANDONED_0` or
    // `WAIT_TIMEOUT`); false when the wait is for the general path, with
    // `*milliseconds` set to what is left of the time-out (a finite wait on
    // a manual clock, an owned lifetime mutex).
    static bool waitAlone(Object *object, DWORD *milliseconds, DWORD *result);

    // On an object of kind `e_SHARED`: false for a shared mutex, which
    // cannot be polled; else true with the descriptor whose readiness
    // (POLLIN, POLLHUP) tells that `object` may have become signalled in
    // `*fd`, or -1 for an object that never becomes signalled by itself (a
    // released lifetime mutex).
    static bool pollFd(Object *object, int *fd);

    // Under the object lock, on a handle's object of kind `e_SHARED`: the
    // operations of `SetEvent` (and `ReleaseSemaphore`), `ReleaseMutex`.
    // Each returns TRUE or FALSE with the last error set.
    static BOOL signal(Object *object, int count);
    static BOOL release(Object *object);
    // `ResetEvent` of a shared event.
    static BOOL reset(Object *object);
};

}  // namespace winbase

#endif
