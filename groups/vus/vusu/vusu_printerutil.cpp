#include <vusu_printerutil.h>

#include <wingdi_dc.h>
#include <wingdi_print.h>

#include <winbase_global.h>

namespace vusu {

std::shared_ptr<void> PrinterUtil::openPrinter(const WCHAR *name)
{
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name, &printer, nullptr) || !printer) {
        return nullptr;
    }
    return std::shared_ptr<void>(printer, [](void *handle) { ClosePrinter(handle); });
}

std::shared_ptr<HDC__> PrinterUtil::printDialog(HWND owner)
{
    PRINTDLGW dialog   = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner   = owner;
    dialog.Flags       = PD_USEDEVMODECOPIESANDCOLLATE | PD_RETURNDC;
    const BOOL chosen  = PrintDlgW(&dialog);
    // The blocks are the caller's whatever the answer: freed on both ways.
    if (dialog.hDevMode) {
        GlobalFree(dialog.hDevMode);
    }
    if (dialog.hDevNames) {
        GlobalFree(dialog.hDevNames);
    }
    if (!chosen || !dialog.hDC) {
        return nullptr;
    }
    return std::shared_ptr<HDC__>(dialog.hDC, [](HDC dc) { DeleteDC(dc); });
}

}  // namespace vusu
