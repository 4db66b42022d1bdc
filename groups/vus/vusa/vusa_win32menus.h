#ifndef INCLUDED_VUSA_WIN32MENUS
#define INCLUDED_VUSA_WIN32MENUS

// The natives of the Win32 adapter's menu methods: the system menu, the
// menu bar, item counts, inserting items described by a MENUITEMINFO
// object and tracking a pop-up menu.  Menus cross as integers.
//
// A MENUITEMINFO object (`readMenuItemInfo`) is any script object (or
// map); its keys are read in this order, each optional (missing: 0):
// "fMask", "fType", "fState", "wID" (unsigned integers), "hSubMenu",
// "hbmpChecked", "hbmpUnchecked", "dwItemData" (handles), "cch" (unsigned),
// "hbmpItem" (a handle), "dwTypeData" (a string, else ignored).  A handle
// is an integer, or a bitmap object whose handle is used while the object
// keeps owning it.  The first key that does not convert stops the reading
// with its type error ('unsigned int', or 'vusa::Gdi::Bitmap*' for a
// handle; code -1, the path of the key).  `cbSize` is this build's
// `sizeof(MENUITEMINFOW)`.
//
// `trackPopupMenu` answers whether `TrackPopupMenu` returned non-zero: with
// `TPM_RETURNCMD` the chosen command's id is reduced to true.
//
// Thread safety: the script thread.
//
//   // script: win32.insertMenuItem(menu, 0, true,
//   //                              {fMask: 0x42, wID: 1001, dwTypeData: 'Open'});

#include <vusa_win32argumentlist.h>

#include <winuser_menu.h>

#include <memory_resource>
#include <string>

namespace kemd {
class ManagedDatum;
}
namespace zuku {
class Reader;
}

namespace vusa {

struct Win32Menus {
    static int  getSystemMenu(HWND window, bool revert);
    static bool drawMenuBar(HWND window);
    static int  getMenuItemCount(int menu);
    static bool insertMenuItem(kemd::ManagedDatum *result,
                               int                 menu,
                               unsigned int        item,
                               bool                byPosition,
                               const zuku::Reader &menuItemInfo);
    static bool trackPopupMenu(int          menu,
                               unsigned int flags,
                               int          x,
                               int          y,
                               int          reserved,
                               HWND         window);

    // Fills `*info` (zero-filled first, `cbSize` set) from `reader`, the
    // text of "dwTypeData" going to `*text`, which `info` points into.
    // Returns 0, or -1 with the error in `*result` ("MenuItemInfo must be
    // an object", code 1, or a key's type error).
    static int readMenuItemInfo(kemd::ManagedDatum  *result,
                                MENUITEMINFOW       *info,
                                std::pmr::u16string *text,
                                const zuku::Reader  &reader);
};

}  // namespace vusa

#endif
