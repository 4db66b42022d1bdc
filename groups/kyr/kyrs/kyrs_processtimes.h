#ifndef INCLUDED_KYRS_PROCESSTIMES
#define INCLUDED_KYRS_PROCESSTIMES

// The CPU time the calling process has used, in nanoseconds: system (kernel)
// time and user time, summed over all its threads, living and ended.  The
// system reports them in microseconds, so the values are multiples of 1000.
// A query that fails gives 0.
//
// Thread safety: any thread.
//
//   std::int64_t system, user;
//   kyrs::ProcessTimes::systemAndUser(&system, &user);
//   std::int64_t cpu = system + user;

#include <cstdint>

namespace kyrs {

struct ProcessTimes {
    // Returns the process's kernel CPU time in nanoseconds (0 on failure).
    static std::int64_t system() noexcept;

    // Returns the process's user CPU time in nanoseconds (0 on failure).
    static std::int64_t user() noexcept;

    // Loads both times from one query, system first; both are 0 when the
    // query fails.  Requires two valid pointers.
    static void systemAndUser(std::int64_t *system,
                              std::int64_t *user) noexcept;
};

}  // namespace kyrs

#endif
