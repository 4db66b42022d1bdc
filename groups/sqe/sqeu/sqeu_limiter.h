#ifndef INCLUDED_SQEU_LIMITER
#define INCLUDED_SQEU_LIMITER

// The publish rate limiter of one message-bus service: two leaky buckets,
// one counting messages and one counting bytes.  A publisher reserves the
// counts of a packet, asks how long to wait before they fit, writes the
// packet and then submits (or, when the write failed, cancels) what it
// reserved.
//
// The broker's rates may be absent (-1) or so small that a window holds no
// whole unit.  A bucket whose rate is 0 or less therefore never delays (it
// does not limit at all), and a bucket with a positive rate holds at least
// one unit, so neither case trips the bucket's positive-capacity contract
// nor turns -1 into a huge unsigned rate.
//
//   sqeu::Limiter limiter(1000, 25600, 500, 12800, now);
//   limiter.reserve(1, 300);
//   kyrs::TimeInterval wait = limiter.timeToSubmit(now);
//   ... sleep `wait` when positive, write ...
//   limiter.submit(1, 300);        // or limiter.cancel(1, 300)
//
// Thread safety: every operation from any thread (an internal lock), so a
// service re-open may reset a limiter while a publisher uses it.

#include <kuqs_leakybucket.h>

#include <kyrs_timeinterval.h>

#include <cstdint>
#include <mutex>

namespace sqeu {

class Limiter {
  public:
    // Both buckets empty at `currentTime`, draining `messageRate` messages
    // and `byteRate` bytes per second and holding `messageCapacity`
    // messages and `byteCapacity` bytes.
    Limiter(std::int64_t              messageRate,
            std::int64_t              byteRate,
            std::int64_t              messageCapacity,
            std::int64_t              byteCapacity,
            const kyrs::TimeInterval &currentTime);
    Limiter(const Limiter &)            = delete;
    Limiter &operator=(const Limiter &) = delete;

    // Empties both buckets at `currentTime` and gives them the new rates
    // and capacities.
    void reset(std::int64_t              messageRate,
               std::int64_t              byteRate,
               std::int64_t              messageCapacity,
               std::int64_t              byteCapacity,
               const kyrs::TimeInterval &currentTime);

    // Promises `messages` and `bytes` that are submitted or cancelled later.
    void reserve(std::uint64_t messages, std::uint64_t bytes);

    // Pours reserved units into the buckets.
    void submit(std::uint64_t messages, std::uint64_t bytes);

    // Withdraws reserved units, never below zero.
    void cancel(std::uint64_t messages, std::uint64_t bytes);

    // How long to wait before the reserved units fit: the later of the two
    // buckets' times, zero when both fit now.
    kyrs::TimeInterval timeToSubmit(const kyrs::TimeInterval &currentTime);

    // Whether the bucket limits at all (its rate was positive).
    bool limitsMessages() const;
    bool limitsBytes() const;

    // Copies of the buckets' state, for inspection.
    kuqs_LeakyBucket messageBucket() const;
    kuqs_LeakyBucket byteBucket() const;

  private:
    // A bucket that limits only when its rate is positive.
    struct Bucket {
        kuqs_LeakyBucket d_bucket;
        bool             d_limits;

        Bucket(std::int64_t rate, std::int64_t capacity,
               const kyrs::TimeInterval &currentTime);
        void reset(std::int64_t rate, std::int64_t capacity,
                   const kyrs::TimeInterval &currentTime);
    };

    mutable std::mutex d_lock;
    Bucket             d_messages;
    Bucket             d_bytes;
};

}  // namespace sqeu

#endif
