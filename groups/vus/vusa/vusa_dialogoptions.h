#ifndef INCLUDED_VUSA_DIALOGOPTIONS
#define INCLUDED_VUSA_DIALOGOPTIONS

// The options object of the desktop module's `openFileDialog`: which
// dialog to show, its title, start path, owner window and file filters.
//
// Keys, read in this order: "selectFiles", "title", "path",
// "multiSelect", "saveDialog" (booleans: true only for a boolean true;
// texts: UTF-16 of a string, else empty), "ownerHwnd" (a 64-bit integer;
// anything else: no owner), "filters" (used when it is an array: each
// element a string, stored followed by a zero unit, and one more zero
// unit after the last).
//
// Thread safety: a value; `read` on the script thread.
//
//   vusa::DialogOptions options(allocator);
//   options.read(zuku::Reader(arena, arguments[0], &path));  // may throw

#include <winuser_types.h>

#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}
namespace zuku {
class Reader;
}

namespace vusa {

struct DialogOptions {
    // The defaults (a folder dialog without title, path, owner or
    // filters); strings from `basicAllocator` (null: the default).
    explicit DialogOptions(kyrma::Allocator *basicAllocator = nullptr);

    // Reads the keys of `options`; a filter element that is not a string
    // throws `zukt::ConversionException` ("Expected: string but
    // received: ..." naming the element), leaving the options partly read.
    void read(const zuku::Reader &options);

    bool                d_selectFiles = false;
    std::pmr::u16string d_title;
    std::pmr::u16string d_path;
    bool                d_multiSelect = false;
    bool                d_saveDialog  = false;
    HWND                d_owner       = nullptr;
    std::pmr::u16string d_filters;  // empty: no filters given
};

}  // namespace vusa

#endif
