#ifndef INCLUDED_VUSM_DESKTOPWINDOWDELEGATE
#define INCLUDED_VUSM_DESKTOPWINDOWDELEGATE

// What a desktop window reports to its owner (the script adapter of
// windows): named events with a value payload, and the few decisions of
// the window procedure that the owner may take over.
//
// Thread safety: called on the script thread only, from the window
// procedure.
//
//   class Owner : public vusm::DesktopWindowDelegate {
//       int onEvent(std::string_view name, const kemd::Datum &payload) override;
//       ...
//   };

#include <winbase_types.h>

#include <string_view>

struct WINDOWPOS;

namespace kemd {
class Datum;
}

namespace vusm {

class DesktopWindowDelegate {
  public:
    virtual ~DesktopWindowDelegate();

    // The event `name` with `payload` (the number 0, an integer or a map
    // with fixed keys; valid during the call only).  Non-zero: handled.
    virtual int onEvent(std::string_view name, const kemd::Datum &payload) = 0;

    // `WM_MOUSEACTIVATE` with the hit-test code and mouse message: true
    // with `*result` the answer, false for the default answer.
    virtual bool onMouseActivate(int *result, int hitTest, int mouseMessage) = 0;

    // Hit-testing of a frameless window at (`x`, `y`) in client
    // coordinates: `*result` arrives as `HTCLIENT` and may be changed.
    virtual bool onNcHitTest(int *result, int x, int y) = 0;

    // `WM_NCCALCSIZE` of a glass window: true with `*result` the answer.
    virtual bool onNcCalcSize(int *result, WPARAM wParam, LPARAM lParam) = 0;

    // The window is about to move or size to `*position` (which may be
    // changed): true ends the window's own adjustments.
    virtual bool onWindowPosChanging(WINDOWPOS *position) = 0;

    // The window is gone; the desktop window holds no handle any more.
    virtual void onDestroyed() = 0;

    // The window got the keyboard focus while its thread is in front: the
    // owner gives it to the content.
    virtual void onFocusContent() = 0;

    // The content's place in the window changed.
    virtual void onContentRect(int x, int y, int width, int height) = 0;
};

}  // namespace vusm

#endif
