#ifndef INCLUDED_KITHELP_PRINTDC
#define INCLUDED_KITHELP_PRINTDC

// The printer device context for printing a page: the print dialog with one
// copy, returning a DC, without selection or print-to-file, and no owner.
//
// Thread safety: the script thread.
//
//   HDC dc = kithelp::PrintDc::choose();   // null when cancelled
//   ...
//   DeleteDC(dc);

#include <winuser_desktop.h>

namespace kithelp {

struct PrintDc {
    // The chosen printer's DC (the caller deletes it with `DeleteDC`), or
    // null when the dialog was cancelled.
    static HDC choose();
};

}  // namespace kithelp

#endif
