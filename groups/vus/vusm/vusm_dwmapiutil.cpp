#include <vusm_dwmapiutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_system.h>

#include <ostream>

namespace vusm {
namespace {

KIVL_LOG_SET_CATEGORY("VUSM.DWMAPIUTIL");

const char k_SHELL32[] = "shell32.dll";
const char k_DWMAPI[]  = "dwmapi.dll";

DwmApiUtil::ProcAddressFunction s_procAddress = &::GetProcAddress;

// ---- Fallbacks: each ignores its arguments and fails harmlessly.

HRESULT fbSHGetPropertyStoreForWindow(HWND, REFIID, void **)
{
    return E_FAIL;
}
HRESULT fbSetCurrentProcessExplicitAppUserModelID(PCWSTR) { return E_FAIL; }
HRESULT fbGetCurrentProcessExplicitAppUserModelID(PWSTR *) { return E_FAIL; }
BOOL fbDwmDefWindowProc(HWND, UINT, WPARAM, LPARAM, LRESULT *)
{
    return static_cast<BOOL>(E_FAIL);
}
HRESULT fbDwmEnableBlurBehindWindow(HWND, const DWM_BLURBEHIND *)
{
    return E_FAIL;
}
HRESULT fbDwmExtendFrameIntoClientArea(HWND, const MARGINS *)
{
    return E_FAIL;
}
HRESULT fbDwmFlush() { return E_FAIL; }
HRESULT fbDwmGetColorizationColor(DWORD *, BOOL *) { return E_FAIL; }
HRESULT fbDwmGetWindowAttribute(HWND, DWORD, PVOID, DWORD) { return E_FAIL; }
HRESULT fbDwmIsCompositionEnabled(BOOL *enabled)
{
    // Composition reads as disabled, which is a successful answer.
    if (enabled) {
        *enabled = FALSE;
    }
    return S_OK;
}
HRESULT fbDwmInvalidateIconicBitmap(HWND) { return E_FAIL; }
HRESULT fbDwmQueryThumbnailSourceSize(HTHUMBNAIL, PSIZE) { return E_FAIL; }
HRESULT fbDwmRegisterThumbnail(HWND, HWND, PHTHUMBNAIL) { return E_FAIL; }
HRESULT fbDwmSetIconicLivePreviewBitmap(HWND, HBITMAP, POINT *, DWORD)
{
    return E_FAIL;
}
HRESULT fbDwmSetIconicThumbnail(HWND, HBITMAP, DWORD) { return E_FAIL; }
HRESULT fbDwmSetWindowAttribute(HWND, DWORD, LPCVOID, DWORD)
{
    return E_FAIL;
}
HRESULT fbDwmUnregisterThumbnail(HTHUMBNAIL) { return E_FAIL; }
HRESULT fbDwmUpdateThumbnailProperties(HTHUMBNAIL,
                                       const DWM_THUMBNAIL_PROPERTIES *)
{
    return E_FAIL;
}

// Resolves `name` from the loaded `module` into `*pointer`, which first
// gets `fallback`.  0, or -1 with a line on `stream`.
template <class FUNCTION>
int resolve(const char   *module,
            const char   *name,
            FUNCTION     *pointer,
            FUNCTION      fallback,
            std::ostream &stream)
{
    *pointer = fallback;
    const HMODULE handle = GetModuleHandleA(module);
    if (!handle) {
        stream << "Couldn't get module " << module
               << ", reason: " << GetLastError() << '\n';
        return -1;
    }
    const FARPROC found = s_procAddress(handle, name);
    if (found) {
        *pointer = reinterpret_cast<FUNCTION>(found);
        return 0;
    }
    const DWORD error = GetLastError();
    if (ERROR_PROC_NOT_FOUND == error) {
        return 0;  // an older system: the fallback stays
    }
    stream << "Couldn't get procedure " << name << ", reason: " << error
           << '\n';
    return -1;
}

}  // close unnamed namespace

#define VUSM_DWMAPIUTIL_POINTER(NAME)                                        \
    DwmApiUtil::NAME##Fn DwmApiUtil::NAME = &fb##NAME

VUSM_DWMAPIUTIL_POINTER(SHGetPropertyStoreForWindow);
VUSM_DWMAPIUTIL_POINTER(SetCurrentProcessExplicitAppUserModelID);
VUSM_DWMAPIUTIL_POINTER(GetCurrentProcessExplicitAppUserModelID);
VUSM_DWMAPIUTIL_POINTER(DwmDefWindowProc);
VUSM_DWMAPIUTIL_POINTER(DwmEnableBlurBehindWindow);
VUSM_DWMAPIUTIL_POINTER(DwmExtendFrameIntoClientArea);
VUSM_DWMAPIUTIL_POINTER(DwmFlush);
VUSM_DWMAPIUTIL_POINTER(DwmGetColorizationColor);
VUSM_DWMAPIUTIL_POINTER(DwmGetWindowAttribute);
VUSM_DWMAPIUTIL_POINTER(DwmIsCompositionEnabled);
VUSM_DWMAPIUTIL_POINTER(DwmInvalidateIconicBitmap);
VUSM_DWMAPIUTIL_POINTER(DwmQueryThumbnailSourceSize);
VUSM_DWMAPIUTIL_POINTER(DwmRegisterThumbnail);
VUSM_DWMAPIUTIL_POINTER(DwmSetIconicLivePreviewBitmap);
VUSM_DWMAPIUTIL_POINTER(DwmSetIconicThumbnail);
VUSM_DWMAPIUTIL_POINTER(DwmSetWindowAttribute);
VUSM_DWMAPIUTIL_POINTER(DwmUnregisterThumbnail);
VUSM_DWMAPIUTIL_POINTER(DwmUpdateThumbnailProperties);

#undef VUSM_DWMAPIUTIL_POINTER

int DwmApiUtil::initialize(std::ostream &stream)
{
#define VUSM_FALLBACK(NAME) NAME = &fb##NAME
    VUSM_FALLBACK(SHGetPropertyStoreForWindow);
    VUSM_FALLBACK(SetCurrentProcessExplicitAppUserModelID);
    VUSM_FALLBACK(GetCurrentProcessExplicitAppUserModelID);
    VUSM_FALLBACK(DwmDefWindowProc);
    VUSM_FALLBACK(DwmEnableBlurBehindWindow);
    VUSM_FALLBACK(DwmExtendFrameIntoClientArea);
    VUSM_FALLBACK(DwmFlush);
    VUSM_FALLBACK(DwmGetColorizationColor);
    VUSM_FALLBACK(DwmGetWindowAttribute);
    VUSM_FALLBACK(DwmIsCompositionEnabled);
    VUSM_FALLBACK(DwmInvalidateIconicBitmap);
    VUSM_FALLBACK(DwmQueryThumbnailSourceSize);
    VUSM_FALLBACK(DwmRegisterThumbnail);
    VUSM_FALLBACK(DwmSetIconicLivePreviewBitmap);
    VUSM_FALLBACK(DwmSetIconicThumbnail);
    VUSM_FALLBACK(DwmSetWindowAttribute);
    VUSM_FALLBACK(DwmUnregisterThumbnail);
    VUSM_FALLBACK(DwmUpdateThumbnailProperties);
#undef VUSM_FALLBACK

    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);

    int rc = 0;
#define VUSM_RESOLVE(MODULE, NAME)                                           \
    rc = resolve(MODULE, #NAME, &NAME, &fb##NAME, stream);                   \
    if (0 != rc) {                                                           \
        return rc;                                                           \
    }
    VUSM_RESOLVE(k_SHELL32, SHGetPropertyStoreForWindow)
    VUSM_RESOLVE(k_SHELL32, SetCurrentProcessExplicitAppUserModelID)
    VUSM_RESOLVE(k_SHELL32, GetCurrentProcessExplicitAppUserModelID)

    if (VER_PLATFORM_WIN32_NT != version.dwPlatformId ||
        version.dwMajorVersion < 6) {
        return rc;  // no desktop window manager before version 6
    }
    if (!LoadLibraryA(k_DWMAPI)) {
        KIVL_LOG_ERROR << "Failed to load dwmapi.dll: " << GetLastError();
        return -1;
    }

    VUSM_RESOLVE(k_DWMAPI, DwmDefWindowProc)
    VUSM_RESOLVE(k_DWMAPI, DwmEnableBlurBehindWindow)
    VUSM_RESOLVE(k_DWMAPI, DwmExtendFrameIntoClientArea)
    VUSM_RESOLVE(k_DWMAPI, DwmFlush)
    VUSM_RESOLVE(k_DWMAPI, DwmGetColorizationColor)
    VUSM_RESOLVE(k_DWMAPI, DwmGetWindowAttribute)
    VUSM_RESOLVE(k_DWMAPI, DwmIsCompositionEnabled)
    VUSM_RESOLVE(k_DWMAPI, DwmInvalidateIconicBitmap)
    VUSM_RESOLVE(k_DWMAPI, DwmQueryThumbnailSourceSize)
    VUSM_RESOLVE(k_DWMAPI, DwmRegisterThumbnail)
    VUSM_RESOLVE(k_DWMAPI, DwmSetIconicLivePreviewBitmap)
    VUSM_RESOLVE(k_DWMAPI, DwmSetIconicThumbnail)
    VUSM_RESOLVE(k_DWMAPI, DwmSetWindowAttribute)
    VUSM_RESOLVE(k_DWMAPI, DwmUnregisterThumbnail)
    VUSM_RESOLVE(k_DWMAPI, DwmUpdateThumbnailProperties)
#undef VUSM_RESOLVE
    return rc;
}

HRESULT DwmApiUtil::getWindowAttribute(HWND            window,
                                       DWORD           attribute,
                                       AttributeValue *value)
{
    switch (attribute) {
      case DWMWA_NCRENDERING_ENABLED:
      case DWMWA_CLOAK:
      case DWMWA_CLOAKED: {
        INT result = 0;
        const HRESULT hr = DwmGetWindowAttribute(window, attribute, &result,
                                                 sizeof result);
        if (0 == hr) {
            *value = result;
        }
        return hr;
      }
      case DWMWA_CAPTION_BUTTON_BOUNDS:
      case DWMWA_EXTENDED_FRAME_BOUNDS: {
        RECT result = {};
        const HRESULT hr = DwmGetWindowAttribute(window, attribute, &result,
                                                 sizeof result);
        if (0 == hr) {
            *value = result;
        }
        return hr;
      }
      default:
        return E_INVALIDARG;
    }
}

HRESULT DwmApiUtil::setWindowAttribute(HWND window, DWORD attribute, INT value)
{
    INT passed = value;
    switch (attribute) {
      case DWMWA_NCRENDERING_POLICY:
      case DWMWA_FLIP3D_POLICY:
        break;
      case DWMWA_TRANSITIONS_FORCEDISABLED:
      case DWMWA_ALLOW_NCPAINT:
      case DWMWA_NONCLIENT_RTL_LAYOUT:
      case DWMWA_FORCE_ICONIC_REPRESENTATION:
      case DWMWA_HAS_ICONIC_BITMAP:
      case DWMWA_DISALLOW_PEEK:
      case DWMWA_EXCLUDED_FROM_PEEK:
      case DWMWA_FREEZE_REPRESENTATION:
        passed = value ? TRUE : FALSE;
        break;
      default:
        return E_INVALIDARG;
    }
    return DwmSetWindowAttribute(window, attribute, &passed, sizeof passed);
}

void DwmApiUtil::setProcAddressFunction(ProcAddressFunction function)
{
    s_procAddress = function ? function : &::GetProcAddress;
}

}  // namespace vusm
