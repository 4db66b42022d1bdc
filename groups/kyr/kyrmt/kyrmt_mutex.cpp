#include <kyrmt_mutex.h>

namespace kyrmt {

void Mutex::lock()
{
    const pthread_t self = pthread_self();
    if (d_owner.load(std::memory_order_relaxed) == self) {
        ++d_depth;
        return;
    }
    int expected = 0;
    if (!d_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        lockContended();
    }
    d_owner.store(self, std::memory_order_relaxed);
    d_depth = 1;
}

void Mutex::lockContended()
{
    for (int i = 0; i < k_SPIN_COUNT; ++i) {
        int expected = 0;
        if (d_state.load(std::memory_order_relaxed) == 0
            && d_state.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            return;
        }
    }
    // Marked as waited for before each sleep; taken so marked, the mutex
    // wakes a sleeper on its release (perhaps none: one wake-up too many).
    while (d_state.exchange(2, std::memory_order_acquire) != 0) {
        d_state.wait(2, std::memory_order_relaxed);
    }
}

int Mutex::tryLock()
{
    const pthread_t self = pthread_self();
    if (d_owner.load(std::memory_order_relaxed) == self) {
        ++d_depth;
        return 0;
    }
    int expected = 0;
    if (!d_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        return 1;
    }
    d_owner.store(self, std::memory_order_relaxed);
    d_depth = 1;
    return 0;
}

void Mutex::unlock()
{
    if (d_owner.load(std::memory_order_relaxed) != pthread_self()) {
        return;   // not held by this thread: as a recursive pthread mutex refuses
    }
    if (--d_depth > 0) {
        return;
    }
    d_owner.store(0, std::memory_order_relaxed);
    if (d_state.exchange(0, std::memory_order_release) == 2) {
        d_state.notify_one();
    }
}

}  // namespace kyrmt
