#include <winuser_inputdesktop.h>

#include <winbase_lasterror.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

struct InputDesktop {
    std::mutex     mutex;
    std::u16string name = u"Default";
    bool           failOpen = false;
    bool           failName = false;
    int            open     = 0;
};

InputDesktop &inputDesktop()
{
    static InputDesktop *d = new InputDesktop;  // outlives every static destructor
    return *d;
}

HDESK desktopHandle()
{
    return reinterpret_cast<HDESK>(std::uintptr_t(0xDE5C));
}

}  // close unnamed namespace

HDESK OpenInputDesktop(DWORD, BOOL, DWORD)
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (d.failOpen) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ++d.open;
    return desktopHandle();
}

BOOL GetUserObjectInformationW(HANDLE hObj, int nIndex, void *pvInfo, DWORD nLength,
                               DWORD *lpnLengthNeeded)
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (hObj != reinterpret_cast<HANDLE>(desktopHandle()) || d.open == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (nIndex != UOI_NAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (d.failName) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const DWORD needed = DWORD((d.name.size() + 1) * sizeof(char16_t));
    if (lpnLengthNeeded) {
        *lpnLengthNeeded = needed;
    }
    if (!pvInfo || nLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pvInfo, d.name.c_str(), needed);
    return TRUE;
}

BOOL CloseDesktop(HDESK hDesktop)
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    if (hDesktop != desktopHandle() || d.open == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --d.open;
    return TRUE;
}

namespace winuser {

void InputDesktopTestHook::setName(const std::u16string &name)
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.name = name;
}

void InputDesktopTestHook::failOpen(bool fail)
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.failOpen = fail;
}

void InputDesktopTestHook::failName(bool fail)
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.failName = fail;
}

void InputDesktopTestHook::reset()
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    d.name     = u"Default";
    d.failOpen = false;
    d.failName = false;
}

int InputDesktopTestHook::openHandles()
{
    InputDesktop               &d = inputDesktop();
    std::lock_guard<std::mutex> guard(d.mutex);
    return d.open;
}

}  // close namespace winuser
