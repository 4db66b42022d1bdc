#ifndef INCLUDED_KITWIN_WINDOWSUBCLASS
#define INCLUDED_KITWIN_WINDOWSUBCLASS

// Routes a window's messages to a listener by replacing the window's
// procedure (`GWL_WNDPROC`) with a shared one and its user data
// (`GWL_USERDATA`) with the subclass record, keeping both previous values.
// A listener's result of -1 sends the message on to the previous procedure.
//
// Requires: the record stays at one address while installed (it is the
// window's user data); the window's thread only.
//
//   struct Host : kitwin::IWindowMessageListener {
//       LRESULT onMessage(HWND, UINT, WPARAM, LPARAM) override { return -1; }
//   } host;
//   kitwin::WindowSubclass subclass;
//   subclass.install(hwnd, &host);
//   subclass.remove();

#include <winbase_types.h>

namespace kitwin {

class IWindowMessageListener {
  public:
    virtual ~IWindowMessageListener();

    // The message's result; -1: pass the message to the previous procedure.
    virtual LRESULT onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

class WindowSubclass {
  public:
    WindowSubclass() = default;
    WindowSubclass(const WindowSubclass &)            = delete;
    WindowSubclass &operator=(const WindowSubclass &) = delete;

    // Removes the subclass (as `remove`) if it is still installed, so that
    // the window never keeps a pointer to a record that is gone.
    ~WindowSubclass();

    // Subclasses `window` for `listener` (not owned; null: default
    // processing).  Nothing when already installed; false then, or when
    // the window does not exist.
    bool install(HWND window, IWindowMessageListener *listener);

    // Restores the previous procedure and user data, only while installed
    // on a window that still exists and whose user data is still this
    // record.  True when it restored them.
    bool remove();

    // Restores both without those checks (while the window is being
    // destroyed).
    void removeUnchecked();

    bool installed() const { return d_installed; }
    HWND window() const { return d_window; }

  private:
    static LRESULT subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND                    d_window       = nullptr;
    IWindowMessageListener *d_listener     = nullptr;
    LONG_PTR                d_previousProc = 0;
    LONG_PTR                d_previousData = 0;
    bool                    d_installed    = false;
};

}  // namespace kitwin

#endif
