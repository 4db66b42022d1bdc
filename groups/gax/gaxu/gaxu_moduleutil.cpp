/*
 * Defines a list of modules in a script context and supplies the options they are defined with.
 * For each definition in turn, the module's own configuration is merged with the startup options
 * and the system configuration into one sorted map, which is passed to the module's define
 * function; the first failure ends the loop and is recorded in the context. Separately, one
 * function fills a module with two network objects made scriptable through the engine.
 */
#include <gaxu_moduleutil.h>

#include <gaxu_resolverutil.h>

#include <gaxhud_interface.h>
#include <gaxhud_servicefactory.h>

#include <gaxt_module.h>

#include <zuki_factoryutil.h>
#include <mefma_taggedallocatorutil.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemma_localsequentialallocator.h>

#include <kemd_datum.h>
#include <kemd_datumblockutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gaxu {
namespace {

KIVL_LOG_SET_CATEGORY("gaxU.MODULEUTIL");

const std::string_view k_STARTUP = "startupOptions";
const std::string_view k_SYSTEM  = "systemConfiguration";

// Records the failure of the definition `name` in `context` (see the
// header); the replaced error is freed by `setError` after its message
// has been copied into the new text.
void recordFailure(zukt::CallContext *context, std::string_view name)
{
    // With a pending error "boom" for module `ui` the text becomes "Failed to define module 'ui':
    // boom" and the earlier error code is kept; without one the text ends after the name.
    std::pmr::string text(context->allocator());
    text.append("Failed to define module").append(" '").append(name).append(
                                                                        "'");
    if (context->hasError()) {
        const kemd::DatumError previous = context->pendingError();
        text.append(": ").append(previous.message());
        context->setError(previous.code(), text);
    }
    else {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, text);
    }
}

}  // close unnamed namespace

kemd::Datum ModuleUtil::buildModuleOptions(
                          kyrma::Allocator                     *allocator,
                          std::string_view                      name,
                          const gaxt::ApplicationConfiguration &configuration,
                          const kemd::Datum                    &startup)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    const kemd::Datum &all    = configuration.modules().options().datum();
    const kemd::Datum &system = configuration.systemConfiguration().datum();

    kemd::Datum module = kemd::Datum::createNull();  // nothing found
    if (all.type() == kemd::Datum::e_MAP) {
        if (const kemd::Datum *found = all.theMap().find(name)) {
            module = *found;
        }
    }

    // Nothing is cloned here: keys and values are taken over as they stand, so the configuration
    // and `startup` must outlive the returned map, as must the allocator's memory.
    std::pmr::vector<kemd::DatumMapEntry> entries(allocator);
    if (module.type() == kemd::Datum::e_MAP) {
        const kemd::DatumMapRef members = module.theMap();
        // Room for the two defaults that may be added; the `assign` that follows does not give the
        // capacity back.
        entries.reserve(std::size_t(members.size()) + 2);
        entries.assign(members.begin(), members.end());
        // A module's own entry wins over the shared one, and testing first also keeps the key from
        // appearing twice.
        if (!members.find(k_STARTUP)) {
            entries.emplace_back(k_STARTUP, startup);
        }
        if (!members.find(k_SYSTEM)) {
            entries.emplace_back(k_SYSTEM, system);
        }
    }
    else {
        // Options that are not a map are wrapped: 7 gives {"moduleOptions": 7, ...}, and a module
        // without configuration gets a null there, so the define function receives a map in either
        // case.
        entries.emplace_back("moduleOptions", module);
        entries.emplace_back(k_STARTUP, startup);
        entries.emplace_back(k_SYSTEM, system);
    }
    // The map is flagged as sorted below, and lookups may rely on that, so the added entries must
    // be moved into key order first. The stable sort keeps entries with equal keys in their given
    // order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const kemd::DatumMapEntry &a,
                        const kemd::DatumMapEntry &b) {
                         return a.key() < b.key();  // unsigned bytes
                     });

    const int size  = int(entries.size());
    void     *block = kemd::DatumBlockUtil::allocateMapBlock(
                   kemd::DatumBlockUtil::mapBlockSize(size), false, allocator);
    std::copy(entries.begin(), entries.end(),
              kemd::DatumBlockUtil::mapEntries(block));
    kemd::DatumBlockUtil::setMapSize(block, size);
    kemd::DatumBlockUtil::setMapSorted(block, true);
    return kemd::DatumBlockUtil::mapDatum(block, false);
}

int ModuleUtil::defineModules(
                      zukt::CallContext                                *context,
                      gaxt::Module                                     *kernel,
                      const gaxt::ModuleConfiguration::Definitions &definitions,
                      const gaxt::ApplicationConfiguration         &configuration,
                      const kemd::Datum                            &startup)
{
    kemma::LocalSequentialAllocator<1024> arena(context->allocator());
    // Definitions run in the given order; modules defined before a failure are not undone here.
    for (const gaxt::ModuleDefinition &definition : definitions) {
        KIVL_LOG_DEBUG << "Defining module '" << definition.name() << "'";
        // Frees the previous module's options for reuse, so a define function must copy whatever
        // it needs after it returns.
        arena.release();
        const kemd::Datum options = buildModuleOptions(
                               &arena, definition.name(), configuration, startup);
        const int code = definition.define()(context, kernel,
                                             &kernel->container(), options);
        if (code != 0) {
            recordFailure(context, definition.name());
            // Multiplying by ten and subtracting one keeps the code recognisable and nonzero: 1
            // becomes 9 and -1 becomes -11.
            return code * 10 - 1;
        }
    }
    return 0;
}

std::string_view ModuleUtil::stringOption(const kemd::Datum &options,
                                          std::string_view   key,
                                          std::string_view   defaultValue)
{
    return ResolverUtil::getString(options, key, defaultValue);
}

int ModuleUtil::defineNetworkInterfaceModule(
                      hudp::Interface                              *network,
                      zuki::ObjectFactory                          *objectFactory,
                      const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
                      gaxt::Module                                 *module)
{
    zukp::Engine              *engine   = module->engine();
    zukp::DisposablesRegistry *registry = &module->disposablesRegistry();
    kyrma::Allocator          *base     = module->allocator();

    // The tagged allocator may come back null, and the default then takes its place. The same
    // allocator both holds the object and is passed to its constructor.
    kyrma::Allocator *interfaceAllocator = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(base, "interface"));
    kyrma::ManagedPtr<zukp::ScriptObject> interface = zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<gaxhud::Interface>(
                    interfaceAllocator, engine, network, objectFactory,
                    dispatcher, registry, interfaceAllocator));
    // The module gets a plain pointer; the managed pointer is not handed over and lets go when
    // this function returns.
    module->addObjectValue("interface", interface.get());

    kyrma::Allocator *factoryAllocator = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(base, "serviceFactory"));
    // Built like the interface but under its own tag, and without `network`.
    kyrma::ManagedPtr<zukp::ScriptObject> factory = zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<gaxhud::ServiceFactory>(
                    factoryAllocator, engine, objectFactory, dispatcher,
                    registry, factoryAllocator));
    module->addObjectValue("serviceFactory", factory.get());
    // The only return value; this function reports no failure of its own.
    return 0;
}

}  // namespace gaxu
