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

#include <map>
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

// ---- The spooler: printers, their capabilities and device modes

// Printers are the virtual ones the test names (`PrintTestHook::setPrinters`
// and `addPrinter`): each has a server name (empty: a local printer),
// attributes, a table of capabilities and a device mode.  The per-user
// default device mode that `SetPrinterW` level 9 sets is kept in the
// registry's user store (the value named after the printer under the key
// "Printers\DevModePerUser"), so it outlives the handle it was set through.

struct PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD  Attributes;
};

struct PRINTER_INFO_9W {
    DEVMODEW *pDevMode;
};

inline constexpr DWORD PRINTER_ENUM_LOCAL       = 0x00000002;
inline constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;

inline constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
inline constexpr DWORD PRINTER_ATTRIBUTE_LOCAL   = 0x00000040;

inline constexpr WORD DC_FIELDS           = 1;
inline constexpr WORD DC_PAPERS           = 2;
inline constexpr WORD DC_PAPERSIZE        = 3;
inline constexpr WORD DC_BINS             = 6;
inline constexpr WORD DC_SIZE             = 8;
inline constexpr WORD DC_EXTRA            = 9;
inline constexpr WORD DC_BINNAMES         = 12;
inline constexpr WORD DC_ENUMRESOLUTIONS  = 13;
inline constexpr WORD DC_FILEDEPENDENCIES = 14;
inline constexpr WORD DC_PAPERNAMES       = 16;
inline constexpr WORD DC_COPIES           = 18;
inline constexpr WORD DC_PERSONALITY      = 25;
inline constexpr WORD DC_MEDIAREADY       = 29;
inline constexpr WORD DC_NUP              = 33;
inline constexpr WORD DC_MEDIATYPENAMES   = 34;
inline constexpr WORD DC_MEDIATYPES       = 35;

inline constexpr DWORD DM_OUT_BUFFER = 2;
inline constexpr DWORD DM_IN_PROMPT  = 4;
inline constexpr DWORD DM_IN_BUFFER  = 8;

inline constexpr DWORD ERROR_INVALID_LEVEL = 124;

inline constexpr UINT PW_CLIENTONLY = 1;

// Level 4 only (else FALSE, `ERROR_INVALID_LEVEL`): the printers that
// `Flags` asks for (`PRINTER_ENUM_LOCAL`: those without a server,
// `PRINTER_ENUM_CONNECTIONS`: those with one), in the order the test gave
// them, as PRINTER_INFO_4W entries followed by their names in `pPrinterEnum`.
// `*pcbNeeded` is the size needed; a buffer of fewer bytes (a null one
// included) gives FALSE with `ERROR_INSUFFICIENT_BUFFER` and no entries.
// `Name` must be null.
BOOL EnumPrintersW(DWORD   Flags,
                   LPWSTR  Name,
                   DWORD   Level,
                   BYTE   *pPrinterEnum,
                   DWORD   cbBuf,
                   LPDWORD pcbNeeded,
                   LPDWORD pcReturned);

// The default printer's name with its terminator: TRUE when `*pcchBuffer`
// units hold it; else FALSE with the units needed in `*pcchBuffer` and
// `ERROR_INSUFFICIENT_BUFFER`.  No default printer: FALSE with
// `ERROR_FILE_NOT_FOUND`.
BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer);

// The capability `fwCapability` of the printer named `pDevice` (the port
// is not looked at, nor is `pDevMode`): for an array capability the number
// of elements, copied to `pOutput` when it is not null (the caller sizes
// it from a first call); for another capability its number (0 when the
// printer's table has none).  -1 for a printer that does not exist.
int DeviceCapabilitiesW(LPCWSTR         pDevice,
                        LPCWSTR         pPort,
                        WORD            fwCapability,
                        LPWSTR          pOutput,
                        const DEVMODEW *pDevMode);

// The printer's device mode through an open printer handle: mode 0 gives
// its size in bytes (the printer's `devModeSize`, which may be below or
// above 220); `DM_OUT_BUFFER` writes that many bytes to
// `pDevModeOutput`, starting from the per-user default when one is set
// and the printer's own mode otherwise; with `DM_IN_PROMPT` first the
// driver's dialog (the test's `propertiesAnswer`, held open like the print
// dialog): IDOK writes and answers IDOK, another answer writes nothing and
// is returned.  -1 for a handle that is not open or a missing output
// buffer.
LONG DocumentPropertiesW(HWND      hWnd,
                         HANDLE    hPrinter,
                         LPWSTR    pDeviceName,
                         DEVMODEW *pDevModeOutput,
                         DEVMODEW *pDevModeInput,
                         DWORD     fMode);

// Level 9 only: sets (a device mode) or removes (null) the per-user
// default device mode of the open printer `hPrinter` (its 220 bytes are
// kept); `Command` must be 0.  FALSE with `ERROR_INVALID_HANDLE` for a
// handle that is not open, `ERROR_INVALID_LEVEL` for another level,
// `ERROR_INVALID_PARAMETER` for a null `pPrinter`.
BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, BYTE *pPrinter, DWORD Command);

// Copies the client pixels of `hwnd` (the stand-in draws no frames, so the
// flags change nothing) to the top-left of the surface `hdcBlt` draws into;
// a printer DC takes them as drawn on its page and records nothing.
// FALSE for a window that does not exist or a DC that is not live.
BOOL PrintWindow(HWND hwnd, HDC hdcBlt, UINT nFlags);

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

    // Makes the next call of one kind fail once (`e_ENUM_PRINTERS`: the
    // call with a buffer; `e_SET_PRINTER`, `e_PRINT_WINDOW` with
    // `ERROR_GEN_FAILURE`).
    enum Step {
        e_START_DOC,
        e_START_PAGE,
        e_END_PAGE,
        e_END_DOC,
        e_ENUM_PRINTERS,
        e_SET_PRINTER,
        e_PRINT_WINDOW,
        e_STEP_COUNT
    };
    static void failNext(Step step);

    // The printers `OpenPrinterW` knows (none at first); the number of
    // printer handles open.
    static void setPrinters(const std::vector<std::u16string> &names);
    static int  openPrinters();

    // The printers `OpenPrinterW` opened since the last reset.
    static int printersOpened();

    // A virtual printer: names, attributes, capabilities and device mode.
    struct Printer {
        std::u16string name;
        std::u16string server;  // empty: a local printer
        DWORD          attributes = PRINTER_ATTRIBUTE_LOCAL;
        // Plain capabilities by number (DC_COPIES, ...).
        std::map<WORD, int> values;
        // Array capabilities by number: the elements' bytes as the system
        // lays them out (`arrayBytes` makes them).
        std::map<WORD, std::vector<BYTE>> arrays;
        // What `DocumentPropertiesW` reports and writes: the size of the
        // mode (fields past 220 bytes are the driver's own, 0xA5 each).
        LONG     devModeSize = sizeof(DEVMODEW);
        DEVMODEW devMode     = {};  // dmDeviceName is filled from `name`
    };

    // Adds a printer after those already known.
    static void addPrinter(const Printer &printer);

    // The size of one element of an array capability (0: not one).
    static int elementSize(WORD capability);

    // The bytes of an array of names of `units` UTF-16 units each (cut to
    // fit, zero-padded), or of plain values of TYPE.
    static std::vector<BYTE> nameArray(const std::vector<std::u16string> &names, int units);
    template <class TYPE>
    static std::vector<BYTE> arrayBytes(const std::vector<TYPE> &values)
    {
        const BYTE *bytes = reinterpret_cast<const BYTE *>(values.data());
        return std::vector<BYTE>(bytes, bytes + values.size() * sizeof(TYPE));
    }

    // The default printer's name (empty: none); the failure of the next
    // `GetDefaultPrinterW` given a buffer, with `code` as its last error
    // (0: none).
    static void setDefaultPrinter(const std::u16string &name);
    static void failNextDefaultPrinter(DWORD code);

    // How the next document-properties dialogs close (IDOK at first);
    // they are held open with `setHoldDialogs` as the print dialog is.
    static void setPropertiesAnswer(LONG answer);

    // The owner and printer handle the last document-properties call was
    // given.
    static HWND   lastPropertiesOwner();
    static HANDLE lastPropertiesPrinter();

    // Restores the defaults: cancelled, no spool, no failures, no printers,
    // no default printer, dialogs answered IDOK; the per-user device
    // modes of the printers it forgets leave the registry's store.
    static void reset();
};

}  // namespace wingdi

#endif
