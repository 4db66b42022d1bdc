#include <winuser_keyboard.h>

#include <winuser_input.h>
#include <winuser_window.h>

#include <winbase_clock.h>
#include <winbase_lasterror.h>

#include <cstdint>
#include <string_view>
#include <mutex>
#include <vector>

namespace {

const char16_t k_US_NAME[KL_NAMELENGTH] = u"00000409";

HKL usLayout()
{
    return reinterpret_cast<HKL>(std::uintptr_t(0x04090409));
}

struct HotKey {
    HWND window;
    int  id;
    UINT modifiers;  // MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN only
    UINT vk;
};

struct KeyboardSettings {
    std::mutex          mutex;
    std::vector<HotKey> hotKeys;
    DWORD               lastInput     = 0;
    int                 cursorCounter = 0;
};

KeyboardSettings &keyboardSettings()
{
    static KeyboardSettings *k = new KeyboardSettings;  // outlives every static destructor
    return *k;
}

const UINT k_CHORD_BITS = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

bool isDown(int vk)
{
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

UINT heldModifiers()
{
    UINT held = 0;
    held |= isDown(0x12) ? MOD_ALT : 0;                    // VK_MENU
    held |= isDown(0x11) ? MOD_CONTROL : 0;                // VK_CONTROL
    held |= isDown(0x10) ? MOD_SHIFT : 0;                  // VK_SHIFT
    held |= isDown(0x5B) || isDown(0x5C) ? MOD_WIN : 0;      // VK_LWIN, VK_RWIN
    return held;
}

}  // close unnamed namespace

HKL GetKeyboardLayout(DWORD)
{
    return usLayout();
}

BOOL GetKeyboardLayoutNameW(char16_t *pwszKLID)
{
    if (!pwszKLID) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (int i = 0; i < KL_NAMELENGTH; ++i) {
        pwszKLID[i] = k_US_NAME[i];
    }
    return TRUE;
}

HKL LoadKeyboardLayoutW(const char16_t *pwszKLID, UINT)
{
    if (pwszKLID && std::u16string_view(pwszKLID) == std::u16string_view(k_US_NAME)) {
        return usLayout();
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HKL ActivateKeyboardLayout(HKL hkl, UINT)
{
    if (hkl != usLayout()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return usLayout();
}

int GetKeyboardType(int nTypeFlag)
{
    switch (nTypeFlag) {
      case 0: return 4;
      case 1: return 0;
      case 2: return 12;
      default: return 0;
    }
}

BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk)
{
    if (!hWnd || !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const UINT                  chord = fsModifiers & k_CHORD_BITS;
    KeyboardSettings                   &k     = keyboardSettings();
    std::lock_guard<std::mutex> guard(k.mutex);
    for (const HotKey &hotKey : k.hotKeys) {
        if ((hotKey.window == hWnd && hotKey.id == id)
            || (hotKey.modifiers == chord && hotKey.vk == vk)) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    }
    k.hotKeys.push_back(HotKey{hWnd, id, chord, vk});
    return TRUE;
}

BOOL UnregisterHotKey(HWND hWnd, int id)
{
    KeyboardSettings                   &k = keyboardSettings();
    std::lock_guard<std::mutex> guard(k.mutex);
    for (auto it = k.hotKeys.begin(); it != k.hotKeys.end(); ++it) {
        if (it->window == hWnd && it->id == id) {
            k.hotKeys.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
}

BOOL GetLastInputInfo(PLASTINPUTINFO plii)
{
    if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KeyboardSettings                   &k = keyboardSettings();
    std::lock_guard<std::mutex> guard(k.mutex);
    plii->dwTime = k.lastInput;
    return TRUE;
}

int ShowCursor(BOOL bShow)
{
    KeyboardSettings                   &k = keyboardSettings();
    std::lock_guard<std::mutex> guard(k.mutex);
    k.cursorCounter += bShow ? 1 : -1;
    return k.cursorCounter;
}

namespace winuser {

void KeyboardInput::noteInput()
{
    const DWORD                 now = GetTickCount();
    KeyboardSettings                   &k   = keyboardSettings();
    std::lock_guard<std::mutex> guard(k.mutex);
    k.lastInput = now;
}

void KeyboardInput::notePress(WPARAM vk)
{
    const UINT held = heldModifiers();
    HWND       window = nullptr;
    HotKey     found{};
    {
        KeyboardSettings                   &k = keyboardSettings();
        std::lock_guard<std::mutex> guard(k.mutex);
        for (const HotKey &hotKey : k.hotKeys) {
            if (hotKey.vk == vk && hotKey.modifiers == held) {
                found  = hotKey;
                window = hotKey.window;
                break;
            }
        }
    }
    if (window) {
        PostMessageW(window, WM_HOTKEY, static_cast<WPARAM>(found.id),
                     static_cast<LPARAM>((found.vk << 16) | found.modifiers));
    }
}

void KeyboardInput::reset()
{
    KeyboardSettings                   &k = keyboardSettings();
    std::lock_guard<std::mutex> guard(k.mutex);
    k.hotKeys.clear();
    k.lastInput     = 0;
    k.cursorCounter = 0;
}

}  // close namespace winuser
