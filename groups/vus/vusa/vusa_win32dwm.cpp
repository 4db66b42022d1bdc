#include <vusa_win32dwm.h>

#include <vusa_gdiobject.h>
#include <vusa_win32error.h>

#include <vusm_dwmapiutil.h>
#include <vusm_win32conversion.h>

#include <zuku_callutil.h>

#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <winbase_lasterror.h>

#include <wingdi_object.h>

#include <cstdint>

namespace vusa {
namespace {

typedef vusm::DwmApiUtil Dwm;

HTHUMBNAIL thumbnailOf(int value)
{
    return reinterpret_cast<HTHUMBNAIL>(std::uintptr_t(std::uint32_t(value)));
}

// 0 on success, else the method's error in `*result`.
int dwmOutcome(kemd::ManagedDatum *result, HRESULT hr, const char *method)
{
    if (hr < 0) {
        Win32Error::setFailedWithError(result, method);
    }
    return 0;
}

bool dwmGettable(int attribute)
{
    return attribute == 1 || attribute == 5 || attribute == 9 || attribute == 13 || attribute == 14;
}

bool dwmSettable(int attribute)
{
    return attribute == 2 || attribute == 3 || attribute == 4 || (attribute >= 6 && attribute <= 8) ||
           (attribute >= 10 && attribute <= 12) || attribute == 15;
}

}  // close unnamed namespace

int Win32Dwm::dwmEnableBlurBehindWindow(kemd::ManagedDatum *result,
                                        HWND                window,
                                        bool                enable,
                                        RECT                region,
                                        std::optional<int>  flags,
                                        std::optional<bool> transitionOnMaximized)
{
    const HRGN     blurRegion = CreateRectRgn(region.left, region.top, region.right, region.bottom);
    DWM_BLURBEHIND blur{};
    blur.dwFlags                = DWORD(flags.value_or(0));
    blur.fEnable                = enable ? TRUE : FALSE;
    blur.hRgnBlur               = blurRegion;
    blur.fTransitionOnMaximized = transitionOnMaximized.value_or(false) ? TRUE : FALSE;
    const HRESULT hr            = Dwm::DwmEnableBlurBehindWindow(window, &blur);
    const DWORD   error         = GetLastError();
    DeleteObject(blurRegion);
    SetLastError(error);  // the report names DWM's error, not the deletion's
    return dwmOutcome(result, hr, "dwmEnableBlurBehindWindow");
}

int Win32Dwm::dwmExtendFrameIntoClientArea(kemd::ManagedDatum *result, HWND window, kemd::Datum margins)
{
    MARGINS                read{};
    const meft::ObjectPath path(1, meft::ObjectPath::argumentsRoot());
    vusm::Win32Conversion::readMargins(result, &read, margins, &path);
    if (result->datum().type() == kemd::Datum::e_ERROR) {
        return 0;
    }
    return dwmOutcome(result, Dwm::DwmExtendFrameIntoClientArea(window, &read),
                      "dwmExtendFrameIntoClientArea");
}

kemd::Datum Win32Dwm::dwmDefWindowProc(kemd::ManagedDatum *result,
                                       HWND                window,
                                       int                 message,
                                       int                 wParam,
                                       int                 lParam)
{
    LRESULT    answer  = 0;
    const BOOL handled = Dwm::DwmDefWindowProc(window, UINT(message), WPARAM(unsigned(wParam)),
                                               LPARAM(lParam), &answer);
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("handled", kemd::Datum::createBoolean(handled != 0));
    builder.pushBack("result", kemd::Datum::createInteger(int(answer)));
    result->adopt(builder.commit());
    return result->datum();
}

int Win32Dwm::dwmFlush(kemd::ManagedDatum *result)
{
    return dwmOutcome(result, Dwm::DwmFlush(), "dwmFlush");
}

kemd::Datum Win32Dwm::dwmGetColorizationColor(kemd::ManagedDatum *result)
{
    DWORD color  = 0;
    BOOL  opaque = FALSE;
    if (Dwm::DwmGetColorizationColor(&color, &opaque) < 0) {
        Win32Error::setFailedWithError(result, "dwmGetColorizationColor");
        return result->datum();
    }
    kemd::DatumMapBuilder builder(2, result->allocator());
    builder.pushBack("color", kemd::Datum::createInteger(std::int32_t(color)));
    builder.pushBack("opaque", kemd::Datum::createBoolean(opaque != 0));
    result->adopt(builder.commit());
    return result->datum();
}

kemd::Datum Win32Dwm::dwmGetWindowAttribute(kemd::ManagedDatum *result, HWND window, int attribute)
{
    if (!dwmGettable(attribute)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // E_INVALIDARG without a call
        Win32Error::setFailedWithError(result, "dwmGetWindowAttribute");
        return result->datum();
    }
    Dwm::AttributeValue value;
    if (Dwm::getWindowAttribute(window, DWORD(attribute), &value) < 0) {
        Win32Error::setFailedWithError(result, "dwmGetWindowAttribute");
        return result->datum();
    }
    if (const RECT *rect = std::get_if<RECT>(&value)) {
        vusm::Win32Conversion::writeRect(result, *rect);
    }
    else {
        result->adopt(kemd::Datum::createInteger(std::get<INT>(value)));
    }
    return result->datum();
}

int Win32Dwm::dwmSetWindowAttribute(kemd::ManagedDatum *result,
                                    HWND                window,
                                    int                 attribute,
                                    kemd::Datum         value)
{
    INT number = 0;
    if (value.type() == kemd::Datum::e_INTEGER) {
        number = value.theInteger();
    }
    else if (value.type() == kemd::Datum::e_BOOLEAN) {
        number = value.theBoolean() ? 1 : 0;
    }
    else {
        const meft::ObjectPath path(2, meft::ObjectPath::argumentsRoot());
        meft::DatumConversionUtil::setTypeError(result, "int", value, &path,
                                                &zuku::CallUtil::scriptTypeName);
        return 0;
    }
    if (!dwmSettable(attribute)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // E_INVALIDARG without a call
        Win32Error::setFailedWithError(result, "dwmSetWindowAttribute");
        return 0;
    }
    return dwmOutcome(result, Dwm::setWindowAttribute(window, DWORD(attribute), number),
                      "dwmSetWindowAttribute");
}

int Win32Dwm::dwmInvalidateIconicBitmap(kemd::ManagedDatum *result, HWND window)
{
    return dwmOutcome(result, Dwm::DwmInvalidateIconicBitmap(window), "dwmInvalidateIconicBitmap");
}

bool Win32Dwm::dwmIsCompositionEnabled()
{
    BOOL enabled = FALSE;
    return Dwm::DwmIsCompositionEnabled(&enabled) == S_OK && enabled;
}

int Win32Dwm::dwmRegisterThumbnail(kemd::ManagedDatum *result, HWND destination, HWND source)
{
    HTHUMBNAIL thumbnail = nullptr;
    if (Dwm::DwmRegisterThumbnail(destination, source, &thumbnail) < 0) {
        Win32Error::setFailedWithError(result, "dwmRegisterThumbnail");
        return 0;
    }
    return int(std::uint32_t(reinterpret_cast<std::uintptr_t>(thumbnail)));
}

int Win32Dwm::dwmUnregisterThumbnail(kemd::ManagedDatum *result, int thumbnail)
{
    return dwmOutcome(result, Dwm::DwmUnregisterThumbnail(thumbnailOf(thumbnail)),
                      "dwmUnregisterThumbnail");
}

kemd::Datum Win32Dwm::dwmQueryThumbnailSourceSize(kemd::ManagedDatum *result, int thumbnail)
{
    SIZE size{};
    if (Dwm::DwmQueryThumbnailSourceSize(thumbnailOf(thumbnail), &size) < 0) {
        Win32Error::setFailedWithError(result, "dwmQueryThumbnailSourceSize");
        return result->datum();
    }
    vusm::Win32Conversion::writeSize(result, size);
    return result->datum();
}

int Win32Dwm::dwmUpdateThumbnailProperties(kemd::ManagedDatum *result,
                                           int                 thumbnail,
                                           int                 flags,
                                           RECT                destination,
                                           RECT                source,
                                           int                 opacity,
                                           bool                visible,
                                           bool                sourceClientAreaOnly)
{
    DWM_THUMBNAIL_PROPERTIES properties{};
    properties.dwFlags               = DWORD(flags);
    properties.rcDestination         = destination;
    properties.rcSource              = source;
    properties.opacity               = BYTE(opacity & 0xFF);
    properties.fVisible              = visible ? TRUE : FALSE;
    properties.fSourceClientAreaOnly = sourceClientAreaOnly ? TRUE : FALSE;
    return dwmOutcome(result, Dwm::DwmUpdateThumbnailProperties(thumbnailOf(thumbnail), &properties),
                      "dwmUpdateThumbnailProperties");
}

int Win32Dwm::dwmSetIconicThumbnail(kemd::ManagedDatum *result,
                                    HWND                window,
                                    BitmapArgument      bitmap,
                                    int                 flags)
{
    const HBITMAP handle = static_cast<HBITMAP>(bitmap.bitmap->get());
    return dwmOutcome(result, Dwm::DwmSetIconicThumbnail(window, handle, DWORD(flags)),
                      "dwmSetIconicThumbnail");
}

int Win32Dwm::dwmSetIconicLivePreviewBitmap(kemd::ManagedDatum   *result,
                                            HWND                  window,
                                            BitmapArgument        bitmap,
                                            meft::Optional<POINT> offset,
                                            int                   flags)
{
    const HBITMAP handle = static_cast<HBITMAP>(bitmap.bitmap->get());
    POINT         point  = offset ? *offset : POINT{0, 0};
    return dwmOutcome(result,
                      Dwm::DwmSetIconicLivePreviewBitmap(window, handle, offset ? &point : nullptr,
                                                         DWORD(flags)),
                      "dwmSetIconicLivePreviewBitmap");
}

}  // namespace vusa
