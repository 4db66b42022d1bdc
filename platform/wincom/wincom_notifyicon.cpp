/*
 * Simulates the notification area with a set of present icons and a log of calls, both guarded by
 * one mutex. Shell_NotifyIconW validates the record, checks the message against the icon's
 * presence, updates the set and logs the outcome in one locked step, so the log order matches the
 * order of the changes.
 */
#include <wincom_notifyicon.h>

#include <winbase_lasterror.h>

#include <mutex>
#include <set>
#include <utility>

namespace {

struct NotifyArea {
    std::mutex                                   mutex;
    std::vector<wincom::NotifyIconTestHook::Call> calls;
    // Keyed by window and id together, so two windows may use the same id.
    std::set<std::pair<HWND, UINT>>              icons;
};

NotifyArea &area()
{
    static NotifyArea *instance = new NotifyArea;  // never destroyed: used at exit
    return *instance;
}

// Whether `message` may act on an icon that is (`present`) or is not there.
bool applies(DWORD message, bool present)
{
    switch (message) {
      case NIM_ADD:
        return !present;
      case NIM_MODIFY:
      case NIM_DELETE:
      case NIM_SETFOCUS:
      case NIM_SETVERSION:
        return present;
      default:
        return false;
    }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD dwMessage, NOTIFYICONDATAW *lpData)
{
    NotifyArea                 &state = area();
    std::lock_guard<std::mutex> guard(state.mutex);
    wincom::NotifyIconTestHook::Call call{};
    call.message = dwMessage;
    // Tested before the copy below, which reads a full record. A record refused here is logged as
    // zeros, even when it was not null.
    bool ok      = lpData && lpData->cbSize == sizeof(NOTIFYICONDATAW);
    if (ok) {
        call.data = *lpData;
        const std::pair<HWND, UINT> key(lpData->hWnd, lpData->uID);
        ok = applies(dwMessage, state.icons.count(key) != 0);
        if (ok && dwMessage == NIM_ADD) {
            state.icons.insert(key);
        }
        else if (ok && dwMessage == NIM_DELETE) {
            state.icons.erase(key);
        }
    }
    call.result = ok ? TRUE : FALSE;
    state.calls.push_back(call);
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return call.result;
}

namespace wincom {

std::vector<NotifyIconTestHook::Call> NotifyIconTestHook::calls()
{
    std::lock_guard<std::mutex> guard(area().mutex);
    // The returned copy is made before the guard unlocks, so later calls cannot change what the
    // caller holds.
    return area().calls;
}

bool NotifyIconTestHook::contains(HWND hWnd, UINT uID)
{
    std::lock_guard<std::mutex> guard(area().mutex);
    return area().icons.count(std::make_pair(hWnd, uID)) != 0;
}

void NotifyIconTestHook::reset()
{
    std::lock_guard<std::mutex> guard(area().mutex);
    area().calls.clear();
}

}  // namespace wincom
