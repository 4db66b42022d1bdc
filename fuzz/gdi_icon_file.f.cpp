// Icon, cursor and bitmap files as the drawing layer reads them
// (LoadImageW with LR_LOADFROMFILE): the directory, the entries and the
// image they point at, or a bitmap file's headers, colour table and rows,
// are outside input.  Every input is either refused or gives an icon whose
// parts can be taken, or a bitmap of the size its header gives, that is
// destroyed again; nothing is read outside the input.
//
// Input: the first byte chooses icon (bits 0 and 1 clear), cursor (bit 0)
// or bitmap (bit 1); the rest is the file.

#include <wingdi_icon.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz_gdi_icon_file {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (data[0] & 2) {
        HBITMAP bitmap = wingdi::IconTestHook::loadBitmapFromBytes(data + 1, size - 1);
        if (bitmap) {
            const wingdi::GdiObject *object = wingdi::objectOf(bitmap);
            if (!object || object->type != OBJ_BITMAP || !object->surface
                || object->surface->width() <= 0 || object->surface->height() <= 0) {
                std::abort();
            }
            if (!DeleteObject(bitmap)) {
                std::abort();
            }
        }
        return 0;
    }
    const bool cursor = data[0] & 1;
    HICON      icon   = wingdi::IconTestHook::loadFromBytes(data + 1, size - 1, cursor);
    if (icon) {
        ICONINFO info;
        if (!GetIconInfo(icon, &info)) {
            std::abort();
        }
        DeleteObject(info.hbmMask);
        DeleteObject(info.hbmColor);
        if (!DestroyIcon(icon)) {
            std::abort();
        }
    }
    return 0;
}

}  // namespace fuzz_gdi_icon_file
