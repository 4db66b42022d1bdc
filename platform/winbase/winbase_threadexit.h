#ifndef INCLUDED_WINBASE_THREADEXIT
#define INCLUDED_WINBASE_THREADEXIT

// The thread-exit hook: functions a thread registers for itself, run when it
// ends, however it was made (std::thread, pthread_create, the layer's own
// threads).  The mutexes of this layer use it to abandon what an ending
// thread still owns; the window layer uses it to tear down a thread's
// message queue.
//
// The functions run on the ending thread, in reverse order of registration,
// while its thread-local storage is being destroyed; they must not register
// further functions.  The process's main thread runs them at `exit`.
//
// Thread safety: each thread registers for itself only.
//
//   static void dropQueue(void *queue) { ... }
//   winbase::ThreadExit::atThreadExit(&dropQueue, queue);

namespace winbase {

struct ThreadExit {
    // Registers `function(argument)` to run when the calling thread ends.
    static void atThreadExit(void (*function)(void *), void *argument);
};

}  // namespace winbase

#endif
