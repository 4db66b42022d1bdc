#ifndef INCLUDED_KITHELP_HWNDHOST
#define INCLUDED_KITHELP_HWNDHOST

// The host object the web toolkit receives for one window: a web view's
// container window, or a pop-up (menu, drop-down, tooltip) the toolkit asks
// it to create.  Toward the toolkit it serves the window (`kitcom::IHost`),
// the pop-up flags (`kitcom::IPopupProps`), printing
// (`kitcom::IPrinterHost`) and, while the web view gave it one, the
// spell-check client host.  Toward the window it subclasses the window and
// feeds the view's input facet with sizing, painting, focus, keyboard,
// mouse, IME and drag-and-drop traffic, ticks the view on an 8 ms timer
// (id 1025) and paints at most once per 1/60 s after a repaint request
// (paced by winbase's monotonic millisecond clock).
//
// After `WM_DESTROY` the host holds no window and no facets: its
// operations return E_FAIL or do nothing.  The last `Release` deletes it.
//
// Thread safety: the window's (script) thread only; plain counts.
//
//   kithelp::HwndHost *host = new kithelp::HwndHost(window);
//   host->AddRef();
//   toolkitCreateView(host, frameClient, &view);   // the toolkit calls setWebView
//   host->Release();

#include <kitcom_host.h>
#include <kitcom_spellcheck.h>

#include <kitwin_hwnddroptargethelper.h>
#include <kitwin_windowsubclass.h>

#include <winbase_types.h>

#include <string>

namespace kithelp {

class HwndHost : public kitcom::IHost,
                 public kitcom::IPopupProps,
                 public kitcom::IPrinterHost,
                 public kitcom::ISpellCheckClientHost_deprecated,
                 public kitcom::ISpellCheckClientHost,
                 public kitwin::IWindowMessageListener,
                 public kitwin::IDropTarget {
  public:
    // The window class of pop-ups.
    static const char k_POPUP_CLASS[];

    // The timer that ticks the view, and its period in milliseconds.
    static constexpr UINT_PTR k_TIMER_ID     = 1025;
    static constexpr UINT     k_TIMER_PERIOD = 8;

    // Pop-up flag bits.
    enum { e_HIDDEN = 1, e_TOPMOST = 2, e_NO_ACTIVATE = 4 };

    // A container host for `window` (a window of the calling thread).
    // The count starts at 0.
    explicit HwndHost(HWND window);

    // A pop-up host for `window` with `flags` and `name`.
    HwndHost(HWND window, int flags, const std::string &name);

    HwndHost(const HwndHost &)            = delete;
    HwndHost &operator=(const HwndHost &) = delete;

    // Replaces the held spell-check client host (may be null).
    void setSpellCheckClientHost(kitcom::ISpellCheckClientHost *host);

    HWND               hwnd() const { return d_window; }
    int                popupFlags() const { return d_flags; }
    const std::string &popupName() const { return d_name; }
    bool               destroyed() const { return d_destroyed; }
    bool               repaintPending() const { return d_repaintPending; }
    int                refCount() const { return d_refCount; }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void **object) override;
    ULONG   AddRef() override;
    ULONG   Release() override;

    // IHost
    HRESULT setFocus() override;
    HRESULT setCapture() override;
    HRESULT releaseCapture() override;
    HRESULT setCursor(int cursor, int flags) override;
    HRESULT beep() override;
    HRESULT close() override;
    HRESULT show() override;
    HRESULT hide() override;
    HRESULT windowRect(RECT *rect) override;
    HRESULT rootWindowRect(RECT *rect) override;
    HRESULT setWindowRect(const RECT *rect) override;
    HRESULT screenInfo(int *bitsPerPixel, int *bitsPerColor, bool *monochrome, RECT *monitorRect,
                       RECT *workRect) override;
    HRESULT cursorPosition(int *x, int *y) override;
    HRESULT window(HWND *window) override;
    HRESULT createPopup(int flags, int, int, int, const char *name, int, kitcom::IHost **popup,
                        void **second) override;
    HRESULT setWebView(kitcom::IViewInput *view) override;
    int     setWindowRegion(void *region, BOOL redraw) override;
    HRESULT setInactive(bool inactive) override;
    HRESULT startDrag() override;
    HRESULT endDrag() override;
    HRESULT setToolTip(const WCHAR *text) override;
    HRESULT requestRepaint(int) override;

    // IPopupProps
    HRESULT setFlags(int flags) override;
    HRESULT flags(int *flags) override;

    // IPrinterHost
    HRESULT print(int value) override;

    // ISpellCheckClientHost (and the deprecated form, never held)
    HRESULT connectClient(kitcom::ISpellCheckClient *client) override;
    HRESULT disconnectClient(kitcom::ISpellCheckClient *client) override;
    HRESULT connectClient(IUnknown *client) override;
    HRESULT disconnectClient(IUnknown *client) override;

    // kitwin::IWindowMessageListener
    LRESULT onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // kitwin::IDropTarget
    DWORD dragEnter(IDataObject *data, DWORD keyState, int x, int y, DWORD effect) override;
    DWORD dragOver(IDataObject *data, DWORD keyState, int x, int y, DWORD effect) override;
    void  dragLeave(IDataObject *data) override;
    DWORD drop(IDataObject *data, DWORD keyState, int x, int y, DWORD effect) override;

  private:
    ~HwndHost() override;

    void    construct();
    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT tick();
    bool    paint();
    void    releaseFacets();
    int     modifiers() const;
    POINT   toClient(int x, int y) const;

    int                                      d_refCount;
    HWND                                     d_window;
    kitwin::WindowSubclass                   d_subclass;
    kitwin::HwndDropTargetHelper            *d_dropHelper_p;
    kitcom::IViewInput                      *d_view_p;
    kitcom::IViewWindowPainter              *d_windowPainter_p;
    kitcom::ISpellCheckClientHost_deprecated *d_deprecatedHost_p;
    kitcom::ISpellCheckClientHost           *d_spellCheckHost_p;
    kitcom::IViewClientPainter              *d_clientPainter_p;
    kitcom::IViewInspector                  *d_inspector_p;
    kitcom::IViewPrinter                    *d_printer_p;
    int                                      d_flags;
    std::string                              d_name;
    bool                                     d_tracking;
    bool                                     d_destroyed;
    bool                                     d_repaintPending;
    ULONGLONG                                d_repaintRequestTime;
    bool                                     d_focused;
};

}  // namespace kithelp

#endif
