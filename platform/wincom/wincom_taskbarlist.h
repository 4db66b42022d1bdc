#ifndef INCLUDED_WINCOM_TASKBARLIST
#define INCLUDED_WINCOM_TASKBARLIST

// The taskbar's button list: `CLSID_TaskbarList` gives an `ITaskbarList`
// that keeps the set of windows with a button (there is no taskbar here).
// `HrInit` must come first: before it the other calls fail with E_FAIL.
// `AddTab` and `DeleteTab` of a window that does not exist fail with
// E_INVALIDARG; `ActivateTab` marks the window's button active.
//
// Test hook: every call made on this thread is journaled ("HrInit",
// "AddTab 1234", ...), any call can be made to fail once, and the class
// can be withdrawn from `CoCreateInstance`.
//
// Thread safety: an object belongs to its creating thread; the hook is per
// thread.
//
//   ITaskbarList *list = nullptr;
//   CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList,
//                    reinterpret_cast<void **>(&list));
//   list->HrInit(); list->AddTab(hwnd); list->Release();

#include <wincom_classregistry.h>
#include <wincom_unknown.h>

#include <winuser_types.h>

#include <string>
#include <vector>

// {8E1C5A21-3D47-4F0B-B6A2-95D3E07C4F11} (chosen by this layer)
inline constexpr CLSID CLSID_TaskbarList = {
    0x8E1C5A21, 0x3D47, 0x4F0B, {0xB6, 0xA2, 0x95, 0xD3, 0xE0, 0x7C, 0x4F, 0x11}};

// {8E1C5A22-3D47-4F0B-B6A2-95D3E07C4F11} (chosen by this layer)
inline constexpr IID IID_ITaskbarList = {
    0x8E1C5A22, 0x3D47, 0x4F0B, {0xB6, 0xA2, 0x95, 0xD3, 0xE0, 0x7C, 0x4F, 0x11}};

struct ITaskbarList : IUnknown {
    virtual HRESULT HrInit()                 = 0;  // 3
    virtual HRESULT AddTab(HWND hwnd)        = 0;  // 4
    virtual HRESULT DeleteTab(HWND hwnd)     = 0;  // 5
    virtual HRESULT ActivateTab(HWND hwnd)   = 0;  // 6
    virtual HRESULT SetActiveAlt(HWND hwnd)  = 0;  // 7

  protected:
    ~ITaskbarList() = default;
};

inline const IID &comInterfaceId(const ITaskbarList *) { return IID_ITaskbarList; }

namespace wincom {

// The class creator of `CLSID_TaskbarList`.
HRESULT createTaskbarList(REFIID riid, void **ppv);

struct TaskbarListTestHook {
    // The calls made on this thread's lists since the last `reset`, in
    // order: the name, and for the window calls a space and the handle's
    // value in decimal.
    static const std::vector<std::string> &journal();

    // The next call of `name` ("HrInit", "AddTab", ...) on this thread
    // fails with `result` (and changes nothing).
    static void failNext(const std::string &name, HRESULT result);

    // Whether `window` has a button.
    static bool hasTab(HWND window);

    // Clears the journal, the failures and the buttons.
    static void reset();
};

}  // namespace wincom

#endif
