/*
 * Keeps a process-wide map from window to drop target and plays drags against it on request.
 * RegisterDragDrop and RevokeDragDrop add and remove entries, and the hook's drag calls look a
 * target up, hold a reference and call it with no lock held. The drag-image helper is independent
 * of that map: its instances add to one shared set of counts under a second mutex. The two mutexes
 * are never held together.
 */
#include <wincom_dragdrop.h>

#include <winuser_window.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>

namespace {

// Each entry in the map owns one reference on its target, taken on registration and given up on
// revocation. The mutex guards the map only, not the targets' own state.
struct Registrations {
    std::mutex                   mutex;
    std::map<HWND, IDropTarget *> targets;
};

// The object is never deleted, so registrations still work while other static objects are being
// destroyed at exit.
Registrations &registrations()
{
    static Registrations *const s_registrations = new Registrations;
    return *s_registrations;
}

// A counted reference to the target of `hwnd`, or null.
IDropTarget *acquire(HWND hwnd)
{
    Registrations              &r = registrations();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto                        it = r.targets.find(hwnd);
    if (it == r.targets.end()) {
        return nullptr;
    }
    // The reference is taken while the lock is held. Otherwise a revocation on another thread
    // could release the last one between the lookup and this line.
    it->second->AddRef();
    return it->second;
}

std::mutex               s_callsMutex;
wincom::DragImageCalls   s_calls;

// Runs `change` with the mutex held, so `change` must not call back into count or the hook's count
// functions: the mutex is not recursive.
template <class FUNCTION>
void count(FUNCTION change)
{
    std::lock_guard<std::mutex> guard(s_callsMutex);
    change(s_calls);
}

// The drag image draws nothing headless; it counts what it is told.
class DragImageHelper final : public IDropTargetHelper {
  public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTargetHelper)) {
            *ppv = static_cast<IDropTargetHelper *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() override { return ++d_count; }

    ULONG Release() override
    {
        // The result of the atomic decrement is kept in a local, because the member can't be read
        // once the object has deleted itself, and only one thread can see zero.
        const ULONG count = --d_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    HRESULT DragEnter(HWND hwnd, IDataObject *, POINT *, DWORD) override
    {
        count([hwnd](wincom::DragImageCalls &c) {
            ++c.dragEnter;
            c.lastWindow = hwnd;
        });
        return S_OK;
    }

    HRESULT DragLeave() override
    {
        count([](wincom::DragImageCalls &c) { ++c.dragLeave; });
        return S_OK;
    }

    HRESULT DragOver(POINT *, DWORD) override
    {
        count([](wincom::DragImageCalls &c) { ++c.dragOver; });
        return S_OK;
    }

    HRESULT Drop(IDataObject *, POINT *, DWORD) override
    {
        count([](wincom::DragImageCalls &c) { ++c.drop; });
        return S_OK;
    }

    HRESULT Show(BOOL) override { return S_OK; }

  private:
    ~DragImageHelper() = default;

    // Starts at zero, so whoever creates a helper must call AddRef before anything that might call
    // Release.
    std::atomic<ULONG> d_count{0};
};

}  // close unnamed namespace

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget *pDropTarget)
{
    if (!pDropTarget) {
        return E_INVALIDARG;
    }
    if (!IsWindow(hwnd)) {
        return DRAGDROP_E_INVALIDHWND;
    }
    Registrations              &r = registrations();
    std::lock_guard<std::mutex> guard(r.mutex);
    // emplace leaves an existing entry alone and reports false, so a refused registration neither
    // replaces the old target nor takes a reference on the new one.
    if (!r.targets.emplace(hwnd, pDropTarget).second) {
        return DRAGDROP_E_ALREADYREGISTERED;
    }
    // Still under the lock, so no other thread can find the entry before its reference is counted.
    pDropTarget->AddRef();
    return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd)
{
    IDropTarget *target = nullptr;
    {
        Registrations              &r = registrations();
        std::lock_guard<std::mutex> guard(r.mutex);
        auto                        it = r.targets.find(hwnd);
        if (it == r.targets.end()) {
            return DRAGDROP_E_NOTREGISTERED;
        }
        // The map's reference passes to the local pointer, which is why the entry is erased
        // without a Release here.
        target = it->second;
        r.targets.erase(it);
    }
    // Released outside the lock: the target's destructor may register again.
    target->Release();
    return S_OK;
}

HRESULT wincom::createDragImageHelper(REFIID riid, void **ppv)
{
    DragImageHelper *helper = new (std::nothrow) DragImageHelper;
    if (!helper) {
        return E_OUTOFMEMORY;
    }
    // A temporary reference guards the query. On success the count goes 1, 2, then back to 1 for
    // the caller; if the interface is refused, the Release below drops it to 0 and deletes the
    // helper.
    helper->AddRef();
    HRESULT hr = helper->QueryInterface(riid, ppv);
    helper->Release();
    return hr;
}

HRESULT wincom::DragDropTestHook::dragEnter(HWND hwnd, IDataObject *data, DWORD keys,
                                            POINTL pt, DWORD *effect)
{
    IDropTarget *target = acquire(hwnd);
    if (!target) {
        return DRAGDROP_E_NOTREGISTERED;
    }
    // The registry lock is already free, so the target may register or revoke from inside its
    // handler. If it revokes itself, the reference from acquire keeps it alive until the call
    // returns.
    HRESULT hr = target->DragEnter(data, keys, pt, effect);
    target->Release();
    return hr;
}

HRESULT wincom::DragDropTestHook::dragOver(HWND hwnd, DWORD keys, POINTL pt, DWORD *effect)
{
    IDropTarget *target = acquire(hwnd);
    if (!target) {
        return DRAGDROP_E_NOTREGISTERED;
    }
    HRESULT hr = target->DragOver(keys, pt, effect);
    target->Release();
    return hr;
}

HRESULT wincom::DragDropTestHook::dragLeave(HWND hwnd)
{
    IDropTarget *target = acquire(hwnd);
    if (!target) {
        return DRAGDROP_E_NOTREGISTERED;
    }
    HRESULT hr = target->DragLeave();
    target->Release();
    return hr;
}

HRESULT wincom::DragDropTestHook::drop(HWND hwnd, IDataObject *data, DWORD keys, POINTL pt,
                                       DWORD *effect)
{
    IDropTarget *target = acquire(hwnd);
    if (!target) {
        return DRAGDROP_E_NOTREGISTERED;
    }
    HRESULT hr = target->Drop(data, keys, pt, effect);
    target->Release();
    return hr;
}

// The pointer is borrowed: it stays good only as long as the registration, or some other
// reference, keeps the target alive.
IDropTarget *wincom::DragDropTestHook::target(HWND hwnd)
{
    Registrations              &r = registrations();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto                        it = r.targets.find(hwnd);
    return it == r.targets.end() ? nullptr : it->second;
}

wincom::DragImageCalls wincom::DragDropTestHook::dragImageCalls()
{
    // Copying under the lock gives the caller a consistent snapshot that later calls don't change.
    std::lock_guard<std::mutex> guard(s_callsMutex);
    return s_calls;
}

void wincom::DragDropTestHook::resetDragImageCalls()
{
    std::lock_guard<std::mutex> guard(s_callsMutex);
    s_calls = wincom::DragImageCalls();
}
