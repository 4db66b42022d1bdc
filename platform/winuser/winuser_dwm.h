#ifndef INCLUDED_WINUSER_DWM
#define INCLUDED_WINUSER_DWM

// The desktop window manager of the window layer: the fifteen functions of
// "dwmapi.dll", exported by its pseudo-module (winbase_module.h; callers
// look them up by name, see winbase_dwmtypes.h), over this layer's
// windows.  Composition is on unless `winuser::DwmTestHook` turns it off;
// nothing is drawn: each call is checked and recorded.
//
// - A window argument that is not a window: `E_HANDLE` (last error
//   `ERROR_INVALID_WINDOW_HANDLE`).  With composition off the blur, frame,
//   flush and thumbnail calls give `DWM_E_COMPOSITIONDISABLED`.
// - Window attributes: `DWMWA_NCRENDERING_ENABLED` reads whether
//   composition is on; `DWMWA_EXTENDED_FRAME_BOUNDS` the window rectangle;
//   `DWMWA_CAPTION_BUTTON_BOUNDS` the top-right 138 x 23 of the window (in
//   window coordinates); `DWMWA_CLOAK` the value set, `DWMWA_CLOAKED` 1
//   (`DWM_CLOAKED_APP`) while the window is cloaked.  Attributes 2 to 15 are
//   settable (4 bytes each), 1 is not.  A size that does not fit, or an
//   attribute outside these: `E_INVALIDARG`.
// - Thumbnails are records (0x7000, 0x7004, ...) of a destination and a
//   source window and their last properties; the source size is the source
//   window's size.  An unknown thumbnail: `E_INVALIDARG`.
// - `DwmDefWindowProc` handles nothing: FALSE with a result of 0.
// - `DwmGetColorizationColor` answers the hook's colour (0xC43A6EA5, not
//   opaque, unless set).
// Failing calls also set the thread's last error (`ERROR_INVALID_PARAMETER`
// for `E_INVALIDARG`, `ERROR_NOT_SUPPORTED` with composition off), since
// callers report that.
//
// Thread safety: any thread.
//
//   winuser::DwmTestHook::setCompositionEnabled(false);
//   winuser::DwmTestHook::failNext("DwmFlush", E_FAIL, ERROR_GEN_FAILURE);

#include <winuser_types.h>

#include <winbase_dwmtypes.h>
#include <winbase_types.h>

#include <string>
#include <vector>

namespace winuser {

struct DwmTestHook {
    // One recorded call that sets something.
    struct Call {
        std::string name;       // the function
        HWND        window;     // its window (the destination of a thumbnail)
        DWORD       flags;      // flags, or the attribute number
        INT         value;      // the enable flag, the attribute value, ...
        RECT        rect;       // margins as {left, top, right, bottom}, a rectangle
        HANDLE      handle;     // the region, bitmap or thumbnail
        POINT       point;      // the live preview's offset ({0, 0} without one)
        bool        hasPoint;
        DWM_THUMBNAIL_PROPERTIES thumbnail;  // `DwmUpdateThumbnailProperties`
    };

    // Composition on (the default) or off.
    static void setCompositionEnabled(bool enabled);

    // The colour `DwmGetColorizationColor` answers.
    static void setColorization(DWORD color, BOOL opaque);

    // Makes the next call of the function `name` fail with `result`,
    // setting the last error to `lastError`.
    static void failNext(const std::string &name, HRESULT result, DWORD lastError);

    // The recorded calls, oldest first.
    static std::vector<Call> calls();

    // The number of live thumbnails.
    static int thumbnailCount();

    // Composition on, the default colour, no failures, records,
    // attributes or thumbnails.
    static void reset();
};

}  // namespace winuser

#endif
