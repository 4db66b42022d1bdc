#include <wingdi_print.h>

#include <cstring>
#include <fstream>
#include <set>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>

namespace wingdi {
namespace {

struct Document {
    std::string name;
    int         job       = 0;
    int         pages     = 0;
    bool        pageOpen  = false;
};

struct PrintState {
    std::mutex                   lock;
    PrintTestHook::Answer        answer;
    DWORD                        lastFlags  = 0;
    int                          lastCopies = 0;
    HWND                         lastOwner  = nullptr;
    std::string                  spool;
    bool                         fail[4]    = {false, false, false, false};
    int                          nextJob    = 1;
    std::map<HDC, Document>      documents;
    std::vector<std::u16string>  printers;
    std::set<int *>              openPrinters;
    int                          printersOpened = 0;
    bool                         holdDialogs = false;
    int                          openDialogs = 0;
    std::condition_variable      dialogReleased;
};

PrintState &state()
{
    static PrintState s_state;
    return s_state;
}

// Whether the failure of `step` was asked for (and clears it).
bool failing(PrintState &s, PrintTestHook::Step step)
{
    const bool result = s.fail[step];
    s.fail[step]      = false;
    return result;
}

}  // close unnamed namespace

void abandonDocument(HDC hdc)
{
    PrintState                 &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.documents.erase(hdc);
}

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
    s.dialogReleased.notify_all();
}

int PrintTestHook::openDialogs()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().openDialogs;
}

void PrintTestHook::reset()
{
    std::lock_guard<std::mutex> guard(state().lock);
    PrintState &s = state();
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

void PrintTestHook::setPrinters(const std::vector<std::u16string> &names)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().printers = names;
}

int PrintTestHook::printersOpened()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().printersOpened;
}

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
    lppd->hDC = nullptr;
    wingdi::PrintTestHook::Answer answer;
    {
        wingdi::PrintState          &s = wingdi::state();
        std::unique_lock<std::mutex> guard(s.lock);
        s.lastFlags  = lppd->Flags;
        s.lastCopies = lppd->nCopies;
        s.lastOwner  = lppd->hwndOwner;
        answer       = s.answer;
        ++s.openDialogs;  // a held dialog stays open until the test releases it
        s.dialogReleased.wait(guard, [&s] { return !s.holdDialogs; });
        --s.openDialogs;
    }
    if (answer.deviceBlocks) {
        wingdi::handOutBlocks(lppd);
    }
    if (!answer.chosen) {
        return FALSE;
    }
    if (lppd->Flags & PD_RETURNDC) {
        lppd->hDC = wingdi::makeDc(wingdi::DcKind::e_PRINTER, answer.width, answer.height, answer.dpi);
    }
    return TRUE;
}

int StartDocW(HDC hdc, const DOCINFOW *lpdi)
{
    if (!lpdi) {
        return SP_ERROR;
    }
    std::string name;
    for (const WCHAR *unit = lpdi->lpszDocName; unit && *unit; ++unit) {
        name += *unit < 0x80 ? char(*unit) : '?';  // the job file's text only
    }
    const DOCINFOA narrow = {lpdi->cbSize, name.c_str(), nullptr, nullptr, lpdi->fwType};
    return StartDocA(hdc, &narrow);
}

DWORD CommDlgExtendedError()
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.answer.extendedError;
}

int StartDocA(HDC hdc, const DOCINFOA *lpdi)
{
    if (!lpdi || !wingdi::isDc(hdc, wingdi::DcKind::e_PRINTER)) {
        return SP_ERROR;
    }
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (wingdi::failing(s, wingdi::PrintTestHook::e_START_DOC) || s.documents.count(hdc)) {
        return SP_ERROR;
    }
    wingdi::Document &document = s.documents[hdc];
    document.name              = lpdi->lpszDocName ? lpdi->lpszDocName : "";
    document.job               = s.nextJob++;
    return document.job;
}

int StartPage(HDC hdc)
{
    wingdi::PrintState         &s = wingdi::state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto                        found = s.documents.find(hdc);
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
    if (found == s.documents.end()) {
        return SP_ERROR;
    }
    if (wingdi::failing(s, wingdi::PrintTestHook::e_END_DOC)) {
        s.documents.erase(found);  // the spooler dropped it
        return SP_ERROR;
    }
    const wingdi::Document document = found->second;
    s.documents.erase(found);
    if (!s.spool.empty()) {
        std::ofstream file(s.spool + "/job" + std::to_string(document.job) + ".txt");
        file << "document " << document.name << "\n";
        for (int page = 1; page <= document.pages; ++page) {
            file << "page " << page << "\n";
        }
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
    for (const std::u16string &name : s.printers) {
        if (name == pPrinterName) {
            int *handle = new int(0);
            s.openPrinters.insert(handle);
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
    if (!s.openPrinters.erase(static_cast<int *>(hPrinter))) {
        return FALSE;
    }
    delete static_cast<int *>(hPrinter);
    return TRUE;
}
