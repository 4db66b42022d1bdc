#include <gaxm_kernelobjectutil.h>

#include <gaxm_globalsutil.h>
#include <gaxm_scriptapplication.h>

#include <gaxa_applicationadapter.h>
#include <gaxa_appmetadataadapter.h>
#include <gaxa_bundleloaderadapter.h>
#include <gaxa_scriptcontext.h>
#include <gaxnet_channelmoduleutil.h>
#include <gaxt_module.h>

#include <hlzp_bundleloader.h>
#include <kyqtu_nodedependency.h>
#include <kyqtu_nodeidutil.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <moxu_objectcontainer.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_context.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <string_view>
#include <utility>

namespace gaxm {
namespace {

kyrma::Allocator *tagged(const ScriptApplication *application, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(application->allocator(),
                                                 tag));
}

// The application behind `self`, or null once it is gone.
std::shared_ptr<ScriptApplication> lock(
                                   const std::weak_ptr<gaxp::Application> &self)
{
    return std::static_pointer_cast<ScriptApplication>(self.lock());
}

// The resolved versions as an array of dependency maps, from `allocator`.
void versionsToDatum(kemd::ManagedDatum                      *result,
                     const ScriptApplication::BundleVersions &versions)
{
    kyrma::Allocator       *allocator = result->allocator();
    kemd::DatumArrayBuilder builder(int(versions.size()), allocator);
    for (const hlzt::ResolvedBundle &version : versions) {
        kyqtu::NodeDependency dependency;
        dependency.name           = version.name;
        dependency.ratedVersion   = version.ratedVersion;
        dependency.minimumVersion = version.minimumVersion;
        dependency.hash           = version.hash;
        kemd::ManagedDatum map(allocator);
        kyqtu::NodeIdUtil::dependencyToDatum(dependency, &map);
        kemd::Datum element = kemd::Datum::clone(map.datum(), allocator);
        builder.append(&element, 1);
    }
    result->adopt(builder.commit());
}

}  // close unnamed namespace

void KernelObjectUtil::defineApplicationGlobals(ScriptApplication *application)
{
    GlobalsUtil::defineApplicationGlobals(&application->kernel());
}

void KernelObjectUtil::defineSubModules(ScriptApplication *application)
{
    gaxt::Module *kernel = &application->kernel();
    // "hud" and "stats" are filled by the network-interface and statistics
    // definers where they exist; the modules are there for scripts either
    // way.
    GlobalsUtil::createChildModule(kernel, "hud");
    gaxt::Module *channel = GlobalsUtil::createChildModule(kernel, "channel");
    gaxnet::ChannelModuleUtil::defineModule(channel, kernel->container());
    GlobalsUtil::createChildModule(kernel, "stats");
}

void KernelObjectUtil::defineKeys(ScriptApplication                    *application,
                                  const std::shared_ptr<zukp::Context> &context)
{
    gaxt::Module              *kernel   = &application->kernel();
    zukp::Engine              *engine   = kernel->engine();
    zukp::DisposablesRegistry *registry = &kernel->disposablesRegistry();
    const std::shared_ptr<zuki::ObjectFactory> objectFactory =
                             kernel->container().get<zuki::ObjectFactory>();

    if (application->bundleLoader()) {
        kyrma::Allocator *a = tagged(application, "bundleLoader");
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::BundleLoaderAdapter::create(
                engine, a,
                kyrma::SharedPtrUtil::toManaged(application->bundleLoader(), a),
                application->dispatcher().get(), objectFactory.get(),
                registry);
        kernel->addObjectValue("bundleLoader", object.get());
    }
    {
        kemma::LocalSequentialAllocator<2048> arena(application->allocator());
        kemd::ManagedDatum versions(&arena);
        versionsToDatum(&versions, application->bundleVersions());
        kernel->defineProperty("bundleVersions", versions.datum());
    }
    kernel->addStringValue("resolutionKey", application->resolutionKey());
    kernel->addStringValue("bootstrapMode", application->bootstrapMode());
    kernel->addStringValue("bootstrapBundleName",
                           application->bootstrapBundleName());
    kernel->addStringValue("bootstrapBundleVersion",
                           application->bootstrapBundleVersion());
    kernel->defineProperty("startupOptions", application->options());
    kernel->addStringValue("applicationBundleName", application->bundleName());
    kernel->addStringValue("applicationBundleVersion",
                           application->bundleVersion());
    kernel->addStringValue("applicationEntryPoint", application->entryPoint());
    kernel->defineProperty("startupArguments", application->arguments());
    {
        kyrma::Allocator *a = tagged(application, "application");
        kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
            engine, kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
                        a, engine, registry,
                        static_cast<gaxp::Application *>(application), a));
        kernel->addObjectValue("application", object.get());
        application->setScriptObject(std::move(object));
    }
    {
        kyrma::Allocator *a = tagged(application, "bootstrapContext");
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::ScriptContext::create(
                engine, a, kyrma::SharedPtrUtil::toManaged(context, a),
                registry);
        kernel->addObjectValue("bootstrapContext", object.get());
    }

    const std::weak_ptr<gaxp::Application> self = application->weakSelf();
    kernel->addFunction(
        "setErrorHandler",
        [self](zukp::ScriptObject *, zukt::CallContext *,
               const zukt::CallArgs &arguments) {
            if (const std::shared_ptr<ScriptApplication> app = lock(self)) {
                const kemd::Datum &handler = arguments[0];
                app->setErrorHandler(zuku::DatumUtil::isScriptObject(handler)
                                         ? zuku::DatumUtil::scriptObject(handler)
                                         : nullptr);
            }
            return zuku::DatumUtil::undefined();
        });
    kernel->addFunction(
        "reportGenericError",
        [self](zukp::ScriptObject *, zukt::CallContext *,
               const zukt::CallArgs &arguments) {
            if (const std::shared_ptr<ScriptApplication> app = lock(self)) {
                app->reportGenericError(arguments[0]);
            }
            return zuku::DatumUtil::undefined();
        });
    kernel->addFunction(
        "applicationStarted",
        [self](zukp::ScriptObject *, zukt::CallContext *,
               const zukt::CallArgs &) {
            if (const std::shared_ptr<ScriptApplication> app = lock(self)) {
                app->applicationStarted();
            }
            return zuku::DatumUtil::undefined();
        });

    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::AppMetadataAdapter::create(
                engine, tagged(application, "applicationMetadata"),
                application->metadata());
        kernel->addObjectValue("applicationMetadata", object.get());
    }
}

}  // namespace gaxm
