#include <kithelp_toolkitlibrary.h>

#include <winbase_module.h>

#include <stdexcept>
#include <string>

namespace kithelp {
namespace {

int s_loadCount = 0;

std::string pathOf(const char *directory, const char *name)
{
    return directory ? std::string(directory) + "/" + name : std::string(name);
}

template <class FUNCTION>
void lookUp(FUNCTION *slot, HMODULE module, const char *name)
{
    *slot = reinterpret_cast<FUNCTION>(GetProcAddress(module, name));
}

[[noreturn]] void missing(const char *name)
{
    throw std::runtime_error(std::string("couldn't GetProcAddress() ") + name);
}

}  // close unnamed namespace

ToolkitLibrary::ToolkitLibrary(const char *directory)
: d_icuModule(nullptr)
, d_toolkitModule(nullptr)
, d_manager_p(nullptr)
{
    d_icuModule     = LoadLibraryA(pathOf(directory, kitcom::k_ICU_LIBRARY).c_str());
    d_toolkitModule = LoadLibraryA(pathOf(directory, kitcom::k_TOOLKIT_LIBRARY).c_str());
    try {
        resolveExports(d_toolkitModule);
        if (!d_icuModule) {
            throw std::runtime_error(std::string("couldn't LoadLibrary() ") + kitcom::k_ICU_LIBRARY);
        }
    }
    catch (...) {
        release();
        throw;
    }
    ++s_loadCount;
}

ToolkitLibrary::~ToolkitLibrary()
{
    unload();
}

void ToolkitLibrary::resolveExports(HMODULE module)
{
    d_entryPoints = EntryPoints();
    if (kitcom::ISystemManager *held = d_manager_p) {
        d_manager_p = nullptr;
        held->Release();
    }
    if (!module) {
        throw std::runtime_error("invalid module");
    }
    EntryPoints &e = d_entryPoints;
    lookUp(&e.getSystemManager, module, kitcom::k_GET_SYSTEM_MANAGER);
    if (e.getSystemManager) {
        e.getSystemManager(0, &d_manager_p);
    }
    if (d_manager_p) {
        lookUp(&e.preUnload, module, kitcom::k_PRE_UNLOAD);
        if (!e.preUnload) {
            missing(kitcom::k_PRE_UNLOAD);
        }
        return;
    }
    lookUp(&e.createHostedWebView, module, kitcom::k_CREATE_HOSTED_WEB_VIEW);
    lookUp(&e.createScriptContext, module, kitcom::k_CREATE_SCRIPT_CONTEXT);
    lookUp(&e.forceGC, module, kitcom::k_FORCE_GC);
    lookUp(&e.forceGCEx, module, kitcom::k_FORCE_GC_EX);
    lookUp(&e.getHeapStatistics, module, kitcom::k_GET_HEAP_STATISTICS);
    lookUp(&e.getVersionString, module, kitcom::k_GET_VERSION_STRING);
    lookUp(&e.setAsyncUrlLoader, module, kitcom::k_SET_ASYNC_URL_LOADER);
    lookUp(&e.evictResourcesFromMemoryCache, module, kitcom::k_EVICT_RESOURCES_FROM_MEMORY_CACHE);
    lookUp(&e.setDefaultFontSettings, module, kitcom::k_SET_DEFAULT_FONT_SETTINGS);
    lookUp(&e.setLogger, module, kitcom::k_SET_LOGGER);
    lookUp(&e.setInspectorBaseURL, module, kitcom::k_SET_INSPECTOR_BASE_URL);
    lookUp(&e.optionalOneTimeInit, module, kitcom::k_OPTIONAL_ONE_TIME_INIT);
    lookUp(&e.isInitialised, module, kitcom::k_IS_INITIALISED);
    lookUp(&e.getVersionStringBstr, module, kitcom::k_GET_VERSION_STRING_BSTR);
    lookUp(&e.setChromePumpMode, module, kitcom::k_SET_CHROME_PUMP_MODE);

    const std::pair<bool, const char *> required[] = {
        {e.createHostedWebView != nullptr, kitcom::k_CREATE_HOSTED_WEB_VIEW},
        {e.createScriptContext != nullptr, kitcom::k_CREATE_SCRIPT_CONTEXT},
        {e.getHeapStatistics != nullptr, kitcom::k_GET_HEAP_STATISTICS},
        {e.setAsyncUrlLoader != nullptr, kitcom::k_SET_ASYNC_URL_LOADER},
        {e.setLogger != nullptr, kitcom::k_SET_LOGGER},
        {e.setInspectorBaseURL != nullptr, kitcom::k_SET_INSPECTOR_BASE_URL},
        {e.setDefaultFontSettings != nullptr, kitcom::k_SET_DEFAULT_FONT_SETTINGS},
    };
    for (const auto &[found, name] : required) {
        if (!found) {
            missing(name);
        }
    }
    lookUp(&e.preUnload, module, kitcom::k_PRE_UNLOAD);
    if (!e.preUnload) {
        missing(kitcom::k_PRE_UNLOAD);
    }
}

int ToolkitLibrary::loadCount()
{
    return s_loadCount;
}

void ToolkitLibrary::unload()
{
    if (--s_loadCount == 0 && d_entryPoints.preUnload) {
        d_entryPoints.preUnload();
    }
    release();
}

void ToolkitLibrary::release()
{
    if (kitcom::ISystemManager *held = d_manager_p) {
        d_manager_p = nullptr;
        held->Release();
    }
    if (d_toolkitModule) {
        FreeLibrary(d_toolkitModule);
        d_toolkitModule = nullptr;
    }
    if (d_icuModule) {
        FreeLibrary(d_icuModule);
        d_icuModule = nullptr;
    }
}

}  // namespace kithelp
