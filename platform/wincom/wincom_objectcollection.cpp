/*
 * Implements an ordered collection of COM objects that holds one reference to each entry, taken on
 * adding and given up on removal, clearing or destruction. Two counters serve tests: a
 * process-wide one of live collections, which exposes leaks, and a per-thread one that makes a
 * chosen AddObject fail.
 */
#include <wincom_objectcollection.h>

#include <wincom_refcounted.h>

#include <atomic>
#include <vector>

namespace {

std::atomic<long> g_liveCollections{0};
// Negative means that no failure is armed. Being per thread, it affects only adds made on the
// thread that set it.
thread_local int  t_addsBeforeFailure = -1;

class ObjectCollection final : public wincom::RefCounted<ObjectCollection, IObjectCollection> {
  public:
    ObjectCollection() { ++g_liveCollections; }

    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        const bool known = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IObjectArray) ||
                           IsEqualIID(riid, IID_IObjectCollection);
        return answerQuery(ppv, known ? static_cast<IObjectCollection *>(this) : nullptr);
    }

    HRESULT GetCount(UINT *pcObjects) override
    {
        if (!pcObjects) {
            return E_POINTER;
        }
        *pcObjects = UINT(d_objects.size());
        return S_OK;
    }
    HRESULT GetAt(UINT uiIndex, REFIID riid, void **ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (uiIndex >= d_objects.size()) {
            *ppv = nullptr;
            return E_INVALIDARG;
        }
        // The entry itself decides whether it supports `riid`; its own result is passed on
        // unchanged.
        return d_objects[uiIndex]->QueryInterface(riid, ppv);
    }
    HRESULT AddObject(IUnknown *punk) override
    {
        if (!punk) {
            return E_INVALIDARG;
        }
        // Armed with 2, two adds succeed and count down to 0, the third fails and disarms the
        // counter, and the fourth succeeds again. The null test comes first, so a null object uses
        // up none of the count.
        if (t_addsBeforeFailure == 0) {
            t_addsBeforeFailure = -1;
            return E_OUTOFMEMORY;
        }
        if (t_addsBeforeFailure > 0) {
            --t_addsBeforeFailure;
        }
        punk->AddRef();
        d_objects.push_back(punk);
        return S_OK;
    }
    HRESULT AddFromArray(IObjectArray *poaSource) override
    {
        UINT count = 0;
        if (!poaSource || FAILED(poaSource->GetCount(&count))) {
            return E_INVALIDARG;
        }
        for (UINT i = 0; i < count; ++i) {
            IUnknown *object = nullptr;
            if (SUCCEEDED(poaSource->GetAt(i, IID_IUnknown, reinterpret_cast<void **>(&object)))) {
                d_objects.push_back(object);  // GetAt's reference is ours
            }
        }
        return S_OK;
    }
    HRESULT RemoveObjectAt(UINT uiIndex) override
    {
        if (uiIndex >= d_objects.size()) {
            return E_INVALIDARG;
        }
        d_objects[uiIndex]->Release();
        // Later entries move down by one, so removing several by index works from the highest
        // down.
        d_objects.erase(d_objects.begin() + uiIndex);
        return S_OK;
    }
    HRESULT Clear() override
    {
        for (IUnknown *object : d_objects) {
            object->Release();
        }
        d_objects.clear();
        return S_OK;
    }

  private:
    friend class wincom::RefCounted<ObjectCollection, IObjectCollection>;

    ~ObjectCollection()
    {
        // Gives up the references still held, so dropping the last reference to a collection also
        // lets go of its entries.
        Clear();
        --g_liveCollections;
    }

    std::vector<IUnknown *> d_objects;
};

}  // close unnamed namespace

namespace wincom {

HRESULT createObjectCollection(REFIID riid, void **ppv)
{
    ObjectCollection *collection = new ObjectCollection;
    const HRESULT     hr         = collection->QueryInterface(riid, ppv);
    // Gives up the creation reference. After a successful query the caller's reference keeps the
    // collection alive; after a failed one nothing does, so it is destroyed here.
    collection->Release();
    return hr;
}

void ObjectCollectionTestHook::failAddObjectAfter(int successes)
{
    t_addsBeforeFailure = successes;
}

long ObjectCollectionTestHook::liveCollections()
{
    return g_liveCollections.load();
}

}  // namespace wincom
