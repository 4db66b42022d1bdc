#ifndef INCLUDED_VUSM_HWNDPLUGIN
#define INCLUDED_VUSM_HWNDPLUGIN

// The toolkit-facing half of a page's HWND plug-in (`kitcom::IPlugin`): the
// toolkit places it, shows it, focuses it, asks it for the scriptable
// object of the page's script and tells it when it goes away.  The
// scriptable object has the functions "setHwnd", "show", "hide", "enable"
// and "disable" and the property "windowHandle" (the holder window); its
// functions act on the native side (`vusm::HwndPluginImp`) while it lives
// and log "Method called on invalid 'plugin' object!" after.
//
// Requires: made on the script thread inside a handle scope of the page's
// isolate; `scriptableObject` is called inside a handle scope, which
// receives the object.
//
// Thread safety: the script thread only.
//
//   kitcom::IPlugin *plugin = vibm::ComObjectUtil::create<vusm::HwndPlugin>(
//       allocator, context, std::move(imp), [=] { view->removePlugin(id); });
//   plugin->AddRef();                                 // the toolkit's reference
//   v8::Local<v8::Object> object;
//   plugin->scriptableObject(&object);

#include <vusm_hwndpluginimp.h>

#include <vibm_comobject.h>

#include <kitcom_webframeclient.h>

#include <kyrma_managedptr.h>

#include <v8-context.h>
#include <v8-forward.h>
#include <v8-persistent-handle.h>

#include <functional>
#include <memory>

namespace vusm {

class HwndPlugin : public vibm::ComObject<kitcom::IPlugin> {
  public:
    // Holds `context` (persistently), `imp` (may be null) and a copy of
    // `destroyCallback` (may be empty; its memory is tagged
    // "d_destroy_cb" when tagging is on).
    HwndPlugin(std::shared_ptr<kyrma::Allocator>  allocator,
               v8::Local<v8::Context>             context,
               kyrma::ManagedPtr<HwndPluginImp>   imp,
               const std::function<void()>       &destroyCallback);

    // Drops the script handles and the callback (without calling it), then
    // releases the native side.
    ~HwndPlugin() override;

    // IPlugin
    HRESULT initialize(int width, int height) override;
    HRESULT destroy() override;
    HRESULT setGeometry(int x, int y, int width, int height, int clipX, int clipY, int clipWidth,
                        int clipHeight) override;
    HRESULT setVisible(bool visible) override;
    HRESULT setFocus(bool focused) override;

    // Writes the scriptable object (built on the first call) as a
    // `v8::Local<v8::Object>` into the caller's handle scope through
    // `objectOut`; E_POINTER for null.
    HRESULT scriptableObject(void *objectOut) override;
    HRESULT paint(void *dc, int x, int y, int width, int height, int clipX, int clipY,
                  int flags) override;

    HwndPluginImp *imp() const { return d_imp.get(); }

  private:
    v8::Local<v8::Object> buildScriptObject(v8::Local<v8::Context> context);

    v8::Isolate                                *d_isolate_p;
    v8::Global<v8::Context>                     d_context;
    v8::Global<v8::Object>                      d_scriptObject;
    kyrma::ManagedPtr<HwndPluginImp>            d_imp;
    kyrma::ManagedPtr<std::function<void()>>    d_destroy_cb;
};

}  // namespace vusm

#endif
