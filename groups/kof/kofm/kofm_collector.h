#ifndef INCLUDED_KOFM_COLLECTOR
#define INCLUDED_KOFM_COLLECTOR

// Accumulators of one metric's values: `Collector` for doubles and
// `IntCollector` for integers (a 64-bit total, 32-bit extremes).  Each
// works under its own lock; `loadAndReset` copies the values out and
// returns to the reset state (count 0, total 0; extremes +infinity and
// -infinity, or INT_MAX and INT_MIN for integers).
//
// Extremes keep their stored value whenever a comparison with it is
// unordered: a NaN never becomes the minimum or the maximum (and a stored
// NaN stays), though it makes the total NaN.
//
// Thread safety: any thread.
//
//   kofm::Collector collector(id);
//   collector.update(3.5);
//   kofm::MetricRecord record;
//   collector.loadAndReset(&record);

#include <kofm_metricrecord.h>

#include <kyrmt_mutex.h>

#include <cstdint>

namespace kofm {

class Collector {
  public:
    explicit Collector(MetricKey metricId);
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    MetricKey metricId() const { return d_metricId; }

    // count + 1, total + value, extremes widened by value.
    void update(double value);

    // count + count, total + total, extremes widened by min and max.
    void accumulateCountTotalMinMax(int count, double total, double min, double max);

    // The four values replaced as given (a smaller maximum than before,
    // or a larger minimum, included).
    void setCountTotalMinMax(int count, double total, double min, double max);

    // The values into `*record` (its id included), then the reset state.
    void loadAndReset(MetricRecord *record);

    // The values without a reset.
    void load(MetricRecord *record) const;

  private:
    MetricKey            d_metricId;
    int                  d_count;
    double               d_total;
    double               d_min;
    double               d_max;
    mutable kyrmt::Mutex d_lock;
};

class IntCollector {
  public:
    explicit IntCollector(MetricKey metricId);
    IntCollector(const IntCollector &) = delete;
    IntCollector &operator=(const IntCollector &) = delete;

    MetricKey metricId() const { return d_metricId; }

    void update(int value);
    void accumulateCountTotalMinMax(int count, std::int64_t total, int min, int max);

    // The values into `*record`: the total as a double; a minimum still at
    // INT_MAX reads +infinity and a maximum still at INT_MIN -infinity.
    // Then the reset state.
    void loadAndReset(MetricRecord *record);

  private:
    MetricKey            d_metricId;
    int                  d_count;
    std::int64_t         d_total;
    int                  d_min;
    int                  d_max;
    mutable kyrmt::Mutex d_lock;
};

}  // namespace kofm

#endif
