#ifndef INCLUDED_VUSM_WEBVIEW
#define INCLUDED_VUSM_WEBVIEW

// One page of the web toolkit in a child window.  A web view creates its
// container window (under the given parent, else under the process's
// hidden window), hosts the toolkit there (`kithelp::HwndHost`), asks the
// toolkit for a hosted view and answers the toolkit's frame-client calls:
// main-frame load events go to the delegate, and embedded objects of the
// type "application/x-halvorn-ostrelhwnd&id=<n>" become HWND plug-ins
// (`vusm::HwndPlugin`), one native side per id per view.
//
// `destroy` tears the page down (safe to call again; the destructor calls
// it); the object then answers COM calls only.  A toolkit that gives no
// hosted view leaves a web view without a page: no facets.
//
// Thread safety: the script thread only.
//
//   vusm::WebView *view = vibm::ComObjectUtil::create<vusm::WebView>(
//       allocator, &toolkit, &delegate, parentWindow, nullptr);
//   vibm::ComPtr<vusm::WebView> held(view);
//   view->destroy();                              // on dispose

#include <vusm_hwndpluginimp.h>

#include <vibm_comobject.h>

#include <kitcom_webframeclient.h>

#include <winbase_types.h>

#include <map>
#include <memory>
#include <memory_resource>

namespace kithelp {
class HwndHost;
}
namespace kitcom {
struct ISpellCheck;
struct IHostedWebView;
}

namespace vusm {

class WebToolkit;
class WebViewDelegate;

class WebView : public vibm::ComObject<kitcom::IWebFrameClient> {
  public:
    // The container's window class, and the MIME-type prefix of plug-ins.
    static const WCHAR k_CLASS_NAME[];
    static const char  k_PLUGIN_MIME_PREFIX[];

    // Builds the page (see above).  `delegate` (not owned) and
    // `spellCheck` may be null; `parent` null: the hidden window.  Throws
    // `kitwin::ComError(E_OUTOFMEMORY)` when a setting's name cannot be
    // allocated, having torn down what it built.
    WebView(std::shared_ptr<kyrma::Allocator> allocator,
            WebToolkit                       *toolkit,
            WebViewDelegate                  *delegate,
            HWND                              parent,
            kitcom::ISpellCheck              *spellCheck);

    ~WebView() override;

    // Removes the subclass, releases the host and the hosted view and
    // destroys the container; each step once.
    void destroy();

    kitcom::IHostedWebView *hostedView() const { return d_hostedView_p; }
    HWND                    containerWindow() const { return d_container; }
    kithelp::HwndHost      *host() const { return d_host_p; }

    // Asks the view's inspector facet to open; false without one.
    bool showInspector();

    // Paints the page into `dc` through the view's painting facet: 0, or
    // -1 without the facet or when it fails.
    int paintScaledToDc(void *dc, int x, int y, int width, int height, int flags);

    // The view's transparency (nothing, or false, without the facet).
    void setViewTransparent(bool transparent);
    bool isViewTransparent();

    // Whether WM_NCHITTEST goes to the delegate (true from construction).
    void setHitTestDelegation(bool on) { d_hitTestDelegation = on; }

    // The native side of plug-in `id`, or null.
    std::shared_ptr<HwndPluginImp> plugin(int id) const;
    int                            numPlugins() const { return int(d_plugins.size()); }

    // IWebFrameClient
    HRESULT didStartLoad(kitcom::IWebFrame *frame) override;
    HRESULT didCommitLoad(kitcom::IWebFrame *frame) override;
    HRESULT createPlugin(kitcom::IPluginSite *site, const char *mimeType, int mimeTypeLength,
                         kitcom::IPlugin **plugin) override;
    HRESULT didFinishLoad(kitcom::IWebFrame *frame) override;
    HRESULT didReceiveTitle(kitcom::IWebFrame *frame, const WCHAR *title, int length) override;
    HRESULT didCreateScriptContext(kitcom::IWebFrame *frame) override;
    HRESULT willReleaseScriptContext(kitcom::IWebFrame *frame) override;
    HRESULT didFailLoad(kitcom::IWebFrame *frame, int errorCode, const char *url,
                        const char *description, int flags) override;
    HRESULT didNavigateWithinPage(kitcom::IWebFrame *frame) override;

  private:
    static LRESULT containerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 UINT_PTR id, DWORD_PTR data);

    LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void    construct(WebToolkit *toolkit, HWND parent, kitcom::ISpellCheck *spellCheck);
    void    createHostedView(WebToolkit *toolkit);
    void    applySettings();
    bool    isMainFrame(kitcom::IWebFrame *frame) const;
    void    removePlugin(int id);

    template <class FACET>
    FACET *facet() const;

    typedef std::pmr::map<int, std::shared_ptr<HwndPluginImp>> PluginMap;

    kyrma::Allocator        *d_allocator_p;
    kitcom::IHostedWebView  *d_hostedView_p;
    HWND                     d_container;
    kithelp::HwndHost       *d_host_p;
    WebViewDelegate         *d_delegate_p;
    PluginMap                d_plugins;
    bool                     d_hitTestDelegation;
};

}  // namespace vusm

#endif
