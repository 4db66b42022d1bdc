#include <kvospell_libraryutil.h>

#include <winbase_module.h>

#include <wincom_bstr.h>

namespace kvospell {

HRESULT LibraryUtil::createObject(HMODULE                      module,
                                  const char                  *objectName,
                                  kitcom::IKVOServiceProvider *provider,
                                  REFIID                       iid,
                                  void                       **object)
{
    *object  = nullptr;
    auto get = reinterpret_cast<kitcom::GetLibraryFn>(GetProcAddress(module, kitcom::k_GET_LIBRARY));
    if (!get) {
        return E_NOINTERFACE;
    }
    kitcom::IKVOLibrary *library = nullptr;
    HRESULT              result  = get(&library);
    if (result != S_OK) {
        return result;
    }
    kitcom::IKVOLibraryFactory *factory = nullptr;
    BSTR                        name    = bstr(objectName);
    result                              = library->factory(name, &factory);
    SysFreeString(name);
    library->Release();
    if (result != S_OK) {
        return result;
    }
    IUnknown *created = nullptr;
    result            = factory->createObject(provider, 0, &created);
    factory->Release();
    if (result != S_OK) {
        return result;
    }
    result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

BSTR LibraryUtil::bstr(const std::string &text)
{
    std::u16string units;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            units += char16_t(c);
        }
        else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            units += char16_t(((c & 0x1F) << 6) | (text[i + 1] & 0x3F));
            i += 1;
        }
        else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            units += char16_t(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
            i += 2;
        }
        else {
            units += u'\uFFFD';
        }
    }
    return SysAllocStringLen(units.data(), UINT(units.size()));
}

std::string LibraryUtil::utf8(BSTR text)
{
    std::string result;
    for (UINT i = 0; i < SysStringLen(text); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            result += char(c);
        }
        else if (c < 0x800) {
            result += char(0xC0 | (c >> 6));
            result += char(0x80 | (c & 0x3F));
        }
        else {
            result += char(0xE0 | (c >> 12));
            result += char(0x80 | ((c >> 6) & 0x3F));
            result += char(0x80 | (c & 0x3F));
        }
    }
    return result;
}

}  // namespace kvospell
