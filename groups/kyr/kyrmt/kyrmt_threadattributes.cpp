/*
 * Builds, copies, assigns and compares the thread options. Apart from the name they are plain
 * integers, stored unchecked; the name is the one field that needs an allocator, which is fixed at
 * construction and not changed by assignment.
 */
#include <kyrmt_threadattributes.h>

#include <kyrma_defaultallocator.h>

namespace kyrmt {

// The same resolved allocator goes to the name and to `d_allocator_p`, so `allocator()` reports
// the one the name really uses, even when null was passed.
ThreadAttributes::ThreadAttributes(kyrma::Allocator *basicAllocator)
: d_detachedState(e_CREATE_JOINABLE)
, d_guardSize(k_DEFAULT_GUARD_SIZE)
, d_inheritSchedule(k_DEFAULT_INHERIT_SCHEDULE)
, d_schedulingPolicy(k_DEFAULT_SCHED_POLICY)
, d_schedulingPriority(k_UNSET_PRIORITY)
, d_stackSize(k_DEFAULT_STACK_SIZE)
, d_threadName(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// The allocator of `original` is not consulted: a null `basicAllocator` means the default one.
ThreadAttributes::ThreadAttributes(const ThreadAttributes &original,
                                   kyrma::Allocator       *basicAllocator)
: d_detachedState(original.d_detachedState)
, d_guardSize(original.d_guardSize)
, d_inheritSchedule(original.d_inheritSchedule)
, d_schedulingPolicy(original.d_schedulingPolicy)
, d_schedulingPriority(original.d_schedulingPriority)
, d_stackSize(original.d_stackSize)
, d_threadName(original.d_threadName,
               kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ThreadAttributes &ThreadAttributes::operator=(const ThreadAttributes &rhs)
{
    d_detachedState      = rhs.d_detachedState;
    d_guardSize          = rhs.d_guardSize;
    d_inheritSchedule    = rhs.d_inheritSchedule;
    d_schedulingPolicy   = rhs.d_schedulingPolicy;
    d_schedulingPriority = rhs.d_schedulingPriority;
    d_stackSize          = rhs.d_stackSize;
    d_threadName         = rhs.d_threadName;  // keeps this object's allocator
    return *this;
}

void ThreadAttributes::setThreadName(std::string_view value)
{
    // Copies by length, so `value` needs no terminating null, and an empty view clears the name.
    d_threadName.assign(value.data(), value.size());
}

bool operator==(const ThreadAttributes &lhs, const ThreadAttributes &rhs)
{
    // Allocators are left out: objects with equal fields on different allocators compare equal.
    return lhs.d_detachedState == rhs.d_detachedState
        && lhs.d_guardSize == rhs.d_guardSize
        && lhs.d_inheritSchedule == rhs.d_inheritSchedule
        && lhs.d_schedulingPolicy == rhs.d_schedulingPolicy
        && lhs.d_schedulingPriority == rhs.d_schedulingPriority
        && lhs.d_stackSize == rhs.d_stackSize
        && lhs.d_threadName == rhs.d_threadName;
}

}  // namespace kyrmt
