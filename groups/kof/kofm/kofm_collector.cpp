/*
 * Folds values into a count, a total and two extremes, with every change made under the object's
 * own lock so that the four fields move together. Extremes start at limits that lose to the first
 * ordinary value, which spares the update paths a first-value test. Draining copies and resets in
 * one locked step, so a concurrent update lands in this record or in the next one, never in both.
 */
#include <kofm_collector.h>

#include <kyrmt_lockguard.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace kofm {
namespace {

constexpr double k_INFINITY = std::numeric_limits<double>::infinity();

}  // namespace

Collector::Collector(MetricKey metricId)
: d_metricId(metricId)
, d_count(0)
, d_total(0)
, d_min(k_INFINITY)
, d_max(-k_INFINITY)
{
}

void Collector::update(double value)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    ++d_count;
    d_total += value;
    // The stored extreme goes first because std::min and std::max return their first argument when
    // the comparison is false; swapped, a NaN value would replace it.
    d_min = std::min(d_min, value);
    d_max = std::max(d_max, value);
}

void Collector::accumulateCountTotalMinMax(int count, double total, double min, double max)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_count += count;
    d_total += total;
    d_min = std::min(d_min, min);
    d_max = std::max(d_max, max);
}

// The extremes are not checked against each other, and later updates widen from whatever is stored
// here.
void Collector::setCountTotalMinMax(int count, double total, double min, double max)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_count = count;
    d_total = total;
    d_min   = min;
    d_max   = max;
}

void Collector::load(MetricRecord *record) const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    *record = MetricRecord{d_metricId, d_count, d_total, d_min, d_max};
}

void Collector::loadAndReset(MetricRecord *record)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    *record = MetricRecord{d_metricId, d_count, d_total, d_min, d_max};
    d_count = 0;
    d_total = 0;
    d_min   = k_INFINITY;
    d_max   = -k_INFINITY;
}

IntCollector::IntCollector(MetricKey metricId)
: d_metricId(metricId)
, d_count(0)
, d_total(0)
, d_min(INT_MAX)
, d_max(INT_MIN)
{
}

void IntCollector::update(int value)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    ++d_count;
    // The sum is formed in 64 bits, so INT_MAX followed by 5 gives 2147483652 where an int would
    // overflow.
    d_total += value;
    d_min = std::min(d_min, value);
    d_max = std::max(d_max, value);
}

void IntCollector::accumulateCountTotalMinMax(int count, std::int64_t total, int min, int max)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_count += count;
    d_total += total;
    d_min = std::min(d_min, min);
    d_max = std::max(d_max, max);
}

void IntCollector::loadAndReset(MetricRecord *record)
{
    // Untouched sentinels become infinities so that they stay neutral when merged with doubles: a
    // plain INT_MAX would wrongly beat a double minimum of 3e9.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    *record = MetricRecord{d_metricId,
                           d_count,
                           static_cast<double>(d_total),
                           d_min == INT_MAX ? k_INFINITY : d_min,
                           d_max == INT_MIN ? -k_INFINITY : d_max};
    d_count = 0;
    d_total = 0;
    d_min   = INT_MAX;
    d_max   = INT_MIN;
}

}  // namespace kofm
