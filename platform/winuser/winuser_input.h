#ifndef INCLUDED_WINUSER_INPUT
#define INCLUDED_WINUSER_INPUT

// The keyboard of the window layer: one process-wide key state (256 bytes,
// one per virtual key; bit 7 set while the key is down, bit 0 flipped by
// each press) and the injection of key presses and releases into it.
//
// There is no real input device behind the layer: `SendInput` is the only
// way keys move, and every injected event is also kept for tests, which
// take them with `winuser::InputTestHook::takeInjected`.
//
//   BYTE state[256];
//   GetKeyboardState(state);
//   INPUT in{};
//   in.type = INPUT_KEYBOARD;
//   in.ki.wVk = VK_SHIFT;
//   SendInput(1, &in, sizeof(INPUT));

#include <winuser_types.h>

#include <vector>

inline constexpr BYTE VK_RETURN  = 0x0D;
inline constexpr BYTE VK_SHIFT   = 0x10;
inline constexpr BYTE VK_CONTROL = 0x11;
inline constexpr BYTE VK_MENU    = 0x12;
inline constexpr BYTE VK_CAPITAL = 0x14;
inline constexpr BYTE VK_NUMLOCK = 0x90;

inline constexpr DWORD INPUT_MOUSE    = 0;
inline constexpr DWORD INPUT_KEYBOARD = 1;
inline constexpr DWORD INPUT_HARDWARE = 2;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;

inline constexpr DWORD ERROR_NOACCESS = 998;

struct MOUSEINPUT {
    LONG      dx;
    LONG      dy;
    DWORD     mouseData;
    DWORD     dwFlags;
    DWORD     time;
    ULONG_PTR dwExtraInfo;
};

struct KEYBDINPUT {
    WORD      wVk;
    WORD      wScan;
    DWORD     dwFlags;
    DWORD     time;
    ULONG_PTR dwExtraInfo;
};

// A message of another input device (kept in the record; `SendInput`
// injects keyboard events only).
struct HARDWAREINPUT {
    DWORD uMsg;
    WORD  wParamL;
    WORD  wParamH;
};

struct INPUT {
    DWORD type;
    union {
        MOUSEINPUT    mi;
        KEYBDINPUT    ki;
        HARDWAREINPUT hi;
    };
};
typedef INPUT *LPINPUT;

// Copies the key state into `lpKeyState` (256 bytes).  A null pointer
// gives FALSE and `ERROR_NOACCESS`.
BOOL GetKeyboardState(BYTE *lpKeyState);

// The calling thread's state of the key `nVirtKey` as of the key messages
// it has taken from its queue: bit 15 set while down, bit 0 set while
// toggled (each press flips it).
SHORT GetKeyState(int nVirtKey);

// The key's state right now, however far its messages are from being
// taken: bit 15 set while down.
SHORT GetAsyncKeyState(int vKey);

// Injects `cInputs` keyboard events in order and returns how many were
// injected.  `cbSize` must be `sizeof(INPUT)` and every event keyboard
// input, else nothing is injected: 0 and `ERROR_INVALID_PARAMETER`.
UINT SendInput(UINT cInputs, const INPUT *pInputs, int cbSize);

namespace winuser {

// The layer's own: an injected key message moves the process-wide state at
// once (threads see it in `GetKeyState` when they take the message).
struct KeyboardState {
    static void applyInjected(WPARAM vk, bool down);
};

// Test access to the keyboard: set the state outright and see what was
// injected.
struct InputTestHook {
    // Replaces the whole key state and forgets every injected event.
    static void reset(const BYTE state[256] = nullptr);

    // Returns the events injected since the last call (or reset), oldest
    // first, and forgets them.
    static std::vector<KEYBDINPUT> takeInjected();

    // Returns how many `SendInput` calls injected something since the last
    // reset.
    static int sendCalls();
};

}  // close namespace winuser

#endif
