#include <vusa_win32clipboard.h>

#include <vusa_gdiobject.h>

#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_manageddatum.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <winbase_global.h>

#include <winuser_clipboard.h>

#include <cstdint>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WIN32APIADAPTER");

HANDLE clipboardHandleOf(unsigned int value)
{
    return reinterpret_cast<HANDLE>(std::uintptr_t(value));
}

unsigned int clipboardNumberOf(const void *pointer)
{
    return unsigned(std::uintptr_t(pointer));
}

}  // close unnamed namespace

bool Win32Clipboard::openClipboard(HWND window)
{
    return OpenClipboard(window) != FALSE;
}

bool Win32Clipboard::closeClipboard()
{
    return CloseClipboard() != FALSE;
}

bool Win32Clipboard::emptyClipboard()
{
    return EmptyClipboard() != FALSE;
}

unsigned int Win32Clipboard::enumClipboardFormats(unsigned int format)
{
    return EnumClipboardFormats(format);
}

bool Win32Clipboard::isClipboardFormatAvailable(unsigned int format)
{
    return IsClipboardFormatAvailable(format) != FALSE;
}

unsigned int Win32Clipboard::registerClipboardFormat(std::string_view name)
{
    std::u16string wide;
    kemb::CharConvertUtf16::utf8ToUtf16(&wide, name);
    return RegisterClipboardFormatW(wide.c_str());
}

std::pmr::string Win32Clipboard::getClipboardFormatName(kemd::ManagedDatum *result, unsigned int format)
{
    WCHAR            name[256] = {};
    const int        length    = GetClipboardFormatNameW(format, name, 256);
    std::pmr::string text(result->allocator());
    if (length > 0) {
        kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(name, std::size_t(length)));
    }
    return text;
}

unsigned int Win32Clipboard::getClipboardData(unsigned int format)
{
    return clipboardNumberOf(GetClipboardData(format));
}

unsigned int Win32Clipboard::globalLock(unsigned int memory)
{
    return clipboardNumberOf(GlobalLock(clipboardHandleOf(memory)));
}

bool Win32Clipboard::globalUnlock(unsigned int memory)
{
    return GlobalUnlock(clipboardHandleOf(memory)) != FALSE;
}

kemd::Datum Win32Clipboard::setClipboardData(kemd::ManagedDatum *result, int format, kemd::Datum data)
{
    if (format != int(CF_BITMAP)) {
        zuku::CallUtil::setUnspecifiedError(result, "unsupported format");
        return result->datum();
    }
    Gdi::Bitmap *bitmap =
        dynamic_cast<Gdi::Bitmap *>(zuku::ArgumentConverter_NativeUtil::hostedObject(data));
    if (!bitmap) {
        zuku::CallUtil::setUnspecifiedError(result, "expected bitmap");
        return result->datum();
    }
    Gdi::Object::Handle handle = bitmap->releaseHandle();
    HANDLE              raw    = handle.get();
    if (!SetClipboardData(CF_BITMAP, raw) && raw) {
        // The clipboard did not take it: the object keeps owning it.
        KIVL_LOG_WARN << "SetClipboardData refused the bitmap, error " << GetLastError();
        bitmap->restoreHandle(std::move(handle));
    }
    else {
        (void)Gdi::Object::disown(std::move(handle));  // the clipboard owns it now
    }
    return zuku::DatumUtil::undefined();
}

}  // namespace vusa
