#ifndef INCLUDED_WINUSER_ANIMATE
#define INCLUDED_WINUSER_ANIMATE

// Animated showing and hiding of windows.  Nothing is drawn here, so an
// animation is the show or hide it ends in; the layer records every call's
// window, duration and flags for tests.
//
// Thread safety: any thread.
//
//   AnimateWindow(hwnd, 200, AW_BLEND);            // shown
//   winuser::AnimateTestUtil::last().flags;         // AW_BLEND

#include <winuser_types.h>

#include <vector>

inline constexpr DWORD AW_HOR_POSITIVE = 0x00000001;
inline constexpr DWORD AW_HOR_NEGATIVE = 0x00000002;
inline constexpr DWORD AW_VER_POSITIVE = 0x00000004;
inline constexpr DWORD AW_VER_NEGATIVE = 0x00000008;
inline constexpr DWORD AW_CENTER       = 0x00000010;
inline constexpr DWORD AW_HIDE         = 0x00010000;
inline constexpr DWORD AW_ACTIVATE     = 0x00020000;
inline constexpr DWORD AW_SLIDE        = 0x00040000;
inline constexpr DWORD AW_BLEND        = 0x00080000;

// Hides the window (`AW_HIDE`) or shows it (activated with `AW_ACTIVATE`,
// else without activation) over `dwTime` milliseconds, which pass at once.
// An unknown window: FALSE, `ERROR_INVALID_WINDOW_HANDLE`; `AW_BLEND` with
// `AW_CENTER`, or an unknown flag: FALSE, `ERROR_INVALID_PARAMETER`.  Every
// call is recorded, refused ones too.
BOOL AnimateWindow(HWND hWnd, DWORD dwTime, DWORD dwFlags);

namespace winuser {

struct AnimateTestUtil {
    struct Call {
        HWND  window;
        DWORD time;
        DWORD flags;
    };

    // The calls recorded so far, oldest first, and the latest one (all
    // zero when there is none).
    static std::vector<Call> calls();
    static Call              last();

    // Forgets the calls recorded.
    static void clear();
};

}  // close namespace winuser

#endif
