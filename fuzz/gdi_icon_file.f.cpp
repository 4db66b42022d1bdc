// Icon and cursor files as the drawing layer reads them (LoadImageW with
// LR_LOADFROMFILE): the directory, the entries and the image they point at
// are outside input.  Every input is either refused or gives an icon whose
// parts can be taken and that is destroyed again; nothing is read outside
// the input.
//
// Input: the first byte chooses icon (even) or cursor (odd); the rest is
// the file.

#include <wingdi_icon.h>
#include <wingdi_object.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz_gdi_icon_file {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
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
