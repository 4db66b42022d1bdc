// The native algorithm resolver's report of a library's objects: the names
// a library lists (any UTF-16, also empty, null, very long or holding line
// ends) are written into the error one per line, every object the library
// handed out is released, and the resolver ends up reset (its registry
// kept).  A found object
// that is, or is not, an algorithm factory takes the other paths.
//
// Input: a mode byte (0: the object is missing, 1: it is a factory, 2: it
// is something else), then up to 16 names: a byte that makes the name null
// when odd, a length byte and that many UTF-16 units (two bytes each).

#include <fuzz_input.h>

#include <vusm_algorithmlibrary.h>
#include <vusm_algorithmresolver.h>
#include <vusm_dllapiutil.h>
#include <vusm_dllregistry.h>

#include <pvud_ialgorithmfactory.h>

#include <vibu_bstrutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fuzz_algorithm_object_list {

namespace {

int g_live = 0;
int g_mode = 0;

// The names the library lists; made on first use, as the corpus test
// program runs no harness's set-up but its own.
std::vector<std::optional<std::u16string>> &listedNames()
{
    static std::vector<std::optional<std::u16string>> s_names;
    return s_names;
}

template <class INTERFACE>
class Object : public INTERFACE {
  public:
    Object() { ++g_live; }
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
            *out = this;
            ++d_count;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++d_count; }
    ULONG Release() override
    {
        const ULONG count = --d_count;
        if (!count) {
            delete this;
        }
        return count;
    }

  protected:
    virtual ~Object() { --g_live; }
    virtual bool answers(REFIID) const { return false; }

  private:
    ULONG d_count = 1;
};

class Factory final : public Object<IAlgorithmFactory> {
    HRESULT reserved() override { return E_NOTIMPL; }
    HRESULT createAlgorithm(IAlgorithmPropertyBag *, IAlgorithm **out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_IAlgorithmFactory); }
};

class Plain final : public Object<IUnknown> {};

class ClassObject final : public Object<vusm::AlgorithmClassObject> {
    HRESULT createInstance(void *, void *, IUnknown **out) override
    {
        *out = g_mode == 1 ? static_cast<IUnknown *>(new Factory) : new Plain;
        return S_OK;
    }
};

class Item final : public Object<vusm::AlgorithmLibraryItem> {
  public:
    explicit Item(std::size_t index) : d_index(index) {}
    HRESULT reserved3() override { return E_NOTIMPL; }
    HRESULT reserved4() override { return E_NOTIMPL; }
    HRESULT name(BSTR *out) override
    {
        const auto &name = listedNames()[d_index];
        *out = name ? SysAllocStringLen(name->data(), UINT(name->size())) : nullptr;
        return S_OK;
    }

  private:
    std::size_t d_index;
};

class Enumerator final : public Object<vusm::AlgorithmLibraryEnumerator> {
    HRESULT next(vusm::AlgorithmLibraryItem **out) override
    {
        *out = d_next < listedNames().size() ? new Item(d_next++) : nullptr;
        return S_OK;
    }
    std::size_t d_next = 0;
};

class Library final : public Object<vusm::AlgorithmLibrary> {
    HRESULT enumerate(vusm::AlgorithmLibraryEnumerator **out) override
    {
        *out = new Enumerator;
        return S_OK;
    }
    HRESULT findObject(BSTR, vusm::AlgorithmClassObject **out) override
    {
        *out = g_mode == 0 ? nullptr : new ClassObject;
        return *out ? S_OK : E_FAIL;
    }
};

HRESULT getLibrary(vusm::AlgorithmLibrary **out)
{
    *out = new Library;
    return S_OK;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    g_mode = in.takeInRange(0, 2);
    listedNames().clear();
    const int count = in.takeInRange(0, 16);
    for (int i = 0; i < count; ++i) {
        const bool     isNull = in.takeBool();
        const int      length = in.takeByte();
        std::u16string name;
        for (int k = 0; k < length; ++k) {
            name.push_back(char16_t(in.takeIntegral<std::uint16_t>()));
        }
        listedNames().push_back(isNull ? std::nullopt : std::optional<std::u16string>(name));
    }

    vusm::DllApiUtil::loadLibrarySlot() = [](const char *) {
        return reinterpret_cast<HMODULE>(std::uintptr_t(0x1000));
    };
    vusm::DllApiUtil::getProcAddressSlot() = [](HMODULE, const char *) {
        return reinterpret_cast<FARPROC>(&getLibrary);
    };
    vusm::DllApiUtil::freeLibrarySlot() = [](HMODULE) { return true; };
    {
        const vusm::DllRegistry::Registration libraries[] = {{"fuzzlib", ""}};
        auto registry = std::make_shared<vusm::DllRegistry>(libraries, 1);
        vusm::AlgorithmResolver resolver(
                   kyrma::ManagedPtrUtil::share<mefp::DynamicLibraryRegistry>(registry));
        kemd::ManagedDatum result;
        resolver.registerNativeAlgorithm(&result, "fuzzlib", "Wanted", "alias");
        if (g_mode == 1) {
            FUZZ_CHECK(result.datum().type() == kemd::Datum::e_NIL);
            FUZZ_CHECK(resolver.resolve("alias") != nullptr);
            FUZZ_CHECK(g_live == 1);  // the factory the adaptor holds
        }
        else {
            FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ERROR);
            FUZZ_CHECK(!resolver.holdsLibrary() && resolver.holdsRegistry());
            std::string expected = g_mode == 2
                ? "Failed to get the iAlgorithmFactory"
                : "Failed to retrieve the 'Wanted' object from dll: 'fuzzlib'\n"
                  "Available objects in this dll are: \n";
            if (g_mode == 0) {
                for (const auto &name : listedNames()) {
                    std::string text;
                    if (name) {
                        BSTR bstr = SysAllocStringLen(name->data(), UINT(name->size()));
                        vibu::BstrUtil::toUtf8(&text, bstr);
                        SysFreeString(bstr);
                    }
                    expected += "'" + text + "'\n";
                }
            }
            FUZZ_CHECK(result.datum().theError().message() == expected);
            FUZZ_CHECK(g_live == 0);
        }
    }
    FUZZ_CHECK(g_live == 0);
    vusm::DllApiUtil::loadLibrarySlot().reset();
    vusm::DllApiUtil::getProcAddressSlot().reset();
    vusm::DllApiUtil::freeLibrarySlot().reset();
    return 0;
}

}  // namespace fuzz_algorithm_object_list
