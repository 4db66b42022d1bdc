#ifndef INCLUDED_VUSA_WINDOWADAPTER
#define INCLUDED_VUSA_WINDOWADAPTER

// The script class "WindowAdapter": one top-level desktop window
// (`vusm::DesktopWindow`) with one web view (`vusm::WebView`) filling it,
// as the desktop module's "DesktopWindow" constructor makes it.  Scripts
// show, move, style, dock, paint and load the window through about forty
// methods and five properties, and hear its window messages, focus
// changes and page loads through one listener object (`setEventListener`):
// an event reaches the listener when it has a function property of the
// event's name.
//
// States:
// - live: from construction; everything works;
// - window-destroyed: after `WM_DESTROY` (from `destroy`, a `close` the
//   listener did not keep, or the system).  The web view moves under the
//   process's hidden window and keeps its page; the listener is dropped.
//   Guarded members then fail with "Window already destroyed" (code 1);
//   `loadUrl`, `getMainFrame`, `showInspector`, `paintScaledToDc`,
//   `viewIsTransparent` and `reparent` (which then does nothing) still
//   work; `setParent`, `addNCHitRect` and `updateNCHitRect`, bound to the
//   window itself, fail with the receiver error naming
//   "vusm::DesktopWindow";
// - disposed: `dispose` (explicit, by the disposables registry or by the
//   collector) drops the listener and the main frame, destroys the web
//   view and then the window without telling the adapter; every call then
//   fails with DISPOSED_OBJECT (2).
//
// Listener protocol (log category "VUSA.WINDOWADAPTER"):
// - named events (`this` the listener, one argument): an exception logs
//   ERROR "Error invoking callback ('<name>'): <message>"; true/false count
//   as handled or not, an integer is passed on (the "userMessage" message
//   result); anything else logs WARN "Error: WindowAdapter delegate
//   ('<name>') returned a non-boolean: <value>" and counts as not handled;
// - "mouseActivate" (hit-test code, mouse message) and "ncHitTest" (x, y in
//   client coordinates) answer with an integer, else the default;
// - "ncCalcSize" (wParam, {rects, windowPos} or a rectangle) and
//   "frameChanging" ({x, y, width, height, flags}, changed in place, then
//   true) reshape the frame (vusa_windowresultreader.h);
// - "onMainFrameDidFinishLoad" / "onMainFrameDidFailLoad" get the adapter's
//   own script object; "focus" and "blur" follow the web view's focus.
// No event reaches the listener once the window is gone.
//
// Thread safety: the script thread only (window messages arrive on it).
//
//   // script: var w = new DesktopWindow();
//   //         w.setEventListener({ close: function () { return true; } });
//   //         w.move(100, 100, 800, 600); w.show(); w.loadUrl(url);

#include <vusa_adaptervalueutil.h>

#include <vusm_desktopwindowdelegate.h>
#include <vusm_webviewdelegate.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace vusm {
class DesktopWindow;
class WebToolkitProvider;
class WebView;
}
namespace zukp {
class DisposablesRegistry;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class WindowAdapter
: public zuki::AdaptedObject<WindowAdapter, vusm::DesktopWindow, zukp::GarbageCollectable>
, public vusm::WebViewDelegate
, public vusm::DesktopWindowDelegate {
  public:
    // The adapter of `engine` with a new, hidden desktop window and a web
    // view of `provider`'s toolkit filling it, registered with `registry`
    // (may be null); memory from `basicAllocator` (null: the default), the
    // window from its tagged allocator "desktopWindow".
    WindowAdapter(zukp::Engine              *engine,
                  vusm::WebToolkitProvider  *provider,
                  zukp::DisposablesRegistry *registry,
                  kyrma::Allocator          *basicAllocator = nullptr);
    WindowAdapter(const WindowAdapter &)            = delete;
    WindowAdapter &operator=(const WindowAdapter &) = delete;

    // Deletes the desktop window (without events) and, when the adapter
    // was never disposed, the web view too.
    ~WindowAdapter() override;

    // The class "WindowAdapter": the methods, then `title`, `position`,
    // `clientRect`, `windowHandle` and `viewIsTransparent`.
    static void blueprint(zukt::Blueprint *blueprint);

    // Reports the listener and the main frame, each when set.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // See the class comment; only the first call acts.
    void dispose() override;

    // ---- Script members (`result` is the call's result slot; a guarded
    // member stores "Window already destroyed" there once the window is
    // gone and does nothing else).

    void setWindowType(kemd::ManagedDatum *result, int kind);
    void setActivatable(kemd::ManagedDatum *result, bool activatable);
    void enable(kemd::ManagedDatum *result);
    void disable(kemd::ManagedDatum *result);
    void close(kemd::ManagedDatum *result);
    void destroy(kemd::ManagedDatum *result);
    void hideShowAnimated(kemd::ManagedDatum *result,
                          bool                hide,
                          std::string_view    animation,
                          std::string_view    direction,
                          double              seconds);
    void show(kemd::ManagedDatum *result);
    void hide(kemd::ManagedDatum *result);
    void activate(kemd::ManagedDatum *result, bool ignored);
    void forceActivate(kemd::ManagedDatum *result);
    void focus(kemd::ManagedDatum *result);
    void minimize(kemd::ManagedDatum *result);
    void maximize(kemd::ManagedDatum *result);
    void restore(kemd::ManagedDatum *result);
    void move(kemd::ManagedDatum *result, int x, int y, int width, int height);
    void resize(kemd::ManagedDatum *result, int width, int height);
    void setCornerRadius(kemd::ManagedDatum *result, int radius);
    void setBorderWidths(kemd::ManagedDatum *result, int left, int top, int right, int bottom);
    void setMinMaxSizes(kemd::ManagedDatum *result,
                        int                 minWidth,
                        int                 minHeight,
                        int                 maxWidth,
                        int                 maxHeight);
    void useDefaultChrome(kemd::ManagedDatum *result, bool flag);
    void setGlassEffect(kemd::ManagedDatum *result, bool flag);
    void setOpaque(kemd::ManagedDatum *result, bool opaque);
    void setAlpha(kemd::ManagedDatum *result, double alpha);
    void loadUrl(std::string_view url);
    zukp::ScriptObject *getMainFrame();
    void showInspector(kemd::ManagedDatum *result);
    void setEventListener(kemd::ManagedDatum *result, zukp::ScriptObject *listener);
    bool isMinimized(kemd::ManagedDatum *result) const;
    bool isMaximized(kemd::ManagedDatum *result) const;
    bool isVisible(kemd::ManagedDatum *result) const;
    void setTopmost(kemd::ManagedDatum *result, bool topmost);
    void setTransparentColor(kemd::ManagedDatum *result, int red, int green, int blue);
    void installAsDesktopToolbar(kemd::ManagedDatum *result,
                                 std::string_view    edge,
                                 bool                ignored,
                                 int                 monitorIndex);
    void uninstallAsDesktopToolbar(kemd::ManagedDatum *result);
    void reparent(HWND parent);
    const kemd::Datum &paintScaledToDc(kemd::ManagedDatum *result,
                                       DcArgument          dc,
                                       int                 x,
                                       int                 y,
                                       int                 width,
                                       int                 height,
                                       int                 flags);

    // Properties.  `title` returns the slot's own string datum.
    kemd::Datum title(kemd::ManagedDatum *result) const;
    void        setTitle(kemd::ManagedDatum *result, std::string_view title);
    kyrma::ManagedPtr<zukp::ScriptObject> position(kemd::ManagedDatum *result) const;
    kyrma::ManagedPtr<zukp::ScriptObject> clientRect(kemd::ManagedDatum *result) const;
    HWND windowHandle(kemd::ManagedDatum *result) const;
    bool viewIsTransparent() const;
    void setViewIsTransparent(bool transparent);

    // ---- vusm::DesktopWindowDelegate
    int  onEvent(std::string_view name, const kemd::Datum &payload) override;
    bool onMouseActivate(int *result, int hitTest, int mouseMessage) override;
    bool onNcHitTest(int *result, int x, int y) override;
    bool onNcCalcSize(int *result, WPARAM wParam, LPARAM lParam) override;
    bool onWindowPosChanging(WINDOWPOS *position) override;
    void onDestroyed() override;
    void onFocusContent() override;
    void onContentRect(int x, int y, int width, int height) override;

    // ---- vusm::WebViewDelegate
    void onMainFrameDidFinishLoad() override;
    void onMainFrameDidFailLoad() override;
    void onSetFocus() override;
    void onKillFocus(HWND window, bool *callDefault) override;
    int  onNcHitTest(int x, int y) override;

    // The parts, for tests: the window (null once gone), the web view
    // (null once disposed) and the listener (null when none).
    vusm::DesktopWindow *desktopWindow() const { return native(); }
    vusm::WebView       *webView() const { return d_webView_p; }
    zukp::ScriptObject  *eventListener() const { return d_eventListener.get(); }

  private:
    // The desktop window, or null with "Window already destroyed" in
    // `result`.
    vusm::DesktopWindow *guard(kemd::ManagedDatum *result) const;

    // The listener's function `name`, or null (read into `property`).
    zukp::ScriptObject *listenerFunction(std::string_view name, kemd::ManagedDatum *property) const;

    // Calls the listener's `name` with `this` (or none) and the arguments;
    // the result (an ERROR datum when it threw) is left in `*result`.
    // False, with nothing called, when the listener has no such function.
    bool callListener(kemd::ManagedDatum *result,
                      std::string_view    name,
                      bool                withReceiver,
                      const kemd::Datum  *arguments,
                      int                 numArguments);

    // The page-load events.
    void notifyLoad(std::string_view name);

    // Releases the web view after tearing its page down.
    void releaseWebView();

    kyrma::ManagedPtr<zukp::ScriptObject> d_eventListener;
    vusm::WebView                        *d_webView_p;
    kyrma::ManagedPtr<zukp::ScriptObject> d_mainFrame_p;
};

}  // namespace vusa

#endif
