/*
 * Resolves the two session functions at run time, leaving the pointers either both set or both
 * null. Callers must test a pointer, not the result of `load`: 0 also comes back on older systems
 * and on a call that follows a failed one.
 */
#include <vusa_wtsapi.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_system.h>

namespace vusa {

int WtsApi::load(std::string *failure, const char *library)
{
    if (attempted) {
        return 0;
    }
    // Set before anything can fail, so a failure is reported once and not retried.
    attempted = true;
    OSVERSIONINFOW version      = {};
    // `GetVersionExW` fails unless the size is filled in.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT
        || version.dwMajorVersion <= 5) {
        return 0;  // the session functions came with later versions
    }
    HMODULE module = LoadLibraryA(library);
    if (!module) {
        *failure = "Unable to load wtsapi32.dll on a Vista or higher OS "
                   + std::to_string(GetLastError());
        return -1;
    }
    registerFn = reinterpret_cast<RegisterFn>(
        GetProcAddress(module, "WTSRegisterSessionNotification"));
    unregisterFn = reinterpret_cast<UnregisterFn>(
        GetProcAddress(module, "WTSUnRegisterSessionNotification"));
    if (!registerFn || !unregisterFn) {
        *failure = "Could not find the correct entry points in wtsapi32.dll "
                   + std::to_string(GetLastError());
        registerFn   = nullptr;
        unregisterFn = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace vusa
