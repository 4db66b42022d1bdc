#ifndef INCLUDED_VUSM_DWMAPIUTIL
#define INCLUDED_VUSM_DWMAPIUTIL

// The desktop window manager's functions and the newer shell functions,
// called through one process-wide pointer each, so that the program never
// links against "dwmapi.dll" or those "shell32.dll" exports and runs on
// systems without them.
//
// Every pointer holds, from static initialisation on, a fallback with the
// function's own signature that ignores its arguments and fails harmlessly
// (`E_FAIL`; `DwmDefWindowProc`'s fallback returns `E_FAIL` as its BOOL;
// `DwmIsCompositionEnabled`'s sets the flag to FALSE and returns `S_OK`),
// so callers never check availability.  `initialize` resolves the real
// functions; a function the system lacks keeps its fallback.
//
// Requires: `initialize` runs on the main thread before other threads use
// the pointers; afterwards they are only read (from any thread).
//
//   if (0 != vusm::DwmApiUtil::initialize(std::cerr)) { /* report */ }
//   BOOL enabled = FALSE;
//   vusm::DwmApiUtil::DwmIsCompositionEnabled(&enabled);

#include <winbase_dwmtypes.h>
#include <winbase_types.h>

#include <iosfwd>
#include <variant>

namespace vusm {

struct DwmApiUtil {
    // The functions' types.
    typedef HRESULT (*SHGetPropertyStoreForWindowFn)(HWND, REFIID, void **);
    typedef HRESULT (*SetCurrentProcessExplicitAppUserModelIDFn)(PCWSTR);
    typedef HRESULT (*GetCurrentProcessExplicitAppUserModelIDFn)(PWSTR *);
    typedef BOOL (*DwmDefWindowProcFn)(HWND, UINT, WPARAM, LPARAM,
                                       LRESULT *);
    typedef HRESULT (*DwmEnableBlurBehindWindowFn)(HWND,
                                                   const DWM_BLURBEHIND *);
    typedef HRESULT (*DwmExtendFrameIntoClientAreaFn)(HWND, const MARGINS *);
    typedef HRESULT (*DwmFlushFn)();
    typedef HRESULT (*DwmGetColorizationColorFn)(DWORD *, BOOL *);
    typedef HRESULT (*DwmGetWindowAttributeFn)(HWND, DWORD, PVOID, DWORD);
    typedef HRESULT (*DwmIsCompositionEnabledFn)(BOOL *);
    typedef HRESULT (*DwmInvalidateIconicBitmapFn)(HWND);
    typedef HRESULT (*DwmQueryThumbnailSourceSizeFn)(HTHUMBNAIL, PSIZE);
    typedef HRESULT (*DwmRegisterThumbnailFn)(HWND, HWND, PHTHUMBNAIL);
    typedef HRESULT (*DwmSetIconicLivePreviewBitmapFn)(HWND, HBITMAP,
                                                       POINT *, DWORD);
    typedef HRESULT (*DwmSetIconicThumbnailFn)(HWND, HBITMAP, DWORD);
    typedef HRESULT (*DwmSetWindowAttributeFn)(HWND, DWORD, LPCVOID, DWORD);
    typedef HRESULT (*DwmUnregisterThumbnailFn)(HTHUMBNAIL);
    typedef HRESULT (*DwmUpdateThumbnailPropertiesFn)(
                                    HTHUMBNAIL,
                                    const DWM_THUMBNAIL_PROPERTIES *);

    // The pointers, called like the system functions.
    static SHGetPropertyStoreForWindowFn SHGetPropertyStoreForWindow;
    static SetCurrentProcessExplicitAppUserModelIDFn
                                      SetCurrentProcessExplicitAppUserModelID;
    static GetCurrentProcessExplicitAppUserModelIDFn
                                      GetCurrentProcessExplicitAppUserModelID;
    static DwmDefWindowProcFn              DwmDefWindowProc;
    static DwmEnableBlurBehindWindowFn     DwmEnableBlurBehindWindow;
    static DwmExtendFrameIntoClientAreaFn  DwmExtendFrameIntoClientArea;
    static DwmFlushFn                      DwmFlush;
    static DwmGetColorizationColorFn       DwmGetColorizationColor;
    static DwmGetWindowAttributeFn         DwmGetWindowAttribute;
    static DwmIsCompositionEnabledFn       DwmIsCompositionEnabled;
    static DwmInvalidateIconicBitmapFn     DwmInvalidateIconicBitmap;
    static DwmQueryThumbnailSourceSizeFn   DwmQueryThumbnailSourceSize;
    static DwmRegisterThumbnailFn          DwmRegisterThumbnail;
    static DwmSetIconicLivePreviewBitmapFn DwmSetIconicLivePreviewBitmap;
    static DwmSetIconicThumbnailFn         DwmSetIconicThumbnail;
    static DwmSetWindowAttributeFn         DwmSetWindowAttribute;
    static DwmUnregisterThumbnailFn        DwmUnregisterThumbnail;
    static DwmUpdateThumbnailPropertiesFn  DwmUpdateThumbnailProperties;

    // A window attribute's value: a 4-byte integer or a rectangle.
    typedef std::variant<INT, RECT> AttributeValue;

    // Sets every pointer to its fallback, then resolves the three shell
    // functions and, on an NT system of major version 6 or later, loads
    // "dwmapi.dll" (never freed) and resolves the fifteen DWM functions, in
    // that order.  A function the module lacks keeps its fallback.  Returns
    // 0; or -1 at the first module or function that cannot be resolved for
    // another reason (one line written to `stream`; the later pointers keep
    // their fallbacks), or when "dwmapi.dll" does not load (ERROR record).
    static int initialize(std::ostream &stream);

    // Reads `attribute` of `window` through `DwmGetWindowAttribute`:
    // `DWMWA_NCRENDERING_ENABLED`, `DWMWA_CLOAK` and `DWMWA_CLOAKED` as an
    // INT, `DWMWA_CAPTION_BUTTON_BOUNDS` and `DWMWA_EXTENDED_FRAME_BOUNDS`
    // as a RECT.  Another attribute: `E_INVALIDARG`, no call.  On a
    // non-zero result `*value` is unchanged.
    static HRESULT getWindowAttribute(HWND            window,
                                      DWORD           attribute,
                                      AttributeValue *value);

    // Sets `attribute` of `window` to `value` (4 bytes) through
    // `DwmSetWindowAttribute`: the policies `DWMWA_NCRENDERING_POLICY` and
    // `DWMWA_FLIP3D_POLICY` unchanged, the BOOL attributes (3, 4, 6, 7, 10,
    // 11, 12, 15) as 0 or 1.  Another attribute: `E_INVALIDARG`, no call.
    static HRESULT setWindowAttribute(HWND window, DWORD attribute, INT value);

    // For tests: the lookup `initialize` uses in place of `GetProcAddress`
    // (null: `GetProcAddress` again).
    typedef FARPROC (*ProcAddressFunction)(HMODULE, LPCSTR);
    static void setProcAddressFunction(ProcAddressFunction function);
};

}  // namespace vusm

#endif
