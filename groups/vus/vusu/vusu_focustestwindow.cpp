#include <vusu_focustestwindow.h>

#include <wingdi_dc.h>
#include <wingdi_object.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <winbase_module.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vusu {
namespace {

const WCHAR k_FOCUSTEST_CLASS_NAME[] = u"TERMINAL_FOCUSTEST";

// The process-wide state: the font exists exactly while a window does.
HFONT s_font          = nullptr;
HWND  s_window        = nullptr;
char  s_status[2048]  = "";
bool  s_focusTestClassRegistered    = false;

// `text` for display: ASCII as it is, anything else as '?'.
void narrow(const WCHAR *text, char *out, std::size_t capacity)
{
    std::size_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i) {
        out[i] = text[i] < 0x80 ? char(text[i]) : '?';
    }
    out[i] = '\0';
}

void describeFocus()
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(0, &info) || !info.hwndFocus) {
        std::snprintf(s_status, sizeof s_status, "No focus!");
        return;
    }
    WCHAR className[1024] = {};
    WCHAR title[1024]     = {};
    GetClassNameW(info.hwndFocus, className, 1024);
    GetWindowTextW(info.hwndFocus, title, 1024);
    char narrowClass[1024];
    char narrowTitle[1024];
    narrow(className, narrowClass, sizeof narrowClass);
    narrow(title, narrowTitle, sizeof narrowTitle);
    RECT client{};
    GetClientRect(info.hwndFocus, &client);
    // The handle's digits at pointer width, after the "0x" of the text.
    char handle[2 * sizeof(void *) + 1];
    std::snprintf(handle, sizeof handle, "%0*" PRIxPTR, int(2 * sizeof(void *)),
                  reinterpret_cast<std::uintptr_t>(info.hwndFocus));
    // Long names are cut at the end of the status buffer, on purpose.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a GCC warning; clang has no such group
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    std::snprintf(s_status, sizeof s_status, "Focused HWND: 0x%s  %s [%s]  %d,%d,%d,%d", handle,
                  narrowClass, narrowTitle, int(client.left), int(client.top),
                  int(client.right - client.left), int(client.bottom - client.top));
#pragma GCC diagnostic pop
}

void paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC         dc = BeginPaint(window, &ps);
    if (!dc) {
        return;
    }
    void          *oldFont  = SelectObject(dc, s_font);
    const COLORREF oldBack  = SetBkColor(dc, 0);
    const COLORREF oldText  = SetTextColor(dc, 0xFFFFFF);
    RECT           client{};
    GetClientRect(window, &client);
    WCHAR text[sizeof s_status];
    UINT  length = 0;
    for (; s_status[length]; ++length) {
        text[length] = WCHAR(static_cast<unsigned char>(s_status[length]));
    }
    ExtTextOutW(dc, 10, 2, ETO_OPAQUE | ETO_CLIPPED, &client, text, length, nullptr);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    if (oldFont) {
        SelectObject(dc, oldFont);
    }
    EndPaint(window, &ps);
}

LRESULT focusTestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
      case WM_CREATE: {
        const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        LOGFONTW      font{};
        font.lfHeight = -13;
        font.lfWeight = 400;
        std::memcpy(font.lfFaceName, u"Arial", sizeof u"Arial");
        s_font   = CreateFontIndirectW(&font);
        s_window = window;
        return result;
      }
      case WM_DESTROY:
        DeleteObject(s_font);
        s_font   = nullptr;
        s_window = nullptr;
        break;
      case WM_PAINT: paint(window); return 0;
      case WM_TIMER:
        if (wParam == FocusTestWindow::k_TIMER_ID) {
            describeFocus();
            InvalidateRect(window, nullptr, FALSE);
            SetTimer(window, FocusTestWindow::k_TIMER_ID, FocusTestWindow::k_TIMER_PERIOD, nullptr);
            return 0;
        }
        break;
      default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // close unnamed namespace

void FocusTestWindow::show()
{
    if (!s_focusTestClassRegistered) {
        WNDCLASSEXW wc   = {};
        wc.cbSize        = sizeof wc;
        wc.style         = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc   = &focusTestProc;
        wc.hInstance     = GetModuleHandleA(nullptr);
        wc.lpszClassName = k_FOCUSTEST_CLASS_NAME;
        s_focusTestClassRegistered     = RegisterClassExW(&wc) != 0;
    }
    if (s_font) {
        return;
    }
    HWND window = CreateWindowExW(0, k_FOCUSTEST_CLASS_NAME, u"FocusTest", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window) {
        return;
    }
    MoveWindow(window, 0, 0, 600, 100, TRUE);
    SetTimer(window, k_TIMER_ID, k_TIMER_PERIOD, nullptr);
}

HWND FocusTestWindow::window()
{
    return s_window;
}

const char *FocusTestWindow::statusText()
{
    return s_status;
}

}  // namespace vusu
