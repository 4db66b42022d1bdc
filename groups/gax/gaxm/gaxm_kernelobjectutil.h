#ifndef INCLUDED_GAXM_KERNELOBJECTUTIL
#define INCLUDED_GAXM_KERNELOBJECTUTIL

// The kernel object of a script application: what its bootstrap script
// finds in the global "kernel".  Everything is defined through the
// application's kernel module, so that terminating the application takes
// it all away again.  Definitions that fail are not reported (the rest
// are still defined).
//
// Keys, in the order scripts see them:
//   the per-application globals (`GlobalsUtil::defineApplicationGlobals`)
//   "hud", "channel", "stats"   sub-modules (`GlobalsUtil::createChildModule`):
//                               "channel" holds "createTcpChannelFactory";
//                               "hud" holds "interface" and
//                               "serviceFactory" when the application has a
//                               network interface
//                               (`gaxu::ModuleUtil::
//                               defineNetworkInterfaceModule`); "stats" is
//                               the statistics module
//                               (`gaxst::StatsModuleUtil::define`) over the
//                               application's object factory, statistics
//                               context manager and start options
//   "bundleLoader"              a "BundleLoaderAdapter" sharing the
//                               application's bundle loader (left out when
//                               it has none)
//   "bundleVersions"            the resolved versions, an array of maps
//                               ("name", "ratedVersion", "minimumVersion",
//                               "hash")
//   "resolutionKey", "bootstrapMode", "bootstrapBundleName",
//   "bootstrapBundleVersion"    strings
//   "startupOptions"            the start options
//   "applicationBundleName", "applicationBundleVersion",
//   "applicationEntryPoint"     strings given to `run`
//   "startupArguments"          the start arguments
//   "application"               a non-owning "ApplicationAdapter" over the
//                               application, which keeps its script object
//   "bootstrapContext"          a "ScriptContext" sharing the context
//                               "bootstrap.js" runs in
//   "setErrorHandler"(handler), "reportGenericError"(error),
//   "applicationStarted"()      the application's functions of those names
//   "applicationMetadata"       an "AppMetadataAdapter" over the
//                               application's metadata
// Allocations are tagged with the key.  The functions hold the
// application's weak self only: a call after the application is gone
// does nothing and gives undefined.
//
// Thread safety: the script thread, with the application's engine.

#include <kemd_datum.h>

#include <memory>

namespace zukp {
class Context;
class ScriptObject;
}
namespace zukt {
class CallArgs;
class CallContext;
}

namespace gaxm {

class ScriptApplication;

struct KernelObjectUtil {
    // The per-application globals on the kernel module.
    static void defineApplicationGlobals(ScriptApplication *application);

    // "hud", "channel" and "stats" as sub-modules of the kernel module.
    static void defineSubModules(ScriptApplication *application);

    // The keys from "bundleLoader" to "applicationMetadata", `context`
    // being the bootstrap context.
    static void defineKeys(ScriptApplication                    *application,
                           const std::shared_ptr<zukp::Context> &context);

    // ---- the shared kernel module's current-application functions

    // "getCurrentApplication"(): the script object of the process-wide
    // current application, or null when there is none (or it has none).
    static kemd::Datum getCurrentApplication(zukp::ScriptObject   *thisObject,
                                             zukt::CallContext    *context,
                                             const zukt::CallArgs &arguments);

    // "setCurrentApplication"(application): an "ApplicationAdapter" object
    // makes its application current (and its metadata the thread's); null
    // or undefined leaves the current application as the end of an event
    // does; anything else raises the adapter conversion's error.  Null.
    static kemd::Datum setCurrentApplication(zukp::ScriptObject   *thisObject,
                                             zukt::CallContext    *context,
                                             const zukt::CallArgs &arguments);
};

}  // namespace gaxm

#endif
