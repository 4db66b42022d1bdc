#ifndef INCLUDED_GAXST_PERFORMANCEMONITORADAPTER
#define INCLUDED_GAXST_PERFORMANCEMONITORADAPTER

// The script class "PerformanceMonitorAdapter": scripts register process
// ids with their own `kofb::PerformanceMonitor`, have it take samples
// ("collect") and read per process the latest, minimum, maximum and
// average of ten measures.  Each object owns its monitor, which has no
// schedule of its own: samples are taken only when a script asks.
//
// A statistics record (`statisticsToDatum`) is {"pid", "description",
// "elapsedTime", "startupTime" (a datetime), "measures"}, "measures" being
// ten maps {"latestValue", "minValue", "maxValue", "avgValue"}, element i
// for the measure of value i in "PerformanceMonitorMeasure".  Values pass
// through in the monitor's units; the average is NaN before any sample.
// Records are not atomic snapshots: each value is read under the
// statistics' lock on its own.
//
// Thread safety: the script thread.
//
//   zukp::ScriptObject *ctor = zuki::FactoryUtil::createConstructor(
//       engine, &gaxst::PerformanceMonitorAdapter::create,
//       &gaxst::PerformanceMonitorAdapter::blueprint, typeName, allocator);

#include <zuki_adaptedobject.h>

#include <kofb_performancemonitor.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <string_view>


namespace gaxst {

class PerformanceMonitorAdapter
: public zuki::AdaptedObject<PerformanceMonitorAdapter, kofb::PerformanceMonitor> {
  public:
    // An adapter owning a new, empty monitor (from the allocator tagged
    // "performanceMonitor", else `allocator`; null: the default).
    explicit PerformanceMonitorAdapter(zukp::Engine     *engine,
                                       kyrma::Allocator *allocator = nullptr);

    // The class "PerformanceMonitorAdapter": "registerPid",
    // "unregisterPid", "collect", "resetStatistics", "numRegisteredPids",
    // "statistics", "find".
    static void blueprint(zukt::Blueprint *blueprint);

    // The creator of the constructor "PerformanceMonitor" (arguments are
    // not looked at).
    static kyrma::ManagedPtr<zukp::GarbageCollectable> create(
                                               zukt::CallContext    *context,
                                               const zukt::CallArgs &arguments,
                                               zukp::Engine         *engine,
                                               kyrma::Allocator     *allocator);

    // {"CPU_TIME": 0, ... "VIRTUAL_SIZE": 9} into `*result`.
    static void measures(kemd::ManagedDatum *result);

    // The record of `statistics` (see above) into `*result`.
    static void statisticsToDatum(kemd::ManagedDatum                         *result,
                                  const kofb::PerformanceMonitor::Statistics &statistics);

    // "registerPid": the monitor's answer for `pid` (0: this process).
    int registerPid(int pid, std::string_view description);

    // "statistics": one record per registered process, ascending pid.
    kemd::Datum statistics(kemd::ManagedDatum *result) const;

    // "find": the record of `pid`, or undefined when it is not registered.
    kemd::Datum find(kemd::ManagedDatum *result, int pid) const;
};

}  // namespace gaxst

#endif
