#ifndef INCLUDED_WINGDI_PRINT
#define INCLUDED_WINGDI_PRINT

// Printing: the print dialog and the spooler calls on a printer DC.
//
// There is no printer and no dialog: `PrintDlgW` gives the answer a test
// set with `wingdi::PrintTestHook` (by default the user cancels).  A
// document goes to the spool directory the test chose, as the text file
// "job<N>.txt" written at `EndDoc`: the line "document <name>", then one
// line "page <k>" per page ended, from 1.  Without a spool directory the
// calls succeed and nothing is written.  A document abandoned (its DC
// deleted before `EndDoc`) writes nothing.  Each call can be made to fail
// once, so that callers' failure paths can be tested.
//
// Thread safety: any thread; one DC is used by one thread at a time.
//
//   PRINTDLGW pd = {}; pd.lStructSize = sizeof pd; pd.Flags = PD_RETURNDC; pd.nCopies = 1;
//   if (PrintDlgW(&pd)) {
//       DOCINFOA doc = {sizeof doc, "Report"};
//       StartDocA(pd.hDC, &doc); StartPage(pd.hDC); EndPage(pd.hDC); EndDoc(pd.hDC);
//       DeleteDC(pd.hDC);
//   }

#include <wingdi_dc.h>

#include <winbase_global.h>
#include <winbase_types.h>

#include <string>
#include <vector>

inline constexpr DWORD PD_NOSELECTION         = 0x00000004;
inline constexpr DWORD PD_DISABLEPRINTTOFILE  = 0x00080000;
inline constexpr DWORD PD_HIDEPRINTTOFILE     = 0x00100000;
inline constexpr DWORD PD_RETURNDC            = 0x00000100;
inline constexpr DWORD PD_USEDEVMODECOPIESANDCOLLATE = 0x00040000;

inline constexpr int SP_ERROR = -1;

// The fields of the dialog's record that callers use.
struct PRINTDLGW {
    DWORD   lStructSize;
    HWND    hwndOwner;
    HGLOBAL hDevMode;
    HGLOBAL hDevNames;
    HDC     hDC;
    DWORD Flags;
    WORD  nFromPage;
    WORD  nToPage;
    WORD  nMinPage;
    WORD  nMaxPage;
    WORD  nCopies;
};

struct DOCINFOA {
    int         cbSize;
    const char *lpszDocName;
    const char *lpszOutput;
    const char *lpszDatatype;
    DWORD       fwType;
};

struct DOCINFOW {
    int          cbSize;
    const WCHAR *lpszDocName;
    const WCHAR *lpszOutput;
    const WCHAR *lpszDatatype;
    DWORD        fwType;
};

// The device-names block: offsets (in characters) of the driver, device
// and port names that follow it.
struct DEVNAMES {
    WORD wDriverOffset;
    WORD wDeviceOffset;
    WORD wOutputOffset;
    WORD wDefault;
};

// Shows the print dialog: the test answer.  Chosen: TRUE, and with
// `PD_RETURNDC` a new printer DC in `hDC` (the caller deletes it).
// Cancelled, or a wrong `lStructSize`: FALSE, `hDC` NULL.  When the answer
// asks for them, the dialog also hands out device-mode and device-names
// blocks in `hDevMode` and `hDevNames` (where those were NULL), chosen or
// cancelled, as the system's dialog may: the caller frees them with
// `GlobalFree`.
BOOL PrintDlgW(PRINTDLGW *lppd);

// Printers by name (the ones `wingdi::PrintTestHook::setPrinters` names):
// TRUE and a handle for `ClosePrinter`; FALSE (and NULL) for another name.
BOOL OpenPrinterW(LPCWSTR pPrinterName, HANDLE *phPrinter, void *pDefault);
BOOL ClosePrinter(HANDLE hPrinter);

// Starts a document on a printer DC: its job number (> 0), or `SP_ERROR`
// (not a printer DC, a document already open, null `lpdi`).
int StartDocA(HDC hdc, const DOCINFOA *lpdi);

// The same with UTF-16 names (the name is kept as UTF-8).
int StartDocW(HDC hdc, const DOCINFOW *lpdi);

// The extended error of the last dialog that failed: the test answer's
// `extendedError` (0 for a cancelled dialog).
DWORD CommDlgExtendedError();

// Page and document calls: > 0, or `SP_ERROR` when out of order.
int StartPage(HDC hdc);
int EndPage(HDC hdc);
int EndDoc(HDC hdc);

namespace wingdi {

struct PrintTestHook {
    // The answer of the next dialogs: a printer whose page is `width` x
    // `height` pixels at `dpi`, or (`chosen` false) a cancelled dialog.
    struct Answer {
        bool chosen = false;
        int  width  = 0;
        int  height = 0;
        int  dpi    = 0;
        bool deviceBlocks = false;  // hand out hDevMode and hDevNames
        DWORD extendedError = 0;    // what CommDlgExtendedError answers
    };
    static void setAnswer(const Answer &answer);

    // While held, dialogs stay open (their callers block) until released;
    // the number of dialogs open now.
    static void setHoldDialogs(bool hold);
    static int  openDialogs();

    // What the last dialog was given.
    static DWORD lastFlags();
    static int   lastCopies();
    static HWND  lastOwner();

    // The folder of the job files; empty: none.
    static void setSpoolDirectory(const std::string &directory);

    // Makes the next call of one kind fail once.
    enum Step { e_START_DOC, e_START_PAGE, e_END_PAGE, e_END_DOC };
    static void failNext(Step step);

    // The printers `OpenPrinterW` knows (none at first); the number of
    // printer handles open.
    static void setPrinters(const std::vector<std::u16string> &names);
    static int  openPrinters();

    // The printers `OpenPrinterW` opened since the last reset.
    static int printersOpened();

    // Restores the defaults: cancelled, no spool, no failures, no printers.
    static void reset();
};

}  // namespace wingdi

#endif
