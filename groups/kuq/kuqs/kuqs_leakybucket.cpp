#include <kuqs_leakybucket.h>

#include <cmath>
#include <limits>

namespace {

constexpr std::uint64_t k_NANOS_PER_SECOND = 1000000000;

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
    const std::uint64_t wholeSeconds = numUnits / drainRate;
    const double        nanos = static_cast<double>(numUnits % drainRate)
                              * static_cast<double>(k_NANOS_PER_SECOND)
                              / static_cast<double>(drainRate);
    const double rounded = roundUp ? std::ceil(nanos) : std::floor(nanos);

    // The interval normalises a rounded value of a whole second.
    return kyrs::TimeInterval(static_cast<std::int64_t>(wholeSeconds),
                              static_cast<std::int64_t>(rounded));
}
