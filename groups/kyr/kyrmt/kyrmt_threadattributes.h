#ifndef INCLUDED_KYRMT_THREADATTRIBUTES
#define INCLUDED_KYRMT_THREADATTRIBUTES

// The options a thread is created with.  Of these, only the detached state,
// the stack size and the thread name change what creation does (see
// kyrmt_threadutilimpl.h); the guard size and the scheduling fields are
// carried for callers that copy attributes around, and are not applied.
//
// Defaults: joinable, guard size -1 (default), inherit schedule 1,
// scheduling policy 3 (default), scheduling priority INT_MIN (not set),
// stack size -1 (the thread layer's default stack size), empty name.
//
// A value type.  The name lives on the allocator given at construction; a
// copy made without an allocator uses the default allocator, whatever the
// source used.  Any thread may use its own objects; one object shared
// between threads needs outside synchronisation.
//
//   kyrmt::ThreadAttributes attributes;
//   attributes.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_DETACHED);
//   attributes.setThreadName("worker");

#include <kyrma_allocator.h>

#include <climits>
#include <string>
#include <string_view>

namespace kyrmt {

class ThreadAttributes {
  public:
    enum DetachedState {
        e_CREATE_JOINABLE = 0,
        e_CREATE_DETACHED = 1
    };

    static const int k_UNSET_PRIORITY         = INT_MIN;
    static const int k_DEFAULT_GUARD_SIZE     = -1;
    static const int k_DEFAULT_STACK_SIZE     = -1;
    static const int k_DEFAULT_SCHED_POLICY   = 3;
    static const int k_DEFAULT_INHERIT_SCHEDULE = 1;

    // Default attributes; the name will live on `basicAllocator` (null: the
    // default allocator).
    explicit ThreadAttributes(kyrma::Allocator *basicAllocator = nullptr);

    // A copy of every field of `original`; the name lives on
    // `basicAllocator` (null: the default allocator).
    ThreadAttributes(const ThreadAttributes &original,
                     kyrma::Allocator       *basicAllocator = nullptr);

    // Copies every field of `rhs`; this object keeps its allocator.
    ThreadAttributes &operator=(const ThreadAttributes &rhs);

    // 0 (`e_CREATE_JOINABLE`) or 1 (`e_CREATE_DETACHED`); other values are
    // stored as given and creation treats any non-zero value as detached.
    void setDetachedState(int value) { d_detachedState = value; }
    void setGuardSize(int value) { d_guardSize = value; }
    void setInheritSchedule(int value) { d_inheritSchedule = value; }
    void setSchedulingPolicy(int value) { d_schedulingPolicy = value; }
    void setSchedulingPriority(int value) { d_schedulingPriority = value; }

    // Bytes of stack for the new thread; -1 (and 0) mean the default stack
    // size.  Any other negative value is refused by creation as a contract
    // violation.
    void setStackSize(int value) { d_stackSize = value; }

    // The name given to the new thread (the system keeps its first 15
    // bytes).  An empty name leaves the thread unnamed.
    void setThreadName(std::string_view value);

    int detachedState() const { return d_detachedState; }
    int guardSize() const { return d_guardSize; }
    int inheritSchedule() const { return d_inheritSchedule; }
    int schedulingPolicy() const { return d_schedulingPolicy; }
    int schedulingPriority() const { return d_schedulingPriority; }
    int stackSize() const { return d_stackSize; }
    std::string_view threadName() const { return d_threadName; }

    // The allocator of the name.
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    friend bool operator==(const ThreadAttributes &lhs,
                           const ThreadAttributes &rhs);

  private:
    int                  d_detachedState;
    int                  d_guardSize;
    int                  d_inheritSchedule;
    int                  d_schedulingPolicy;
    int                  d_schedulingPriority;
    int                  d_stackSize;
    std::pmr::string     d_threadName;
    kyrma::Allocator    *d_allocator_p;
};

}  // namespace kyrmt

#endif
