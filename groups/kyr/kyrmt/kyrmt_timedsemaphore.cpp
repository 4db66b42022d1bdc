/*
 * Wraps a POSIX semaphore so that a wait can end at a deadline on a chosen clock. The untimed
 * calls go straight to the POSIX functions, while timedWait first turns its deadline into whole
 * milliseconds and then picks one try, an endless wait or a clocked wait. Waits interrupted by a
 * signal are resumed, so callers do not see EINTR.
 */
#include <kyrmt_timedsemaphore.h>

#include <kyrs_assert.h>
#include <kyrs_systemtime.h>

#include <cerrno>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
#endif

namespace kyrmt {
namespace {

// The thread sanitizer knows sem_post and sem_wait but not sem_clockwait:
// tell it that a successful clocked wait acquires what the post released.
void noteAcquired(sem_t *semaphore)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(semaphore);
#else
    (void)semaphore;
#endif
}

}  // close unnamed namespace

TimedSemaphore::TimedSemaphore(kyrs::SystemClockType::Enum clockType)
: d_clockType(clockType)
{
    sem_init(&d_semaphore, 0, 0);
}

TimedSemaphore::TimedSemaphore(int                         count,
                               kyrs::SystemClockType::Enum clockType)
: d_clockType(clockType)
{
    KYRS_ASSERT(count >= 0);
    // Where the check is compiled out or its handler returns, a negative count becomes 0;
    // converted directly, -1 would turn into a huge unsigned value.
    sem_init(&d_semaphore, 0, count >= 0 ? unsigned(count) : 0u);
}

TimedSemaphore::~TimedSemaphore()
{
    sem_destroy(&d_semaphore);
}

void TimedSemaphore::post()
{
    sem_post(&d_semaphore);
}

void TimedSemaphore::post(int number)
{
    // A zero or negative number posts nothing.
    for (int i = 0; i < number; ++i) {
        sem_post(&d_semaphore);
    }
}

void TimedSemaphore::wait()
{
    while (sem_wait(&d_semaphore) != 0 && errno == EINTR) {
    }
}

int TimedSemaphore::tryWait()
{
    while (sem_trywait(&d_semaphore) != 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    return 0;
}

int TimedSemaphore::timedWait(const kyrs::TimeInterval &absoluteTime)
{
    const std::uint32_t milliseconds =
        kyrs::SystemTime::waitMillisecondsUntil(absoluteTime, d_clockType);
    // A count that is already available is taken even if the deadline has passed.
    if (milliseconds == 0) {
        return tryWait() == 0 ? WaitResult::e_SUCCESS
                              : WaitResult::e_TIMED_OUT;
    }
    if (milliseconds == kyrs::TimeInterval::k_INFINITE_MILLISECONDS) {
        wait();
        return WaitResult::e_SUCCESS;
    }
    // Computed once, before the loop, so a wait resumed after a signal keeps its end time. With
    // 30.7 ms left, milliseconds is 30 and the wait ends 30 ms from this reading of the clock.
    const timespec until = kyrs::SystemTime::toTimespec(
        kyrs::SystemTime::now(d_clockType)
        + kyrs::TimeInterval(0, milliseconds
                                    * kyrs::TimeInterval::
                                        k_NANOSECONDS_PER_MILLISECOND));
    const clockid_t clock = kyrs::SystemTime::posixClockId(d_clockType);
    for (;;) {
        if (sem_clockwait(&d_semaphore, clock, &until) == 0) {
            noteAcquired(&d_semaphore);
            return WaitResult::e_SUCCESS;
        }
        if (errno == ETIMEDOUT) {
            return WaitResult::e_TIMED_OUT;
        }
        if (errno != EINTR) {
            return WaitResult::e_FAILED;
        }
    }
}

}  // namespace kyrmt
