#include <winuser_property.h>

#include <winuser_state.h>

#include <winbase_lasterror.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

using winuser::State;

// The properties of one window, with the window they were set on: a
// handle that now names another window finds a different owner.
struct WindowProperties {
    std::weak_ptr<winuser::Window>     owner;
    std::map<std::u16string, HANDLE>   values;
};

// Under the lock.
std::unordered_map<HWND, WindowProperties>& propertyTable()
{
    static auto *properties = new std::unordered_map<HWND, WindowProperties>();
    return *properties;
}

// Under the lock: the properties of the live window `hwnd`, made when
// `create` is set; null when there are none or the window is unknown.
WindowProperties *propertiesOf(HWND hwnd, bool create)
{
    std::shared_ptr<winuser::Window> window = State::find(hwnd);
    auto&                            all    = propertyTable();
    auto                             it     = all.find(hwnd);
    if (it != all.end() && it->second.owner.lock() != window) {
        all.erase(it);  // left by a destroyed window
        it = all.end();
    }
    if (!window) {
        return nullptr;
    }
    if (it == all.end()) {
        if (!create) {
            return nullptr;
        }
        it = all.emplace(hwnd, WindowProperties{window, {}}).first;
    }
    return &it->second;
}

// Under the lock: drops the entries of destroyed windows.
void purge()
{
    auto& all = propertyTable();
    for (auto it = all.begin(); it != all.end();) {
        if (it->second.owner.expired()) {
            it = all.erase(it);
        }
        else {
            ++it;
        }
    }
}

bool validName(LPCWSTR name)
{
    return name && name[0] != 0;
}

}  // close unnamed namespace

BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    purge();
    if (!State::find(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!validName(lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    propertiesOf(hWnd, true)->values[State::foldName(lpString)] = hData;
    return TRUE;
}

HANDLE GetPropW(HWND hWnd, LPCWSTR lpString)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowProperties *properties = propertiesOf(hWnd, false);
    if (!properties || !validName(lpString)) {
        return nullptr;
    }
    auto it = properties->values.find(State::foldName(lpString));
    return it == properties->values.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    WindowProperties *properties = propertiesOf(hWnd, false);
    if (!properties || !validName(lpString)) {
        return nullptr;
    }
    auto it = properties->values.find(State::foldName(lpString));
    if (it == properties->values.end()) {
        return nullptr;
    }
    HANDLE value = it->second;
    properties->values.erase(it);
    return value;
}
