#include <vusa_windowadapter.h>

#include <vusa_gdiobject.h>
#include <vusa_webkitframeadapter.h>
#include <vusa_windowresultreader.h>

#include <vusm_desktopwindow.h>
#include <vusm_spellchecker.h>
#include <vusm_webtoolkitprovider.h>
#include <vusm_webview.h>
#include <vusm_win32conversion.h>

#include <vusu_hiddenwindowutil.h>

#include <vibm_comobject.h>
#include <vibm_comptr.h>
#include <vibu_bstrutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kitcom_view.h>

#include <mefma_taggedallocatorutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <wincom_appbar.h>
#include <wincom_bstr.h>

#include <winuser_animate.h>
#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_layered.h>
#include <winuser_message.h>
#include <winuser_messagenumbers.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WINDOWADAPTER");

const char k_WINDOW_DESTROYED[] = "Window already destroyed";

// The no-size, no-move, no-z-order, no-activation application of a style.
constexpr UINT k_APPLY_STYLE = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;

kyrma::Allocator *windowTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

void applyWindowStyle(HWND window, int index, DWORD add, DWORD remove)
{
    const DWORD style = DWORD(GetWindowLongW(window, index));
    SetWindowLongW(window, index, LONG((style | add) & ~remove));
    SetWindowPos(window, nullptr, 0, 0, 0, 0, k_APPLY_STYLE);
}

// The main frame of `view`'s toolkit view with a reference for the caller,
// or null.
kitcom::IWebFrame *windowMainFrame(vusm::WebView *view)
{
    kitcom::IWebFrame *frame = nullptr;
    if (!view || !view->hostedView() || FAILED(view->hostedView()->mainFrame(&frame))) {
        return nullptr;
    }
    return frame;
}

// The desktop-toolbar edge of `name`; anything unknown docks at the top.
UINT toolbarEdge(std::string_view name)
{
    if (name == "bottom") {
        return ABE_BOTTOM;
    }
    if (name == "right") {
        return ABE_RIGHT;
    }
    if (name == "left") {
        return ABE_LEFT;
    }
    return ABE_TOP;
}

// The AnimateWindow direction flags of `name` (none for an unknown name).
DWORD animationDirection(std::string_view name)
{
    static const struct {
        const char *name;
        DWORD       flags;
    } k_DIRECTIONS[] = {
        {"top", AW_VER_POSITIVE},
        {"topright", AW_VER_POSITIVE | AW_HOR_POSITIVE},
        {"topleft", AW_VER_POSITIVE | AW_HOR_NEGATIVE},
        {"right", AW_HOR_POSITIVE},
        {"left", AW_HOR_NEGATIVE},
        {"bottom", AW_VER_NEGATIVE},
        {"bottomright", AW_VER_NEGATIVE | AW_HOR_POSITIVE},
        {"bottomleft", AW_VER_NEGATIVE | AW_HOR_NEGATIVE},
    };
    for (const auto &direction : k_DIRECTIONS) {
        if (name == direction.name) {
            return direction.flags;
        }
    }
    return 0;
}

// Milliseconds of an animation of `seconds` (not above 0: 0.2 s); a
// duration beyond the 32-bit range is cut to it rather than overflowing.
DWORD animationMilliseconds(double seconds)
{
    const double duration     = seconds > 0 ? seconds : 0.2;
    const double milliseconds = duration * 1000;
    return milliseconds >= 4294967295.0 ? DWORD(0xFFFFFFFF) : DWORD(milliseconds);
}

// A new script object {x, y, width, height} of `rect`.
kyrma::ManagedPtr<zukp::ScriptObject> windowRectObject(zukp::Engine *engine, const RECT &rect)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object = engine->newObject();
    if (!object) {
        return object;
    }
    kemd::ManagedDatum status;
    object->setField("x", kemd::Datum::createInteger(rect.left), &status);
    object->setField("y", kemd::Datum::createInteger(rect.top), &status);
    object->setField("width", kemd::Datum::createInteger(rect.right - rect.left), &status);
    object->setField("height", kemd::Datum::createInteger(rect.bottom - rect.top), &status);
    return object;
}

// ---- Bindings besides the adapted object's own

// A member of the desktop window, reached through the adapter's target
// lookup: the receiver error names "vusm::DesktopWindow".
template <class MEMBER>
zukt::NativeFunction bindWindowMethod(MEMBER member)
{
    return [member](zukp::ScriptObject *self, zukt::CallContext *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethodMember(&WindowAdapter::resolveThis,
                                                  zuku::TypeNameUtil::name<vusm::DesktopWindow>(),
                                                  member, self, context, arguments);
    };
}

// A property setter calling `member` of the adapter with the value as
// argument 0.
template <class MEMBER>
zukt::Blueprint::Setter bindAdapterSetter(MEMBER member)
{
    return [member](zukp::ScriptObject *self, zukt::CallContext *context,
                    const kemd::Datum &value) {
        zuku::CallUtil::invokeMethodMember(&WindowAdapter::resolveAdapter,
                                           zuku::TypeNameUtil::name<WindowAdapter>(), member,
                                           self, context, zukt::CallArgs(&value, 1));
    };
}

// The `windowHandle` getter: the handle's 32-bit value as an integer.
kemd::Datum windowHandleGetter(zukp::ScriptObject *self, zukt::CallContext *context)
{
    return zuku::CallUtil::invokeMethod(
        &WindowAdapter::resolveAdapter, zuku::TypeNameUtil::name<WindowAdapter>(), self, context,
        zukt::CallArgs(),
        [](WindowAdapter *adapter, zukt::CallContext *callContext, const zukt::CallArgs &) {
            kemd::ManagedDatum slot(callContext->allocator());
            const HWND         handle = adapter->windowHandle(&slot);
            kemd::Datum        value  = kemd::Datum::createNull();
            if (!callContext->hasError()) {
                AdapterValueUtil::handleToDatum(&value, handle, callContext->allocator());
            }
            return zuku::CallUtil::checkResult<int>(callContext, &slot, value);
        });
}

}  // close unnamed namespace

// ---- Life

WindowAdapter::WindowAdapter(zukp::Engine              *engine,
                             vusm::WebToolkitProvider  *provider,
                             zukp::DisposablesRegistry *registry,
                             kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_webView_p(nullptr)
{
    kyrma::Allocator *windowAllocator = windowTagged(allocator(), "desktopWindow");
    setNative(kyrma::ManagedPtrUtil::make<vusm::DesktopWindow>(
        windowAllocator, static_cast<vusm::DesktopWindowDelegate *>(this), windowAllocator));

    vusm::WebToolkit                *toolkit = provider->webToolkit();
    vibm::ComPtr<vusm::SpellChecker> checker(
        vibm::ComObjectUtil::create<vusm::SpellChecker>(allocator(), toolkit));
    vusm::WebView *view = vibm::ComObjectUtil::create<vusm::WebView>(
        allocator(), toolkit, static_cast<vusm::WebViewDelegate *>(this), native()->window(),
        static_cast<kitcom::ISpellCheck *>(checker.get()));
    view->AddRef();
    d_webView_p = view;
    native()->updateRegion();  // the view fills the window at once
}

WindowAdapter::~WindowAdapter()
{
    // Never disposed: the page goes before the window that holds it.
    releaseWebView();
}

void WindowAdapter::releaseWebView()
{
    vusm::WebView *view = std::exchange(d_webView_p, nullptr);
    if (view) {
        view->destroy();
        view->Release();
    }
}

void WindowAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("WindowAdapter");
    const auto method = [blueprint](const char *name, const zukt::NativeFunction &function) {
        blueprint->addMethod(name, function);
    };
    method("setWindowType", bindAdapterMethod(&WindowAdapter::setWindowType));
    method("setActivatable", bindAdapterMethod(&WindowAdapter::setActivatable));
    method("enable", bindAdapterMethod(&WindowAdapter::enable));
    method("disable", bindAdapterMethod(&WindowAdapter::disable));
    method("close", bindAdapterMethod(&WindowAdapter::close));
    method("destroy", bindAdapterMethod(&WindowAdapter::destroy));
    method("hideShowAnimated", bindAdapterMethod(&WindowAdapter::hideShowAnimated));
    method("show", bindAdapterMethod(&WindowAdapter::show));
    method("hide", bindAdapterMethod(&WindowAdapter::hide));
    method("activate", bindAdapterMethod(&WindowAdapter::activate));
    method("forceActivate", bindAdapterMethod(&WindowAdapter::forceActivate));
    method("focus", bindAdapterMethod(&WindowAdapter::focus));
    method("minimize", bindAdapterMethod(&WindowAdapter::minimize));
    method("maximize", bindAdapterMethod(&WindowAdapter::maximize));
    method("restore", bindAdapterMethod(&WindowAdapter::restore));
    method("move", bindAdapterMethod(&WindowAdapter::move));
    method("resize", bindAdapterMethod(&WindowAdapter::resize));
    method("setCornerRadius", bindAdapterMethod(&WindowAdapter::setCornerRadius));
    method("setBorderWidths", bindAdapterMethod(&WindowAdapter::setBorderWidths));
    method("setMinMaxSizes", bindAdapterMethod(&WindowAdapter::setMinMaxSizes));
    method("addNCHitRect", bindWindowMethod(&vusm::DesktopWindow::addChildHitRect));
    method("updateNCHitRect", bindWindowMethod(&vusm::DesktopWindow::updateChildHitRect));
    method("useDefaultChrome", bindAdapterMethod(&WindowAdapter::useDefaultChrome));
    method("setGlassEffect", bindAdapterMethod(&WindowAdapter::setGlassEffect));
    method("setOpaque", bindAdapterMethod(&WindowAdapter::setOpaque));
    method("setAlpha", bindAdapterMethod(&WindowAdapter::setAlpha));
    method("loadUrl", bindAdapterMethod(&WindowAdapter::loadUrl));
    method("getMainFrame", bindAdapterMethod(&WindowAdapter::getMainFrame));
    method("showInspector", bindAdapterMethod(&WindowAdapter::showInspector));
    method("setEventListener", bindAdapterMethod(&WindowAdapter::setEventListener));
    method("isMinimized", bindAdapterMethod(&WindowAdapter::isMinimized));
    method("isMaximized", bindAdapterMethod(&WindowAdapter::isMaximized));
    method("isVisible", bindAdapterMethod(&WindowAdapter::isVisible));
    method("setParent", bindWindowMethod(&vusm::DesktopWindow::setOwner));
    method("setTopmost", bindAdapterMethod(&WindowAdapter::setTopmost));
    method("setTransparentColor", bindAdapterMethod(&WindowAdapter::setTransparentColor));
    method("installAsDesktopToolbar", bindAdapterMethod(&WindowAdapter::installAsDesktopToolbar));
    method("uninstallAsDesktopToolbar",
           bindAdapterMethod(&WindowAdapter::uninstallAsDesktopToolbar));
    method("reparent", bindAdapterMethod(&WindowAdapter::reparent));
    method("paintScaledToDc", bindAdapterMethod(&WindowAdapter::paintScaledToDc));

    blueprint->addAccessorProperty("title", bindAdapterGetter(&WindowAdapter::title),
                                   bindAdapterSetter(&WindowAdapter::setTitle));
    blueprint->addAccessorProperty("position", bindAdapterGetter(&WindowAdapter::position));
    blueprint->addAccessorProperty("clientRect", bindAdapterGetter(&WindowAdapter::clientRect));
    blueprint->addAccessorProperty("windowHandle", &windowHandleGetter);
    blueprint->addAccessorProperty("viewIsTransparent",
                                   bindAdapterGetter(&WindowAdapter::viewIsTransparent),
                                   bindAdapterSetter(&WindowAdapter::setViewIsTransparent));
}

void WindowAdapter::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_eventListener) {
        references->push_back(d_eventListener.get());
    }
    if (d_mainFrame_p) {
        references->push_back(d_mainFrame_p.get());
    }
}

void WindowAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    d_eventListener.reset();
    d_mainFrame_p.reset();
    releaseWebView();
    // Marks the adapter disposed, leaves the registry and deletes the
    // desktop window, which destroys its window without telling anyone.
    AdaptedObject::dispose();
}

vusm::DesktopWindow *WindowAdapter::guard(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = native();
    if (!window) {
        zuku::CallUtil::setUnspecifiedError(result, k_WINDOW_DESTROYED);
    }
    return window;
}

// ---- Script members

void WindowAdapter::setWindowType(kemd::ManagedDatum *result, int kind)
{
    vusm::DesktopWindow *window = guard(result);
    if (!window || (kind != 1 && kind != 2)) {
        return;
    }
    const DWORD bits = WS_POPUP | WS_CHILD;
    applyWindowStyle(window->window(), GWL_STYLE, kind == 2 ? bits : 0, kind == 1 ? bits : 0);
}

void WindowAdapter::setActivatable(kemd::ManagedDatum *result, bool activatable)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->setActivatable(activatable);
        applyWindowStyle(window->window(), GWL_EXSTYLE, activatable ? 0 : WS_EX_NOACTIVATE,
                   activatable ? WS_EX_NOACTIVATE : 0);
    }
}

void WindowAdapter::enable(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        EnableWindow(window->window(), TRUE);
    }
}

void WindowAdapter::disable(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        EnableWindow(window->window(), FALSE);
    }
}

void WindowAdapter::close(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        PostMessageW(window->window(), WM_CLOSE, 0, 0);
    }
}

void WindowAdapter::destroy(kemd::ManagedDatum *result)
{
    vusm::DesktopWindow *window = guard(result);
    if (window && window->window()) {
        DestroyWindow(window->window());  // the window-destroyed state follows at once
    }
}

void WindowAdapter::hideShowAnimated(kemd::ManagedDatum *result,
                                     bool                hide,
                                     std::string_view    animation,
                                     std::string_view    direction,
                                     double              seconds)
{
    vusm::DesktopWindow *window = guard(result);
    if (!window) {
        return;
    }
    DWORD flags = hide ? AW_HIDE : 0;
    if (animation == "fade") {
        flags |= AW_BLEND;
    }
    else if (animation == "zoom") {
        flags |= AW_CENTER;
    }
    else if (animation == "slide") {
        flags |= AW_SLIDE | animationDirection(direction);
    }
    else if (animation == "roll") {
        flags |= animationDirection(direction);
    }
    else {
        hide ? this->hide(result) : show(result);
        return;
    }
    AnimateWindow(window->window(), animationMilliseconds(seconds), flags);
}

void WindowAdapter::show(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        ShowWindow(window->window(), window->activatable() ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    }
}

void WindowAdapter::hide(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        ShowWindow(window->window(), SW_HIDE);
    }
}

void WindowAdapter::activate(kemd::ManagedDatum *result, bool)
{
    vusm::DesktopWindow *window = guard(result);
    if (!window || !IsWindowVisible(window->window())) {
        return;
    }
    const HWND handle = window->window();
    SetForegroundWindow(handle);
    if (GetForegroundWindow() != handle) {
        vusm::DesktopWindow::requestActivation(handle);
    }
}

void WindowAdapter::forceActivate(kemd::ManagedDatum *result)
{
    vusm::DesktopWindow *window = guard(result);
    if (!window || !IsWindowVisible(window->window())) {
        return;
    }
    const HWND handle = window->window();
    SetForegroundWindow(handle);
    if (GetForegroundWindow() != handle && !vusm::DesktopWindow::requestActivation(handle)) {
        vusm::DesktopWindow::forceForegroundWindow(handle);
    }
}

void WindowAdapter::focus(kemd::ManagedDatum *result)
{
    vusm::DesktopWindow *window = guard(result);
    if (window && IsWindowVisible(window->window())) {
        onFocusContent();  // the adapter is the window's delegate
    }
}

void WindowAdapter::minimize(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        ShowWindow(window->window(), SW_MINIMIZE);
    }
}

void WindowAdapter::maximize(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        ShowWindow(window->window(), SW_SHOWMAXIMIZED);
    }
}

void WindowAdapter::restore(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        ShowWindow(window->window(), SW_RESTORE);
    }
}

void WindowAdapter::move(kemd::ManagedDatum *result, int x, int y, int width, int height)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->move(x, y, width, height);
    }
}

void WindowAdapter::resize(kemd::ManagedDatum *result, int width, int height)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        SetWindowPos(window->window(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    }
}

void WindowAdapter::setCornerRadius(kemd::ManagedDatum *result, int radius)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->setCornerRadius(radius);  // new region, then the view's place
    }
}

void WindowAdapter::setBorderWidths(kemd::ManagedDatum *result,
                                    int                 left,
                                    int                 top,
                                    int                 right,
                                    int                 bottom)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->setBorderWidths(left, top, right, bottom);
    }
}

void WindowAdapter::setMinMaxSizes(kemd::ManagedDatum *result,
                                   int                 minWidth,
                                   int                 minHeight,
                                   int                 maxWidth,
                                   int                 maxHeight)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->setMinimumSize(minWidth, minHeight);
        window->setMaximumSize(maxWidth, maxHeight);
    }
}

void WindowAdapter::useDefaultChrome(kemd::ManagedDatum *result, bool flag)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->setUseDefaultChrome(flag);
    }
}

void WindowAdapter::setGlassEffect(kemd::ManagedDatum *result, bool flag)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->setGlassEffect(flag);
    }
}

void WindowAdapter::setOpaque(kemd::ManagedDatum *result, bool opaque)
{
    vusm::DesktopWindow *window = guard(result);
    if (window && window->opaque() != opaque) {
        window->setOpaque(opaque);
        window->applyOpacity(opaque);
    }
}

void WindowAdapter::setAlpha(kemd::ManagedDatum *result, double alpha)
{
    vusm::DesktopWindow *window = guard(result);
    if (!window) {
        return;
    }
    // NaN clamps to 0 too: an alpha outside [0, 1] would overflow the
    // byte the layered window takes.
    const double value = !(alpha > 0) ? 0 : alpha > 1 ? 1 : alpha;
    window->setAlpha(float(value));
    if (!window->opaque()) {
        SetLayeredWindowAttributes(window->window(), vusm::DesktopWindow::k_DEFAULT_COLOR_KEY,
                                   BYTE(value * 255), LWA_COLORKEY | (value < 1 ? LWA_ALPHA : 0));
    }
}

void WindowAdapter::loadUrl(std::string_view url)
{
    kitcom::IWebFrame *frame = windowMainFrame(d_webView_p);
    if (!frame) {
        return;
    }
    BSTR text = nullptr;
    if (vibu::BstrUtil::fromUtf8(&text, url) == 0) {
        frame->loadUrl(text);
    }
    SysFreeString(text);
    frame->Release();
}

zukp::ScriptObject *WindowAdapter::getMainFrame()
{
    if (!d_mainFrame_p) {
        kitcom::IWebFrame *frame = windowMainFrame(d_webView_p);
        if (!frame) {
            return nullptr;
        }
        kyrma::Allocator *frameAllocator = windowTagged(allocator(), "d_mainFrame_p");
        d_mainFrame_p                    = zuki::FactoryUtil::create(
            engine(), kyrma::ManagedPtrUtil::make<WebkitFrameAdapter>(frameAllocator, engine(),
                                                                      frame, frameAllocator));
        frame->Release();  // the frame adapter holds its own reference
    }
    return d_mainFrame_p.get();
}

void WindowAdapter::showInspector(kemd::ManagedDatum *result)
{
    if (!d_webView_p || !d_webView_p->showInspector()) {
        zuku::CallUtil::setUnspecifiedError(result, "Cannot inspect this view!");
    }
}

void WindowAdapter::setEventListener(kemd::ManagedDatum *result, zukp::ScriptObject *listener)
{
    if (guard(result)) {
        d_eventListener = engine()->makeStrongReference(listener);
    }
}

bool WindowAdapter::isMinimized(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = guard(result);
    if (!window) {
        return false;
    }
    WINDOWPLACEMENT placement = {};
    placement.length          = sizeof placement;
    return GetWindowPlacement(window->window(), &placement)
           && placement.showCmd == UINT(SW_SHOWMINIMIZED);
}

bool WindowAdapter::isMaximized(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = guard(result);
    return window && window->isMaximized();
}

bool WindowAdapter::isVisible(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = guard(result);
    return window && IsWindowVisible(window->window());
}

void WindowAdapter::setTopmost(kemd::ManagedDatum *result, bool topmost)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        SetWindowPos(window->window(), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

void WindowAdapter::setTransparentColor(kemd::ManagedDatum *result, int red, int green, int blue)
{
    vusm::DesktopWindow *window = guard(result);
    if (!window) {
        return;
    }
    const DWORD key = DWORD(red & 0xFF) | DWORD(green & 0xFF) << 8 | DWORD(blue & 0xFF) << 16;
    if (key != window->colorKey()) {
        window->setColorKey(key);
        window->applyOpacity(window->opaque());
    }
}

void WindowAdapter::installAsDesktopToolbar(kemd::ManagedDatum *result,
                                            std::string_view    edge,
                                            bool,
                                            int monitorIndex)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->installAsDesktopToolbar(int(toolbarEdge(edge)), 0, monitorIndex);
    }
}

void WindowAdapter::uninstallAsDesktopToolbar(kemd::ManagedDatum *result)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        window->uninstallAsDesktopToolbar();
    }
}

void WindowAdapter::reparent(HWND parent)
{
    if (vusm::DesktopWindow *window = native()) {  // gone: nothing to move
        window->reparent(parent);
    }
}

const kemd::Datum &WindowAdapter::paintScaledToDc(kemd::ManagedDatum *result,
                                                  DcArgument          dc,
                                                  int                 x,
                                                  int                 y,
                                                  int                 width,
                                                  int                 height,
                                                  int                 flags)
{
    Gdi::DC *context = dc;
    if (!d_webView_p
        || d_webView_p->paintScaledToDc(context->get(), x, y, width, height, flags) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "failed to paint to DC");
    }
    return result->datum();
}

// ---- Properties

kemd::Datum WindowAdapter::title(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = guard(result);
    if (!window) {
        return result->datum();
    }
    WCHAR buffer[256] = {};
    SetLastError(0);
    const int length = GetWindowTextW(window->window(), buffer, 256);
    if (length == 0 && GetLastError() != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "Couldn't get title");
        return result->datum();
    }
    std::string text;
    kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(buffer, std::size_t(length)));
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

void WindowAdapter::setTitle(kemd::ManagedDatum *result, std::string_view title)
{
    if (vusm::DesktopWindow *window = guard(result)) {
        std::u16string text;
        kemb::CharConvertUtf16::utf8ToUtf16(&text, title);  // bad bytes become '?'
        SetWindowTextW(window->window(), text.c_str());
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> WindowAdapter::position(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = guard(result);
    if (!window) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    RECT rect = {};
    GetWindowRect(window->window(), &rect);
    return windowRectObject(engine(), rect);
}

kyrma::ManagedPtr<zukp::ScriptObject> WindowAdapter::clientRect(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = guard(result);
    if (!window) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    RECT rect = {};
    GetClientRect(window->window(), &rect);
    return windowRectObject(engine(), rect);
}

HWND WindowAdapter::windowHandle(kemd::ManagedDatum *result) const
{
    vusm::DesktopWindow *window = guard(result);
    return window ? window->window() : nullptr;
}

bool WindowAdapter::viewIsTransparent() const
{
    return d_webView_p && d_webView_p->isViewTransparent();
}

void WindowAdapter::setViewIsTransparent(bool transparent)
{
    if (d_webView_p) {
        d_webView_p->setViewTransparent(transparent);
    }
}

// ---- Calling the listener

zukp::ScriptObject *WindowAdapter::listenerFunction(std::string_view    name,
                                                    kemd::ManagedDatum *property) const
{
    if (!d_eventListener) {
        return nullptr;
    }
    const kemd::Datum &value = d_eventListener->getField(name, property);
    if (!zuku::DatumUtil::isScriptObject(value)) {
        return nullptr;
    }
    zukp::ScriptObject *function = zuku::DatumUtil::scriptObject(value);
    return function->kind() == zukp::ScriptObject::e_FUNCTION ? function : nullptr;
}

bool WindowAdapter::callListener(kemd::ManagedDatum *result,
                                 std::string_view    name,
                                 bool                withReceiver,
                                 const kemd::Datum  *arguments,
                                 int                 numArguments)
{
    kemd::ManagedDatum  property(result->allocator());
    zukp::ScriptObject *function = listenerFunction(name, &property);
    if (!function) {
        return false;
    }
    // The handler may drop the listener (a "close" handler that destroys
    // the window): the call keeps its own reference.
    kyrma::ManagedPtr<zukp::ScriptObject> receiver =
        withReceiver ? engine()->makeStrongReference(d_eventListener.get())
                     : kyrma::ManagedPtr<zukp::ScriptObject>();
    function->call(receiver.get(), arguments, numArguments, result);
    return true;
}

// ---- vusm::DesktopWindowDelegate

int WindowAdapter::onEvent(std::string_view name, const kemd::Datum &payload)
{
    if (!d_eventListener) {
        return 0;
    }
    zukp::EngineGuard                    guard(engine());
    kemma::LocalSequentialAllocator<512> arena(allocator());
    kemd::ManagedDatum                   result(&arena);
    if (!callListener(&result, name, true, &payload, 1)) {
        return 0;
    }
    const kemd::Datum &value = result.datum();
    switch (value.type()) {
      case kemd::Datum::e_ERROR:
        KIVL_LOG_ERROR << "Error invoking callback ('" << name
                       << "'): " << value.theError().message();
        return 0;
      case kemd::Datum::e_BOOLEAN: return value.theBoolean() ? 1 : 0;
      case kemd::Datum::e_INTEGER: return value.theInteger();
      default: break;
    }
    std::ostringstream printed;
    value.print(printed, 0, -1);
    KIVL_LOG_WARN << "Error: WindowAdapter delegate ('" << name
                  << "') returned a non-boolean: " << printed.str();
    return 0;
}

bool WindowAdapter::onMouseActivate(int *result, int hitTest, int mouseMessage)
{
    if (!d_eventListener) {
        return false;
    }
    zukp::EngineGuard                    guard(engine());
    kemma::LocalSequentialAllocator<256> arena(allocator());
    kemd::ManagedDatum                   answer(&arena);
    const kemd::Datum arguments[] = {kemd::Datum::createInteger(hitTest),
                                     kemd::Datum::createInteger(mouseMessage)};
    if (!callListener(&answer, "mouseActivate", false, arguments, 2)
        || answer.datum().type() != kemd::Datum::e_INTEGER) {
        return false;
    }
    *result = answer.datum().theInteger();
    return true;
}

bool WindowAdapter::onNcHitTest(int *result, int x, int y)
{
    if (!d_eventListener) {
        return false;
    }
    zukp::EngineGuard                    guard(engine());
    kemma::LocalSequentialAllocator<256> arena(allocator());
    kemd::ManagedDatum                   answer(&arena);
    const kemd::Datum arguments[] = {kemd::Datum::createInteger(x), kemd::Datum::createInteger(y)};
    if (!callListener(&answer, "ncHitTest", false, arguments, 2)
        || answer.datum().type() != kemd::Datum::e_INTEGER) {
        return false;  // `*result` keeps HTCLIENT
    }
    *result = answer.datum().theInteger();
    return true;
}

bool WindowAdapter::onNcCalcSize(int *result, WPARAM wParam, LPARAM lParam)
{
    if (!d_eventListener || !lParam) {
        return false;
    }
    // Without wParam only one rectangle is there: the listener's answer is
    // read into a copy of it, so that nothing past it is written.
    NCCALCSIZE_PARAMS  single = {};
    NCCALCSIZE_PARAMS *params = reinterpret_cast<NCCALCSIZE_PARAMS *>(lParam);
    if (!wParam) {
        single.rgrc[0] = *reinterpret_cast<RECT *>(lParam);
        params         = &single;
    }
    zukp::EngineGuard                     guard(engine());
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    kemd::ManagedDatum                    argument(&arena);
    if (wParam == 1 && params->lppos) {
        vusm::Win32Conversion::writeNcCalcSizeParams(&argument, *params);
    }
    else {
        vusm::Win32Conversion::writeRect(&argument, params->rgrc[0]);
    }
    const kemd::Datum  arguments[] = {kemd::Datum::createInteger(int(wParam)), argument.datum()};
    kemd::ManagedDatum answer(&arena);
    if (!callListener(&answer, "ncCalcSize", false, arguments, 2)) {
        return false;
    }
    if (answer.datum().type() == kemd::Datum::e_ERROR) {
        KIVL_LOG_ERROR << "Error invoking callback ('ncCalcSize'): "
                       << answer.datum().theError().message();
    }
    std::string error;
    const bool  handled =
        WindowResultReader::readNcCalcSize(result, &error, params, answer.datum(), &arena);
    if (!error.empty()) {
        KIVL_LOG_ERROR << error;
    }
    if (handled && params == &single) {
        *reinterpret_cast<RECT *>(lParam) = single.rgrc[0];
    }
    return handled;
}

bool WindowAdapter::onWindowPosChanging(WINDOWPOS *position)
{
    if (!d_eventListener) {
        return false;
    }
    zukp::EngineGuard                     guard(engine());
    kyrma::ManagedPtr<zukp::ScriptObject> object = engine()->newObject();
    if (!object) {
        return false;
    }
    kemma::LocalSequentialAllocator<512> arena(allocator());
    kemd::ManagedDatum                   status(&arena);
    object->setField("x", kemd::Datum::createInteger(position->x), &status);
    object->setField("y", kemd::Datum::createInteger(position->y), &status);
    object->setField("width", kemd::Datum::createInteger(position->cx), &status);
    object->setField("height", kemd::Datum::createInteger(position->cy), &status);
    object->setField("flags", kemd::Datum::createInteger(int(position->flags)), &status);
    const kemd::Datum  argument = zuku::DatumUtil::createScriptObject(object.get());
    kemd::ManagedDatum answer(&arena);
    if (!callListener(&answer, "frameChanging", false, &argument, 1)) {
        return false;
    }
    const kemd::Datum &value = answer.datum();
    if (value.type() != kemd::Datum::e_BOOLEAN || !value.theBoolean()) {
        return false;
    }
    return WindowResultReader::readFrameChanging(position, argument, &arena);
}

void WindowAdapter::onDestroyed()
{
    // The page survives under the hidden window; the window object goes
    // (the window procedure that called this touches it no more).
    if (d_webView_p && d_webView_p->containerWindow()) {
        SetParent(d_webView_p->containerWindow(), vusu::HiddenWindowUtil::getHiddenWindow());
    }
    d_eventListener.reset();
    setNative(kyrma::ManagedPtr<vusm::DesktopWindow>());
}

void WindowAdapter::onFocusContent()
{
    if (d_webView_p) {
        SetFocus(d_webView_p->containerWindow());
    }
}

void WindowAdapter::onContentRect(int x, int y, int width, int height)
{
    if (d_webView_p) {
        SetWindowPos(d_webView_p->containerWindow(), nullptr, x, y, width, height,
                     SWP_SHOWWINDOW | SWP_NOZORDER);
    }
}

// ---- vusm::WebViewDelegate

void WindowAdapter::notifyLoad(std::string_view name)
{
    if (!native() || !d_eventListener) {
        return;
    }
    kemma::LocalSequentialAllocator<256> arena(allocator());
    kemd::ManagedDatum                   property(&arena);
    zukp::ScriptObject                  *function = listenerFunction(name, &property);
    if (!function) {
        return;
    }
    const kemd::Datum arguments[] = {
        scriptObject() ? zuku::DatumUtil::createScriptObject(scriptObject())
                       : kemd::Datum::createNull()};
    zukp::EngineGuard guard(engine());
    zuku::CallUtil::callFunction(function, 1, nullptr, arguments, &arena);  // logs a failure
}

void WindowAdapter::onMainFrameDidFinishLoad()
{
    notifyLoad("onMainFrameDidFinishLoad");
}

void WindowAdapter::onMainFrameDidFailLoad()
{
    notifyLoad("onMainFrameDidFailLoad");
}

void WindowAdapter::onSetFocus()
{
    if (native()) {
        onEvent("focus", kemd::Datum::createDouble(0));
    }
}

void WindowAdapter::onKillFocus(HWND window, bool *callDefault)
{
    if (!native() || window == native()->window()) {
        return;  // not handled: the default processing runs
    }
    onEvent("blur", kemd::Datum::createDouble(0));
    if (callDefault) {
        *callDefault = false;
    }
}

int WindowAdapter::onNcHitTest(int x, int y)
{
    vusm::DesktopWindow *window = native();
    if (!window) {
        return int(HTCLIENT);
    }
    POINT point = {x, y};
    ScreenToClient(window->window(), &point);
    int code = int(HTCLIENT);
    onNcHitTest(&code, point.x, point.y);
    return code == int(HTNOWHERE) || code == int(HTCLIENT) ? int(HTCLIENT) : int(HTTRANSPARENT);
}

}  // namespace vusa
