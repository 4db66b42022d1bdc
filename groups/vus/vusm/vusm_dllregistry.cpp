#include <vusm_dllregistry.h>

#include <vusm_dllapiutil.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.DLLREGISTRY");

HMODULE asModule(mefp::DynamicLibraryHandle *handle)
{
    return reinterpret_cast<HMODULE>(handle);
}

}  // close unnamed namespace

// ---------------------------------------------------------------------------
// DllRegistry::DllHandleDeleter

DllRegistry::DllHandleDeleter::DllHandleDeleter(std::function<void()> preUnload,
                                                std::string           name,
                                                DllRegistry          *registry)
: d_preUnload(std::move(preUnload))
, d_name(std::move(name))
, d_registry_p(registry)
{}

void DllRegistry::DllHandleDeleter::operator()(mefp::DynamicLibraryHandle *module)
{
    KIVL_LOG_INFO << "Unloading DLL: " << d_name;
    if (d_preUnload) {
        std::function<void()> preUnload = std::move(d_preUnload);
        d_preUnload                     = nullptr;
        preUnload();
    }
    DllApiUtil::freeLibrary(asModule(module));  // nothing to do on failure
    if (d_registry_p) {
        d_registry_p->forget(d_name);
    }
}

// ---------------------------------------------------------------------------
// DllRegistry

DllRegistry::DllRegistry(const Registration *registrations,
                         int                 count,
                         kyrma::Allocator   *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_loadedHandles(d_allocator_p)
, d_registrations(d_allocator_p)
{
    for (int i = 0; i < count; ++i) {
        const char *procedure = registrations[i].preUnloadProcedure;
        d_registrations.insert_or_assign(std::pmr::string(registrations[i].name, d_allocator_p),
                                         std::pmr::string(procedure ? procedure : "",
                                                          d_allocator_p));
    }
}

DllRegistry::~DllRegistry()
{
    for (auto &entry : d_loadedHandles) {
        if (Load load = entry.second.lock()) {
            std::get_deleter<DllHandleDeleter>(load)->detach();
        }
    }
}

bool DllRegistry::isBareName(std::string_view name)
{
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos
           && name.find("..") == name.npos;
}

void DllRegistry::registerDll(std::string_view name, std::string_view preUnloadProcedure)
{
    if (!isBareName(name)) {
        KIVL_LOG_WARN << "registerDll: refused '" << name
                      << "': only a bare library file name may be registered.";
        return;
    }
    d_registrations.insert_or_assign(std::pmr::string(name, d_allocator_p),
                                     std::pmr::string(preUnloadProcedure, d_allocator_p));
}

void DllRegistry::unregisterDll(std::string_view name)
{
    const auto it = d_registrations.find(name);
    if (it != d_registrations.end()) {
        d_registrations.erase(it);
    }
}

kyrma::ManagedPtr<mefp::DynamicLibraryHandle> DllRegistry::acquireHandle(std::string_view name,
                                                                         kyrma::Allocator *)
{
    Load handle;
    const auto loaded = d_loadedHandles.find(name);
    if (loaded != d_loadedHandles.end()) {
        handle = loaded->second.lock();
    }
    else {
        const auto registered = d_registrations.find(name);
        if (registered == d_registrations.end()) {
            KIVL_LOG_WARN << "acquireHandle: " << name << " is not registered.";
            return nullptr;
        }
        handle = load(name, registered->second);
    }
    return kyrma::SharedPtrUtil::toManaged(handle, d_allocator_p);
}

DllRegistry::Load DllRegistry::load(std::string_view name, const std::pmr::string &procedureName)
{
    KIVL_LOG_INFO << "Loading DLL: " << name;
    const std::string fileName(name);
    HMODULE           module = DllApiUtil::loadLibrary(fileName.c_str());
    if (!module) {
        KIVL_LOG_ERROR << "Failed to load DLL: " << name;
        return nullptr;
    }
    std::function<void()> preUnload;
    if (!procedureName.empty()) {
        if (FARPROC procedure = DllApiUtil::getProcAddress(module, procedureName.c_str())) {
            preUnload = reinterpret_cast<void (*)()>(procedure);
        }
    }
    Load handle(reinterpret_cast<mefp::DynamicLibraryHandle *>(module),
                DllHandleDeleter(std::move(preUnload), fileName, this));
    d_loadedHandles.insert_or_assign(std::pmr::string(name, d_allocator_p), WeakLoad(handle));
    return handle;
}

void DllRegistry::forget(const std::string &name)
{
    const auto it = d_loadedHandles.find(std::string_view(name));
    if (it != d_loadedHandles.end() && it->second.expired()) {
        d_loadedHandles.erase(it);
    }
}

HMODULE DllRegistry::moduleOf(const kyrma::ManagedPtr<mefp::DynamicLibraryHandle> &handle)
{
    return asModule(handle.get());
}

bool DllRegistry::isLoaded(std::string_view name) const
{
    const auto it = d_loadedHandles.find(name);
    return it != d_loadedHandles.end() && !it->second.expired();
}

}  // namespace vusm
