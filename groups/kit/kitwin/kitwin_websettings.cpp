#include <kitwin_websettings.h>

#include <kitwin_comerror.h>

#include <wincom_bstr.h>
#include <wincom_variant.h>

namespace kitwin {
namespace {

BSTR makeBstr(const WCHAR *text)
{
    BSTR result = SysAllocString(text ? text : u"");
    if (!result) {
        throw ComError(E_OUTOFMEMORY);
    }
    return result;
}

// Clears the value when it leaves scope.
struct VariantGuard {
    VARIANT value;
    VariantGuard() { VariantInit(&value); }
    ~VariantGuard() { VariantClear(&value); }
};

}  // close unnamed namespace

bool WebSettings::NameOrder::operator()(BSTR a, BSTR b) const
{
    return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == VARCMP_LT;
}

WebSettings::~WebSettings()
{
    for (auto &entry : d_values) {
        VariantClear(&entry.second);
        SysFreeString(entry.first);
    }
}

void WebSettings::store(const WCHAR *name, const VARIANT &value)
{
    BSTR key = makeBstr(name);
    auto it  = d_values.find(key);
    if (it != d_values.end()) {
        SysFreeString(key);
    }
    else {
        VARIANT empty;
        VariantInit(&empty);
        it = d_values.emplace(key, empty).first;
    }
    const HRESULT result = VariantCopy(&it->second, &value);
    if (FAILED(result)) {
        it->second.vt    = VT_ERROR;
        it->second.scode = result;
        throw ComError(result);
    }
}

HRESULT WebSettings::setValue(const VARIANT *)
{
    return S_OK;
}

HRESULT WebSettings::setInt(const WCHAR *name, int value)
{
    VariantGuard v;
    v.value.vt   = VT_I4;
    v.value.lVal = value;
    store(name, v.value);
    return S_OK;
}

HRESULT WebSettings::setDouble(const WCHAR *name, double value)
{
    VariantGuard v;
    v.value.vt     = VT_R8;
    v.value.dblVal = value;
    store(name, v.value);
    return S_OK;
}

HRESULT WebSettings::setBool(const WCHAR *name, bool value)
{
    VariantGuard v;
    v.value.vt      = VT_BOOL;
    v.value.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    store(name, v.value);
    return S_OK;
}

HRESULT WebSettings::setString(const WCHAR *name, const WCHAR *value)
{
    VariantGuard v;
    v.value.bstrVal = makeBstr(value);
    v.value.vt      = VT_BSTR;
    store(name, v.value);
    return S_OK;
}

HRESULT WebSettings::forEach(kitcom::WebSettingsCallback callback, void *userData)
{
    for (const auto &entry : d_values) {
        callback(entry.first, entry.second, userData);
    }
    return S_OK;
}

}  // namespace kitwin
