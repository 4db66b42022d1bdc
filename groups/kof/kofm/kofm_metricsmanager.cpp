/*
 * Registers publishers and callbacks per category, then collects the metrics and hands them out. A
 * publication takes one clock reading, samples each enabled category into its own record vector,
 * adds that vector as a group to the snapshot of each interested publisher, and calls the
 * publishers last. Two locks divide the work: the publication lock serializes whole publications
 * and guards the callbacks and reset times, while the reader-writer lock guards the publisher
 * tables. Where both are needed, the publication lock is taken first.
 */
#include <kofm_metricsmanager.h>

#include <kofm_category.h>
#include <kofm_metricsnapshot.h>
#include <kofm_publisher.h>

#include <kemt_epochutil.h>
#include <kyrmt_lockguard.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>
#include <kyrs_systemtime.h>

#include <atomic>
#include <utility>

namespace kofm {
namespace {

// A plain pointer: installing a manager here does not transfer ownership, so the installer keeps
// it alive while it is in use.
std::atomic<MetricsManager *> g_defaultManager(nullptr);

kyrs::TimeInterval wallClock()
{
    return kyrs::SystemTime::nowRealtimeClock();
}

}  // namespace

// Members are initialized in declaration order, and d_clock is declared ahead of d_creationTime.
// The clock, with a null one already replaced by wallClock, can therefore supply the creation
// time.
MetricsManager::MetricsManager(Clock clock)
: d_clock(clock ? clock : &wallClock)
, d_creationTime(d_clock())
{
}

MetricsManager::~MetricsManager() = default;

void MetricsManager::addGeneralPublisher(const std::shared_ptr<Publisher> &publisher)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    d_generalPublishers.push_back(publisher);
}

void MetricsManager::addSpecificPublisher(std::string_view                  categoryName,
                                          const std::shared_ptr<Publisher> &publisher)
{
    // Adds the category when it is new, so a publisher can be registered before the first metric
    // exists.
    Category *category = d_registry.getCategory(categoryName);
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    d_specificPublishers.emplace(category, publisher);
}

void MetricsManager::registerCollectionCallback(std::string_view   categoryName,
                                                CollectionCallback callback)
{
    Category *category = d_registry.getCategory(categoryName);
    // Collections read the callbacks under the publication lock.
    kyrmt::LockGuard<kyrmt::Mutex>                 publication(&d_publicationLock);
    // Same lock order as in publish. Taking the two the other way round could deadlock against a
    // running publication.
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    d_callbacks[category].push_back(std::move(callback));
}

// Records from callbacks precede those of the repository. If a callback throws, neither the
// collectors nor the last reset time have been touched yet.
void MetricsManager::collectSample(std::vector<MetricRecord> *records,
                                   kyrs::TimeInterval        *elapsedTime,
                                   const Category            *category,
                                   const kyrs::TimeInterval  &now)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_publicationLock);
    const auto callbacks = d_callbacks.find(category);
    if (callbacks != d_callbacks.end()) {
        for (const CollectionCallback &callback : callbacks->second) {
            callback(records, true);
        }
    }
    d_repository.collectAndReset(records, category);
    const auto last = d_lastResetTimes.find(category);
    *elapsedTime    = now - (last == d_lastResetTimes.end() ? d_creationTime : last->second);
    d_lastResetTimes[category] = now;
}

void MetricsManager::publish(const std::vector<Category *> &categories)
{
    if (categories.empty()) {
        return;
    }
    // One reading serves the time stamp and all the intervals, so the categories of a publication
    // share one end point.
    const kyrs::TimeInterval now = d_clock();
    const kemt::DatetimeTz   timeStamp(kemt::EpochUtil::convertFromTimeInterval(now), 0);

    kyrmt::LockGuard<kyrmt::Mutex>                 publication(&d_publicationLock);
    // Groups hold raw pointers into these vectors, so the vectors must outlive the publish calls
    // below. Growing this list moves the shared pointers, not the records.
    std::vector<std::shared_ptr<std::vector<MetricRecord>>> samples;
    // Keyed by publisher address: one that is registered both generally and for a category gets a
    // single call. The stored shared pointer keeps it alive after the tables are unlocked.
    std::map<Publisher *, std::pair<std::shared_ptr<Publisher>, MetricSnapshot>> snapshots;
    auto addTo = [&](const std::shared_ptr<Publisher> &publisher,
                     const MetricSnapshotGroup         &group) {
        auto found = snapshots.find(publisher.get());
        if (found == snapshots.end()) {
            found = snapshots
                        .emplace(publisher.get(),
                                 std::make_pair(publisher, MetricSnapshot(timeStamp)))
                        .first;
        }
        found->second.second.addGroup(group);
    };
    {
        kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> tables(&d_lock);
        for (Category *category : categories) {
            // Skipped ahead of collectSample, so a disabled category keeps its values and its last
            // reset time.
            if (!category || !category->enabled()) {
                continue;
            }
            auto               records = std::make_shared<std::vector<MetricRecord>>();
            kyrs::TimeInterval elapsed;
            collectSample(records.get(), &elapsed, category, now);
            // The reset time has already moved to `now`, although nothing is published for this
            // category.
            if (records->empty()) {
                continue;
            }
            if (elapsed == kyrs::TimeInterval()) {
                if (kyrs::Log::severityThreshold() >= kyrs::LogSeverity::e_ERROR) {
                    kyrs::Log::logFormatted(
                        kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                        "Invalid elapsed time interval of 0 for published metrics.");
                }
                // Keeps the interval nonzero for publishers that divide by it to get a rate.
                elapsed = kyrs::TimeInterval(0, 1);
            }
            const MetricSnapshotGroup group = {
                records->data(), static_cast<int>(records->size()), elapsed};
            samples.push_back(records);
            for (const auto &publisher : d_generalPublishers) {
                addTo(publisher, group);
            }
            const auto range = d_specificPublishers.equal_range(category);
            for (auto it = range.first; it != range.second; ++it) {
                addTo(it->second, group);
            }
        }
    }
    // The read lock has been released by now, so a publisher can register further publishers,
    // which needs the write lock.
    for (const auto &entry : snapshots) {
        entry.second.first->publish(entry.second.second);
    }
}

void MetricsManager::publishAll()
{
    publish(d_registry.categories());
}

MetricsManager *MetricsManager::defaultManager()
{
    return g_defaultManager.load(std::memory_order_acquire);
}

// The release store pairs with the acquire load in defaultManager: a thread that sees the pointer
// also sees the manager fully constructed.
void MetricsManager::setDefaultManager(MetricsManager *manager)
{
    g_defaultManager.store(manager, std::memory_order_release);
}

}  // namespace kofm
