/*
 * Hosts one toolkit page in a container window and relays between the page, the window and the
 * delegate. The constructor runs `construct`, which makes the window, the host, the hosted view
 * and the settings in that order; `destroy` takes them down, after a failed construction as well
 * as at the end of use. Window messages enter at `containerProc`, go to `handle`, and either stop
 * there or continue through DefSubclassProc. Toolkit calls enter as the frame-client methods, of
 * which `createPlugin` fills the `d_plugins` map that `plugin` and `removePlugin` also use.
 * Optional page features are reached through `facet`, whose result the caller must release.
 */
#include <vusm_webview.h>

#include <vusm_hwndplugin.h>
#include <vusm_spellcheckclienthost.h>
#include <vusm_webtoolkit.h>
#include <vusm_webviewdelegate.h>

#include <vusu_hiddenwindowutil.h>

#include <kithelp_hwndhost.h>
#include <kithelp_toolkitlibrary.h>

#include <kitwin_websettings.h>

#include <kitcom_view.h>

#include <vibu_perftools.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_sharedptrutil.h>

#include <wingdi_object.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_subclass.h>
#include <winuser_window.h>

#include <v8-context.h>
#include <v8-isolate.h>
#include <v8-local-handle.h>

#include <cstdlib>
#include <cstring>

namespace vusm {
namespace {

kyrma::Allocator *webViewAllocator(kyrma::Allocator *allocator)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, "vusm::WebView");
}

// One flag for the process, since a window class is registered per process and not per view. It
// has no lock and relies on the script-thread rule.
bool s_containerClassRegistered = false;

void registerContainerClass()
{
    if (!s_containerClassRegistered) {
        WNDCLASSEXW wc   = {};
        wc.cbSize        = sizeof wc;
        wc.lpfnWndProc   = &DefWindowProcW;
        // With a null brush the default background erase paints nothing.
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        wc.lpszClassName = WebView::k_CLASS_NAME;
        // A failed registration leaves the flag false, so the next view tries again.
        s_containerClassRegistered = RegisterClassExW(&wc) != 0;
    }
}

// Whether `mimeType` asks for a plug-in: longer than the prefix, which it
// begins with (ASCII letters without case).
bool isPluginType(const char *mimeType, int length)
{
    const int prefixLength = int(std::strlen(WebView::k_PLUGIN_MIME_PREFIX));
    // The bare prefix is turned away too: it has 36 characters, and at least one more must follow
    // as the id.
    if (!mimeType || length <= prefixLength) {
        return false;
    }
    for (int i = 0; i < prefixLength; ++i) {
        char a = mimeType[i];
        char b = WebView::k_PLUGIN_MIME_PREFIX[i];
        // The type's letter alone is lowered, so the prefix constant must itself stay in lower
        // case or nothing would match.
        a      = (a >= 'A' && a <= 'Z') ? char(a - 'A' + 'a') : a;
        if (a != b) {
            return false;
        }
    }
    return true;
}

// The plug-in id after the prefix, read as atoi reads (leading blanks, a
// sign, digits; none gives 0), from the given characters only.
int pluginId(const char *digits, int length)
{
    int i = 0;
    while (i < length && (digits[i] == ' ' || (digits[i] >= '\t' && digits[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < length && (digits[i] == '+' || digits[i] == '-')) {
        negative = digits[i] == '-';
        ++i;
    }
    // Unsigned, so that a long run of digits wraps instead of overflowing a signed int. "12xyz"
    // stops at the 'x' and gives 12; "abc" gives 0, the same id as "0".
    unsigned value = 0;
    for (; i < length && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        value = value * 10 + unsigned(digits[i] - '0');
    }
    return negative ? -int(value) : int(value);
}

// Calls the performance hooks around the handling of one message. The post hook sits in the
// destructor, so it runs on whichever path `handle` returns by. The message is copied, and both
// hooks get the address of that same copy; either hook may be null.
struct PerfToolsBracket {
    explicit PerfToolsBracket(const MSG &message)
    : d_message(message)
    {
        if (vibu::PerfTools::PreHandleWndProc) {
            vibu::PerfTools::PreHandleWndProc(&d_message);
        }
    }
    ~PerfToolsBracket()
    {
        if (vibu::PerfTools::PostHandleWndProc) {
            vibu::PerfTools::PostHandleWndProc(&d_message);
        }
    }
    MSG d_message;
};

}  // close unnamed namespace

const WCHAR WebView::k_CLASS_NAME[]        = u"vus-IWebViewContainer";
const char  WebView::k_PLUGIN_MIME_PREFIX[] = "application/x-halvorn-ostrelhwnd&id=";

WebView::WebView(std::shared_ptr<kyrma::Allocator> allocator,
                 WebToolkit                       *toolkit,
                 WebViewDelegate                  *delegate,
                 HWND                              parent,
                 kitcom::ISpellCheck              *spellCheck)
: ComObject(std::move(allocator))
, d_allocator_p(webViewAllocator(ComObjectData::allocator()))
, d_hostedView_p(nullptr)
, d_container(nullptr)
, d_host_p(nullptr)
, d_delegate_p(delegate)
, d_plugins(d_allocator_p)
, d_hitTestDelegation(true)
{
    // The destructor does not run for an object whose constructor throws, so the cleanup has to
    // happen here. It works from any point of `construct` because the handles and pointers start
    // out null and `destroy` skips the null ones.
    try {
        construct(toolkit, parent, spellCheck);
    }
    catch (...) {
        destroy();
        throw;
    }
}

WebView::~WebView()
{
    destroy();
}

void WebView::construct(WebToolkit *toolkit, HWND parent, kitcom::ISpellCheck *spellCheck)
{
    registerContainerClass();
    d_container = CreateWindowExW(0, k_CLASS_NAME, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  parent ? parent : vusu::HiddenWindowUtil::getHiddenWindow(),
                                  nullptr, nullptr, nullptr);
    kithelp::HwndHost *host = new kithelp::HwndHost(d_container);
    // The subclass installed last is called first, so `containerProc` sees a message before any
    // subclass set earlier on this window. The raw `this` stored here is why `destroy` must remove
    // the subclass while the view still exists.
    SetWindowSubclass(d_container, &containerProc, 0, reinterpret_cast<DWORD_PTR>(this));
    if (spellCheck) {
        host->setSpellCheckClientHost(vibm::ComObjectUtil::create<SpellCheckClientHost>(
            d_allocator_p, spellCheck));
    }
    // The view's own reference, given back in `destroy`.
    host->AddRef();
    d_host_p = host;
    createHostedView(toolkit);

    kitcom::IViewInput *input = facet<kitcom::IViewInput>();
    d_host_p->setWebView(input);
    if (input) {
        input->Release();
    }
    applySettings();
}

// Prefers the library's manager and falls back on the plain entry point. With no toolkit, or with
// neither way available, `d_hostedView_p` stays null and the view goes on without a page.
void WebView::createHostedView(WebToolkit *toolkit)
{
    if (!toolkit) {
        return;
    }
    kithelp::ToolkitLibrary &library = toolkit->library();
    if (kitcom::ISystemManager *manager = library.manager()) {
        manager->createHostedWebView(d_host_p, this, 0, &d_hostedView_p);
    }
    else if (library.entryPoints().createHostedWebView) {
        library.entryPoints().createHostedWebView(d_host_p, this, &d_hostedView_p);
    }
}

void WebView::applySettings()
{
    kitcom::IViewSettingsTarget *target = facet<kitcom::IViewSettingsTarget>();
    if (!target) {
        return;
    }
    kitwin::WebSettings *settings = new kitwin::WebSettings;
    settings->AddRef();
    // `setBool` can throw, and neither pointer here releases itself, so both references are
    // dropped before the exception goes on to the constructor.
    try {
        settings->setBool(u"DisableKvovytDomImageUtil", true);
        settings->setBool(u"AsynchronousSpellCheckingEnabled", true);
        settings->setBool(u"UnifiedTextCheckerEnabled", true);
    }
    catch (...) {
        settings->Release();
        target->Release();
        throw;
    }
    target->applySettings(settings);
    settings->Release();
    target->Release();
}

// The subclass goes first, so that the messages DestroyWindow sends to the container no longer
// reach `handle` and the delegate. Each member is set to null once given up, which makes a second
// call do nothing. Entries of `d_plugins` are left alone; they go through `removePlugin` or with
// the view.
void WebView::destroy()
{
    if (d_container) {
        RemoveWindowSubclass(d_container, &containerProc, 0);
    }
    if (d_host_p) {
        d_host_p->Release();
        d_host_p = nullptr;
    }
    if (d_hostedView_p) {
        d_hostedView_p->Release();
        d_hostedView_p = nullptr;
    }
    if (d_container) {
        DestroyWindow(d_container);
        d_container = nullptr;
    }
}

// Asks the hosted view for another of its interfaces. Null means there is no page or the page
// lacks the interface, so callers test the result; a non-null result carries a reference they must
// release.
template <class FACET>
FACET *WebView::facet() const
{
    FACET *result = nullptr;
    if (d_hostedView_p
        && FAILED(d_hostedView_p->QueryInterface(comInterfaceId(static_cast<FACET *>(nullptr)),
                                                 reinterpret_cast<void **>(&result)))) {
        result = nullptr;
    }
    return result;
}

bool WebView::showInspector()
{
    kitcom::IViewInspector *inspector = facet<kitcom::IViewInspector>();
    if (!inspector) {
        return false;
    }
    inspector->showInspector();
    inspector->Release();
    return true;
}

int WebView::paintScaledToDc(void *dc, int x, int y, int width, int height, int flags)
{
    kitcom::IViewDcPainter *painter = facet<kitcom::IViewDcPainter>();
    if (!painter) {
        return -1;
    }
    const int     rectangle[4] = {x, y, width, height};
    const HRESULT result       = painter->paintToDc(dc, rectangle, flags);
    painter->Release();
    // Anything but S_OK counts as failure, even another success code such as S_FALSE.
    return result == S_OK ? 0 : -1;
}

void WebView::setViewTransparent(bool transparent)
{
    if (kitcom::IViewTransparency *facetOf = facet<kitcom::IViewTransparency>()) {
        facetOf->setTransparent(transparent);
        facetOf->Release();
    }
}

bool WebView::isViewTransparent()
{
    // Preset, so that a view without the facet reports false.
    bool transparent = false;
    if (kitcom::IViewTransparency *facetOf = facet<kitcom::IViewTransparency>()) {
        facetOf->isTransparent(&transparent);
        facetOf->Release();
    }
    return transparent;
}

std::shared_ptr<HwndPluginImp> WebView::plugin(int id) const
{
    auto found = d_plugins.find(id);
    return found == d_plugins.end() ? nullptr : found->second;
}

// Compares interface pointers, fetching the main frame anew on each call instead of keeping it.
// Without a hosted view the answer is false, so load events stop reaching the delegate after
// `destroy`.
bool WebView::isMainFrame(kitcom::IWebFrame *frame) const
{
    if (!d_hostedView_p) {
        return false;
    }
    kitcom::IWebFrame *main = nullptr;
    d_hostedView_p->mainFrame(&main);
    const bool same = main && main == frame;
    if (main) {
        main->Release();
    }
    return same;
}

void WebView::removePlugin(int id)
{
    d_plugins.erase(id);
}

HRESULT WebView::didStartLoad(kitcom::IWebFrame *)
{
    return S_OK;
}

HRESULT WebView::didCommitLoad(kitcom::IWebFrame *)
{
    return S_OK;
}

// Answers S_OK without touching `*plugin` when the type is not ours, so the caller must set it to
// null beforehand to tell the cases apart. For a matching type it finds or makes the native side
// for the id, then wraps it in a new `HwndPlugin`.
HRESULT WebView::createPlugin(kitcom::IPluginSite *site,
                              const char          *mimeType,
                              int                  mimeTypeLength,
                              kitcom::IPlugin    **plugin)
{
    v8::Isolate *isolate = v8::Isolate::GetCurrent();
    if (!isolate || !isPluginType(mimeType, mimeTypeLength)) {
        return S_OK;
    }
    // The local context handle below needs an open handle scope.
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context;
    if (!site || !plugin || FAILED(site->scriptContext(&context)) || context.IsEmpty()) {
        return E_INVALIDARG;  // no page script to bind the plug-in to
    }
    const int prefixLength = int(std::strlen(k_PLUGIN_MIME_PREFIX));
    const int id = pluginId(mimeType + prefixLength, mimeTypeLength - prefixLength);

    // A reference into the map: a new id inserts a null entry that the allocation below fills, and
    // a known id yields the existing native side, now shared by another plug-in.
    std::shared_ptr<HwndPluginImp> &imp = d_plugins[id];
    if (!imp) {
        imp = std::allocate_shared<HwndPluginImp>(
            std::pmr::polymorphic_allocator<HwndPluginImp>(d_allocator_p), d_container,
            d_allocator_p);
    }
    // The callback keeps this web view alive for as long as the plug-in
    // can call it.
    AddRef();
    // Takes over the reference just added. Copies of `removal` share this one pointer, so the view
    // is released once, when the last copy goes.
    std::shared_ptr<WebView> self(this, [](WebView *view) { view->Release(); });
    std::function<void()>    removal = [self, id] { self->removePlugin(id); };

    HwndPlugin *created = vibm::ComObjectUtil::create<HwndPlugin>(
        d_allocator_p, context, kyrma::SharedPtrUtil::toManaged(imp, d_allocator_p), removal);
    if (created) {
        // The caller's reference, which the caller must release.
        created->AddRef();
    }
    *plugin = created;
    return S_OK;
}

HRESULT WebView::didFinishLoad(kitcom::IWebFrame *frame)
{
    if (d_delegate_p && isMainFrame(frame)) {
        d_delegate_p->onMainFrameDidFinishLoad();
    }
    return S_OK;
}

HRESULT WebView::didReceiveTitle(kitcom::IWebFrame *, const WCHAR *, int)
{
    return S_OK;
}

HRESULT WebView::didCreateScriptContext(kitcom::IWebFrame *)
{
    return S_OK;
}

HRESULT WebView::willReleaseScriptContext(kitcom::IWebFrame *)
{
    return S_OK;
}

HRESULT WebView::didFailLoad(kitcom::IWebFrame *frame, int, const char *, const char *, int)
{
    if (d_delegate_p && isMainFrame(frame)) {
        d_delegate_p->onMainFrameDidFailLoad();
    }
    return S_OK;
}

HRESULT WebView::didNavigateWithinPage(kitcom::IWebFrame *)
{
    return S_OK;
}

// The subclass entry point; `data` is the view that `construct` stored.
LRESULT WebView::containerProc(HWND      window,
                               UINT      message,
                               WPARAM    wParam,
                               LPARAM    lParam,
                               UINT_PTR,
                               DWORD_PTR data)
{
    PerfToolsBracket bracket(MSG{window, message, wParam, lParam, 0, {}});
    return reinterpret_cast<WebView *>(data)->handle(window, message, wParam, lParam);
}

LRESULT WebView::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
      case WM_SETFOCUS:
        if (d_delegate_p) {
            d_delegate_p->onSetFocus();
        }
        break;
      case WM_KILLFOCUS: {
        // Starts as true, so a delegate that leaves the flag alone gets default processing.
        bool callDefault = true;
        if (d_delegate_p) {
            d_delegate_p->onKillFocus(reinterpret_cast<HWND>(wParam), &callDefault);
        }
        if (!callDefault) {
            return 0;
        }
      } break;
      // Swallowed, because default processing would destroy the container while the view still
      // holds its handle.
      case WM_CLOSE: return 0;
      case WM_NCHITTEST:
        if (d_hitTestDelegation && d_delegate_p) {
            // The casts to short keep the sign, since screen coordinates can be negative: an
            // lParam of 0x0007FFFB gives x = -5 and y = 7.
            return d_delegate_p->onNcHitTest(short(lParam & 0xFFFF), short((lParam >> 16) & 0xFFFF));
        }
        break;
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL: {
        const POINT point = {short(lParam & 0xFFFF), short((lParam >> 16) & 0xFFFF)};
        const HWND  under = WindowFromPoint(point);
        // The wheel message goes to the window under the pointer if that is another window with
        // the same root owner. Excluding `window` keeps the container from posting the message to
        // itself again and again.
        if (under && under != window
            && GetAncestor(under, GA_ROOTOWNER) == GetAncestor(window, GA_ROOTOWNER)) {
            PostMessageW(under, message, wParam, lParam);
            return 0;
        }
      } break;
      default: break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace vusm
