/*
 * Runs guarded code once by pairing an atomic state with a queue lock that the running thread's
 * guard keeps until it leaves.
 */
#include <kyrmt_once.h>

#include <kyrs_assert.h>

namespace kyrmt {

bool Once::enter(OnceGuard *guard)
{
    KYRS_ASSERT(guard);
    // Acquire pairs with the release store in leave, so a caller told false here also sees what
    // the guarded code wrote.
    if (d_state.load(std::memory_order_acquire) == e_DONE) {
        return false;
    }
    KYRS_ASSERT(!guard->d_qlockGuard.isLocked());
    guard->d_once_p = this;
    guard->d_qlockGuard.setLock(&d_qlock);
    guard->d_qlockGuard.lock();
    if (d_state.load(std::memory_order_relaxed) == e_NOT_ENTERED) {
        d_state.store(e_IN_PROGRESS, std::memory_order_relaxed);
        guard->d_state = e_IN_PROGRESS;
        return true;
    }
    guard->d_qlockGuard.unlock();  // another thread finished meanwhile
    return false;
}

OnceGuard::OnceGuard()
: d_qlockGuard()
, d_once_p(nullptr)
, d_state(Once::e_NOT_ENTERED)
{
}

OnceGuard::~OnceGuard()
{
    // Any scope exit marks the once done, an exception included.
    leave();
}

void OnceGuard::leave()
{
    if (d_state == Once::e_IN_PROGRESS) {
        d_once_p->d_state.store(Once::e_DONE, std::memory_order_release);
        d_state = Once::e_DONE;
    }
    if (d_qlockGuard.isLocked()) {
        d_qlockGuard.unlock();
    }
}

}  // namespace kyrmt
