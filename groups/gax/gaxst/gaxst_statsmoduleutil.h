#ifndef INCLUDED_GAXST_STATSMODULEUTIL
#define INCLUDED_GAXST_STATSMODULEUTIL

// The statistics module of a script application: the child module "stats"
// of the bootstrap context, through which scripts reach statistics
// contexts and tables, metrics, the performance monitor, the publication
// settings of metrics, the table printers and the orvs functions.
// Nothing of it is a global.  `define` fills the module with sixteen
// properties, in this order:
//   "printTable", "tableToString", "tableToCsv"   functions (provider)
//   "StatContext"                                 factory function (configuration)
//   "statContextValueType"                        constant object
//   "StatContextTableInfoProvider"                factory function (context)
//   "tableStockFunctions", "statContextTableInfoProviderPrintType",
//   "statValueType"                               constant objects
//   "Metric"                                      constructor (category, name, [prefix])
//   "PerformanceMonitorMeasure"                   constant object
//   "PerformanceMonitor"                          constructor
//   "publishKivmMetrics"                          function
//   "KivmPublicationType"                         constant object
//   "KivmConfigurationUtil"                       the one publication-settings object
//   "orvs"                                        {"cleanupOldFiles", "printStats",
//                                                  "loadUlvaroStatsRequest"}
// A property that fails to define is left out; the others still are.
//
// The metrics prefix is the string under "kivmMetricsPrefix" when the
// start-up options are a map holding one there, else empty; it refers into
// the options, which live as long as the application.  "Metric" takes the
// default metrics manager as it is when the module is defined.
//
// Statistics-context adapters come from a pool (the "contextPool") that the
// first module defined against an object factory registers as that
// factory's creator of `gaxst::StatContextAdapter`; later modules on the
// same factory share it.  Batches of 1, 2, 4, 8, 16, 32, then 32 adapters
// are built at once and destroyed only with the pool; an adapter goes back
// when its script object is collected and is set up again when handed out.
// Each adapter handed out also keeps the pool alive, so the pool outlives
// every script object made from it, whichever of the factory and the engine
// goes first.
//
// Thread safety: the script thread.
//
//   gaxst::StatsModuleUtil::Application application{&objectFactory,
//                                                   &statContextManager,
//                                                   &startupOptions};
//   gaxst::StatsModuleUtil::define(statsModule, nullptr, application);

#include <gaxst_statcontextadapter.h>

#include <kemcc_sharedobjectpool.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <memory>

namespace gaxt {
class Module;
}
namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class Engine;
}

namespace gaxst {

class StatContextManager;
class StatContextTableInfoProvider;

struct StatsModuleUtil {
    // What the module is made for: the application's object factory, its
    // statistics context manager and its start-up options (none owned;
    // each outlives the module).
    struct Application {
        zuki::ObjectFactory *objectFactory;
        StatContextManager  *statContextManager;
        const kemd::Datum   *startupOptions;
    };

    typedef kemcc::SharedObjectPool<StatContextAdapter,
                                    kemcc::ObjectPoolFunctors::Nil<StatContextAdapter>>
        ContextPool;

    // The size of the stack buffer the table texts are built in.
    static constexpr int k_TABLE_TEXT_BUFFER_SIZE = 4096;

    // Defines the sixteen properties on `module`, installing the context
    // pool on the object factory unless it has a creator of
    // StatContextAdapter already; temporary tables from
    // `temporaryAllocator` (null: the default).  Always 0.
    static int define(gaxt::Module       *module,
                      kyrma::Allocator   *temporaryAllocator,
                      const Application  &application);

    // Builds a StatContextAdapter of `engine` taking its adapters from
    // `objectFactory` at `address`, with `allocator`: the pool's creator.
    static void constructStatContextAdapter(zukp::Engine        *engine,
                                            zuki::ObjectFactory *objectFactory,
                                            void                *address,
                                            kyrma::Allocator    *allocator);

    // A new pool of adapters of `engine` and `objectFactory`, memory from
    // `allocator` (null: the default), registered as `objectFactory`'s
    // creator of StatContextAdapter (replacing any); returned for the
    // caller to look at.
    static std::shared_ptr<ContextPool> installContextPool(
                                           zukp::Engine        *engine,
                                           zuki::ObjectFactory *objectFactory,
                                           kyrma::Allocator    *allocator);

    // One adapter from `pool`, held by the returned pointer together with
    // the pool: releasing it returns the adapter to the pool.  The
    // allocator is not used (the pool has its own).
    static kyrma::ManagedPtr<StatContextAdapter> createStatContextAdapter(
                                     const std::shared_ptr<ContextPool> &pool,
                                     kyrma::Allocator                   *allocator);

    // "printTable": `provider`'s rows rebuilt, its table printed to the
    // standard output, which is then flushed.  A provider that cannot
    // print leaves its error in `*result` and prints nothing.
    static void printTable(kemd::ManagedDatum           *result,
                           StatContextTableInfoProvider *provider);

    // "tableToString" and "tableToCsv": the rows rebuilt, then exactly
    // the printer's text as a string in `*result` (also returned).
    static kemd::Datum tableToString(kemd::ManagedDatum           *result,
                                     StatContextTableInfoProvider *provider);
    static kemd::Datum tableToCsv(kemd::ManagedDatum           *result,
                                  StatContextTableInfoProvider *provider);

    // "publishKivmMetrics": publishes the default manager's metrics, if
    // there is a default manager.
    static void publishKivmMetrics();

    // The constant objects of "KivmPublicationType" and
    // "PerformanceMonitorMeasure" into `*result`.
    static void publicationTypes(kemd::ManagedDatum *result);
    static void performanceMonitorMeasures(kemd::ManagedDatum *result);
};

}  // namespace gaxst

#endif
