#include <kithelp_printdc.h>

#include <wingdi_print.h>

#include <winbase_global.h>

namespace kithelp {

HDC PrintDc::choose()
{
    PRINTDLGW dialog   = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner   = nullptr;
    dialog.nCopies     = 1;
    dialog.Flags = PD_RETURNDC | PD_NOSELECTION | PD_HIDEPRINTTOFILE | PD_DISABLEPRINTTOFILE;
    const BOOL chosen = PrintDlgW(&dialog);
    // The dialog may hand out its device blocks chosen or cancelled; only
    // the DC is wanted, so they are ours to free either way.
    if (dialog.hDevMode) {
        GlobalFree(dialog.hDevMode);
    }
    if (dialog.hDevNames) {
        GlobalFree(dialog.hDevNames);
    }
    return chosen ? dialog.hDC : nullptr;
}

}  // namespace kithelp
