#include <vusa_webkitviewadapter.h>

#include <vusa_webkitframeadapter.h>

#include <vusm_webtoolkitprovider.h>
#include <vusm_webview.h>

#include <vibm_comobject.h>
#include <vibu_bstrutil.h>

#include <zuki_factoryutil.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>

#include <kitcom_view.h>

#include <wincom_bstr.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

namespace vusa {

namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WEBKITVIEWADAPTER");

// The managed pointer's deleter: gives back the adapter's COM reference.
void releaseWebView(void *object, void *)
{
    static_cast<vusm::WebView *>(object)->Release();
}

// The main frame of `view`'s toolkit view, with a reference for the
// caller, or null (no view any more, or the toolkit has no frame).
kitcom::IWebFrame *mainFrameOf(vusm::WebView *view)
{
    kitcom::IWebFrame *frame = nullptr;
    if (!view || !view->hostedView() || FAILED(view->hostedView()->mainFrame(&frame))) {
        return nullptr;
    }
    return frame;
}

}  // namespace

WebkitViewAdapter::WebkitViewAdapter(zukp::Engine              *engine,
                                     vusm::WebToolkitProvider  *provider,
                                     zukp::DisposablesRegistry *registry,
                                     zukp::ScriptObject        *delegate,
                                     kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_delegate(delegate ? engine->makeStrongReference(delegate)
                      : kyrma::ManagedPtr<zukp::ScriptObject>())
{
    vusm::WebView *view = vibm::ComObjectUtil::create<vusm::WebView>(
        allocator(), provider->webToolkit(), static_cast<vusm::WebViewDelegate *>(this),
        static_cast<HWND>(nullptr), static_cast<kitcom::ISpellCheck *>(nullptr));
    view->AddRef();
    setNative(kyrma::ManagedPtr<vusm::WebView>(view, nullptr, &releaseWebView));
}

WebkitViewAdapter::~WebkitViewAdapter() = default;  // the base releases the view

void WebkitViewAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("WebkitViewAdapter");
    blueprint->addMethod("loadUrl", bindAdapterMethod(&WebkitViewAdapter::loadUrl));
    blueprint->addMethod("getMainFrame", bindAdapterMethod(&WebkitViewAdapter::getMainFrame));
    blueprint->addAccessorProperty("vytMajorVersion",
                                   bindAdapterGetter(&WebkitViewAdapter::vytMajorVersion));
    static const struct {
        const char *name;
        int         value;
    } k_PAINT_FLAGS[] = {
        {"PAINTFLAG_BLACK_RECTS_ARE_WHITE", 1},
        {"PAINTFLAG_ALL_RECTS_ARE_WHITE", 2},
        {"PAINTFLAG_WHITE_ON_BLACK_TEXT_AND_LINES", 4},
        {"PAINTFLAG_BLACK_ON_WHITE_TEXT_AND_LINES", 8},
        {"PAINTFLAG_WHITE_TEXT_IS_GRAY", 16},
        {"PAINTFLAG_NO_BITMAPS", 32},
    };
    for (const auto &flag : k_PAINT_FLAGS) {
        blueprint->addConstant(flag.name, kemd::Datum::createInteger(flag.value));
    }
}

void WebkitViewAdapter::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_delegate) {
        references->push_back(d_delegate.get());
    }
    if (d_mainFrame_p) {
        references->push_back(d_mainFrame_p.get());
    }
}

void WebkitViewAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    d_delegate.reset();
    d_mainFrame_p.reset();
    if (native()) {
        native()->destroy();
    }
    AdaptedObject::dispose();  // marks, leaves the registry, releases the view
}

// ---- script members

void WebkitViewAdapter::loadUrl(std::string_view url)
{
    kitcom::IWebFrame *frame = mainFrameOf(native());
    if (!frame) {
        KIVL_LOG_WARN << "loadUrl: the web view has no main frame";
        return;
    }
    BSTR text = nullptr;
    if (vibu::BstrUtil::fromUtf8(&text, url) == 0) {
        frame->loadUrl(text);
    }
    SysFreeString(text);
    frame->Release();
}

zukp::ScriptObject *WebkitViewAdapter::getMainFrame()
{
    if (!d_mainFrame_p) {
        kitcom::IWebFrame *frame = mainFrameOf(native());
        if (!frame) {
            KIVL_LOG_WARN << "getMainFrame: the web view has no main frame";
            return nullptr;
        }
        d_mainFrame_p = zuki::FactoryUtil::create(
            engine(), kyrma::ManagedPtrUtil::make<WebkitFrameAdapter>(
                          allocator(), engine(), frame, allocator()));
        frame->Release();  // the frame adapter holds its own reference
    }
    return d_mainFrame_p.get();
}

// ---- vusm::WebViewDelegate

void WebkitViewAdapter::onMainFrameDidFinishLoad()
{
    notifyDelegate("onMainFrameDidFinishLoad");
}

void WebkitViewAdapter::onMainFrameDidFailLoad()
{
    notifyDelegate("onMainFrameDidFailLoad");
}

void WebkitViewAdapter::onSetFocus()
{
}

void WebkitViewAdapter::onKillFocus(HWND, bool *callDefault)
{
    // The focus change keeps the window's default processing: a script
    // view has nothing to add to it, and the web view must never read an
    // unset flag.
    if (callDefault) {
        *callDefault = true;
    }
}

int WebkitViewAdapter::onNcHitTest(int, int)
{
    return -2;  // HTERROR
}

void WebkitViewAdapter::notifyDelegate(std::string_view name)
{
    if (!d_delegate) {
        return;  // disposed
    }
    kemma::LocalSequentialAllocator<256> arena(allocator());
    kemd::ManagedDatum                   property(&arena);
    const kemd::Datum &value = d_delegate->getField(name, &property);
    if (!zuku::DatumUtil::isScriptObject(value)) {
        return;
    }
    zukp::ScriptObject *function = zuku::DatumUtil::scriptObject(value);
    if (function->kind() != zukp::ScriptObject::e_FUNCTION) {
        return;
    }
    const kemd::Datum arguments[] = {zuku::DatumUtil::createScriptObject(scriptObject())};
    engine()->beginGuard();
    zuku::CallUtil::callFunction(function, 1, nullptr, arguments, &arena);
    engine()->endGuard();
}

}  // namespace vusa
