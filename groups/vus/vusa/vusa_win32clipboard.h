#ifndef INCLUDED_VUSA_WIN32CLIPBOARD
#define INCLUDED_VUSA_WIN32CLIPBOARD

// The natives of the Win32 adapter's raw clipboard methods: opening,
// closing and emptying the clipboard, its owner, enumerating and querying
// formats, registering and naming formats, reading a format's handle,
// locking global memory and putting a bitmap on the clipboard.  Formats,
// data handles and addresses cross as unsigned integers (global memory
// lies below 2 GiB here, so its addresses fit); a Win32 failure is the
// ordinary result (false, 0, an empty name) with the reason in the last
// error.
//
// `setClipboardData` takes only `CF_BITMAP` ("unsupported format") with a
// bitmap object ("expected bitmap"): the bitmap handle moves out of the
// object to the clipboard; when `SetClipboardData` refuses it, the object
// gets it back (it would leak otherwise).  An object whose handle was
// already taken passes a null handle (delayed rendering).  The script
// opens, empties and closes the clipboard itself.
//
// Thread safety: the script thread.
//
//   // script: win32.openClipboard(0); win32.emptyClipboard();
//   //         win32.setClipboardData(win32.CF_BITMAP, bitmap); win32.closeClipboard();

#include <vusa_win32argumentlist.h>

#include <kemd_datum.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kemd {
class ManagedDatum;
}

namespace vusa {

struct Win32Clipboard {
    static bool         openClipboard(HWND window);
    static bool         closeClipboard();
    static bool         emptyClipboard();
    static unsigned int enumClipboardFormats(unsigned int format);
    static bool         isClipboardFormatAvailable(unsigned int format);
    static unsigned int registerClipboardFormat(std::string_view name);
    static std::pmr::string getClipboardFormatName(kemd::ManagedDatum *result, unsigned int format);
    static unsigned int getClipboardData(unsigned int format);
    static unsigned int globalLock(unsigned int memory);
    static bool         globalUnlock(unsigned int memory);

    // Undefined on success; the errors above (code 1) in `*result`.
    static kemd::Datum setClipboardData(kemd::ManagedDatum *result, int format, kemd::Datum data);
};

}  // namespace vusa

#endif
