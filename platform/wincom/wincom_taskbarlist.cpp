/*
 * Imitates the taskbar's button list for the calling thread. Each call on a list first passes
 * through `performTaskbarCall`, which journals it and may use up an injected failure; the window
 * calls then check initialisation and the window before they act. Journal, failures and buttons
 * sit in one thread-local state that the thread's lists share with the test hook, whereas
 * initialisation belongs to the single object.
 */
#include <wincom_taskbarlist.h>

#include <wincom_refcounted.h>

#include <winuser_window.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TaskbarHookState {
    std::vector<std::string>                    journal;
    // Names may repeat: the oldest entry for a name is used first, and each entry serves one call.
    std::vector<std::pair<std::string, HRESULT>> failing;
    std::set<HWND>                              tabs;
};

thread_local TaskbarHookState t_taskbarHook;

// Records the call; S_OK, or the failure set for it.
HRESULT performTaskbarCall(const char *name, HWND window, bool withWindow)
{
    std::string entry = name;
    if (withWindow) {
        entry += " " + std::to_string(reinterpret_cast<std::intptr_t>(window));
    }
    // Journaled before the failure lookup, so calls that fail are listed too.
    t_taskbarHook.journal.push_back(entry);
    const auto found = std::find_if(t_taskbarHook.failing.begin(), t_taskbarHook.failing.end(),
                                    [name](const auto &f) { return f.first == name; });
    if (found == t_taskbarHook.failing.end()) {
        return S_OK;
    }
    // Read before `erase`, which invalidates `found`.
    const HRESULT result = found->second;
    t_taskbarHook.failing.erase(found);
    return result;
}

class TaskbarList final : public wincom::RefCounted<TaskbarList, ITaskbarList> {
  public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        const bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITaskbarList);
        return answerQuery(ppv, known ? static_cast<ITaskbarList *>(this) : nullptr);
    }

    HRESULT HrInit() override
    {
        const HRESULT hr = performTaskbarCall("HrInit", nullptr, false);
        // Once a call has succeeded the list stays initialised, even if a later `HrInit` is made
        // to fail.
        d_initialised    = d_initialised || SUCCEEDED(hr);
        return hr;
    }
    HRESULT AddTab(HWND hwnd) override
    {
        return change("AddTab", hwnd, [hwnd] { t_taskbarHook.tabs.insert(hwnd); });
    }
    HRESULT DeleteTab(HWND hwnd) override
    {
        return change("DeleteTab", hwnd, [hwnd] { t_taskbarHook.tabs.erase(hwnd); });
    }
    HRESULT ActivateTab(HWND hwnd) override { return change("ActivateTab", hwnd, [] {}); }
    HRESULT SetActiveAlt(HWND hwnd) override { return change("SetActiveAlt", hwnd, [] {}); }

  private:
    friend class wincom::RefCounted<TaskbarList, ITaskbarList>;

    ~TaskbarList() = default;

    // The order of the checks decides which error is seen: an injected failure, then E_FAIL, then
    // E_INVALIDARG. `action` runs only after all three, so a failed call leaves the buttons alone.
    template <class ACTION>
    HRESULT change(const char *name, HWND hwnd, ACTION action)
    {
        const HRESULT hr = performTaskbarCall(name, hwnd, true);
        if (FAILED(hr)) {
            return hr;
        }
        if (!d_initialised) {
            return E_FAIL;
        }
        if (!IsWindow(hwnd)) {
            return E_INVALIDARG;
        }
        action();
        return S_OK;
    }

    bool d_initialised = false;
};

}  // close unnamed namespace

HRESULT wincom::createTaskbarList(REFIID riid, void **ppv)
{
    TaskbarList  *list = new TaskbarList;
    const HRESULT hr   = list->QueryInterface(riid, ppv);
    // Drops the creator's reference whatever the query gave; after a success the reference in
    // `*ppv` keeps the list alive.
    list->Release();
    return hr;
}

const std::vector<std::string> &wincom::TaskbarListTestHook::journal()
{
    return t_taskbarHook.journal;
}

void wincom::TaskbarListTestHook::failNext(const std::string &name, HRESULT result)
{
    t_taskbarHook.failing.emplace_back(name, result);
}

bool wincom::TaskbarListTestHook::hasTab(HWND window)
{
    return t_taskbarHook.tabs.count(window) != 0;
}

void wincom::TaskbarListTestHook::reset()
{
    t_taskbarHook = TaskbarHookState();
}
