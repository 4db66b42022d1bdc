#ifndef INCLUDED_WINUSER_MESSAGENUMBERS
#define INCLUDED_WINUSER_MESSAGENUMBERS

// Message numbers and records that window procedures route on but that the
// layer itself never makes: frame and sizing-loop messages, theme and
// desktop-composition notices, and the low-level mouse hook's record.
// Tests (or other stand-ins) send them; the procedures above decide what
// they mean.
//
//   case WM_SIZING:        ...   // wParam: the edge being dragged
//   case WM_EXITSIZEMOVE:  ...

#include <winuser_types.h>

inline constexpr UINT WM_SETREDRAW                      = 0x000B;
inline constexpr UINT WM_SYSCOLORCHANGE                 = 0x0015;
inline constexpr UINT WM_NCLBUTTONUP                    = 0x00A2;
inline constexpr UINT WM_NCRBUTTONDOWN                  = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP                    = 0x00A5;
inline constexpr UINT WM_SIZING                         = 0x0214;
inline constexpr UINT WM_MOVING                         = 0x0216;
inline constexpr UINT WM_ENTERSIZEMOVE                  = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE                   = 0x0232;
inline constexpr UINT WM_NCMOUSEHOVER                   = 0x02A0;
inline constexpr UINT WM_THEMECHANGED                   = 0x031A;
inline constexpr UINT WM_DWMCOMPOSITIONCHANGED          = 0x031E;
inline constexpr UINT WM_DWMSENDICONICTHUMBNAIL         = 0x0323;
inline constexpr UINT WM_DWMSENDICONICLIVEPREVIEWBITMAP = 0x0326;

// `WM_SIZE` kinds beyond restored, minimized and maximized.
inline constexpr WPARAM SIZE_MAXSHOW = 3;
inline constexpr WPARAM SIZE_MAXHIDE = 4;

// The record of a low-level mouse hook's event.
struct MSLLHOOKSTRUCT {
    POINT     pt;
    DWORD     mouseData;
    DWORD     flags;
    DWORD     time;
    ULONG_PTR dwExtraInfo;
};

#endif
