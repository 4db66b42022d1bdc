// The stand-in web toolkit: the entry points of the toolkit library, a
// headless hosted view with its facets that records every call the host
// makes, a few resources, and the triggers of kvovyt_control.h.
//
// Built in three forms from this file (see ../CMakeLists.txt):
// - the whole library: every entry point; `Kvowkp_GetSystemManager` gives
//   no manager;
// - KVOVYT_STANDIN_MANAGER: only `Kvowkp_GetSystemManager`, which gives a
//   manager that stands in for the other entry points, and `KVOPreUnload`;
// - KVOVYT_STANDIN_MISSING: the whole library without
//   `Kvowkp_CreateHostedWebView` and `Kvowkp_SetLogger`.
// Everything but the exports is hidden (-fvisibility=hidden).

#include <kvovyt_control.h>

#include <kitcom_entrypoints.h>
#include <kitcom_spellcheck.h>

#include <winbase_module.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define KVOVYT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---------------------------------------------------------------- recorder

std::vector<std::string> &calls()
{
    static std::vector<std::string> s_calls;
    return s_calls;
}

void record(std::string line)
{
    calls().push_back(std::move(line));
}

std::string narrow(const WCHAR *text, std::size_t length)
{
    std::string result;
    for (std::size_t i = 0; i < length; ++i) {
        result += text[i] < 0x80 ? char(text[i]) : '?';
    }
    return result;
}

std::string narrow(const WCHAR *text)
{
    std::size_t length = 0;
    while (text && text[length]) {
        ++length;
    }
    return narrow(text, length);
}

// A BSTR's length sits in the 4 bytes before its characters.
std::string narrowBstr(BSTR text)
{
    if (!text) {
        return std::string();
    }
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char *>(text) - 4, 4);
    return narrow(text, bytes / 2);
}

std::string hr(HRESULT result)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", unsigned(result));
    return buffer;
}

// ------------------------------------------------------------------ objects

// A COM object of the stand-in: one count; `query` names the interfaces.
template <class... INTERFACES>
class Object : public INTERFACES... {
  public:
    ULONG AddRef() override { return ULONG(++d_count); }
    ULONG Release() override
    {
        const int count = --d_count;
        if (count == 0) {
            delete this;
        }
        return ULONG(count);
    }
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<void *>(static_cast<First *>(this));
        }
        else {
            ((!*out && IsEqualIID(riid, comInterfaceId(static_cast<INTERFACES *>(nullptr)))
                  ? (void)(*out = static_cast<INTERFACES *>(this))
                  : (void)0),
             ...);
        }
        if (!*out) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    virtual ~Object() = default;

  private:
    template <class F, class...>
    struct Head {
        typedef F type;
    };
    typedef typename Head<INTERFACES...>::type First;

    int d_count = 0;
};

// What the toolkit was given, held for the triggers.
struct State {
    kitcom::IAsyncUrlLoader3 *loader  = nullptr;
    kitcom::ILogger          *logger  = nullptr;
    std::string               inspectorBaseUrl;
};

State &state()
{
    static State s_state;
    return s_state;
}

template <class TYPE>
void hold(TYPE *&slot, TYPE *object)
{
    if (object) {
        object->AddRef();
    }
    if (slot) {
        slot->Release();
    }
    slot = object;
}

class Frame final : public Object<kitcom::IWebFrame> {
  public:
    HRESULT reload() override
    {
        record("IWebFrame::reload");
        return S_OK;
    }
    HRESULT stopLoading() override
    {
        record("IWebFrame::stopLoading");
        return S_OK;
    }
    HRESULT loadUrl(BSTR url) override
    {
        record("IWebFrame::loadUrl " + narrowBstr(url));
        return S_OK;
    }
    HRESULT scriptContext(void *contextOut) override
    {
        record("IWebFrame::scriptContext");
        *static_cast<void **>(contextOut) = d_context;
        return d_context ? S_OK : E_UNEXPECTED;
    }
    HRESULT setPrinting(bool printing) override
    {
        record(std::string("IWebFrame::setPrinting ") + (printing ? "true" : "false"));
        return S_OK;
    }

    void setContext(void *context) { d_context = context; }

  private:
    void *d_context = nullptr;
};

// The stand-in's URL client: records what the host answers.
class UrlClient final : public Object<kitcom::IAsyncUrlLoaderClient> {
  public:
    HRESULT loadFailed(int id) override
    {
        record("client::loadFailed " + std::to_string(id));
        return S_OK;
    }
    HRESULT responseStarted(int id, const char *mime, int zero,
                            const KitUrlResponse *response) override
    {
        std::string line = "client::responseStarted " + std::to_string(id) + " "
                           + (mime ? mime : "(null)") + " " + std::to_string(zero);
        if (response) {
            line += " " + std::to_string(response->httpStatusCode) + " "
                    + (response->httpStatusText ? response->httpStatusText : "(null)");
            for (int i = 0; i < response->headerCount; ++i) {
                line += std::string(" [") + response->headers[i].name + ": "
                        + response->headers[i].value + "]";
            }
        }
        record(line);
        return S_OK;
    }
    HRESULT dataReceived(int id, const char *, int length) override
    {
        record("client::dataReceived " + std::to_string(id) + " " + std::to_string(length));
        return S_OK;
    }
    HRESULT loadFinished(int id) override
    {
        record("client::loadFinished " + std::to_string(id));
        return S_OK;
    }
};

class PluginSite final : public Object<kitcom::IPluginSite> {
  public:
    explicit PluginSite(void *context)
    : d_context(context)
    {}
    HRESULT frame(kitcom::IWebFrame **frame) override
    {
        *frame = nullptr;
        return E_NOTIMPL;
    }
    HRESULT scriptContext(void *contextOut) override
    {
        record("IPluginSite::scriptContext");
        *static_cast<void **>(contextOut) = d_context;
        return S_OK;
    }

  private:
    void *d_context;
};

class SpellCheckClient final : public Object<kitcom::ISpellCheckClient> {
  public:
    HRESULT setSpellChecker(kitcom::ISpellCheck *checker) override
    {
        record(std::string("ISpellCheckClient::setSpellChecker ") + (checker ? "checker" : "null"));
        return S_OK;
    }
    HRESULT connected() override
    {
        record("ISpellCheckClient::connected");
        return S_OK;
    }
};

// The control, shared by every object that answers it.
class Control : public kvovyt::IStandInControl {
  public:
    HRESULT callCount(int *count) override
    {
        *count = int(calls().size());
        return S_OK;
    }
    HRESULT call(int index, const char **text) override
    {
        if (index < 0 || std::size_t(index) >= calls().size()) {
            *text = nullptr;
            return E_INVALIDARG;
        }
        *text = calls()[std::size_t(index)].c_str();
        return S_OK;
    }
    HRESULT clearCalls() override
    {
        calls().clear();
        return S_OK;
    }
    HRESULT log(const char *message, int level) override
    {
        return state().logger ? state().logger->log(message, level) : E_UNEXPECTED;
    }
    HRESULT logLevel(int *level) override
    {
        return state().logger ? state().logger->getLevel(level) : E_UNEXPECTED;
    }
    HRESULT requestUrl(const char *url, int id, int *handles, int *started) override
    {
        kitcom::IAsyncUrlLoader3 *loader = state().loader;
        if (!loader) {
            return E_UNEXPECTED;
        }
        HRESULT result = loader->handlesUrl(url, handles);
        if (FAILED(result)) {
            return result;
        }
        UrlClient *client = new UrlClient;
        client->AddRef();
        result = loader->loadUrl(url, client, id, 0, started);
        client->Release();
        return result;
    }
    HRESULT finishLoad() override { return E_UNEXPECTED; }
    HRESULT failLoad(int) override { return E_UNEXPECTED; }
    HRESULT callHost(int) override { return E_UNEXPECTED; }
    HRESULT createPlugin(const char *, void *, kitcom::IPlugin **plugin) override
    {
        *plugin = nullptr;
        return E_UNEXPECTED;
    }
    HRESULT connectSpellCheck() override { return E_UNEXPECTED; }
    HRESULT host(kitcom::IHost **host) override
    {
        *host = nullptr;
        return S_OK;
    }
    HRESULT frameClient(kitcom::IWebFrameClient **client) override
    {
        *client = nullptr;
        return S_OK;
    }
    HRESULT setFrameContext(void *) override { return E_UNEXPECTED; }

  protected:
    ~Control() = default;
};

// The hosted view with every facet and the control.
class View final : public Object<kitcom::IHostedWebView,
                                 kitcom::IViewInput,
                                 kitcom::IViewSettingsTarget,
                                 kitcom::IViewInspector,
                                 kitcom::IViewDcPainter,
                                 kitcom::IViewTransparency,
                                 kitcom::IViewWindowPainter,
                                 kitcom::IViewClientPainter,
                                 kitcom::IViewPrinter,
                                 Control> {
  public:
    View(kitcom::IHost *host, kitcom::IWebFrameClient *client)
    : d_frame(new Frame)
    {
        d_frame->AddRef();
        ::hold(d_host, host);
        ::hold(d_client, client);
    }
    ~View() override
    {
        d_frame->Release();
        ::hold(d_host, static_cast<kitcom::IHost *>(nullptr));
        ::hold(d_client, static_cast<kitcom::IWebFrameClient *>(nullptr));
    }

    // IHostedWebView
    HRESULT close() override { return note("IHostedWebView::close"); }
    HRESULT mainFrame(kitcom::IWebFrame **frame) override
    {
        record("IHostedWebView::mainFrame");
        d_frame->AddRef();
        *frame = d_frame;
        return S_OK;
    }

    // IViewInput
    HRESULT setHostWindow(HWND) override { return note("IViewInput::setHostWindow"); }
    HRESULT hostWindowChanged() override { return note("IViewInput::hostWindowChanged"); }
    HRESULT resize(int width, int height) override
    {
        return note("IViewInput::resize " + std::to_string(width) + " " + std::to_string(height));
    }
    HRESULT mouseEvent(HWND, UINT message, WPARAM, LPARAM, int) override
    {
        return note("IViewInput::mouseEvent " + std::to_string(message));
    }
    HRESULT mouseWheelEvent(HWND, UINT message, WPARAM, LPARAM, int) override
    {
        return note("IViewInput::mouseWheelEvent " + std::to_string(message));
    }
    HRESULT keyEvent(HWND, UINT message, WPARAM, LPARAM, int modifiers, int) override
    {
        return note("IViewInput::keyEvent " + std::to_string(message) + " "
                    + std::to_string(modifiers));
    }
    HRESULT dragEnter(IDataObject *, int cx, int cy, int sx, int sy, DWORD *effect) override
    {
        *effect = DROPEFFECT_COPY;
        return note("IViewInput::dragEnter " + point(cx, cy, sx, sy));
    }
    HRESULT dragOver(int cx, int cy, int sx, int sy, DWORD *effect) override
    {
        *effect = DROPEFFECT_COPY;
        return note("IViewInput::dragOver " + point(cx, cy, sx, sy));
    }
    HRESULT dragLeave() override { return note("IViewInput::dragLeave"); }
    HRESULT drop(int cx, int cy, int sx, int sy, DWORD *effect) override
    {
        *effect = DROPEFFECT_COPY;
        return note("IViewInput::drop " + point(cx, cy, sx, sy));
    }
    HRESULT capturedLost() override { return note("IViewInput::capturedLost"); }
    HRESULT setFocus() override { return note("IViewInput::setFocus"); }
    HRESULT killFocus() override { return note("IViewInput::killFocus"); }
    HRESULT destroy() override { return note("IViewInput::destroy"); }
    HRESULT tick() override { return note("IViewInput::tick"); }
    HRESULT imeEvent(HWND, UINT message, WPARAM, LPARAM) override
    {
        return note("IViewInput::imeEvent " + std::to_string(message));
    }
    HRESULT setVisible(bool visible) override
    {
        return note("IViewInput::setVisible " + std::to_string(visible));
    }
    HRESULT setActive(bool active, int flags) override
    {
        return note("IViewInput::setActive " + std::to_string(active) + " "
                    + std::to_string(flags));
    }

    // IViewSettingsTarget
    HRESULT setZoom(double) override { return note("IViewSettingsTarget::setZoom"); }
    HRESULT zoom(double *factor) override
    {
        *factor = 1.0;
        return note("IViewSettingsTarget::zoom");
    }
    HRESULT setUserAgent(const char *) override { return note("IViewSettingsTarget::setUserAgent"); }
    HRESULT setTextEncoding(const char *) override
    {
        return note("IViewSettingsTarget::setTextEncoding");
    }
    HRESULT setScriptsEnabled(bool) override { return note("IViewSettingsTarget::setScriptsEnabled"); }
    HRESULT setImagesEnabled(bool) override { return note("IViewSettingsTarget::setImagesEnabled"); }
    HRESULT setPluginsEnabled(bool) override { return note("IViewSettingsTarget::setPluginsEnabled"); }
    HRESULT setDeveloperExtras(bool) override
    {
        return note("IViewSettingsTarget::setDeveloperExtras");
    }
    HRESULT applySettings(kitcom::IWebSettings2 *settings) override
    {
        std::string line = "IViewSettingsTarget::applySettings";
        if (settings) {
            settings->forEach(&appendSetting, &line);
        }
        return note(line);
    }

    // IViewInspector
    HRESULT showInspector() override { return note("IViewInspector::showInspector"); }

    // IViewDcPainter
    HRESULT setScale(double) override { return note("IViewDcPainter::setScale"); }
    HRESULT scale(double *scale) override
    {
        *scale = 1.0;
        return note("IViewDcPainter::scale");
    }
    HRESULT paintToDc(void *, const int *r, int flags) override
    {
        return note("IViewDcPainter::paintToDc " + point(r[0], r[1], r[2], r[3]) + " "
                    + std::to_string(flags));
    }

    // IViewTransparency
    HRESULT setBackgroundColor(DWORD) override { return note("IViewTransparency::setBackgroundColor"); }
    HRESULT backgroundColor(DWORD *color) override
    {
        *color = 0;
        return note("IViewTransparency::backgroundColor");
    }
    HRESULT setOpacity(int) override { return note("IViewTransparency::setOpacity"); }
    HRESULT opacity(int *alpha) override
    {
        *alpha = 255;
        return note("IViewTransparency::opacity");
    }
    HRESULT setLayered(bool) override { return note("IViewTransparency::setLayered"); }
    HRESULT isLayered(bool *layered) override
    {
        *layered = false;
        return note("IViewTransparency::isLayered");
    }
    HRESULT setHitTestThreshold(int) override
    {
        return note("IViewTransparency::setHitTestThreshold");
    }
    HRESULT hitTestThreshold(int *alpha) override
    {
        *alpha = 0;
        return note("IViewTransparency::hitTestThreshold");
    }
    HRESULT setShadow(bool) override { return note("IViewTransparency::setShadow"); }
    HRESULT hasShadow(bool *shadow) override
    {
        *shadow = false;
        return note("IViewTransparency::hasShadow");
    }
    HRESULT setBlur(bool) override { return note("IViewTransparency::setBlur"); }
    HRESULT hasBlur(bool *blur) override
    {
        *blur = false;
        return note("IViewTransparency::hasBlur");
    }
    HRESULT setTransparent(bool transparent) override
    {
        d_transparent = transparent;
        return note("IViewTransparency::setTransparent " + std::to_string(transparent));
    }
    HRESULT isTransparent(bool *transparent) override
    {
        *transparent = d_transparent;
        return note("IViewTransparency::isTransparent");
    }

    // IViewWindowPainter, IViewClientPainter
    HRESULT paintWindow(HWND) override { return note("IViewWindowPainter::paintWindow"); }
    HRESULT paintClient(void *, int x, int y, const RECT *r) override
    {
        return note("IViewClientPainter::paintClient " + std::to_string(x) + " " + std::to_string(y)
                    + " " + point(r->left, r->top, r->right, r->bottom));
    }

    // IViewPrinter: one page per 1000 pixels of height, at least one.
    HRESULT beginPrint(int value, int width, int height, int dpi, int *pageCount) override
    {
        *pageCount = height > 1000 ? (height + 999) / 1000 : 1;
        return note("IViewPrinter::beginPrint " + point(value, width, height, dpi));
    }
    HRESULT printPage(int index, void *) override
    {
        return note("IViewPrinter::printPage " + std::to_string(index));
    }
    HRESULT endPrint() override { return note("IViewPrinter::endPrint"); }

    // Control triggers that need the view.
    HRESULT finishLoad() override
    {
        if (!d_client) {
            return E_UNEXPECTED;
        }
        HRESULT result = d_client->didFinishLoad(d_frame);
        record("trigger didFinishLoad -> " + hr(result));
        return result;
    }
    HRESULT failLoad(int code) override
    {
        if (!d_client) {
            return E_UNEXPECTED;
        }
        HRESULT result = d_client->didFailLoad(d_frame, code, "about:blank", "failed", 0);
        record("trigger didFailLoad -> " + hr(result));
        return result;
    }
    HRESULT callHost(int operation) override
    {
        if (!d_host) {
            return E_UNEXPECTED;
        }
        HRESULT result;
        switch (operation) {
          case 3: result = d_host->setFocus(); break;
          case 4: result = d_host->setCapture(); break;
          case 5: result = d_host->releaseCapture(); break;
          case 7: result = d_host->beep(); break;
          case 8: result = d_host->close(); break;
          case 9: result = d_host->show(); break;
          case 10: result = d_host->hide(); break;
          case 21: result = d_host->startDrag(); break;
          case 22: result = d_host->endDrag(); break;
          case 24: result = d_host->requestRepaint(0); break;
          default: return E_INVALIDARG;
        }
        record("trigger IHost " + std::to_string(operation) + " -> " + hr(result));
        return result;
    }
    HRESULT createPlugin(const char *mimeType, void *context, kitcom::IPlugin **plugin) override
    {
        *plugin = nullptr;
        if (!d_client) {
            return E_UNEXPECTED;
        }
        PluginSite *site = new PluginSite(context);
        site->AddRef();
        HRESULT result = d_client->createPlugin(site, mimeType, int(std::strlen(mimeType)), plugin);
        site->Release();
        record("trigger createPlugin -> " + hr(result));
        return result;
    }
    HRESULT connectSpellCheck() override
    {
        if (!d_host) {
            return E_UNEXPECTED;
        }
        kitcom::ISpellCheckClientHost *spellHost = nullptr;
        HRESULT                        result    = d_host->QueryInterface(
            kitcom::IID_ISpellCheckClientHost, reinterpret_cast<void **>(&spellHost));
        if (result == S_OK) {
            SpellCheckClient *client = new SpellCheckClient;
            client->AddRef();
            result = spellHost->connectClient(client);
            client->Release();
            spellHost->Release();
        }
        record("trigger connectSpellCheck -> " + hr(result));
        return result;
    }
    HRESULT host(kitcom::IHost **host) override
    {
        if (d_host) {
            d_host->AddRef();
        }
        *host = d_host;
        return S_OK;
    }
    HRESULT frameClient(kitcom::IWebFrameClient **client) override
    {
        if (d_client) {
            d_client->AddRef();
        }
        *client = d_client;
        return S_OK;
    }
    HRESULT setFrameContext(void *context) override
    {
        d_frame->setContext(context);
        return S_OK;
    }

  private:
    static HRESULT note(std::string line)
    {
        record(std::move(line));
        return S_OK;
    }
    static std::string point(int a, int b, int c, int d)
    {
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " "
               + std::to_string(d);
    }
    static void appendSetting(BSTR name, VARIANT value, void *user)
    {
        std::string &line = *static_cast<std::string *>(user);
        line += " " + narrowBstr(name) + "=";
        switch (value.vt) {
          case VT_I4: line += std::to_string(value.lVal); break;
          case VT_R8: line += std::to_string(value.dblVal); break;
          case VT_BOOL: line += value.boolVal ? "true" : "false"; break;
          case VT_BSTR: line += "\"" + narrowBstr(value.bstrVal) + "\""; break;
          default: line += "vt" + std::to_string(value.vt); break;
        }
    }

    Frame                   *d_frame;
    kitcom::IHost           *d_host   = nullptr;
    kitcom::IWebFrameClient *d_client = nullptr;
    bool                     d_transparent = false;
};

// ------------------------------------------------------------ entry points

[[maybe_unused]] HRESULT createHostedWebView(kitcom::IHost *host, kitcom::IWebFrameClient *client,
                            kitcom::IHostedWebView **view)
{
    record("Kvowkp_CreateHostedWebView");
    if (!view) {
        return E_POINTER;
    }
    View *created = new View(host, client);
    created->AddRef();
    *view = created;
    return S_OK;
}

[[maybe_unused]] HRESULT setAsyncUrlLoader(kitcom::IAsyncUrlLoader3 *loader)
{
    record("Kvowkp_SetAsyncUrlLoader");
    hold(state().loader, loader);
    return S_OK;
}

[[maybe_unused]] HRESULT setLogger(kitcom::ILogger *logger)
{
    record("Kvowkp_SetLogger");
    hold(state().logger, logger);
    return S_OK;
}

[[maybe_unused]] HRESULT setInspectorBaseURL(const WCHAR *url)
{
    state().inspectorBaseUrl = narrow(url);
    record("Kvowkp_SetInspectorBaseURL " + state().inspectorBaseUrl);
    return S_OK;
}

void preUnload()
{
    record("KVOPreUnload");
    // The host's objects go back before the library does.
    hold(state().loader, static_cast<kitcom::IAsyncUrlLoader3 *>(nullptr));
    hold(state().logger, static_cast<kitcom::ILogger *>(nullptr));
}

#ifdef KVOVYT_STANDIN_MANAGER
class Manager final : public Object<kitcom::ISystemManager, Control> {
  public:
    HRESULT createHostedWebView(kitcom::IHost *host, kitcom::IWebFrameClient *client, int zero,
                                kitcom::IHostedWebView **view) override
    {
        record("ISystemManager::createHostedWebView " + std::to_string(zero));
        if (!view) {
            return E_POINTER;
        }
        View *created = new View(host, client);
        created->AddRef();
        *view = created;
        return S_OK;
    }
    HRESULT createScriptContext(void **context) override
    {
        *context = nullptr;
        record("ISystemManager::createScriptContext");
        return E_NOTIMPL;
    }
    HRESULT heapStatistics(std::size_t *used, std::size_t *total) override
    {
        *used = *total = 0;
        record("ISystemManager::heapStatistics");
        return S_OK;
    }
    HRESULT setDefaultFontSettings(const WCHAR *, int) override
    {
        record("ISystemManager::setDefaultFontSettings");
        return S_OK;
    }
    HRESULT setAsyncUrlLoader(kitcom::IAsyncUrlLoader3 *loader) override
    {
        record("ISystemManager::setAsyncUrlLoader");
        hold(state().loader, loader);
        return S_OK;
    }
    HRESULT setLogger(kitcom::ILogger *logger) override
    {
        record("ISystemManager::setLogger");
        hold(state().logger, logger);
        return S_OK;
    }
    HRESULT forceGC() override
    {
        record("ISystemManager::forceGC");
        return S_OK;
    }
    HRESULT evictResourcesFromMemoryCache() override
    {
        record("ISystemManager::evictResourcesFromMemoryCache");
        return S_OK;
    }
    HRESULT setInspectorBaseURL(const WCHAR *url) override
    {
        state().inspectorBaseUrl = narrow(url);
        record("ISystemManager::setInspectorBaseURL " + state().inspectorBaseUrl);
        return S_OK;
    }
};
#endif

// ---------------------------------------------------------------- resources

const char k_INSPECTOR[] = "<!DOCTYPE html><html><body>inspector</body></html>";
const char k_STYLE[]     = "body { margin: 0; }";
const unsigned char k_BINARY[] = {0x00, 0xFF, 0x10, 0x80, 0x7F};

const winbase_ResourceEntry k_RESOURCES[] = {
    {kvovyt::k_RESOURCE_INSPECTOR, 10, k_INSPECTOR, sizeof k_INSPECTOR - 1},
    {kvovyt::k_RESOURCE_STYLE, 10, k_STYLE, sizeof k_STYLE - 1},
    {kvovyt::k_RESOURCE_BINARY, 10, k_BINARY, sizeof k_BINARY},
};

}  // close unnamed namespace

KVOVYT_EXPORT const winbase_ResourceTable winbase_resourceTable;
const winbase_ResourceTable winbase_resourceTable = {3, k_RESOURCES};

KVOVYT_EXPORT HRESULT Kvowkp_GetSystemManager(int flags, kitcom::ISystemManager **manager)
{
    record("Kvowkp_GetSystemManager " + std::to_string(flags));
    if (!manager) {
        return E_POINTER;
    }
#ifdef KVOVYT_STANDIN_MANAGER
    Manager *created = new Manager;
    created->AddRef();
    *manager = created;
#else
    *manager = nullptr;
#endif
    return S_OK;
}

KVOVYT_EXPORT void KVOPreUnload()
{
    preUnload();
}

#ifndef KVOVYT_STANDIN_MANAGER

#ifndef KVOVYT_STANDIN_MISSING
KVOVYT_EXPORT HRESULT Kvowkp_CreateHostedWebView(kitcom::IHost *host, kitcom::IWebFrameClient *client,
                                                 kitcom::IHostedWebView **view)
{
    return createHostedWebView(host, client, view);
}

KVOVYT_EXPORT HRESULT Kvowkp_SetLogger(kitcom::ILogger *logger)
{
    return setLogger(logger);
}
#endif

KVOVYT_EXPORT HRESULT Kvowkp_SetAsyncUrlLoader(kitcom::IAsyncUrlLoader3 *loader)
{
    return setAsyncUrlLoader(loader);
}

KVOVYT_EXPORT HRESULT Kvowkp_SetInspectorBaseURL(const WCHAR *url)
{
    return setInspectorBaseURL(url);
}

KVOVYT_EXPORT HRESULT Kvowkp_CreateScriptContext(void **context)
{
    record("Kvowkp_CreateScriptContext");
    if (context) {
        *context = nullptr;
    }
    return E_NOTIMPL;
}

KVOVYT_EXPORT HRESULT Kvowkp_GetHeapStatistics(std::size_t *used, std::size_t *total)
{
    record("Kvowkp_GetHeapStatistics");
    if (used) {
        *used = 0;
    }
    if (total) {
        *total = 0;
    }
    return S_OK;
}

KVOVYT_EXPORT HRESULT Kvowkp_SetDefaultFontSettings(const WCHAR *, int)
{
    record("Kvowkp_SetDefaultFontSettings");
    return S_OK;
}

KVOVYT_EXPORT void Kvowkp_ForceGC()
{
    record("Kvowkp_ForceGC");
}

KVOVYT_EXPORT void Kvowkp_ForceGCEx(int)
{
    record("Kvowkp_ForceGCEx");
}

KVOVYT_EXPORT const char *Kvowkp_GetVersionString()
{
    record("Kvowkp_GetVersionString");
    return "kvovyt stand-in 1.0";
}

KVOVYT_EXPORT void Kvowkp_EvictResourcesFromMemoryCache()
{
    record("Kvowkp_EvictResourcesFromMemoryCache");
}

KVOVYT_EXPORT HRESULT Kvowkp_OptionalOneTimeInit()
{
    record("Kvowkp_OptionalOneTimeInit");
    return S_OK;
}

KVOVYT_EXPORT BOOL Kvowkp_IsInitialised()
{
    record("Kvowkp_IsInitialised");
    return TRUE;
}

KVOVYT_EXPORT BSTR Kvowkp_GetVersionStringBstr()
{
    record("Kvowkp_GetVersionStringBstr");
    // Laid out as every BSTR is (length in bytes before the characters), in
    // the C library's memory, so the caller's SysFreeString frees it.
    static const char16_t k_TEXT[] = u"kvovyt stand-in 1.0";
    const std::uint32_t   bytes    = sizeof k_TEXT - sizeof(char16_t);
    char *block = static_cast<char *>(std::malloc(4 + sizeof k_TEXT));
    if (!block) {
        return nullptr;
    }
    std::memcpy(block, &bytes, 4);
    std::memcpy(block + 4, k_TEXT, sizeof k_TEXT);
    return reinterpret_cast<BSTR>(block + 4);
}

KVOVYT_EXPORT void Kvowkp_SetChromePumpMode(int)
{
    record("Kvowkp_SetChromePumpMode");
}

#endif
