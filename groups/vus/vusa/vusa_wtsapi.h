#ifndef INCLUDED_VUSA_WTSAPI
#define INCLUDED_VUSA_WTSAPI

// The two session-notification entry points of "wtsapi32.dll", looked up
// by name once per holder.  Each desktop component that registers windows
// for session changes keeps its own holder (and logs its failures under
// its own category): `load` runs only on its first call:
// 1. `GetVersionExW` (276 bytes); unless the platform is NT with a major
//    version above 5 the entry points stay null and there is nothing to
//    report;
// 2. `LoadLibraryA`; a failure leaves them null and reports "Unable to load
//    wtsapi32.dll on a Vista or higher OS " and the last-error code;
// 3. `GetProcAddress` of both names; either missing sets both to null and
//    reports "Could not find the correct entry points in wtsapi32.dll " and
//    the last-error code.
// The library is never freed.
//
// Thread safety: none; the script thread loads and calls.
//
//   static vusa::WtsApi api;
//   std::string failure;
//   if (api.load(&failure) != 0) { KIVL_LOGF_ERROR("%s", failure.c_str()); }
//   if (api.registerFn) api.registerFn(hwnd, NOTIFY_FOR_THIS_SESSION);

#include <winbase_types.h>
#include <winuser_types.h>

#include <string>

namespace vusa {

struct WtsApi {
    typedef BOOL (*RegisterFn)(HWND, DWORD);
    typedef BOOL (*UnregisterFn)(HWND);

    RegisterFn   registerFn   = nullptr;
    UnregisterFn unregisterFn = nullptr;
    bool         attempted    = false;

    // The first call loads from `library` (see above): 0, or -1 with the
    // text to log in `*failure`; later calls do nothing and return 0.
    int load(std::string *failure, const char *library = "wtsapi32.dll");

    // Forgets the load, so that the next `load` runs again (for tests).
    void reset() { *this = WtsApi(); }
};

}  // namespace vusa

#endif
