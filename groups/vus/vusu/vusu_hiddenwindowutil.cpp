#include <vusu_hiddenwindowutil.h>

#include <wingdi_object.h>

#include <winuser_window.h>

namespace vusu {
namespace {

const WCHAR k_CLASS_NAME[] = u"vus-HiddenWindow";

bool s_registered = false;
HWND s_hiddenWindow = nullptr;

}  // close unnamed namespace

const WCHAR *HiddenWindowUtil::registerClass()
{
    if (!s_registered) {
        WNDCLASSEXW wc   = {};
        wc.cbSize        = sizeof wc;
        wc.style         = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        wc.lpszClassName = k_CLASS_NAME;
        s_registered     = RegisterClassExW(&wc) != 0;
    }
    return k_CLASS_NAME;
}

HWND HiddenWindowUtil::getHiddenWindow()
{
    if (!s_hiddenWindow) {
        s_hiddenWindow = CreateWindowExW(0, registerClass(), u"", WS_POPUP, CW_USEDEFAULT,
                                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                         GetDesktopWindow(), nullptr, nullptr, nullptr);
    }
    return s_hiddenWindow;
}

}  // namespace vusu
