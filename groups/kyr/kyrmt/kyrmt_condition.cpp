#include <kyrmt_condition.h>

#include <kyrmt_timedsemaphore.h>

#include <kyrma_mallocfreeallocator.h>
#include <kyrs_assert.h>

#include <new>

namespace kyrmt {
namespace {

// Nodes come from one process-wide allocator that is never destroyed, so
// that static conditions may be destroyed in any order.
kyrma::Allocator *nodeAllocator()
{
    alignas(kyrma::MallocFreeAllocator) static unsigned char
                         storage[sizeof(kyrma::MallocFreeAllocator)];
    static kyrma::Allocator *allocator =
                               new (storage) kyrma::MallocFreeAllocator();
    return allocator;
}

}  // close unnamed namespace

// One generation of waiters.  `d_releases` never exceeds `d_waiters`; the
// semaphore is posted once per release, outside the lock, so a waiter may
// wake before its release is visible or after another waiter took it: it
// decides under the lock.
struct Condition::Node {
    int            d_waiters  = 0;
    int            d_releases = 0;
    TimedSemaphore d_semaphore;
    Node          *d_next_p = nullptr;

    explicit Node(kyrs::SystemClockType::Enum clockType)
    : d_semaphore(clockType)
    {
    }
};

Condition::Condition(kyrs::SystemClockType::Enum clockType)
: d_signalNode_p(nullptr)
, d_waitNode_p(nullptr)
, d_freeNodes_p(nullptr)
, d_clockType(clockType)
{
}

Condition::~Condition()
{
    KYRS_ASSERT(!d_signalNode_p && !d_waitNode_p);
    kyrma::Allocator *allocator = nodeAllocator();
    while (Node *node = d_freeNodes_p) {
        d_freeNodes_p = node->d_next_p;
        node->~Node();
        allocator->deallocate(node);
    }
}

Condition::Node *Condition::addWaiter()
{
    LockGuard<Mutex> guard(&d_lock);
    if (!d_waitNode_p) {
        if (d_freeNodes_p) {
            d_waitNode_p  = d_freeNodes_p;
            d_freeNodes_p = d_freeNodes_p->d_next_p;
        }
        else {
            d_waitNode_p = new (nodeAllocator()->allocate(sizeof(Node)))
                                                           Node(d_clockType);
        }
        d_waitNode_p->d_next_p   = nullptr;
        d_waitNode_p->d_waiters  = 0;
        d_waitNode_p->d_releases = 0;
    }
    ++d_waitNode_p->d_waiters;
    return d_waitNode_p;
}

void Condition::leaveNode(Node *node)
{
    if (--node->d_waiters > 0) {
        return;
    }
    if (d_signalNode_p == node) {
        d_signalNode_p = nullptr;
    }
    if (d_waitNode_p == node) {
        d_waitNode_p = nullptr;
    }
    node->d_next_p = d_freeNodes_p;
    d_freeNodes_p  = node;
}

int Condition::waitOnNode(Node *node, const kyrs::TimeInterval *absoluteTime)
{
    for (;;) {
        int rc = 0;
        if (absoluteTime) {
            rc = node->d_semaphore.timedWait(*absoluteTime);
        }
        else {
            node->d_semaphore.wait();
        }
        LockGuard<Mutex> guard(&d_lock);
        if (node->d_releases > 0) {
            // Released (even if the time ran out meanwhile: taking the
            // release keeps the signal from being lost).
            --node->d_releases;
            leaveNode(node);
            return WaitResult::e_SUCCESS;
        }
        if (rc != 0) {
            leaveNode(node);
            return rc;
        }
        // A post meant for a waiter that has already left: wait again.
    }
}

void Condition::wait(Mutex *mutex)
{
    Node *node = addWaiter();
    mutex->unlock();
    waitOnNode(node, nullptr);
    mutex->lock();
}

int Condition::timedWait(Mutex *mutex, const kyrs::TimeInterval &absoluteTime)
{
    Node *node = addWaiter();
    mutex->unlock();
    const int rc = waitOnNode(node, &absoluteTime);
    mutex->lock();
    return rc;
}

void Condition::signal()
{
    Node *node;
    {
        LockGuard<Mutex> guard(&d_lock);
        if (!d_signalNode_p) {
            if (!d_waitNode_p) {
                return;
            }
            // Close the current generation: later waiters start a new one.
            d_signalNode_p = d_waitNode_p;
            d_waitNode_p   = nullptr;
        }
        node = d_signalNode_p;
        if (++node->d_releases == node->d_waiters) {
            d_signalNode_p = nullptr;
        }
    }
    node->d_semaphore.post();
}

void Condition::broadcast()
{
    Node *signalNode = nullptr, *waitNode = nullptr;
    int   signalReleases = 0, waitReleases = 0;
    {
        LockGuard<Mutex> guard(&d_lock);
        if ((signalNode = d_signalNode_p)) {
            signalReleases          = signalNode->d_waiters
                                    - signalNode->d_releases;
            signalNode->d_releases  = signalNode->d_waiters;
            d_signalNode_p          = nullptr;
        }
        if ((waitNode = d_waitNode_p)) {
            waitReleases          = waitNode->d_waiters;
            waitNode->d_releases  = waitNode->d_waiters;
            d_waitNode_p          = nullptr;
        }
    }
    if (signalNode) {
        signalNode->d_semaphore.post(signalReleases);
    }
    if (waitNode) {
        waitNode->d_semaphore.post(waitReleases);
    }
}

}  // namespace kyrmt
