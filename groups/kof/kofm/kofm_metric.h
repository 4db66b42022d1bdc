#ifndef INCLUDED_KOFM_METRIC
#define INCLUDED_KOFM_METRIC

// A cheap handle for recording one metric: the default collector of the
// metric in a manager and its category's enabled flag.  Every operation
// does nothing unless the handle is active (it has a collector and the
// category is enabled).  Without a manager (and with no default manager
// installed, as in this system) the handle has no collector.
//
// Thread safety: any thread; the collector has its own lock.
//
//   kofm::Metric latency("net", "latency", &manager);
//   latency.update(12.5);

#include <atomic>
#include <string_view>

namespace kofm {

class Collector;
class MetricsManager;

class Metric {
  public:
    // The metric (category, name) of `manager`, or of the default manager
    // when null.
    Metric(std::string_view categoryName,
           std::string_view metricName,
           MetricsManager  *manager = nullptr);

    void update(double value);
    void increment();
    void accumulateCountTotalMinMax(int count, double total, double min, double max);
    bool isActive() const;

    Collector *collector() const { return d_collector_p; }

  private:
    Collector               *d_collector_p;
    const std::atomic<bool> *d_enabled_p;
};

}  // namespace kofm

#endif
