#ifndef INCLUDED_VUSM_HWNDPLUGINIMP
#define INCLUDED_VUSM_HWNDPLUGINIMP

// The native side of a page's HWND plug-in: a "holder" child window of the
// web view's container, into which the page's script places any window of
// the program.  The holder covers the visible part of the plug-in; the
// hosted window keeps the plug-in's full size, shifted so that the same
// part shows through.  The holder is shown only while the toolkit says the
// plug-in is visible and the script has not hidden it.
//
// When the holder is destroyed, it first hides and detaches every child,
// so the hosted window survives the plug-in.  Messages from WM_USER to
// 0x7FFF that reach the holder go on to the nearest desktop window above
// it; wheel messages stop at the holder.
//
// Each native side has a serial number, so that script functions that
// outlive it find out that it is gone (`lookUp`) without holding a pointer.
//
// Thread safety: the script (GUI) thread only, except `lookUp`.
//
//   vusm::HwndPluginImp imp(container, allocator);
//   imp.move(10, 20, 300, 200, 5, 6, 100, 50);   // holder at (15, 26), 100 x 50
//   imp.setVisible(true);
//   imp.setHwnd(nativeWindow);

#include <winbase_types.h>

#include <cstdint>

namespace kyrma {
class Allocator;
}

namespace vusm {

class HwndPluginImp {
  public:
    // The holder's window class.
    static const WCHAR k_CLASS_NAME[];

    // A rectangle as x, y, width, height.
    struct Geometry {
        int x      = 0;
        int y      = 0;
        int width  = 0;
        int height = 0;
    };

    // Creates the holder as a visible child of `parent` (registering its
    // class on first use; a failed registration is tried again next time).
    // `allocator` null: the default allocator.
    explicit HwndPluginImp(HWND parent, kyrma::Allocator *allocator = nullptr);

    HwndPluginImp(const HwndPluginImp &)            = delete;
    HwndPluginImp &operator=(const HwndPluginImp &) = delete;

    // Destroys the holder (which detaches the hosted window first).
    ~HwndPluginImp();

    // Detaches the present hosted window (hidden) when the holder is still
    // its parent, then hosts `hwnd` (null: none) in the holder at the
    // present geometry.
    void setHwnd(HWND hwnd);

    // Whether `hwnd` may be hosted: null (detach), or a live window of this
    // process that is neither the holder nor one of its ancestors.
    bool acceptsHwnd(HWND hwnd) const;

    // The script's show and hide requests, and the toolkit's visibility.
    void show();
    void hide();
    void setVisible(bool visible);

    // The toolkit's placement of the plug-in and its visible part,
    // relative to the container.
    void move(int x, int y, int width, int height, int clipX, int clipY, int clipWidth,
              int clipHeight);

    // Focuses the hosted window when `focused` and one is set.
    void setFocus(bool focused);

    HWND             holder() const { return d_holder; }
    HWND             hwnd() const { return d_hwnd; }
    bool             visible() const { return d_visible; }
    bool             hidden() const { return d_hidden; }
    const Geometry  &holderRect() const { return d_holderRect; }
    const Geometry  &hwndRect() const { return d_hwndRect; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // This native side's serial number (never 0, never reused).
    std::uint64_t serial() const { return d_serial; }

    // The live native side with `serial`, or null once it is destroyed.
    static HwndPluginImp *lookUp(std::uint64_t serial);

  private:
    static LRESULT holderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void applyVisibility();
    void moveWindows();

    kyrma::Allocator *d_allocator_p;
    HWND              d_holder;
    HWND              d_hwnd;
    bool              d_visible;
    bool              d_hidden;
    Geometry          d_holderRect;
    Geometry          d_hwndRect;
    std::uint64_t     d_serial;
};

}  // namespace vusm

#endif
