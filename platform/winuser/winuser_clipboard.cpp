/*
 * Keeps one process-wide list of format and handle pairs, guarded by a mutex, and lets one thread
 * at a time work on it. Opening records the thread and its window, emptying makes that window the
 * owner, and setting data hands the handle to the list. Handles that leave the list are released
 * only after the mutex is dropped. Format names are not kept here but go to the registered-message
 * table.
 */
#include <winuser_clipboard.h>

#include <winuser_atom.h>
#include <winuser_state.h>

#include <winbase_global.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// An openThread of 0 means closed. Each format has at most one entry, and a null handle in it
// stands for data to be rendered later.
struct Clipboard {
    std::mutex                           mutex;
    DWORD                                openThread = 0;
    HWND                                 openWindow = nullptr;
    HWND                                 owner      = nullptr;
    std::vector<std::pair<UINT, HANDLE>> formats;  // in the order set
    void (*releaseBitmap)(HANDLE)       = nullptr;
};

Clipboard &clipboard()
{
    static Clipboard *const s_clipboard = new Clipboard;  // outlives static destruction
    return *s_clipboard;
}

// Frees what the clipboard held under `format` (outside the lock).
void releaseData(UINT format, HANDLE data, void (*releaseBitmap)(HANDLE))
{
    if (!data) {
        return;
    }
    // A bitmap never reaches GlobalFree: with no release function installed it is simply dropped.
    if (format == CF_BITMAP) {
        if (releaseBitmap) {
            releaseBitmap(data);
        }
        return;
    }
    // Only a handle with a lock count of zero or more is freed; for other handles just the entry
    // goes away.
    if (winbase::GlobalMemoryUtil::lockCount(data) >= 0) {
        GlobalFree(data);
    }
}

// Under the clipboard lock: whether the calling thread has it open (else
// the last error is set).
bool openHere(const Clipboard &c)
{
    if (c.openThread != winbase::currentThreadId()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return false;
    }
    return true;
}

// Takes the object lock, so OpenClipboard calls it before taking the clipboard's mutex and the two
// are never held together.
bool windowExists(HWND window)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    return winuser::State::find(window) != nullptr;
}

}  // close unnamed namespace

BOOL OpenClipboard(HWND hWndNewOwner)
{
    // A null window is accepted; emptying then leaves the clipboard without an owner.
    if (hWndNewOwner && !windowExists(hWndNewOwner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    const DWORD                 thread = winbase::currentThreadId();
    if (c.openThread && c.openThread != thread) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A second open by the same thread also gets here and replaces the window. Opens are not
    // counted, so one close ends them all.
    c.openThread = thread;
    c.openWindow = hWndNewOwner;
    return TRUE;
}

BOOL CloseClipboard()
{
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!openHere(c)) {
        return FALSE;
    }
    // The owner and the formats stay, so the data outlives the close.
    c.openThread = 0;
    c.openWindow = nullptr;
    return TRUE;
}

BOOL EmptyClipboard()
{
    Clipboard                           &c = clipboard();
    std::vector<std::pair<UINT, HANDLE>> released;
    void (*releaseBitmap)(HANDLE) = nullptr;
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        if (!openHere(c)) {
            return FALSE;
        }
        // The entries and the release function are taken out under the lock and used after it. The
        // release function is foreign code, and the mutex is not recursive, so calling it under
        // the lock would deadlock if it came back to the clipboard.
        released.swap(c.formats);
        c.owner       = c.openWindow;
        releaseBitmap = c.releaseBitmap;
    }
    for (const auto &entry : released) {
        releaseData(entry.first, entry.second, releaseBitmap);
    }
    return TRUE;
}

HWND GetClipboardOwner()
{
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    return c.owner;
}

UINT EnumClipboardFormats(UINT format)
{
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!openHere(c)) {
        return 0;
    }
    auto at = c.formats.begin();
    // Zero starts at the first entry; any other format is looked up and stepped past. With formats
    // 1, 13, 8 set in that order, the calls give 1, 13, 8 and then 0. A format not in the list
    // also gives 0.
    if (format != 0) {
        at = std::find_if(c.formats.begin(), c.formats.end(),
                          [format](const auto &entry) { return entry.first == format; });
        if (at != c.formats.end()) {
            ++at;
        }
    }
    // Lets a caller tell the end of the list from the 0 of a clipboard that is not open.
    SetLastError(ERROR_SUCCESS);
    return at == c.formats.end() ? 0 : at->first;
}

// Needs no open clipboard, and counts an entry whose data is still to be rendered.
BOOL IsClipboardFormatAvailable(UINT format)
{
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    return std::any_of(c.formats.begin(), c.formats.end(),
                       [format](const auto &entry) { return entry.first == format; })
               ? TRUE
               : FALSE;
}

HANDLE GetClipboardData(UINT uFormat)
{
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (!openHere(c)) {
        return nullptr;
    }
    for (const auto &entry : c.formats) {
        if (entry.first == uFormat) {
            // The entry keeps the handle and will release it later, so the caller must not free
            // it.
            return entry.second;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem)
{
    if (uFormat == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Clipboard &c        = clipboard();
    HANDLE     previous = nullptr;
    void (*releaseBitmap)(HANDLE) = nullptr;
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        if (!openHere(c)) {
            return nullptr;
        }
        auto at = std::find_if(c.formats.begin(), c.formats.end(),
                               [uFormat](const auto &entry) { return entry.first == uFormat; });
        if (at == c.formats.end()) {
            c.formats.emplace_back(uFormat, hMem);
        }
        else {
            // Replacing in place keeps the format's position in the enumeration order.
            previous   = at->second;
            at->second = hMem;
        }
        releaseBitmap = c.releaseBitmap;
    }
    // Setting the handle already held must not free it, as the list still refers to it. For a new
    // entry previous is null, which releaseData ignores.
    if (previous != hMem) {
        releaseData(uFormat, previous, releaseBitmap);
    }
    return hMem;
}

UINT RegisterClipboardFormatW(LPCWSTR lpszFormat)
{
    return RegisterWindowMessageW(lpszFormat);
}

UINT RegisterClipboardFormatA(LPCSTR lpszFormat)
{
    return RegisterWindowMessageA(lpszFormat);
}

int GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, int cchMaxCount)
{
    // The narrow name holds at most 4 bytes per unit.
    std::string narrow(std::size_t(0x4000), '\0');
    // The number is checked before the caller's buffer, and the error this call sets is passed on.
    const int   length = GetClipboardFormatNameA(format, narrow.data(), int(narrow.size()));
    if (length == 0) {
        return 0;
    }
    if (!lpszFormatName || cchMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    narrow.resize(std::size_t(length));
    std::u16string wide = winuser::State::fromUtf8(narrow.c_str());
    std::size_t    count = std::min<std::size_t>(wide.size(), std::size_t(cchMaxCount - 1));
    // For a name of five plain units and one pair, a buffer of 7 gives count 6; unit 5 is the
    // pair's first half, so count drops to 5.
    if (count > 0 && count < wide.size() && wide[count - 1] >= 0xD800 && wide[count - 1] < 0xDC00) {
        --count;  // never split a surrogate pair
    }
    std::copy_n(wide.data(), count, lpszFormatName);
    lpszFormatName[count] = 0;
    return int(count);
}

namespace winuser {

// Applies to releases that start later; null uninstalls the function.
void ClipboardFunctions::install(void (*releaseBitmap)(HANDLE))
{
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.releaseBitmap = releaseBitmap;
}

// Unlike EmptyClipboard this has no open check, so it also closes a clipboard held by another
// thread.
void ClipboardTestHook::reset()
{
    Clipboard                           &c = clipboard();
    std::vector<std::pair<UINT, HANDLE>> released;
    void (*releaseBitmap)(HANDLE) = nullptr;
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        released.swap(c.formats);
        c.openThread  = 0;
        c.openWindow  = nullptr;
        c.owner       = nullptr;
        releaseBitmap = c.releaseBitmap;
    }
    for (const auto &entry : released) {
        releaseData(entry.first, entry.second, releaseBitmap);
    }
}

DWORD ClipboardTestHook::openThread()
{
    Clipboard                  &c = clipboard();
    std::lock_guard<std::mutex> guard(c.mutex);
    return c.openThread;
}

}  // namespace winuser
