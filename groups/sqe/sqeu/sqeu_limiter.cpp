/*
 * Limits traffic by message count and by bytes with one leaky bucket for each. Callers reserve an
 * amount, then submit or cancel it, and ask timeToSubmit how long to wait. One mutex guards both
 * buckets, and it is not recursive, so the locking methods must not call each other.
 */
#include <sqeu_limiter.h>

namespace sqeu {

namespace {

// The bucket's rate and capacity for the given (possibly absent) limits:
// an unlimited bucket keeps a rate and capacity of 1 only to stay well
// formed; it is never asked.
std::uint64_t limiterRate(std::int64_t rate)
{
    // Zero and negative rates both mean no limit.
    return rate > 0 ? std::uint64_t(rate) : 1;
}

std::uint64_t limiterCapacity(std::int64_t rate, std::int64_t capacity)
{
    // A limited bucket holds at least 1 unit: rate 100 with capacity 0 gives 1. Without a rate the
    // capacity is ignored, so 500 becomes 1 as well.
    return rate > 0 && capacity > 1 ? std::uint64_t(capacity) : 1;
}

}  // namespace

Limiter::Bucket::Bucket(std::int64_t rate, std::int64_t capacity,
                        const kyrs::TimeInterval &currentTime)
: d_bucket(limiterRate(rate), limiterCapacity(rate, capacity), currentTime)
, d_limits(rate > 0)
{
}

void Limiter::Bucket::reset(std::int64_t rate, std::int64_t capacity,
                            const kyrs::TimeInterval &currentTime)
{
    // Takes no lock itself; Limiter::reset holds it around both buckets, so no other call sees one
    // changed and the other not.
    d_bucket.setRateAndCapacity(limiterRate(rate),
                                limiterCapacity(rate, capacity));
    d_bucket.reset(currentTime);
    d_limits = rate > 0;
}

Limiter::Limiter(std::int64_t              messageRate,
                 std::int64_t              byteRate,
                 std::int64_t              messageCapacity,
                 std::int64_t              byteCapacity,
                 const kyrs::TimeInterval &currentTime)
: d_messages(messageRate, messageCapacity, currentTime)
, d_bytes(byteRate, byteCapacity, currentTime)
{
}

void Limiter::reset(std::int64_t              messageRate,
                    std::int64_t              byteRate,
                    std::int64_t              messageCapacity,
                    std::int64_t              byteCapacity,
                    const kyrs::TimeInterval &currentTime)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_messages.reset(messageRate, messageCapacity, currentTime);
    d_bytes.reset(byteRate, byteCapacity, currentTime);
}

void Limiter::reserve(std::uint64_t messages, std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(d_lock);
    // Both buckets are charged whether or not they limit; `d_limits` matters only when waiting
    // times are worked out.
    d_messages.d_bucket.reserve(messages);
    d_bytes.d_bucket.reserve(bytes);
}

void Limiter::submit(std::uint64_t messages, std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_messages.d_bucket.submitReserved(messages);
    d_bytes.d_bucket.submitReserved(bytes);
}

void Limiter::cancel(std::uint64_t messages, std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_messages.d_bucket.cancelReserved(messages);
    d_bytes.d_bucket.cancelReserved(bytes);
}

kyrs::TimeInterval Limiter::timeToSubmit(const kyrs::TimeInterval &currentTime)
{
    std::lock_guard<std::mutex> guard(d_lock);
    // Starts at zero, which is the answer when neither bucket limits. Otherwise the longer wait
    // wins, since both limits must be met: 2 s for messages and 5 s for bytes give 5 s.
    kyrs::TimeInterval wait;
    if (d_messages.d_limits) {
        wait = d_messages.d_bucket.calculateTimeToSubmit(currentTime);
    }
    if (d_bytes.d_limits) {
        const kyrs::TimeInterval bytes =
            d_bytes.d_bucket.calculateTimeToSubmit(currentTime);
        if (bytes > wait) {
            wait = bytes;
        }
    }
    return wait;
}

bool Limiter::limitsMessages() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_messages.d_limits;
}

bool Limiter::limitsBytes() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_bytes.d_limits;
}

kuqs_LeakyBucket Limiter::messageBucket() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    // The copy is made before the guard is released, so the caller gets a consistent snapshot that
    // later calls do not change.
    return d_messages.d_bucket;
}

kuqs_LeakyBucket Limiter::byteBucket() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_bytes.d_bucket;
}

}  // namespace sqeu
