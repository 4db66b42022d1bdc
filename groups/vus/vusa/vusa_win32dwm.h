#ifndef INCLUDED_VUSA_WIN32DWM
#define INCLUDED_VUSA_WIN32DWM

// The natives of the Win32 adapter's desktop-window-manager methods, all
// through the process-wide entries of `vusm::DwmApiUtil` (fallbacks until
// the program entry resolves them): blur behind a window, frame extension,
// the DWM window procedure, flushing, the colorization colour, window
// attributes, iconic bitmaps and live thumbnails.
//
// A method without a value gives 0 on success.  A failing HRESULT is the
// error "'<method>' failed with error: <last error>" (code 1; the HRESULT
// itself is not reported).  `dwmDefWindowProc`, `dwmIsCompositionEnabled`
// and `isCompositionEnabled` never fail.
//
// Window attributes: get 1, 13, 14 (integers) and 5, 9 (rectangles); set
// 2 and 8 as integers and 3, 4, 6, 7, 10, 11, 12, 15 as 0 or 1 (any
// non-zero integer or true is 1); a set value that is neither an integer
// nor a boolean is the type error for 'int' (code -1).  Any other attribute
// fails without a DWM call, the last error being `ERROR_INVALID_PARAMETER`.
// Thumbnail opacity passes its low 8 bits (256 passes 0).
//
// Thread safety: the script thread.
//
//   // script: win32.dwmExtendFrameIntoClientArea(w, {left: -1, right: -1, top: -1, bottom: -1});

#include <vusa_adaptervalueutil.h>
#include <vusa_win32argumentlist.h>

#include <meft_optional.h>

#include <kemd_datum.h>

#include <optional>

namespace kemd {
class ManagedDatum;
}

namespace vusa {

struct Win32Dwm {
    static int         dwmEnableBlurBehindWindow(kemd::ManagedDatum *result,
                                                 HWND                window,
                                                 bool                enable,
                                                 RECT                region,
                                                 std::optional<int>  flags,
                                                 std::optional<bool> transitionOnMaximized);
    static int         dwmExtendFrameIntoClientArea(kemd::ManagedDatum *result,
                                                    HWND                window,
                                                    kemd::Datum         margins);
    static kemd::Datum dwmDefWindowProc(kemd::ManagedDatum *result,
                                        HWND                window,
                                        int                 message,
                                        int                 wParam,
                                        int                 lParam);
    static int         dwmFlush(kemd::ManagedDatum *result);
    static kemd::Datum dwmGetColorizationColor(kemd::ManagedDatum *result);
    static kemd::Datum dwmGetWindowAttribute(kemd::ManagedDatum *result, HWND window, int attribute);
    static int         dwmSetWindowAttribute(kemd::ManagedDatum *result,
                                             HWND                window,
                                             int                 attribute,
                                             kemd::Datum         value);
    static int         dwmInvalidateIconicBitmap(kemd::ManagedDatum *result, HWND window);
    static bool        dwmIsCompositionEnabled();
    static int         dwmRegisterThumbnail(kemd::ManagedDatum *result, HWND destination, HWND source);
    static int         dwmUnregisterThumbnail(kemd::ManagedDatum *result, int thumbnail);
    static kemd::Datum dwmQueryThumbnailSourceSize(kemd::ManagedDatum *result, int thumbnail);
    static int         dwmUpdateThumbnailProperties(kemd::ManagedDatum *result,
                                                    int                 thumbnail,
                                                    int                 flags,
                                                    RECT                destination,
                                                    RECT                source,
                                                    int                 opacity,
                                                    bool                visible,
                                                    bool                sourceClientAreaOnly);
    static int         dwmSetIconicThumbnail(kemd::ManagedDatum *result,
                                             HWND                window,
                                             BitmapArgument      bitmap,
                                             int                 flags);
    static int         dwmSetIconicLivePreviewBitmap(kemd::ManagedDatum   *result,
                                                     HWND                  window,
                                                     BitmapArgument        bitmap,
                                                     meft::Optional<POINT> offset,
                                                     int                   flags);
};

}  // namespace vusa

#endif
