#ifndef INCLUDED_VUSU_HIDDENWINDOWUTIL
#define INCLUDED_VUSU_HIDDENWINDOWUTIL

// The process-wide hidden window: an invisible pop-up that parents windows
// which must exist but not show (web views without a parent, a web view
// whose desktop window went away).  Its class is registered once; the
// window is made on first request and never shown or destroyed.
//
// Thread safety: the script thread only (no lock: only it asks).
//
//   HWND parent = vusu::HiddenWindowUtil::getHiddenWindow();   // NULL if it could not be made
//   CreateWindowExW(0, cls, u"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);

#include <winbase_types.h>

namespace vusu {

struct HiddenWindowUtil {
    // Registers the class "vus-HiddenWindow" on the first successful call
    // (a failed registration is tried again next time) and returns its
    // name.
    static const WCHAR *registerClass();

    // The hidden window, made on the first call that succeeds; NULL when it
    // cannot be made (the next call tries again).
    static HWND getHiddenWindow();
};

}  // namespace vusu

#endif
