#ifndef INCLUDED_KITHELP_TOOLKITLIBRARY
#define INCLUDED_KITHELP_TOOLKITLIBRARY

// Binds the web toolkit library at run time: loads "icudt.dll", then
// "kvovyt.dll", resolves the toolkit's entry points (or takes the system
// manager that stands in for them) and unloads in reverse.  A process-wide
// count of the live objects makes the last one call `KVOPreUnload` before
// the library goes.
//
// Loading fails with a `std::runtime_error` whose text is "invalid module"
// (no toolkit library), "couldn't GetProcAddress() " followed by the first
// missing required entry point, or "couldn't LoadLibrary() icudt.dll" (the
// toolkit loaded but its ICU data library did not).  A failure frees what
// was loaded and releases the manager before the exception leaves; the
// count is not changed and `KVOPreUnload` is not called.
//
// Thread safety: the script thread only; the count has no lock.
//
//   kithelp::ToolkitLibrary library;                  // may throw
//   if (kitcom::ISystemManager *manager = library.manager()) {
//       manager->setLogger(logger);
//   } else {
//       library.entryPoints().setLogger(logger);
//   }

#include <kitcom_entrypoints.h>

#include <winbase_types.h>

#include <string>

namespace kithelp {

class ToolkitLibrary {
  public:
    // The entry points, each null until resolved.
    struct EntryPoints {
        kitcom::CreateHostedWebViewFn           createHostedWebView           = nullptr;
        kitcom::CreateScriptContextFn           createScriptContext           = nullptr;
        kitcom::ForceGCFn                       forceGC                       = nullptr;
        kitcom::ForceGCExFn                     forceGCEx                     = nullptr;
        kitcom::GetHeapStatisticsFn             getHeapStatistics             = nullptr;
        kitcom::GetVersionStringFn              getVersionString              = nullptr;
        kitcom::PreUnloadFn                     preUnload                     = nullptr;
        kitcom::SetAsyncUrlLoaderFn             setAsyncUrlLoader             = nullptr;
        kitcom::EvictResourcesFromMemoryCacheFn evictResourcesFromMemoryCache = nullptr;
        kitcom::SetDefaultFontSettingsFn        setDefaultFontSettings        = nullptr;
        kitcom::SetLoggerFn                     setLogger                     = nullptr;
        kitcom::SetInspectorBaseURLFn           setInspectorBaseURL           = nullptr;
        kitcom::OptionalOneTimeInitFn           optionalOneTimeInit           = nullptr;
        kitcom::IsInitialisedFn                 isInitialised                 = nullptr;
        kitcom::GetVersionStringBstrFn          getVersionStringBstr          = nullptr;
        kitcom::SetChromePumpModeFn             setChromePumpMode             = nullptr;
        kitcom::GetSystemManagerFn              getSystemManager              = nullptr;
    };

    // Loads the two libraries by their plain names, or from `directory`
    // when one is given (tests), resolves and counts one more live
    // library.  Throws as described above.
    explicit ToolkitLibrary(const char *directory = nullptr);

    ToolkitLibrary(const ToolkitLibrary &)            = delete;
    ToolkitLibrary &operator=(const ToolkitLibrary &) = delete;

    // `unload`.
    ~ToolkitLibrary();

    // Clears the table and the manager and fills them from `module`:
    // the manager when `Kvowkp_GetSystemManager` gives one (then only
    // `KVOPreUnload` is looked up), else every entry point.  Throws
    // "invalid module" for a null module, "couldn't GetProcAddress() " +
    // name for the first missing required one.
    void resolveExports(HMODULE module);

    const EntryPoints &entryPoints() const { return d_entryPoints; }

    // The system manager, or null (no reference for the caller).
    kitcom::ISystemManager *manager() const { return d_manager_p; }

    HMODULE icuModule() const { return d_icuModule; }
    HMODULE toolkitModule() const { return d_toolkitModule; }

    // The number of live objects.
    static int loadCount();

  private:
    // Counts one less live library (calling `KVOPreUnload` for the last),
    // releases the manager and frees both modules.
    void unload();

    // Releases the manager and frees the modules, without counting.
    void release();

    HMODULE                 d_icuModule;
    HMODULE                 d_toolkitModule;
    EntryPoints             d_entryPoints;
    kitcom::ISystemManager *d_manager_p;
};

}  // namespace kithelp

#endif
