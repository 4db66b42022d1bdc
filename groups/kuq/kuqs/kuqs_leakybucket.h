#ifndef INCLUDED_KUQS_LEAKYBUCKET
#define INCLUDED_KUQS_LEAKYBUCKET

// The exact integer arithmetic under a leaky bucket whose units drain at a
// fixed rate (units per second): how many whole units drained in an elapsed
// time, and how long a number of units takes to drain.
//
// The drained-units calculation keeps the fraction of a unit that did not
// yet make a whole one as a carry in 10^-9 units, so that many short
// intervals drain exactly as much as one long interval of the same total.
//
//   std::uint64_t carry = 0;
//   std::uint64_t n = kuqs_LeakyBucket::calculateDrainedUnits(
//                         &carry, kyrs::TimeInterval(0, 500000000), 3);
//   // n == 1, carry == 500000000
//
// Thread safety: pure functions.

#include <kyrs_timeinterval.h>

#include <cstdint>

class kuqs_LeakyBucket {
  public:
    // Returns the whole units drained at `drainRate` units per second over
    // `elapsed`, adding the leftover fraction to `*fractionalCarry` (in
    // units of 10^-9, kept below 10^9).  A negative `elapsed` drains
    // nothing and leaves the carry alone.  The caller keeps
    // `elapsed * drainRate` within 64 bits.
    static std::uint64_t calculateDrainedUnits(std::uint64_t      *fractionalCarry,
                                               const kyrs::TimeInterval &elapsed,
                                               std::uint64_t       drainRate);

    // Returns the time `numUnits` take to drain at `drainRate` units per
    // second; the part below a whole second is rounded to the nanosecond,
    // up when `roundUp` is set and down otherwise.  A zero rate never
    // drains: the result is the longest interval (zero for zero units).
    static kyrs::TimeInterval calculateTimeInterval(std::uint64_t numUnits,
                                                    std::uint64_t drainRate,
                                                    bool          roundUp);
};

#endif
