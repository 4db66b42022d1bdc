#ifndef INCLUDED_VUSM_DESKTOPWINDOW
#define INCLUDED_VUSM_DESKTOPWINDOW

// A top-level application window that a script controls: a standard or
// frameless (custom-chrome) frame, glass, transparency, rounded corners,
// size limits, docking as a desktop toolbar, activation that works from
// the background and session notifications.  It reports what happens to it
// to one `vusm::DesktopWindowDelegate`, mostly as named events with a
// value payload:
//
//   "destroy" "move" "restored" "minimized" "maximized" "maxshow" "maxhide"
//   "size_changed" "scaling_changed" (sizing loops only) "activate"
//   "deactivate" "compositionChanged" "close" "sysColorChange"
//   "frameChanged" "ncMouseMove" "ncMouseDown" "ncMouseUp" "ncDblClick"
//   "command" "sysCommand" "mouseMove" "lbuttonDoubleClick" "beginSizing"
//   "beginMoving" "endMoving" "endSizing" "ncMouseHover" "ncMouseLeave"
//   "mouseLeave" "sessionChange" "themeChanged" "sendIconicThumbnail"
//   "sendIconicLivePreviewBitmap" "userMessage" (WM_USER .. 0x7FFF but
//   WM_USER + 1 and WM_USER + 5, which the window uses itself)
//
// The window (class "vus-DesktopWindow") lives from construction until it
// is destroyed (`WM_DESTROY`: the delegate hears "destroy", then
// `onDestroyed`); the object then holds no window.  Destroying the object
// first destroys the window without telling the delegate.  Log category
// "VUSM.DesktopWindow".
//
// Thread safety: the script (GUI) thread only.
//
//   vusm::DesktopWindow window(&owner, allocator);
//   window.setUseDefaultChrome(false);
//   window.move(100, 100, 800, 600);
//   ShowWindow(window.window(), SW_SHOWNORMAL);

#include <vusm_wndprocperftools.h>

#include <winbase_types.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

struct WINDOWPOS;

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace vusm {

class DesktopWindowDelegate;

class DesktopWindow {
  public:
    static const char16_t k_CLASS_NAME[];                // "vus-DesktopWindow"
    static const char16_t k_FOCUS_CATCHER_CLASS_NAME[];  // "...-FocusCatcher"

    // The transparent colour key (red 255, green 255, blue 254).
    static constexpr DWORD k_DEFAULT_COLOR_KEY = 0x00FEFFFF;

    enum SizeMoveState { e_NONE = 0, e_SIZING = 1, e_MOVING = 2 };
    enum ShowState { e_RESTORED = 0, e_MINIMIZED = 1, e_MAXIMIZED = 2 };

    struct HitRect {
        std::int32_t left;
        std::int32_t top;
        std::int32_t right;
        std::int32_t bottom;
    };

    // Creates the window (hidden, standard frame, default place) for
    // `delegate` (may be null), subclasses it, registers it for session
    // notifications and sets its region.
    explicit DesktopWindow(DesktopWindowDelegate *delegate,
                           kyrma::Allocator      *allocator = nullptr);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow &)            = delete;
    DesktopWindow &operator=(const DesktopWindow &) = delete;

    HWND window() const { return d_window; }

    // Moves and sizes the window (with repaint); a visible window whose
    // position and size both change is moved with the programmatic-move
    // flag set, which suppresses its painting meanwhile.
    void move(int x, int y, int width, int height);

    // Standard frame (caption) or frameless; the frame is recomputed.
    void setUseDefaultChrome(bool flag);

    // Extends the frame over the whole window (or takes it back), unless
    // the desktop window manager says composition is off, which clears the
    // flag.
    void setGlassEffect(bool flag);

    // Opaque: not layered, redrawn.  Otherwise layered with the colour key
    // and the alpha (the alpha only below 1.0).
    void applyOpacity(bool opaque);

    // Rounded corners for a window without a sizing frame (else none),
    // then the content rectangle to the delegate.
    void updateRegion();

    // Docks on `edge` (0 left, 1 top, 2 right, 3 bottom) of monitor
    // `monitorIndex` (out of range: the primary screen) as a tool window
    // registered with the shell; a second call only repositions.
    // Returns 0.
    int installAsDesktopToolbar(int edge, int ignored, int monitorIndex);
    void uninstallAsDesktopToolbar();

    // The shell's notification (`WM_USER + 1`) to a docked window.
    void onAppBarNotification(WPARAM notification, LPARAM lParam);

    // A child of `parent` (null: top-level again); owned by `owner`.
    void reparent(HWND parent);
    void setOwner(HWND owner);

    // Kept for the owner.  Add returns the new index; update ignores an
    // index out of range.
    int  addChildHitRect(int left, int top, int right, int bottom);
    void updateChildHitRect(int index, int left, int top, int right, int bottom);

    bool isMaximized() const;

    // Plain setters (the corner radius also updates the region).
    void setBorderWidths(int left, int top, int right, int bottom);
    void setMinimumSize(int width, int height);
    void setMaximumSize(int width, int height);  // -1: no limit
    void setCornerRadius(int radius);
    void setActivatable(bool activatable);
    void setAlpha(float alpha);
    void setOpaque(bool opaque);
    void setColorKey(DWORD colorKey);

    // State, for the owner and tests.
    SizeMoveState                  sizeMoveState() const { return d_sizeMoveState; }
    ShowState                      showState() const { return d_showState; }
    DWORD                          lastClientSize() const { return d_lastClientSize; }
    bool                           useDefaultChrome() const { return d_useDefaultChrome; }
    bool                           glassEffect() const { return d_glass; }
    bool                           isDesktopToolbar() const { return d_desktopToolbar; }
    int                            desktopToolbarEdge() const { return d_desktopToolbarEdge; }
    bool                           programmaticMove() const { return d_programmaticMove; }
    bool                           opaque() const { return d_opaque; }
    bool                           activatable() const { return d_activatable; }
    float                          alpha() const { return d_alpha; }
    DWORD                          colorKey() const { return d_colorKey; }
    int                            cornerRadius() const { return d_cornerRadius; }
    const std::pmr::vector<HitRect> &childHitRects() const { return d_childHitRects; }
    const int                     *borderWidths() const { return d_borderWidths; }

    // Asks the desktop window in front (if the foreground window is one) to
    // hand the foreground to `window` (`WM_USER + 5`); false when it is not
    // one or cannot be told.
    static bool requestActivation(HWND window);

    // Sets `window` in front, joining this thread's input to the
    // foreground thread's for the call when they differ; logs the time it
    // took.
    static void forceForegroundWindow(HWND window);

    // The subclass procedure (reference data: the object).
    static WndProcPerfTools::SubclassFunction windowProc;

  private:
    LRESULT handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onSize(HWND hwnd, WPARAM wParam, LPARAM lParam);
    void    onWindowPosChanging(WINDOWPOS *position);
    LRESULT onNcCalcSize(HWND hwnd, WPARAM wParam, LPARAM lParam);
    LRESULT onNcHitTest(HWND hwnd, WPARAM wParam, LPARAM lParam);
    LRESULT onSetCursor(HWND hwnd, WPARAM wParam, LPARAM lParam);
    void    onDestroy();
    void    track(HWND hwnd, DWORD flags);

    // Sends event `name` with `payload` (destroyed afterwards) and returns
    // the delegate's answer (0 without one).
    int sendEvent(const char *name, const kemd::Datum &payload);
    int sendEvent(const char *name);

    void positionOnMonitor(int monitorIndex);
    void applyStyles(int index, DWORD add, DWORD remove);
    int  showCommand() const;

    HWND                      d_window;
    SizeMoveState             d_sizeMoveState;
    WPARAM                    d_sizingEdge;
    DWORD                     d_lastClientSize;
    DesktopWindowDelegate    *d_delegate_p;
    int                       d_borderWidths[4];
    int                       d_minWidth;
    int                       d_minHeight;
    int                       d_maxWidth;
    int                       d_maxHeight;
    int                       d_cornerRadius;
    bool                      d_useDefaultChrome;
    bool                      d_glass;
    std::pmr::vector<HitRect> d_childHitRects;
    bool                      d_opaque;
    float                     d_alpha;
    bool                      d_activatable;
    bool                      d_programmaticMove;
    bool                      d_desktopToolbar;
    int                       d_desktopToolbarEdge;
    DWORD                     d_colorKey;
    bool                      d_mouseTracking;
    ShowState                 d_showState;
    kyrma::Allocator         *d_allocator_p;
};

}  // namespace vusm

#endif
