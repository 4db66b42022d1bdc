#ifndef INCLUDED_GAWM_TERMINALKERNEL
#define INCLUDED_GAWM_TERMINALKERNEL

// The script kernel: what the terminal application puts into the kernel
// module of every application when it announces status 3 (bootstrap
// bundle loaded, bootstrap context built, "bootstrap.js" not yet run), so
// that the bootstrap script finds the terminal's services behind fixed
// names.  Entries, in the order they are defined (kind; allocation tag):
//   sharedKernel            object: the shared kernel module's object
//   (every shared-kernel name, in its order; the copy stops at the first
//    name the kernel module refuses)
//   executable              string: the terminal's executable name
//   nativeEnvironment       string "client"
//   nativeVersion           string "1.6.0"
//   createApplication()     function ("createApplication"): a new child
//                           application's object; after quit the error
//                           "cannot call 'createApplication' after 'quit'"
//   DataLayer2              object "DatamodelContext" ("dataLayer", from the
//                           application's own allocator): the application's
//                           data-layer context (gawm_kernelmodules.h)
//   terminalEnv             object "TerminalEnv" ("terminalEnv")
//   MoqPublisher(publisher, brokerOptions)
//                           class "MoqPublisher" ("MoqPublisher"): a script
//                           data-model publisher bound to the application's
//                           dispatcher and the configuration's timer service
//                           and blob buffer factory (gawm_kernelmodules.h)
//   TarnexUtil              object "TarnexAdapter" ("TarnexUtil"): the
//                           formula parse adapter, "parse"(text) giving
//                           the formula's syntax tree
//   fileTransfer            object "FileTransfer" ("FileTransfer")
//   marketData              object "MarketData" ("marketData")
//   quit()                  function: the terminal's quit sequence
//                           (after its destruction only FATAL "quit()
//                           called after destruction!"); null
//   terminalClock           object "TerminalClock" ("terminalClock")
//   numFormat(number, format)
//                           function: the formatted text, or the error
//                           "numFormat: Invalid number or format string"
//   cacheService            object "CacheService" ("cacheService")
//   cacheManip              object "CacheManip" ("cacheManip")
//   subscriptionEnv         object "SubscriptionEnv" ("subscriptionEnv")
//   ZoneinfoProvider(cache) function ("ZoneinfoProvider"): a new
//                           "ZoneinfoProvider" (gawm_kernelmodules.h)
//   userTimezoneId()        function: the user's zone identifier
//   prepareLoginCredentials(text, text, numbers, certificate),
//   prepareOvalinkCredentials(text, text, text, text, numbers, certificate),
//   getPovaFlasher(text)    functions of `gawu::LoginUtil`
//   refreshUserIdentity()   function: reads the user identity again
//                           (error "Failed to refresh user identity"); null
//   HttpClient(options)     class "HttpClient" ("HttpClient"); the HTTP
//                           pool is started first unless all its threads run
// then the terminal's configurer, when one is installed, is called with the
// application.  The message-bus class "MbusClient" and the object
// "TarnexUtil" take their places in this order with the packages of their
// classes.
//
// Allocation: from the application's allocator, or, under tagged
// accounting with a `mefp::TaggedAllocatorStore` there, from its allocator
// for "kernel(gawm::TerminalApplication)", each tagged entry from that
// allocator's own allocator for the entry's tag.  Module objects are made
// now, whether or not the script reads them, and belong to the script
// collector; a wrap the engine refuses ends the process.  A definition the
// module refuses leaves its name undefined and the rest go on.
//
// Kernel calls: arguments convert in order (missing ones as undefined,
// extra ones ignored); the first failed conversion is the call's error,
// its text ending with " from " and the argument's path, and the native
// function is not called.  "userTimezoneId" and "refreshUserIdentity" use
// the host's environment information of registration time: without one,
// every call fails ("envInfo is not set in Kvo Environment", "Failed to
// refresh user identity"), even if it appears later.
//
// Thread safety: the script thread.
//
//   gawm::TerminalKernel::registerKernel(&terminal, application);

#include <string_view>

namespace gaxm {
class ScriptApplication;
}
namespace kemd {
class Datum;
class ManagedDatum;
}
namespace lazp {
class EnvInfo;
}
namespace zukt {
class CallContext;
}

namespace gawm {

class TerminalApplication;

struct TerminalKernel {
    static constexpr char k_KERNEL_TAG[]         = "kernel(gawm::TerminalApplication)";
    static constexpr char k_NATIVE_ENVIRONMENT[] = "client";
    static constexpr char k_NATIVE_VERSION[]     = "1.6.0";

    // Fills `application`'s kernel module from `terminal` (see the class
    // comment).  Once per application.
    static void registerKernel(TerminalApplication     *terminal,
                               gaxm::ScriptApplication *application);

    // ---- the natives of kernel functions

    // The user's zone identifier of `envInfo` as a string datum in
    // `*result`, which is returned; the error instead (see
    // `TerminalTime::userTimezoneId`).
    static kemd::Datum userTimezoneId(kemd::ManagedDatum *result,
                                      lazp::EnvInfo      *envInfo);

    // Reads the user identity again from `envInfo`; on failure stores
    // "Failed to refresh user identity" (code 1) in `*result`.
    static void refreshUserIdentity(kemd::ManagedDatum *result,
                                    lazp::EnvInfo      *envInfo);

    // The 96 levels of `gawu::LoginUtil::getPovaFlasher` as an array of
    // integers in `context`'s allocator.
    static kemd::Datum povaFlasher(zukt::CallContext *context,
                                   std::string_view   text);
};

}  // namespace gawm

#endif
