#include <vusa_win32menus.h>

#include <vusa_gdiobject.h>

#include <zukt_conversionexception.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <meft_datumconversionutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <cstdint>
#include <cstring>

namespace vusa {
namespace {

HMENU menuOf(int value)
{
    return reinterpret_cast<HMENU>(std::intptr_t(value));
}

bool holdsError(const kemd::ManagedDatum *result)
{
    return result->datum().type() == kemd::Datum::e_ERROR;
}

// Reads the unsigned key `name` into `*out` unless it is missing.
void readUnsigned(kemd::ManagedDatum *result, UINT *out, const zuku::Reader &reader, const char *name)
{
    const zuku::Reader key = reader.property(name);
    if (key.type() == zuku::Reader::e_UNDEFINED) {
        return;
    }
    unsigned int number = 0;
    meft::DatumConversionUtil::toUnsignedInt(result, &number, key.value(), key.path(),
                                             &zuku::CallUtil::scriptTypeName);
    if (!holdsError(result)) {
        *out = number;
    }
}

// Reads the handle key `name` (an integer, or a bitmap object's handle)
// into `*out` unless it is missing.
template <class HANDLE_TYPE>
void readHandle(kemd::ManagedDatum *result,
                HANDLE_TYPE        *out,
                const zuku::Reader &reader,
                const char         *name)
{
    const zuku::Reader key = reader.property(name);
    if (key.type() == zuku::Reader::e_UNDEFINED) {
        return;
    }
    if (key.value().type() == kemd::Datum::e_INTEGER) {
        // Handles are 32-bit values: zero-extended, as the platform's are.
        *out = HANDLE_TYPE(std::uintptr_t(std::uint32_t(key.value().theInteger())));
        return;
    }
    Gdi::Bitmap *bitmap =
        dynamic_cast<Gdi::Bitmap *>(zuku::ArgumentConverter_NativeUtil::hostedObject(key.value()));
    if (!bitmap) {
        meft::DatumConversionUtil::setTypeError(result, "vusa::Gdi::Bitmap*", key.value(), key.path(),
                                                &zuku::CallUtil::scriptTypeName);
        return;
    }
    *out = HANDLE_TYPE(std::uintptr_t(bitmap->get()));
}

bool isMenuObject(const kemd::Datum &value)
{
    return zuku::DatumUtil::isScriptObject(value) || value.type() == kemd::Datum::e_MAP;
}

}  // close unnamed namespace

int Win32Menus::readMenuItemInfo(kemd::ManagedDatum  *result,
                                 MENUITEMINFOW       *info,
                                 std::pmr::u16string *text,
                                 const zuku::Reader  &reader)
{
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    if (!isMenuObject(reader.value())) {
        zuku::CallUtil::setUnspecifiedError(result, "MenuItemInfo must be an object");
        return -1;
    }
    if (reader.type() == zuku::Reader::e_ARRAY) {
        return 0;  // an object whose keys are all missing
    }
    try {
        // The keys in their reading order; the first failure stops it.
        readUnsigned(result, &info->fMask, reader, "fMask");
        if (!holdsError(result)) readUnsigned(result, &info->fType, reader, "fType");
        if (!holdsError(result)) readUnsigned(result, &info->fState, reader, "fState");
        if (!holdsError(result)) readUnsigned(result, &info->wID, reader, "wID");
        if (!holdsError(result)) readHandle(result, &info->hSubMenu, reader, "hSubMenu");
        if (!holdsError(result)) readHandle(result, &info->hbmpChecked, reader, "hbmpChecked");
        if (!holdsError(result)) readHandle(result, &info->hbmpUnchecked, reader, "hbmpUnchecked");
        if (!holdsError(result)) readHandle(result, &info->dwItemData, reader, "dwItemData");
        if (!holdsError(result)) readUnsigned(result, &info->cch, reader, "cch");
        if (!holdsError(result)) readHandle(result, &info->hbmpItem, reader, "hbmpItem");
        if (holdsError(result)) {
            return -1;
        }
        const zuku::Reader typeData = reader.property("dwTypeData");
        if (typeData.type() == zuku::Reader::e_STRING) {
            typeData.readValue(text);
            info->dwTypeData = text->data();
        }
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
        return -1;
    }
    return 0;
}

int Win32Menus::getSystemMenu(HWND window, bool revert)
{
    return int(std::intptr_t(GetSystemMenu(window, revert ? TRUE : FALSE)));
}

bool Win32Menus::drawMenuBar(HWND window)
{
    return DrawMenuBar(window) != FALSE;
}

int Win32Menus::getMenuItemCount(int menu)
{
    return GetMenuItemCount(menuOf(menu));
}

bool Win32Menus::insertMenuItem(kemd::ManagedDatum *result,
                                int                 menu,
                                unsigned int        item,
                                bool                byPosition,
                                const zuku::Reader &menuItemInfo)
{
    MENUITEMINFOW       info;
    std::pmr::u16string text(result->allocator());
    if (readMenuItemInfo(result, &info, &text, menuItemInfo) != 0) {
        return false;
    }
    return InsertMenuItemW(menuOf(menu), item, byPosition ? TRUE : FALSE, &info) != FALSE;
}

bool Win32Menus::trackPopupMenu(int          menu,
                                unsigned int flags,
                                int          x,
                                int          y,
                                int          reserved,
                                HWND         window)
{
    return TrackPopupMenu(menuOf(menu), flags, x, y, reserved, window, nullptr) != 0;
}

}  // namespace vusa
