/*
 * Keeps a countdown's schedule and passes its remaining time to listeners. start() sets the end
 * and period and makes the first advance(); each later advance() fixes the published moment and
 * the next tick, which remaining() and notify() then read without changing them. Listeners sit in
 * a list that keeps their order, with an index from pointer to list position, and both must hold
 * the same entries. The static functions copy, destroy and order keys and convert intervals.
 */
#include <ryhqiv_countdownstate.h>

#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <new>

namespace ryhqiv {

namespace {

constexpr std::int64_t k_MILLISECONDS_PER_DAY = 86400000;

// `interval` plus `milliseconds`.
kyrs::TimeInterval plus(kyrs::TimeInterval interval, std::int64_t milliseconds)
{
    interval.addMilliseconds(milliseconds);
    return interval;
}

}  // close unnamed namespace

CountdownState::CountdownState(kyrma::Allocator *basicAllocator)
: d_listeners(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_index(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_index.max_load_factor(1.0);
}

void CountdownState::addListener(Listener *listener)
{
    KYRS_ASSERT(!d_index.count(listener));
    d_listeners.push_back(listener);
    try {
        // The index stores the list position, so the list entry must exist first. If this
        // insertion throws, the entry is taken out again to keep the two in step.
        d_index.emplace(listener, std::prev(d_listeners.end()));
    }
    catch (...) {
        d_listeners.pop_back();
        throw;
    }
}

void CountdownState::removeListener(Listener *listener)
{
    const auto it = d_index.find(listener);
    KYRS_ASSERT(it != d_index.end());
    d_listeners.erase(it->second);
    d_index.erase(it);
}

void CountdownState::start(const kyrs::TimeInterval &now,
                           std::int64_t              durationMs,
                           std::int64_t              periodMs)
{
    d_end    = plus(now, durationMs);
    d_period = plus(kyrs::TimeInterval(), periodMs);
    // Must precede advance(), which reads d_next. With a duration of zero or less, advance() lands
    // on d_end at once and the countdown starts finished.
    d_next   = now;
    advance(now);
}

void CountdownState::advance(const kyrs::TimeInterval &now)
{
    // With end 10 s, period 1 s and next 3 s, advance(3.4 s) gives current 3.4 s and next 4.4 s,
    // so a late call shifts later ticks. A call at 2 s still moves to 3 s, so call it only when a
    // tick is due.
    d_current = std::min(std::max(d_next, now), d_end);
    kyrs::TimeInterval next = d_current;
    next += d_period;
    d_next = std::min(next, d_end);
}

const kemd::Datum &CountdownState::remaining(kemd::ManagedDatum *result) const
{
    kyrs::TimeInterval left = d_end;
    left -= d_current;
    result->adopt(intervalDatum(left, result->allocator()));
    return result->datum();
}

void CountdownState::notify()
{
    if (d_listeners.empty()) {
        return;
    }
    // Declared before value, which releases its memory into it on destruction.
    kemma::LocalSequentialAllocator<64> scratch;
    kemd::ManagedDatum                  value(&scratch);
    remaining(&value);
    // A listener may add or remove listeners.
    ListenerUtil::notifyEach(
        d_listeners,
        [this](Listener *listener) { return d_index.count(listener) != 0; },
        [&value](Listener *listener) { listener->valueChanged(value.datum()); });
}

CountdownState::Key CountdownState::cloneKey(const Key        &key,
                                             kyrma::Allocator *allocator)
{
    if (key.size == 0) {
        return key;
    }
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::Datum *copy = static_cast<kemd::Datum *>(
        a->allocate(key.size * sizeof(kemd::Datum)));
    if (!copy) {
        throw std::bad_alloc();
    }
    // Counts the finished copies, so a throwing clone destroys exactly those before the array is
    // freed.
    std::size_t made = 0;
    try {
        for (; made < key.size; ++made) {
            ::new (copy + made) kemd::Datum(kemd::Datum::clone(key.data[made], a));
        }
    }
    catch (...) {
        while (made) {
            kemd::Datum::destroy(copy[--made], a);
        }
        a->deallocate(copy);
        throw;
    }
    return Key{copy, key.size};
}

void CountdownState::destroyKey(const Key &key, kyrma::Allocator *allocator)
{
    // Matches cloneKey(), which allocates nothing for an empty key.
    if (key.size == 0) {
        return;
    }
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    for (std::size_t i = 0; i < key.size; ++i) {
        kemd::Datum::destroy(key.data[i], a);
    }
    a->deallocate(const_cast<kemd::Datum *>(key.data));
}

bool CountdownState::keyLess(const Key &lhs, const Key &rhs)
{
    return std::lexicographical_compare(
        lhs.data, lhs.data + lhs.size, rhs.data, rhs.data + rhs.size,
        [](const kemd::Datum &l, const kemd::Datum &r) {
            return tukt::DatumOrderingVisitor::keyLess(l, r);
        });
}

std::int64_t CountdownState::toMilliseconds(const kyrs::TimeInterval &interval)
{
    const std::int64_t limitSeconds = k_MAX_MILLISECONDS / 1000;
    // Checked before multiplying by 1000, which could overflow for a huge interval.
    if (interval.seconds() > limitSeconds) {
        return k_MAX_MILLISECONDS;
    }
    if (interval.seconds() < -limitSeconds) {
        return -k_MAX_MILLISECONDS;
    }
    const std::int64_t ms =
        interval.seconds() * 1000 + interval.nanoseconds() / 1000000;
    return std::clamp(ms, -k_MAX_MILLISECONDS, k_MAX_MILLISECONDS);
}

kemd::Datum CountdownState::intervalDatum(const kyrs::TimeInterval &interval,
                                          kyrma::Allocator         *allocator)
{
    const std::int64_t ms = toMilliseconds(interval);
    // 90061001 ms becomes 1 day and 3661001000 microseconds. The limit in toMilliseconds() keeps
    // the day count within int.
    return kemd::Datum::createDatetimeInterval(
        int(ms / k_MILLISECONDS_PER_DAY),
        ms % k_MILLISECONDS_PER_DAY * 1000,
        kyrma::DefaultAllocator::orDefault(allocator));
}

}  // namespace ryhqiv
