#ifndef INCLUDED_GAXST_METRICADAPTER
#define INCLUDED_GAXST_METRICADAPTER

// The script class "MetricAdapter": a script's handle on one metric of a
// metrics manager (`kofm::Metric`), identified by a category and a name,
// whose count, total, minimum and maximum the manager's collector
// accumulates and its publishers report.  Scripts make them with the
// statistics module's constructor "Metric" (`creator`).
//
// The full category is the prefix override when the script gives one,
// else the module's metrics prefix, followed directly by the script's
// category ("app." + "cpu" is "app.cpu").  A metric records only while it
// is active: made with a manager (the given one, else the process's
// default, which Sorvel never installs) and its category enabled.  Every
// update of an inactive metric does nothing; no method reports a failure
// of its own.
//
// Thread safety: the script thread; the collector's own lock guards its
// values against the manager's publishing on other threads.
//
//   zukp::ScriptObject *metric = zuki::FactoryUtil::createConstructor(
//       engine, gaxst::MetricAdapter::creator("app.", manager),
//       &gaxst::MetricAdapter::blueprint, typeName, allocator);

#include <zuki_adaptedobject.h>
#include <zuki_factoryutil.h>

#include <kofm_metric.h>

#include <optional>
#include <string_view>

namespace kofm {
class MetricsManager;
}

namespace gaxst {

class MetricAdapter : public zuki::AdaptedObject<MetricAdapter, kofm::Metric> {
  public:
    // The longest full category formed without touching the heap.
    static constexpr int k_CATEGORY_BUFFER_SIZE = 64;

    // The metric (full category, `name`) of `manager` (null: the default
    // manager) as described above; memory from `allocator` (null: the
    // default), the metric itself from its "native" tagged allocator.
    MetricAdapter(zukp::Engine                   *engine,
                  std::string_view                metricsPrefix,
                  std::string_view                category,
                  std::string_view                name,
                  std::optional<std::string_view> prefixOverride,
                  kofm::MetricsManager           *manager,
                  kyrma::Allocator               *allocator = nullptr);

    // The class "MetricAdapter": "increment", "update",
    // "accumulateCountTotalMinMax", "isActive", "setCountTotalMinMax".
    static void blueprint(zukt::Blueprint *blueprint);

    // The creator of the constructor "Metric": (category, name, optional
    // prefix override) as strings; `metricsPrefix` must outlive it.
    static zuki::FactoryUtil::Creator creator(std::string_view      metricsPrefix,
                                              kofm::MetricsManager *manager);

    // Replaces the collector's four values, under its lock, while the
    // metric is active; else nothing.
    void setCountTotalMinMax(int count, double total, double min, double max);
};

}  // namespace gaxst

#endif
