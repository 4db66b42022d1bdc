/*
 * Fills a script module with the statistics properties and supplies the pooled StatContextAdapter
 * objects behind them. Control starts in define, which reads the metrics prefix, makes sure the
 * object factory can create adapters, and then adds functions, constant tables, constructors and
 * objects between beginGuard and endGuard. The closures it registers hold raw pointers to the
 * engine, the object factory, the context manager and tagged allocators, so these must stay valid
 * while scripts can call them. The pool is shared by reference count between the factory's creator
 * and the adapters handed out. The table functions go through the provider's print, the text
 * variants collecting its output in memory first.
 */
#include <gaxst_statsmoduleutil.h>

#include <gaxst_kivmconfigurationutiladapter.h>
#include <gaxst_metricadapter.h>
#include <gaxst_orvsutil.h>
#include <gaxst_performancemonitoradapter.h>
#include <gaxst_statcontexttableinfoprovider.h>
#include <gaxst_tablestockfunctions.h>

#include <gaxt_module.h>
#include <gaxu_moduleutil.h>

#include <kezm_aggregate.h>
#include <kofm_defaultmetricsmanager.h>

#include <mefma_taggedallocatorutil.h>
#include <mefs_memoutstream.h>
#include <moxst_statsnapshotutil.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zuki_objectwrapper.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_typedfunction.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <iostream>
#include <new>
#include <string_view>
#include <utility>

namespace gaxst {
namespace {

// Script functions over typed callables.
const auto typedFunction = [](auto callable) { return zuku::TypedFunction::make(callable); };

// For what stays with the module after define returns. Constant tables that are thrown away again
// use the temporary allocator instead.
kyrma::Allocator *tagged(const gaxt::Module *module, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(module->allocator(), tag);
}

// Defines the constant object that `build` makes on `allocator` under
// `name`, then destroys it.
void defineTable(gaxt::Module     *module,
                 const char       *name,
                 kyrma::Allocator *allocator,
                 void            (*build)(kemd::ManagedDatum *))
{
    // The local table ends with this function, so the property has to be defined from it before
    // the return.
    kemd::ManagedDatum table(allocator);
    build(&table);
    module->defineProperty(name, table.datum());
}

// What a pooled adapter's managed pointer holds: the adapter's shared
// reference, released first, and the pool, which must outlive it.
struct PooledAdapterHolder {
    // Declared before the adapter, so that member destruction, which runs in reverse order, also
    // lets go of the adapter first when the destructor runs without release.
    std::shared_ptr<StatsModuleUtil::ContextPool> pool;
    std::shared_ptr<StatContextAdapter>           adapter;
    kyrma::Allocator                             *allocator;

    // Deleter of the managed pointer. The first argument, the adapter's address, is ignored: the
    // adapter is given back through its shared reference and not destroyed here.
    static void release(void *, void *self)
    {
        PooledAdapterHolder *holder    = static_cast<PooledAdapterHolder *>(self);
        // Copied out first, because the holder's own block is freed through it after the holder
        // has been destroyed.
        kyrma::Allocator    *allocator = holder->allocator;
        // Gives the adapter back while the holder still keeps the pool alive. The destructor call
        // then drops the pool reference, which may be the last one and so end the pool.
        holder->adapter.reset();
        holder->~PooledAdapterHolder();
        allocator->deallocate(holder);
    }
};

// The text `format` of `provider`'s table, rows rebuilt first, as a string
// in `*result`.
kemd::Datum tableText(kemd::ManagedDatum                   *result,
                      StatContextTableInfoProvider         *provider,
                      StatContextTableInfoProvider::Format  format)
{
    // The stream's memory comes from this stack arena, which ends with the function, so the text
    // must be copied out before returning. The size is not a limit on the text.
    kemma::LocalSequentialAllocator<StatsModuleUtil::k_TABLE_TEXT_BUFFER_SIZE> arena;
    mefs::MemOutStream out(&arena);
    // The provider gets `result` as well, to leave its error there. On a nonzero status that
    // content is kept, and the null is just the return value.
    if (provider->print(out, format, true, result) != 0) {
        return kemd::Datum::createNull();
    }
    out.flush();
    // The copy has to come from the allocator `result` frees it with, since `result` adopts it; a
    // null allocator is resolved to the default first.
    result->adopt(kemd::Datum::copyString(
        out.str(), kyrma::DefaultAllocator::orDefault(result->allocator())));
    // The same string that `result` owns, not a second copy, so it is valid only as long as
    // `result` keeps it.
    return result->datum();
}

// Defines "orvs": the three orvs functions in a map on `allocator`.  The
// functions' own handles are kept until the module's property holds them.
void defineOrvs(gaxt::Module *module, kyrma::Allocator *allocator)
{
    zukp::Engine *engine = module->engine();
    kyrma::ManagedPtr<zukp::ScriptObject> cleanup =
        engine->anonymousFunction(typedFunction(&OrvsUtil::cleanupOldFiles));
    kyrma::ManagedPtr<zukp::ScriptObject> print =
        engine->anonymousFunction(typedFunction(&OrvsUtil::printStats));
    kyrma::ManagedPtr<zukp::ScriptObject> load =
        engine->anonymousFunction(typedFunction(&OrvsUtil::loadUlvaroStatsRequest));
    // One missing function leaves out the whole "orvs" property, so scripts do not see a partly
    // filled map; define carries on with endGuard.
    if (!cleanup || !print || !load) {
        return;
    }
    kemd::DatumMapBuilder map(3, allocator);
    map.pushBack("cleanupOldFiles", zuku::DatumUtil::createScriptObject(cleanup.get()));
    map.pushBack("printStats", zuku::DatumUtil::createScriptObject(print.get()));
    map.pushBack("loadUlvaroStatsRequest",
                 zuku::DatumUtil::createScriptObject(load.get()));
    kemd::ManagedDatum orvs(allocator);
    orvs.adopt(map.commit());
    module->defineProperty("orvs", orvs.datum());
}

}  // namespace

int StatsModuleUtil::define(gaxt::Module      *module,
                            kyrma::Allocator  *temporaryAllocator,
                            const Application &application)
{
    // Serves just the constant tables and the orvs map, none of which is needed once define
    // returns.
    kyrma::Allocator *temporary = kyrma::DefaultAllocator::orDefault(temporaryAllocator);
    zukp::Engine        *engine        = module->engine();
    zuki::ObjectFactory *objectFactory = application.objectFactory;
    StatContextManager  *manager       = application.statContextManager;
    // With the prefix "app.", new Metric('cpu', 'load') records in the category "app.cpu"; with
    // the empty default it records in "cpu".
    const std::string_view metricsPrefix = gaxu::ModuleUtil::stringOption(
                                 *application.startupOptions, "kivmMetricsPrefix", "");

    // A second module on the same factory must not install again: that would replace the creator
    // and split the adapters over two pools.
    if (!objectFactory->hasFactory(zuku::TypeNameUtil::name<StatContextAdapter>())) {
        installContextPool(engine, objectFactory, tagged(module, "contextPool"));
    }

    // Stays open until endGuard at the end, so a return added in between would have to close it
    // too.
    engine->beginGuard();
    // Scripts list the properties in the order of these calls, so moving one changes what
    // Object.keys returns.
    module->addFunction("printTable", typedFunction(&StatsModuleUtil::printTable));
    module->addFunction("tableToString", typedFunction(&StatsModuleUtil::tableToString));
    module->addFunction("tableToCsv", typedFunction(&StatsModuleUtil::tableToCsv));
    {
        kyrma::Allocator *allocator = tagged(module, "StatContext");
        module->addFunction(
            "StatContext",
            typedFunction([manager, objectFactory, allocator](kemd::ManagedDatum *result,
                                                              const kemd::Datum  &configuration) {
                return StatContextAdapter::create(result, manager, objectFactory,
                                                  allocator, configuration);
            }));
    }
    defineTable(module, "statContextValueType", temporary, &StatContextAdapter::valueTypes);
    {
        kyrma::Allocator          *allocator = tagged(module, "StatContextTableInfoProvider");
        // The registry belongs to the module and the closure outlives this block, so its address
        // is captured rather than a reference to a local.
        zukp::DisposablesRegistry *registry  = &module->disposablesRegistry();
        module->addFunction(
            "StatContextTableInfoProvider",
            typedFunction([engine, allocator, objectFactory, registry](
                              kemd::ManagedDatum *result, const zuku::Reader &context) {
                return StatContextTableInfoProvider::create(result, engine, allocator,
                                                            objectFactory, registry,
                                                            context);
            }));
    }
    defineTable(module, "tableStockFunctions", temporary, &TableStockFunctions::catalogue);
    defineTable(module, "statContextTableInfoProviderPrintType", temporary,
                &StatContextTableInfoProvider::printTypes);
    defineTable(module, "statValueType", temporary, &moxst::StatSnapshotUtil::typesToDatum);
    // The default metrics manager is looked up once, here, so a later change of the default does
    // not reach this module's "Metric". "publishKivmMetrics" looks it up when called.
    module->addObjectValue(
        "Metric",
        zuki::FactoryUtil::createConstructor(
            engine,
            MetricAdapter::creator(metricsPrefix, kofm::DefaultMetricsManager::instance()),
            &MetricAdapter::blueprint, zuku::TypeNameUtil::name<MetricAdapter>(),
            tagged(module, "Metric")));
    defineTable(module, "PerformanceMonitorMeasure", temporary,
                &StatsModuleUtil::performanceMonitorMeasures);
    module->addObjectValue(
        "PerformanceMonitor",
        zuki::FactoryUtil::createConstructor(
            engine, &PerformanceMonitorAdapter::create, &PerformanceMonitorAdapter::blueprint,
            zuku::TypeNameUtil::name<PerformanceMonitorAdapter>(),
            tagged(module, "PerformanceMonitor")));
    module->addFunction("publishKivmMetrics",
                        typedFunction(&StatsModuleUtil::publishKivmMetrics));
    defineTable(module, "KivmPublicationType", temporary, &StatsModuleUtil::publicationTypes);
    {
        kyrma::Allocator *allocator = tagged(module, "KivmConfigurationUtil");
        // An object the engine cannot wrap ends the process here.
        kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
            engine, kyrma::ManagedPtrUtil::make<KivmConfigurationUtilAdapter>(
                        allocator, engine, metricsPrefix, allocator));
        // The handle ends with this block; from then on the module's property is what keeps the
        // object.
        module->addObjectValue("KivmConfigurationUtil", object.get());
    }
    defineOrvs(module, temporary);
    engine->endGuard();
    // A property that could not be defined does not show in the status.
    return 0;
}

void StatsModuleUtil::constructStatContextAdapter(zukp::Engine        *engine,
                                                  zuki::ObjectFactory *objectFactory,
                                                  void                *address,
                                                  kyrma::Allocator    *allocator)
{
    ::new (address) StatContextAdapter(engine, objectFactory, nullptr, allocator);
}

std::shared_ptr<StatsModuleUtil::ContextPool> StatsModuleUtil::installContextPool(
                                           zukp::Engine        *engine,
                                           zuki::ObjectFactory *objectFactory,
                                           kyrma::Allocator    *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    // The pool and its reference counts share one block from `a`, and the pool takes its further
    // memory from `a` too. The allocator must therefore outlive the last reference to the pool,
    // including those held by adapters.
    std::shared_ptr<ContextPool> pool = std::allocate_shared<ContextPool>(
        std::pmr::polymorphic_allocator<ContextPool>(a),
        [engine, objectFactory](void *address, kyrma::Allocator *objectAllocator) {
            // Runs when the pool grows, not when an adapter is handed out: fifteen objects mean
            // fifteen calls, however often they are reused.
            constructStatContextAdapter(engine, objectFactory, address, objectAllocator);
        },
        a);
    // The creator holds its own reference to the pool until another creator replaces it, so the
    // caller may drop the returned one at once.
    objectFactory->registerFactory(
        zuku::TypeNameUtil::name<StatContextAdapter>(),
        [pool, engine](zukt::CallContext *) {
            // The script object takes over the managed pointer, so collecting it ends in
            // PooledAdapterHolder::release.
            return zuki::FactoryUtil::create(engine,
                                             createStatContextAdapter(pool, nullptr));
        });
    return pool;
}

kyrma::ManagedPtr<StatContextAdapter> StatsModuleUtil::createStatContextAdapter(
                                     const std::shared_ptr<ContextPool> &pool,
                                     kyrma::Allocator *)
{
    // The holder comes from the default allocator whatever the caller passes, and remembers it so
    // that release frees the block with the same one.
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    void             *block     = allocator->allocate(sizeof(PooledAdapterHolder));
    if (!block) {
        throw std::bad_alloc();
    }
    // The adapter starts null so that the holder can already be destroyed properly if getObject
    // throws.
    PooledAdapterHolder *holder = ::new (block) PooledAdapterHolder{pool, nullptr, allocator};
    try {
        holder->adapter = pool->getObject();
    }
    catch (...) {
        // No managed pointer exists yet that would run release, so the holder is taken apart by
        // hand before the exception goes on.
        holder->~PooledAdapterHolder();
        allocator->deallocate(block);
        throw;
    }
    // Points at the adapter but owns the holder: resetting it calls release with the holder as
    // second argument.
    return kyrma::ManagedPtr<StatContextAdapter>(holder->adapter.get(), holder,
                                                 &PooledAdapterHolder::release);
}

void StatsModuleUtil::printTable(kemd::ManagedDatum           *result,
                                 StatContextTableInfoProvider *provider)
{
    // The status is not needed, since a failing provider has already left its error in `result`.
    provider->print(std::cout, StatContextTableInfoProvider::e_TABLE, true, result);
    std::cout.flush();
}

kemd::Datum StatsModuleUtil::tableToString(kemd::ManagedDatum           *result,
                                           StatContextTableInfoProvider *provider)
{
    return tableText(result, provider, StatContextTableInfoProvider::e_TABLE);
}

kemd::Datum StatsModuleUtil::tableToCsv(kemd::ManagedDatum           *result,
                                        StatContextTableInfoProvider *provider)
{
    return tableText(result, provider, StatContextTableInfoProvider::e_CSV);
}

void StatsModuleUtil::publishKivmMetrics()
{
    KivmConfigurationUtilAdapter::publishMetrics();
}

void StatsModuleUtil::publicationTypes(kemd::ManagedDatum *result)
{
    KivmConfigurationUtilAdapter::publicationTypes(result);
}

void StatsModuleUtil::performanceMonitorMeasures(kemd::ManagedDatum *result)
{
    PerformanceMonitorAdapter::measures(result);
}

}  // namespace gaxst
