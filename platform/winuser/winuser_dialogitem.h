#ifndef INCLUDED_WINUSER_DIALOGITEM
#define INCLUDED_WINUSER_DIALOGITEM

// The controls of a dialog window found by their ids, the ids of its
// standard buttons, and the word packing of `WM_COMMAND`'s wParam
// (control id in the low word, notification code in the high word).
//
// Thread safety: any thread.
//
//   HWND edit = GetDlgItem(dialog, 14148);
//   PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

#include <winuser_types.h>

inline constexpr int IDOK     = 1;
inline constexpr int IDCANCEL = 2;

// The notification of a pushed button.
inline constexpr WORD BN_CLICKED = 0;

inline constexpr WORD LOWORD(ULONG_PTR value)
{
    return static_cast<WORD>(value & 0xffff);
}

inline constexpr WORD HIWORD(ULONG_PTR value)
{
    return static_cast<WORD>((value >> 16) & 0xffff);
}

inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

// The first child window (in creation order) of `hDlg` whose id
// (`GWL_ID`) is `nIDDlgItem`.  None: NULL, `ERROR_CONTROL_ID_NOT_FOUND`;
// an unknown dialog: NULL, `ERROR_INVALID_WINDOW_HANDLE`.
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);

inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

#endif
