// The stand-in auto-text library ("kvoautotext.dll" -> libkvoautotext.so):
// the object "autotext" over a word map, one map per object.  It exports
// "GetLibrary" and nothing else (the form built with
// KVOSPELL_STANDIN_NO_GET_LIBRARY exports nothing at all).  See README.md.

#include <kvospell_standinbase.h>

#include <map>
#include <string>

namespace {

using kvospell_standin::Object;

class AutoText final : public Object<kitcom::IKVOAutoText> {
  public:
    HRESULT clear() override
    {
        d_entries.clear();
        return S_OK;
    }
    HRESULT lookUp(BSTR word, BSTR *replacement, int *unused) override
    {
        if (!replacement) {
            return E_POINTER;
        }
        *replacement = nullptr;
        if (unused) {
            *unused = 0;
        }
        std::string key;
        if (!kvospell_standin::toUtf8(&key, word)) {
            return E_INVALIDARG;
        }
        const auto found = d_entries.find(key);
        if (found == d_entries.end()) {
            return S_FALSE;
        }
        *replacement = kvospell_standin::toBstr(found->second);
        return *replacement ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT remove(BSTR word) override
    {
        std::string key;
        if (!kvospell_standin::toUtf8(&key, word)) {
            return E_INVALIDARG;
        }
        return d_entries.erase(key) ? S_OK : S_FALSE;
    }
    HRESULT count(int *count) override
    {
        if (!count) {
            return E_POINTER;
        }
        *count = int(d_entries.size());
        return S_OK;
    }
    // A second add of a word replaces its entry.
    HRESULT add(BSTR word, BSTR replacement) override
    {
        std::string key;
        std::string value;
        if (!kvospell_standin::toUtf8(&key, word) || !kvospell_standin::toUtf8(&value, replacement)
            || key.empty()) {
            return E_INVALIDARG;
        }
        d_entries[key] = value;
        return S_OK;
    }

  private:
    std::map<std::string, std::string> d_entries;
};

}  // close unnamed namespace

#ifndef KVOSPELL_STANDIN_NO_GET_LIBRARY
KVOSPELL_EXPORT HRESULT GetLibrary(kitcom::IKVOLibrary **library)
{
    return kvospell_standin::getLibrary<
        kvospell_standin::Library<AutoText, kitcom::IKVOAutoText, kitcom::k_AUTO_TEXT_OBJECT>>(library);
}
#endif
