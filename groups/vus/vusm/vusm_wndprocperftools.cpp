#include <vusm_wndprocperftools.h>

#include <vibu_perftools.h>

namespace vusm {

WndProcPerfTools::WndProcPerfTools(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
: d_message{window, message, wParam, lParam, 0, {0, 0}}
{
    if (vibu::PerfTools::PreHandleWndProc) {
        vibu::PerfTools::PreHandleWndProc(&d_message);
    }
}

WndProcPerfTools::~WndProcPerfTools()
{
    if (vibu::PerfTools::PostHandleWndProc) {
        vibu::PerfTools::PostHandleWndProc(&d_message);
    }
}

}  // namespace vusm
