/*
 * Implements the shared base of waitable objects: one process-wide mutex, the lists of sleeping
 * waiters, and reference-counted destruction. A waiting thread registers its `Waiter` with objects
 * and with the clock list; a state change walks a list and calls `wake()`, which leaves the
 * entries registered. The lists hold raw pointers, so a waiter must be removed before it dies.
 */
#include <winbase_object.h>

#include <algorithm>
#include <cstdint>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace winbase {
namespace {

struct LockState {
    std::mutex            mutex;
    std::vector<Waiter *> clockWaiters;
};

// Never destroyed: threads of the layer may still use it during exit.
LockState& lockState()
{
    static LockState *state = new LockState;
    return *state;
}

// Removes the first match only: a waiter registered twice needs two removals, and an absent one is
// ignored.
void eraseWaiter(std::vector<Waiter *> *waiters, Waiter *waiter)
{
    auto it = std::find(waiters->begin(), waiters->end(), waiter);
    if (it != waiters->end()) {
        waiters->erase(it);
    }
}

}  // close unnamed namespace

void Waiter::wake()
{
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
    else {
        condition.notify_all();
    }
}

// The calling thread's id, 0 until it is first asked for.
static thread_local DWORD t_threadId = 0;

DWORD currentThreadId()
{
    // A forked child's thread has an id of its own: it asks again.
    static const int forgetInChild = pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });
    (void)forgetInChild;
    if (t_threadId == 0) {
        t_threadId = static_cast<DWORD>(gettid());
    }
    return t_threadId;
}

std::mutex& ObjectLock::mutex()
{
    return lockState().mutex;
}

void ObjectLock::addClockWaiter(Waiter *waiter)
{
    lockState().clockWaiters.push_back(waiter);
}

void ObjectLock::removeClockWaiter(Waiter *waiter)
{
    eraseWaiter(&lockState().clockWaiters, waiter);
}

void ObjectLock::wakeClockWaiters()
{
    // The mutex is not recursive, so a caller already holding it must not come here.
    std::lock_guard<std::mutex> guard(mutex());
    for (Waiter *waiter : lockState().clockWaiters) {
        waiter->wake();
    }
}

std::size_t ObjectLock::clockWaiterCount()
{
    std::lock_guard<std::mutex> guard(mutex());
    return lockState().clockWaiters.size();
}

Object::Object(ObjectKind kind)
: d_kind(kind)
{
}

Object::~Object() = default;

bool Object::isWaitable() const
{
    return false;
}

bool Object::isSignalled(DWORD)
{
    return false;
}

bool Object::acquire(DWORD)
{
    return false;
}

void Object::addWaiter(Waiter *waiter)
{
    d_waiters.push_back(waiter);
    // The hook runs after the list has changed, so an override sees the new waiter count.
    waitersChanged();
}

void Object::removeWaiter(Waiter *waiter)
{
    eraseWaiter(&d_waiters, waiter);
    waitersChanged();
}

bool Object::hasConditionWaiters() const
{
    return std::any_of(d_waiters.begin(), d_waiters.end(),
                       [](const Waiter *waiter) { return waiter->wakeFd < 0; });
}

void Object::waitersChanged()
{
}

void Object::wakeWaiters()
{
    for (Waiter *waiter : d_waiters) {
        waiter->wake();
    }
}

void Object::releaseRef()
{
    // `fetch_sub` returns the count before the decrement, so 1 means this was the last reference.
    // Acquire-release ordering makes other threads' earlier writes visible to `destroy()`.
    if (d_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        destroy();
    }
}

void *allocatePages(std::size_t size)
{
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as `MAP_FAILED`, which is not null; a zero size fails this way too.
    return memory == MAP_FAILED ? nullptr : memory;
}

void freePages(void *memory, std::size_t size)
{
    // munmap covers whole pages, so passing the size given to `allocatePages` releases everything:
    // with 4096-byte pages, 100 frees 4096.
    munmap(memory, size);
}

void Object::destroy()
{
    delete this;
}

}  // namespace winbase
