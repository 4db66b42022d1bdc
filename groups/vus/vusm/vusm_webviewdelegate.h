#ifndef INCLUDED_VUSM_WEBVIEWDELEGATE
#define INCLUDED_VUSM_WEBVIEWDELEGATE

// What a web view reports to its owner: main-frame load events, focus
// changes of its container window and hit-testing of the container.
//
// Thread safety: called on the script thread only.
//
//   class Owner : public vusm::WebViewDelegate {
//       void onMainFrameDidFinishLoad() override { ... }
//       ...
//   };

#include <winbase_types.h>

namespace vusm {

class WebViewDelegate {
  public:
    virtual ~WebViewDelegate();

    // The main frame finished loading, or failed to.
    virtual void onMainFrameDidFinishLoad() = 0;
    virtual void onMainFrameDidFailLoad()   = 0;

    // The container got the keyboard focus.
    virtual void onSetFocus() = 0;

    // The container loses the focus to `window` (may be null); clear
    // `*callDefault` to skip the default processing.
    virtual void onKillFocus(HWND window, bool *callDefault) = 0;

    // The hit-test code of the screen point (`x`, `y`) over the container.
    virtual int onNcHitTest(int x, int y) = 0;
};

}  // namespace vusm

#endif
