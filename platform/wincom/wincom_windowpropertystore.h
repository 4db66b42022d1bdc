#ifndef INCLUDED_WINCOM_WINDOWPROPERTYSTORE
#define INCLUDED_WINCOM_WINDOWPROPERTYSTORE

// The shell property stores of top-level windows: "shell32.dll" exports
// `SHGetPropertyStoreForWindow` (looked up by name, as on the systems that
// have it), which gives an `IPropertyStore` over the window's properties.
// The properties are kept in memory per window, for the life of the
// process; every store of one window shares them.  A window that does not
// exist fails with HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), an
// interface other than `IPropertyStore` with E_NOINTERFACE.
//
// Test hook: the next `SHGetPropertyStoreForWindow` can be made to fail,
// and the calls of the stores are journaled ("SetValue", "Commit", ...).
//
// Thread safety: every function may be called from any thread.
//
//   typedef HRESULT (*Fn)(HWND, REFIID, void **);
//   auto get = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleA("shell32.dll"),
//                                                  "SHGetPropertyStoreForWindow"));
//   IPropertyStore *store = nullptr;
//   get(hwnd, IID_IPropertyStore, reinterpret_cast<void **>(&store));

#include <wincom_propvariant.h>

#include <winuser_types.h>

#include <string>
#include <vector>

namespace wincom {

// The export itself (what the pseudo-module hands out).
HRESULT getPropertyStoreForWindow(HWND hwnd, REFIID riid, void **ppv);

struct WindowPropertyStoreTestHook {
    // The next lookup fails with `result`.
    static void failNext(HRESULT result);

    // The store calls made since the last `reset`, by name, in order.
    static std::vector<std::string> journal();

    // A copy of `window`'s property `key` (VT_EMPTY when it has none).
    static void valueOf(PROPVARIANT *value, HWND window, const PROPERTYKEY &key);

    // Clears the failure, the journal and every window's properties.
    static void reset();
};

}  // namespace wincom

#endif
