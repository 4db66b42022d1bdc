/*
 * Creates a native metric from a script's category, name and optional prefix, and exposes its
 * operations to scripts. The function returned by creator converts the constructor arguments and
 * makes the adapter, whose constructor forms the full category and hands the new metric to
 * setNative. Later calls mostly go through bindMetric to the metric itself; setCountTotalMinMax is
 * bound to the adapter because it has to reach the metric's collector.
 */
#include <gaxst_metricadapter.h>

#include <kofm_collector.h>

#include <mefma_taggedallocatorutil.h>

#include <zukp_engine.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>

namespace gaxst {
namespace {

// A method of `kofm::Metric` itself; a bad 'this' names that class.
template <class MEMBER>
zukt::NativeFunction bindMetric(MEMBER member)
{
    // Only the member pointer is captured. The object is resolved from `self` at each call, so one
    // bound function can serve many script objects.
    return [member](zukp::ScriptObject   *self,
                    zukt::CallContext    *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethodMember(
            &MetricAdapter::resolveThis, zuku::TypeNameUtil::name<kofm::Metric>(),
            member, self, context, arguments);
    };
}

}  // namespace

MetricAdapter::MetricAdapter(zukp::Engine                   *engine,
                             std::string_view                metricsPrefix,
                             std::string_view                category,
                             std::string_view                name,
                             std::optional<std::string_view> prefixOverride,
                             kofm::MetricsManager           *manager,
                             kyrma::Allocator               *allocator)
: AdaptedObject(engine, nullptr, allocator)
{
    // Declared before the string that uses it, so it is destroyed after that string. A category
    // too long for the buffer takes its memory from the adapter's allocator instead.
    kemma::LocalSequentialAllocator<k_CATEGORY_BUFFER_SIZE> arena(this->allocator());
    // The test is whether an override was given, not whether it has text: with prefix "app.", an
    // empty override and category "cpu", the result is "cpu".
    std::pmr::string fullCategory(prefixOverride ? *prefixOverride : metricsPrefix,
                                  &arena);
    fullCategory.append(category);
    kyrma::Allocator *metricAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(this->allocator(), "native");
    // The registry interns both names: the metric keeps no text of its own.
    setNative(kyrma::ManagedPtrUtil::make<kofm::Metric>(metricAllocator, fullCategory,
                                                        name, manager));
}

void MetricAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("MetricAdapter");
    blueprint->addMethod("increment", bindMetric(&kofm::Metric::increment));
    blueprint->addMethod("update", bindMetric(&kofm::Metric::update));
    blueprint->addMethod("accumulateCountTotalMinMax",
                         bindMetric(&kofm::Metric::accumulateCountTotalMinMax));
    blueprint->addMethod("isActive", bindMetric(&kofm::Metric::isActive));
    blueprint->addMethod("setCountTotalMinMax",
                         bindAdapterMethod(&MetricAdapter::setCountTotalMinMax));
}

zuki::FactoryUtil::Creator MetricAdapter::creator(std::string_view      metricsPrefix,
                                                  kofm::MetricsManager *manager)
{
    // The prefix is captured as a view and the manager as a plain pointer, so both must stay valid
    // for as long as scripts can call the constructor.
    return [metricsPrefix, manager](zukt::CallContext    *context,
                                    const zukt::CallArgs &arguments,
                                    zukp::Engine         *engine,
                                    kyrma::Allocator     *allocator)
               -> kyrma::ManagedPtr<zukp::GarbageCollectable> {
        // Stays empty unless invokeFunction calls the lambda, so an empty result tells the caller
        // that no adapter was made.
        kyrma::ManagedPtr<zukp::GarbageCollectable> made;
        zuku::CallUtil::invokeFunction(
            [&](std::string_view category, std::string_view name,
                std::optional<std::string_view> prefixOverride) {
                made = kyrma::ManagedPtrUtil::make<MetricAdapter>(
                    allocator, engine, metricsPrefix, category, name,
                    prefixOverride, manager, allocator);
            },
            context, arguments);
        return made;
    };
}

void MetricAdapter::setCountTotalMinMax(int count, double total, double min, double max)
{
    // This test guards the collector access below, which is not attempted for an inactive metric.
    if (native()->isActive()) {
        native()->collector()->setCountTotalMinMax(count, total, min, max);
    }
}

}  // namespace gaxst
