#ifndef INCLUDED_WINBASE_CLOCK
#define INCLUDED_WINBASE_CLOCK

// The layer's monotonic millisecond clock: `GetTickCount`, `GetTickCount64`
// and the clock that wait time-outs are measured on.  It reads
// CLOCK_MONOTONIC unless a test installs a manual clock, which stands still
// until the test moves it; moving it wakes every timed wait so that its
// time-out is judged against the new time.
//
// Thread safety: any thread may read the clock; installing and moving the
// manual clock is for tests, from any thread.
//
//   winbase::TickClock::setManual(1000);
//   winbase::TickClock::advance(250);   // GetTickCount64() == 1250
//   winbase::TickClock::useSystem();

#include <winbase_types.h>

// Milliseconds of the layer's clock (CLOCK_MONOTONIC: since boot), the low
// 32 bits of `GetTickCount64`.
DWORD GetTickCount();

// Milliseconds of the layer's clock.
ULONGLONG GetTickCount64();

namespace winbase {

struct TickClock {
    // True while a manual clock is installed.
    static bool isManual();

    // Installs a manual clock reading `milliseconds`.
    static void setManual(ULONGLONG milliseconds);

    // Moves the manual clock forward by `milliseconds` and wakes timed
    // waits.  Does nothing while the system clock is in use.
    static void advance(ULONGLONG milliseconds);

    // Returns to CLOCK_MONOTONIC and wakes timed waits.
    static void useSystem();
};

}  // namespace winbase

#endif
