/*
 * Keeps shortcut objects in memory: one class serves the link and property-store interfaces, with
 * strings and a list of properties as its state. Creation, the link's getters and setters,
 * `SetValue` and `Commit` first pass through `perform`, which journals the name and decides
 * whether the call is to fail. The test hook fills and reads that per-thread state, so it steers
 * only links used on its own thread. The count of live links is shared by the whole process.
 */
#include <wincom_shelllink.h>

#include <wincom_refcounted.h>

#include <wincom_propvariant.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

// Atomic because links on different threads change the same count.
std::atomic<long> g_liveLinks{0};

struct HookState {
    std::vector<std::string> journal;
    std::vector<std::string> failing;
    bool                     withoutPropertyStore = false;
};

thread_local HookState t_hook;

// Records `name`; false when it is to fail this time.
bool perform(const char *name)
{
    t_hook.journal.emplace_back(name);
    // Only the first match is removed, so a name queued twice fails two calls. The journal keeps
    // the failed call as well.
    auto found = std::find(t_hook.failing.begin(), t_hook.failing.end(), name);
    if (found == t_hook.failing.end()) {
        return true;
    }
    t_hook.failing.erase(found);
    return false;
}

// Cuts silently and still answers S_OK: a `cch` of 5 turns "Opens a window" into "Open", and a
// `cch` of 1 gives an empty string.
HRESULT copyOut(const std::u16string &text, LPWSTR buffer, int cch)
{
    if (!buffer || cch <= 0) {
        return E_INVALIDARG;
    }
    const std::size_t count = std::min(text.size(), std::size_t(cch - 1));
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return S_OK;
}

class ShellLink final : public wincom::RefCounted<ShellLink, IShellLinkW, IPropertyStore> {
  public:
    explicit ShellLink(bool propertyStore)
    : d_propertyStore(propertyStore)
    {
        ++g_liveLinks;
    }

    // IUnknown (one count for both interfaces)
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        // The caller will use the untyped pointer as the interface it asked for, so each branch
        // must cast to that very base; the two bases lie at different addresses. `IID_IUnknown`
        // gives the same pointer whichever interface is asked, as COM's identity rule demands.
        void *self = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellLinkW)) {
            self = static_cast<IShellLinkW *>(this);
        }
        else if (IsEqualIID(riid, IID_IPropertyStore) && d_propertyStore) {
            self = static_cast<IPropertyStore *>(this);
        }
        return answerQuery(ppv, self);
    }

    // IShellLinkW
    HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW *, DWORD) override
    {
        if (!perform("GetPath")) {
            return E_FAIL;
        }
        const HRESULT hr = copyOut(d_path, pszFile, cch);
        // A rejected buffer keeps its error code; S_FALSE replaces only a success.
        return SUCCEEDED(hr) && d_path.empty() ? S_FALSE : hr;
    }
    HRESULT GetDescription(LPWSTR pszName, int cch) override
    {
        return perform("GetDescription") ? copyOut(d_description, pszName, cch) : E_FAIL;
    }
    HRESULT SetDescription(LPCWSTR pszName) override
    {
        return set("SetDescription", &d_description, pszName);
    }
    HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch) override
    {
        return perform("GetWorkingDirectory") ? copyOut(d_workingDirectory, pszDir, cch)
                                              : E_FAIL;
    }
    HRESULT SetWorkingDirectory(LPCWSTR pszDir) override
    {
        return set("SetWorkingDirectory", &d_workingDirectory, pszDir);
    }
    HRESULT GetArguments(LPWSTR pszArgs, int cch) override
    {
        return perform("GetArguments") ? copyOut(d_arguments, pszArgs, cch) : E_FAIL;
    }
    HRESULT SetArguments(LPCWSTR pszArgs) override
    {
        return set("SetArguments", &d_arguments, pszArgs);
    }
    HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int *piIcon) override
    {
        if (!perform("GetIconLocation")) {
            return E_FAIL;
        }
        if (!piIcon) {
            return E_INVALIDARG;
        }
        *piIcon = d_iconIndex;
        return copyOut(d_iconPath, pszIconPath, cch);
    }
    HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon) override
    {
        // The index follows only an accepted path, so a failed call leaves the old path and index
        // together.
        const HRESULT hr = set("SetIconLocation", &d_iconPath, pszIconPath);
        if (SUCCEEDED(hr)) {
            d_iconIndex = iIcon;
        }
        return hr;
    }
    HRESULT SetPath(LPCWSTR pszFile) override { return set("SetPath", &d_path, pszFile); }

    // IPropertyStore
    HRESULT GetCount(DWORD *cProps) override
    {
        // The reading side of the property store bypasses `perform`: it leaves no journal entry
        // and cannot be made to fail.
        if (!cProps) {
            return E_POINTER;
        }
        *cProps = DWORD(d_properties.size());
        return S_OK;
    }
    HRESULT GetAt(DWORD iProp, PROPERTYKEY *pkey) override
    {
        if (!pkey || iProp >= d_properties.size()) {
            return E_INVALIDARG;
        }
        *pkey = d_properties[iProp].first;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT *pv) override
    {
        if (!pv) {
            return E_POINTER;
        }
        for (const auto &property : d_properties) {
            if (property.first == key) {
                return PropVariantCopy(pv, &property.second);
            }
        }
        // An unknown key is no error; the caller gets an empty value and S_OK.
        PropVariantInit(pv);
        return S_OK;
    }
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override
    {
        if (!perform("SetValue")) {
            return E_FAIL;
        }
        PROPVARIANT copy;
        // Copying comes before the search, so a failed copy leaves the stored value as it was.
        const HRESULT hr = PropVariantCopy(&copy, &propvar);
        if (FAILED(hr)) {
            return hr;
        }
        for (auto &property : d_properties) {
            if (property.first == key) {
                // The old value must be cleared first, because the plain assignment below would
                // drop whatever it owns. The assignment hands the copy's contents to the list, so
                // `copy` itself is not cleared.
                PropVariantClear(&property.second);
                property.second = copy;
                return S_OK;
            }
        }
        d_properties.emplace_back(key, copy);
        return S_OK;
    }
    HRESULT Commit() override { return perform("Commit") ? S_OK : E_FAIL; }

  private:
    friend class wincom::RefCounted<ShellLink, IShellLinkW, IPropertyStore>;

    // Private, so a link ends through its reference count and not by a direct delete; the friend
    // declaration gives the counting base access.
    ~ShellLink()
    {
        for (auto &property : d_properties) {
            PropVariantClear(&property.second);
        }
        --g_liveLinks;
    }

    // A null text is refused only after `perform`, so that call is journaled and uses up a queued
    // failure. The field keeps its old value whenever the call fails.
    HRESULT set(const char *name, std::u16string *field, LPCWSTR text)
    {
        if (!perform(name)) {
            return E_FAIL;
        }
        if (!text) {
            return E_INVALIDARG;
        }
        field->assign(text);
        return S_OK;
    }

    // Fixed at creation, so a link gives the same answer about its property store for its whole
    // life.
    bool                                           d_propertyStore;
    std::u16string                                 d_path;
    std::u16string                                 d_arguments;
    std::u16string                                 d_iconPath;
    int                                            d_iconIndex = 0;
    std::u16string                                 d_description;
    std::u16string                                 d_workingDirectory;
    // In order of first setting, which is the order `GetAt` indexes. Keys stay unique because
    // `SetValue` replaces in place, and the values are owned here until the destructor clears
    // them.
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> d_properties;
};

}  // close unnamed namespace

namespace wincom {

HRESULT createShellLink(REFIID riid, void **ppv)
{
    if (!perform("create")) {
        return E_OUTOFMEMORY;
    }
    ShellLink    *link = new ShellLink(!t_hook.withoutPropertyStore);
    const HRESULT hr   = static_cast<IShellLinkW *>(link)->QueryInterface(riid, ppv);
    // Drops the creator's own reference. After a successful query the caller's reference keeps the
    // link alive; after a failed one this ends it.
    static_cast<IShellLinkW *>(link)->Release();
    return hr;
}

// Refers to the live journal of the calling thread, so later operations and `reset` change what
// the caller sees.
const std::vector<std::string> &ShellLinkTestHook::journal()
{
    return t_hook.journal;
}

void ShellLinkTestHook::failNext(const std::string &name)
{
    t_hook.failing.push_back(name);
}

void ShellLinkTestHook::withoutPropertyStore(bool without)
{
    t_hook.withoutPropertyStore = without;
}

void ShellLinkTestHook::reset()
{
    // The count of live links is not part of this state and survives a reset.
    t_hook = HookState();
}

long ShellLinkTestHook::liveLinks()
{
    return g_liveLinks.load();
}

}  // namespace wincom
