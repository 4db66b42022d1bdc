#include <kithelp_printdc.h>

#include <wingdi_print.h>

namespace kithelp {

HDC PrintDc::choose()
{
    PRINTDLGW dialog   = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner   = nullptr;
    dialog.nCopies     = 1;
    dialog.Flags = PD_RETURNDC | PD_NOSELECTION | PD_HIDEPRINTTOFILE | PD_DISABLEPRINTTOFILE;
    if (!PrintDlgW(&dialog)) {
        return nullptr;
    }
    return dialog.hDC;
}

}  // namespace kithelp
