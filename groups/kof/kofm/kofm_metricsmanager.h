#ifndef INCLUDED_KOFM_METRICSMANAGER
#define INCLUDED_KOFM_METRICSMANAGER

// Collects and resets the metrics of enabled categories at publication and
// hands the records, grouped per category with the interval they cover,
// to the publishers registered for them: general publishers get every
// category, the others their own.
//
// A publication collects under the publication lock and the tables' read
// lock, then calls the publishers in order with only the publication lock
// held, so that two publications never overlap.  An interval of exactly
// zero (two publications in one instant) is logged as an error and
// reported as one nanosecond.
//
// The process's default manager is null unless a program installs one;
// metrics made without a manager then record nothing.
//
// Thread safety: any thread.
//
//   kofm::MetricsManager manager;
//   manager.addGeneralPublisher(std::make_shared<MyPublisher>());
//   kofm::Metric metric("net", "bytesSent", &manager);
//   metric.update(512);
//   manager.publishAll();

#include <kofm_collectorrepository.h>
#include <kofm_metricrecord.h>
#include <kofm_metrictable.h>

#include <kyrmt_mutex.h>
#include <kyrmt_readerwriterlock.h>
#include <kyrs_timeinterval.h>

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace kofm {

class Category;
class Publisher;

class MetricsManager {
  public:
    // Appends the records of its category; the flag asks for a reset.
    typedef std::function<void(std::vector<MetricRecord> *, bool)> CollectionCallback;

    // The current time (wall clock), replaceable for tests.
    typedef kyrs::TimeInterval (*Clock)();

    explicit MetricsManager(Clock clock = nullptr);
    MetricsManager(const MetricsManager &) = delete;
    MetricsManager &operator=(const MetricsManager &) = delete;
    ~MetricsManager();

    MetricTable         &metricRegistry() { return d_registry; }
    CollectorRepository &collectorRepository() { return d_repository; }

    void addGeneralPublisher(const std::shared_ptr<Publisher> &publisher);
    void addSpecificPublisher(std::string_view categoryName,
                              const std::shared_ptr<Publisher> &publisher);
    void registerCollectionCallback(std::string_view categoryName, CollectionCallback callback);

    // Publishes the enabled categories of `categories`.
    void publish(const std::vector<Category *> &categories);

    // Publishes every category, in name order.
    void publishAll();

    // Runs the category's callbacks (an empty one throws
    // std::bad_function_call), collects and resets its collectors into
    // `*records`, and sets `*elapsedTime` to `now` less the category's
    // last reset (or the manager's creation); `now` becomes that reset.
    void collectSample(std::vector<MetricRecord> *records,
                       kyrs::TimeInterval        *elapsedTime,
                       const Category            *category,
                       const kyrs::TimeInterval  &now);

    // The process's default manager (null unless installed).
    static MetricsManager *defaultManager();
    static void            setDefaultManager(MetricsManager *manager);

  private:
    Clock                                                        d_clock;
    MetricTable                                                  d_registry;
    CollectorRepository                                          d_repository;
    std::map<const Category *, std::vector<CollectionCallback>> d_callbacks;
    std::vector<std::shared_ptr<Publisher>>                      d_generalPublishers;
    std::multimap<const Category *, std::shared_ptr<Publisher>>  d_specificPublishers;
    kyrs::TimeInterval                                           d_creationTime;
    std::map<const Category *, kyrs::TimeInterval>               d_lastResetTimes;
    kyrmt::Mutex                                                 d_publicationLock;
    kyrmt::ReaderWriterLock                                      d_lock;
};

}  // namespace kofm

#endif
