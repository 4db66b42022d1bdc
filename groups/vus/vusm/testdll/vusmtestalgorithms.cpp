// A native algorithm library for the algorithm resolver's tests, loaded
// through the real loader.  It knows the objects "MovingAverage" and "Sum"
// (algorithm factories), "NotAFactory" (an instance that is no factory)
// and lists one more entry without a name.  Every object counts itself, so
// that tests see each reference come back; with VUSM_TESTALGORITHMS_NO_LIBRARY
// set, "GetLibrary" gives no library.

#include <vusm_algorithmlibrary.h>

#include <pvud_ialgorithmfactory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<int> g_liveObjects{0};

// The reference count and identity every object of the library shares.
template <class INTERFACE>
class Object : public INTERFACE {
  public:
    Object() { ++g_liveObjects; }

    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (!out) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
            *out = static_cast<INTERFACE *>(this);
            this->AddRef();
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
    virtual ~Object() { --g_liveObjects; }
    virtual bool answers(REFIID) const { return false; }

  private:
    ULONG d_count = 1;
};

class Factory : public Object<IAlgorithmFactory> {
  public:
    HRESULT reserved() override { return E_NOTIMPL; }
    HRESULT createAlgorithm(IAlgorithmPropertyBag *, IAlgorithm **out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }

  private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_IAlgorithmFactory); }
};

class Plain : public Object<IUnknown> {};

class ClassObject : public Object<vusm::AlgorithmClassObject> {
  public:
    explicit ClassObject(bool factory) : d_factory(factory) {}

    HRESULT createInstance(void *, void *, IUnknown **out) override
    {
        if (d_factory) {
            *out = static_cast<IAlgorithmFactory *>(new Factory);
        }
        else {
            *out = new Plain;
        }
        return S_OK;
    }

  private:
    bool d_factory;
};

const char16_t *const k_NAMES[] = {u"MovingAverage", u"Sum", u"NotAFactory", nullptr};
const int             k_NAME_COUNT = 4;

class Item : public Object<vusm::AlgorithmLibraryItem> {
  public:
    explicit Item(int index) : d_index(index) {}

    HRESULT reserved3() override { return E_NOTIMPL; }
    HRESULT reserved4() override { return E_NOTIMPL; }
    HRESULT name(BSTR *out) override
    {
        *out = k_NAMES[d_index] ? SysAllocString(k_NAMES[d_index]) : nullptr;
        return S_OK;
    }

  private:
    int d_index;
};

class Enumerator : public Object<vusm::AlgorithmLibraryEnumerator> {
  public:
    HRESULT next(vusm::AlgorithmLibraryItem **out) override
    {
        *out = d_next < k_NAME_COUNT ? new Item(d_next++) : nullptr;
        return *out ? S_OK : S_FALSE;
    }

  private:
    int d_next = 0;
};

class Library : public Object<vusm::AlgorithmLibrary> {
  public:
    HRESULT enumerate(vusm::AlgorithmLibraryEnumerator **out) override
    {
        *out = new Enumerator;
        return S_OK;
    }

    HRESULT findObject(BSTR name, vusm::AlgorithmClassObject **out) override
    {
        *out = nullptr;
        const std::u16string wanted(name ? name : u"");
        if (wanted == u"MovingAverage" || wanted == u"Sum") {
            *out = new ClassObject(true);
        }
        else if (wanted == u"NotAFactory") {
            *out = new ClassObject(false);
        }
        return *out ? S_OK : E_FAIL;
    }
};

}  // close unnamed namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT GetLibrary(vusm::AlgorithmLibrary **library)
{
    if (std::getenv("VUSM_TESTALGORITHMS_NO_LIBRARY")) {
        *library = nullptr;
        return S_OK;  // the code is not what tells the failure
    }
    *library = new Library;
    return S_OK;
}

__attribute__((visibility("default"))) int vusmTestAlgorithmsLiveObjects()
{
    return g_liveObjects.load();
}

}
