/*
 * Simulates the print dialog and the spooler inside the process, with one mutex-guarded state
 * behind every call. `PrintTestHook` writes that state (answers, printers, armed failures) and the
 * Win32-style functions read it and record what they were given. A document lives in a map keyed
 * by its DC from `StartDocA` to `EndDoc`, which writes the job file, or until the DC is deleted.
 * Printer handles map to names that are looked up again on each use, so the printer list may
 * change under an open handle. Dialogs wait on a condition variable that gives up the lock, so
 * anything read from the printer list before the wait must be fetched again after it.
 */
#include <wingdi_print.h>

#include <winreg_userkeys.h>

#include <winuser_dialogitem.h>

#include <wingdi_surface.h>

#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace wingdi {
namespace {

// Exists in `PrintState::documents` exactly while the document is open. `pages` counts pages
// ended, so a page that was started but not ended is not in it.
struct Document {
    std::string name;
    int         job       = 0;
    int         pages     = 0;
    bool        pageOpen  = false;
};

// `lock` guards all the other members. It is not recursive, so a function that takes it must not
// be called by one that holds it; the helpers given a `PrintState &` expect it to be held already.
struct PrintState {
    std::mutex                   lock;
    PrintTestHook::Answer        answer;
    DWORD                        lastFlags  = 0;
    int                          lastCopies = 0;
    HWND                         lastOwner  = nullptr;
    std::string                  spool;
    // One flag per step, not a counter: arming a step twice before it is reached still fails a
    // single call.
    bool                         fail[PrintTestHook::e_STEP_COUNT] = {};
    int                          nextJob    = 1;
    std::map<HDC, Document>      documents;
    std::vector<PrintTestHook::Printer> printers;
    // The key is the address of a heap int, used just for being unique. The name is stored rather
    // than a pointer to the printer, because changes to `printers` would leave such a pointer
    // dangling.
    std::map<int *, std::u16string>     openPrinters;  // handle -> printer name
    std::u16string                      defaultPrinter;
    // Holds the error code itself, 0 meaning no failure, which is why it is kept apart from the
    // flags in `fail`.
    DWORD                               defaultPrinterFailure = 0;
    LONG                                propertiesAnswer = IDOK;
    HWND                                lastPropertiesOwner = nullptr;
    HANDLE                              lastPropertiesPrinter = nullptr;
    int                          printersOpened = 0;
    bool                         holdDialogs = false;
    int                          openDialogs = 0;
    std::condition_variable      dialogReleased;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
PrintState &state()
{
    static PrintState s_state;
    return s_state;
}

// Whether the failure of `step` was asked for (and clears it).
bool failing(PrintState &s, PrintTestHook::Step step)
{
    // The caller holds `s.lock`, so the read and the clearing are one step and two threads can't
    // both take the same failure.
    const bool result = s.fail[step];
    s.fail[step]      = false;
    return result;
}

// The registry value of the per-user device mode of `printer`.
const char k_USER_DEVMODES[] = "Printers\\DevModePerUser";

// The registry calls used here take narrow names. Storing, reading and forgetting a mode all
// convert through this function, so that they meet at the same value.
std::string utf8Name(const std::u16string &printer)
{
    std::string name;
    kemb::CharConvertUtf16::utf16ToUtf8(&name, printer);
    return name;
}

// The result is ignored, so forgetting a printer that has no stored mode does nothing. Takes no
// lock, since its callers already hold it.
void forgetUserDevMode(const std::u16string &printer)
{
    RegDeleteKeyValueA(HKEY_CURRENT_USER, k_USER_DEVMODES, utf8Name(printer).c_str());
}

// A printer DC's open document goes with the DC.
void abandonDocument(HDC hdc)
{
    // `PrintDlgW` hands this to `makeDc` as the DC's callback. It takes the lock itself, so a
    // printer DC must not be deleted by code that holds it.
    PrintState                 &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Erasing a missing key does nothing, which covers a DC whose document has already ended.
    s.documents.erase(hdc);
}

}  // close unnamed namespace

// A dialog being held open has already copied its answer and keeps it; `CommDlgExtendedError`
// reads the new one at once.
void PrintTestHook::setAnswer(const Answer &answer)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().answer = answer;
}

DWORD PrintTestHook::lastFlags()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().lastFlags;
}

int PrintTestHook::lastCopies()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().lastCopies;
}

HWND PrintTestHook::lastOwner()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().lastOwner;
}

// Read at `EndDoc`, so a change also applies to documents already open. The folder is not created
// here; if it is missing, the job file can't be opened and `EndDoc` fails.
void PrintTestHook::setSpoolDirectory(const std::string &directory)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().spool = directory;
}

void PrintTestHook::failNext(Step step)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().fail[step] = true;
}

void PrintTestHook::setHoldDialogs(bool hold)
{
    PrintState &s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.holdDialogs = hold;
    }
    // Sent after the lock is released, so a woken dialog can take it straight away. When `hold` is
    // true the waiters find their condition still false and go on waiting.
    s.dialogReleased.notify_all();
}

int PrintTestHook::openDialogs()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().openDialogs;
}

// Open documents, open printer handles and the job counter are left as they are. Held dialogs are
// let go, and lower `openDialogs` themselves once this function has released the lock.
void PrintTestHook::reset()
{
    std::lock_guard<std::mutex> guard(state().lock);
    PrintState &s = state();
    // Has to run before `printers` is cleared, as that list supplies the names of the registry
    // values to delete.
    for (const Printer &printer : s.printers) {
        forgetUserDevMode(printer.name);
    }
    s.defaultPrinter.clear();
    s.defaultPrinterFailure = 0;
    s.propertiesAnswer      = IDOK;
    s.lastPropertiesOwner   = nullptr;
    s.lastPropertiesPrinter = nullptr;
    s.holdDialogs    = false;
    s.printersOpened = 0;
    s.dialogReleased.notify_all();
    s.answer      = Answer();
    s.spool.clear();
    for (bool &f : s.fail) {
        f = false;
    }
    s.printers.clear();
}

// Replaces the whole list with local printers that have default settings. Handles opened earlier
// stay open and work again if their name is in the new list.
void PrintTestHook::setPrinters(const std::vector<std::u16string> &names)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().printers.clear();
    for (const std::u16string &name : names) {
        Printer printer;
        printer.name = name;
        state().printers.push_back(printer);
    }
}

int PrintTestHook::printersOpened()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().printersOpened;
}

// Unlike `printersOpened`, this falls with each `ClosePrinter`, so a handle that a caller forgot
// to close stays visible.
int PrintTestHook::openPrinters()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return int(state().openPrinters.size());
}

namespace {

// The blocks the system's dialog hands back: a device mode naming the
// printer, and the names (driver, device, port).
void handOutBlocks(PRINTDLGW *lppd)
{
    static const char16_t k_NAMES[] = u"winspool\0Sorvel Printer\0FILE:";
    // A block the caller passed in is kept as it is, contents included; the same goes for the
    // names below.
    if (!lppd->hDevMode) {
        lppd->hDevMode = GlobalAlloc(GMEM_MOVEABLE, sizeof(DEVMODEW));
        if (DEVMODEW *mode = static_cast<DEVMODEW *>(GlobalLock(lppd->hDevMode))) {
            std::memcpy(mode->dmDeviceName, u"Sorvel Printer", sizeof u"Sorvel Printer");
            mode->dmSize = sizeof(DEVMODEW);
            GlobalUnlock(lppd->hDevMode);
        }
    }
    if (!lppd->hDevNames) {
        lppd->hDevNames = GlobalAlloc(GMEM_MOVEABLE, sizeof(DEVNAMES) + sizeof k_NAMES);
        if (DEVNAMES *names = static_cast<DEVNAMES *>(GlobalLock(lppd->hDevNames))) {
            // Offsets count UTF-16 units from the start of the block. The 8-byte header is 4
            // units, the driver name takes 8 + 1 and the device name 14 + 1, giving offsets 4, 13
            // and 28.
            names->wDriverOffset = sizeof(DEVNAMES) / 2;
            names->wDeviceOffset = WORD(names->wDriverOffset + 9);
            names->wOutputOffset = WORD(names->wDeviceOffset + 15);
            std::memcpy(names + 1, k_NAMES, sizeof k_NAMES);
            GlobalUnlock(lppd->hDevNames);
        }
    }
}

}  // close unnamed namespace

}  // namespace wingdi

BOOL PrintDlgW(PRINTDLGW *lppd)
{
    if (!lppd || lppd->lStructSize != sizeof(PRINTDLGW)) {
        return FALSE;
    }
    // Cleared before the dialog opens, so each later way out that makes no DC leaves it null.
    lppd->hDC = nullptr;
    wingdi::PrintTestHook::Answer answer;
    {
        wingdi::PrintState          &s = wingdi::state();
        std::unique_lock<std::mutex> guard(s.lock);
        // Recorded before the wait, so a test can look at them while the dialog is still held
        // open.
        s.lastFlags  = lppd->Flags;
        s.lastCopies = lppd->nCopies;
        s.lastOwner  = lppd->hwndOwner;
        answer       = s.answer;
        ++s.openDialogs;  // a held dialog stays open until the test releases it
        // The wait gives up the lock, which lets `setHoldDialogs` and the other calls run
        // meanwhile. `answer` was copied before it, so later changes do not reach this dialog.
        s.dialogReleased.wait(guard, [&s] { return !s.holdDialogs; });
        --s.openDialogs;
    }
    // Comes before the test of `chosen`, because a cancelled dialog may hand out blocks too.
    if (answer.deviceBlocks) {
        wingdi::handOutBlocks(lppd);
    }
    if (!answer.chosen) {
        return FALSE;
    }
    if (lppd->Flags & PD_RETURNDC) {
        // Done after the lock is released. `abandonDocument` ties the life of an unfinished
        // document to this DC.
        lppd->hDC = wingdi::makeDc(wingdi::DcKind::e_PRINTER, answer.width, answer.height, answer.dpi,
                                   &wingdi::abandonDocument);
    }
    return TRUE;
}

int StartDocW(HDC hdc, const DOCINFOW *lpdi)
{
    if (!lpdi) {
        return SP_ERROR;
    }
    std::string name;
    // A null name ends the loop at once and gives an empty name. Each unit from 0x80 up becomes
    // one '?', so a character stored as a surrogate pair becomes two.
    for (const WCHAR *unit = lpdi->lpszDocName; unit && *unit; ++unit) {
        name += *unit < 0x80 ? char(*unit) : '?';  // the job file's text only
    }
    // `name` must outlive the call below, which copies the text into the document.
    const DOCINFOA narrow = {lpdi->cbSize, name.c_str(), nullptr, nullptr, lpdi->fwType};
    return StartDocA(hdc, &narrow);
}

DWORD CommDlgExtendedError()
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Reads the answer set now, whether or not a dialog has been shown since it was set.
    return s.answer.extendedError;
}

int StartDocA(HDC hdc, const DOCINFOA *lpdi)
{
    if (!lpdi || !wingdi::isDc(hdc, wingdi::DcKind::e_PRINTER)) {
        return SP_ERROR;
    }
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The armed failure is tested first, so it is used up even when the call would fail anyway
    // because a document is open. A DC that is not a printer's returned earlier and leaves it
    // armed.
    if (wingdi::failing(s, wingdi::PrintTestHook::e_START_DOC) || s.documents.count(hdc)) {
        return SP_ERROR;
    }
    // Creating the entry is what opens the document: the page calls and `EndDoc` just look for it.
    wingdi::Document &document = s.documents[hdc];
    document.name              = lpdi->lpszDocName ? lpdi->lpszDocName : "";
    // Numbers start at 1 and are shared by all DCs, so two jobs of one process never write the
    // same file. A refused start uses none.
    document.job               = s.nextJob++;
    return document.job;
}

int StartPage(HDC hdc)
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto                        found = s.documents.find(hdc);
    // A page can't be started inside another. After an armed failure `pageOpen` is unchanged, so
    // the caller may simply try again.
    if (wingdi::failing(s, wingdi::PrintTestHook::e_START_PAGE) || found == s.documents.end()
        || found->second.pageOpen) {
        return SP_ERROR;
    }
    found->second.pageOpen = true;
    return 1;
}

int EndPage(HDC hdc)
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto                        found = s.documents.find(hdc);
    // An armed failure leaves the page open and uncounted; a second `EndPage` can still end it.
    if (wingdi::failing(s, wingdi::PrintTestHook::e_END_PAGE) || found == s.documents.end()
        || !found->second.pageOpen) {
        return SP_ERROR;
    }
    found->second.pageOpen = false;
    ++found->second.pages;
    return 1;
}

int EndDoc(HDC hdc)
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto                        found = s.documents.find(hdc);
    // Checked before the armed failure, so without an open document that failure stays armed for a
    // later call.
    if (found == s.documents.end()) {
        return SP_ERROR;
    }
    if (wingdi::failing(s, wingdi::PrintTestHook::e_END_DOC)) {
        s.documents.erase(found);  // the spooler dropped it
        return SP_ERROR;
    }
    // Copied because the erase destroys the original. Erasing before the file is written means the
    // document is closed even if the writing fails.
    const wingdi::Document document = found->second;
    s.documents.erase(found);
    if (!s.spool.empty()) {
        // Job 3 goes to "job3.txt" in the spool folder. Pages are numbered from the count, so 2
        // ended pages give "page 1" and "page 2".
        std::ofstream file(s.spool + "/job" + std::to_string(document.job) + ".txt");
        file << "document " << document.name << "\n";
        for (int page = 1; page <= document.pages; ++page) {
            file << "page " << page << "\n";
        }
        // The stream remembers an earlier failure, so this one test also covers a file that could
        // not be opened.
        if (!file) {
            return SP_ERROR;
        }
    }
    return 1;
}

BOOL OpenPrinterW(LPCWSTR pPrinterName, HANDLE *phPrinter, void *)
{
    if (!phPrinter) {
        return FALSE;
    }
    *phPrinter                  = nullptr;
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pPrinterName) {
        return FALSE;
    }
    for (const wingdi::PrintTestHook::Printer &printer : s.printers) {
        // An exact comparison, case included; of two printers with one name the first is taken.
        if (printer.name == pPrinterName) {
            int *handle = new int(0);
            s.openPrinters.emplace(handle, printer.name);
            ++s.printersOpened;
            *phPrinter = handle;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL ClosePrinter(HANDLE hPrinter)
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The erase compares the address without reading through it, so an unknown, null or already
    // closed handle is refused here and never reaches the `delete`.
    if (!s.openPrinters.erase(static_cast<int *>(hPrinter))) {
        return FALSE;
    }
    delete static_cast<int *>(hPrinter);
    return TRUE;
}

// ---- The spooler

namespace wingdi {
namespace {

// The pointer leads into `s.printers`: it holds only while the lock is held and the list is
// unchanged. `DocumentPropertiesW` therefore looks its printer up again after a dialog.
const PrintTestHook::Printer *printerNamed(const PrintState &s, const WCHAR *name)
{
    if (!name) {
        return nullptr;
    }
    for (const PrintTestHook::Printer &printer : s.printers) {
        if (printer.name == name) {
            return &printer;
        }
    }
    return nullptr;
}

// The printer behind an open handle; null (with the last error) otherwise.
const PrintTestHook::Printer *printerOpened(const PrintState &s, HANDLE handle)
{
    // Goes from handle to name to printer, so a handle that is still open also fails once its
    // printer has left the list.
    const auto found = s.openPrinters.find(static_cast<int *>(handle));
    const PrintTestHook::Printer *printer =
        found == s.openPrinters.end() ? nullptr : printerNamed(s, found->second.c_str());
    if (!printer) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return printer;
}

bool enumerated(const PrintTestHook::Printer &printer, DWORD flags)
{
    // Each printer answers to one flag: with both set all are listed, with neither none.
    return printer.server.empty() ? (flags & PRINTER_ENUM_LOCAL) != 0
                                  : (flags & PRINTER_ENUM_CONNECTIONS) != 0;
}

std::size_t unitsBytes(const std::u16string &text)
{
    // Includes the terminator, so "AB" takes 6 bytes. An empty text takes 0, because
    // `EnumPrintersW` writes a null pointer for it and no characters.
    return text.empty() ? 0 : (text.size() + 1) * sizeof(char16_t);
}

// The mode `DocumentPropertiesW` starts from: the per-user default when one
// is set, else the printer's own, named after the printer.
DEVMODEW currentDevMode(const PrintTestHook::Printer &printer)
{
    DEVMODEW mode = printer.devMode;
    DWORD    size = sizeof mode;
    if (RegGetValueA(HKEY_CURRENT_USER, k_USER_DEVMODES, utf8Name(printer.name).c_str(),
                     RRF_RT_REG_BINARY, nullptr, &mode, &size)
            != ERROR_SUCCESS
        || size != sizeof mode) {
        // The registry call may have written to `mode` before failing, or stored data may be of
        // another size, so the printer's own mode is copied again.
        mode = printer.devMode;
    }
    if (!mode.dmDeviceName[0]) {
        // The field has 32 units; copying at most 31 leaves the last for the terminator, so a name
        // of 40 units is cut to 31.
        const std::size_t units = std::min<std::size_t>(printer.name.size(), 31);
        std::memcpy(mode.dmDeviceName, printer.name.data(), units * sizeof(char16_t));
    }
    mode.dmSize = sizeof mode;
    return mode;
}

// Blocks while the test holds dialogs open, counted as one open dialog.
void showDialog(PrintState &s, std::unique_lock<std::mutex> &guard)
{
    // `guard` must hold `s.lock`. The wait releases it, so pointers into `s.printers` obtained
    // before this call must not be used after it.
    ++s.openDialogs;
    s.dialogReleased.wait(guard, [&s] { return !s.holdDialogs; });
    --s.openDialogs;
}

}  // close unnamed namespace

void PrintTestHook::addPrinter(const Printer &printer)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().printers.push_back(printer);
}

// Also decides how `DeviceCapabilitiesW` treats a capability: a size above 0 means an array, 0 a
// plain number. The name sizes are in bytes, so 48 is 24 UTF-16 units and 128 is 64.
int PrintTestHook::elementSize(WORD capability)
{
    switch (capability) {
      case DC_PAPERS:
      case DC_BINS: return 2;
      case DC_PAPERSIZE:
      case DC_ENUMRESOLUTIONS: return 8;
      case DC_BINNAMES: return 48;
      case DC_FILEDEPENDENCIES:
      case DC_PAPERNAMES:
      case DC_MEDIAREADY:
      case DC_MEDIATYPENAMES: return 128;
      case DC_PERSONALITY: return 64;
      case DC_NUP:
      case DC_MEDIATYPES: return 4;
      default: return 0;
    }
}

std::vector<BYTE> PrintTestHook::nameArray(const std::vector<std::u16string> &names, int units)
{
    // The vector starts zeroed, which supplies the padding. With `units` 4, "A" and "Tray1" give
    // 16 bytes: "A" with three zero units, then "Tray" from byte 8. A name that fills its slot has
    // no terminator.
    std::vector<BYTE> bytes(names.size() * std::size_t(units) * sizeof(char16_t));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t count = std::min<std::size_t>(names[i].size(), std::size_t(units));
        std::memcpy(bytes.data() + i * std::size_t(units) * sizeof(char16_t), names[i].data(),
                    count * sizeof(char16_t));
    }
    return bytes;
}

// Not checked against the printer list, so a default printer that does not exist can be set up.
void PrintTestHook::setDefaultPrinter(const std::u16string &name)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().defaultPrinter = name;
}

void PrintTestHook::failNextDefaultPrinter(DWORD code)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().defaultPrinterFailure = code;
}

// Read as the dialog opens, so a change made while one is held applies to the next.
void PrintTestHook::setPropertiesAnswer(LONG answer)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().propertiesAnswer = answer;
}

HWND PrintTestHook::lastPropertiesOwner()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().lastPropertiesOwner;
}

HANDLE PrintTestHook::lastPropertiesPrinter()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().lastPropertiesPrinter;
}

}  // namespace wingdi

BOOL EnumPrintersW(DWORD   Flags,
                   LPWSTR  Name,
                   DWORD   Level,
                   BYTE   *pPrinterEnum,
                   DWORD   cbBuf,
                   LPDWORD pcbNeeded,
                   LPDWORD pcReturned)
{
    if (!pcbNeeded || !pcReturned || Name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcReturned = 0;
    if (Level != 4) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<const wingdi::PrintTestHook::Printer *> chosen;
    std::size_t                                         needed = 0;
    for (const wingdi::PrintTestHook::Printer &printer : s.printers) {
        if (wingdi::enumerated(printer, Flags)) {
            chosen.push_back(&printer);
            // The same sum that the filling below uses up, entry by entry. Where an entry is 24
            // bytes, a local printer named "AB" needs 24 + 6 = 30.
            needed += sizeof(PRINTER_INFO_4W) + wingdi::unitsBytes(printer.name)
                      + wingdi::unitsBytes(printer.server);
        }
    }
    *pcbNeeded = DWORD(needed);
    // When no printer matches, `needed` is 0 and a null buffer passes, so the call succeeds with
    // no entries.
    if (cbBuf < needed || (needed && !pPrinterEnum)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Reached only with a large enough buffer, so asking for the size first does not use up the
    // armed failure.
    if (pPrinterEnum && wingdi::failing(s, wingdi::PrintTestHook::e_ENUM_PRINTERS)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // The entries first, their names after them, as the spooler packs them.
    auto *entries = reinterpret_cast<PRINTER_INFO_4W *>(pPrinterEnum);
    BYTE *names   = pPrinterEnum + chosen.size() * sizeof(PRINTER_INFO_4W);
    // `names` is captured by reference, and each text placed moves it on to the next free byte. An
    // empty text gives a null pointer, as for the server of a local printer.
    const auto place = [&names](const std::u16string &text) -> LPWSTR {
        if (text.empty()) {
            return nullptr;
        }
        auto *copy = reinterpret_cast<LPWSTR>(names);
        std::memcpy(names, text.c_str(), wingdi::unitsBytes(text));
        names += wingdi::unitsBytes(text);
        return copy;
    };
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        entries[i].pPrinterName = place(chosen[i]->name);
        entries[i].pServerName  = place(chosen[i]->server);
        entries[i].Attributes   = chosen[i]->attributes;
    }
    *pcReturned = DWORD(chosen.size());
    return TRUE;
}

BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer)
{
    if (!pcchBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Applies just to calls with a buffer, so the size query gets through and the failure hits the
    // call after it. `std::exchange` clears it in the same step.
    if (pszBuffer && s.defaultPrinterFailure) {
        SetLastError(std::exchange(s.defaultPrinterFailure, 0));
        return FALSE;
    }
    if (s.defaultPrinter.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Counts the terminator: "AB" needs 3 units, and a buffer of 2 is refused.
    const DWORD needed = DWORD(s.defaultPrinter.size() + 1);
    if (!pszBuffer || *pcchBuffer < needed) {
        *pcchBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pszBuffer, s.defaultPrinter.c_str(), needed * sizeof(WCHAR));
    *pcchBuffer = needed;
    return TRUE;
}

int DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR, WORD fwCapability, LPWSTR pOutput, const DEVMODEW *)
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    const wingdi::PrintTestHook::Printer *printer = wingdi::printerNamed(s, pDevice);
    if (!printer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (const int size = wingdi::PrintTestHook::elementSize(fwCapability)) {
        const auto found = printer->arrays.find(fwCapability);
        if (found == printer->arrays.end()) {
            return 0;
        }
        if (pOutput && !found->second.empty()) {
            // Copies the whole array, as the call is given no buffer size; the caller must have
            // made room for the count times the element size.
            std::memcpy(pOutput, found->second.data(), found->second.size());
        }
        // The stored value is in bytes: 6 bytes of `DC_PAPERS`, 2 each, are 3 papers.
        return int(found->second.size() / std::size_t(size));
    }
    const auto found = printer->values.find(fwCapability);
    return found == printer->values.end() ? 0 : found->second;
}

LONG DocumentPropertiesW(HWND      hWnd,
                         HANDLE    hPrinter,
                         LPWSTR,
                         DEVMODEW *pDevModeOutput,
                         DEVMODEW *,
                         DWORD     fMode)
{
    wingdi::PrintState          &s = wingdi::state();
    std::unique_lock<std::mutex> guard(s.lock);
    // Recorded before the handle is checked, so a call with a bad handle is seen by the test too.
    s.lastPropertiesOwner   = hWnd;
    s.lastPropertiesPrinter = hPrinter;
    const wingdi::PrintTestHook::Printer *printer = wingdi::printerOpened(s, hPrinter);
    if (!printer) {
        return -1;
    }
    // Without `DM_OUT_BUFFER` nothing is written and no dialog appears, even if `DM_IN_PROMPT` is
    // set.
    if (!(fMode & DM_OUT_BUFFER)) {
        return fMode ? IDOK : printer->devModeSize;
    }
    if (!pDevModeOutput) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const std::u16string name = printer->name;  // the list may change while the dialog is open
    LONG                 answer = IDOK;
    if (fMode & DM_IN_PROMPT) {
        answer = s.propertiesAnswer;
        wingdi::showDialog(s, guard);
        // `showDialog` gave up the lock, so the old pointer may be stale; the copied name finds
        // the printer again, or shows that it has gone.
        printer = wingdi::printerNamed(s, name.c_str());
        if (!printer) {
            SetLastError(ERROR_INVALID_HANDLE);
            return -1;
        }
    }
    if (answer != IDOK) {
        return answer;
    }
    // Exactly the size reported: a driver's own fields follow the public
    // ones, and an older driver's mode is shorter than this build's.
    const DEVMODEW    mode  = wingdi::currentDevMode(*printer);
    // A negative size counts as 0, and then nothing is written. With 300, 220 bytes come from
    // `mode`, the other 80 are filled and `dmDriverExtra` becomes 80; with 100, only the first 100
    // bytes of `mode` are written.
    const std::size_t size  = std::size_t(std::max<LONG>(printer->devModeSize, 0));
    BYTE             *out   = reinterpret_cast<BYTE *>(pDevModeOutput);
    const std::size_t front = std::min(size, sizeof mode);
    std::memcpy(out, &mode, front);
    if (size > front) {
        std::memset(out + front, 0xA5, size - front);
        // The driver's own bytes are counted in the mode it hands out.
        pDevModeOutput->dmDriverExtra = WORD(size - front);
    }
    return IDOK;
}

BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, BYTE *pPrinter, DWORD Command)
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    const wingdi::PrintTestHook::Printer *printer = wingdi::printerOpened(s, hPrinter);
    if (!printer) {
        return FALSE;
    }
    if (Level != 9) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!pPrinter || Command != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Tested after the handle, level and parameters, so only a call that would otherwise succeed
    // uses up the armed failure.
    if (wingdi::failing(s, wingdi::PrintTestHook::e_SET_PRINTER)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const DEVMODEW *mode = reinterpret_cast<const PRINTER_INFO_9W *>(pPrinter)->pDevMode;
    if (!mode) {
        wingdi::forgetUserDevMode(printer->name);
        return TRUE;
    }
    // Stores exactly the public structure, without driver bytes after it. `currentDevMode` accepts
    // a stored value of just this size and binary type.
    RegSetKeyValueA(HKEY_CURRENT_USER, wingdi::k_USER_DEVMODES,
                    wingdi::utf8Name(printer->name).c_str(), REG_BINARY, mode, sizeof *mode);
    return TRUE;
}

BOOL PrintWindow(HWND hwnd, HDC hdcBlt, UINT)
{
    {
        // The inner block drops the lock before any window or DC is touched.
        wingdi::PrintState         &s = wingdi::state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (wingdi::failing(s, wingdi::PrintTestHook::e_PRINT_WINDOW)) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
    }
    const wingdi::Surface *source = wingdi::windowSurface(hwnd);
    if (!source || !wingdi::dcObjectType(hdcBlt)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // No surface here, though the DC is live, means a printer's page, which counts as success.
    wingdi::Surface *target = wingdi::drawingSurface(hdcBlt);
    if (!target || target == source) {
        return TRUE;  // a printer's page, or the window itself
    }
    // Only the area common to both is copied: a 100 x 50 window on an 80 x 60 surface fills 80 x
    // 50, and the rest of the target keeps its pixels.
    const int width  = std::min(source->width(), target->width());
    const int height = std::min(source->height(), target->height());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            target->setPixel(x, y, source->pixel(x, y));
        }
    }
    return TRUE;
}
