#ifndef INCLUDED_KEMMT_THREADGROUP
#define INCLUDED_KEMMT_THREADGROUP

// Keeps the handles of a set of joinable threads so that they can be joined
// together.  The fixed thread pool keeps its workers in one.  A group can be
// filled and joined any number of times; threads still recorded when the
// group is destroyed are detached, not joined.
//
// Requires: a thread recorded in a group never adopts into or joins its own
// group while another thread joins the group (`joinThreads` holds the
// group's mutex for all its waits, so that would deadlock).
//
// Thread safety: `adoptHandle`, `addThread` and `joinThreads` from any
// threads (they serialise on the group's mutex); `numThreads` is an atomic
// read without the mutex.
//
//   kemmt::ThreadGroup group;
//   for (int i = 0; i < 4; ++i) group.addThread([&] { work(); });
//   group.joinThreads();                     // all four have ended
#include <kyrma_allocator.h>
#include <kyrmt_mutex.h>
#include <kyrmt_threadattributes.h>
#include <kyrmt_threadutil.h>

#include <atomic>
#include <memory_resource>
#include <utility>
#include <vector>

namespace kemmt {

class ThreadGroup {
  public:
    typedef kyrmt::ThreadUtil::Handle Handle;

    // An empty group whose handle vector lives on `basicAllocator` (null:
    // the default allocator).
    explicit ThreadGroup(kyrma::Allocator *basicAllocator = nullptr);

    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;

    // Detaches every thread still recorded (without waiting for it) and
    // frees the vector.
    ~ThreadGroup();

    // Records `handle`, the handle of a joinable thread that was just
    // created; the group owns it from then on.  When the record cannot get
    // memory, the allocator's exception propagates, the group is unchanged
    // and the thread is detached (it runs on, no longer joinable).
    void adoptHandle(const Handle &handle);

    // Starts a thread running a copy of `function` with `attributes` (a
    // request for a detached thread is overridden: group threads are
    // joinable) and records it.  Returns 0, or the thread utility's
    // non-zero result with nothing recorded.
    template <class FUNCTION>
    int addThread(FUNCTION &&function,
                  const kyrmt::ThreadAttributes &attributes =
                                                   kyrmt::ThreadAttributes());

    // Waits for every recorded thread to end, first to last, and forgets
    // them all (the count becomes 0; the vector keeps its storage).
    void joinThreads();

    // The number of threads recorded since construction or the last join.
    int numThreads() const
    {
        return d_numThreads.load(std::memory_order_acquire);
    }

  private:
    std::atomic<int>          d_numThreads;
    std::pmr::vector<Handle>  d_threads;
    kyrmt::Mutex              d_threadsMutex;
};

template <class FUNCTION>
int ThreadGroup::addThread(FUNCTION                      &&function,
                           const kyrmt::ThreadAttributes  &attributes)
{
    Handle handle;
    int    rc;
    if (attributes.detachedState()
        != kyrmt::ThreadAttributes::e_CREATE_JOINABLE) {
        kyrmt::ThreadAttributes joinable(attributes);
        joinable.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_JOINABLE);
        rc = kyrmt::ThreadUtil::createWithAttributes(
                               &handle, joinable, std::forward<FUNCTION>(function));
    }
    else {
        rc = kyrmt::ThreadUtil::createWithAttributes(
                             &handle, attributes, std::forward<FUNCTION>(function));
    }
    if (rc == 0) {
        adoptHandle(handle);
    }
    return rc;
}

}  // namespace kemmt

#endif
