#ifndef INCLUDED_KYRMT_THREADUTIL
#define INCLUDED_KYRMT_THREADUTIL

// Starting threads from function objects and from plain functions, over
// `kyrmt::ThreadUtilImpl`, plus the everyday thread operations (join,
// detach, identity, yield, short sleeps) under one name.
//
// A function object is copied into a block taken from the global allocator
// (kyrma::DefaultAllocator::orGlobal); the new thread calls the copy, then
// destroys it and frees the block.  A copy of a non-empty thread name travels
// with it and is released at the same time.  When the thread cannot be made
// the copy is destroyed and freed at once.  Calling an empty function object
// (an empty std::function) throws std::bad_function_call in the new thread,
// which ends the process.
//
// Thread safety: every function may be called from any thread.
//
//   kyrmt::ThreadUtil::Handle handle;
//   int rc = kyrmt::ThreadUtil::create(&handle, [&] { work(); });
//   if (rc == 0) kyrmt::ThreadUtil::join(&handle);

#include <kyrmt_threadattributes.h>
#include <kyrmt_threadutilimpl.h>

#include <kyrma_allocator.h>

#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace kyrmt {
namespace threadutil_detail {

// What a function-object thread runs: a copy of the function object and,
// when the thread is named, a copy of the name.  Lives in one block of the
// global allocator.
class FunctorRecord {
  public:
    FunctorRecord(const FunctorRecord &) = delete;
    FunctorRecord &operator=(const FunctorRecord &) = delete;

    virtual void run() = 0;

    // Destroys `record` and frees its block.
    static void destroy(FunctorRecord *record);

  protected:
    FunctorRecord(std::string_view name, kyrma::Allocator *allocator)
    : d_name(name.data(), name.size(), allocator), d_allocator_p(allocator)
    {
    }
    virtual ~FunctorRecord();

  private:
    std::pmr::string  d_name;
    kyrma::Allocator *d_allocator_p;
};

template <class FUNCTION>
class FunctorRecordImp final : public FunctorRecord {
  public:
    template <class ARG>
    FunctorRecordImp(ARG &&function, std::string_view name,
                     kyrma::Allocator *allocator)
    : FunctorRecord(name, allocator), d_function(std::forward<ARG>(function))
    {
    }

    void run() override { d_function(); }

  private:
    FUNCTION d_function;
};

// The global allocator.
kyrma::Allocator *recordAllocator();

// Starts the thread for `record`; frees the record when that fails.
int createFromRecord(ThreadUtilImpl::Handle *handle,
                     const ThreadAttributes &attributes,
                     FunctorRecord          *record);

}  // close namespace threadutil_detail

struct ThreadUtil {
    typedef ThreadUtilImpl::Handle        Handle;
    typedef ThreadUtilImpl::Id            Id;
    typedef ThreadUtilImpl::EntryFunction ThreadFunction;

    // Starts a joinable thread with default attributes that runs a copy of
    // `function`.  Returns 0 with `*handle` set, or the non-zero result of
    // `ThreadUtilImpl::create` with `*handle` unchanged.  The copy's
    // allocation failure propagates as the global allocator's.
    template <class FUNCTION>
    static int create(Handle *handle, FUNCTION &&function)
    {
        return createWithAttributes(handle, ThreadAttributes(),
                                    std::forward<FUNCTION>(function));
    }

    // As `create`, with `attributes` (detached state, stack size, name).
    template <class FUNCTION>
    static int createWithAttributes(Handle                 *handle,
                                    const ThreadAttributes &attributes,
                                    FUNCTION              &&function);

    // Starts a thread that runs `function(argument)` and ends with its
    // result as exit code.  Returns as `ThreadUtilImpl::create`.  With a
    // thread name, a record of the function, the argument and the name is
    // taken from the global allocator and freed when the function returns.
    static int create(Handle                 *handle,
                      const ThreadAttributes &attributes,
                      ThreadFunction          function,
                      void                   *argument);

    // See `ThreadUtilImpl::join` (results 0, 1, 2, 3).
    static int join(Handle *handle) { return ThreadUtilImpl::join(handle); }

    // See `ThreadUtilImpl::detach` (results 0, 1, 2).
    static int detach(Handle *handle)
    {
        return ThreadUtilImpl::detach(handle);
    }

    static Handle self() { return ThreadUtilImpl::self(); }
    static Id selfId() { return ThreadUtilImpl::selfId(); }

    // Gives the processor to another ready thread (a sleep of 0 ms).
    static void yield() { ThreadUtilImpl::yield(); }

    // Tells the processor that this thread spins waiting on another one,
    // which leaves more to a sibling hardware thread; nothing where the
    // processor has no such hint.
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // Asks for the cache line holding `address` in a state this core may
    // write: a line another core wrote last comes in one exchange, where a
    // read prefetch would bring a shared copy and the first store would
    // ask again.  A hint only: no byte changes; a read prefetch where the
    // processor has no write prefetch.
    static void prefetchForWrite(const void *address)
    {
#if defined(__x86_64__)
        // The instruction (0F 0D /1) is a hint no-op on processors without
        // it, so it needs no compiler target flag.
        __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char *>(address)));
#else
        __builtin_prefetch(address, 1);
#endif
    }

    // Sleeps for at least `seconds` plus `microseconds` (both >= 0), on the
    // monotonic clock, resuming after interruptions.
    static void microSleep(int microseconds, int seconds = 0);
};

template <class FUNCTION>
int ThreadUtil::createWithAttributes(Handle                 *handle,
                                     const ThreadAttributes &attributes,
                                     FUNCTION              &&function)
{
    typedef threadutil_detail::FunctorRecordImp<std::decay_t<FUNCTION>>
        Record;

    kyrma::Allocator *allocator = threadutil_detail::recordAllocator();
    void             *block     = allocator->allocate(sizeof(Record));
    Record           *record;
    try {
        record = ::new (block) Record(std::forward<FUNCTION>(function),
                                      attributes.threadName(), allocator);
    }
    catch (...) {
        allocator->deallocate(block);
        throw;
    }
    return threadutil_detail::createFromRecord(handle, attributes, record);
}

}  // namespace kyrmt

#endif
