/*
 * Resolves a metric's names once, at construction, into a collector pointer and a flag pointer, so
 * that recording needs no table lookup. The handle owns neither, so the manager must outlive it.
 */
#include <kofm_metric.h>

#include <kofm_category.h>
#include <kofm_collector.h>
#include <kofm_collectorrepository.h>
#include <kofm_metricsmanager.h>

namespace kofm {

Metric::Metric(std::string_view categoryName, std::string_view metricName, MetricsManager *manager)
: d_collector_p(nullptr)
, d_enabled_p(nullptr)
{
    if (!manager) {
        manager = MetricsManager::defaultManager();
    }
    if (manager) {
        // Id first: it selects the collector set and also leads to the category whose flag is
        // watched.
        const MetricKey id = manager->metricRegistry().getId(categoryName, metricName);
        d_collector_p = &manager->collectorRepository().defaultCollector(id).defaultCollector();
        d_enabled_p   = id->category()->enabledFlag();
    }
}

bool Metric::isActive() const
{
    // Both pointers are set together, so testing the collector also protects the flag's
    // dereference.
    return d_collector_p && d_enabled_p->load(std::memory_order_acquire);
}

void Metric::update(double value)
{
    if (isActive()) {
        d_collector_p->update(value);
    }
}

void Metric::increment()
{
    update(1);
}

void Metric::accumulateCountTotalMinMax(int count, double total, double min, double max)
{
    if (isActive()) {
        d_collector_p->accumulateCountTotalMinMax(count, total, min, max);
    }
}

}  // namespace kofm
