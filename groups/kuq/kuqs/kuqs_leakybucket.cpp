/*
 * Keeps a fill level that submissions raise and elapsed time lowers, with every time supplied by
 * the caller. Draining is lazy: the level changes with time only when updateState runs, which the
 * two capacity queries call when they need a current level. Whole drained units leave the bucket,
 * while the fraction of a unit left over is carried to the next update. Reserved units sit in a
 * separate counter that is added to the level for capacity checks. Sums of units saturate instead
 * of wrapping, so a huge load can't look like an empty bucket.
 */
#include <kuqs_leakybucket.h>

#include <kyrs_assert.h>

#include <cmath>
#include <limits>

namespace {

constexpr std::uint64_t k_NANOS_PER_SECOND = 1000000000;
constexpr std::uint64_t k_MAX_UNITS        = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left above b, because testing a + b itself would come too late: the
// sum would already have wrapped.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > k_MAX_UNITS - b ? k_MAX_UNITS : a + b;
}

kyrs::TimeInterval largestInterval()
{
    return kyrs::TimeInterval(std::numeric_limits<std::int64_t>::max(),
                              static_cast<std::int64_t>(k_NANOS_PER_SECOND - 1));
}

}  // close unnamed namespace

std::uint64_t kuqs_LeakyBucket::calculateDrainedUnits(
                                      std::uint64_t            *fractionalCarry,
                                      const kyrs::TimeInterval &elapsed,
                                      std::uint64_t             drainRate)
{
    if (elapsed.seconds() < 0 || elapsed.nanoseconds() < 0) {
        return 0;  // a clock that went backwards drains nothing
    }
    const std::uint64_t seconds = static_cast<std::uint64_t>(elapsed.seconds());
    const std::uint64_t nanos   = static_cast<std::uint64_t>(
                                                        elapsed.nanoseconds());

    // Split the rate so that each product stays below 10^18: the whole
    // billions of the rate drain whole units per nanosecond, the rest
    // drains fractions that the carry collects.
    const std::uint64_t ratePerNano = drainRate / k_NANOS_PER_SECOND;
    const std::uint64_t rateRest    = drainRate % k_NANOS_PER_SECOND;

    // At rate 2,500,000,000 over 3 ns, ratePerNano gives 6 units and rateRest gives 1,500,000,000,
    // which is one more unit and a carry of 500,000,000. Reducing the incoming carry first keeps
    // this sum below 10^18 whatever the caller passes.
    const std::uint64_t fraction = rateRest * nanos
                                 + *fractionalCarry % k_NANOS_PER_SECOND;
    *fractionalCarry = fraction % k_NANOS_PER_SECOND;

    return seconds * drainRate + nanos * ratePerNano
         + fraction / k_NANOS_PER_SECOND;
}

kyrs::TimeInterval kuqs_LeakyBucket::calculateTimeInterval(
                                                   std::uint64_t numUnits,
                                                   std::uint64_t drainRate,
                                                   bool          roundUp)
{
    if (drainRate == 0) {
        // Dividing by the rate would fault; nothing ever drains.
        return numUnits == 0
                   ? kyrs::TimeInterval()
                   : kyrs::TimeInterval(
                         std::numeric_limits<std::int64_t>::max(),
                         static_cast<std::int64_t>(k_NANOS_PER_SECOND - 1));
    }
    // Whole seconds come from integer division, so only the remainder, worth less than a second,
    // goes through floating point. For 7 units at rate 3 this gives 2 seconds and 333,333,333.3
    // ns, which ends in 334 rounded up and in 333 rounded down.
    const std::uint64_t wholeSeconds = numUnits / drainRate;
    const double        nanos = static_cast<double>(numUnits % drainRate)
                              * static_cast<double>(k_NANOS_PER_SECOND)
                              / static_cast<double>(drainRate);
    const double rounded = roundUp ? std::ceil(nanos) : std::floor(nanos);

    // The interval normalises a rounded value of a whole second.
    return kyrs::TimeInterval(static_cast<std::int64_t>(wholeSeconds),
                              static_cast<std::int64_t>(rounded));
}

kuqs_LeakyBucket::kuqs_LeakyBucket(std::uint64_t             drainRate,
                                   std::uint64_t             capacity,
                                   const kyrs::TimeInterval &currentTime)
: d_drainRate(drainRate)
, d_capacity(capacity)
, d_unitsReserved(0)
, d_unitsInBucket(0)
, d_fractionalUnitDrainedInNanoUnits(0)
, d_lastUpdateTime(currentTime)
, d_maxUpdateInterval(calculateMaxUpdateInterval(drainRate))
, d_statSubmittedUnits(0)
, d_statSubmittedUnitsAtLastUpdate(0)
, d_statisticsCollectionStartTime(currentTime)
{
    // These checks run after the initializer list, so calculateMaxUpdateInterval has already seen
    // the rate and must cope with zero itself.
    KYRS_ASSERT_OPT(0 < d_drainRate);
    KYRS_ASSERT_OPT(0 < d_capacity);
}

kyrs::TimeInterval kuqs_LeakyBucket::calculateMaxUpdateInterval(std::uint64_t drainRate)
{
    if (drainRate <= 1) {
        // Rate 1 drains one unit per second: no interval overflows.  Rate 0
        // drains nothing at all.
        return largestInterval();
    }
    // From rate 2 upwards the quotient fits the signed seconds of the interval; rate 1 would give
    // 2^64 - 1 seconds, which does not. Rate 1,000,000,000 gives 18,446,744,073 seconds and
    // 709,551,615 ns.
    const std::uint64_t seconds = k_MAX_UNITS / drainRate;
    const double        nanos   = std::floor(static_cast<double>(k_MAX_UNITS % drainRate)
                                             * static_cast<double>(k_NANOS_PER_SECOND)
                                             / static_cast<double>(drainRate));
    return kyrs::TimeInterval(static_cast<std::int64_t>(seconds),
                              static_cast<std::int64_t>(nanos));
}

// Doesn't drain first: time since the last update is later drained at the new rate, so call
// updateState beforehand to settle it at the old one. The carry stays valid because its unit
// doesn't depend on the rate.
void kuqs_LeakyBucket::setRateAndCapacity(std::uint64_t drainRate, std::uint64_t capacity)
{
    d_drainRate         = drainRate;
    d_capacity          = capacity;
    d_maxUpdateInterval = calculateMaxUpdateInterval(drainRate);
}

void kuqs_LeakyBucket::updateState(const kyrs::TimeInterval &currentTime)
{
    const kyrs::TimeInterval delta  = currentTime - d_lastUpdateTime;
    // Set ahead of the branches so that the early return below records it too.
    d_statSubmittedUnitsAtLastUpdate = d_statSubmittedUnits;

    if (delta > d_maxUpdateInterval) {
        // Longer than any countable drain: the bucket is surely empty.
        d_unitsInBucket                    = 0;
        d_fractionalUnitDrainedInNanoUnits = 0;
        d_lastUpdateTime                   = currentTime;
        return;
    }
    if (delta >= kyrs::TimeInterval()) {
        const std::uint64_t drained =
            calculateDrainedUnits(&d_fractionalUnitDrainedInNanoUnits, delta, d_drainRate);
        // Clamped at zero, since a long idle time can drain more than the bucket holds.
        d_unitsInBucket = drained < d_unitsInBucket ? d_unitsInBucket - drained : 0;
    }
    else if (currentTime < d_statisticsCollectionStartTime) {
        // The clock went back: keep the statistics window well formed.
        d_statisticsCollectionStartTime = currentTime;
    }
    // Follows the clock backwards as well, so draining resumes from the new reading instead of
    // waiting for the old time to be reached again.
    d_lastUpdateTime = currentTime;
}

kyrs::TimeInterval kuqs_LeakyBucket::calculateTimeToSubmit(const kyrs::TimeInterval &currentTime)
{
    // The stored level may be stale, but draining can only lower it, so if a unit fits by this
    // figure it fits now and the update can be skipped.
    if (saturatingAdd(d_unitsInBucket, d_unitsReserved) < d_capacity) {
        return kyrs::TimeInterval();
    }
    updateState(currentTime);
    const std::uint64_t held = saturatingAdd(d_unitsInBucket, d_unitsReserved);
    if (held < d_capacity) {
        return kyrs::TimeInterval();
    }
    // One unit more than the excess must drain to make room for the next. With capacity 100, rate
    // 1000 and 100 units held, the backlog is 1 and the wait 1,000,000 ns.
    const std::uint64_t backlog = saturatingAdd(held - d_capacity, 1);
    const kyrs::TimeInterval wait = calculateTimeInterval(backlog, d_drainRate, true);

    // Very high rates round to zero; a caller that must wait waits a little.
    return wait == kyrs::TimeInterval() ? kyrs::TimeInterval(0, 1) : wait;
}

bool kuqs_LeakyBucket::wouldOverflow(const kyrs::TimeInterval &currentTime)
{
    updateState(currentTime);
    const std::uint64_t held = saturatingAdd(d_unitsInBucket, d_unitsReserved);
    // The first test is needed because held + 1 would wrap to zero at the maximum and seem to fit.
    return held == k_MAX_UNITS || held + 1 > d_capacity;
}

// Capacity isn't checked here, so the level may rise above it; later submissions then wait for the
// excess to drain.
void kuqs_LeakyBucket::submit(std::uint64_t units)
{
    d_unitsInBucket      = saturatingAdd(d_unitsInBucket, units);
    d_statSubmittedUnits = saturatingAdd(d_statSubmittedUnits, units);
}

void kuqs_LeakyBucket::reserve(std::uint64_t units)
{
    d_unitsReserved = saturatingAdd(d_unitsReserved, units);
}

void kuqs_LeakyBucket::cancelReserved(std::uint64_t units)
{
    d_unitsReserved = units < d_unitsReserved ? d_unitsReserved - units : 0;
}

void kuqs_LeakyBucket::submitReserved(std::uint64_t units)
{
    // Moves units from one counter to the other, leaving their sum unchanged when enough were
    // reserved. If fewer were, the reservation drops to zero and the full amount is still poured
    // in.
    cancelReserved(units);
    submit(units);
}

void kuqs_LeakyBucket::resetStatistics(const kyrs::TimeInterval &currentTime)
{
    d_statSubmittedUnits             = 0;
    d_statSubmittedUnitsAtLastUpdate = 0;
    d_statisticsCollectionStartTime  = currentTime;
}

void kuqs_LeakyBucket::reset(const kyrs::TimeInterval &currentTime)
{
    // The maximum update interval needs no reset, as it depends on the rate alone.
    d_unitsReserved                    = 0;
    d_unitsInBucket                    = 0;
    d_fractionalUnitDrainedInNanoUnits = 0;
    d_lastUpdateTime                   = currentTime;
    resetStatistics(currentTime);
}
