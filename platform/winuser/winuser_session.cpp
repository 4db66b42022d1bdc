#include <winuser_session.h>

#include <winuser_message.h>
#include <winuser_window.h>

#include <winbase_module.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct Sessions {
    std::mutex        mutex;
    std::vector<HWND> windows;
    DWORD             failRegister   = 0;
    DWORD             failUnregister = 0;
};

Sessions &sessions()
{
    static Sessions *s_sessions = new Sessions;  // never destroyed
    return *s_sessions;
}

// Takes a pending failure of one kind: its error, or 0.
DWORD takeFailure(DWORD *slot)
{
    const DWORD error = *slot;
    *slot             = 0;
    return error;
}

BOOL registerSessionNotification(HWND hWnd, DWORD dwFlags)
{
    Sessions                   &s = sessions();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const DWORD error = takeFailure(&s.failRegister)) {
        SetLastError(error);
        return FALSE;
    }
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (dwFlags != NOTIFY_FOR_THIS_SESSION && dwFlags != NOTIFY_FOR_ALL_SESSIONS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (std::find(s.windows.begin(), s.windows.end(), hWnd) == s.windows.end()) {
        s.windows.push_back(hWnd);
    }
    return TRUE;
}

BOOL unregisterSessionNotification(HWND hWnd)
{
    Sessions                   &s = sessions();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (const DWORD error = takeFailure(&s.failUnregister)) {
        SetLastError(error);
        return FALSE;
    }
    auto found = std::find(s.windows.begin(), s.windows.end(), hWnd);
    if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.windows.erase(found);
    return TRUE;
}

const winbase::ModuleExportRegistrar s_module(
    "wtsapi32.dll", false,
    {{"WTSRegisterSessionNotification", winbase::exportOf(&registerSessionNotification)},
     {"WTSUnRegisterSessionNotification", winbase::exportOf(&unregisterSessionNotification)}});

}  // close unnamed namespace

// Linked into every program that links the window layer (see
// CMakeLists.txt), so that the pseudo-module is always there.
extern "C" const int winuser_sessionModule = 1;

namespace winuser {

int SessionTestHook::notify(WPARAM event, LPARAM sessionId)
{
    std::vector<HWND> windows;
    {
        Sessions                   &s = sessions();
        std::lock_guard<std::mutex> guard(s.mutex);
        windows = s.windows;
    }
    int notified = 0;
    for (HWND window : windows) {
        if (IsWindow(window)) {
            SendMessageW(window, WM_WTSSESSION_CHANGE, event, sessionId);
            ++notified;
        }
    }
    return notified;
}

bool SessionTestHook::isRegistered(HWND window)
{
    Sessions                   &s = sessions();
    std::lock_guard<std::mutex> guard(s.mutex);
    return std::find(s.windows.begin(), s.windows.end(), window) != s.windows.end();
}

void SessionTestHook::failNext(bool registration, DWORD error)
{
    Sessions                   &s = sessions();
    std::lock_guard<std::mutex> guard(s.mutex);
    (registration ? s.failRegister : s.failUnregister) = error;
}

}  // close namespace winuser
