#ifndef INCLUDED_KUQS_LEAKYBUCKET
#define INCLUDED_KUQS_LEAKYBUCKET

// A leaky bucket: units (bytes, messages) poured into it drain at a fixed
// rate (units per second), continuously in time; a producer asks how long it
// must wait before the next unit fits under the capacity, or whether one
// more unit would overflow.  Time is always given by the caller, so the
// bucket is a pure calculation without a clock.  Units can also be reserved
// (promised but not yet submitted); reserved units count against the
// capacity but do not drain.
//
//   kuqs_LeakyBucket bucket(1000, 100, now);      // 1000 units/s, holds 100
//   if (bucket.calculateTimeToSubmit(now) == kyrs::TimeInterval()) {
//       bucket.submit(1);
//   }
//
// The static functions are the exact integer arithmetic underneath: how
// many whole units drained in an elapsed time, and how long a number of
// units takes to drain.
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
// Thread safety: the static functions are pure; a bucket is used by one
// thread at a time (its users hold their own locks).

#include <kyrs_timeinterval.h>

#include <cstdint>

class kuqs_LeakyBucket {
  public:
    // A bucket draining `drainRate` units per second and holding `capacity`
    // units, empty at `currentTime`.  Both must be positive (checked as
    // contracts); a zero rate that the violation handler lets through never
    // drains and never divides.
    kuqs_LeakyBucket(std::uint64_t             drainRate,
                     std::uint64_t             capacity,
                     const kyrs::TimeInterval &currentTime);

    // Replaces the rate and the capacity; the units in the bucket stay.
    void setRateAndCapacity(std::uint64_t drainRate, std::uint64_t capacity);

    // Drains the bucket up to `currentTime`.  A gap longer than
    // `maxUpdateInterval` empties it (its drain would not fit in 64 bits);
    // a time earlier than the last update drains nothing.
    void updateState(const kyrs::TimeInterval &currentTime);

    // Zero when one more unit fits now, else the time until it fits,
    // rounded up to the nanosecond and never zero.
    kyrs::TimeInterval calculateTimeToSubmit(const kyrs::TimeInterval &currentTime);

    // Whether submitting one more unit at `currentTime` would overflow the
    // capacity (or 64 bits).
    bool wouldOverflow(const kyrs::TimeInterval &currentTime);

    // Pours `units` into the bucket (saturating at 2^64 - 1).
    void submit(std::uint64_t units);

    // Promises `units` that will be submitted later.
    void reserve(std::uint64_t units);

    // Withdraws up to `units` of the reserved units.
    void cancelReserved(std::uint64_t units);

    // Submits `units` that were reserved.
    void submitReserved(std::uint64_t units);

    // Starts the submission statistics afresh at `currentTime`.
    void resetStatistics(const kyrs::TimeInterval &currentTime);

    // Empties the bucket at `currentTime`: nothing reserved, nothing in it,
    // no drained fraction carried, statistics started afresh.  The rate and
    // the capacity stay.
    void reset(const kyrs::TimeInterval &currentTime);

    std::uint64_t drainRate() const { return d_drainRate; }
    std::uint64_t capacity() const { return d_capacity; }
    std::uint64_t unitsReserved() const { return d_unitsReserved; }
    std::uint64_t unitsInBucket() const { return d_unitsInBucket; }
    std::uint64_t fractionalUnitDrained() const { return d_fractionalUnitDrainedInNanoUnits; }
    const kyrs::TimeInterval &lastUpdateTime() const { return d_lastUpdateTime; }
    const kyrs::TimeInterval &maxUpdateInterval() const { return d_maxUpdateInterval; }
    std::uint64_t submittedUnits() const { return d_statSubmittedUnits; }
    std::uint64_t submittedUnitsAtLastUpdate() const { return d_statSubmittedUnitsAtLastUpdate; }
    const kyrs::TimeInterval &statisticsCollectionStartTime() const
    {
        return d_statisticsCollectionStartTime;
    }

    // The longest interval whose drain at `drainRate` fits in 64 bits; the
    // largest interval for rates 0 and 1.
    static kyrs::TimeInterval calculateMaxUpdateInterval(std::uint64_t drainRate);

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

  private:
    std::uint64_t      d_drainRate;
    std::uint64_t      d_capacity;
    std::uint64_t      d_unitsReserved;
    std::uint64_t      d_unitsInBucket;
    std::uint64_t      d_fractionalUnitDrainedInNanoUnits;
    kyrs::TimeInterval d_lastUpdateTime;
    kyrs::TimeInterval d_maxUpdateInterval;
    std::uint64_t      d_statSubmittedUnits;
    std::uint64_t      d_statSubmittedUnitsAtLastUpdate;
    kyrs::TimeInterval d_statisticsCollectionStartTime;
};

#endif
