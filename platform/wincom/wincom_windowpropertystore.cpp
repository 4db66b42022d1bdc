/*
 * Keeps window properties in memory and hands out IPropertyStore objects over them. One
 * process-wide state maps each window handle to a shared list of keys and values; a lookup finds
 * or creates that list and wraps it in a new store object, so a value set through one store is
 * seen at once through the others. A single mutex guards the map, the lists, the journal and the
 * armed failure. The test hook works on the same state.
 */
#include <wincom_windowpropertystore.h>

#include <wincom_refcounted.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winuser_window.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Owns the contents of its values and clears them when the last holder, the map or a store, lets
// go. Handle it through the shared pointer: a plain copy of the list would clear the same contents
// twice.
struct WindowProperties {
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> values;

    ~WindowProperties()
    {
        for (auto &value : values) {
            PropVariantClear(&value.second);
        }
    }
};

struct StoreState {
    std::mutex                                           mutex;
    std::map<HWND, std::shared_ptr<WindowProperties>>    windows;
    std::vector<std::string>                             journal;
    // Used up by the next lookup; a success code means that no failure is armed.
    HRESULT                                              failNext = S_OK;
};

// Never destroyed: stores may be released during static destruction.
StoreState &state()
{
    static StoreState *const s_state = new StoreState;
    return *s_state;
}

// The caller must already hold the state's mutex, which is not recursive, so locking here would
// hang. The store methods call this before checking their arguments, so refused calls are
// journaled too.
void recordStoreCall(const char *name)
{
    state().journal.emplace_back(name);
}

class WindowPropertyStore final : public wincom::RefCounted<WindowPropertyStore, IPropertyStore> {
  public:
    explicit WindowPropertyStore(std::shared_ptr<WindowProperties> properties)
    : d_properties(std::move(properties))
    {
    }

    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        const bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyStore);
        return answerQuery(ppv, known ? static_cast<IPropertyStore *>(this) : nullptr);
    }

    HRESULT GetCount(DWORD *cProps) override
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        recordStoreCall("GetCount");
        if (!cProps) {
            return E_POINTER;
        }
        *cProps = DWORD(d_properties->values.size());
        return S_OK;
    }
    HRESULT GetAt(DWORD iProp, PROPERTYKEY *pkey) override
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        recordStoreCall("GetAt");
        // With two values, indexes 0 and 1 are valid and 2 is refused.
        if (!pkey || iProp >= d_properties->values.size()) {
            return E_INVALIDARG;
        }
        *pkey = d_properties->values[iProp].first;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT *pv) override
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        recordStoreCall("GetValue");
        if (!pv) {
            return E_POINTER;
        }
        for (const auto &value : d_properties->values) {
            if (value.first == key) {
                return PropVariantCopy(pv, &value.second);
            }
        }
        // A missing key is no error: the caller gets an empty value and S_OK. The old contents of
        // `*pv` are overwritten, not released, so a caller that reuses a variable must clear it
        // first.
        PropVariantInit(pv);
        return S_OK;
    }
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        recordStoreCall("SetValue");
        PROPVARIANT   copy;
        // Copied before the list is touched, so a failed copy leaves the old value in place.
        const HRESULT hr = PropVariantCopy(&copy, &propvar);
        if (FAILED(hr)) {
            return hr;
        }
        for (auto &value : d_properties->values) {
            if (value.first == key) {
                PropVariantClear(&value.second);
                // The list takes over what `copy` owns, which is why `copy` is not cleared
                // afterwards.
                value.second = copy;
                return S_OK;
            }
        }
        d_properties->values.emplace_back(key, copy);
        return S_OK;
    }
    // Nothing is left to write, since SetValue changes the shared list directly.
    HRESULT Commit() override
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        recordStoreCall("Commit");
        return S_OK;
    }

  private:
    friend class wincom::RefCounted<WindowPropertyStore, IPropertyStore>;

    ~WindowPropertyStore() = default;

    // Keeps the list alive after a `reset` has emptied the map. Such a store goes on with its old
    // list, while a new lookup of the window starts an empty one.
    std::shared_ptr<WindowProperties> d_properties;
};

const winbase::ModuleExportRegistrar s_shell32(
    "shell32", true,
    {{"SHGetPropertyStoreForWindow", winbase::exportOf(&wincom::getPropertyStoreForWindow)}});

}  // close unnamed namespace

// An armed failure comes before the window check, so it is used up even by a bad handle, but not
// by a null `ppv`. The interface is checked last.
HRESULT wincom::getPropertyStoreForWindow(HWND hwnd, REFIID riid, void **ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    std::shared_ptr<WindowProperties> properties;
    {
        StoreState                 &s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        if (FAILED(s.failNext)) {
            const HRESULT result = s.failNext;
            s.failNext           = S_OK;
            return result;
        }
        if (!IsWindow(hwnd)) {
            // The Win32 code goes into the low 16 bits: 1400 is 0x578, giving 0x80070578.
            return HRESULT(0x80070000u | ERROR_INVALID_WINDOW_HANDLE);
        }
        // A first lookup inserts a null pointer here; being a reference, `slot` then fills the map
        // entry itself.
        std::shared_ptr<WindowProperties> &slot = s.windows[hwnd];
        if (!slot) {
            slot = std::make_shared<WindowProperties>();
        }
        properties = slot;
    }
    if (!IsEqualIID(riid, IID_IPropertyStore) && !IsEqualIID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    *ppv = static_cast<IPropertyStore *>(new WindowPropertyStore(std::move(properties)));
    return S_OK;
}

void wincom::WindowPropertyStoreTestHook::failNext(HRESULT result)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    state().failNext = result;
}

std::vector<std::string> wincom::WindowPropertyStoreTestHook::journal()
{
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().journal;
}

// Adds nothing to the journal and creates no entry for an unknown window, so a test can look
// without changing what it checks.
void wincom::WindowPropertyStoreTestHook::valueOf(PROPVARIANT        *value,
                                                  HWND                window,
                                                  const PROPERTYKEY &key)
{
    std::lock_guard<std::mutex> guard(state().mutex);
    PropVariantInit(value);
    const auto found = state().windows.find(window);
    if (found == state().windows.end()) {
        return;
    }
    for (const auto &property : found->second->values) {
        if (property.first == key) {
            PropVariantCopy(value, &property.second);
        }
    }
}

void wincom::WindowPropertyStoreTestHook::reset()
{
    // Declared before the guard and so destroyed after it: the values are freed once the mutex is
    // released.
    std::map<HWND, std::shared_ptr<WindowProperties>> dropped;
    std::lock_guard<std::mutex>                       guard(state().mutex);
    dropped.swap(state().windows);
    state().journal.clear();
    state().failNext = S_OK;
}
