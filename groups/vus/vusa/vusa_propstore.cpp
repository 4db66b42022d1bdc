/*
 * Gives scripts access to a window's shell properties through one IPropertyStore pointer, obtained
 * in the constructor and released in the destructor. Both accessors take the same path: readKey
 * turns the script's key object into a PROPERTYKEY, then a PROPVARIANT carries the value between
 * the script's datum and the store. A null store pointer is the one mark of failure; isValid
 * reports it and the accessors test it before touching the store.
 */
#include <vusa_propstore.h>

#include <vusm_dwmapiutil.h>
#include <vusm_win32conversion.h>

#include <zukt_blueprint.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_reader.h>

#include <kemb_charconvertutf16.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>

#include <wincom_guidstring.h>

#include <cstdint>
#include <string>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.Propstore");

}  // namespace

PropertyStore::PropertyStore(zukp::Engine *engine, HWND window, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_propertyStore_p(nullptr)
{
    const HRESULT hr = vusm::DwmApiUtil::SHGetPropertyStoreForWindow(
        window, IID_IPropertyStore, reinterpret_cast<void **>(&d_propertyStore_p));
    // A success code that comes with a null pointer counts as a failure too, so every later check
    // needs to look only at the pointer.
    if (FAILED(hr) || !d_propertyStore_p) {
        d_propertyStore_p = nullptr;
        KIVL_LOGF_ERROR("Failed to obtain IPropertyStore for HWND %x; result: %x\n",
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window)),
                        static_cast<unsigned>(hr));
    }
}

PropertyStore::~PropertyStore()
{
    if (d_propertyStore_p) {
        d_propertyStore_p->Release();
    }
}

void PropertyStore::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("PropertyStore");
    blueprint->addMethod("isValid", bindAdapterMethod(&PropertyStore::isValid));
    blueprint->addMethod("setValue", bindAdapterMethod(&PropertyStore::setValue));
    blueprint->addMethod("getValue", bindAdapterMethod(&PropertyStore::getValue));
}

void PropertyStore::readKey(PROPERTYKEY *key, const zuku::Reader &reader)
{
    const std::string_view fmtid = reader.property("fmtid").asString();
    int                    pid   = 0;
    // The fmtid is read outside this try, so its type error keeps its own code; for pid the code
    // is replaced while path and message stay.
    try {
        pid = reader.property("pid").toInt();
    }
    catch (const zukt::ConversionException &exception) {
        // A pid of the wrong type is a type error of the binding layer.
        zukt::ConversionException::raise(exception.path(), zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                         exception.message(), reader.allocator());
    }
    std::u16string         text;
    kemb::CharConvertUtf16::utf8ToUtf16(&text, fmtid);
    // An identifier that does not read stays zero: the store then simply
    // has no such property.
    key->fmtid = GUID{};
    if (CLSIDFromString(reinterpret_cast<LPCOLESTR>(text.c_str()), &key->fmtid) != S_OK) {
        key->fmtid = GUID{};
    }
    // The cast keeps the bits, so a pid of -1 becomes 0xFFFFFFFF.
    key->pid = static_cast<DWORD>(pid);
}

bool PropertyStore::isValid() const
{
    return d_propertyStore_p != nullptr;
}

void PropertyStore::setValue(const zuku::Reader &key, const kemd::Datum &value)
{
    PROPERTYKEY propertyKey;
    // The key is read before the store is tested, so a malformed key throws even when there is no
    // store.
    readKey(&propertyKey, key);
    if (!d_propertyStore_p) {
        return;
    }
    PROPVARIANT native;
    // Starts as VT_EMPTY, so the clear below has a valid variant whatever the conversion leaves in
    // it.
    PropVariantInit(&native);
    vusm::Win32Conversion::readPropVariant(&native, value);
    d_propertyStore_p->SetValue(propertyKey, native);
    PropVariantClear(&native);
}

kemd::Datum PropertyStore::getValue(kemd::ManagedDatum *result, const zuku::Reader &key)
{
    PROPERTYKEY propertyKey;
    readKey(&propertyKey, key);
    if (!d_propertyStore_p) {
        return result->datum();
    }
    PROPVARIANT native;
    PropVariantInit(&native);
    // A failed read leaves VT_EMPTY, which reads as null.
    d_propertyStore_p->GetValue(propertyKey, &native);
    vusm::Win32Conversion::writePropVariant(result, native);
    PropVariantClear(&native);
    return result->datum();
}

}  // namespace vusa
