#ifndef INCLUDED_KYRMT_THREADUTILIMPL
#define INCLUDED_KYRMT_THREADUTILIMPL

// The thread layer of the system: creating, joining and detaching threads,
// and thread-local-storage keys whose destructors run when a thread started
// here ends.  Every worker thread of the system starts through `create`.
//
// Creation.  A thread is created joinable or detached as its attributes say,
// with their stack size (-1 or 0: the default stack size, 8 MiB =
// `k_DEFAULT_STACK_SIZE`; parsers that recurse bound their depth by it;
// sizes below the system minimum are raised to it) and, when they carry a
// name, with its first 15 bytes (cut back to a whole UTF-8 character) as the
// name of the operating-system thread.  `create` returns only once the new
// thread has reported its id, so the handle it fills always carries the id.
//
// Thread ids are the kernel's thread ids (gettid), 32 bits.
//
// Keys.  `createKey` makes a key with an optional destructor.  When a thread
// started here returns from its function, the destructor of every key whose
// value in that thread is not null is called once with that value, the most
// recently created key first; the values are not reset, and destructors are
// not called again for values they set.  Threads not started here run no
// key destructors.  A destructor must not delete keys: the key list is
// walked while it runs.
//
// Lifetime.  The layer initialises itself on the first creation or key
// creation and shuts down once at process exit (or on `shutdown`): from then
// on creation fails with 1 and key destructors no longer run.
//
// Thread safety: every function may be called from any thread.
//
//   kyrmt::ThreadUtilImpl::Handle handle;
//   if (0 == kyrmt::ThreadUtilImpl::create(&handle, attributes, &run, arg))
//       kyrmt::ThreadUtilImpl::join(&handle);

#include <kyrmt_threadattributes.h>

#include <cstdint>
#include <pthread.h>

namespace kyrmt {

struct ThreadUtilImpl {
    typedef std::uint32_t Id;

    // The function a new thread runs; its result is the thread's exit code.
    typedef unsigned (*EntryFunction)(void *);

    typedef pthread_key_t Key;
    typedef void (*KeyDestructor)(void *);

    // Bytes of stack of a thread whose attributes ask for the default.
    static const int k_DEFAULT_STACK_SIZE = 8 * 1024 * 1024;

    // A thread as its creator sees it: the native handle and the thread id.
    // The native handle is null once the thread was joined or detached (and
    // for a thread created detached); a default-constructed handle is the
    // invalid handle (all bits set, id 0), meaning no thread was made.
    class Handle {
      public:
        Handle() : d_native(invalidNative()), d_id(0) {}
        Handle(pthread_t native, Id id) : d_native(native), d_id(id) {}

        pthread_t native() const { return d_native; }
        Id id() const { return d_id; }

        // True when there is no thread to join or detach through this
        // handle: the native handle is null or invalid.
        bool isNull() const
        {
            return d_native == 0 || d_native == invalidNative();
        }

        // True for the handle of no thread at all (the default value).
        bool isInvalid() const { return d_native == invalidNative(); }

        friend bool operator==(const Handle &, const Handle &) = default;

      private:
        friend struct ThreadUtilImpl;
        static pthread_t invalidNative() { return ~pthread_t(0); }

        pthread_t d_native;
        Id        d_id;
    };

    // Makes the layer ready; called by creation and key creation.  Returns 0
    // when ready, non-zero once the layer was shut down (or when the
    // system refused the layer's own key).
    static int initialize();

    // Shuts the layer down once (later calls do nothing): creation fails
    // from then on and key destructors stop running.  Registered to run at
    // process exit by the first `initialize`.
    static void shutdown();

    // Starts a thread that runs `entry(argument)` with `attributes`.  On
    // success stores the new thread's handle (null native handle for a
    // detached thread) and id in `*handle` and returns 0; returns 1, with
    // `*handle` unchanged, when the layer is shut down or the system cannot
    // make the thread.  A negative stack size other than -1 is a contract
    // violation ("stackSize >= 0"); the default size is used when the
    // handler returns.
    static int create(Handle                 *handle,
                      const ThreadAttributes &attributes,
                      EntryFunction           entry,
                      void                   *argument);

    // Waits for the thread of `*handle` to end and releases it.  Returns 0
    // and nulls the native handle on success; 1 when the handle is null
    // (or invalid) or names the calling thread; 2 when the wait fails (the
    // handle stays as it was); 3 when the thread ended without an exit code
    // (it was cancelled; the handle is nulled all the same).  A thread must
    // be joined or detached once.
    static int join(Handle *handle);

    // Lets the thread of `*handle` run on without anybody joining it.
    // Returns 0 and nulls the native handle on success.  From inside the
    // thread, with its own handle (same native handle and id): 1 when the
    // thread was not started here or is detached already.  Otherwise: 2 for
    // a null (or invalid) handle, 1 when the system refuses.  After a
    // thread detached itself, its creator must not join it.
    static int detach(Handle *handle);

    // The calling thread's own handle and id.
    static Handle self();
    static Id selfId();

    // Gives the processor to another ready thread (a sleep of 0 ms).
    static void yield();

    // Makes a key whose value is null in every thread and stores it in
    // `*key`; with a `destructor`, it is called as described above.
    // Returns 0, or 1 when the system has no key left or the layer is shut
    // down.
    static int createKey(Key *key, KeyDestructor destructor);

    // Deletes `key` and forgets its destructor.  Returns 0, or 1 when the
    // system refuses (an unknown key).
    static int deleteKey(Key key);

    // The calling thread's value of `key` (null until set).
    static void *getSpecific(Key key);

    // Sets the calling thread's value of `key`; returns 0, or 1 on failure.
    static int setSpecific(Key key, const void *value);

    // The stack size used when the attributes ask for the default.
    static int defaultStackSize() { return k_DEFAULT_STACK_SIZE; }
};

}  // namespace kyrmt

#endif
