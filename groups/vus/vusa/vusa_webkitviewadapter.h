#ifndef INCLUDED_VUSA_WEBKITVIEWADAPTER
#define INCLUDED_VUSA_WEBKITVIEWADAPTER

// The script class "WebkitViewAdapter": a web view of the web toolkit owned
// by a script.  Scripts load a URL into it, reach its main frame (a
// "WebkitFrameAdapter", made once and then reused), read `vytMajorVersion`
// and the `PAINTFLAG_*` constants.
//
// The adapter is the web view's delegate too: it passes the two main-frame
// events to the script delegate given at construction, calling its
// "onMainFrameDidFinishLoad" or "onMainFrameDidFailLoad" with the view's own
// script object (a missing property, or one that is not a function, is
// skipped).  The other delegate events are not a script's concern.
//
// Disposal (explicit, or by the disposables registry when the application
// ends) drops the delegate and the frame object and destroys the web view;
// every member then fails with the disposed-object error.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> view = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::WebkitViewAdapter>(
//                   a, engine, provider, registry, delegate, a));

#include <zuki_adaptedobject.h>

#include <vusm_webviewdelegate.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace vusm {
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

class WebkitViewAdapter
: public zuki::AdaptedObject<WebkitViewAdapter, vusm::WebView, zukp::GarbageCollectable>
, public vusm::WebViewDelegate {
  public:
    // A view of `engine` in its own container window, on the toolkit of
    // `provider`, registered with `registry` (may be null), reporting to
    // the script object `delegate` (may be null); memory from
    // `basicAllocator` (null: the default).
    WebkitViewAdapter(zukp::Engine              *engine,
                      vusm::WebToolkitProvider  *provider,
                      zukp::DisposablesRegistry *registry,
                      zukp::ScriptObject        *delegate,
                      kyrma::Allocator          *basicAllocator = nullptr);
    WebkitViewAdapter(const WebkitViewAdapter &)            = delete;
    WebkitViewAdapter &operator=(const WebkitViewAdapter &) = delete;
    ~WebkitViewAdapter() override;

    // The class description: `loadUrl`, `getMainFrame`, `vytMajorVersion`
    // and the paint-flag constants.
    static void blueprint(zukt::Blueprint *blueprint);

    // Reports the delegate, then the main-frame object, when set.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Drops the delegate and the frame object, destroys the web view, then
    // marks the object disposed; only the first call acts.
    void dispose() override;

    // Script members.
    void                loadUrl(std::string_view url);
    zukp::ScriptObject *getMainFrame();
    int                 vytMajorVersion() const { return 1; }

    // vusm::WebViewDelegate
    void onMainFrameDidFinishLoad() override;
    void onMainFrameDidFailLoad() override;
    void onSetFocus() override;
    void onKillFocus(HWND window, bool *callDefault) override;
    int  onNcHitTest(int x, int y) override;

  private:
    // Calls the delegate's function `name`, if it has one, with this view.
    void notifyDelegate(std::string_view name);

    kyrma::ManagedPtr<zukp::ScriptObject> d_delegate;
    kyrma::ManagedPtr<zukp::ScriptObject> d_mainFrame_p;
};

}  // namespace vusa

#endif
