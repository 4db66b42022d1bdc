#ifndef INCLUDED_VUSM_NATIVEWINDOW
#define INCLUDED_VUSM_NATIVEWINDOW

// A layered pop-up window without web content that a script draws on and
// takes mouse and key input from (overlays, highlights, drawn
// decorations).  Painting and input reach its `vusm::NativeWindow::Delegate`
// as named events:
//
//   "paint"      the number 0: draw now with `fillRect` and `outlineRect`
//   "keydown", "keyup"                   {"keycode": the virtual key}
//   "mousemove", "mousedown", "mouseup"  {"x", "y"} in client coordinates
//                                        (left button only)
//
// The window (class "vus-NativeWindow", `WS_EX_LAYERED`) starts hidden and
// lives until it is destroyed (the delegate hears `onDestroyed`; the object
// then holds no window).  Destroying the object first destroys the window
// without telling the delegate.  Showing and hiding never activate it; a
// window that is not tangible lets the mouse through to what is below.
//
// Thread safety: the script (GUI) thread only.
//
//   vusm::NativeWindow overlay(&owner);
//   MoveWindow(overlay.window(), 10, 10, 200, 100, TRUE);
//   overlay.setVisible(true);
//   // in the owner's "paint" event:
//   overlay.fillRect(RECT{0, 0, 200, 100}, RGBQUAD{0, 0, 255, 0});

#include <vusm_wndprocperftools.h>

#include <winbase_types.h>

#include <string_view>

struct HDC__;
struct RGBQUAD;

namespace kemd {
class Datum;
}

namespace vusm {

class NativeWindow {
  public:
    // What a native window reports to its owner.
    class Delegate {
      public:
        virtual ~Delegate();

        // The event `name` with `payload` (valid during the call only);
        // `*handled` is not looked at.
        virtual void onEvent(bool *handled, std::string_view name, const kemd::Datum &payload) = 0;

        // The window is gone.
        virtual void onDestroyed() = 0;
    };

    static const char16_t k_CLASS_NAME[];  // "vus-NativeWindow"

    // Creates the hidden window for `delegate` (may be null) and subclasses
    // it; a failed creation leaves no window and is not reported.
    explicit NativeWindow(Delegate *delegate);
    ~NativeWindow();
    NativeWindow(const NativeWindow &)            = delete;
    NativeWindow &operator=(const NativeWindow &) = delete;

    // Fills `rect` with `color` in the painting under way: 0, or -1 outside
    // a "paint" event.
    int fillRect(const RECT &rect, const RGBQUAD &color);

    // Frames `rect` with a solid pen of `penWidth` and `color`, the inside
    // taking the DC's current brush: 0, or -1 outside a "paint" event.
    int outlineRect(const RECT &rect, int penWidth, const RGBQUAD &color);

    // Shows (in or out of the topmost band, by `setTopmost`) or hides the
    // window without activating it; asking twice does nothing more.
    void setVisible(bool visible);

    // Moves a shown window into or out of the topmost band at once.
    void setTopmost(bool topmost);

    HWND   window() const { return d_window; }
    // The owner to tell from now on (null: nobody).
    void   setDelegate(Delegate *delegate) { d_delegate_p = delegate; }
    Delegate *delegate() const { return d_delegate_p; }
    void   setWindow(HWND window) { d_window = window; }
    double alpha() const { return d_alpha; }
    void   setAlpha(double alpha) { d_alpha = alpha; }
    bool   tangible() const { return d_tangible; }
    void   setTangible(bool tangible) { d_tangible = tangible; }
    HDC__ *paintDc() const { return d_paintDc; }
    void   setPaintDc(HDC__ *dc) { d_paintDc = dc; }
    bool   visibleRequested() const { return d_visibleRequested; }
    bool   topmost() const { return d_topmost; }
    bool   shown() const { return d_shown; }

    // The subclass procedure (reference data: the object).
    static WndProcPerfTools::SubclassFunction windowProc;

  private:
    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void    sendEvent(const char *name, const kemd::Datum &payload);
    void    show();
    void    hide();

    HWND      d_window;
    Delegate *d_delegate_p;
    double    d_alpha;
    bool      d_tangible;
    bool      d_visibleRequested;
    bool      d_topmost;
    bool      d_shown;
    HDC__    *d_paintDc;
};

}  // namespace vusm

#endif
