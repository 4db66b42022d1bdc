#include <kitwin_windowsubclass.h>

#include <winuser_window.h>

namespace kitwin {

IWindowMessageListener::~IWindowMessageListener() = default;

WindowSubclass::~WindowSubclass()
{
    remove();
}

bool WindowSubclass::install(HWND window, IWindowMessageListener *listener)
{
    if (d_installed || !IsWindow(window)) {
        return false;
    }
    d_window       = window;
    d_listener     = listener;
    d_previousProc = SetWindowLongPtrW(window, GWL_WNDPROC,
                                       reinterpret_cast<LONG_PTR>(&subclassProc));
    d_previousData = SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
    d_installed    = true;
    return true;
}

bool WindowSubclass::remove()
{
    if (!d_installed || !IsWindow(d_window)
        || GetWindowLongPtrW(d_window, GWL_USERDATA) != reinterpret_cast<LONG_PTR>(this)) {
        return false;
    }
    removeUnchecked();
    return true;
}

void WindowSubclass::removeUnchecked()
{
    SetWindowLongPtrW(d_window, GWL_USERDATA, d_previousData);
    SetWindowLongPtrW(d_window, GWL_WNDPROC, d_previousProc);
    d_installed = false;
}

LRESULT WindowSubclass::subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowSubclass *self =
        reinterpret_cast<WindowSubclass *>(GetWindowLongPtrW(window, GWL_USERDATA));
    if (!self || !self->d_listener) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    const LRESULT result = self->d_listener->onMessage(window, message, wParam, lParam);
    if (result != -1) {
        return result;
    }
    return CallWindowProcW(reinterpret_cast<WNDPROC>(self->d_previousProc), window, message,
                           wParam, lParam);
}

}  // namespace kitwin
