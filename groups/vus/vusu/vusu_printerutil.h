#ifndef INCLUDED_VUSU_PRINTERUTIL
#define INCLUDED_VUSU_PRINTERUTIL

// Printers as shared handles: a named printer, closed when the last share
// goes, and the printer DC the user picks in the print dialog, deleted
// when the last share goes.
//
// Thread safety: the GUI thread (the dialog is modal to it).
//
//   std::shared_ptr<void>  printer = vusu::PrinterUtil::openPrinter(u"Office");
//   std::shared_ptr<HDC__> dc      = vusu::PrinterUtil::printDialog(owner);
//   if (dc) { StartDocA(dc.get(), &doc); ... }

#include <winbase_types.h>

#include <memory>

struct HDC__;

namespace vusu {

struct PrinterUtil {
    // The printer named `name`, opened with default access and closed with
    // `ClosePrinter`; empty when it cannot be opened.
    static std::shared_ptr<void> openPrinter(const WCHAR *name);

    // Shows the print dialog owned by `owner` (returning a DC, copies and
    // collation in the device mode).  Chosen: the printer DC, deleted with
    // `DeleteDC`.  Cancelled or failed: empty.  The device-mode and
    // device-names blocks the dialog hands back are freed either way.
    static std::shared_ptr<HDC__> printDialog(HWND owner);
};

}  // namespace vusu

#endif
