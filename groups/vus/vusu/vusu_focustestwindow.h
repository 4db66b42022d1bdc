#ifndef INCLUDED_VUSU_FOCUSTESTWINDOW
#define INCLUDED_VUSU_FOCUSTESTWINDOW

// A developer aid: a small window at the top-left of the screen that shows,
// ten times a second, which window of the program has the keyboard focus
// (its handle, class, title and client rectangle), or "No focus!".  One
// window at a time; after it closes, the next `show` opens a new one.
//
// Thread safety: the GUI thread only (process-wide state without a lock).
//
//   if (configuration.focusTest) {
//       vusu::FocusTestWindow::show();
//   }

#include <winbase_types.h>

namespace vusu {

struct FocusTestWindow {
    // The timer that refreshes the text, and its period in milliseconds.
    static constexpr UINT_PTR k_TIMER_ID     = 31337;
    static constexpr UINT     k_TIMER_PERIOD = 100;

    // Opens the window unless one is open.
    static void show();

    // The open window (null when none), and the text it shows.
    static HWND        window();
    static const char *statusText();
};

}  // namespace vusu

#endif
