#ifndef INCLUDED_GAXM_GLOBALSUTIL
#define INCLUDED_GAXM_GLOBALSUTIL

// The global tables of the script environment: the names every script
// finds in the kernel module (one per process, filled once by the terminal
// environment) and in its application's module (filled before the
// application's bootstrap function runs), and the native functions the
// kernel table implements itself.
//
// Both tables are defined inside one engine guard, in a fixed order that
// scripts can observe (property order).  Each definition's result is
// ignored: a failed one leaves its name undefined and the rest are still
// defined; the builders return 0.  Objects are created as the adapters'
// own `create` functions say (a refused wrap ends the process) and are
// owned by the script collector once defined.  Allocation tags: an object
// or creator comes from the module's allocator, or, while allocation
// tagging is active and that allocator is a `mefp::TaggedAllocatorStore`,
// from the store's allocator for its tag (the global's name;
// "ScriptContext" for "SharedScriptContext").
//
// Kernel table, in order (a name whose script class lives in another
// component is added there, at its place in this order):
//   "base64Encode"(text), "base64Decode"(text)
//                             `gaxa::Base64Util`
//   "BSON"                    BSON of script values in Blobs (its definer,
//                             `ModuleDefinerUtil::defineBson`)
//   "Blob"()                  a new Blob from the object factory (left out,
//                             as the other factory names, without one;
//                             code 1 "No creator is registered for <type>"
//                             while the factory has no creator for it)
//   "blobCache"               the process's blob cache (left out when
//                             none is given)
//   "Capabilities"            the process's capability list (left out
//                             when there is none)
//   "Calendar"                the business-day calendar class (`new`)
//   "chaos"                   the fault-injection object (its definer,
//                             `ModuleDefinerUtil::defineChaos`)
//   "CodecUtil"               the codec utility (schemas, aggregates,
//                             encode and decode); "TranslationUtil" is
//                             the same object
//   "createDateTz"(...)       a new DateTz from the factory, set from the
//                             arguments; "createUtcDateTz"(...) the same
//                             with UTC components
//   "createRawGuid", "createHexGuid", "createBase64Guid",
//   "createBase64UrlGuid", "createGuid"
//                             new random GUIDs ("createGuid" is the hex
//                             function again)
//   "getCurrentApplication"(), "setCurrentApplication"(application)
//                             the process-wide current application's
//                             script object, and its switch
//                             (`KernelObjectUtil`)
//   "EncryptionUtil"          AES-256 of Blobs and files, random bytes,
//                             SHA-256 (in the module's registry)
//   "FileSystem"              files, directories and paths; the default
//                             owner of its streams is the module's registry
//   "getenv"(name)            the variable's value; null when unset (and
//                             for a name no variable can have: empty, or
//                             holding "=" or a NUL)
//   "getScriptHeapStatistics" the heap-statistics function, called with the
//                             script's arguments (code 1 "No heap
//                             statistics function is set" when empty)
//   "Log"                     the logging object (`gaxa::KivlLog`)
//   "Logger"(category)        the constructor of `gaxa::KivlLogger`
//   "logToFile"(path, message)
//                             appends one line to the file (created when
//                             missing): "YYYY/MM/DD hh:mm:ss.mmm" (UTC)
//                             "     0     0 [     ] () : FROM_SCRIPT "
//                             message "\n"; a file that cannot be opened
//                             (or a path holding a NUL) makes the call do
//                             nothing
//   "memoryBundle"            the in-memory bundle's script face
//                             (`gaxa::MemoryBundle`; left out without a
//                             memory bundle or an object factory)
//   "nanosecondsFromOffset"() nanoseconds from a fixed, arbitrary origin
//   "platform"                the platform description (`platform`)
//   "print"(text, end)        to standard output, flushed: no text: "\n";
//                             text alone: text "\n"; both: text end
//   "processId"               this process's id (getpid)
//   "ResolveUtil"             host names to IPv4 addresses
//   "SharedScriptContext"()   a new "ScriptContext" of the kernel engine
//   "Stopwatch"()             a new Stopwatch from the object factory
//   "scriptCache"             the script cache's script face (left out
//                             when no script cache is given)
//   "setLoggerVerbosityForCategories"(categories, verbosity)
//                             `gaxa::KivlLog::setVerbosityForCategories`
//   "sharedGlobals"           one empty object per process, where
//                             applications share script values;
//                             "processGlobals" is the same object
//   "streamBuffer_eof"()      -1, the end-of-stream value
//   "TimeUtil"                the monotonic clock and the CPU times
//   "TimezoneConverter"       the zone converter class (`new`, over a
//                             ZoneinfoCache)
//   "watchdog"                the process watchdog's script face (left
//                             out when no watchdog is given)
//   "xmlDecoder"              the XML decoder object (its definer, with
//                             "legacyDefine" true)
//   "zlib"                    deflate and inflate of Blobs (its definer)
// Application table, in order: "BtarWriter" (the class, `new` over a
// StreamBuffer), "BtarReader" (the class, `new` over a StreamBuffer),
// "bundleDownloader" (`gaxa::BundleDownloaderAdapter` over the bundle
// downloader), "createBundleLoader"(configuration, downloader, manifest,
// memoryBundle) and "createBundleLoaderConfiguration"(configuration,
// augmentation) (`gaxa::BundleLoaderUtil`), "dispatcher"
// (`gaxa::EventDispatcher` over the application's event dispatcher), "ObjectContainer" (the class, `new`, in the application
// module's registry), "processCreator" (over the process creator; left out
// without one), "ProcessHandle" (the class, `new` with a process id, over
// the process-handle factory), "ScriptContext"() (a new "ScriptContext" of
// the application's engine, in the application module's registry),
// "timerService" (a timer adapter over the timer service),
// "persistentCache" (`gaxa::CacheAdapter` over the cache),
// "reliableTimerService" (a timer adapter over the reliable one),
// "ZoneinfoCache" (the class, `new` over a bundle object).  Every adapter
// here dispatches through the application's dispatcher and, but for
// "persistentCache", is in the application module's registry.
// Before its guard it looks up the application's services in its object
// container, in order: `kuwb::BlobBufferFactory`,
// `hlzp::BundleDownloader`, `mefp::EventDispatcher`,
// `gaxp::Cache`, `mefp::ProcessHandleFactory`, `zuki::ObjectFactory` and
// the `mefp::TimerService` "timerService" are required (a missing one
// fails the container's assertion "Object not found.", which aborts by
// default); `mefp::ProcessCreator` and the `mefp::TimerService`
// "reliableTimerService" are optional, the reliable one falling back to
// "timerService".  The adapters over them are defined by their own
// components at their places in the order.
//
// `createChildModule` hangs a new module under a parent module: the child
// is a service of the parent's object container (started and stopped with
// it, destroyed with its objects), is disposed with the parent (it is in
// the parent's disposables registry), and scripts reach it as the parent's
// property of the same name.
//
// Requires: the modules were not disposed; their engines are entered.
// Thread safety: the script thread.
//
//   gaxm::GlobalsUtil::defineKernelGlobals(&arena, &kernel, &capabilities,
//                                          heapStatistics);
//   gaxt::Module *hud = gaxm::GlobalsUtil::createChildModule(&kernel, "hud");

#include <zukt_nativefunction.h>

#include <kemd_datum.h>

#include <memory>
#include <string_view>

namespace gaxi {
class BlobCache;
class ScriptCache;
}
namespace gaxt {
class ApplicationContext;
class Capabilities;
class Module;
}
namespace hlzi {
class MemoryBundle;
}
namespace kyrma {
class Allocator;
}
namespace mefm {
class Watchdog;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxm {

struct GlobalsUtil {
    // What "getScriptHeapStatistics" calls, as a script function would be
    // (no 'this', the script's call context and arguments); its result is
    // the script's.
    typedef zukt::NativeFunction HeapStatisticsFunction;

    // Defines the kernel table on `module` from the services of `context`
    // (capability list, object factory, heap-statistics function,
    // watchdog), with its values built in a stack arena.  The terminal
    // environment calls it once, after filling the capability list.
    // Returns `defineKernelGlobals`'s result.
    static int defineKernelModule(gaxt::Module                   *module,
                                  const gaxt::ApplicationContext &context);

    // Defines the kernel table on `module`; `valueAllocator` (null: the
    // default) holds the values built while the table is defined.  The
    // capability list, the object factory, the watchdog and the blob cache
    // (null: none) must outlive the module's script objects, as must the
    // script cache (null: none, "scriptCache" left out); the memory bundle
    // (empty: none, "memoryBundle" left out) is shared.  Returns 0.
    static int defineKernelGlobals(kyrma::Allocator             *valueAllocator,
                                   gaxt::Module                 *module,
                                   gaxt::Capabilities           *capabilities,
                                   const zuki::ObjectFactory    *objectFactory,
                                   const HeapStatisticsFunction &heapStatistics,
                                   mefm::Watchdog               *watchdog = nullptr,
                                   gaxi::BlobCache              *blobCache = nullptr,
                                   gaxi::ScriptCache            *scriptCache = nullptr,
                                   const std::shared_ptr<hlzi::MemoryBundle>
                                                            &memoryBundle = {});

    // Defines the application table on `module` over the services of
    // `module`'s own object container (see above).  Returns 0.
    static int defineApplicationGlobals(gaxt::Module *module);

    // A map datum {"legacyDefine": a copy of `value`} from `allocator`
    // (null: the default); the caller destroys it with that allocator.
    static kemd::Datum makeLegacyDefineOptions(kyrma::Allocator  *allocator,
                                               const kemd::Datum &value);

    // The "platform" value, from `allocator` (null: the default): the map
    // {"OS": {"WINDOWS": true, "WINXP": true, "VER_MAJOR": 6, "VER_MINOR":
    // 0}, "CPU": {"X86": true, "32_BIT": true, "VER_MAJOR": 600,
    // "VER_MINOR": 0}, "CMP": {"MSVC": true, "VER_MAJOR": 1800,
    // "VER_MINOR": 0}}, keys in this order, numbers INTEGER, flags
    // BOOLEAN.  It describes the interface scripts were written against,
    // not this build: scripts branch on it, so it never changes with the
    // host.  The caller destroys it with that allocator.
    static kemd::Datum platform(kyrma::Allocator *allocator);

    // The line "logToFile" appends for `message` at the current time.
    static void appendLogLine(std::string_view path, std::string_view message);

    // A new module over `parent`'s engine, owned by `parent`'s container
    // under `name` (memory from the container's allocator, tagged `name`
    // when tagging is on), whose start and stop are that entry's start and
    // stop functions; registered with `parent`'s disposables registry and
    // defined on `parent` under `name`.  A failed definition leaves the
    // child registered but invisible to scripts (`parent` then has no
    // interface `name`).  Allocation failure propagates.
    static gaxt::Module *createChildModule(gaxt::Module    *parent,
                                           std::string_view name);
};

}  // namespace gaxm

#endif
