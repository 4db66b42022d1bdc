/*
 * Keeps one collector set per metric id and turns the sets of a category into records. A set is
 * created on first request and entered in two tables, one for lookup by id and one that preserves
 * creation order within the category. Collection walks the second table, drains each set's
 * collectors one by one and merges the parts.
 */
#include <kofm_collectorrepository.h>

#include <kyrmt_lockguard.h>

#include <algorithm>

namespace kofm {
namespace {

// Relies on the reset state being neutral: count and total 0 add nothing, and infinite extremes
// lose to finite ones, so idle collectors leave the result unchanged.
void merge(MetricRecord *into, const MetricRecord &from)
{
    into->count += from.count;
    into->total += from.total;
    into->min = std::min(into->min, from.min);
    into->max = std::max(into->max, from.max);
}

}  // namespace

CollectorRepository_MetricCollectors::CollectorRepository_MetricCollectors(MetricKey metricId)
: d_defaultCollector(metricId)
, d_defaultIntCollector(metricId)
{
}

std::shared_ptr<Collector> CollectorRepository_MetricCollectors::addCollector()
{
    // Allocated before the lock is taken, which keeps the exclusive section down to the append.
    // The list shares ownership, so the collector is still drained after the caller drops its
    // pointer.
    auto collector = std::make_shared<Collector>(metricId());
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    d_collectors.push_back(collector);
    return collector;
}

std::shared_ptr<IntCollector> CollectorRepository_MetricCollectors::addIntCollector()
{
    auto collector = std::make_shared<IntCollector>(metricId());
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    d_intCollectors.push_back(collector);
    return collector;
}

void CollectorRepository_MetricCollectors::collectAndReset(MetricRecord *record)
{
    // This lock covers only the two lists. Updates continue during collection under each
    // collector's own lock, so the merged record is not a snapshot of a single instant.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    MetricRecord part;
    d_defaultCollector.loadAndReset(record);
    for (const auto &collector : d_collectors) {
        collector->loadAndReset(&part);
        merge(record, part);
    }
    // Integer collectors are merged among themselves first, already converted to doubles by their
    // own drain, then folded into the record.
    MetricRecord integers;
    d_defaultIntCollector.loadAndReset(&integers);
    for (const auto &collector : d_intCollectors) {
        collector->loadAndReset(&part);
        merge(&integers, part);
    }
    merge(record, integers);
}

CollectorRepository_MetricCollectors &CollectorRepository::defaultCollector(MetricKey metricId)
{
    {
        // The shared lock serves the common case of a known id. Its scope must close before the
        // exclusive lock is requested, or the thread would wait on itself.
        kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        const auto found = d_collectors.find(metricId);
        if (found != d_collectors.end()) {
            return *found->second;
        }
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // Looks again because another thread may have added the id between the two locks; without this
    // a second set would join the category list and yield a duplicate record.
    const auto found = d_collectors.find(metricId);
    if (found != d_collectors.end()) {
        return *found->second;
    }
    auto collectors = std::make_shared<CollectorRepository_MetricCollectors>(metricId);
    d_collectors.emplace(metricId, collectors);
    d_categories[metricId->category()].push_back(collectors);
    // The reference stays valid for the repository's lifetime: sets are never removed, and a
    // growing vector moves only the shared pointers.
    return *collectors;
}

void CollectorRepository::collectAndReset(std::vector<MetricRecord> *records,
                                          const Category            *category)
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // Uses find so that an unknown category appends nothing and creates no entry under the shared
    // lock.
    const auto found = d_categories.find(category);
    if (found == d_categories.end()) {
        return;
    }
    for (const auto &collectors : found->second) {
        MetricRecord record;
        collectors->collectAndReset(&record);
        records->push_back(record);
    }
}

}  // namespace kofm
