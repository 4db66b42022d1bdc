/*
 * Splits a day-and-microsecond interval into whole seconds and the nanoseconds left over at
 * millisecond precision.
 */
#include <meft_timeutil.h>

#include <cstdint>

namespace meft {

kyrs::TimeInterval TimeUtil::toTimeInterval(
                                         const kemt::DatetimeInterval &interval)
{
    const std::int64_t microseconds = interval.microseconds();
    // Days are widened before multiplying, so the product is computed in 64 bits.
    return kyrs::TimeInterval(
        std::int64_t(interval.days()) * 86400 + microseconds / 1000000,
        (microseconds / 1000 % 1000) * 1000000);
}

}  // namespace meft
