#ifndef INCLUDED_WINUSER_KEYBOARD
#define INCLUDED_WINUSER_KEYBOARD

// Keyboard layouts, the keyboard's type, system hot keys, the time of the
// last input and the cursor's display counter.
//
// There is one keyboard layout, US English: its identifier "00000409" and
// its handle 0x04090409, active on every thread.  `LoadKeyboardLayoutW` of
// that identifier gives the handle; any other identifier fails.  The
// keyboard is an enhanced 101/102-key one (type 4, subtype 0, 12 function
// keys).
//
// A hot key registered for a window (or for the thread, with a null
// window) posts `WM_HOTKEY` (wParam the id, lParam the modifiers in the
// low word and the key in the high word) when a key press injected with
// `winuser::InjectTestHook::key` completes its chord: the key is the
// registered one and the held Alt, Control, Shift and Windows keys are
// exactly its modifiers.
//
// Hot keys of the thread (a null window) are not kept here: posting needs
// a window.
//
// The last input time is the tick count of the last event injected with
// `SendInput` or `winuser::InjectTestHook` (0 before the first).
//
// Thread safety: every function may be called from any thread.
//
//   RegisterHotKey(window, 7, MOD_CONTROL, 'K');
//   LASTINPUTINFO info{sizeof info, 0};
//   GetLastInputInfo(&info);

#include <winuser_types.h>

struct HKL__;
typedef HKL__ *HKL;

inline constexpr UINT WM_HOTKEY = 0x0312;

inline constexpr UINT MOD_ALT      = 0x0001;
inline constexpr UINT MOD_CONTROL  = 0x0002;
inline constexpr UINT MOD_SHIFT    = 0x0004;
inline constexpr UINT MOD_WIN      = 0x0008;
inline constexpr UINT MOD_NOREPEAT = 0x4000;

inline constexpr int KL_NAMELENGTH = 9;

inline constexpr UINT KLF_ACTIVATE = 0x00000001;

inline constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
inline constexpr DWORD ERROR_HOTKEY_NOT_REGISTERED     = 1419;

struct LASTINPUTINFO {
    UINT  cbSize;
    DWORD dwTime;
};
typedef LASTINPUTINFO *PLASTINPUTINFO;

// The layout of thread `idThread` (0: the caller): always the US layout.
HKL GetKeyboardLayout(DWORD idThread);

// Writes "00000409" and its NUL into `pwszKLID` (KL_NAMELENGTH units).  A
// null buffer: FALSE and `ERROR_INVALID_PARAMETER`.
BOOL GetKeyboardLayoutNameW(char16_t *pwszKLID);

// The US layout's handle for "00000409"; NULL and
// `ERROR_INVALID_PARAMETER` for any other identifier.
HKL LoadKeyboardLayoutW(const char16_t *pwszKLID, UINT Flags);

// Activates `hkl` and returns the previous layout; an unknown handle gives
// NULL and `ERROR_INVALID_PARAMETER`.
HKL ActivateKeyboardLayout(HKL hkl, UINT Flags);

// 0: the type (4), 1: the subtype (0), 2: the function keys (12); any
// other flag gives 0.
int GetKeyboardType(int nTypeFlag);

// Registers the hot key `id` of `hWnd` (see above).  An id already taken
// by the window, or a chord another registration holds: FALSE and
// `ERROR_HOTKEY_ALREADY_REGISTERED`; a null window or one that does not
// exist: FALSE and `ERROR_INVALID_WINDOW_HANDLE`.
BOOL RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk);

// Removes it; unknown: FALSE and `ERROR_HOTKEY_NOT_REGISTERED`.
BOOL UnregisterHotKey(HWND hWnd, int id);

// Fills `plii->dwTime`; a null record or a `cbSize` other than 8: FALSE
// and `ERROR_INVALID_PARAMETER`.
BOOL GetLastInputInfo(PLASTINPUTINFO plii);

// Raises (TRUE) or lowers the display counter and returns its new value;
// it starts at 0 (shown while 0 or more).
int ShowCursor(BOOL bShow);

namespace winuser {

struct KeyboardInput {
    // Notes an injected input event now (the last input time).
    static void noteInput();

    // Posts the `WM_HOTKEY` of a completed chord for a press of `vk`.
    static void notePress(WPARAM vk);

    // Forgets every hot key and the last input time, and resets the
    // cursor's display counter (for tests).
    static void reset();
};

}  // close namespace winuser

#endif
