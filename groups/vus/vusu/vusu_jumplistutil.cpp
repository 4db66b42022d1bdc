#include <vusu_jumplistutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_valueconverter.h>

#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <wincom_classregistry.h>
#include <wincom_destinationlist.h>
#include <wincom_guidstring.h>
#include <wincom_objectcollection.h>
#include <wincom_propvariant.h>
#include <wincom_shellitem.h>
#include <wincom_shelllink.h>

#include <memory_resource>
#include <string>

namespace vusu {
namespace {

const int k_BUFFER_SIZE = 260;

// Releases a COM reference at the end of a scope.
template <class INTERFACE>
struct Released {
    INTERFACE *object = nullptr;
    Released() = default;
    explicit Released(INTERFACE *o) : object(o) {}
    Released(const Released &) = delete;
    Released &operator=(const Released &) = delete;
    ~Released()
    {
        if (object) {
            object->Release();
        }
    }
};

// A property value that is cleared at the end of a scope.
struct ClearedValue {
    PROPVARIANT value;
    ClearedValue() { PropVariantInit(&value); }
    ClearedValue(const ClearedValue &) = delete;
    ClearedValue &operator=(const ClearedValue &) = delete;
    ~ClearedValue() { PropVariantClear(&value); }
};

std::pmr::u16string readText(const zuku::Reader &value)
{
    std::pmr::u16string text(value.allocator());
    value.readValue(&text);
    return text;
}

// Writes and commits the title; the error text, or null.
const char *storeTitle(IShellLinkW *link, const std::pmr::u16string &title)
{
    Released<IPropertyStore> store;
    if (FAILED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void **>(&store.object))) ||
        !store.object) {
        return "Failed to instantiate property store reference";
    }
    ClearedValue property;
    property.value.vt = VT_LPWSTR;
    if (SHStrDupW(title.c_str(), &property.value.pwszVal) != S_OK) {
        return "Failed to initiate property variant";
    }
    if (store.object->SetValue(PKEY_Title, property.value) != S_OK) {
        return "Failed to set property store value";
    }
    if (store.object->Commit() != S_OK) {
        return "Failed to commit property store";
    }
    return nullptr;
}

// The link's fields in their order; the error text, or null.
const char *applyProperties(IShellLinkW *link, const zuku::Reader &properties)
{
    const zuku::Reader title = properties.property("title");
    if (!title.isFalsy()) {
        if (const char *error = storeTitle(link, readText(title))) {
            return error;
        }
    }
    const zuku::Reader path = properties.property("path");
    if (!path.isFalsy() && FAILED(link->SetPath(readText(path).c_str()))) {
        return "Failed to set shell link path";
    }
    const zuku::Reader arguments = properties.property("arguments");
    if (!arguments.isFalsy() && FAILED(link->SetArguments(readText(arguments).c_str()))) {
        return "Failed to set shell link arguments";
    }
    const zuku::Reader iconPath = properties.property("iconPath");
    if (!iconPath.isFalsy()) {
        const std::pmr::u16string icon = readText(iconPath);
        const zuku::Reader        index = properties.property("iconIndex");
        const int                 iconIndex = index.isFalsy() ? 0 : index.asInt();
        if (FAILED(link->SetIconLocation(icon.c_str(), iconIndex))) {
            return "Failed to set shell link icon";
        }
    }
    const zuku::Reader description = properties.property("description");
    if (!description.isFalsy() && FAILED(link->SetDescription(readText(description).c_str()))) {
        return "Failed to set shell link description";
    }
    const zuku::Reader directory = properties.property("workingDirectory");
    if (!directory.isFalsy() && FAILED(link->SetWorkingDirectory(readText(directory).c_str()))) {
        return "Failed to set shell link working directory";
    }
    return nullptr;
}

// Appends key and text to `builder`; the converter's status.
int addText(kemd::DatumMapBuilder *builder, const char *key, const WCHAR *text)
{
    kemd::Datum value;
    const int   rc = zuku::ValueConverter::fromWideString(&value, text, builder->allocator());
    if (rc == 0) {
        builder->pushBack(key, value);
    }
    return rc;
}

IID objectArrayId(HRESULT *result)
{
    IID id{};
    *result = IIDFromString(u"{92CA9DCD-5622-4bba-A805-5E9F541BD8C9}", &id);
    return id;
}


// What `beginList` and `getRemovedDestinations` share: asks `list` (held
// until the end) for an object array through `request(arrayId, &array)`,
// then reads that array's shell links into `*links`.
template <class REQUEST>
HRESULT readRequestedLinks(ICustomDestinationList        *list,
                           JumpListUtil::DestinationList *links,
                           REQUEST                        request)
{
    Released<ICustomDestinationList> owned(list);
    HRESULT                          hr;
    const IID                        arrayId = objectArrayId(&hr);
    if (FAILED(hr)) {
        return hr;
    }
    IObjectArray *array = nullptr;
    hr = request(arrayId, reinterpret_cast<void **>(&array));
    if (FAILED(hr)) {
        if (array) {
            array->Release();
        }
        return hr;
    }
    return JumpListUtil::readShellLinks(array, links);
}

}  // close unnamed namespace

JumpListUtil::SharedShellLink JumpListUtil::shareLink(IShellLinkW *link)
{
    if (!link) {
        return nullptr;
    }
    return SharedShellLink(link, [](IShellLinkW *l) { l->Release(); });
}

JumpListUtil::SharedShellItem JumpListUtil::shareItem(IShellItem *item)
{
    if (!item) {
        return nullptr;
    }
    return SharedShellItem(item, [](IShellItem *i) { i->Release(); });
}

void JumpListUtil::createShellLinkEntry(Destination        *destination,
                                        kemd::ManagedDatum *result,
                                        const zuku::Reader &value)
{
    try {
        if (value.property("link").isFalsy()) {
            zuku::CallUtil::setUnspecifiedError(result, "Invalid datum provided");
            return;
        }
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
        return;
    }
    SharedShellLink link;
    createShellLink(&link, result, value);
    if (link && result->datum().type() != kemd::Datum::e_ERROR) {
        *destination = link;
    }
}

void JumpListUtil::createShellLink(SharedShellLink    *link,
                                   kemd::ManagedDatum *result,
                                   const zuku::Reader &value)
{
    IShellLinkW *created = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(&created))) ||
        !created) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to initialize shell link");
        return;
    }
    *link = shareLink(created);  // the caller holds it whatever follows
    try {
        if (const char *error = applyProperties(created, value.property("link"))) {
            zuku::CallUtil::setUnspecifiedError(result, error);
        }
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
    }
}

void JumpListUtil::shellLinkToDatum(kemd::ManagedDatum *result, const Destination &destination)
{
    const SharedShellLink *held = std::get_if<SharedShellLink>(&destination);
    if (!held || !*held) {
        zuku::CallUtil::setUnspecifiedError(result, "Destination is not a shell link");
        return;
    }
    IShellLinkW          *link = held->get();
    kyrma::Allocator     *allocator = result->allocator();
    kemd::DatumMapBuilder inner(6, allocator);
    WCHAR                 buffer[k_BUFFER_SIZE];
    int                   rc = 0;
    if (SUCCEEDED(link->GetPath(buffer, k_BUFFER_SIZE, nullptr, SLGP_RAWPATH))) {
        rc = addText(&inner, "path", buffer);
    }
    if (!rc && SUCCEEDED(link->GetArguments(buffer, k_BUFFER_SIZE))) {
        rc = addText(&inner, "arguments", buffer);
    }
    int iconIndex = 0;
    if (!rc && SUCCEEDED(link->GetIconLocation(buffer, k_BUFFER_SIZE, &iconIndex))) {
        rc = addText(&inner, "iconPath", buffer);
        if (!rc) {
            inner.pushBack("iconIndex", kemd::Datum::createInteger(iconIndex));
        }
    }
    if (!rc && SUCCEEDED(link->GetDescription(buffer, k_BUFFER_SIZE))) {
        rc = addText(&inner, "description", buffer);
    }
    if (!rc && SUCCEEDED(link->GetWorkingDirectory(buffer, k_BUFFER_SIZE))) {
        rc = addText(&inner, "workingDirectory", buffer);
    }
    if (rc) {
        zuku::CallUtil::setUnspecifiedError(result, "Failed to convert a shell link text");
        return;
    }
    kemd::DatumMapBuilder outer(1, allocator);
    outer.pushBack("link", inner.commit());
    result->adopt(outer.commit());
}

IObjectCollection *JumpListUtil::createObjectCollection(const DestinationList &destinations)
{
    CLSID clsid;
    if (FAILED(CLSIDFromString(u"{2d3468c1-36a7-43b6-ac24-d3f02fd9607a}", &clsid))) {
        return nullptr;
    }
    IObjectCollection *collection = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IObjectCollection,
                                reinterpret_cast<void **>(&collection))) ||
        !collection) {
        return nullptr;
    }
    for (const Destination &destination : destinations) {
        const SharedShellLink *link = std::get_if<SharedShellLink>(&destination);
        if (!link || !*link) {
            continue;  // only links enter a collection
        }
        if (FAILED(collection->AddObject(link->get()))) {
            collection->Release();
            return nullptr;
        }
    }
    return collection;
}

HRESULT JumpListUtil::appendCategory(ICustomDestinationList *list,
                                     std::u16string_view     name,
                                     const DestinationList  &destinations)
{
    Released<ICustomDestinationList> owned(list);
    Released<IObjectCollection>      collection(createObjectCollection(destinations));
    const std::u16string             category(name);
    return list->AppendCategory(category.c_str(), collection.object);
}

HRESULT JumpListUtil::addUserTasks(ICustomDestinationList *list,
                                   const DestinationList  &destinations)
{
    Released<ICustomDestinationList> owned(list);
    Released<IObjectCollection>      collection(createObjectCollection(destinations));
    return list->AddUserTasks(collection.object);
}

HRESULT JumpListUtil::beginList(UINT                   *minSlots,
                                DestinationList        *removed,
                                ICustomDestinationList *list)
{
    return readRequestedLinks(list, removed, [&](const IID &arrayId, void **array) {
        return list->BeginList(minSlots, arrayId, array);
    });
}

HRESULT JumpListUtil::getRemovedDestinations(DestinationList        *removed,
                                             ICustomDestinationList *list)
{
    return readRequestedLinks(list, removed, [&](const IID &arrayId, void **array) {
        return list->GetRemovedDestinations(arrayId, array);
    });
}

HRESULT JumpListUtil::readShellLinks(IObjectArray *array, DestinationList *links)
{
    if (!array) {
        return E_POINTER;
    }
    Released<IObjectArray> owned(array);
    UINT                   count = 0;
    const HRESULT          hr    = array->GetCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    for (UINT i = 0; i < count; ++i) {
        IShellLinkW *link = nullptr;
        array->GetAt(i, IID_IShellLinkW, reinterpret_cast<void **>(&link));
        if (link) {
            links->push_back(shareLink(link));
        }
    }
    return hr;
}

}  // namespace vusu
