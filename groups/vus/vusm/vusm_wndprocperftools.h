#ifndef INCLUDED_VUSM_WNDPROCPERFTOOLS
#define INCLUDED_VUSM_WNDPROCPERFTOOLS

// Brackets one message of a window procedure with the performance-tools
// hooks `PreHandleWndProc` (at construction) and `PostHandleWndProc` (at
// destruction), each given {window, message, wParam, lParam}, when the
// library provides them; otherwise it does nothing.
//
// Thread safety: the window's thread.
//
//   LRESULT proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, ...)
//   {
//       vusm::WndProcPerfTools bracket(hwnd, msg, wParam, lParam);
//       ...
//   }

#include <winuser_types.h>

namespace vusm {

class WndProcPerfTools {
  public:
    WndProcPerfTools(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    ~WndProcPerfTools();
    WndProcPerfTools(const WndProcPerfTools &)            = delete;
    WndProcPerfTools &operator=(const WndProcPerfTools &) = delete;

  private:
    MSG d_message;
};

}  // namespace vusm

#endif
