#include <kithelp_toolkitresource.h>

#include <kitcom_entrypoints.h>

#include <winbase_module.h>

#include <cstring>

namespace kithelp {
namespace {

HMODULE s_toolkit = nullptr;

}  // close unnamed namespace

bool ToolkitResource::open()
{
    if (!s_toolkit) {
        s_toolkit = LoadLibraryA(kitcom::k_TOOLKIT_LIBRARY);
    }
    return s_toolkit != nullptr;
}

void ToolkitResource::close()
{
    if (s_toolkit) {
        FreeLibrary(s_toolkit);
        s_toolkit = nullptr;
    }
}

bool ToolkitResource::isOpen()
{
    return s_toolkit != nullptr;
}

int readToolkitResource(const char *name, std::vector<char> *bytes)
{
    if (!s_toolkit || !name) {
        return -1;
    }
    HRSRC found = FindResourceA(s_toolkit, name, RT_RCDATA);
    if (!found) {
        return -1;
    }
    HGLOBAL loaded = LoadResource(s_toolkit, found);
    if (!loaded) {
        return -2;
    }
    const void *data = LockResource(loaded);
    if (!data) {
        return -3;
    }
    const DWORD size = SizeofResource(s_toolkit, found);
    bytes->resize(size);
    if (size) {
        std::memcpy(bytes->data(), data, size);
    }
    return 0;
}

}  // namespace kithelp
