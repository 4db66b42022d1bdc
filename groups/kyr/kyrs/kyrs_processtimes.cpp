/*
 * Reads the process's CPU times with getrusage. The single readers run the full query and discard
 * one half, so calling both gives values from two different moments.
 */
#include <kyrs_processtimes.h>

#include <kyrs_assert.h>

#include <sys/resource.h>

namespace kyrs {
namespace {

std::int64_t toNanoseconds(const timeval &time) noexcept
{
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 us give
    // 2000005000.
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_usec * 1000;
}

}  // close unnamed namespace

std::int64_t ProcessTimes::system() noexcept
{
    std::int64_t system, user;
    systemAndUser(&system, &user);
    return system;
}

std::int64_t ProcessTimes::user() noexcept
{
    std::int64_t system, user;
    systemAndUser(&system, &user);
    return user;
}

void ProcessTimes::systemAndUser(std::int64_t *system,
                                 std::int64_t *user) noexcept
{
    KYRS_ASSERT(system);
    KYRS_ASSERT(user);
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        *system = 0;
        *user   = 0;
        return;
    }
    *system = toNanoseconds(usage.ru_stime);
    *user   = toNanoseconds(usage.ru_utime);
}

}  // namespace kyrs
