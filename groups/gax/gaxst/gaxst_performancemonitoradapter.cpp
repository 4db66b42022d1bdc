/*
 * Gives scripts access to a process performance monitor and turns its statistics into script data.
 * Each adapter owns one monitor; calls whose arguments and results need no conversion go straight
 * to it, the others pass through the adapter. Figures are delivered as an array indexed by measure
 * number, and a separate map from names to those numbers lets a script find the one it wants.
 * Results are built with the result's allocator and handed over to it, so the returned values live
 * as long as the result does.
 */
#include <gaxst_performancemonitoradapter.h>

#include <mefma_taggedallocatorutil.h>

#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <memory>
#include <string>

namespace gaxst {
namespace {

// The position is the measure number used by the monitor, so the order must follow its numbering.
// `measures` gives these positions to scripts, and `statisticsToDatum` fills its array by the same
// numbers. A missing entry at the end would compile and leave a null key.
const char *const k_MEASURE_KEYS[kofb::PerformanceMonitor::k_NUM_MEASURES] = {
    "CPU_TIME",      "CPU_TIME_USER", "CPU_TIME_SYSTEM", "CPU_UTIL",
    "CPU_UTIL_USER", "CPU_UTIL_SYSTEM", "RESIDENT_SIZE", "NUM_THREADS",
    "NUM_PAGEFAULTS", "VIRTUAL_SIZE"};

// What a result adopts must come from the allocator it will be freed with, so the builders here
// take theirs from the result.
kyrma::Allocator *allocatorOf(const kemd::ManagedDatum *result)
{
    return kyrma::DefaultAllocator::orDefault(result->allocator());
}

// The four figures of one measure.
kemd::Datum measureToDatum(const kofb::PerformanceMonitor::Statistics &statistics,
                           int                                         measure,
                           kyrma::Allocator                           *allocator)
{
    kemd::DatumMapBuilder map(4, allocator);
    map.pushBack("latestValue",
                 kemd::Datum::createDouble(statistics.latestValue(measure)));
    map.pushBack("minValue", kemd::Datum::createDouble(statistics.minValue(measure)));
    map.pushBack("maxValue", kemd::Datum::createDouble(statistics.maxValue(measure)));
    map.pushBack("avgValue", kemd::Datum::createDouble(statistics.avgValue(measure)));
    return map.commit();
}

}  // namespace

// The base is built without a native object first, because the monitor's tagged allocator is
// derived from `this->allocator()`, which exists only once the base does. The tagged allocator is
// passed twice: for the monitor object itself and as the monitor's constructor argument.
PerformanceMonitorAdapter::PerformanceMonitorAdapter(zukp::Engine     *engine,
                                                     kyrma::Allocator *allocator)
: AdaptedObject(engine, nullptr, allocator)
{
    kyrma::Allocator *monitorAllocator = mefma::TaggedAllocatorUtil::allocatorFor(
                                             this->allocator(), "performanceMonitor");
    setNative(kyrma::ManagedPtrUtil::make<kofb::PerformanceMonitor>(monitorAllocator,
                                                                    monitorAllocator));
}

// `bindMethod` exposes the monitor's own method; `bindAdapterMethod` is for the three that convert
// something: a description on the way in, or statistics on the way out.
void PerformanceMonitorAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("PerformanceMonitorAdapter");
    blueprint->addMethod("registerPid",
                         bindAdapterMethod(&PerformanceMonitorAdapter::registerPid));
    blueprint->addMethod("unregisterPid",
                         bindMethod(&kofb::PerformanceMonitor::unregisterPid));
    blueprint->addMethod("collect", bindMethod(&kofb::PerformanceMonitor::collect));
    blueprint->addMethod("resetStatistics",
                         bindMethod(&kofb::PerformanceMonitor::resetStatistics));
    blueprint->addMethod("numRegisteredPids",
                         bindMethod(&kofb::PerformanceMonitor::numRegisteredPids));
    blueprint->addMethod("statistics",
                         bindAdapterMethod(&PerformanceMonitorAdapter::statistics));
    blueprint->addMethod("find", bindAdapterMethod(&PerformanceMonitorAdapter::find));
}

// The call's context and arguments are ignored, so whatever a script passes, it gets a new adapter
// with its own monitor and no shared registrations.
kyrma::ManagedPtr<zukp::GarbageCollectable> PerformanceMonitorAdapter::create(
                                               zukt::CallContext *,
                                               const zukt::CallArgs &,
                                               zukp::Engine     *engine,
                                               kyrma::Allocator *allocator)
{
    return kyrma::ManagedPtrUtil::make<PerformanceMonitorAdapter>(allocator, engine,
                                                                  allocator);
}

// Maps each name to its index, for example CPU_TIME to 0 and VIRTUAL_SIZE to 9, for use with the
// "measures" array of a statistics record.
void PerformanceMonitorAdapter::measures(kemd::ManagedDatum *result)
{
    kemd::DatumMapBuilder map(kofb::PerformanceMonitor::k_NUM_MEASURES,
                              allocatorOf(result));
    for (int i = 0; i < kofb::PerformanceMonitor::k_NUM_MEASURES; ++i) {
        map.pushBack(k_MEASURE_KEYS[i], kemd::Datum::createInteger(i));
    }
    result->adopt(map.commit());
}

void PerformanceMonitorAdapter::statisticsToDatum(
                         kemd::ManagedDatum                         *result,
                         const kofb::PerformanceMonitor::Statistics &statistics)
{
    kyrma::Allocator     *allocator = allocatorOf(result);
    kemd::DatumMapBuilder record(5, allocator);
    record.pushBack("pid", kemd::Datum::createInteger(statistics.pid()));
    // Copied, so that the record does not depend on the statistics object, which may go away
    // before the script is done with it.
    record.pushBack("description",
                    kemd::Datum::copyString(statistics.description(), allocator));
    record.pushBack("elapsedTime", kemd::Datum::createDouble(statistics.elapsedTime()));
    record.pushBack("startupTime",
                    kemd::Datum::createDatetime(statistics.startTimeUtc(), allocator));
    kemd::DatumArrayBuilder measures(kofb::PerformanceMonitor::k_NUM_MEASURES, allocator);
    for (int i = 0; i < kofb::PerformanceMonitor::k_NUM_MEASURES; ++i) {
        const kemd::Datum measure = measureToDatum(statistics, i, allocator);
        measures.append(&measure, 1);
    }
    record.pushBack("measures", measures.commit());
    result->adopt(record.commit());
}

int PerformanceMonitorAdapter::registerPid(int pid, std::string_view description)
{
    // The monitor takes a terminated text.
    const std::string text(description);
    // `text` outlives the call, and the monitor's return code is passed on unchanged.
    return native()->registerPid(pid, text.c_str());
}

// Builds one record per registered process. With none registered the loop does not run and the
// script gets an empty array, not undefined.
kemd::Datum PerformanceMonitorAdapter::statistics(kemd::ManagedDatum *result) const
{
    kyrma::Allocator       *allocator = allocatorOf(result);
    kemd::DatumArrayBuilder records(native()->numRegisteredPids(), allocator);
    // The walk has no iterator: each step asks for the entry after the current pid. The shared
    // pointer keeps the current statistics alive until that pid has been read.
    for (std::shared_ptr<const kofb::PerformanceMonitor::Statistics> s =
             native()->firstStatistics();
         s;
         s = native()->nextStatistics(s->pid())) {
        // Uses the array's allocator, because the record's memory passes to the array.
        kemd::ManagedDatum record(allocator);
        statisticsToDatum(&record, *s);
        // Gives up ownership before `record` is destroyed at the end of the pass; otherwise its
        // destructor would free data the array still refers to.
        const kemd::Datum element = record.release();
        records.append(&element, 1);
    }
    result->adopt(records.commit());
    return result->datum();
}

// An unknown pid is not an error: the script gets undefined and `result` is left untouched.
// Otherwise the returned datum is owned by `result`, as in `statistics`, but is a single record
// instead of an array.
kemd::Datum PerformanceMonitorAdapter::find(kemd::ManagedDatum *result, int pid) const
{
    const std::shared_ptr<const kofb::PerformanceMonitor::Statistics> found =
                                                     native()->findStatistics(pid);
    if (!found) {
        return zuku::DatumUtil::undefined();
    }
    statisticsToDatum(result, *found);
    return result->datum();
}

}  // namespace gaxst
