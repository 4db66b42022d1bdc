/*
 * Collects handles of joinable threads in a vector and later settles them together, by a join or,
 * in the destructor, by a detach. Adopting and joining serialise on one mutex; the atomic count
 * changes under it, after the vector does, and can be read without it.
 */
#include <kemmt_threadgroup.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

namespace kemmt {
namespace {

// Detaches its handle when it goes out of scope, unless disarmed (a handle
// of thread id 0 is no thread).
class DetachGuard {
  public:
    explicit DetachGuard(const ThreadGroup::Handle &handle) : d_handle(handle)
    {
    }
    DetachGuard(const DetachGuard &) = delete;
    DetachGuard &operator=(const DetachGuard &) = delete;
    ~DetachGuard()
    {
        if (d_handle.id() != 0) {
            kyrmt::ThreadUtilImpl::detach(&d_handle);
        }
    }
    void disarm() { d_handle = ThreadGroup::Handle(); }

  private:
    ThreadGroup::Handle d_handle;
};

}  // close unnamed namespace

ThreadGroup::ThreadGroup(kyrma::Allocator *basicAllocator)
: d_numThreads(0)
, d_threads(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ThreadGroup::~ThreadGroup()
{
    for (Handle &handle : d_threads) {
        kyrmt::ThreadUtilImpl::detach(&handle);
    }
}

void ThreadGroup::adoptHandle(const Handle &handle)
{
    // Declared before the lock, so when `push_back` throws, the mutex is released first and the
    // detach runs outside it.
    DetachGuard                    guard(handle);
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_threadsMutex);
    d_threads.push_back(handle);
    d_numThreads.fetch_add(1, std::memory_order_acq_rel);
    guard.disarm();
}

void ThreadGroup::joinThreads()
{
    kyrmt::LockGuard<kyrmt::Mutex> lock(&d_threadsMutex);
    for (const Handle &handle : d_threads) {
        Handle copy(handle);
        kyrmt::ThreadUtilImpl::join(&copy);
    }
    d_threads.clear();
    // Stored after the last join, so a concurrent `numThreads` still reads the old count during
    // the waits.
    d_numThreads.store(0, std::memory_order_release);
}

}  // namespace kemmt
