/*
 * Fills the kernel module of a ScriptApplication with what its scripts use: the application's
 * services, child modules, startup values and functions that call back into the application. The
 * services come from the kernel's container or from the application itself, so they have to be in
 * place before these functions run. Functions given to scripts hold the application weakly and go
 * through the helper `call`, which turns a wrong argument into a script error and does nothing
 * once the application is gone. The last two functions read and change the process's notion of the
 * current application, whose script object `defineKeys` creates.
 */
#include <gaxm_kernelobjectutil.h>

#include <gaxm_globalsutil.h>
#include <gaxm_scriptapplication.h>

#include <gaxa_applicationadapter.h>
#include <gaxa_appmetadataadapter.h>
#include <gaxa_bundleloaderadapter.h>
#include <gaxa_scriptcontext.h>
#include <gaxi_currentapplication.h>
#include <gaxnet_channelmoduleutil.h>
#include <gaxst_statcontextmanager.h>
#include <gaxst_statsmoduleutil.h>
#include <gaxt_module.h>
#include <gaxu_moduleutil.h>

#include <hlzp_bundleloader.h>
#include <hudp_interface.h>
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
#include <zukt_conversionexception.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <optional>
#include <string_view>
#include <utility>

namespace gaxm {
namespace {

// Sets the category under which the warnings about missing services further down are logged.
KIVL_LOG_SET_CATEGORY("GAXM.KERNELOBJECTUTIL");

// Derives an allocator for `tag` from the application's own, so that the memory of each script
// object made in `defineKeys` is booked under the name that scripts know it by.
kyrma::Allocator *kernelObjectTagged(const ScriptApplication *application, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(application->allocator(),
                                                 tag));
}

// The application behind `self`, or null once it is gone.
std::shared_ptr<ScriptApplication> lock(
                                   const std::weak_ptr<gaxp::Application> &self)
{
    // The cast is not checked at run time. It holds because the weak pointers passed in come from
    // `weakSelf` of a ScriptApplication; an expired one gives an empty result.
    return std::static_pointer_cast<ScriptApplication>(self.lock());
}

// The resolved versions as an array of dependency maps, from `allocator`.
void versionsToDatum(kemd::ManagedDatum                      *result,
                     const ScriptApplication::BundleVersions &versions)
{
    // The array is built with the allocator of `result`, since `result` adopts it in the end and
    // frees it with that allocator.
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
        // `map` frees its content at the end of each round, so the array gets a clone of its own;
        // appending the map's datum directly would leave the array pointing at freed memory.
        kemd::Datum element = kemd::Datum::clone(map.datum(), allocator);
        builder.append(&element, 1);
    }
    result->adopt(builder.commit());
}

// Argument `index` of `arguments` as a TYPE (a plain value: nothing to
// destroy); a mismatch throws `zukt::ConversionException`.
template <class TYPE>
TYPE convert(zukt::CallContext    *context,
             const zukt::CallArgs &arguments,
             int                   index)
{
    // Raw aligned storage, so TYPE needs no default constructor. No destructor is run on it, which
    // is why only trivially destructible types fit, such as a pointer, a string view or an
    // optional string view.
    alignas(TYPE) unsigned char storage[sizeof(TYPE)];
    TYPE *value = zuku::ArgumentConverter<TYPE>::convert(
                      storage, index, &arguments[index], context->allocator());
    // Returns a copy of the value, as the storage ends with this function. A string view copied
    // this way still does not own its characters, so callers use it within the same call.
    return *value;
}

// Runs `body` with the application behind `self` when it still exists; a
// conversion error stops the call before the application is reached and
// goes to `context`.  The result is null in every case.
template <class BODY>
kemd::Datum call(const std::weak_ptr<gaxp::Application> &self,
                 zukt::CallContext                      *context,
                 BODY                                  &&body)
{
    // The shared pointer is held until `body` returns, so the application cannot be destroyed in
    // the middle of the call, even if the script drops its last other reference.
    if (const std::shared_ptr<ScriptApplication> app = lock(self)) {
        try {
            body(app.get());
        }
        catch (const zukt::ConversionException &exception) {
            // Only conversion errors are handled here; other exceptions thrown by `body` pass
            // through to the caller.
            zuku::CallUtil::setConversionError(context, exception);
        }
    }
    return kemd::Datum::createNull();
}

}  // close unnamed namespace

// Works on the module returned by `kernel()`, whose container must already hold the required
// services: a missing one ends the process with "Object not found".
void KernelObjectUtil::defineApplicationGlobals(ScriptApplication *application)
{
    GlobalsUtil::defineApplicationGlobals(&application->kernel());
}

// Creates the children in the order hud, channel, stats. Each is recorded in the kernel and
// started with it, so this is also the order in which scripts list them.
void KernelObjectUtil::defineSubModules(ScriptApplication *application)
{
    gaxt::Module *kernel = &application->kernel();
    // The modules are there for scripts even when a service behind one is
    // missing.
    gaxt::Module *hud = GlobalsUtil::createChildModule(kernel, "hud");
    // Looked up by name because the service is optional: an absent one gives an empty pointer,
    // which leads to the warning below instead of stopping the application.
    const std::shared_ptr<hudp::Interface> network =
        kernel->container().findByName<hudp::Interface>("hudInterface");
    const std::shared_ptr<zuki::ObjectFactory> objectFactory =
        kernel->container().findByName<zuki::ObjectFactory>("objectFactory");
    if (hud && network && objectFactory) {
        gaxu::ModuleUtil::defineNetworkInterfaceModule(
            network.get(), objectFactory.get(), application->dispatcher(), hud);
    }
    else if (hud) {
        // Only an application made without a network (a test's) gets here.
        KIVL_LOG_WARN << "No network interface: the module 'hud' stays empty.";
    }
    gaxt::Module *channel = GlobalsUtil::createChildModule(kernel, "channel");
    // This module is given the whole container, so unlike the other two it needs no lookup or
    // warning here.
    gaxnet::ChannelModuleUtil::defineModule(channel, kernel->container());
    gaxt::Module *stats = GlobalsUtil::createChildModule(kernel, "stats");
    const std::shared_ptr<gaxst::StatContextManager> statContextManager =
        kernel->container().findByName<gaxst::StatContextManager>(
                                                        "statContextManager");
    // All three are needed. With the module but no factory or no manager, the branch below logs a
    // warning and scripts find an empty `stats` object.
    if (stats && objectFactory && statContextManager) {
        // Carries addresses and not copies, including that of the application's own options.
        const gaxst::StatsModuleUtil::Application record{
            objectFactory.get(), statContextManager.get(),
            &application->options()};
        gaxst::StatsModuleUtil::define(stats, application->allocator(), record);
    }
    else if (stats) {
        // Only an application made without statistics (a test's) gets here.
        KIVL_LOG_WARN << "No statistics context manager: the module 'stats' "
                         "stays empty.";
    }
}

// Defines the keys in order: services, startup values, script objects, then functions. Strings are
// read from the application once, at this point, so they must have their final values before the
// call.
void KernelObjectUtil::defineKeys(ScriptApplication                    *application,
                                  const std::shared_ptr<zukp::Context> &context)
{
    gaxt::Module              *kernel   = &application->kernel();
    zukp::Engine              *engine   = kernel->engine();
    zukp::DisposablesRegistry *registry = &kernel->disposablesRegistry();
    const std::shared_ptr<zuki::ObjectFactory> objectFactory =
                             kernel->container().get<zuki::ObjectFactory>();

    // The loader is optional; without one the key "bundleLoader" is not defined at all, so scripts
    // see undefined and not null.
    if (application->bundleLoader()) {
        kyrma::Allocator *a = kernelObjectTagged(application, "bundleLoader");
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::BundleLoaderAdapter::create(
                engine, a,
                kyrma::SharedPtrUtil::toManaged(application->bundleLoader(), a),
                application->dispatcher().get(), objectFactory.get(),
                registry);
        kernel->addObjectValue("bundleLoader", object.get());
    }
    {
        // Temporary memory for the array, on the stack for the first 2048 bytes. It is declared
        // before `versions`, so the datum is destroyed first; both are gone at the end of the
        // block, and the property must be defined inside it.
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
    // The keys starting with "application" describe the bundle being run, those starting with
    // "bootstrap" the one that starts it; the two pairs of name and version are independent
    // values.
    kernel->addStringValue("applicationBundleName", application->bundleName());
    kernel->addStringValue("applicationBundleVersion",
                           application->bundleVersion());
    kernel->addStringValue("applicationEntryPoint", application->entryPoint());
    kernel->defineProperty("startupArguments", application->arguments());
    {
        kyrma::Allocator *a = kernelObjectTagged(application, "application");
        // The pointer is cast to the base class because `make` passes its arguments on with the
        // types they have here. The adapter made is what `setCurrentApplication` later unwraps
        // when a script passes this object back.
        kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
            engine, kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
                        a, engine, registry,
                        static_cast<gaxp::Application *>(application), a));
        kernel->addObjectValue("application", object.get());
        // Must follow `addObjectValue`, since the move empties `object`. The application keeps it
        // from here on, and `getCurrentApplication` returns the application's script object;
        // without one it returns null.
        application->setScriptObject(std::move(object));
    }
    {
        kyrma::Allocator *a = kernelObjectTagged(application, "bootstrapContext");
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::ScriptContext::create(
                engine, a, kyrma::SharedPtrUtil::toManaged(context, a),
                registry);
        kernel->addObjectValue("bootstrapContext", object.get());
    }

    // Captured by value in each function below. A shared pointer would keep the application alive
    // for as long as the kernel holds the functions; with a weak one, a late call from a script
    // returns null and does nothing.
    const std::weak_ptr<gaxp::Application> self = application->weakSelf();
    kernel->addFunction(
        "setErrorHandler",
        [self](zukp::ScriptObject *, zukt::CallContext *context,
               const zukt::CallArgs &arguments) {
            return call(self, context, [&](ScriptApplication *app) {
                // The argument is converted before the application is called, so a value that is
                // not an object gives a script error and leaves the previous handler in place.
                app->setErrorHandler(convert<zukp::ScriptObject *>(
                                                 context, arguments, 0));
            });
        });
    kernel->addFunction(
        "reportGenericError",
        [self](zukp::ScriptObject *, zukt::CallContext *context,
               const zukt::CallArgs &arguments) {
            return call(self, context, [&](ScriptApplication *app) {
                // The datum is passed on unconverted, so a script can report a value of whatever
                // type it has caught.
                app->reportGenericError(arguments[0]);
            });
        });
    kernel->addFunction(
        "applicationStarted",
        [self](zukp::ScriptObject *, zukt::CallContext *context,
               const zukt::CallArgs &) {
            return call(self, context, [&](ScriptApplication *app) {
                app->applicationStarted();
            });
        });
    kernel->addFunction(
        "readLine",
        [self](zukp::ScriptObject *, zukt::CallContext *context,
               const zukt::CallArgs &arguments) {
            return call(self, context, [&](ScriptApplication *app) {
                zukp::ScriptObject *callback =
                       convert<zukp::ScriptObject *>(context, arguments, 0);
                const std::optional<std::string_view> prompt =
                       convert<std::optional<std::string_view>>(context,
                                                                arguments, 1);
                // Without a prompt the application gets an empty view, so it need not tell a
                // missing prompt from an empty one.
                app->readLine(callback, prompt.value_or(std::string_view()));
            });
        });
    kernel->addFunction(
        "executeCommand",
        [self](zukp::ScriptObject *, zukt::CallContext *context,
               const zukt::CallArgs &arguments) {
            return call(self, context, [&](ScriptApplication *app) {
                // Here the text comes first and the callback second, the reverse of `readLine`.
                // Both are converted before the command is run, so a bad callback means that
                // nothing is executed.
                const std::string_view command =
                          convert<std::string_view>(context, arguments, 0);
                zukp::ScriptObject *callback =
                       convert<zukp::ScriptObject *>(context, arguments, 1);
                app->executeCommand(command, callback);
            });
        });

    {
        kyrma::ManagedPtr<zukp::ScriptObject> object =
            gaxa::AppMetadataAdapter::create(
                engine, kernelObjectTagged(application, "applicationMetadata"),
                application->metadata());
        kernel->addObjectValue("applicationMetadata", object.get());
    }
}

// Gives null in two cases: when no application is current, and when the current one has no script
// object yet.
kemd::Datum KernelObjectUtil::getCurrentApplication(zukp::ScriptObject *,
                                                   zukt::CallContext *,
                                                   const zukt::CallArgs &)
{
    const std::shared_ptr<gaxp::Application> current =
                            gaxi::CurrentApplicationUtil::currentApplication();
    zukp::ScriptObject *object = current ? current->scriptObject() : nullptr;
    return object ? zuku::DatumUtil::createScriptObject(object)
                  : kemd::Datum::createNull();
}

// Null or undefined leaves the current application and an application object enters it. The script
// gets null back in each case; a wrong argument is reported through `context`.
kemd::Datum KernelObjectUtil::setCurrentApplication(
                                          zukp::ScriptObject   *,
                                          zukt::CallContext    *context,
                                          const zukt::CallArgs &arguments)
{
    try {
        const zuku::Reader reader(context->allocator(), arguments[0]);
        if (reader.type() == zuku::Reader::e_NULL
            || reader.type() == zuku::Reader::e_UNDEFINED) {
            gaxi::CurrentApplicationUtil::leave();
        }
        else {
            // Goes from the script object back to the native adapter. When the conversion throws,
            // `enter` is not reached, so the current application stays as it was.
            gaxa::ApplicationAdapter *adapter =
                         gaxa::ApplicationAdapter::asApplicationAdapter(reader);
            // An adapter without a native application changes nothing: neither `enter` nor `leave`
            // is called.
            if (gaxp::Application *application = adapter->native()) {
                gaxi::CurrentApplicationUtil::enter(*application);
            }
        }
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionError(context, exception);
    }
    return kemd::Datum::createNull();
}

}  // namespace gaxm
