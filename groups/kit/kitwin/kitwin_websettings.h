#ifndef INCLUDED_KITWIN_WEBSETTINGS
#define INCLUDED_KITWIN_WEBSETTINGS

// The settings bag handed to a new toolkit view: named values (integers,
// doubles, booleans, strings) that the toolkit reads back in name order.
//
// Names are ordered by `VarBstrCmp` with the user's default locale and no
// flags, so names that differ only in case are two entries; a second store
// under one name replaces the value.  A name or string that cannot be
// allocated raises `kitwin::ComError(E_OUTOFMEMORY)`; a value that cannot
// be copied into its entry leaves the entry `VT_ERROR` with the copy's
// HRESULT and raises that error.
//
// Thread safety: one thread at a time.
//
//   kitwin::WebSettings *settings = new kitwin::WebSettings;
//   settings->AddRef();
//   settings->setBool(u"UnifiedTextCheckerEnabled", true);
//   facet->applySettings(settings);
//   settings->Release();

#include <kitwin_comobject.h>

#include <kitcom_websettings.h>

#include <map>

namespace kitwin {

class WebSettings : public ComObject<kitcom::IWebSettings2> {
  public:
    WebSettings() = default;
    ~WebSettings() override;

    // 3: nothing.
    HRESULT setValue(const VARIANT *value) override;
    // 4 to 7: store `VT_I4`, `VT_R8`, `VT_BOOL`, `VT_BSTR` (a copy).
    HRESULT setInt(const WCHAR *name, int value) override;
    HRESULT setDouble(const WCHAR *name, double value) override;
    HRESULT setBool(const WCHAR *name, bool value) override;
    HRESULT setString(const WCHAR *name, const WCHAR *value) override;
    // 8: calls `callback(name, value, userData)` for each entry in name order.
    HRESULT forEach(kitcom::WebSettingsCallback callback, void *userData) override;

    // The number of entries.
    int size() const { return int(d_values.size()); }

  private:
    struct NameOrder {
        bool operator()(BSTR a, BSTR b) const;
    };

    void store(const WCHAR *name, const VARIANT &value);

    std::map<BSTR, VARIANT, NameOrder> d_values;
};

}  // namespace kitwin

#endif
