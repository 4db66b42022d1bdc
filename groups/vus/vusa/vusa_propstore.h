#ifndef INCLUDED_VUSA_PROPSTORE
#define INCLUDED_VUSA_PROPSTORE

// The script class "PropertyStore": the shell property store of one
// top-level window, obtained at construction with
// `SHGetPropertyStoreForWindow` (the process's `vusm::DwmApiUtil` entry,
// which fails with E_FAIL where the system lacks the function).
//   isValid()            whether the store was obtained
//   setValue(key, value) sets the property (the store's answer is ignored,
//                        nothing is committed)
//   getValue(key)        the property's value, or null
// A key is {fmtid: "{8-4-4-4-12}" string, pid: integer}; an fmtid that is
// no identifier reads as the zero one.  Values cross as
// `vusm::Win32Conversion`'s PROPVARIANT conversions do: an integer is
// written as VT_I4 and, as only VT_INT is read, reads back as null.
// Without a store both calls do nothing.  A store that cannot be obtained
// is logged at ERROR ("Failed to obtain IPropertyStore for HWND <hex>;
// result: <hex>\n", category "VUSA.Propstore").
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> store = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::PropertyStore>(a, engine, hwnd, a));

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>

#include <wincom_propvariant.h>
#include <winuser_types.h>

namespace kemd {
class ManagedDatum;
}
namespace zuku {
class Reader;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class PropertyStore
: public zuki::AdaptedObject<PropertyStore, PropertyStore, zukp::GarbageCollectable> {
  public:
    // The store of `window`; memory from `basicAllocator` (null: the
    // default).
    PropertyStore(zukp::Engine *engine, HWND window, kyrma::Allocator *basicAllocator = nullptr);

    // Releases the store.
    ~PropertyStore() override;

    // The class description: "PropertyStore" with its three methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // Reads a key object: throws `zukt::ConversionException` for an fmtid
    // that is not a string (code 1) or a pid that is not an int (code 5,
    // UNEXPECTED_TYPE).
    static void readKey(PROPERTYKEY *key, const zuku::Reader &reader);

    bool        isValid() const;
    void        setValue(const zuku::Reader &key, const kemd::Datum &value);
    kemd::Datum getValue(kemd::ManagedDatum *result, const zuku::Reader &key);

  private:
    IPropertyStore *d_propertyStore_p;
};

}  // namespace vusa

#endif
