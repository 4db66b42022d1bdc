#ifndef INCLUDED_MOXSC_CONNECTOPTIONS
#define INCLUDED_MOXSC_CONNECTOPTIONS

// How a channel factory connects: how many attempts, and how long it
// waits between them.
//
// Thread safety: a value type.
//
//   moxsc::ConnectOptions options;
//   options.numAttempts = 3;
//   options.interval    = kyrs::TimeInterval(1, 0);

#include <kyrs_timeinterval.h>

namespace moxsc {

struct ConnectOptions {
    int                numAttempts = 1;
    kyrs::TimeInterval interval;

    friend bool operator==(const ConnectOptions &,
                           const ConnectOptions &) = default;
};

}  // namespace moxsc

#endif
