#include <kyrmt_semaphore.h>

#include <kyrs_assert.h>

#include <cerrno>

namespace kyrmt {

Semaphore::Semaphore(int count)
: d_count(count)
{
    KYRS_ASSERT(count >= 0);
    sem_init(&d_semaphore, 0, 0);
}

Semaphore::~Semaphore()
{
    sem_destroy(&d_semaphore);
}

void Semaphore::post()
{
    if (d_count.fetch_add(1, std::memory_order_acq_rel) < 0) {
        sem_post(&d_semaphore);  // a waiter sleeps or is about to
    }
}

void Semaphore::post(int number)
{
    for (int i = 0; i < number; ++i) {
        post();
    }
}

void Semaphore::wait()
{
    if (d_count.fetch_sub(1, std::memory_order_acq_rel) > 0) {
        return;
    }
    while (sem_wait(&d_semaphore) != 0 && errno == EINTR) {
    }
}

int Semaphore::tryWait()
{
    int count = d_count.load(std::memory_order_relaxed);
    while (count > 0) {
        if (d_count.compare_exchange_weak(count, count - 1,
                                          std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace kyrmt
