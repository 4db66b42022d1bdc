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

#include <winuser_subclass.h>
#include <winuser_types.h>

#include <type_traits>

namespace vusm {

class WndProcPerfTools {
  public:
    // The function type of a subclass procedure, so that a window class
    // declares its own as `static WndProcPerfTools::SubclassFunction name;`.
    typedef std::remove_pointer_t<SUBCLASSPROC> SubclassFunction;

    // What the subclass procedure of a `WINDOW` does: calls `HANDLER` of
    // the object in the reference data `data`, bracketed.
    template <class WINDOW, LRESULT (WINDOW::*HANDLER)(HWND, UINT, WPARAM, LPARAM)>
    static LRESULT dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR data)
    {
        WndProcPerfTools bracket(hwnd, message, wParam, lParam);
        return (reinterpret_cast<WINDOW *>(data)->*HANDLER)(hwnd, message, wParam, lParam);
    }

    WndProcPerfTools(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    ~WndProcPerfTools();
    WndProcPerfTools(const WndProcPerfTools &)            = delete;
    WndProcPerfTools &operator=(const WndProcPerfTools &) = delete;

  private:
    MSG d_message;
};

}  // namespace vusm

#endif
