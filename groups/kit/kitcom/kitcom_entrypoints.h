#ifndef INCLUDED_KITCOM_ENTRYPOINTS
#define INCLUDED_KITCOM_ENTRYPOINTS

// The web toolkit library's entry points ("kvovyt.dll", with its ICU data
// library "icudt.dll"), their names and types, and the system manager that
// may stand in for them.  The entry points are C functions looked up by
// name; every object crosses as a COM interface whose operations sit in the
// slots the toolkit numbers them (0 to 2 being `IUnknown`'s) and return an
// HRESULT.
//
//   auto create = reinterpret_cast<kitcom::CreateHostedWebViewFn>(
//                     GetProcAddress(toolkit, kitcom::k_CREATE_HOSTED_WEB_VIEW));
//   kitcom::IHostedWebView *view = nullptr;
//   create(host, frameClient, &view);

#include <kitcom_asyncurlloader.h>
#include <kitcom_host.h>
#include <kitcom_logger.h>
#include <kitcom_view.h>
#include <kitcom_webframeclient.h>

#include <wincom_bstr.h>
#include <wincom_unknown.h>

#include <cstddef>

namespace kitcom {

// {5A0E7C09-3B6D-4C2E-9F41-7D2A8C6E1B01} (this system's choice)
inline constexpr IID IID_ISystemManager = {
    0x5A0E7C09, 0x3B6D, 0x4C2E, {0x9F, 0x41, 0x7D, 0x2A, 0x8C, 0x6E, 0x1B, 0x01}};

// Stands in for every entry point but `KVOPreUnload` when
// `Kvowkp_GetSystemManager` gives one.
struct ISystemManager : IUnknown {
    virtual HRESULT createHostedWebView(IHost *host, IWebFrameClient *client, int zero,
                                        IHostedWebView **view)              = 0;  // 3
    virtual HRESULT createScriptContext(void **context)                     = 0;  // 4
    virtual HRESULT heapStatistics(std::size_t *used, std::size_t *total)   = 0;  // 5
    virtual HRESULT setDefaultFontSettings(const WCHAR *family, int size)   = 0;  // 6
    virtual HRESULT setAsyncUrlLoader(IAsyncUrlLoader3 *loader)             = 0;  // 7
    virtual HRESULT setLogger(ILogger *logger)                              = 0;  // 8
    virtual HRESULT forceGC()                                               = 0;  // 9
    virtual HRESULT evictResourcesFromMemoryCache()                         = 0;  // 10
    virtual HRESULT setInspectorBaseURL(const WCHAR *url)                   = 0;  // 11

  protected:
    ~ISystemManager() = default;
};

inline const IID &comInterfaceId(const ISystemManager *) { return IID_ISystemManager; }

// Required entry points.
typedef HRESULT (*CreateHostedWebViewFn)(IHost *, IWebFrameClient *, IHostedWebView **);
typedef HRESULT (*CreateScriptContextFn)(void **);
typedef HRESULT (*GetHeapStatisticsFn)(std::size_t *, std::size_t *);
typedef HRESULT (*SetAsyncUrlLoaderFn)(IAsyncUrlLoader3 *);
typedef HRESULT (*SetLoggerFn)(ILogger *);
typedef HRESULT (*SetInspectorBaseURLFn)(const WCHAR *);
typedef HRESULT (*SetDefaultFontSettingsFn)(const WCHAR *, int);
typedef void (*PreUnloadFn)();

// Optional entry points (looked up, never called by the host).
typedef void (*ForceGCFn)();
typedef void (*ForceGCExFn)(int);
typedef const char *(*GetVersionStringFn)();
typedef void (*EvictResourcesFromMemoryCacheFn)();
typedef HRESULT (*OptionalOneTimeInitFn)();
typedef BOOL (*IsInitialisedFn)();
typedef BSTR (*GetVersionStringBstrFn)();
typedef void (*SetChromePumpModeFn)(int);

// The manager: (0, address of the manager).
typedef HRESULT (*GetSystemManagerFn)(int, ISystemManager **);

inline constexpr char k_CREATE_HOSTED_WEB_VIEW[]          = "Kvowkp_CreateHostedWebView";
inline constexpr char k_CREATE_SCRIPT_CONTEXT[]           = "Kvowkp_CreateScriptContext";
inline constexpr char k_FORCE_GC[]                        = "Kvowkp_ForceGC";
inline constexpr char k_FORCE_GC_EX[]                     = "Kvowkp_ForceGCEx";
inline constexpr char k_GET_HEAP_STATISTICS[]             = "Kvowkp_GetHeapStatistics";
inline constexpr char k_GET_VERSION_STRING[]              = "Kvowkp_GetVersionString";
inline constexpr char k_PRE_UNLOAD[]                      = "KVOPreUnload";
inline constexpr char k_SET_ASYNC_URL_LOADER[]            = "Kvowkp_SetAsyncUrlLoader";
inline constexpr char k_EVICT_RESOURCES_FROM_MEMORY_CACHE[] = "Kvowkp_EvictResourcesFromMemoryCache";
inline constexpr char k_SET_DEFAULT_FONT_SETTINGS[]       = "Kvowkp_SetDefaultFontSettings";
inline constexpr char k_SET_LOGGER[]                      = "Kvowkp_SetLogger";
inline constexpr char k_SET_INSPECTOR_BASE_URL[]          = "Kvowkp_SetInspectorBaseURL";
inline constexpr char k_OPTIONAL_ONE_TIME_INIT[]          = "Kvowkp_OptionalOneTimeInit";
inline constexpr char k_IS_INITIALISED[]                  = "Kvowkp_IsInitialised";
inline constexpr char k_GET_VERSION_STRING_BSTR[]         = "Kvowkp_GetVersionStringBstr";
inline constexpr char k_SET_CHROME_PUMP_MODE[]            = "Kvowkp_SetChromePumpMode";
inline constexpr char k_GET_SYSTEM_MANAGER[]              = "Kvowkp_GetSystemManager";

// The library files, by the names the loader gives them.
inline constexpr char k_TOOLKIT_LIBRARY[] = "kvovyt.dll";
inline constexpr char k_ICU_LIBRARY[]     = "icudt.dll";

// The required entry points in the order the loader checks them, then the
// pre-unload call; and the eight optional ones.
inline constexpr const char *k_REQUIRED_ENTRY_POINTS[] = {
    k_CREATE_HOSTED_WEB_VIEW, k_CREATE_SCRIPT_CONTEXT, k_GET_HEAP_STATISTICS,
    k_SET_ASYNC_URL_LOADER,   k_SET_LOGGER,            k_SET_INSPECTOR_BASE_URL,
    k_SET_DEFAULT_FONT_SETTINGS, k_PRE_UNLOAD};
inline constexpr const char *k_OPTIONAL_ENTRY_POINTS[] = {
    k_FORCE_GC,               k_FORCE_GC_EX,           k_GET_VERSION_STRING,
    k_EVICT_RESOURCES_FROM_MEMORY_CACHE, k_OPTIONAL_ONE_TIME_INIT, k_IS_INITIALISED,
    k_GET_VERSION_STRING_BSTR, k_SET_CHROME_PUMP_MODE};

}  // namespace kitcom

#endif
