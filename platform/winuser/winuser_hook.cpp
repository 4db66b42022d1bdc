#include <winuser_hook.h>

#include <winbase_lasterror.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

struct InstalledHook {
    HHOOK           handle;
    HOOKPROC        procedure;
    std::thread::id thread;
};

struct HookTable {
    std::mutex        mutex;
    std::vector<InstalledHook> hooks;  // oldest first
    std::uintptr_t    lastHandle = 0;
};

HookTable &hookTable()
{
    static HookTable *t = new HookTable;  // outlives every static destructor
    return *t;
}

}  // close unnamed namespace

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD)
{
    if (idHook != WH_MOUSE_LL) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!lpfn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HookTable                      &t = hookTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const HHOOK handle = reinterpret_cast<HHOOK>(0x7000 + (++t.lastHandle) * 4);
    t.hooks.push_back(InstalledHook{handle, lpfn, std::this_thread::get_id()});
    return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hhk)
{
    HookTable                      &t = hookTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    for (auto it = t.hooks.begin(); it != t.hooks.end(); ++it) {
        if (it->handle == hhk) {
            t.hooks.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM)
{
    return 0;
}

namespace winuser {

void MouseHooks::run(UINT message, const MSLLHOOKSTRUCT &data)
{
    std::vector<InstalledHook> mine;
    {
        HookTable                      &t = hookTable();
        std::lock_guard<std::mutex> guard(t.mutex);
        for (auto it = t.hooks.rbegin(); it != t.hooks.rend(); ++it) {
            if (it->thread == std::this_thread::get_id()) {
                mine.push_back(*it);
            }
        }
    }
    MSLLHOOKSTRUCT copy = data;
    for (const InstalledHook &hook : mine) {
        bool live = false;
        {
            HookTable                  &t = hookTable();
            std::lock_guard<std::mutex> guard(t.mutex);
            for (const InstalledHook &installed : t.hooks) {
                live = live || installed.handle == hook.handle;
            }
        }
        if (live) {  // a procedure may have removed a later hook
            hook.procedure(HC_ACTION, message, reinterpret_cast<LPARAM>(&copy));
        }
    }
}

int MouseHooks::count()
{
    HookTable                      &t = hookTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    return int(t.hooks.size());
}

}  // close namespace winuser
