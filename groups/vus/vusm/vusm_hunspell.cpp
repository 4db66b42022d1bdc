#include <vusm_hunspell.h>

#include <vibu_bstrutil.h>

#include <kitwin_comerror.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>

#include <winbase_module.h>

#include <wincom_bstr.h>

#include <cstdint>

namespace vusm {
namespace {

// A BSTR freed at the end of its scope.
class ScopedBstr {
  public:
    ScopedBstr() = default;
    ScopedBstr(const ScopedBstr &)            = delete;
    ScopedBstr &operator=(const ScopedBstr &) = delete;
    ~ScopedBstr() { SysFreeString(d_text); }

    // Converts `utf8`; false when no memory could be had.
    bool assign(const std::string &utf8)
    {
        SysFreeString(d_text);
        d_text = nullptr;
        return vibu::BstrUtil::fromUtf8(&d_text, utf8) != -1;
    }
    BSTR  get() const { return d_text; }
    BSTR *out()
    {
        SysFreeString(d_text);
        d_text = nullptr;
        return &d_text;
    }

  private:
    BSTR d_text = nullptr;
};

template <class TYPE>
void releaseAndClear(TYPE *&object)
{
    if (TYPE *held = object) {
        object = nullptr;
        held->Release();
    }
}

}  // close unnamed namespace

Hunspell::Hunspell(std::shared_ptr<kyrma::Allocator> allocator, const char *libraryDirectory)
: ComObject(std::move(allocator))
, d_autoTextModule(nullptr)
, d_autoText_p(nullptr)
, d_spellCheckModule(nullptr)
, d_spellCheck_p(nullptr)
, d_service_p(nullptr)
, d_libraryDirectory(libraryDirectory ? libraryDirectory : "")
{
    try {
        d_autoText_p = static_cast<kitcom::IKVOAutoText *>(
            loadObject(kitcom::k_AUTO_TEXT_LIBRARY, kitcom::k_AUTO_TEXT_OBJECT,
                       kitcom::IID_IKVOAutoText, &d_autoTextModule));
        d_spellCheck_p = static_cast<kitcom::IKVOSpellCheck *>(
            loadObject(kitcom::k_SPELL_CHECK_LIBRARY, kitcom::k_SPELL_CHECK_OBJECT,
                       kitcom::IID_IKVOSpellCheck, &d_spellCheckModule));
        if (d_spellCheck_p) {
            // The library answers through `setSpellCheckService`.
            d_spellCheck_p->setClient(this);
        }
    }
    catch (...) {
        releaseAndClear(d_service_p);
        releaseAndClear(d_spellCheck_p);
        releaseAndClear(d_autoText_p);
        throw;
    }
}

Hunspell::~Hunspell()
{
    releaseAndClear(d_service_p);
    releaseAndClear(d_spellCheck_p);
    releaseAndClear(d_autoText_p);
}

void *Hunspell::loadObject(const char *file, const char *objectName, REFIID iid, HMODULE *module)
{
    const std::string path = d_libraryDirectory.empty() ? std::string(file)
                                                        : d_libraryDirectory + "/" + file;
    *module = LoadLibraryA(path.c_str());
    if (!*module) {
        return nullptr;
    }
    // A library without the export counts as absent.
    auto get = reinterpret_cast<kitcom::GetLibraryFn>(GetProcAddress(*module, kitcom::k_GET_LIBRARY));
    if (!get) {
        return nullptr;
    }
    kitcom::IKVOLibrary *library = nullptr;
    if (FAILED(get(&library)) || !library) {
        return nullptr;
    }
    ScopedBstr name;
    if (!name.assign(objectName)) {
        library->Release();
        throw kitwin::ComError(E_OUTOFMEMORY);
    }
    kitcom::IKVOLibraryFactory *factory = nullptr;
    library->factory(name.get(), &factory);
    library->Release();
    if (!factory) {
        return nullptr;
    }
    IUnknown *created = nullptr;
    factory->createObject(this, 0, &created);
    factory->Release();
    if (!created) {
        return nullptr;
    }
    void *object = nullptr;
    if (FAILED(created->QueryInterface(iid, &object))) {
        object = nullptr;
    }
    created->Release();
    return object;
}

void Hunspell::setLanguages(const std::vector<int> &ids)
{
    if (!d_service_p || ids.empty()) {
        return;
    }
    std::vector<std::uint16_t> shortIds;
    shortIds.reserve(ids.size());
    for (int id : ids) {
        shortIds.push_back(static_cast<std::uint16_t>(id & 0xFFFF));
    }
    d_service_p->setLanguages(shortIds.data(), int(shortIds.size()));
}

void Hunspell::addToDictionary(const std::string &word)
{
    ScopedBstr text;
    if (d_service_p && text.assign(word)) {
        d_service_p->addToDictionary(text.get());
    }
}

void Hunspell::addToAutoCorrect(const std::string &word, const std::string &replacement)
{
    ScopedBstr text;
    ScopedBstr value;
    if (d_autoText_p && text.assign(word) && value.assign(replacement)) {
        d_autoText_p->add(text.get(), value.get());
    }
}

void Hunspell::getDictionarySuggestions(kemd::ManagedDatum *result, const std::string &word)
{
    ScopedBstr text;
    if (!d_service_p || !text.assign(word)) {
        return;
    }
    kitcom::IKVOSuggestionList *list = nullptr;
    if (FAILED(d_service_p->suggestions(text.get(), &list)) || !list) {
        return;
    }
    int count = 0;
    if (SUCCEEDED(list->count(&count))) {
        kemd::DatumArrayBuilder builder(0, result->allocator());
        for (int i = 0; i < count; ++i) {
            ScopedBstr item;
            if (FAILED(list->item(i, item.out()))) {
                continue;
            }
            std::string utf8;
            vibu::BstrUtil::toUtf8(&utf8, item.get());
            const kemd::Datum value = kemd::Datum::copyString(utf8, result->allocator());
            try {
                builder.append(&value, 1);
            }
            catch (...) {
                kemd::Datum::destroy(value, result->allocator());
                list->Release();
                throw;
            }
        }
        result->adopt(builder.commit());
    }
    list->Release();
}

void Hunspell::autoCorrect(kemd::ManagedDatum *result, const std::string &word)
{
    ScopedBstr text;
    if (!d_autoText_p || !text.assign(word)) {
        return;
    }
    ScopedBstr replacement;
    int        unused = 0;
    if (d_autoText_p->lookUp(text.get(), replacement.out(), &unused) == S_OK) {
        std::string utf8;
        vibu::BstrUtil::toUtf8(&utf8, replacement.get());
        result->adopt(kemd::Datum::copyString(utf8, result->allocator()));
    }
}

bool Hunspell::isCorrect(const std::string &word)
{
    ScopedBstr text;
    if (!d_service_p || !text.assign(word)) {
        return true;
    }
    return SUCCEEDED(d_service_p->check(text.get()));
}

HRESULT Hunspell::setSpellCheckService(kitcom::IKVOSpellCheckService *service)
{
    if (service != d_service_p) {
        if (service) {
            service->AddRef();
        }
        releaseAndClear(d_service_p);
        d_service_p = service;
    }
    return S_OK;
}

HRESULT Hunspell::serviceChanged()
{
    return S_OK;
}

HRESULT Hunspell::queryService(REFIID, void **object)
{
    if (object) {
        *object = nullptr;
    }
    return S_OK;
}

HRESULT Hunspell::registerService(REFIID, IUnknown *)
{
    return E_NOTIMPL;
}

HRESULT Hunspell::revokeService(REFIID)
{
    return E_NOTIMPL;
}

HRESULT Hunspell::revokeAll()
{
    return E_NOTIMPL;
}

}  // namespace vusm
