#include <kyrmt_semaphore.h>

#include <kyrmt_spinners.h>
#include <kyrmt_threadutil.h>
#include <kyrs_assert.h>

#include <cerrno>
#include <chrono>

namespace kyrmt {
namespace {

// How long a waiter looks for a count before it sleeps.  A post that
// comes within it (an answer from a thread on another core, a few
// microseconds away) then costs neither side a system call, nor the waiter
// the wake-up of a sleeping core, which on a virtual machine takes longer
// than the answer did.  Longer looks burn more of a core for the rarer
// posts that come later.
const auto k_SPIN = std::chrono::microseconds(30);

}  // namespace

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
    if (tryWait() == 0 || spinForCount()) {
        return;
    }
    if (d_count.fetch_sub(1, std::memory_order_acq_rel) > 0) {
        return;
    }
    while (sem_wait(&d_semaphore) != 0 && errno == EINTR) {
    }
}

bool Semaphore::spinForCount()
{
    if (!Spinners::canSpin()) {
        return false;
    }
    // Only counts above 0 are taken: a post to a sleeper leaves none, so a
    // spinning waiter never takes what a sleeping one was woken for.
    const Spinners::Scope looking;
    const auto            end = std::chrono::steady_clock::now() + k_SPIN;
    for (;;) {
        for (int i = 0; i < 32; ++i) {   // a clock read per 32 looks
            if (d_count.load(std::memory_order_relaxed) > 0 && tryWait() == 0) {
                return true;
            }
            ThreadUtil::pause();
        }
        // No yield here: this is the pop path of every queue; the idle
        // dispatcher, which sees this look counted, is the one that steps
        // aside when the lookers may hold every processor.
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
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
