#include <vusm_dllapiutil.h>

#include <winbase_module.h>

namespace vusm {

std::optional<DllApiUtil::LoadLibraryFunction> &DllApiUtil::loadLibrarySlot()
{
    static std::optional<LoadLibraryFunction> s_slot;
    return s_slot;
}

std::optional<DllApiUtil::GetProcAddressFunction> &DllApiUtil::getProcAddressSlot()
{
    static std::optional<GetProcAddressFunction> s_slot;
    return s_slot;
}

std::optional<DllApiUtil::FreeLibraryFunction> &DllApiUtil::freeLibrarySlot()
{
    static std::optional<FreeLibraryFunction> s_slot;
    return s_slot;
}

HMODULE DllApiUtil::loadLibrary(const char *fileName)
{
    const std::optional<LoadLibraryFunction> &slot = loadLibrarySlot();
    return slot ? (*slot)(fileName) : LoadLibraryA(fileName);
}

FARPROC DllApiUtil::getProcAddress(HMODULE module, const char *procedureName)
{
    const std::optional<GetProcAddressFunction> &slot = getProcAddressSlot();
    return slot ? (*slot)(module, procedureName) : GetProcAddress(module, procedureName);
}

bool DllApiUtil::freeLibrary(HMODULE module)
{
    const std::optional<FreeLibraryFunction> &slot = freeLibrarySlot();
    return slot ? (*slot)(module) : FreeLibrary(module) != FALSE;
}

}  // namespace vusm
