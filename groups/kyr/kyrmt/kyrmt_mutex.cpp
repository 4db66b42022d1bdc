#include <kyrmt_mutex.h>

namespace kyrmt {

void Mutex::lock()
{
    for (int i = 0; i < k_SPIN_COUNT; ++i) {
        if (d_mutex.try_lock()) {
            return;
        }
    }
    d_mutex.lock();
}

int Mutex::tryLock()
{
    return d_mutex.try_lock() ? 0 : 1;
}

void Mutex::unlock()
{
    d_mutex.unlock();
}

}  // namespace kyrmt
