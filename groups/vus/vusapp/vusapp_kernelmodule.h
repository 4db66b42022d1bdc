#ifndef INCLUDED_VUSAPP_KERNELMODULE
#define INCLUDED_VUSAPP_KERNELMODULE

// The desktop members of the kernel module: what the terminal application
// adds, through the terminal environment's configurer, to the kernel of
// every script application after the kernel's shared members, so that
// scripts reach the desktop facilities.  Members, in this order (kind:
// O value object, C constructor, F function, V value; tag where it is not
// the member's name):
//   urlLoader                       O  vusa::UrlLoaderAdapter over the terminal
//                                      application's URL loader registry
//                                      (only with a registry and an object
//                                      factory)
//   kvoperf                         O  vusa::KvoPerfToolsUtil (tag
//                                      "KvoPerfToolsUtil")
//   setSpellcheckLanguages(names)   F  the web toolkit's spell checker
//   addToDictionary(word)           F    (the toolkit is loaded on first
//   addToAutoCorrect(word, repl.)   F     use; a failure to load is the
//   getDictionarySuggestions(word)  F     call's error)
//   systemMessages                  O  vusa::SystemMessageListener
//   Webview(delegate)               C  vusa::WebkitViewAdapter
//   DesktopWindow()                 C  vusa::WindowAdapter (tag "Webview")
//   win32                           O  vusa::Win32ApiAdapter over the
//                                      application's dispatcher
//   forceGC()                       F  EngineFunctions
//   restartGC(), stopGC()           F  the idle collection scheduler
//   serializeHeapSnapshot(path, title), deleteAllHeapSnapshots(),
//   startJsCpuProfiler(title), stopJsCpuProfilerToFile(title, data,
//   bottomUp, path), stopJsCpuProfilerAsData(title, data, bottomUp),
//   idleNotification([hint])        F  EngineFunctions
//   spawn(exe, args), respawn(args) F  process launch
//   collectV8HeapStatistics()       F  PerformanceUtil
//   getV8HeapStatistics()           F  zu3u::HeapUtil
//   getSystemMemoryStatistics()     F  MemoryStatistics
//   watchDirectory(local, remote, include, exclude),
//   stopDirectoryWatch(pid), syncDirectory(local, remote, include,
//   exclude), syncFile(local, remote)  F  vusu::FileSyncUtil
//   remoteQuintarHomePath           V  the remote home, computed once
//   openFileDialog(options, callback)  F  one shared vusa::OpenFileDialog
//                                      (tag "openFileDialog")
//   getDesktopGeometry()            F  vusu::MonitorUtil
//   Profiler                        O  zu3a::Profiler
//   getMemoryProfile(), snapshotMemoryProfile(),
//   serializeMemoryProfile()        F  MemoryStatistics
//   executableInfo                  V  {"currentExeName"[, "hv2ServiceUrl"]}
//   loggerData                      V  {"path", "logFileBase",
//                                       "consoleLogFile", "consoleLogFile2"}
//   screenShot                      O  vusa::ScreenShot over the terminal
//                                      application's blob-buffer factory
//                                      (the application's without one)
//   imageUtil                       O  vusa::ImageUtil over the same
//                                      blob-buffer factory
//   ProfilerCollection              C  zu3a::ProfilerCollection
//   TrayIcon                        C  vusa::TrayIcon
//   nativeAlgorithmResolver()       C  vusa::AlgorithmResolverAdapter over a
//                                      new resolver of the shared DLL
//                                      registry
//   jumplist                        O  vusa::JumpList over the shell's
//                                      destination list (only when it can
//                                      be created)
//   TaskbarList                     O  vusa::TaskbarList
//   getPropertyStoreForWindow(hwnd) C  vusa::PropertyStore (tag
//                                      "PropertyStore")
//   printToDebugStream(text)        F  the debugger output, unchanged
//   setLogFile(path), disableLogging()  F  the logger configurer
//   setMessagePumpLoadAlarm(window, load, reporting),
//   setEnableIdleGCBeforeTimer(on)  F  the main event loop
//   obfuscateLogMessage(text), deobfuscateLogMessage(line)  F
//   KeyboardQueue()                 F  a new wrapper of a process queue
//                                      (tag "KeyboardQueue")
//   SharedKeyboardQueue(name)       F  a wrapper of a shared-memory queue
//                                      (tag "KeyboardQueue")
//   setKeyboardQueue([queue]), isKeyboardQueueInstalled(queue)  F
//   keyboardQueueUtil               O  vusa::KeyboardQueueUtil (the module
//                                      allocator)
//   winshell                        O  vusa::Shell
//   winwts                          O  vusa::WTS
//   DllRegistry                     O  vusa::DllRegistryAdapter over the
//                                      terminal application's DLL registry
// The members of the other desktop adapters take their places in this
// order as their classes arrive.
//
// Allocation: the module allocator is the application's, or with tagged
// accounting its allocator "kernel(vusapp::TerminalApplication)"; each
// value object and constructor gets that allocator's allocator for its
// tag, and so do the two keyboard-queue factories.  The values are
// computed once, when added.  A failed definition leaves its name
// undefined and the others are still added; an exception while a member
// is made leaves the registration with the members before it in place.
//
// Keyboard queues: both factories wrap a `vaji::Queue` (the in-process
// `vajque::Queue`, or the `vajshm::Queue` of the named regions) as a
// `zuki::ObjectWrapper<vaji::Queue>`, so that the one installing function
// takes either.  "setKeyboardQueue" with a wrapper makes the main loop
// offer its key messages to that queue (sharing it); with no argument (or
// null) it removes the installed queue.  "isKeyboardQueueInstalled" tells
// whether the given wrapper's queue is the installed one.
//
// Thread safety: the script thread.
//
//   terminalEnvironment->setConfigurer([&app](gaxm::ScriptApplication *a) {
//       app.registerModules(a);
//   });

#include <memory>
#include <string>
#include <string_view>

namespace gaxm {
class ScriptApplication;
}
namespace gaxt {
class Module;
}
namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}
namespace vaji {
class Queue;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class Engine;
}

namespace vusapp {

class MainEventLoop;
class TerminalApplication;

struct KernelModule {
    static constexpr char k_MODULE_TAG[] = "kernel(vusapp::TerminalApplication)";

    // What the registration uses of the application being defined.
    struct Definition {
        zukp::Engine            *engine            = nullptr;
        gaxt::Module            *module            = nullptr;
        mefp::EventDispatcher   *eventDispatcher   = nullptr;
        kuwb::BlobBufferFactory *blobBufferFactory = nullptr;
        kyrma::Allocator        *allocator         = nullptr;
        zuki::ObjectFactory     *objectFactory     = nullptr;  // makes script blobs
    };

    // The definition context of `application`.
    static Definition definitionOf(gaxm::ScriptApplication *application);

    // Adds the members (see above) to `definition`'s module.
    static void registerModules(TerminalApplication *terminal, const Definition &definition);
    static void registerModules(TerminalApplication     *terminal,
                                gaxm::ScriptApplication *application);

    // ---- The natives of the members

    // The leaf of the executable behind `linkPath` ("/proc/self/exe") in
    // `*name`; on failure empty and ERROR "Could not load process path,
    // reason: <errno>" or "Could not parse process file path, reason:
    // <code>".
    static void currentExeName(std::string *name, const char *linkPath = "/proc/self/exe");

    // "executableInfo": {"currentExeName", "hv2ServiceUrl" (when not empty)}.
    static void executableInfo(kemd::ManagedDatum *result, std::string_view hv2ServiceUrl);

    // "loggerData": the logger configurer's directory, file base and two
    // console files (empty texts without a configurer).
    static void loggerData(kemd::ManagedDatum *result);

    // The obfuscated line of `text` / the text of the obfuscated `line`
    // as a string in `*result`, which is returned; an error datum when the
    // line does not decode.
    static kemd::Datum obfuscateLogMessage(kemd::ManagedDatum *result, std::string_view text);
    static kemd::Datum deobfuscateLogMessage(kemd::ManagedDatum *result, std::string_view line);

    // "printToDebugStream": `text` to the debugger output, unchanged.
    static void printToDebugStream(std::string_view text);

    // Installs `queue` in `loop` (null: removes the installed one).
    static void setKeyboardQueue(MainEventLoop *loop, std::shared_ptr<vaji::Queue> queue);

    // Whether `queue` is the one installed in `loop`.
    static bool isKeyboardQueueInstalled(MainEventLoop *loop, const vaji::Queue *queue);
};

}  // namespace vusapp

#endif
