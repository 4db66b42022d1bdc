#ifndef INCLUDED_KOFM_COLLECTORREPOSITORY
#define INCLUDED_KOFM_COLLECTORREPOSITORY

// The collectors of every metric: per metric a default collector, further
// collectors, a default integer collector and further integer collectors,
// all of one id; and per category its metrics' collector sets in the order
// they were made.  `collectAndReset` turns each set of a category into one
// record (also when nothing was recorded) and resets them.
//
// Thread safety: any thread; the tables are under a reader/writer lock,
// each collector under its own.
//
//   kofm::CollectorRepository repository;
//   repository.defaultCollector(id).defaultCollector().update(1.5);
//   std::vector<kofm::MetricRecord> records;
//   repository.collectAndReset(&records, id->category());

#include <kofm_collector.h>
#include <kofm_metricdescription.h>
#include <kofm_metricrecord.h>

#include <kyrmt_readerwriterlock.h>

#include <map>
#include <memory>
#include <vector>

namespace kofm {

class Category;

class CollectorRepository_MetricCollectors {
  public:
    explicit CollectorRepository_MetricCollectors(MetricKey metricId);
    CollectorRepository_MetricCollectors(const CollectorRepository_MetricCollectors &) = delete;
    CollectorRepository_MetricCollectors &
    operator=(const CollectorRepository_MetricCollectors &) = delete;

    MetricKey     metricId() const { return d_defaultCollector.metricId(); }
    Collector    &defaultCollector() { return d_defaultCollector; }
    IntCollector &defaultIntCollector() { return d_defaultIntCollector; }

    // Further collectors of the metric, merged into its record.
    std::shared_ptr<Collector>    addCollector();
    std::shared_ptr<IntCollector> addIntCollector();

    // One record of everything collected, then the reset state.
    void collectAndReset(MetricRecord *record);

  private:
    Collector                                  d_defaultCollector;
    std::vector<std::shared_ptr<Collector>>    d_collectors;
    IntCollector                               d_defaultIntCollector;
    std::vector<std::shared_ptr<IntCollector>> d_intCollectors;
    kyrmt::ReaderWriterLock                    d_lock;  // the further collectors' lists
};

class CollectorRepository {
  public:
    CollectorRepository() = default;
    CollectorRepository(const CollectorRepository &) = delete;
    CollectorRepository &operator=(const CollectorRepository &) = delete;

    // The collector set of `metricId`, made when new.  Requires a valid
    // (non-null) id.
    CollectorRepository_MetricCollectors &defaultCollector(MetricKey metricId);

    // Appends one record per collector set of `category`, in the order the
    // sets were made, and resets them.
    void collectAndReset(std::vector<MetricRecord> *records, const Category *category);

  private:
    typedef std::shared_ptr<CollectorRepository_MetricCollectors> Collectors;

    std::map<MetricKey, Collectors>                     d_collectors;
    std::map<const Category *, std::vector<Collectors>> d_categories;
    kyrmt::ReaderWriterLock                             d_lock;
};

}  // namespace kofm

#endif
