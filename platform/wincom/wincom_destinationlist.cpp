/*
 * Implements a COM object that logs the list operations made on it and answers with preset values.
 * Each operation goes through record first, so it is in the log even when it is then refused or
 * set to fail. BeginList and GetRemovedDestinations also hand out the removed items, in a new
 * collection built for each call. The reference count is a plain integer, and the object deletes
 * itself when it reaches 0.
 */
#include <wincom_destinationlist.h>

namespace wincom {

HRESULT createDestinationList(REFIID riid, void **ppv)
{
    RecordingDestinationList *list = RecordingDestinationList::create();
    // The list starts with one reference and a successful query adds another, so the Release below
    // leaves the caller with exactly one. After a failed query that Release takes the count to 0
    // and deletes the list.
    const HRESULT             hr   = list->QueryInterface(riid, ppv);
    list->Release();
    return hr;
}

RecordingDestinationList *RecordingDestinationList::create()
{
    return new RecordingDestinationList;
}

RecordingDestinationList::~RecordingDestinationList()
{
    // Drops the references still held on the removed items.
    setRemoved({});
}

HRESULT RecordingDestinationList::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICustomDestinationList)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = static_cast<ICustomDestinationList *>(this);
    ++d_count;
    return S_OK;
}

ULONG RecordingDestinationList::AddRef()
{
    return ++d_count;
}

ULONG RecordingDestinationList::Release()
{
    // Kept in a local because d_count cannot be read once the object is deleted.
    const ULONG count = --d_count;
    if (!count) {
        delete this;
    }
    return count;
}

void RecordingDestinationList::setRemoved(const std::vector<IUnknown *> &objects)
{
    // New references are taken before old ones are dropped; an object in both lists and held only
    // here would otherwise be destroyed in between.
    for (IUnknown *object : objects) {
        object->AddRef();
    }
    for (IUnknown *object : d_removed) {
        object->Release();
    }
    d_removed = objects;
}

void RecordingDestinationList::record(const char *operation, LPCWSTR category, IObjectArray *array)
{
    Call call;
    call.operation = operation;
    // A null name and an empty one both leave the category empty, and hadText tells them apart.
    if (category) {
        call.category = category;
        call.hadText  = true;
    }
    call.hadArray = array != nullptr;
    UINT count    = 0;
    // If the count cannot be read, the call is logged with hadArray true and no objects.
    if (array && SUCCEEDED(array->GetCount(&count))) {
        for (UINT i = 0; i < count; ++i) {
            IUnknown *identity = nullptr;
            // Items that do not answer the query are skipped, so the logged objects can be fewer
            // than the array's count.
            if (SUCCEEDED(array->GetAt(i, IID_IUnknown, reinterpret_cast<void **>(&identity)))) {
                call.objects.push_back(identity);
                // The log must not keep objects alive, so the reference goes back at once. A
                // logged pointer can outlive its object and serves for comparison, not for calls.
                identity->Release();
            }
        }
    }
    d_calls.push_back(std::move(call));
}

HRESULT RecordingDestinationList::removedAs(REFIID riid, void **ppv)
{
    IObjectCollection *collection = nullptr;
    HRESULT hr = createObjectCollection(IID_IObjectCollection,
                                        reinterpret_cast<void **>(&collection));
    if (FAILED(hr)) {
        return hr;
    }
    for (IUnknown *object : d_removed) {
        collection->AddObject(object);
    }
    // The caller's reference comes from this query, so dropping the local one afterwards leaks
    // nothing when the interface is refused.
    hr = collection->QueryInterface(riid, ppv);
    collection->Release();
    return hr;
}

HRESULT RecordingDestinationList::BeginList(UINT *pcMinSlots, REFIID riid, void **ppv)
{
    record("BeginList", nullptr, nullptr);
    if (!pcMinSlots || !ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // A preset failure returns before the slot count is written. A preset success code other than
    // S_OK is not passed on, since the result then comes from removedAs.
    if (FAILED(d_result)) {
        return d_result;
    }
    *pcMinSlots = d_minSlots;
    return removedAs(riid, ppv);
}

HRESULT RecordingDestinationList::AppendCategory(LPCWSTR pszCategory, IObjectArray *poa)
{
    record("AppendCategory", pszCategory, poa);
    return d_result;
}

HRESULT RecordingDestinationList::AddUserTasks(IObjectArray *poa)
{
    record("AddUserTasks", nullptr, poa);
    return d_result;
}

HRESULT RecordingDestinationList::GetRemovedDestinations(REFIID riid, void **ppv)
{
    record("GetRemovedDestinations", nullptr, nullptr);
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (FAILED(d_result)) {
        return d_result;
    }
    return removedAs(riid, ppv);
}

}  // namespace wincom

namespace wincom {

HRESULT RecordingDestinationList::SetAppID(LPCWSTR pszAppID)
{
    // The application id is logged in the category field, as DeleteList does too.
    record("SetAppID", pszAppID, nullptr);
    return d_result;
}

HRESULT RecordingDestinationList::AppendKnownCategory(KNOWNDESTCATEGORY category)
{
    record("AppendKnownCategory", nullptr, nullptr);
    // The entry just added by record is the last one, so this must follow it directly.
    d_calls.back().knownCategory = int(category);
    return d_result;
}

HRESULT RecordingDestinationList::CommitList()
{
    record("CommitList", nullptr, nullptr);
    return d_result;
}

HRESULT RecordingDestinationList::DeleteList(LPCWSTR pszAppID)
{
    record("DeleteList", pszAppID, nullptr);
    return d_result;
}

HRESULT RecordingDestinationList::AbortList()
{
    record("AbortList", nullptr, nullptr);
    return d_result;
}

}  // namespace wincom
